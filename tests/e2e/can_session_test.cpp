// A CAN session through the exported functions against the simulated ECU: frames answered and
// read back with their time stamps, loopback, pass and block filters.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "can_bus.h"

namespace hx::e2e {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::steady_clock;

TEST(E2E, CanFramesAreAnsweredByTheEcuAndReadBackWithTimeStamps) {
    Stack stack({.scenario = kEchoScenario});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel can(pt);
    // The device clock counts microseconds from the open on.
    const auto beforeOpen = steady_clock::now();
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.setConfig(kLoopbackParameter, 1), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.filter(PASS_FILTER, Message::can(0x7FF, {}), Message::can(kEcuResponse, {})),
              STATUS_NOERROR)
        << pt.lastError();

    struct Case {
        const char* what;
        uint32_t id;
        Bytes request;
        Bytes answer;
    };
    const Case cases[] = {
        {"physical, one byte", kEcuRequest, {0x3E}, {0x7E}},
        {"physical, eight bytes",
         kEcuRequest,
         {0x02, 0x01, 0x0D, 0xAA, 0x55, 0x00, 0x01, 0xFF},
         {0x42, 0x01, 0x0D, 0xAA, 0x55, 0x00, 0x01, 0xFF}},
        {"functional", kEcuFunctional, {0x02, 0x01, 0x00}, {0x42, 0x01, 0x00}},
        {"byte 0 wraps", kEcuRequest, {0xC5, 0x11}, {0x05, 0x11}},
    };
    uint32_t previous = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(can.send(Message::can(c.id, c.request)), STATUS_NOERROR) << pt.lastError();
        const auto got = can.read(2, std::chrono::seconds(5));
        ASSERT_EQ(got.size(), 2u) << describe(got);
        // The echo of the request (loopback) and the answer, each once, in either order.
        const Received& echo = got[0].echo() ? got[0] : got[1];
        const Received& answer = got[0].echo() ? got[1] : got[0];
        ASSERT_TRUE(echo.echo()) << describe(got);
        ASSERT_FALSE(answer.echo()) << describe(got);
        EXPECT_EQ(echo.protocol, CAN);
        EXPECT_EQ(echo.id, c.id);
        EXPECT_EQ(echo.payload, c.request);
        EXPECT_EQ(answer.protocol, CAN);
        EXPECT_EQ(answer.rxStatus, 0u);
        EXPECT_EQ(answer.id, kEcuResponse);
        EXPECT_EQ(answer.payload, c.answer);
        EXPECT_EQ(answer.dataSize, 4 + c.answer.size());
        // The request went on the bus before its answer, after the previous case, and both lie
        // within the time the device has been open.
        EXPECT_LE(echo.timestamp, answer.timestamp);
        EXPECT_GT(echo.timestamp, previous);
        const auto openFor = duration_cast<microseconds>(steady_clock::now() - beforeOpen).count();
        EXPECT_LE(answer.timestamp, static_cast<uint64_t>(openFor));
        previous = answer.timestamp;
    }

    // Frames the ECU leaves alone: another identifier, no payload, a 29-bit identifier. A last
    // request is answered; everything before it has been dealt with by then.
    const Message unanswered[] = {Message::can(0x7E1, {0x01}), Message::can(kEcuRequest, {}),
                                  Message::can(kEcuRequest, {0x01}, CAN_29BIT_ID)};
    for (const Message& m : unanswered)
        ASSERT_EQ(can.send(m), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.send(Message::can(kEcuRequest, {0x09, 0x02})), STATUS_NOERROR) << pt.lastError();
    auto got = can.read(5, std::chrono::seconds(5));
    ASSERT_EQ(got.size(), 5u) << describe(got);
    std::vector<Received> answers;
    for (const Received& r : got) {
        if (!r.echo())
            answers.push_back(r);
    }
    ASSERT_EQ(answers.size(), 1u) << describe(got);
    EXPECT_EQ(answers[0].payload, (Bytes{0x49, 0x02}));
    // The 29-bit echo says so.
    EXPECT_EQ(got[2].rxStatus, TX_MSG_TYPE | CAN_29BIT_ID) << describe(got);
    EXPECT_EQ(pt.Close(can.device()), STATUS_NOERROR);
}

TEST(E2E, CanLoopbackEchoesOwnFramesOnlyWhenOn) {
    Stack stack({.scenario = kEchoScenario});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel can(pt);
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    const hx::test::EngineJournal journal = stack.journal();
    struct Case {
        const char* what;
        uint32_t loopback;
        bool filter; // a pass filter for the ECU's answer
        bool echo;   // expected in the receive queue
        bool answer;
    };
    const Case cases[] = {
        {"off, answer filtered in", 0, true, false, true},
        {"on, answer filtered in", 1, true, true, true},
        {"on, no filter", 1, false, true, false},
        {"off, no filter", 0, false, false, false},
    };
    uint8_t round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
        uint32_t value = 7;
        ASSERT_EQ(can.getConfig(kLoopbackParameter, value), STATUS_NOERROR) << pt.lastError();
        EXPECT_EQ(value, 0u) << "loopback is off after connect";
        ASSERT_EQ(can.setConfig(kLoopbackParameter, c.loopback), STATUS_NOERROR) << pt.lastError();
        ASSERT_EQ(can.getConfig(kLoopbackParameter, value), STATUS_NOERROR) << pt.lastError();
        EXPECT_EQ(value, c.loopback);
        if (c.filter) {
            ASSERT_EQ(can.filter(PASS_FILTER, Message::can(0x7FF, {}), Message::can(kEcuResponse, {})),
                      STATUS_NOERROR)
                << pt.lastError();
        }
        const size_t from = journal.size();
        const Bytes request{0x01, ++round};
        ASSERT_EQ(can.send(Message::can(kEcuRequest, request)), STATUS_NOERROR) << pt.lastError();
        // The engine echoes every frame to its client and forwards the answer when a filter passes it.
        ASSERT_TRUE(settle(pt, can.device(), journal, from, c.filter ? 2 : 1));
        std::vector<Received> got;
        can.readOnce(got, 8, 0);
        size_t echoes = 0;
        size_t answers = 0;
        for (const Received& r : got) {
            if (r.echo()) {
                ++echoes;
                EXPECT_EQ(r.id, kEcuRequest);
                EXPECT_EQ(r.payload, request);
            } else {
                ++answers;
                EXPECT_EQ(r.id, kEcuResponse);
                EXPECT_EQ(r.payload, (Bytes{0x41, round}));
            }
        }
        EXPECT_EQ(echoes, c.echo ? 1u : 0u) << describe(got);
        EXPECT_EQ(answers, c.answer ? 1u : 0u) << describe(got);
        ASSERT_EQ(pt.Disconnect(can.channel()), STATUS_NOERROR) << pt.lastError();
    }
    EXPECT_EQ(pt.Close(can.device()), STATUS_NOERROR);
}

// Frames put on the bus by a second channel of the same device (CAN FD on the same pins, sending
// classic frames) reach the CAN channel through its filters.
TEST(E2E, CanPassAndBlockFiltersSelectTheFramesThatReachTheQueue) {
    Stack stack({.scenario = kEchoScenario});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel can(pt);
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    CanChannel sender(pt);
    sender.useDevice(can.device());
    ASSERT_EQ(sender.connect(FD_CAN_PS, 6, 14, 500000, CAN_ID_BOTH, 2000000), STATUS_NOERROR)
        << pt.lastError();
    const hx::test::EngineJournal journal = stack.journal();

    struct Filter {
        uint32_t type;
        Bytes mask;
        Bytes pattern;
        uint32_t flags = 0;
    };
    struct Frame {
        uint32_t id;
        Bytes payload;
        uint32_t flags = 0;
    };
    struct Case {
        const char* what;
        std::vector<Filter> filters;
        std::vector<Frame> sent;
        std::vector<size_t> passed; // indexes into sent
        bool stopFilters = false;   // stop every filter again before sending
    };
    const Bytes id11{0x00, 0x00, 0x07, 0xFF};
    const std::vector<Case> cases = {
        {"pass on the identifier",
         {{PASS_FILTER, id11, {0x00, 0x00, 0x01, 0x23}}},
         {{0x124, {0x01}}, {0x123, {0x02}}, {0x123, {0x03}, CAN_29BIT_ID}, {0x123, {}}},
         {1, 3}},
        {"pass on identifier and first data byte; a frame too short never matches",
         {{PASS_FILTER, {0x00, 0x00, 0x07, 0xFF, 0xFF}, {0x00, 0x00, 0x01, 0x23, 0x41}}},
         {{0x123, {0x40}}, {0x123, {0x41, 0x05}}, {0x123, {}}, {0x223, {0x41}}},
         {1}},
        {"block wins over pass",
         {{PASS_FILTER, {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
          {BLOCK_FILTER, id11, {0x00, 0x00, 0x01, 0x24}}},
         {{0x123, {0x01}}, {0x124, {0x02}}, {0x125, {0x03}}},
         {0, 2}},
        {"a 29-bit filter passes only 29-bit frames",
         {{PASS_FILTER, {0x1F, 0xFF, 0xFF, 0x00}, {0x18, 0xDA, 0xF1, 0x00}, CAN_29BIT_ID}},
         {{0x18DAF110, {0x01}, CAN_29BIT_ID},
          {0x100, {0x02}},
          {0x18DAF210, {0x03}, CAN_29BIT_ID},
          {0x18DAF1FF, {0x04}, CAN_29BIT_ID}},
         {0, 3}},
        {"no filter: nothing", {}, {{0x123, {0x01}}, {0x18DAF110, {0x02}, CAN_29BIT_ID}}, {}},
        {"a stopped filter passes nothing",
         {{PASS_FILTER, id11, {0x00, 0x00, 0x01, 0x23}}},
         {{0x123, {0x01}}},
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
        std::vector<uint32_t> ids;
        for (const Filter& f : c.filters) {
            uint32_t id = 0;
            ASSERT_EQ(
                can.filter(f.type, Message::raw(f.mask, f.flags), Message::raw(f.pattern, f.flags), &id),
                STATUS_NOERROR)
                << pt.lastError();
            ids.push_back(id);
        }
        if (c.stopFilters) {
            for (const uint32_t id : ids)
                ASSERT_EQ(pt.StopMsgFilter(can.channel(), id), STATUS_NOERROR) << pt.lastError();
            EXPECT_EQ(pt.StopMsgFilter(can.channel(), ids.front()), ERR_INVALID_FILTER_ID);
        }
        const size_t from = journal.size();
        for (const Frame& f : c.sent)
            ASSERT_EQ(sender.send(Message::can(f.id, f.payload, f.flags, FD_CAN_PS)), STATUS_NOERROR)
                << pt.lastError();
        // An echo to the sender for each frame, and each frame that passes forwarded to the receiver.
        ASSERT_TRUE(settle(pt, can.device(), journal, from, c.sent.size() + c.passed.size()));
        // The frames that pass may still be on their way from the library's reader to the queue:
        // wait for them (bounded), then nothing more may be there.
        std::vector<Received> got;
        if (!c.passed.empty())
            can.readOnce(got, static_cast<uint32_t>(c.passed.size()), 2000);
        can.readOnce(got, 16, 0);
        ASSERT_EQ(got.size(), c.passed.size()) << describe(got);
        for (size_t i = 0; i < got.size(); ++i) {
            const Frame& expected = c.sent[c.passed[i]];
            EXPECT_EQ(got[i].id, expected.id) << describe(got);
            EXPECT_EQ(got[i].payload, expected.payload) << describe(got);
            EXPECT_EQ(got[i].rxStatus, expected.flags) << describe(got);
            EXPECT_EQ(got[i].protocol, CAN);
        }
        ASSERT_EQ(pt.Disconnect(can.channel()), STATUS_NOERROR) << pt.lastError();
    }
    EXPECT_EQ(pt.Close(can.device()), STATUS_NOERROR);
}

} // namespace
} // namespace hx::e2e
