// Periodic and repeat messages on a CAN channel, through the exported functions: the device sends
// them on its own timer; loopback shows each transmission with the device's time stamp.
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "can_bus.h"
#include "hx/wire/codes.h"

namespace hx::e2e {
namespace {

using namespace std::chrono_literals;

// Mean spacing of the echoes' time stamps in microseconds.
double meanSpacing(const std::vector<Received>& echoes) {
    if (echoes.size() < 2)
        return 0;
    return static_cast<double>(echoes.back().timestamp - echoes.front().timestamp) /
           static_cast<double>(echoes.size() - 1);
}

TEST(E2E, CanPeriodicMessagesKeepTheirIntervalAreReplacedAndStop) {
    Stack stack({.scenario = kEchoScenario});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel can(pt);
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.setConfig(kLoopbackParameter, 1), STATUS_NOERROR) << pt.lastError();
    const hx::test::EngineJournal journal = stack.journal();

    struct Case {
        const char* what;
        uint32_t interval; // ms
        uint32_t id;
        Bytes payload;
        uint32_t flags;
    };
    const Case cases[] = {
        {"20 ms, 11-bit", 20, 0x123, {0x01, 0x02}, 0},
        {"replaced: 50 ms, another frame, 29-bit", 50, 0x18FEF100, {0x0A, 0x0B, 0x0C}, CAN_29BIT_ID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t from = journal.size();
        Message message = Message::can(c.id, c.payload, c.flags);
        uint32_t msgId = 0;
        ASSERT_EQ(pt.StartPeriodicMsg(can.channel(), message.get(), &msgId, c.interval), STATUS_NOERROR)
            << pt.lastError();
        // IDs start at the lowest free one: the previous case's was stopped.
        EXPECT_EQ(msgId, 1u);
        constexpr size_t kFrames = 8;
        const auto echoes = can.read(kFrames, 10s);
        ASSERT_EQ(echoes.size(), kFrames) << describe(echoes);
        for (const Received& e : echoes) {
            EXPECT_TRUE(e.echo()) << describe(e);
            EXPECT_EQ(e.id, c.id);
            EXPECT_EQ(e.payload, c.payload);
            EXPECT_EQ(e.rxStatus & CAN_29BIT_ID, c.flags);
        }
        // The device's own clock spaces them at the interval (scheduling may stretch a gap, not
        // shorten the mean below it).
        const double spacing = meanSpacing(echoes);
        EXPECT_GE(spacing, 0.9 * c.interval * 1000) << describe(echoes);
        EXPECT_LE(spacing, 1.5 * c.interval * 1000) << describe(echoes);

        // The device was asked with the interval and the frame: [interval][0][flags][frame].
        const auto start = firstModuleRequest(journal, from, hx::wire::modcmd::kStartPeriodic);
        ASSERT_TRUE(start);
        Bytes expected{0,
                       0,
                       static_cast<uint8_t>(c.interval >> 8),
                       static_cast<uint8_t>(c.interval),
                       0,
                       static_cast<uint8_t>(c.flags ? 1 : 0)};
        const Bytes frame = Bytes{static_cast<uint8_t>(c.id >> 24), static_cast<uint8_t>(c.id >> 16),
                                  static_cast<uint8_t>(c.id >> 8), static_cast<uint8_t>(c.id)};
        EXPECT_EQ(hex(*start->data()), hex(join(join(expected, frame), c.payload)));

        EXPECT_EQ(pt.StopPeriodicMsg(can.channel(), msgId + 1), ERR_INVALID_MSG_ID);
        ASSERT_EQ(pt.StopPeriodicMsg(can.channel(), msgId), STATUS_NOERROR) << pt.lastError();
        // Echoes of transmissions before the stop came before its reply; they are in the queue now.
        ASSERT_EQ(pt.Ioctl(can.channel(), CLEAR_RX_QUEUE, nullptr, nullptr), STATUS_NOERROR);
        std::vector<Received> after;
        // Four intervals without a transmission.
        const uint32_t code = can.readOnce(after, 1, 4 * c.interval);
        EXPECT_TRUE(after.empty()) << describe(after);
        EXPECT_EQ(code, ERR_BUFFER_EMPTY);
        EXPECT_EQ(pt.StopPeriodicMsg(can.channel(), msgId), ERR_INVALID_MSG_ID);
    }
    EXPECT_EQ(pt.Close(can.device()), STATUS_NOERROR);
}

// The repeat-message ioctls: a periodic request that the library stops by itself on the response.
TEST(E2E, CanRepeatMessageStopsOnItsResponse) {
    Stack stack({.scenario = kEchoScenario});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel can(pt);
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.filter(PASS_FILTER, Message::can(0x7FF, {}), Message::can(kEcuResponse, {})),
              STATUS_NOERROR)
        << pt.lastError();
    ASSERT_EQ(can.setConfig(kLoopbackParameter, 1), STATUS_NOERROR) << pt.lastError();

    const auto query = [&](uint32_t id, uint32_t& status) {
        return pt.Ioctl(can.channel(), QUERY_REPEAT_MESSAGE, &id, &status);
    };
    // Waits (bounded) until the repeat reports stopped.
    const auto waitStopped = [&](uint32_t id) {
        for (int i = 0; i < 500; ++i) {
            uint32_t status = 1;
            if (query(id, status) != STATUS_NOERROR)
                return false;
            if (status == 0)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    // Transmissions of the request so far (the loopback echoes).
    size_t requestsSeen = 0;
    const auto countRequests = [&](std::chrono::milliseconds wait) {
        std::vector<Received> got;
        can.readOnce(got, 64, static_cast<uint32_t>(wait.count()));
        for (const Received& r : got)
            requestsSeen += r.echo() && r.id == kEcuRequest ? 1 : 0;
        return got;
    };

    struct Case {
        const char* what;
        uint32_t condition;
        Bytes pattern; // identifier and first payload byte of the response
        bool stopsByItself;
    };
    const Case cases[] = {
        // Condition 0: stop when a response matches; the ECU answers 3E with 7E at once.
        {"stops on a matching response", 0, {0x00, 0x00, 0x07, 0xE8, 0x7E}, true},
        // Condition 1: stop on a frame that does not match; every answer to 3E matches, so it runs
        // until the application makes the ECU answer something else.
        {"stops on the first response that does not match", 1, {0x00, 0x00, 0x07, 0xE8, 0x7E}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        REPEAT_MSG_SETUP setup{};
        setup.TimeInterval = 20;
        setup.Condition = c.condition;
        Message request = Message::can(kEcuRequest, {0x3E, 0x00});
        Message mask = Message::raw({0x00, 0x00, 0x07, 0xFF, 0xFF});
        Message pattern = Message::raw(c.pattern);
        setup.RepeatMsgData[0] = *request;
        setup.RepeatMsgData[1] = *mask;
        setup.RepeatMsgData[2] = *pattern;
        uint32_t repeatId = 0;
        ASSERT_EQ(pt.Ioctl(can.channel(), START_REPEAT_MESSAGE, &setup, &repeatId), STATUS_NOERROR)
            << pt.lastError();
        EXPECT_NE(repeatId, 0u);
        requestsSeen = 0;
        if (!c.stopsByItself) {
            // Still running after several intervals.
            countRequests(200ms);
            uint32_t status = 0;
            ASSERT_EQ(query(repeatId, status), STATUS_NOERROR) << pt.lastError();
            EXPECT_EQ(status, 1u);
            EXPECT_GE(requestsSeen, 3u);
            // An answer that does not match the pattern.
            ASSERT_EQ(can.send(Message::can(kEcuRequest, {0x10, 0x03})), STATUS_NOERROR) << pt.lastError();
        }
        ASSERT_TRUE(waitStopped(repeatId));
        // Stopped means no more transmissions: what came until now, then nothing for 5 intervals.
        countRequests(0ms);
        const size_t atStop = requestsSeen;
        EXPECT_GE(atStop, 1u);
        countRequests(100ms);
        EXPECT_EQ(requestsSeen, atStop);
        if (c.stopsByItself) {
            // The first answer stops it: one transmission, or a few when the next ones were already due
            // on a loaded machine; a repeat that ignored its answer would have sent on and on.
            EXPECT_LE(atStop, 3u);
        }
        ASSERT_EQ(pt.Ioctl(can.channel(), STOP_REPEAT_MESSAGE, &repeatId, nullptr), STATUS_NOERROR)
            << pt.lastError();
        uint32_t status = 0;
        EXPECT_EQ(query(repeatId, status), ERR_INVALID_MSG_ID);
    }
    EXPECT_EQ(pt.Close(can.device()), STATUS_NOERROR);
}

} // namespace
} // namespace hx::e2e
