// Flow control through the whole stack: the block size and STmin set on a logical channel are what
// the device asks of the ECU in its flow-control frames, and BS_TX / STMIN_TX set on the channel
// replace what the peer asked for when the device sends. The peer of the second test is the test
// itself, answering the device's first frame by hand on a CAN channel of the same bus.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iso15765_channel.h"

namespace hx::e2e {
namespace {

using namespace std::chrono_literals;

// Consecutive frames among these frames.
std::vector<Received> consecutiveFrames(const Transport& t) {
    std::vector<Received> out;
    for (const Received& f : t.frames) {
        if (!f.payload.empty() && (f.payload[0] >> 4) == 2)
            out.push_back(f);
    }
    return out;
}

TEST(E2E, IsoChannelBlockSizeAndStMinAreWhatTheDeviceAsksTheEcuFor) {
    const Bytes data = counting(97, 0x40); // a 100-byte answer: first frame and 14 consecutive frames
    Stack stack({.scenario = deviceScenario("ecu = 6/14 engine\n" + didLine(0x0106, data))});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel can(pt);
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
    BusMonitor bus(can);
    ASSERT_EQ(bus.listen(), STATUS_NOERROR) << pt.lastError();
    IsoChannel iso(pt);
    ASSERT_EQ(iso.connect(can.channel(), Descriptor::engineEcu()), STATUS_NOERROR) << pt.lastError();
    const Bytes expected = join({0x62, 0x01, 0x06}, data);

    struct Case {
        uint32_t blockSize;
        uint32_t stMin;
        size_t flowControls;    // 1 + (14 - 1) / block size
        uint32_t smallestGapUs; // between the ECU's consecutive frames
    };
    const Case cases[] = {
        {0, 0, 1, 0},
        {4, 5, 4, 5000},
        {1, 0xF3, 14, 300},
        {20, 2, 1, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("BS " + std::to_string(c.blockSize) + " STmin " + std::to_string(c.stMin));
        ASSERT_EQ(iso.setConfig(kIsoBlockSize, c.blockSize), STATUS_NOERROR) << pt.lastError();
        ASSERT_EQ(iso.setConfig(kIsoStMin, c.stMin), STATUS_NOERROR) << pt.lastError();
        const auto answer = iso.exchange({0x22, 0x01, 0x06});
        ASSERT_TRUE(answer);
        EXPECT_EQ(hex(*answer), hex(expected));

        const auto heard = bus.untilMessages(kEcuResponse, 1);
        const Transport device = transportOn(heard, kEcuRequest);
        ASSERT_EQ(device.flowControls.size(), c.flowControls);
        const Bytes asked{0x30, static_cast<uint8_t>(c.blockSize), static_cast<uint8_t>(c.stMin), 0, 0, 0, 0,
                          0};
        for (const Bytes& fc : device.flowControls) {
            EXPECT_EQ(hex(fc), hex(asked));
        }
        const Transport ecu = transportOn(heard, kEcuResponse);
        ASSERT_EQ(ecu.messages.size(), 1u);
        EXPECT_EQ(hex(ecu.messages[0]), hex(expected));
        // The ECU kept STmin between its consecutive frames (device time stamps, microseconds).
        const auto frames = consecutiveFrames(ecu);
        ASSERT_EQ(frames.size(), 14u);
        for (size_t i = 1; i < frames.size(); ++i) {
            EXPECT_GE(frames[i].timestamp - frames[i - 1].timestamp, c.smallestGapUs) << "frame " << i;
        }
        // Each flow control came after the block it asks for (frames in the order heard).
        size_t consecutiveSoFar = 0;
        size_t flowControlsSoFar = 0;
        for (const Received& f : heard) {
            if (f.id == kEcuResponse && (f.payload[0] >> 4) == 2)
                ++consecutiveSoFar;
            if (f.id == kEcuRequest && (f.payload[0] >> 4) == 3) {
                if (c.blockSize != 0) {
                    EXPECT_EQ(consecutiveSoFar, flowControlsSoFar * c.blockSize);
                }
                ++flowControlsSoFar;
            }
        }
    }
    EXPECT_EQ(pt.Close(can.device()), STATUS_NOERROR);
}

// The device sends a 50-byte message (first frame and 7 consecutive frames) to a peer played by
// the test: the peer's flow control asks for blocks of one frame; the channel's BS_TX and
// STMIN_TX replace that or not. Without the override the device sends one consecutive frame, waits
// for a flow control that never comes and gives the message up (N_Bs); the message queued after it
// goes on and is the one reported sent.
TEST(E2E, IsoBlockSizeAndStMinOfTheChannelOverrideThePeers) {
    Stack stack({.scenario = deviceScenario("iso15765_timeout_ms = 500\n")});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel can(pt);
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
    BusMonitor bus(can);
    ASSERT_EQ(bus.listen(), STATUS_NOERROR) << pt.lastError();
    constexpr uint32_t kPeer = 0x7A0;  // where the device sends
    constexpr uint32_t kLocal = 0x7A8; // where the peer sends
    IsoChannel iso(pt);
    ASSERT_EQ(iso.connect(can.channel(), Descriptor::normal(kLocal, kPeer)), STATUS_NOERROR)
        << pt.lastError();

    struct Case {
        const char* what;
        uint32_t blockSizeTx; // 0xFFFF: the peer's
        uint32_t stMinTx;     // 0xFFFF: the peer's
        size_t consecutive;   // frames of the long message on the bus
        uint32_t smallestGapUs;
    };
    const Case cases[] = {
        {"the peer's block size of 1", 0xFFFF, 0xFFFF, 1, 0},
        {"BS_TX 0 replaces it", 0, 0xFFFF, 7, 0},
        {"BS_TX 0 and STMIN_TX 20 ms", 0, 20, 7, 20000},
    };
    uint32_t handle = 0x100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(iso.setConfig(kIsoBlockSizeTx, c.blockSizeTx), STATUS_NOERROR) << pt.lastError();
        ASSERT_EQ(iso.setConfig(kIsoStMinTx, c.stMinTx), STATUS_NOERROR) << pt.lastError();
        const Bytes message = counting(50, static_cast<uint8_t>(handle));
        const Bytes after{0x01, static_cast<uint8_t>(handle)};
        const uint32_t longHandle = ++handle;
        const uint32_t shortHandle = ++handle;
        ASSERT_EQ(iso.queue({isoMessage({kPeer, {}}, message, ISO15765_FRAME_PAD, longHandle),
                             isoMessage({kPeer, {}}, after, ISO15765_FRAME_PAD, shortHandle)}),
                  STATUS_NOERROR)
            << pt.lastError();
        // The peer answers the first frame: continue, blocks of 1, no STmin.
        const auto firstFrame = bus.until(
            [&](const std::vector<Received>& heard) { return !transportOn(heard, kPeer).frames.empty(); });
        ASSERT_FALSE(firstFrame.empty());
        ASSERT_EQ(can.send(Message::can(kLocal, {0x30, 0x01, 0x00, 0, 0, 0, 0, 0})), STATUS_NOERROR)
            << pt.lastError();
        // The short message after it is on the bus once the long one ended, sent or given up.
        auto heard = bus.until([&](const std::vector<Received>& more) {
            const auto t = transportOn(more, kPeer);
            return !t.messages.empty() && t.messages.back() == after;
        });
        heard.insert(heard.begin(), firstFrame.begin(), firstFrame.end());
        const Transport device = transportOn(heard, kPeer);
        const auto frames = consecutiveFrames(device);
        EXPECT_EQ(frames.size(), c.consecutive);
        for (size_t i = 1; i < frames.size(); ++i) {
            EXPECT_GE(frames[i].timestamp - frames[i - 1].timestamp, c.smallestGapUs) << "frame " << i;
        }
        const bool whole = c.consecutive == 7;
        if (whole) {
            ASSERT_EQ(device.messages.size(), 2u);
            EXPECT_EQ(hex(device.messages[0]), hex(message));
        }
        // One indication per message that went out whole, each with the handle of its message.
        std::vector<IsoRecord> records = iso.read(whole ? 2 : 1, 5s);
        std::vector<uint32_t> handles;
        for (const IsoRecord& r : records) {
            EXPECT_TRUE(r.indication()) << describe(r);
            handles.push_back(r.msgHandle);
        }
        const std::vector<uint32_t> expectedHandles =
            whole ? std::vector<uint32_t>{longHandle, shortHandle} : std::vector<uint32_t>{shortHandle};
        EXPECT_EQ(handles, expectedHandles) << describe(records);
    }
    EXPECT_EQ(pt.Close(can.device()), STATUS_NOERROR);
}

} // namespace
} // namespace hx::e2e
