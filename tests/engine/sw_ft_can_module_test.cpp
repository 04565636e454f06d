// Single-wire and fault-tolerant CAN modules: their buses are their own (not the high-speed buses on
// the same pins), a single-wire node sleeps until a frame with the high-voltage wake-up, and the
// single-wire module takes the wake-up option and its speed rates.
#include "can_fixture.h"

using namespace hx::engine::test;
using hx::wire::Bytes;

namespace {

constexpr uint8_t kSingleWireType = 3;
constexpr uint8_t kFaultTolerantType = 5;
constexpr uint8_t kWrite = 5;
constexpr uint8_t kStartFilter = 13;
constexpr uint8_t kIoControl = 19;

class SwFtCanModuleTest : public CanTest {
protected:
    static constexpr std::string_view kScenario = R"(
[device]
type = usb
port = USB0
bus_statistics_ms = 0
ecu = sw1 body
ecu = ft3/11 door request 0x7E2 response 0x7EA
ecu = 3/11 echo
)";
    // A module on the bus with a pass-everything 11-bit filter.
    uint8_t listening(uint8_t type, uint8_t resource, uint32_t rate) {
        const uint8_t id = openCan(type, resource, canInit(rate));
        EXPECT_EQ(ok(kStartFilter, id, Bytes{1, 0, 1, 0, 0}), Bytes{1});
        return id;
    }
    // Writes one frame and returns the identifiers of the records up to and including the echo of
    // a marker frame written after it (so what the write caused is all there).
    std::vector<uint32_t> writeAndCollect(uint8_t module, const Bytes& write) {
        EXPECT_EQ(ok(kWrite, module, write), Bytes{});
        EXPECT_EQ(ok(kWrite, module, Bytes{0, 0, 0, 0, 0x01, 0x23}), Bytes{});
        std::vector<uint32_t> ids;
        while (auto r = nextRecord(module)) {
            ids.push_back(r->id);
            if (r->id == 0x123) {
                break;
            }
        }
        return ids;
    }
};

// Tester present to 0x7E0 / 0x7E2 as a single frame.
Bytes testerPresent(uint8_t options, uint32_t id) {
    Bytes b{0, options};
    hx::wire::putU32(b, id);
    b.insert(b.end(), {0x02, 0x3E, 0x00});
    return b;
}

TEST_F(SwFtCanModuleTest, SingleWireNodeAnswersOnlyAfterTheWakeUp) {
    open(kScenario);
    const uint8_t sw = listening(kSingleWireType, 1, 33333);
    EXPECT_EQ(writeAndCollect(sw, testerPresent(0, 0x7E0)), (std::vector<uint32_t>{0x7E0, 0x123}))
        << "asleep: no answer";
    // The wake-up (option bit 1) on a frame for nobody, then the same request is answered.
    EXPECT_EQ(writeAndCollect(sw, Bytes{0, 0x02, 0, 0, 0x01, 0x00}), (std::vector<uint32_t>{0x100, 0x123}));
    EXPECT_EQ(writeAndCollect(sw, testerPresent(0, 0x7E0)), (std::vector<uint32_t>{0x7E0, 0x7E8, 0x123}));
}

TEST_F(SwFtCanModuleTest, FaultTolerantBusIsApartFromTheHighSpeedBusOnItsPins) {
    open(kScenario);
    const uint8_t ft = listening(kFaultTolerantType, 2, 125000);
    const uint8_t hs = listening(kCanType, 2, 500000);
    EXPECT_EQ(writeAndCollect(ft, testerPresent(0, 0x7E2)), (std::vector<uint32_t>{0x7E2, 0x7EA, 0x123}));
    EXPECT_FALSE(nextRecord(hs, 100ms)) << "the high-speed module on 3/11 heard the fault-tolerant bus";
    // The module on 1/9 is on the other fault-tolerant bus: the door ECU is not there.
    const uint8_t other = listening(kFaultTolerantType, 1, 125000);
    EXPECT_EQ(writeAndCollect(other, testerPresent(0, 0x7E2)), (std::vector<uint32_t>{0x7E2, 0x123}));
    EXPECT_FALSE(vni().openModule(kFaultTolerantType, 3)) << "only two fault-tolerant pin pairs";
}

TEST_F(SwFtCanModuleTest, OnlyTheSingleWireModuleTakesItsOptionsAndControls) {
    open(kScenario);
    const uint8_t sw = listening(kSingleWireType, 1, 33333);
    const uint8_t ft = listening(kFaultTolerantType, 1, 125000);
    const uint8_t hs = listening(kCanType, 1, 500000);
    // The wake-up option of writes (bit 1) and of periodic messages (bit 3).
    Bytes periodic{0, 0, 0, 100, 0, 0x08, 0, 0, 0x01, 0x00};
    for (const uint8_t m : {ft, hs}) {
        EXPECT_TRUE(refused(kWrite, m, Bytes{0, 0x02, 0, 0, 0x01, 0x00})) << int(m);
        EXPECT_TRUE(refused(7, m, periodic)) << int(m);
        EXPECT_TRUE(refused(kIoControl, m, Bytes{6, 1})) << "resistor switch on " << int(m);
    }
    EXPECT_EQ(ok(7, sw, periodic).size(), 1u) << "a periodic handle";
    EXPECT_EQ(ok(kIoControl, sw, Bytes{6, 1}), Bytes{});
    // Speed changes arrive as the data rate of the mode.
    Bytes high{1};
    hx::wire::putU32(high, 83333);
    EXPECT_EQ(ok(kIoControl, sw, high), Bytes{});
}

} // namespace

namespace {

TEST(SwFtCanScenario, EcuLinesPlaceNodesOnTheSingleWireAndFaultTolerantBuses) {
    const auto parsed = hx::engine::parseScenario(
        "[device]\ntype = usb\nport = USB0\necu = sw1 body\necu = ft1/9 door\necu = ft11/3 seat\n");
    ASSERT_TRUE(parsed.scenario) << (parsed.errors.empty() ? "" : parsed.errors[0]);
    const auto& ecus = parsed.scenario->devices.at(0).ecus;
    ASSERT_EQ(ecus.size(), 3u);
    EXPECT_EQ(ecus[0].bus, hx::engine::CanBusKind::SingleWire);
    EXPECT_TRUE(ecus[0].needsWakeUp);
    EXPECT_EQ(ecus[1].bus, hx::engine::CanBusKind::FaultTolerant);
    EXPECT_EQ(ecus[1].pinA, 1);
    EXPECT_EQ(ecus[1].pinB, 9);
    EXPECT_FALSE(ecus[1].needsWakeUp);
    EXPECT_EQ(ecus[2].pinA, 3) << "pins in either order";
    EXPECT_EQ(ecus[2].pinB, 11);
    for (const char* line : {"ecu = ft6/14 door", "ecu = ft door", "ecu = sw2 body", "ecu = sw1"}) {
        const auto refused =
            hx::engine::parseScenario(std::string("[device]\ntype = usb\nport = USB0\n") + line + "\n");
        EXPECT_FALSE(refused.scenario) << line;
    }
}

} // namespace
