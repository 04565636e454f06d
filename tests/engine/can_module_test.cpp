// CAN modules on the simulated bus: initialisation, writes with their echo, the engine ECU's
// answer, and the error reply for what does not fit the layouts.
#include "can_fixture.h"

using namespace hx::engine::test;
using hx::wire::Bytes;

namespace {

// The default scenario's echo ECU sits on pins 6/14, where resource 1 is opened, so one write
// yields two records for the module: its own echo and the ECU's answer on 0x7E8.
TEST_F(CanTest, WriteIsEchoedAndTheEcuAnswersWithTheRecordLayout) {
    open();
    const uint8_t id = openCan(kCanType, 1, canInit());
    // Pass every 11-bit frame: [pass][11-bit][mask length 1][pattern 00][mask 00].
    EXPECT_EQ(ok(13, id, Bytes{1, 0, 1, 0, 0}), Bytes{1});
    // Write: [no-wait 0][options 0][identifier 0x7E0][02 01 0C].
    EXPECT_EQ(ok(5, id, Bytes{0, 0, 0, 0, 0x07, 0xE0, 0x02, 0x01, 0x0C}), Bytes{});

    // The echo is expected first; nextRecord hands out this module's records in arrival order,
    // kept notifications before new ones.
    const auto echo = nextRecord(id);
    const auto answer = nextRecord(id);
    ASSERT_TRUE(echo);
    ASSERT_TRUE(answer);
    // [0 0][flags][transport 0][time 4][identifier 4][payload]
    const Bytes echoHead{0x00, 0x00, 0x03, 0x00};
    const Bytes echoTail{0x00, 0x00, 0x07, 0xE0, 0x02, 0x01, 0x0C};
    // Bytes 4 to 7 hold the device time stamp, which varies, so only the part before it and the
    // part from the identifier on are compared.
    EXPECT_EQ(Bytes(echo->raw.begin(), echo->raw.begin() + 4), echoHead);
    EXPECT_EQ(Bytes(echo->raw.begin() + 8, echo->raw.end()), echoTail);
    // Flags 0x00 mark a frame heard on the bus, as against the 0x03 of an echo.
    const Bytes answerHead{0x00, 0x00, 0x00, 0x00};
    const Bytes answerTail{0x00, 0x00, 0x07, 0xE8, 0x42, 0x01, 0x0C};
    EXPECT_EQ(Bytes(answer->raw.begin(), answer->raw.begin() + 4), answerHead);
    EXPECT_EQ(Bytes(answer->raw.begin() + 8, answer->raw.end()), answerTail);
    // Device clock in microseconds: the answer follows the request, both within this test's life.
    EXPECT_GE(answer->time, echo->time);
    // 1000000 device microseconds is one second.
    EXPECT_LT(answer->time - echo->time, 1000000u);
    EXPECT_GT(echo->time, 0u);
}

TEST_F(CanTest, EcuAnswersFunctionalRequestsAndIgnoresOtherFrames) {
    open();
    // The two filters below, one per identifier width, each have a zero mask, so every 11-bit and
    // every 29-bit frame reaches the module.
    const uint8_t id = openCan(kCanType, 1, canInit(500000, 3 + 8)); // both widths
    ok(13, id, Bytes{1, 0, 1, 0, 0});
    ok(13, id, Bytes{1, 1, 1, 0, 0});
    struct Case {
        Bytes write;
        bool answered;
    };
    // Only 11-bit frames to 0x7DF or 0x7E0 that carry data get an answer; each case is one write's
    // data, its payload starting at offset 6 after the two option bytes and the 4-byte identifier.
    const Case cases[] = {
        {{0, 0, 0, 0, 0x07, 0xDF, 0x01, 0x00}, true},                // functional request
        {{0, 0, 0, 0, 0x07, 0xE1, 0x01, 0x00}, false},               // another identifier
        {{0, 1, 0, 0, 0x07, 0xE0, 0x01, 0x00}, false},               // 29-bit 0x7E0
        {{0, 0, 0, 0, 0x07, 0xE0}, false},                           // no data
        {{0, 0, 0, 0, 0x07, 0xE0, 0xFF, 1, 2, 3, 4, 5, 6, 7}, true}, // 8 bytes, byte 0 wraps
    };
    for (const auto& c : cases) {
        // ASSERT stops the test at the first refused write, so later cases never run on a bad
        // state.
        ASSERT_EQ(ok(5, id, c.write), Bytes{});
        const auto echo = nextRecord(id);
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->flags & 0x03, 0x03);
        if (c.answered) {
            const auto answer = nextRecord(id);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->id, 0x7E8u);
            Bytes expected(c.write.begin() + 6, c.write.end());
            // The answer is the request payload with 0x40 added to byte 0 in 8-bit arithmetic:
            // 0x01 becomes 0x41, and 0xFF wraps to 0x3F.
            expected[0] = static_cast<uint8_t>(expected[0] + 0x40);
            EXPECT_EQ(answer->payload, expected);
        }
    }
    // Nothing but the echoes and answers above came (a marker write shows the end).
    ASSERT_EQ(ok(5, id, Bytes{0, 0, 0, 0, 0x01, 0x23}), Bytes{});
    // 0x123 is never answered, so the next record being its echo shows no stray answer was queued
    // behind the cases.
    const auto marker = nextRecord(id);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->id, 0x123u);
}

TEST_F(CanTest, AutomaticRateDetectionReportsTheBusRate) {
    open(R"(
[device]
type = usb
port = USB0
bus = 3/11 250000
)");
    const auto id = vni().openModule(kCanType, 2); // pins 3/11
    ASSERT_TRUE(id);
    // Rate 0xFFFFFFFF asks for detection, and the reply carries the found rate big-endian:
    // 0x0003D090 is the 250000 of the scenario's bus line, and 0x0007A120 is 500000.
    EXPECT_EQ(ok(1, *id, canInit(0xFFFFFFFF)), (Bytes{0x00, 0x03, 0xD0, 0x90}));
    const auto other = vni().openModule(kCanType, 1); // 6/14: the default 500 kbit/s
    ASSERT_TRUE(other);
    EXPECT_EQ(ok(1, *other, canInit(0xFFFFFFFF)), (Bytes{0x00, 0x07, 0xA1, 0x20}));
    // A given rate is taken as is, with an empty reply.
    EXPECT_EQ(ok(1, *other, canInit(250000)), Bytes{});
}

// a and c share resource 1 and so one bus; b on resource 2 has a bus of its own.
TEST_F(CanTest, ModulesOnOtherPinsDoNotHearTheBus) {
    open();
    const uint8_t a = openCan(kCanType, 1, canInit());
    const uint8_t b = openCan(kCanType, 2, canInit());
    const uint8_t c = openCan(kCanType, 1, canInit());
    for (const uint8_t m : {a, b, c}) {
        ok(13, m, Bytes{1, 0, 1, 0, 0});
    }
    ok(5, a, Bytes{0, 0, 0, 0, 0x01, 0x11, 0xAA});
    ok(5, b, Bytes{0, 0, 0, 0, 0x02, 0x22, 0xBB});
    const auto heardByC = nextRecord(c);
    ASSERT_TRUE(heardByC);
    EXPECT_EQ(heardByC->id, 0x111u);
    // c hears a's frame as a received frame, flags 0x00, not as an echo.
    EXPECT_EQ(heardByC->flags, 0x00);
    const auto echoB = nextRecord(b);
    ASSERT_TRUE(echoB);
    EXPECT_EQ(echoB->id, 0x222u); // b's own echo, nothing of a's bus before it
    EXPECT_EQ(echoB->flags, 0x03);
    // c's only frame was a's; anything from b within 100 ms would mean the buses leak into each
    // other.
    EXPECT_FALSE(nextRecord(c, 100ms)); // b's frame is on another bus
}

TEST_F(CanTest, MalformedRequestsGetTheErrorReply) {
    open();
    const auto fresh = vni().openModule(kCanType, 1);
    ASSERT_TRUE(fresh);
    // Each refused request is sent to a module that has not been initialised, to show that only
    // Initialize is checked here.
    EXPECT_TRUE(refused(5, *fresh, Bytes{0, 0, 0, 0, 0x01, 0x23})) << "write before Initialize";
    struct Case {
        uint8_t command;
        Bytes data;
        const char* why;
    };
    // Initialize data is exactly eight bytes, [0 0 0 mode][rate 4]; each case breaks one of those
    // rules.
    const Case initCases[] = {
        {1, {0, 0, 0, 9, 0, 7, 0xA1}, "Initialize one byte short"},
        {1, {0, 0, 0, 9, 0, 7, 0xA1, 0x20, 0}, "Initialize one byte long"},
        {1, {0, 0, 0, 1, 0, 7, 0xA1, 0x20}, "identifier mode without the raw-CAN 8"},
        {1, {0, 0, 0, 10, 0, 7, 0xA1, 0x20}, "identifier mode 2"},
        {1, {0, 0, 1, 9, 0, 7, 0xA1, 0x20}, "byte 2 not zero"},
        {1, {0, 0, 0, 9, 0, 0, 0, 0}, "rate 0"},
    };
    for (const auto& c : initCases) {
        EXPECT_TRUE(refused(c.command, *fresh, c.data)) << c.why;
    }
    // The rest are checked on an initialised module, so each refusal comes from the request's own
    // data and not from the module's state.
    const uint8_t id = openCan(kCanType, 1, canInit());
    const Case cases[] = {
        {5, {}, "write without data"},
        {5, {0, 0, 0, 0, 0x01}, "write prefix and identifier cut short"},
        {5, {0x80, 0, 0, 0, 0x01, 0x23}, "no-wait bit left set"},
        {5, {0, 0x02, 0, 0, 0x01, 0x23}, "CAN FD option on a CAN module"},
        {5, {0, 0, 0, 0, 0x08, 0x00}, "11-bit identifier above 0x7FF"},
        {5, {0, 1, 0x20, 0, 0, 0}, "29-bit identifier above 0x1FFFFFFF"},
        {5, {0, 0, 0, 0, 0x01, 0x23, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "9 data bytes"},
        {7, {0, 0, 0, 4, 0, 0, 0, 0, 0x01, 0x23}, "periodic interval 4 ms"},
        {7, {0, 0, 0, 20, 1, 0, 0, 0, 0x01, 0x23}, "periodic prefix not 0"},
        {7, {0, 0, 0, 20}, "periodic without a frame"},
        {13, {3, 0, 1, 0, 0}, "filter kind 3"},
        {13, {1, 2, 1, 0, 0}, "filter width 2"},
        {13, {1, 0, 2, 0, 0}, "filter shorter than its mask length says"},
        {13, {1, 0, 0}, "filter mask length 0"},
        {13,
         {1, 0, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "filter longer than a CAN frame"},
        {15, {7}, "stop an unknown filter handle"},
        {15, {}, "stop filter without a handle"},
        {9, {7}, "stop an unknown periodic handle"},
        {11, {1}, "stop all periodic with data"},
        {19, {}, "IO control without a code"},
        {19, {1, 0, 7, 0xA1}, "data rate cut short"},
        {19, {2, 2}, "loopback 2"},
        {19, {7, 0, 0x1E, 0x84, 0x80}, "data-phase rate on a CAN module"},
        {19, {42, 0}, "unknown IO control code"},
        {3, {1}, "Uninitialize with data"},
        {21, {}, "unknown module command"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(refused(c.command, id, c.data)) << c.why;
    }
    // None of them put anything on the bus, and the module still works.
    ok(13, id, Bytes{1, 0, 1, 0, 0});
    ok(5, id, Bytes{0, 0, 0, 0, 0x01, 0x23});
    const auto echo = nextRecord(id);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->id, 0x123u);
}

TEST_F(CanTest, OpeningAResourceWithoutPinsIsRefused) {
    open();
    for (const auto& [type, resource] :
         {std::pair{kCanType, 0}, {kCanType, 6}, {kCanFdType, 4}, {kCanFdType, 0}}) {
        // Command 250 to the system manager opens a module from [type][resource][1]; each of these
        // type and resource pairs must get the error reply.
        EXPECT_TRUE(refused(250, hx::wire::kSystemManagerId, Bytes{type, static_cast<uint8_t>(resource), 1}))
            << int(type) << "/" << resource;
    }
}

TEST_F(CanTest, UninitializeLeavesTheBus) {
    open();
    const uint8_t listener = openCan(kCanType, 1, canInit());
    const uint8_t talker = openCan(kCanType, 1, canInit());
    ok(13, listener, Bytes{1, 0, 1, 0, 0});
    // Uninitialize takes the listener off the bus, so writes are refused and its filter forwards
    // nothing.
    EXPECT_EQ(ok(3, listener), Bytes{});
    EXPECT_TRUE(refused(5, listener, Bytes{0, 0, 0, 0, 0x01, 0x23})) << "write after Uninitialize";
    ok(5, talker, Bytes{0, 0, 0, 0, 0x01, 0x23});
    ASSERT_TRUE(nextRecord(talker)); // the echo
    // The talker's echo shows its frame went out, so silence here comes from the listener and not
    // from a lost write.
    EXPECT_FALSE(nextRecord(listener, 100ms));
}

} // namespace
