// The periodic and repeat sets against a fake device: ID handling and limits, the device requests
// they make, repeats stopping on their response, and the reader thread never waiting for a device
// request of the repeat set.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "fake_device.h"
#include "hx/passthru/channels/periodic_msg.h"
#include "hx/passthru/channels/repeat_msg.h"

namespace hx::passthru::test {
namespace {

using namespace std::chrono_literals;

struct Msg {
    std::vector<uint8_t> data;
    PASSTHRU_MSG msg{};
    explicit Msg(std::vector<uint8_t> bytes, uint32_t protocol = CAN) : data(std::move(bytes)) {
        msg.ProtocolID = protocol;
        msg.DataSize = static_cast<uint32_t>(data.size());
        msg.DataBuffer = data.data();
        msg.DataBufferSize = msg.DataSize;
    }
};

constexpr uint32_t kSlot = 5;

class PeriodicSetTest : public ::testing::Test {
protected:
    void TearDown() override { device.releaseRequests(); }
    uint32_t start(uint8_t tag, uint32_t* id, uint32_t channelId = 1) {
        Msg m({0, 0, 7, 0xDF, tag});
        return periodic.start(&m.msg, id, 100, channelId);
    }

    FakeDevice device;
    CPeriodicMsg periodic{ChannelSetContext{&device, kSlot, nullptr}};
};

TEST_F(PeriodicSetTest, IdsAreTheLowestFreeAndThe31stIsRefused) {
    uint32_t id = 0;
    for (uint32_t i = 1; i <= kMaxPeriodicMsgs; ++i) {
        ASSERT_EQ(start(static_cast<uint8_t>(i), &id), STATUS_NOERROR);
        EXPECT_EQ(id, i);
    }
    EXPECT_EQ(start(31, &id), ERR_EXCEEDED_LIMIT);
    EXPECT_EQ(device.periodics().size(), kMaxPeriodicMsgs);
    ASSERT_EQ(periodic.stop(2), STATUS_NOERROR);
    ASSERT_EQ(periodic.stop(1), STATUS_NOERROR);
    ASSERT_EQ(start(40, &id), STATUS_NOERROR);
    EXPECT_EQ(id, 1u);
    ASSERT_EQ(start(41, &id), STATUS_NOERROR);
    EXPECT_EQ(id, 2u);
    // What the device was asked to send, on the channel's slot.
    const auto running = device.periodics();
    EXPECT_EQ(running.size(), kMaxPeriodicMsgs);
    for (const auto& [deviceId, p] : running) {
        EXPECT_EQ(p.slot, kSlot);
        EXPECT_EQ(p.intervalMs, 100u);
    }
}

TEST_F(PeriodicSetTest, StopChecksIdChannelAndProtocolAndFollowsTheDevice) {
    uint32_t id = 0;
    ASSERT_EQ(start(1, &id, 4), STATUS_NOERROR);
    EXPECT_EQ(periodic.stop(0), ERR_INVALID_MSG_ID);
    EXPECT_EQ(periodic.stop(31), ERR_INVALID_MSG_ID);
    EXPECT_EQ(periodic.stop(2), ERR_INVALID_MSG_ID);
    EXPECT_EQ(periodic.stop(id, CAN, 5), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(periodic.stop(id, ISO15765, 4), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(device.periodics().size(), 1u);

    device.stopPeriodicResult = ERR_FAILED;
    EXPECT_EQ(periodic.stop(id, CAN, 4), ERR_FAILED);
    device.stopPeriodicResult = STATUS_NOERROR;
    EXPECT_EQ(periodic.stop(id, CAN, 4), STATUS_NOERROR) << "a refused stop keeps the record";
    EXPECT_TRUE(device.periodics().empty());
}

TEST_F(PeriodicSetTest, SizeLimitsAndDeviceRefusalsLeaveTheTableAsItWas) {
    uint32_t id = 0;
    Msg tooLong(std::vector<uint8_t>(13, 1));
    EXPECT_EQ(periodic.start(&tooLong.msg, &id, 100, 1), ERR_INVALID_MSG);
    Msg j1939(std::vector<uint8_t>(13, 1), J1939_PS);
    EXPECT_EQ(periodic.start(&j1939.msg, &id, 100, 1), STATUS_NOERROR);
    EXPECT_EQ(periodic.start(&j1939.msg, &id, 100), ERR_INVALID_MSG) << "the plain form allows 12";
    EXPECT_EQ(periodic.start(nullptr, &id, 100), ERR_INVALID_MSG);

    device.periodicResult = ERR_INVALID_TIME_INTERVAL;
    EXPECT_EQ(start(2, &id), ERR_INVALID_TIME_INTERVAL);
    device.periodicResult = STATUS_NOERROR;
    ASSERT_EQ(start(3, &id), STATUS_NOERROR);
    EXPECT_EQ(id, 2u);
    periodic.stopAll();
    EXPECT_TRUE(device.periodics().empty());
}

class RepeatSetTest : public PeriodicSetTest {
protected:
    // Repeats 0x7DF and waits for the response pattern 00 00 07 <tag>.
    uint32_t startRepeat(uint32_t condition, uint8_t tag, uint32_t* repeatId) {
        Msg m({0, 0, 7, 0xDF, 0x3E});
        Msg mask({0xFF, 0xFF, 0xFF, 0xFF});
        Msg pattern({0, 0, 7, tag});
        return repeat->start(50, condition, &m.msg, &mask.msg, &pattern.msg, repeatId);
    }
    // The device periodic ID behind a repeat started as the n-th periodic message.
    static uint32_t devicePeriodic(uint32_t nth) { return 99 + nth; }
    void receive(std::vector<uint8_t> bytes) {
        Msg frame(std::move(bytes));
        repeat->compareMsg(frame.msg);
    }
    uint32_t status(uint32_t repeatId) {
        uint32_t s = 0xFF;
        EXPECT_EQ(repeat->query(repeatId, &s), STATUS_NOERROR);
        return s;
    }

    std::unique_ptr<CRepeatMsg> repeat =
        std::make_unique<CRepeatMsg>(ChannelSetContext{&device, kSlot, nullptr}, periodic);
};

TEST_F(RepeatSetTest, ConditionZeroStopsOnTheFirstMatchingFrame) {
    uint32_t id = 0;
    uint32_t witness = 0;
    ASSERT_EQ(startRepeat(0, 0xE8, &id), STATUS_NOERROR);
    // A second repeat that no frame answers: it shows what the worker did beside the first.
    ASSERT_EQ(startRepeat(0, 0x11, &witness), STATUS_NOERROR);
    receive({0, 0, 7, 0xE9, 1});
    receive({0, 0, 7, 0xE8, 0x7E});
    ASSERT_TRUE(device.waitForPeriodicStopped(devicePeriodic(1)));
    EXPECT_EQ(status(id), 0u);
    EXPECT_EQ(status(witness), 1u);
    EXPECT_EQ(device.stoppedPeriodics(), std::vector<uint32_t>{devicePeriodic(1)});
    // Still queryable until the application stops it; then gone.
    EXPECT_EQ(repeat->stop(id), STATUS_NOERROR);
    uint32_t s = 0;
    EXPECT_EQ(repeat->query(id, &s), ERR_INVALID_MSG_ID);
    EXPECT_EQ(repeat->stop(witness), STATUS_NOERROR);
    EXPECT_TRUE(device.periodics().empty());
}

TEST_F(RepeatSetTest, ConditionOneStopsAtTheFirstFrameThatDoesNotMatch) {
    uint32_t id = 0;
    uint32_t witness = 0;
    ASSERT_EQ(startRepeat(1, 0xE8, &id), STATUS_NOERROR);
    ASSERT_EQ(startRepeat(0, 0x11, &witness), STATUS_NOERROR);
    receive({0, 0, 7, 0xE8, 0x7E});
    receive({0, 0, 7, 0xE9, 1});
    ASSERT_TRUE(device.waitForPeriodicStopped(devicePeriodic(1)));
    EXPECT_EQ(status(id), 0u);
    EXPECT_EQ(status(witness), 1u);
    EXPECT_EQ(device.stoppedPeriodics(), std::vector<uint32_t>{devicePeriodic(1)});
}

TEST_F(RepeatSetTest, LimitsAndMalformedResponses) {
    Msg m({0, 0, 7, 0xDF});
    Msg mask11(std::vector<uint8_t>(11, 0xFF));
    Msg pattern11(std::vector<uint8_t>(11, 0));
    Msg mask4({0xFF, 0xFF, 0xFF, 0xFF});
    uint32_t id = 0;
    EXPECT_EQ(repeat->start(50, 0, &m.msg, &mask11.msg, &pattern11.msg, &id), ERR_INVALID_MSG);
    EXPECT_EQ(repeat->start(50, 0, &m.msg, &mask4.msg, &pattern11.msg, &id), ERR_INVALID_MSG);
    EXPECT_EQ(repeat->start(50, 0, &m.msg, nullptr, &mask4.msg, &id), ERR_INVALID_MSG);
    EXPECT_TRUE(device.periodics().empty());
    for (uint32_t i = 1; i <= kMaxRepeatMsgs; ++i) {
        ASSERT_EQ(startRepeat(0, 0xE8, &id), STATUS_NOERROR);
        EXPECT_EQ(id, i);
    }
    EXPECT_EQ(startRepeat(0, 0xE8, &id), ERR_EXCEEDED_LIMIT);
    EXPECT_EQ(repeat->stopAll(), STATUS_NOERROR);
    EXPECT_TRUE(device.periodics().empty());

    // Repeats count against the 30 periodic records.
    uint32_t msgId = 0;
    for (uint32_t i = 0; i < kMaxPeriodicMsgs; ++i) {
        ASSERT_EQ(start(static_cast<uint8_t>(i), &msgId), STATUS_NOERROR);
    }
    EXPECT_EQ(startRepeat(0, 0xE8, &id), ERR_EXCEEDED_LIMIT);
}

TEST_F(RepeatSetTest, ARefusedPeriodicStartStoresNoRepeat) {
    device.periodicResult = ERR_INVALID_TIME_INTERVAL;
    uint32_t id = 0;
    EXPECT_EQ(startRepeat(0, 0xE8, &id), ERR_INVALID_TIME_INTERVAL);
    device.periodicResult = STATUS_NOERROR;
    uint32_t s = 0;
    EXPECT_EQ(repeat->query(1, &s), ERR_INVALID_MSG_ID);
    ASSERT_EQ(startRepeat(0, 0xE8, &id), STATUS_NOERROR);
    EXPECT_EQ(id, 1u);
}

// The reader compares every frame; a start or stop waiting for the device must not hold it up.
TEST_F(RepeatSetTest, ComparingGoesOnWhileARequestWaitsForTheDevice) {
    uint32_t first = 0;
    ASSERT_EQ(startRepeat(0, 0xE8, &first), STATUS_NOERROR);
    device.holdRequests();
    std::future<uint32_t> starting = std::async(std::launch::async, [&] {
        uint32_t id = 0;
        return startRepeat(0, 0xE9, &id);
    });
    ASSERT_TRUE(device.waitForPeriodicStartsEntered(2));
    std::future<void> compared = std::async(std::launch::async, [&] { receive({0, 0, 7, 0x01}); });
    EXPECT_EQ(compared.wait_for(2s), std::future_status::ready) << "compare waited for the device";
    device.releaseRequests();
    EXPECT_EQ(starting.get(), STATUS_NOERROR);

    device.holdRequests();
    std::future<uint32_t> stopping = std::async(std::launch::async, [&] { return repeat->stop(first); });
    ASSERT_TRUE(device.waitForPeriodicStopsEntered(1));
    std::future<void> during = std::async(std::launch::async, [&] { receive({0, 0, 7, 0x02}); });
    EXPECT_EQ(during.wait_for(2s), std::future_status::ready) << "compare waited for the device";
    device.releaseRequests();
    EXPECT_EQ(stopping.get(), STATUS_NOERROR);
}

} // namespace
} // namespace hx::passthru::test
