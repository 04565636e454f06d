#include "byte_ecu.h"

#include <numeric>

#include "j1850_ecu.h"
#include "kline_ecu.h"
#include "serial_peer.h"

namespace hx::engine {

uint8_t byteSum(wire::ByteView bytes) {
    return static_cast<uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

uint8_t j1850Crc(wire::ByteView bytes) {
    constexpr uint8_t kPolynomial = 0x1D;
    uint8_t crc = 0xFF;
    for (const uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80) != 0 ? static_cast<uint8_t>((crc << 1) ^ kPolynomial)
                                    : static_cast<uint8_t>(crc << 1);
        }
    }
    return static_cast<uint8_t>(~crc);
}

wire::Bytes withSum(wire::Bytes bytes) {
    bytes.push_back(byteSum(bytes));
    return bytes;
}

bool sumChecks(wire::ByteView message) {
    return !message.empty() && byteSum(message.first(message.size() - 1)) == message.back();
}

wire::Bytes withCrc(wire::Bytes bytes) {
    bytes.push_back(j1850Crc(bytes));
    return bytes;
}

bool crcChecks(wire::ByteView message) {
    return !message.empty() && j1850Crc(message.first(message.size() - 1)) == message.back();
}

ByteAnswers::ByteAnswers(ByteBus& bus, const ByteNode& sender, std::chrono::milliseconds delay)
    : bus_(bus), sender_(sender), delay_(delay) {
    if (delay_.count() > 0) {
        scheduler_ = std::make_unique<Scheduler>();
    }
}

ByteAnswers::~ByteAnswers() {
    stop();
}

void ByteAnswers::send(std::vector<wire::Bytes> messages) {
    if (messages.empty()) {
        return;
    }
    auto put = [this](std::vector<wire::Bytes>& all) {
        for (auto& bytes : all) {
            ByteMessage m;
            m.bytes = std::move(bytes);
            bus_.transmit(std::move(m), &sender_);
        }
    };
    if (!scheduler_) {
        put(messages);
        return;
    }
    // One task for all of them, so they stay together and in order.
    scheduler_->after(delay_, [put, all = std::move(messages)]() mutable { put(all); });
}

void ByteAnswers::stop() {
    if (scheduler_) {
        scheduler_->stop();
    }
}

std::unique_ptr<ByteNode> makeByteEcu(ByteBus& bus, const ByteEcuSetup& setup) {
    switch (setup.type) {
    case ByteEcuType::Obd9141:
    case ByteEcuType::Kwp2000:
    case ByteEcuType::UartEchoByte:
        return std::make_unique<KLineEcu>(bus, setup);
    case ByteEcuType::J1850Obd:
        return std::make_unique<J1850Ecu>(bus, setup);
    case ByteEcuType::Echo:
    case ByteEcuType::Peer:
        return std::make_unique<SerialPeer>(bus, setup);
    }
    return nullptr;
}

} // namespace hx::engine
