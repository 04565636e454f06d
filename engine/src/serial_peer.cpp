#include "serial_peer.h"

namespace hx::engine {

namespace {
constexpr uint8_t kAnswerOffset = 0x40;
}

SerialPeer::SerialPeer(ByteBus& bus, const ByteEcuSetup& setup)
    : bus_(bus), echo_(setup.type == ByteEcuType::Echo),
      answers_(bus, *this, std::chrono::milliseconds(setup.services.responseDelayMs)) {
    bus_.attach(*this);
}

SerialPeer::~SerialPeer() {
    bus_.detach(*this);
    answers_.stop();
}

void SerialPeer::onMessage(const ByteMessage& m) {
    if (m.kind != ByteMessage::Kind::Data || m.bytes.empty()) {
        return;
    }
    wire::Bytes answer = m.bytes;
    if (!echo_) {
        answer.front() = static_cast<uint8_t>(answer.front() + kAnswerOffset);
        if (answer.size() >= 2) {
            answer.back() = static_cast<uint8_t>(answer.back() - kAnswerOffset);
        }
    }
    answers_.send({std::move(answer)});
}

} // namespace hx::engine
