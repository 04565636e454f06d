#include "obd_framing.h"

#include <array>

namespace hx::diag {

namespace {
// Functional OBD headers of ISO 9141-2 and J1850 VPW (priority 6, type 8 / 4), and of J1850 PWM.
constexpr uint8_t kRequestHeader = 0x68;
constexpr uint8_t kAnswerHeader = 0x48;
constexpr uint8_t kRequestTarget = 0x6A;
constexpr uint8_t kAnswerTarget = 0x6B;
constexpr uint8_t kPwmRequestHeader = 0x61;
constexpr uint8_t kPwmAnswerHeader = 0x41;
// ISO 14230-4: the format byte holds the address mode (top two bits) and the data length.
constexpr uint8_t kKwpFunctional = 0xC0;
constexpr uint8_t kKwpPhysical = 0x80;
constexpr uint8_t kKwpModeMask = 0xC0;
constexpr uint8_t kKwpLengthMask = 0x3F;
constexpr uint8_t kKwpObdTarget = 0x33;
constexpr size_t kHeaderBytes = 3;
} // namespace

std::optional<ObdBus> parseObdBus(std::string_view word) {
    if (word == "can")
        return ObdBus::Can;
    if (word == "iso9141")
        return ObdBus::Iso9141;
    if (word == "iso14230")
        return ObdBus::Iso14230;
    if (word == "vpw")
        return ObdBus::Vpw;
    if (word == "pwm")
        return ObdBus::Pwm;
    return std::nullopt;
}

const char* obdBusName(ObdBus bus) {
    switch (bus) {
    case ObdBus::Can:
        return "CAN (ISO 15765-4)";
    case ObdBus::Iso9141:
        return "ISO 9141-2";
    case ObdBus::Iso14230:
        return "ISO 14230-4";
    case ObdBus::Vpw:
        return "J1850 VPW";
    case ObdBus::Pwm:
        return "J1850 PWM";
    }
    return "";
}

std::vector<uint8_t> frameObdRequest(ObdBus bus, uint8_t pwmNode, std::span<const uint8_t> request) {
    std::array<uint8_t, kHeaderBytes> header{};
    switch (bus) {
    case ObdBus::Iso9141:
    case ObdBus::Vpw:
        header = {kRequestHeader, kRequestTarget, kTesterAddress};
        break;
    case ObdBus::Pwm:
        header = {kPwmRequestHeader, kRequestTarget, pwmNode};
        break;
    case ObdBus::Iso14230:
        header = {static_cast<uint8_t>(kKwpFunctional | (request.size() & kKwpLengthMask)), kKwpObdTarget,
                  kTesterAddress};
        break;
    case ObdBus::Can:
        return {request.begin(), request.end()}; // the ISO 15765 channel carries the addressing
    }
    // Sized once and filled by index: GCC 12 misreads an insert behind a short vector as an overflow.
    std::vector<uint8_t> out(kHeaderBytes + request.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = i < kHeaderBytes ? header[i] : request[i - kHeaderBytes];
    return out;
}

std::optional<ObdAnswer> parseObdAnswer(ObdBus bus, std::span<const uint8_t> message) {
    if (message.size() <= kHeaderBytes)
        return std::nullopt;
    size_t header = kHeaderBytes;
    switch (bus) {
    case ObdBus::Iso9141:
    case ObdBus::Vpw:
        if (message[0] != kAnswerHeader || message[1] != kAnswerTarget)
            return std::nullopt;
        break;
    case ObdBus::Pwm:
        if (message[0] != kPwmAnswerHeader || message[1] != kAnswerTarget)
            return std::nullopt;
        break;
    case ObdBus::Iso14230: {
        // Answers are physically addressed to the tester; a zero length field means a length byte.
        if ((message[0] & kKwpModeMask) != kKwpPhysical || message[1] != kTesterAddress)
            return std::nullopt;
        size_t length = message[0] & kKwpLengthMask;
        if (length == 0) {
            length = message[kHeaderBytes];
            header = kHeaderBytes + 1;
        }
        if (message.size() != header + length || length == 0)
            return std::nullopt;
        break;
    }
    case ObdBus::Can:
        return std::nullopt;
    }
    return ObdAnswer{message[2], std::vector<uint8_t>(message.begin() + static_cast<std::ptrdiff_t>(header),
                                                      message.end())};
}

ObdAnswerFilter obdAnswerFilter(ObdBus bus) {
    switch (bus) {
    case ObdBus::Iso9141:
    case ObdBus::Vpw:
        return {{0xFF, 0xFF}, {kAnswerHeader, kAnswerTarget}};
    case ObdBus::Pwm:
        return {{0xFF, 0xFF}, {kPwmAnswerHeader, kAnswerTarget}};
    case ObdBus::Iso14230:
        return {{kKwpModeMask, 0xFF}, {kKwpPhysical, kTesterAddress}};
    case ObdBus::Can:
        break;
    }
    return {};
}

unsigned vinMessageCount(ObdBus bus) {
    return bus == ObdBus::Can ? 1 : 5;
}

} // namespace hx::diag
