#include "kline_ecu.h"

#include <algorithm>
#include <array>

namespace hx::engine {

namespace {

constexpr uint8_t kSync = 0x55;
constexpr uint8_t kTester = 0xF1;
constexpr uint8_t kEcuAddress = 0x10;
constexpr uint8_t kFunctionalTarget = 0x33;
constexpr uint8_t kStartCommunication = 0x81;
constexpr uint8_t kPositive = 0x40;
constexpr size_t kMaxIso9141Data = 7;

constexpr uint8_t kAddressModeMask = 0xC0;
constexpr uint8_t kPhysical = 0x80;
constexpr uint8_t kFunctional = 0xC0;
constexpr uint8_t kLengthMask = 0x3F;

uint8_t firstKeyByte(ByteEcuType t) {
    return t == ByteEcuType::Kwp2000 ? 0xE9 : t == ByteEcuType::UartEchoByte ? 0x01 : 0x08;
}
uint8_t secondKeyByte(ByteEcuType t) {
    return t == ByteEcuType::Kwp2000 ? 0x8F : t == ByteEcuType::UartEchoByte ? 0x8A : 0x08;
}

} // namespace

KLineEcu::KLineEcu(ByteBus& bus, const ByteEcuSetup& setup)
    : bus_(bus), setup_(setup), kb1_(firstKeyByte(setup.type)), kb2_(secondKeyByte(setup.type)),
      server_(setup.services), handshake_(bus, *this, std::chrono::milliseconds(0)),
      answers_(bus, *this, std::chrono::milliseconds(setup.services.responseDelayMs)) {
    bus_.attach(*this);
}

KLineEcu::~KLineEcu() {
    bus_.detach(*this);
    answers_.stop();
}

void KLineEcu::onMessage(const ByteMessage& m) {
    Reaction r;
    {
        platform::MutexLock lock(mutex_);
        r = react(m);
    }
    handshake_.send(std::move(r.now));
    answers_.send(std::move(r.answers));
}

KLineEcu::Reaction KLineEcu::react(const ByteMessage& m) {
    switch (m.kind) {
    case ByteMessage::Kind::FiveBaudAddress:
        // Every initialisation on the line ends what went before, ours included.
        if (setup_.fiveBaud && m.bytes.size() == 1 && m.bytes[0] == setup_.address) {
            state_ = State::KeyBytesSent;
            return {{{kSync, kb1_, kb2_}}, {}};
        }
        state_ = State::Closed;
        return {};
    case ByteMessage::Kind::WakeUp:
        state_ = setup_.type == ByteEcuType::Kwp2000 ? State::WokenUp : State::Closed;
        return {};
    case ByteMessage::Kind::Break:
        return {};
    case ByteMessage::Kind::Data:
        break;
    }
    switch (state_) {
    case State::Closed:
        return {};
    case State::KeyBytesSent:
        if (m.bytes.size() == 1 && m.bytes[0] == static_cast<uint8_t>(~kb2_)) {
            state_ = State::Open;
            lastRequest_ = m.time;
            return {{{static_cast<uint8_t>(~setup_.address)}}, {}};
        }
        state_ = State::Closed;
        return {};
    case State::WokenUp: {
        const auto data = requestData(m.bytes);
        if (data && data->size() == 1 && (*data)[0] == kStartCommunication) {
            state_ = State::Open;
            lastRequest_ = m.time;
            return {{frame(std::array{uint8_t{kStartCommunication + kPositive}, kb1_, kb2_})}, {}};
        }
        state_ = State::Closed;
        return {};
    }
    case State::Open:
        break;
    }
    if (setup_.idleMs != 0 && m.time - lastRequest_ > std::chrono::milliseconds(setup_.idleMs)) {
        state_ = State::Closed; // the tester kept quiet too long: the session lapsed
        return {};
    }
    return request(m);
}

KLineEcu::Reaction KLineEcu::request(const ByteMessage& m) {
    if (setup_.type == ByteEcuType::UartEchoByte) {
        lastRequest_ = m.time;
        wire::Bytes inverted(m.bytes.size());
        std::transform(m.bytes.begin(), m.bytes.end(), inverted.begin(),
                       [](uint8_t b) { return static_cast<uint8_t>(~b); });
        return {{}, {std::move(inverted)}};
    }
    const auto data = requestData(m.bytes);
    if (!data) {
        return {};
    }
    lastRequest_ = m.time;
    if (setup_.type == ByteEcuType::Kwp2000 && data->size() == 1 && (*data)[0] == kStartCommunication) {
        return {{}, {frame(std::array{uint8_t{kStartCommunication + kPositive}, kb1_, kb2_})}};
    }
    Reaction r;
    for (const auto& answer : server_.obdOnByteBus(*data)) {
        r.answers.push_back(frame(answer));
    }
    return r;
}

std::optional<wire::Bytes> KLineEcu::requestData(wire::ByteView b) const {
    if (b.size() < 5 || !sumChecks(b)) {
        return std::nullopt;
    }
    const auto data = b.subspan(3, b.size() - 4);
    if (setup_.type == ByteEcuType::Obd9141) {
        if (b[0] != 0x68 || b[1] != 0x6A || b[2] != kTester || data.size() > kMaxIso9141Data) {
            return std::nullopt;
        }
        return wire::Bytes(data.begin(), data.end());
    }
    // ISO 14230: format byte with the address mode and the number of data bytes, target, source.
    const uint8_t mode = b[0] & kAddressModeMask;
    const bool toUs =
        (mode == kFunctional && b[1] == kFunctionalTarget) || (mode == kPhysical && b[1] == kEcuAddress);
    if (!toUs || b[2] != kTester || (b[0] & kLengthMask) != data.size()) {
        return std::nullopt;
    }
    return wire::Bytes(data.begin(), data.end());
}

wire::Bytes KLineEcu::frame(wire::ByteView data) const {
    wire::Bytes out;
    if (setup_.type == ByteEcuType::Obd9141) {
        out = {0x48, 0x6B, kEcuAddress};
    } else {
        out = {static_cast<uint8_t>(kPhysical | data.size()), kTester, kEcuAddress};
    }
    out.insert(out.end(), data.begin(), data.end());
    return withSum(std::move(out));
}

} // namespace hx::engine
