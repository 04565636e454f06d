// The diagnostic services of the simulated ECU, without a bus: request bytes in, answers out.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "uds_server.h"

using namespace hx::engine;
using namespace std::chrono_literals;
using hx::wire::Bytes;
using uds::Answer;
using uds::Clock;
using uds::Server;

namespace {

// One request and what it must get: the final answer's bytes, or nothing at all.
struct Step {
    Bytes request;
    std::optional<Bytes> answer;
    bool functional = false;
};

EcuSetup quickSetup() {
    EcuSetup s;
    s.eraseDelayMs = 0; // no response pending unless a test asks for it
    s.dtcs = {{0x0301, 0x00, 0x2F}, {0x0420, 0x00, 0x08}, {0xC100, 0x87, 0x24}};
    return s;
}

class UdsServerTest : public ::testing::Test {
protected:
    Clock::time_point now = Clock::now();
    size_t maxMessage = 4095;

    std::vector<Answer> send(Server& s, const Bytes& request, bool functional = false) {
        return s.handle({request, functional, maxMessage, now});
    }
    // The answer of a request that must get exactly one, at once.
    Bytes ask(Server& s, const Bytes& request) {
        const auto answers = send(s, request);
        EXPECT_EQ(answers.size(), 1u) << "request " << ::testing::PrintToString(request);
        if (answers.empty()) {
            return {};
        }
        EXPECT_EQ(answers[0].delay, 0ms);
        return answers.back().bytes;
    }
    void run(Server& s, const std::vector<Step>& steps) {
        for (const auto& step : steps) {
            SCOPED_TRACE(::testing::PrintToString(step.request));
            const auto answers = send(s, step.request, step.functional);
            if (!step.answer) {
                EXPECT_TRUE(answers.empty()) << ::testing::PrintToString(answers.front().bytes);
                continue;
            }
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0].bytes, *step.answer);
            EXPECT_EQ(answers[0].delay, 0ms);
        }
    }
    void unlock(Server& s) {
        run(s, {{{0x10, 0x03}, Bytes{0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}},
                {{0x10, 0x02}, Bytes{0x50, 0x02, 0x00, 0x32, 0x01, 0xF4}}});
        const auto seed = ask(s, {0x27, 0x01});
        ASSERT_EQ(seed.size(), 6u);
        const uint32_t key = uds::securityKey(hx::wire::getU32(seed, 2), 0x5A17C3E9);
        Bytes request{0x27, 0x02};
        hx::wire::putU32(request, key);
        ASSERT_EQ(ask(s, request), (Bytes{0x67, 0x02}));
    }
};

TEST_F(UdsServerTest, SessionsResetAndTesterPresent) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"extended, then programming, with P2 50 ms and P2* 5000 ms",
         {{{0x10, 0x03}, Bytes{0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}},
          {{0x22, 0xF1, 0x86}, Bytes{0x62, 0xF1, 0x86, 0x03}},
          {{0x10, 0x02}, Bytes{0x50, 0x02, 0x00, 0x32, 0x01, 0xF4}},
          {{0x22, 0xF1, 0x86}, Bytes{0x62, 0xF1, 0x86, 0x02}}}},
        {"programming only from a non-default session",
         {{{0x10, 0x02}, Bytes{0x7F, 0x10, 0x7E}}, {{0x22, 0xF1, 0x86}, Bytes{0x62, 0xF1, 0x86, 0x01}}}},
        {"session sub-functions and lengths",
         {{{0x10, 0x04}, Bytes{0x7F, 0x10, 0x12}},
          {{0x10}, Bytes{0x7F, 0x10, 0x13}},
          {{0x10, 0x03, 0x00}, Bytes{0x7F, 0x10, 0x13}}}},
        {"suppressed positive answers",
         {{{0x10, 0x83}, std::nullopt},
          {{0x22, 0xF1, 0x86}, Bytes{0x62, 0xF1, 0x86, 0x03}},
          {{0x3E, 0x80}, std::nullopt},
          {{0x3E, 0x00}, Bytes{0x7E, 0x00}},
          {{0x11, 0x81}, std::nullopt},
          {{0x22, 0xF1, 0x86}, Bytes{0x62, 0xF1, 0x86, 0x01}}}},
        {"a suppressed request that fails still gets its negative answer",
         {{{0x3E, 0x80, 0x00}, Bytes{0x7F, 0x3E, 0x13}}, {{0x10, 0x84}, Bytes{0x7F, 0x10, 0x12}}}},
        {"reset ends the session",
         {{{0x10, 0x03}, Bytes{0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}},
          {{0x11, 0x03}, Bytes{0x51, 0x03}},
          {{0x22, 0xF1, 0x86}, Bytes{0x62, 0xF1, 0x86, 0x01}},
          {{0x11, 0x01}, Bytes{0x51, 0x01}},
          {{0x11, 0x02}, Bytes{0x7F, 0x11, 0x12}}}},
        {"tester present sub-functions and lengths",
         {{{0x3E, 0x01}, Bytes{0x7F, 0x3E, 0x12}}, {{0x3E}, Bytes{0x7F, 0x3E, 0x13}}}},
        {"unknown services",
         {{{0x31, 0x01, 0xFF, 0x00}, Bytes{0x7F, 0x31, 0x11}}, {{0x85, 0x02}, Bytes{0x7F, 0x85, 0x11}}}},
        {"functional requests: answered, but without 0x11, 0x12, 0x31, 0x7E, 0x7F",
         {{{0x3E, 0x00}, Bytes{0x7E, 0x00}, true},
          {{0x31, 0x01}, std::nullopt, true},
          {{0x10, 0x05}, std::nullopt, true},
          {{0x10, 0x02}, std::nullopt, true},
          {{0x22, 0x12, 0x34}, std::nullopt, true},
          {{0x27, 0x01}, std::nullopt, true},
          {{0x10, 0x03, 0x00}, Bytes{0x7F, 0x10, 0x13}, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server s(quickSetup());
        run(s, c.steps);
    }
}

TEST_F(UdsServerTest, ANonDefaultSessionLapsesWithoutRequests) {
    Server s(quickSetup());
    unlock(s);
    now += 4900ms;
    run(s, {{{0x3E, 0x80}, std::nullopt}}); // tester present keeps it
    now += 4900ms;
    EXPECT_EQ(ask(s, {0x22, 0xF1, 0x86}), (Bytes{0x62, 0xF1, 0x86, 0x02}));
    EXPECT_TRUE(s.unlocked());
    now += 5001ms;
    EXPECT_EQ(ask(s, {0x22, 0xF1, 0x86}), (Bytes{0x62, 0xF1, 0x86, 0x01}));
    EXPECT_FALSE(s.unlocked());
}

TEST_F(UdsServerTest, ReadsSeveralDataIdentifiersInOneRequest) {
    auto setup = quickSetup();
    setup.vin = "WZLSMV00000000042";
    setup.dids = {{0xF18C, {'S', 'N', '1'}}, {0x0102, {0xAB, 0xCD}}};
    Server s(setup);
    const Bytes vin{'W', 'Z', 'L', 'S', 'M', 'V', '0', '0', '0', '0', '0', '0', '0', '0', '0', '4', '2'};
    Bytes expected{0x62, 0xF1, 0x90};
    expected.insert(expected.end(), vin.begin(), vin.end());
    expected.insert(expected.end(), {0x01, 0x02, 0xAB, 0xCD, 0xF1, 0x8C, 'S', 'N', '1'});
    // Unknown identifiers (0x1234) are left out; the scenario's F18C replaces the built-in one.
    EXPECT_EQ(ask(s, {0x22, 0xF1, 0x90, 0x12, 0x34, 0x01, 0x02, 0xF1, 0x8C}), expected);
    const std::string part = "ZL-4711-0815";
    Bytes partAnswer{0x62, 0xF1, 0x87};
    partAnswer.insert(partAnswer.end(), part.begin(), part.end());
    EXPECT_EQ(ask(s, {0x22, 0xF1, 0x87}), partAnswer);

    run(s, {{{0x22, 0x12, 0x34}, Bytes{0x7F, 0x22, 0x31}},
            {{0x22, 0xF1}, Bytes{0x7F, 0x22, 0x13}},
            {{0x22, 0xF1, 0x90, 0x01}, Bytes{0x7F, 0x22, 0x13}},
            {{0x22}, Bytes{0x7F, 0x22, 0x13}}});
    maxMessage = 20; // the VIN answer (20 bytes) fits, one more identifier does not
    EXPECT_EQ(ask(s, {0x22, 0xF1, 0x90}).size(), 20u);
    EXPECT_EQ(ask(s, {0x22, 0xF1, 0x90, 0x01, 0x02}), (Bytes{0x7F, 0x22, 0x14}));
}

TEST_F(UdsServerTest, TroubleCodesAreReadByStatusMaskAndCleared) {
    Server s(quickSetup());
    run(s,
        {
            {{0x19, 0x01, 0x08}, Bytes{0x59, 0x01, 0xFF, 0x01, 0x00, 0x02}},
            {{0x19, 0x01, 0x04}, Bytes{0x59, 0x01, 0xFF, 0x01, 0x00, 0x02}},
            {{0x19, 0x02, 0x08}, Bytes{0x59, 0x02, 0xFF, 0x03, 0x01, 0x00, 0x2F, 0x04, 0x20, 0x00, 0x08}},
            {{0x19, 0x02, 0x20}, Bytes{0x59, 0x02, 0xFF, 0x03, 0x01, 0x00, 0x2F, 0xC1, 0x00, 0x87, 0x24}},
            {{0x19, 0x02, 0x40}, Bytes{0x59, 0x02, 0xFF}},
            {{0x03}, Bytes{0x43, 0x02, 0x03, 0x01, 0x04, 0x20}},       // confirmed codes only
            {{0x01, 0x01}, Bytes{0x41, 0x01, 0x82, 0x07, 0x65, 0x00}}, // MIL on, two codes
            {{0x19, 0x03}, Bytes{0x7F, 0x19, 0x12}},
            {{0x19, 0x02}, Bytes{0x7F, 0x19, 0x13}},
            {{0x19, 0x0A, 0x00}, Bytes{0x7F, 0x19, 0x13}},
            {{0x14, 0xFF, 0xFF, 0x00}, Bytes{0x7F, 0x14, 0x31}},
            {{0x14, 0xFF, 0xFF}, Bytes{0x7F, 0x14, 0x13}},
            {{0x14, 0xFF, 0xFF, 0xFF}, Bytes{0x54}},
            {{0x19, 0x01, 0xFF}, Bytes{0x59, 0x01, 0xFF, 0x01, 0x00, 0x00}},
            {{0x03}, Bytes{0x43, 0x00}},
            {{0x01, 0x01}, Bytes{0x41, 0x01, 0x00, 0x07, 0x65, 0x00}},
            // Cleared codes stay supported, with status 0.
            {{0x19, 0x0A},
             Bytes{0x59, 0x0A, 0xFF, 0x03, 0x01, 0x00, 0x00, 0x04, 0x20, 0x00, 0x00, 0xC1, 0x00, 0x87, 0x00}},
        });
    Server obdClear(quickSetup());
    run(obdClear, {{{0x04}, Bytes{0x44}}, {{0x19, 0x01, 0xFF}, Bytes{0x59, 0x01, 0xFF, 0x01, 0x00, 0x00}}});
}

TEST_F(UdsServerTest, SecurityAccessFollowsTheSeedKeyRuleAndCountsWrongKeys) {
    // The documented example of the rule.
    EXPECT_EQ(uds::securityKey(0x12345678, 0x5A17C3E9), 0x11CAC8A4u);

    auto setup = quickSetup();
    setup.securityMask = 0x01020304;
    setup.securityDelayMs = 1000;
    Server s(setup);
    run(s,
        {{{0x27, 0x01}, Bytes{0x7F, 0x27, 0x7F}}, {{0x10, 0x03}, Bytes{0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}}});
    const auto keyFor = [&](const Bytes& seedAnswer, uint32_t change = 0) {
        Bytes r{0x27, 0x02};
        hx::wire::putU32(r, uds::securityKey(hx::wire::getU32(seedAnswer, 2), 0x01020304) ^ change);
        return r;
    };
    run(s, {{{0x27, 0x02, 1, 2, 3, 4}, Bytes{0x7F, 0x27, 0x24}}, // no seed asked
            {{0x27, 0x03}, Bytes{0x7F, 0x27, 0x12}},
            {{0x27, 0x01, 0x00}, Bytes{0x7F, 0x27, 0x13}}});

    // Two wrong keys, then the right one.
    for (int i = 0; i < 2; ++i) {
        const auto seed = ask(s, {0x27, 0x01});
        ASSERT_EQ(seed.size(), 6u);
        EXPECT_NE(hx::wire::getU32(seed, 2), 0u);
        EXPECT_EQ(ask(s, keyFor(seed, 1)), (Bytes{0x7F, 0x27, 0x35}));
    }
    const auto seed = ask(s, {0x27, 0x01});
    auto shortKey = keyFor(seed);
    shortKey.pop_back();
    EXPECT_EQ(ask(s, shortKey), (Bytes{0x7F, 0x27, 0x13}));
    EXPECT_EQ(ask(s, keyFor(seed)), (Bytes{0x67, 0x02}));
    EXPECT_TRUE(s.unlocked());
    EXPECT_EQ(ask(s, keyFor(seed)), (Bytes{0x7F, 0x27, 0x24}));       // a seed serves one key
    EXPECT_EQ(ask(s, {0x27, 0x01}), (Bytes{0x67, 0x01, 0, 0, 0, 0})); // unlocked: seed zero

    // A session change locks again; three wrong keys in a row lock out for the delay.
    run(s, {{{0x10, 0x03}, Bytes{0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}}});
    EXPECT_FALSE(s.unlocked());
    for (const uint8_t expected : {0x35, 0x35, 0x36}) {
        const auto wrongSeed = ask(s, {0x27, 0x01});
        EXPECT_EQ(ask(s, keyFor(wrongSeed, 0x80000000)), (Bytes{0x7F, 0x27, expected}));
    }
    now += 999ms;
    EXPECT_EQ(ask(s, {0x27, 0x01}), (Bytes{0x7F, 0x27, 0x37}));
    now += 1ms;
    const auto late = ask(s, {0x27, 0x01});
    EXPECT_EQ(ask(s, keyFor(late)), (Bytes{0x67, 0x02}));
}

TEST_F(UdsServerTest, DownloadChecksTheImageCrc) {
    const Bytes image{'1', '2', '3', '4', '5', '6', '7', '8', '9'}; // CRC-32 0xCBF43926
    for (const bool goodCrc : {true, false}) {
        SCOPED_TRACE(goodCrc ? "good CRC" : "bad CRC");
        Server s(quickSetup());
        unlock(s);
        run(s, {{{0x34, 0x00, 0x44, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09},
                 Bytes{0x74, 0x20, 0x0F, 0xFF}},
                {{0x36, 0x01, '1', '2', '3', '4'}, Bytes{0x76, 0x01}},
                {{0x36, 0x01, '1', '2', '3', '4'}, Bytes{0x76, 0x01}},     // repeated: taken once
                {{0x37, 0xCB, 0xF4, 0x39, 0x26}, Bytes{0x7F, 0x37, 0x24}}, // not complete yet
                {{0x36, 0x03, '5'}, Bytes{0x7F, 0x36, 0x73}},
                {{0x36, 0x02, '5', '6', '7', '8', '9', '0'}, Bytes{0x7F, 0x36, 0x71}},
                {{0x36, 0x02, '5', '6', '7', '8', '9'}, Bytes{0x76, 0x02}},
                {{0x37, 0xCB, 0xF4, 0x39}, Bytes{0x7F, 0x37, 0x13}}});
        if (goodCrc) {
            run(s, {{{0x37, 0xCB, 0xF4, 0x39, 0x26}, Bytes{0x77, 0xCB, 0xF4, 0x39, 0x26}}});
        } else {
            run(s, {{{0x37, 0xCB, 0xF4, 0x39, 0x27}, Bytes{0x7F, 0x37, 0x72}}});
        }
        // The download is over either way.
        run(s, {{{0x36, 0x03, '0'}, Bytes{0x7F, 0x36, 0x24}}, {{0x37, 0, 0, 0, 0}, Bytes{0x7F, 0x37, 0x24}}});
    }
}

TEST_F(UdsServerTest, BlockSequenceCounterWrapsFromFfToZero) {
    Server s(quickSetup());
    unlock(s);
    // 300 one-byte blocks: counters 01..FF, 00, 01, ...
    run(s, {{{0x34, 0x00, 0x22, 0x00, 0x00, 0x01, 0x2C}, Bytes{0x74, 0x20, 0x0F, 0xFF}}});
    for (int i = 0; i < 300; ++i) {
        const auto counter = static_cast<uint8_t>((i + 1) & 0xFF);
        ASSERT_EQ(ask(s, {0x36, counter, static_cast<uint8_t>(i)}), (Bytes{0x76, counter})) << i;
    }
    // CRC-32 of the bytes 00..FF, 00..2B.
    run(s, {{{0x37, 0x3A, 0xBC, 0xFC, 0xEE}, Bytes{0x77, 0x3A, 0xBC, 0xFC, 0xEE}}});
}

TEST_F(UdsServerTest, RequestDownloadRefusals) {
    struct Case {
        const char* name;
        Bytes request;
        Bytes answer;
    };
    const Case cases[] = {
        {"compressed data", {0x34, 0x10, 0x11, 0x00, 0x10}, {0x7F, 0x34, 0x31}},
        {"five size bytes", {0x34, 0x00, 0x51, 0x00, 0, 0, 0, 0, 1}, {0x7F, 0x34, 0x31}},
        {"no address bytes", {0x34, 0x00, 0x10, 0x10}, {0x7F, 0x34, 0x31}},
        {"length not as announced", {0x34, 0x00, 0x11, 0x00}, {0x7F, 0x34, 0x13}},
        {"too short", {0x34, 0x00}, {0x7F, 0x34, 0x13}},
        {"size 0", {0x34, 0x00, 0x11, 0x00, 0x00}, {0x7F, 0x34, 0x31}},
        {"larger than the memory", {0x34, 0x00, 0x41, 0x00, 0x04, 0x00, 0x00, 0x01}, {0x7F, 0x34, 0x70}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server s(quickSetup());
        unlock(s);
        EXPECT_EQ(ask(s, c.request), c.answer);
    }

    const Bytes request{0x34, 0x00, 0x11, 0x00, 0x10};
    Server s(quickSetup());
    EXPECT_EQ(ask(s, request), (Bytes{0x7F, 0x34, 0x7F})); // default session
    run(s, {{{0x10, 0x03}, Bytes{0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}}});
    EXPECT_EQ(ask(s, request), (Bytes{0x7F, 0x34, 0x7F}));
    EXPECT_EQ(ask(s, {0x36, 0x01, 0x00}), (Bytes{0x7F, 0x36, 0x7F}));
    run(s, {{{0x10, 0x02}, Bytes{0x50, 0x02, 0x00, 0x32, 0x01, 0xF4}}});
    EXPECT_EQ(ask(s, request), (Bytes{0x7F, 0x34, 0x33})); // locked
    unlock(s);
    EXPECT_EQ(ask(s, request), (Bytes{0x74, 0x20, 0x0F, 0xFF}));
    EXPECT_EQ(ask(s, request), (Bytes{0x7F, 0x34, 0x22})); // one download at a time

    // Over CAN FD the transport carries longer transfer-data requests.
    Server fd(quickSetup());
    unlock(fd);
    maxMessage = 4124;
    EXPECT_EQ(ask(fd, request), (Bytes{0x74, 0x20, 0x10, 0x1C}));
}

TEST_F(UdsServerTest, SlowAnswersAreAnnouncedByResponsePending) {
    auto setup = quickSetup();
    setup.eraseDelayMs = 150;
    Server s(setup);
    unlock(s);
    EXPECT_EQ(send(s, {0x34, 0x00, 0x11, 0x00, 0x10}),
              (std::vector<Answer>{{{0x7F, 0x34, 0x78}, 0ms}, {{0x74, 0x20, 0x0F, 0xFF}, 150ms}}));

    // Every answer later than P2: 0x78 at once and every P2*/2 until the answer, negative ones too.
    setup.responseDelayMs = 250;
    setup.p2Ms = 100;
    setup.p2StarMs = 200;
    Server slow(setup);
    EXPECT_EQ(send(slow, {0x3E, 0x00}), (std::vector<Answer>{{{0x7F, 0x3E, 0x78}, 0ms},
                                                             {{0x7F, 0x3E, 0x78}, 100ms},
                                                             {{0x7F, 0x3E, 0x78}, 200ms},
                                                             {{0x7E, 0x00}, 250ms}}));
    EXPECT_EQ(send(slow, {0x10, 0x05}).back(), (Answer{{0x7F, 0x10, 0x12}, 250ms}));
    EXPECT_TRUE(send(slow, {0x3E, 0x80}).empty());
    // A delay below P2 needs no announcement.
    setup.responseDelayMs = 99;
    Server quick(setup);
    EXPECT_EQ(send(quick, {0x10, 0x01}), (std::vector<Answer>{{{0x50, 0x01, 0x00, 0x64, 0x00, 0x14}, 99ms}}));
}

TEST_F(UdsServerTest, ObdServices) {
    const std::vector<Step> steps = {
        {{0x01, 0x00}, Bytes{0x41, 0x00, 0x88, 0x18, 0x00, 0x11}, true},
        {{0x01, 0x20}, Bytes{0x41, 0x20, 0x80, 0x02, 0x00, 0x00}, true},
        {{0x01, 0x0C, 0x0D, 0x05}, Bytes{0x41, 0x0C, 0x0B, 0xB8, 0x0D, 0x00, 0x05, 0x7B}},
        {{0x01, 0x0D, 0x40}, Bytes{0x41, 0x0D, 0x00}}, // unsupported PIDs left out
        {{0x01, 0x40}, Bytes{0x7F, 0x01, 0x12}},
        {{0x01, 0x40}, std::nullopt, true},
        {{0x01}, Bytes{0x7F, 0x01, 0x13}},
        {{0x01, 1, 5, 0x0C, 0x0D, 0x1C, 0x20, 0x21}, std::nullopt, true}, // seven PIDs
        {{0x09, 0x00}, Bytes{0x49, 0x00, 0x40, 0x00, 0x00, 0x00}, true},
        {{0x09, 0x02},
         Bytes{0x49, 0x02, 0x01, 'W', 'Z', 'L', 'S', 'M', 'V', '1',
               '2',  '3',  '4',  '5', '6', '7', '8', '9', '0', '1'},
         true},
        {{0x09, 0x04}, std::nullopt, true},
        {{0x09, 0x02, 0x00}, Bytes{0x7F, 0x09, 0x13}},
        {{0x02, 0x00, 0x00}, Bytes{0x7F, 0x02, 0x11}},
        {{0x02, 0x00, 0x00}, std::nullopt, true},
        {{0x03, 0x00}, std::nullopt, true},
    };
    Server s(quickSetup());
    run(s, steps);
}

} // namespace
