// The diagnostic ECUs of a scenario reached as the library reaches them: through the VNI link and
// an ISO 15765 module of the simulated device, which does the transport on the tester's side.
#include <deque>

#include "can_fixture.h"

using namespace hx::engine::test;
using hx::wire::Bytes;

namespace {

constexpr uint8_t kIsoType = 8;
constexpr uint8_t kWrite = 5;
constexpr uint8_t kStartFilter = 13;

Bytes idBytes(uint32_t id) {
    Bytes b;
    hx::wire::putU32(b, id);
    return b;
}

Bytes cat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Flow-control pair: frames on `rx` are the ECU's, the module's own go to `tx`.
Bytes pairFilter(uint32_t rx, uint32_t tx) {
    return cat(cat(cat(Bytes{3, 0, 0, 4}, idBytes(rx)), Bytes(4, 0xFF)), idBytes(tx));
}

// A transport message to `id`.
Bytes transportWrite(uint32_t id, const Bytes& payload) {
    return cat(cat(Bytes{0, 0, 1}, idBytes(id)), payload);
}

class EcuSessionTest : public CanTest {
protected:
    void SetUp() override {
        open(R"(
[device]
type = usb
port = USB0
bus_statistics_ms = 0
ecu = 6/14 engine
vin = WZLSMV00000000042
dtc = P0301 0x2F
ecu = 6/14 transmission request 0x7E1 response 0x7E9
vin = WZLSMV00000000042
dtc = P0700 0x08
)");
        Bytes init{0, 0, 0, 1};
        hx::wire::putU32(init, 500000);
        iso = openCan(kIsoType, 1, init);
        ok(kStartFilter, iso, pairFilter(0x7E8, 0x7E0));
        ok(kStartFilter, iso, pairFilter(0x7E9, 0x7E1));
    }

    // The next transport message the module delivered (transmit completions skipped): identifier
    // and payload.
    std::optional<Bytes> nextMessage() {
        for (;;) {
            if (pending.empty()) {
                const auto n = nextRecord(iso);
                if (!n) {
                    return std::nullopt;
                }
                const Bytes& d = n->raw;
                size_t at = 2;
                for (size_t i = 0; i < hx::wire::getU16(d, 0); ++i) {
                    const size_t len = hx::wire::getU16(d, at);
                    pending.emplace_back(d.begin() + static_cast<ptrdiff_t>(at + 2),
                                         d.begin() + static_cast<ptrdiff_t>(at + 2 + len));
                    at += 2 + len;
                }
            }
            const Bytes rec = pending.front();
            pending.pop_front();
            const uint8_t flags = rec[2];
            if (rec[3] == 1 && (flags & 0x41) == 0) { // a received message, not a completion or start
                return Bytes(rec.begin() + 8, rec.end());
            }
        }
    }

    uint8_t iso = 0;
    std::deque<Bytes> pending;
};

TEST_F(EcuSessionTest, SegmentedRequestsAndAnswersThroughTheDevicesTransport) {
    const Bytes vin{'W', 'Z', 'L', 'S', 'M', 'V', '0', '0', '0', '0', '0', '0', '0', '0', '0', '4', '2'};
    // A single-frame request with a multi-frame answer (the module sends the flow control).
    ok(kWrite, iso, transportWrite(0x7E0, {0x22, 0xF1, 0x90}));
    auto m = nextMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, cat(cat(idBytes(0x7E8), {0x62, 0xF1, 0x90}), vin));

    // A multi-frame request (the ECU sends the flow control): 11 bytes, two identifiers twice.
    ok(kWrite, iso,
       transportWrite(0x7E1, {0x22, 0xF1, 0x86, 0xF1, 0x90, 0xF1, 0x86, 0xF1, 0x90, 0x12, 0x34}));
    m = nextMessage();
    ASSERT_TRUE(m);
    const Bytes vinRecord = cat({0xF1, 0x90}, vin);
    EXPECT_EQ(*m, cat(cat(cat(cat(idBytes(0x7E9), {0x62, 0xF1, 0x86, 0x01}), vinRecord), {0xF1, 0x86, 0x01}),
                      vinRecord));

    // A functional request: both ECUs answer with their stored codes.
    ok(kWrite, iso, transportWrite(0x7DF, {0x03}));
    std::vector<Bytes> answers;
    for (int i = 0; i < 2; ++i) {
        m = nextMessage();
        ASSERT_TRUE(m);
        answers.push_back(*m);
    }
    ASSERT_GE(answers[0].size(), 4u);
    const bool engineFirst = answers[0][3] == 0xE8; // they may come in either order
    EXPECT_EQ(answers[engineFirst ? 0 : 1], cat(idBytes(0x7E8), {0x43, 0x01, 0x03, 0x01}));
    EXPECT_EQ(answers[engineFirst ? 1 : 0], cat(idBytes(0x7E9), {0x43, 0x01, 0x07, 0x00}));
}

} // namespace
