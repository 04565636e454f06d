// The receive queue under a load the application does not read, and the device going away in the
// middle of a CAN session.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "can_bus.h"
#include "hx/wire/codes.h"

namespace hx::e2e {
namespace {

using namespace std::chrono_literals;

constexpr size_t kQueueCapacity = 4128;
constexpr size_t kTrafficFrames = 5000;

TEST(E2E, CanFullReceiveQueueKeepsTheNewestFramesAndReportsTheOverflowOnce) {
    // A traffic source on the ECU's bus sends 5000 frames as fast as the bus takes them once a
    // module on the bus starts a filter.
    Stack stack({.scenario = "[device]\ntype = usb\nport = USB0\necu = 6/14 echo\n"
                             "traffic = 6/14 id 0x100 len 8 rate max count 5000 start filter\n"});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel can(pt);
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
    const hx::test::EngineJournal journal = stack.journal();
    const size_t from = journal.size();
    ASSERT_EQ(can.filter(PASS_FILTER, Message::can(0x7FF, {}), Message::can(0x100, {})), STATUS_NOERROR)
        << pt.lastError();
    // Every frame of the source has reached the channel before the first read.
    ASSERT_TRUE(settle(pt, can.device(), journal, from, kTrafficFrames));

    std::vector<Received> got;
    EXPECT_EQ(can.readOnce(got, 10, 0), ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(got.size(), 10u);
    EXPECT_EQ(can.readOnce(got, static_cast<uint32_t>(kTrafficFrames), 0), STATUS_NOERROR);
    ASSERT_EQ(got.size(), kQueueCapacity);
    std::vector<Received> more;
    EXPECT_EQ(can.readOnce(more, 1, 0), ERR_BUFFER_EMPTY);

    // The newest 4128 in order: the source counts its frames in the first four payload bytes.
    for (size_t i = 0; i < kQueueCapacity; ++i) {
        const uint32_t number = static_cast<uint32_t>(kTrafficFrames - kQueueCapacity + i);
        const Bytes counter{static_cast<uint8_t>(number >> 24), static_cast<uint8_t>(number >> 16),
                            static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
        ASSERT_EQ(got[i].id, 0x100u) << "frame " << i;
        ASSERT_EQ(got[i].payload.size(), 8u) << "frame " << i;
        ASSERT_EQ(hex(Bytes(got[i].payload.begin(), got[i].payload.begin() + 4)), hex(counter))
            << "frame " << i;
        if (i > 0) {
            ASSERT_GE(got[i].timestamp, got[i - 1].timestamp) << "frame " << i;
        }
    }
    EXPECT_NE(hex(got.front().payload), hex(got.back().payload));
    EXPECT_EQ(pt.Close(can.device()), STATUS_NOERROR);
}

// Every call made after the device went away ends with ERR_DEVICE_NOT_CONNECTED, at once.
void expectDeviceGone(PassThru& pt, CanChannel& can) {
    using Clock = std::chrono::steady_clock;
    std::vector<Received> got;
    SCONFIG pair{kLoopbackParameter, 1};
    SCONFIG_LIST list{1, &pair};
    Message frame = Message::can(kEcuRequest, {0x3E});
    uint32_t id = 0;
    const std::vector<std::pair<const char*, std::function<uint32_t()>>> calls = {
        {"QueueMsgs", [&] { return can.send(frame); }},
        {"ReadMsgs", [&] { return can.readOnce(got, 1, 1000); }},
        {"StartMsgFilter",
         [&] { return can.filter(PASS_FILTER, Message::can(0x7FF, {}), Message::can(kEcuResponse, {})); }},
        {"StartPeriodicMsg", [&] { return pt.StartPeriodicMsg(can.channel(), frame.get(), &id, 100); }},
        {"Ioctl", [&] { return pt.Ioctl(can.channel(), SET_CONFIG, &list, nullptr); }},
        {"Disconnect", [&] { return pt.Disconnect(can.channel()); }},
        {"Close", [&] { return pt.Close(can.device()); }},
    };
    for (const auto& [name, call] : calls) {
        const auto start = Clock::now();
        EXPECT_EQ(call(), ERR_DEVICE_NOT_CONNECTED) << name;
        // Not a hang: far below any wait the library has.
        EXPECT_LT(Clock::now() - start, 5s) << name;
    }
}

// The device goes away: in place of a request's reply (the fault fires on the periodic start),
// or unasked in the middle of the session.
void runDeviceLoss(const char* fault, bool onPeriodicStart) {
    Stack stack({.scenario = std::string("[device]\ntype = usb\nport = USB0\necu = 6/14 echo\nfault = ") +
                             fault + "\n"});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel can(pt);
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.filter(PASS_FILTER, Message::can(0x7FF, {}), Message::can(kEcuResponse, {})),
              STATUS_NOERROR)
        << pt.lastError();
    // The session works until the device goes.
    ASSERT_EQ(can.send(Message::can(kEcuRequest, {0x3E})), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.read(1, 5s).size(), 1u);
    if (onPeriodicStart) {
        Message frame = Message::can(0x123, {0x01});
        uint32_t id = 0;
        EXPECT_NE(pt.StartPeriodicMsg(can.channel(), frame.get(), &id, 100), STATUS_NOERROR);
    } else {
        // The engine reports the device gone; reads go on until the library has seen it (bounded).
        const hx::test::EngineJournal journal = stack.journal();
        ASSERT_TRUE(journal.waitFor(
            [](const hx::test::JournalEntry& e) {
                return e.isVni() && e.sent() && e.code == hx::wire::notify::kDeviceDisconnected;
            },
            10s));
        std::vector<Received> got;
        uint32_t code = STATUS_NOERROR;
        for (int i = 0; i < 100 && code != ERR_DEVICE_NOT_CONNECTED; ++i)
            code = can.readOnce(got, 1, 100);
        ASSERT_EQ(code, ERR_DEVICE_NOT_CONNECTED);
    }
    expectDeviceGone(pt, can);
    // A new session opens the device again.
    CanChannel again(pt);
    ASSERT_EQ(again.open(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(again.connect(), STATUS_NOERROR) << pt.lastError();
    EXPECT_EQ(pt.Close(again.device()), STATUS_NOERROR);
}

TEST(E2E, CanDeviceDisconnectedInPlaceOfAReplyEndsCallsWithNotConnected) {
    runDeviceLoss("disconnect cmd 7", true);
}

TEST(E2E, CanLinkClosedInPlaceOfAReplyEndsCallsWithNotConnected) {
    runDeviceLoss("close cmd 7", true);
}

TEST(E2E, CanDeviceDisconnectedUnaskedEndsCallsWithNotConnected) {
    runDeviceLoss("disconnect after 2000", false);
}

} // namespace
} // namespace hx::e2e
