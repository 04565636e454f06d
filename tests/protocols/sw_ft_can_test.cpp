// Single-wire and fault-tolerant CAN beyond their profile rows: the transmit checks of both, the
// single-wire speed mode with its indications, the trigger messages and the worker that applies
// them, and fault-tolerant repeat messages.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "bus_fixture.h"
#include "hx/passthru/protocols/config_ids.h"
#include "hx/passthru/protocols/ft_can.h"
#include "hx/passthru/protocols/sw_can.h"

namespace hx::passthru::test {
namespace {

using namespace std::chrono_literals;

// Holds the device inside a SET_CONFIG of the speed mode until released.
class SpeedGateDevice : public FakeDevice {
public:
    uint32_t vIoctl(uint32_t channelIndex, uint32_t ioctlId, void* input, void* output) override {
        if (ioctlId == SET_CONFIG && input != nullptr &&
            static_cast<SCONFIG*>(input)->Parameter == kParamSwCanSpeed) {
            std::unique_lock lock(mutex_);
            ++entered_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !hold_; });
            ++left_;
        }
        return FakeDevice::vIoctl(channelIndex, ioctlId, input, output);
    }
    void hold() {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }
    bool waitEntered(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return entered_ >= count; });
    }
    int left() {
        std::lock_guard lock(mutex_);
        return left_;
    }
    int entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    int entered_ = 0;
    int left_ = 0;
};

class SwFtCanTest : public ::testing::Test, public BusFixture {
protected:
    ~SwFtCanTest() override { gate.release(); }

    std::unique_ptr<CSWCAN> sw(bool gated = false) {
        ChannelContext c = context();
        if (gated) {
            c.device = &gate;
        }
        auto channel = std::make_unique<CSWCAN>(c);
        uint32_t pin = 1;
        EXPECT_EQ(
            channel->vConnect(SW_CAN_PS, CAN_ID_BOTH, 33333, J1962_CONNECTOR, 1, &pin, nullptr, nullptr, 0),
            STATUS_NOERROR);
        return channel;
    }
    std::unique_ptr<CFTCAN> ft() {
        auto channel = std::make_unique<CFTCAN>(context());
        uint32_t pins[] = {3, 11};
        EXPECT_EQ(
            channel->vConnect(FT_CAN_PS, CAN_ID_BOTH, 125000, J1962_CONNECTOR, 2, pins, nullptr, nullptr, 0),
            STATUS_NOERROR);
        return channel;
    }
    static uint32_t set(CProtocolBase& channel, std::vector<SCONFIG> pairs) {
        SCONFIG_LIST list{static_cast<uint32_t>(pairs.size()), pairs.data()};
        return channel.vIoctl(SET_CONFIG, &list, nullptr);
    }
    static uint32_t get(CProtocolBase& channel, uint32_t id) {
        SCONFIG pair{id, 0xDEAD};
        SCONFIG_LIST list{1, &pair};
        EXPECT_EQ(channel.vIoctl(GET_CONFIG, &list, nullptr), STATUS_NOERROR) << id;
        return pair.Value;
    }
    // The next message the channel has for the application, waited for; nullopt when none came.
    static std::optional<PASSTHRU_MSG> next(CProtocolBase& channel, uint32_t timeoutMs = 5000) {
        std::vector<uint8_t> buffer(64);
        PASSTHRU_MSG msg{};
        msg.DataBuffer = buffer.data();
        msg.DataBufferSize = static_cast<uint32_t>(buffer.size());
        uint32_t count = 1;
        if (channel.vReadMsgs(&msg, &count, timeoutMs) != STATUS_NOERROR || count != 1) {
            return std::nullopt;
        }
        msg.DataBuffer = nullptr;
        return msg;
    }
    static std::vector<uint32_t> indications(CProtocolBase& channel) {
        std::vector<std::vector<uint8_t>> data;
        std::vector<uint32_t> out;
        for (const PASSTHRU_MSG& m : readAll(channel, &data)) {
            out.push_back(m.RxStatus);
        }
        return out;
    }

    SpeedGateDevice gate;
};

TEST_F(SwFtCanTest, TransmitChecksFollowEachClassesFlagsAndIdentifierRules) {
    auto swChannel = sw();
    auto ftChannel = ft();
    struct Case {
        const char* what;
        bool singleWire;
        uint32_t txFlags;
        std::vector<uint8_t> data;
        uint32_t expected;
    };
    const Case cases[] = {
        {"SW wake-up, 11-bit", true, SW_CAN_HV_TX, {0, 0, 7, 0xE0, 1}, STATUS_NOERROR},
        {"SW wake-up, identifier beyond 11 bits", true, SW_CAN_HV_TX, {0, 0, 8, 0}, ERR_INVALID_MSG},
        {"SW frame pad flag", true, ISO15765_FRAME_PAD, {0, 0, 7, 0xE0}, ERR_INVALID_MSG},
        {"SW wake-up, 29-bit", true, CAN_29BIT_ID | SW_CAN_HV_TX, {0x1F, 0xFF, 0xFF, 0xFF}, STATUS_NOERROR},
        {"SW 29-bit, byte 0 too high", true, CAN_29BIT_ID, {0x20, 0, 0, 0}, ERR_INVALID_MSG},
        {"SW too long", true, 0, std::vector<uint8_t>(13, 0), ERR_INVALID_MSG},
        {"FT plain 11-bit", false, 0, {0, 0, 7, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, STATUS_NOERROR},
        {"FT wake-up flag", false, SW_CAN_HV_TX, {0, 0, 7, 0xE0}, ERR_INVALID_MSG},
        {"FT 29-bit, byte 0 too high", false, CAN_29BIT_ID, {0x20, 0, 0, 0}, ERR_INVALID_MSG},
        {"FT 29-bit", false, CAN_29BIT_ID, {0x18, 0xDA, 0x10, 0xF1}, STATUS_NOERROR},
        {"FT too short", false, 0, {0, 0, 7}, ERR_INVALID_MSG},
    };
    size_t accepted = 0;
    for (const Case& c : cases) {
        Frame f(c.singleWire ? SW_CAN_PS : FT_CAN_PS, c.data, c.txFlags);
        uint32_t count = 1;
        CProtocolBase& channel = c.singleWire ? static_cast<CProtocolBase&>(*swChannel) : *ftChannel;
        EXPECT_EQ(channel.vWriteMsgs(&f.msg, &count, 1000), c.expected) << c.what;
        accepted += c.expected == STATUS_NOERROR ? 1 : 0;
    }
    EXPECT_EQ(device.sent().size(), accepted) << "refused messages never reach the device";
}

TEST_F(SwFtCanTest, SpeedModeChangesAreReportedOncePerChange) {
    auto channel = sw();
    EXPECT_EQ(get(*channel, kParamSwCanHighRate), 83333u);
    EXPECT_EQ(get(*channel, kParamSwCanNormalRate), 33333u);
    ASSERT_EQ(set(*channel, {{kParamSwCanSpeed, 1}}), STATUS_NOERROR);
    ASSERT_EQ(set(*channel, {{kParamSwCanSpeed, 1}}), STATUS_NOERROR);
    EXPECT_EQ(get(*channel, kParamSwCanSpeed), 1u);
    std::vector<std::vector<uint8_t>> data;
    const auto queued = readAll(*channel, &data);
    ASSERT_EQ(queued.size(), 1u) << "the second switch to high speed changes nothing";
    EXPECT_EQ(queued[0].RxStatus, SW_CAN_HS_RX);
    EXPECT_EQ(queued[0].ProtocolID, SW_CAN_PS);
    EXPECT_EQ(queued[0].DataSize, 0u);

    // Back to normal speed within a list: reported before the next pair is applied.
    ASSERT_EQ(set(*channel, {{kParamSwCanSpeed, 0}, {kParamLoopback, 1}}), STATUS_NOERROR);
    EXPECT_EQ(indications(*channel), std::vector<uint32_t>{SW_CAN_NS_RX});
    EXPECT_TRUE(channel->loopback());

    // A device refusal ends the call without a report.
    device.ioctlResult = ERR_FAILED;
    EXPECT_EQ(set(*channel, {{kParamSwCanSpeed, 1}}), ERR_FAILED);
    device.ioctlResult = STATUS_NOERROR;
    EXPECT_TRUE(indications(*channel).empty());
}

TEST_F(SwFtCanTest, SingleWireRatesAreCheckedAndForwarded) {
    auto channel = sw();
    ASSERT_EQ(set(*channel, {{kParamSwCanNormalRate, 33333}, {kParamLoopback, 1}}), STATUS_NOERROR);
    const auto configs = device.configs();
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(configs[0].Parameter, kParamSwCanNormalRate);
    EXPECT_EQ(configs[1].Parameter, kParamLoopback);
    struct Case {
        uint32_t param;
        uint32_t value;
        uint32_t expected;
    };
    for (const Case& c :
         {Case{kParamSwCanNormalRate, 33334, ERR_NOT_SUPPORTED},
          Case{kParamSwCanHighRate, 33333, ERR_NOT_SUPPORTED},
          Case{kParamSwCanHighRate, 500001, ERR_INVALID_IOCTL_VALUE},
          Case{kParamDataRate, 50000, ERR_NOT_SUPPORTED}, Case{kParamDataRate, 83333, STATUS_NOERROR},
          Case{kParamSwCanSpeed, 2, ERR_INVALID_IOCTL_VALUE}}) {
        EXPECT_EQ(set(*channel, {{c.param, c.value}}), c.expected) << std::hex << c.param << "=" << c.value;
    }
    EXPECT_EQ(get(*channel, kParamDataRate), 83333u);
    auto ftChannel = ft();
    EXPECT_EQ(set(*ftChannel, {{kParamDataRate, 50000}}), STATUS_NOERROR);
    EXPECT_EQ(set(*ftChannel, {{kParamDataRate, 33333}}), ERR_NOT_SUPPORTED);
    EXPECT_EQ(set(*ftChannel, {{kParamSwCanSpeed, 1}}), ERR_NOT_SUPPORTED);
}

TEST_F(SwFtCanTest, TriggerMessagesSwitchTheSpeedModeFromEchoesAndReceivedFrames) {
    auto channel = sw();
    Frame toHigh(SW_CAN_PS, {0, 0, 0x06, 0x21, 0xFE, 0x01});
    Frame toNormal(SW_CAN_PS, {0, 0, 0x06, 0x21, 0xFE, 0x00});
    ASSERT_EQ(channel->vIoctl(HX_IOCTL_8012, &toHigh.msg, nullptr), STATUS_NOERROR);
    ASSERT_EQ(channel->vIoctl(HX_IOCTL_8011, &toNormal.msg, nullptr), STATUS_NOERROR);

    // The echo of the application's own trigger switches even with loopback off.
    device.deliver(channel->deviceChannel(), toHigh.data, TX_MSG_TYPE);
    auto indication = next(*channel);
    ASSERT_TRUE(indication.has_value());
    EXPECT_EQ(indication->RxStatus, SW_CAN_HS_RX);
    EXPECT_EQ(get(*channel, kParamSwCanSpeed), 1u);
    ASSERT_FALSE(device.configs().empty());
    EXPECT_EQ(device.configs().back().Parameter, kParamSwCanSpeed);
    EXPECT_EQ(device.configs().back().Value, 1u);

    // A frame from another node, without any filter: it switches, and is not queued itself.
    device.deliver(channel->deviceChannel(), toNormal.data);
    indication = next(*channel);
    ASSERT_TRUE(indication.has_value());
    EXPECT_EQ(indication->RxStatus, SW_CAN_NS_RX);
    EXPECT_EQ(get(*channel, kParamSwCanSpeed), 0u);

    Frame otherProtocol(CAN, toHigh.data);
    Frame tooShort(SW_CAN_PS, {0, 0, 7});
    EXPECT_EQ(channel->vIoctl(HX_IOCTL_8012, &otherProtocol.msg, nullptr), ERR_MSG_PROTOCOL_ID);
    EXPECT_EQ(channel->vIoctl(HX_IOCTL_8012, &tooShort.msg, nullptr), ERR_INVALID_MSG);
    uint32_t out = 0;
    EXPECT_EQ(channel->vIoctl(HX_IOCTL_8012, &toHigh.msg, &out), ERR_NULL_REQUIRED);
    EXPECT_EQ(channel->vIoctl(HX_IOCTL_8012, nullptr, nullptr), STATUS_NOERROR) << "NULL empties it";
    auto ftChannel = ft();
    EXPECT_EQ(ftChannel->vIoctl(HX_IOCTL_8012, &toHigh.msg, nullptr), ERR_NOT_SUPPORTED);
}

// The reader compares frames with the triggers while the application replaces them and reads the
// speed mode, and the switches the matches ask for run one at a time: every change is reported once, so the
// reports alternate between high and normal speed.
TEST_F(SwFtCanTest, TriggersReplacedWhileFramesMatchStayConsistent) {
    auto channel = sw();
    Frame a(SW_CAN_PS, {0, 0, 0x01, 0x00, 0xAA});
    Frame b(SW_CAN_PS, {0, 0, 0x01, 0x00, 0xBB});
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (int i = 0; !done; ++i) {
            device.deliver(channel->deviceChannel(), (i % 2 == 0 ? a : b).data);
        }
    });
    // Replaces the triggers until the matches have switched the mode a few times.
    std::vector<uint32_t> seen;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (int i = 0; seen.size() < 6 && std::chrono::steady_clock::now() < deadline; ++i) {
        const bool swap = i % 2 == 0;
        ASSERT_EQ(channel->vIoctl(HX_IOCTL_8012, swap ? &a.msg : &b.msg, nullptr), STATUS_NOERROR);
        ASSERT_EQ(channel->vIoctl(HX_IOCTL_8011, swap ? &b.msg : &a.msg, nullptr), STATUS_NOERROR);
        if (i % 50 == 0) {
            ASSERT_EQ(channel->vIoctl(HX_IOCTL_8011, nullptr, nullptr), STATUS_NOERROR);
        }
        EXPECT_LE(get(*channel, kParamSwCanSpeed), 1u); // read while the worker may set it
        for (uint32_t status : indications(*channel)) {
            seen.push_back(status);
        }
    }
    done = true;
    reader.join();
    ASSERT_EQ(channel->vDisconnect(false), STATUS_NOERROR);
    for (uint32_t status : indications(*channel)) {
        seen.push_back(status);
    }
    ASSERT_GE(seen.size(), 6u) << "the matching frames switched the mode";
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], i % 2 == 0 ? SW_CAN_HS_RX : SW_CAN_NS_RX) << "report " << i;
    }
}

// A disconnect waits for a switch the worker has begun, and none runs after it.
TEST_F(SwFtCanTest, DisconnectWaitsForTheSwitchUnderWay) {
    auto channel = sw(true);
    Frame toHigh(SW_CAN_PS, {0, 0, 0x06, 0x21, 0x01});
    ASSERT_EQ(channel->vIoctl(HX_IOCTL_8012, &toHigh.msg, nullptr), STATUS_NOERROR);
    gate.hold();
    gate.deliver(channel->deviceChannel(), toHigh.data, TX_MSG_TYPE);
    ASSERT_TRUE(gate.waitEntered(1));
    // More matches while the switch is held: they wait for the worker, they start nothing new.
    for (int i = 0; i < 20; ++i) {
        gate.deliver(channel->deviceChannel(), toHigh.data);
    }
    auto disconnect = std::async(std::launch::async, [&] { return channel->vDisconnect(false); });
    EXPECT_EQ(disconnect.wait_for(200ms), std::future_status::timeout)
        << "the channel went while its switch was still with the device";
    gate.release();
    ASSERT_EQ(disconnect.get(), STATUS_NOERROR);
    EXPECT_EQ(gate.left(), gate.entered()) << "no switch is left inside the device";
    const size_t requests = gate.ioctls().size();
    channel.reset();
    EXPECT_EQ(gate.ioctls().size(), requests) << "nothing reached the device after the disconnect";
}

TEST_F(SwFtCanTest, FaultTolerantRepeatStopsOnItsResponse) {
    auto channel = ft();
    std::vector<uint8_t> bytes[3] = {{0, 0, 7, 0xDF, 0x3E}, {0, 0, 7, 0xFF}, {0, 0, 7, 0xE8}};
    REPEAT_MSG_SETUP setup{};
    setup.TimeInterval = 50;
    for (int i = 0; i < 3; ++i) {
        setup.RepeatMsgData[i] = Frame(FT_CAN_PS, bytes[i]).msg;
        setup.RepeatMsgData[i].DataBuffer = bytes[i].data();
    }
    uint32_t repeatId = 0;
    ASSERT_EQ(channel->vIoctl(START_REPEAT_MESSAGE, &setup, &repeatId), STATUS_NOERROR);
    ASSERT_EQ(device.periodics().size(), 1u);
    const uint32_t periodicId = device.periodics().begin()->first;
    device.deliver(channel->deviceChannel(), {0, 0, 7, 0xE8, 0x7E});
    ASSERT_TRUE(device.waitForPeriodicStopped(periodicId));
    auto swChannel = sw();
    EXPECT_EQ(swChannel->vIoctl(START_REPEAT_MESSAGE, &setup, &repeatId), ERR_NOT_SUPPORTED);
}

} // namespace
} // namespace hx::passthru::test
