#include "j1850_ecu.h"

namespace hx::engine {

namespace {

constexpr uint8_t kEcuAddress = 0x10;
constexpr size_t kHeader = 3;
constexpr size_t kMaxData = 7;

} // namespace

J1850Ecu::J1850Ecu(ByteBus& bus, const ByteEcuSetup& setup)
    : bus_(bus), pwm_(bus.kind() == ByteBusKind::J1850Pwm), server_(setup.services),
      answers_(bus, *this, std::chrono::milliseconds(setup.services.responseDelayMs)) {
    bus_.attach(*this);
}

J1850Ecu::~J1850Ecu() {
    bus_.detach(*this);
    answers_.stop();
}

void J1850Ecu::onMessage(const ByteMessage& m) {
    const auto& b = m.bytes;
    if (m.kind != ByteMessage::Kind::Data || b.size() < kHeader + 2 || b.size() > kHeader + kMaxData + 1 ||
        !crcChecks(b)) {
        return;
    }
    // Functional OBD-II request header: priority/type, target 6A, source (VPW: always F1).
    const bool header =
        pwm_ ? (b[0] == 0x61 && b[1] == 0x6A) : (b[0] == 0x68 && b[1] == 0x6A && b[2] == 0xF1);
    if (!header) {
        return;
    }
    const wire::ByteView data(b.data() + kHeader, b.size() - kHeader - 1);
    std::vector<wire::Bytes> out;
    {
        platform::MutexLock lock(mutex_);
        for (const auto& answer : server_.obdOnByteBus(data)) {
            wire::Bytes m2{static_cast<uint8_t>(pwm_ ? 0x41 : 0x48), 0x6B, kEcuAddress};
            m2.insert(m2.end(), answer.begin(), answer.end());
            out.push_back(withCrc(std::move(m2)));
        }
    }
    answers_.send(std::move(out));
}

} // namespace hx::engine
