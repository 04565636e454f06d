#include "byte_ecu_line.h"

#include "byte_bus.h"
#include "scenario_words.h"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <vector>

namespace hx::engine {

namespace {

constexpr uint32_t kMaxIdleMs = 600000;
constexpr uint8_t kUartEchoByteAddress = 0x01;

bool isKLine(ByteBusKind k) {
    return k == ByteBusKind::KLine;
}
bool isJ1850(ByteBusKind k) {
    return k == ByteBusKind::J1850Vpw || k == ByteBusKind::J1850Pwm;
}

std::optional<ByteEcuType> typeNamed(ByteBusKind kind, std::string_view w) {
    if (isKLine(kind)) {
        return w == "obd9141"   ? std::optional(ByteEcuType::Obd9141)
               : w == "kwp2000" ? std::optional(ByteEcuType::Kwp2000)
               : w == "ueb"     ? std::optional(ByteEcuType::UartEchoByte)
                                : std::nullopt;
    }
    if (isJ1850(kind)) {
        return w == "obd" ? std::optional(ByteEcuType::J1850Obd) : std::nullopt;
    }
    return w == "echo"   ? std::optional(ByteEcuType::Echo)
           : w == "peer" ? std::optional(ByteEcuType::Peer)
                         : std::nullopt;
}

// Whether both would answer one message: the K-line ECUs only when they answer the same
// initialisation, every other pair on one bus always.
bool answerAlike(const ByteEcuSetup& a, const ByteEcuSetup& b) {
    if (!isKLine(a.bus)) {
        return true;
    }
    const bool sameFiveBaud = a.fiveBaud && b.fiveBaud && a.address == b.address;
    const bool bothFastInit = a.type == ByteEcuType::Kwp2000 && b.type == ByteEcuType::Kwp2000;
    return sameFiveBaud || bothFastInit;
}

} // namespace

std::string byteEcuClash(const std::vector<ByteEcuSetup>& before, const ByteEcuSetup& e) {
    for (const auto& o : before) {
        if (o.bus == e.bus && byteBusPin(o.bus, o.pin) == byteBusPin(e.bus, e.pin) && answerAlike(o, e)) {
            return "another ECU on this bus answers the same messages";
        }
    }
    return {};
}

bool isByteEcuLine(std::string_view value) {
    const auto w = words(value);
    // Only a byte-bus word: CAN lines start with pins (6/14) or a CAN bus word (sw1, ft1/9).
    return !w.empty() && parseByteBusWord(w[0]).has_value();
}

std::optional<ByteEcuSetup> parseByteEcuLine(std::string_view value, std::string& error) {
    const auto w = words(value);
    const auto bus = w.empty() ? std::nullopt : parseByteBusWord(w[0]);
    const auto type = bus && w.size() >= 2 ? typeNamed(bus->first, w[1]) : std::nullopt;
    if (!type) {
        error = "expected kline obd9141|kwp2000|ueb, vpw|pwm obd, or sci|gmuart|diagh|j1708 echo|peer "
                "(a kind may name its pin: kline@7)";
        return std::nullopt;
    }
    ByteEcuSetup e;
    std::tie(e.bus, e.pin) = *bus;
    e.type = *type;
    if (e.type == ByteEcuType::UartEchoByte) {
        e.address = kUartEchoByteAddress;
    }
    for (size_t i = 2; i < w.size(); ++i) {
        const auto key = w[i];
        if (key == "fast_init_only" && e.type == ByteEcuType::Kwp2000) {
            e.fiveBaud = false;
            continue;
        }
        const bool kline = isKLine(e.bus);
        if (!kline || (key != "address" && key != "idle_ms") || i + 1 >= w.size()) {
            error = "unknown or incomplete word " + std::string(key) +
                    " (K-line: address <byte>, idle_ms <ms>, kwp2000 also fast_init_only)";
            return std::nullopt;
        }
        const auto v = number(w[++i], key == "address" ? 0xFF : kMaxIdleMs);
        if (!v) {
            error = key == "address" ? "address must be a byte"
                                     : "idle_ms must be 0.." + std::to_string(kMaxIdleMs);
            return std::nullopt;
        }
        if (key == "address") {
            e.address = static_cast<uint8_t>(*v);
        } else {
            e.idleMs = *v;
        }
    }
    return e;
}

} // namespace hx::engine
