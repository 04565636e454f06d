// Whatever a tester puts on the K-line or J1850: the ECUs there must answer only with
// well-formed messages (handshake bytes, or a known header with a correct check byte and at most
// 7 data bytes), and never crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "byte_bus.h"
#include "byte_ecu.h"

namespace {

using namespace hx::engine;

bool wellFormedKLine(const hx::wire::Bytes& b) {
    if (b.size() == 3 && b[0] == 0x55) {
        return true; // sync and key bytes
    }
    if (b.size() == 1) {
        return true; // the inverted address
    }
    if (b.size() < 5 || b.size() > 11 || !sumChecks(b)) {
        return false;
    }
    const bool iso9141 = b[0] == 0x48 && b[1] == 0x6B && b[2] == 0x10;
    const bool kwp = b[0] == (0x80 | (b.size() - 4)) && b[1] == 0xF1 && b[2] == 0x10;
    return iso9141 || kwp;
}

bool wellFormedJ1850(ByteBusKind kind, const hx::wire::Bytes& b) {
    const uint8_t first = kind == ByteBusKind::J1850Pwm ? 0x41 : 0x48;
    return b.size() >= 5 && b.size() <= 11 && crcChecks(b) && b[0] == first && b[1] == 0x6B && b[2] == 0x10;
}

class Checker final : public ByteNode {
public:
    explicit Checker(ByteBus& bus) : bus_(bus) { bus_.attach(*this); }
    ~Checker() override { bus_.detach(*this); }
    void onMessage(const ByteMessage& m) override {
        const bool ok = m.kind == ByteMessage::Kind::Data &&
                        (bus_.kind() == ByteBusKind::KLine ? wellFormedKLine(m.bytes)
                                                           : wellFormedJ1850(bus_.kind(), m.bytes));
        if (!ok) {
            std::abort();
        }
    }
    void send(ByteMessage m) { bus_.transmit(std::move(m), this); }

private:
    ByteBus& bus_;
};

ByteEcuSetup setup(ByteBusKind bus, ByteEcuType type, bool fiveBaud = true) {
    ByteEcuSetup s;
    s.bus = bus;
    s.type = type;
    s.fiveBaud = fiveBaud;
    s.services.dtcs = {{0x0301, 0, 0x2F}, {0x0420, 0, 0x08}, {0x0171, 0, 0x08}, {0x0300, 0, 0x08}};
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteBus kline(ByteBusKind::KLine, BusTimingMode::Immediate);
    ByteBus vpw(ByteBusKind::J1850Vpw, BusTimingMode::Immediate);
    ByteBus pwm(ByteBusKind::J1850Pwm, BusTimingMode::Immediate);
    Checker onKLine(kline), onVpw(vpw), onPwm(pwm);
    Checker* testers[] = {&onKLine, &onVpw, &onPwm};
    std::vector<std::unique_ptr<ByteNode>> ecus;
    ecus.push_back(makeByteEcu(kline, setup(ByteBusKind::KLine, ByteEcuType::Obd9141)));
    ecus.push_back(makeByteEcu(kline, setup(ByteBusKind::KLine, ByteEcuType::Kwp2000, false)));
    ecus.push_back(makeByteEcu(vpw, setup(ByteBusKind::J1850Vpw, ByteEcuType::J1850Obd)));
    ecus.push_back(makeByteEcu(pwm, setup(ByteBusKind::J1850Pwm, ByteEcuType::J1850Obd)));
    // [head][length][bytes]...: head bits 0..1 the message kind, bits 2..3 the bus.
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t head = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        ByteMessage m;
        m.kind = static_cast<ByteMessage::Kind>(head & 0x03);
        m.bytes.assign(data + at + 2, data + at + 2 + length);
        testers[(head >> 2 & 0x03) % 3]->send(std::move(m));
        at += 2 + length;
    }
    ecus.clear();
    return 0;
}
