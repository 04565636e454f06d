// The simulated ECUs and peers of the byte buses against the device's own bus modules: the
// initialisation commands get their key bytes from the ECU, and a write is answered with the
// records a client reads (checksums checked and stripped by the module).
#include "byte_fixture.h"
#include "byte_port.h"

using namespace hx::engine;
using namespace hx::engine::test;

namespace {

enum class Init { None, FiveBaud, Fast };

struct Case {
    const char* name;
    const char* ecuLine;
    uint8_t type;
    uint8_t resource;
    Bytes init;
    Init how;
    Bytes write; // the write command's data: option byte (where the module has one), message
    std::vector<Bytes> frames;
};

class ByteEcuOverModule : public ByteModuleTest {
protected:
    // The frames the client receives (not confirmations or indications), waiting for n of them.
    std::vector<Bytes> frames(size_t n) {
        std::vector<Bytes> out;
        while (out.size() < n) {
            const auto r = sink.next();
            if (!r) {
                break;
            }
            if (r->flags == 0) {
                out.push_back(r->data);
            }
        }
        return out;
    }
};

} // namespace

TEST_F(ByteEcuOverModule, InitialiseThenAnExchangePerBus) {
    const Bytes ueb9600{0, 0, 0x25, 0x80};
    const Case cases[] = {
        {"ISO 9141 VIN",
         "ecu = kline obd9141",
         mt::kIso9141,
         1,
         byteInit(10400),
         Init::FiveBaud,
         {0, 0x68, 0x6A, 0xF1, 0x09, 0x02},
         {{0x48, 0x6B, 0x10, 0x49, 0x02, 0x01, 0x00, 0x00, 0x00, 'W'},
          {0x48, 0x6B, 0x10, 0x49, 0x02, 0x02, 'Z', 'L', 'S', 'M'},
          {0x48, 0x6B, 0x10, 0x49, 0x02, 0x03, 'V', '1', '2', '3'},
          {0x48, 0x6B, 0x10, 0x49, 0x02, 0x04, '4', '5', '6', '7'},
          {0x48, 0x6B, 0x10, 0x49, 0x02, 0x05, '8', '9', '0', '1'}}},
        {"ISO 14230 engine speed",
         "ecu = kline kwp2000",
         mt::kIso14230,
         1,
         byteInit(10400),
         Init::Fast,
         {0, 0xC2, 0x33, 0xF1, 0x01, 0x0C},
         {{0x84, 0xF1, 0x10, 0x41, 0x0C, 0x0B, 0xB8}}},
        {"J1850 VPW engine speed",
         "ecu = vpw obd",
         mt::kJ1850Vpw,
         0,
         byteInit(10400),
         Init::None,
         {0, 0x68, 0x6A, 0xF1, 0x01, 0x0C},
         {{0x48, 0x6B, 0x10, 0x41, 0x0C, 0x0B, 0xB8}}},
        {"J1850 PWM clear codes",
         "ecu = pwm obd",
         mt::kJ1850Pwm,
         0,
         byteInit(41600),
         Init::None,
         {0, 0x61, 0x6A, 0xF1, 0x04},
         {{0x41, 0x6B, 0x10, 0x44}}},
        {"UART echo byte",
         "ecu = kline ueb",
         mt::kUartEchoByte,
         0,
         ueb9600,
         Init::FiveBaud,
         {0x12, 0x34, 0x56, 0x78},
         {{0xED, 0xCB, 0xA9, 0x87}}},
        {"SCI echo",
         "ecu = sci@15 echo",
         mt::kSciBTransmission,
         0,
         byteInit(62500),
         Init::None,
         {3, 0x12, 0x34},
         {{0x12, 0x34}}},
        {"GM UART peer",
         "ecu = gmuart@1 peer",
         mt::kGmUart,
         2,
         byteInit(8192),
         Init::None,
         {0, 0xF4, 0x56, 0x01},
         {{0x34, 0x56, 0xC1}}},
        {"DIAG-H peer, its checksum kept",
         "ecu = diagh@14 peer",
         mt::kDiagH,
         2,
         byteInit(9600),
         Init::None,
         {0, 0x72, 0x05, 0x71, 0x00},
         {{0xB2, 0x05, 0x71, 0x00}}},
        {"J1708 peer, its checksum kept",
         "ecu = j1708 peer",
         mt::kJ1708,
         0,
         byteInit(9600),
         Init::None,
         {3, 0x80, 0x54, 0x10},
         {{0xC0, 0x54, 0x10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.type, c.resource, c.init, std::string(c.ecuLine) + "\n");
        const bool ueb = c.type == mt::kUartEchoByte;
        ASSERT_TRUE(ok(ueb ? hx::wire::uebcmd::kStartFilter : mc::kStartFilter,
                       Bytes{1, 1, 0x00, 0x00})); // pass everything
        if (c.type == mt::kJ1850Pwm) {
            // PWM receives functional frames only for the targets in its table: the answers' 6B.
            ASSERT_TRUE(ok(mc::kIoControl, Bytes{6, 0x6B}));
        }
        if (c.how == Init::FiveBaud) {
            const uint8_t address = ueb ? 0x01 : 0x33;
            const Bytes keyBytes = ueb ? Bytes{0x01, 0x8A} : Bytes{0x08, 0x08};
            EXPECT_EQ(ok(ueb ? hx::wire::uebcmd::kFiveBaudInit : mc::kFiveBaudInit, Bytes{address}),
                      keyBytes);
        } else if (c.how == Init::Fast) {
            const auto reply = ok(mc::kFastInit, Bytes{0xC1, 0x33, 0xF1, 0x81});
            ASSERT_TRUE(reply && reply->size() == 10);
            EXPECT_EQ(Bytes(reply->begin() + 4, reply->end()), (Bytes{0x83, 0xF1, 0x10, 0xC1, 0xE9, 0x8F}));
        }
        sink.take();
        ASSERT_TRUE(ok(ueb ? hx::wire::uebcmd::kWriteMessages : mc::kWriteMessages, c.write));
        EXPECT_EQ(frames(c.frames.size()), c.frames);
    }
}

// Without its initialisation a K-line ECU keeps quiet: the write goes out, nothing comes back.
TEST_F(ByteEcuOverModule, UninitialisedKLineEcuIsSilent) {
    open(mt::kIso9141, 1, byteInit(10400), "ecu = kline obd9141\n");
    ASSERT_TRUE(ok(mc::kStartFilter, Bytes{1, 1, 0x00, 0x00}));
    ASSERT_TRUE(ok(mc::kWriteMessages, Bytes{0, 0x68, 0x6A, 0xF1, 0x01, 0x00}));
    // Immediate timing: an answer would have arrived before the write returned.
    const auto records = sink.take();
    ASSERT_FALSE(records.empty()) << "the write's confirmation";
    for (const auto& r : records) {
        EXPECT_NE(r.flags, 0) << "a frame heard";
    }
}
