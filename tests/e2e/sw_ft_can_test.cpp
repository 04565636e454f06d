// Single-wire and fault-tolerant CAN through the exported functions against the simulated device:
// connects and their refusals, the ISO 15765 logical channels reading a VIN from the nodes on
// those buses (the single-wire node after a high-voltage wake-up), filters refused there, and the
// single-wire speed mode with its indications, set directly and by a trigger message.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hx/wire/codes.h"
#include "iso15765_channel.h"

namespace hx::e2e {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kSpeedMode = 0x8071;
constexpr const char* kNodes = "ecu = sw1 body\necu = ft3/11 door\n";

struct Bus {
    const char* name;
    uint32_t protocol;
    std::vector<uint32_t> pins;
    uint32_t rate;
    std::vector<uint32_t> otherPins; // refused with ERR_PIN_INVALID
    uint32_t otherRate;              // refused with ERR_INVALID_BAUDRATE
};
const Bus kBuses[] = {
    {"single-wire", SW_CAN_PS, {1}, 33333, {1, 9}, 50000},
    {"fault-tolerant", FT_CAN_PS, {3, 11}, 125000, {6, 14}, 33333},
};

uint32_t connect(PassThru& pt, uint32_t device, uint32_t protocol, std::vector<uint32_t> pins, uint32_t rate,
                 uint32_t* channel) {
    const RESOURCE_STRUCT resources{J1962_CONNECTOR, static_cast<uint32_t>(pins.size()), pins.data()};
    return pt.Connect(device, protocol, 0, rate, resources, channel);
}

TEST(E2E, SingleWireAndFaultTolerantIsoChannelsReadTheVinOfTheirNodes) {
    Stack stack({.scenario = deviceScenario(kNodes)});
    if (ranInChild(stack))
        return;
    PassThru pt;
    const uint32_t device = pt.scanAndOpen();
    ASSERT_NE(device, 0u) << pt.lastError();
    for (const Bus& bus : kBuses) {
        SCOPED_TRACE(bus.name);
        uint32_t physical = 0;
        EXPECT_EQ(connect(pt, device, bus.protocol, bus.otherPins, bus.rate, &physical), ERR_PIN_INVALID);
        EXPECT_EQ(connect(pt, device, bus.protocol, bus.pins, bus.otherRate, &physical),
                  ERR_INVALID_BAUDRATE);
        ASSERT_EQ(connect(pt, device, bus.protocol, bus.pins, bus.rate, &physical), STATUS_NOERROR)
            << pt.lastError();
        if (bus.protocol == SW_CAN_PS) {
            Message wakeUp = Message::can(0x100, {}, SW_CAN_HV_TX, SW_CAN_PS);
            uint32_t one = 1;
            ASSERT_EQ(pt.QueueMsgs(physical, wakeUp.get(), &one), STATUS_NOERROR) << pt.lastError();
        }
        IsoChannel iso(pt);
        ASSERT_EQ(iso.connect(physical, Descriptor::engineEcu()), STATUS_NOERROR) << pt.lastError();
        const auto answer = iso.exchange({0x22, 0xF1, 0x90});
        ASSERT_TRUE(answer) << "no answer from the node";
        // 62 F190 and the node's VIN, "WZLSMV12345678901".
        EXPECT_EQ(hex(*answer), "62F190575A4C534D563132333435363738393031");

        Message mask = isoMessage({0x7FF}, {});
        Message pattern = isoMessage({kEcuResponse}, {});
        uint32_t filterId = 0;
        EXPECT_EQ(pt.StartMsgFilter(iso.channel(), PASS_FILTER, mask.get(), pattern.get(), &filterId),
                  ERR_NOT_SUPPORTED);
        EXPECT_EQ(iso.disconnect(), STATUS_NOERROR);
        EXPECT_EQ(pt.Disconnect(physical), STATUS_NOERROR);
    }
}

// What a single-wire channel queued for the application within the bound.
std::vector<Received> readSingleWire(PassThru& pt, uint32_t channel, size_t count,
                                     std::chrono::milliseconds bound) {
    std::vector<Received> out;
    const auto until = std::chrono::steady_clock::now() + bound;
    while (out.size() < count && std::chrono::steady_clock::now() < until) {
        std::vector<uint8_t> buffer(64);
        PASSTHRU_MSG msg{};
        msg.DataBuffer = buffer.data();
        msg.DataBufferSize = static_cast<uint32_t>(buffer.size());
        uint32_t n = 1;
        if (pt.ReadMsgs(channel, &msg, &n, 50) == STATUS_NOERROR && n == 1) {
            out.push_back(Received{msg.ProtocolID, msg.RxStatus, msg.Timestamp, msg.DataSize, 0, {}});
        }
    }
    return out;
}

TEST(E2E, SingleWireSpeedChangesReachTheDeviceAndAreReportedOnce) {
    Stack stack({.scenario = deviceScenario(kNodes)});
    if (ranInChild(stack))
        return;
    PassThru pt;
    const uint32_t device = pt.scanAndOpen();
    ASSERT_NE(device, 0u) << pt.lastError();
    uint32_t channel = 0;
    ASSERT_EQ(connect(pt, device, SW_CAN_PS, {1}, 33333, &channel), STATUS_NOERROR) << pt.lastError();
    const auto journal = stack.journal();

    // High speed: the device module is given the high-speed rate; one indication, none for a repeat.
    size_t from = journal.size();
    ASSERT_EQ(setConfigPair(pt, channel, kSpeedMode, 1), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(setConfigPair(pt, channel, kSpeedMode, 1), STATUS_NOERROR) << pt.lastError();
    const auto rate = firstModuleRequest(journal, from, hx::wire::modcmd::kIoControl);
    ASSERT_TRUE(rate);
    EXPECT_EQ(hex(*rate->data()), "0100014585") << "data rate 83333";
    auto got = readSingleWire(pt, channel, 2, 500ms);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].protocol, SW_CAN_PS);
    EXPECT_EQ(got[0].rxStatus, SW_CAN_HS_RX);
    EXPECT_EQ(got[0].dataSize, 0u);
    uint32_t mode = 0;
    ASSERT_EQ(getConfigPair(pt, channel, kSpeedMode, mode), STATUS_NOERROR);
    EXPECT_EQ(mode, 1u);

    // A trigger for normal speed: sending it (loopback off) switches back through the worker.
    Message trigger = Message::can(0x621, {0x00}, 0, SW_CAN_PS);
    ASSERT_EQ(pt.Ioctl(channel, HX_IOCTL_8011, trigger.get(), nullptr), STATUS_NOERROR) << pt.lastError();
    from = journal.size();
    Message sent = Message::can(0x621, {0x00}, 0, SW_CAN_PS);
    uint32_t one = 1;
    ASSERT_EQ(pt.QueueMsgs(channel, sent.get(), &one), STATUS_NOERROR) << pt.lastError();
    got = readSingleWire(pt, channel, 1, 5s);
    ASSERT_EQ(got.size(), 1u) << "no report of the switch";
    EXPECT_EQ(got[0].rxStatus, SW_CAN_NS_RX);
    const auto back = journal.waitFor(
        [](const hx::test::JournalEntry& e) {
            return e.received() && e.code == hx::wire::modcmd::kIoControl;
        },
        5s, from);
    ASSERT_TRUE(back);
    EXPECT_EQ(hex(*back->data()), "0100008235") << "data rate 33333";
    EXPECT_EQ(pt.Disconnect(channel), STATUS_NOERROR);
}

} // namespace
} // namespace hx::e2e
