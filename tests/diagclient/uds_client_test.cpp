// The UDS client's timing over a scripted transport: P2 until an answer begins, P2* after each
// response pending, answers to other services ignored, every answer of a functional request.
#include <gtest/gtest.h>

#include "scripted_transport.h"

namespace hx::diag {
namespace {

// Short timings so the time-outs stay quick; wide apart so that scheduling noise cannot cross them.
constexpr UdsTiming kTiming{milliseconds(300), milliseconds(60), milliseconds(600), milliseconds(600)};
const std::vector<uint8_t> kReadVin{0x22, 0xF1, 0x90};

TEST(UdsClient, PhysicalRequestGetsItsAnswer) {
    ScriptedTransport transport({{milliseconds(0), sentEvent()},
                                 {milliseconds(0), message(0x7E8, {0x50, 0x03})}, // another service's
                                 {milliseconds(5), message(0x7E8, {0x62, 0xF1, 0x90, 'V'})}});
    UdsClient client(transport, kTiming);
    const UdsOutcome outcome = client.request(0x7E0, kReadVin);
    ASSERT_TRUE(outcome.positive());
    EXPECT_EQ(outcome.replies.size(), 1u);
    EXPECT_EQ(outcome.replies[0].from, 0x7E8u);
    EXPECT_EQ(outcome.replies[0].data, (std::vector<uint8_t>{0x62, 0xF1, 0x90, 'V'}));
    EXPECT_EQ(transport.sentTo, std::vector<uint32_t>{0x7E0});
    EXPECT_EQ(transport.sent, std::vector<std::vector<uint8_t>>{kReadVin});
}

TEST(UdsClient, ResponsePendingExtendsTheWaitToP2Star) {
    // The final answer comes well after P2 but within P2* of the pending one.
    ScriptedTransport transport({{milliseconds(0), sentEvent()},
                                 {milliseconds(10), message(0x7E8, {0x7F, 0x22, 0x78})},
                                 {milliseconds(200), message(0x7E8, {0x7F, 0x22, 0x78})},
                                 {milliseconds(200), message(0x7E8, {0x7F, 0x22, 0x31})}});
    UdsClient client(transport, kTiming);
    const UdsOutcome outcome = client.request(0x7E0, kReadVin);
    ASSERT_TRUE(outcome.answered()) << outcomeText(outcome, kTiming);
    EXPECT_EQ(outcome.pending, 2u);
    EXPECT_FALSE(outcome.positive());
    EXPECT_EQ(outcome.negativeCode(), 0x31);
}

TEST(UdsClient, SilenceEndsWithTheReasonNotAHang) {
    struct Case {
        const char* name;
        std::vector<ScriptedTransport::Step> script;
        bool accept;
        UdsOutcome::Status status;
        unsigned pending;
    };
    const Case cases[] = {
        {"refused by the transport", {}, false, UdsOutcome::Status::NotSent, 0},
        {"never reported sent", {}, true, UdsOutcome::Status::SendTimeout, 0},
        {"no answer within P2", {{milliseconds(0), sentEvent()}}, true, UdsOutcome::Status::NoAnswer, 0},
        {"pending, then nothing within P2*",
         {{milliseconds(0), sentEvent()}, {milliseconds(5), message(0x7E8, {0x7F, 0x22, 0x78})}},
         true,
         UdsOutcome::Status::NoAnswer,
         1},
        {"answer too late",
         {{milliseconds(0), sentEvent()}, {milliseconds(200), message(0x7E8, {0x62, 0xF1, 0x90})}},
         true,
         UdsOutcome::Status::NoAnswer,
         0},
        {"transport failed",
         {{milliseconds(0), sentEvent()}, {milliseconds(0), TransportEvent{Kind::Failed, 0, {}}}},
         true,
         UdsOutcome::Status::Failed,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTransport transport(c.script, c.accept);
        UdsClient client(transport, kTiming);
        const UdsOutcome outcome = client.request(0x7E0, kReadVin);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.pending, c.pending);
        EXPECT_FALSE(outcome.answered());
    }
}

TEST(UdsClient, SegmentedAnswerThatBeganMayFinishAfterP2) {
    ScriptedTransport transport({{milliseconds(0), sentEvent()},
                                 {milliseconds(5), TransportEvent{Kind::FirstFrame, 0x7E8, {}}},
                                 {milliseconds(200), message(0x7E8, {0x62, 0xF1, 0x90, 'V', 'I', 'N'})}});
    UdsClient client(transport, kTiming);
    EXPECT_TRUE(client.request(0x7E0, kReadVin).positive());
}

TEST(UdsClient, FunctionalRequestCollectsEveryAnswer) {
    ScriptedTransport transport({{milliseconds(0), sentEvent()},
                                 {milliseconds(5), message(0x7E8, {0x41, 0x00, 1, 2, 3, 4})},
                                 {milliseconds(5), message(0x7E9, {0x7F, 0x01, 0x78})},
                                 {milliseconds(100), message(0x7E9, {0x41, 0x00, 5, 6, 7, 8})}});
    UdsClient client(transport, kTiming);
    const std::vector<uint8_t> request{0x01, 0x00};
    const UdsOutcome outcome = client.requestAll(0x7DF, request);
    ASSERT_TRUE(outcome.answered());
    ASSERT_EQ(outcome.replies.size(), 2u);
    EXPECT_EQ(outcome.replies[0].from, 0x7E8u);
    EXPECT_EQ(outcome.replies[1].from, 0x7E9u);
    EXPECT_EQ(outcome.replies[1].data[2], 5);
}

TEST(UdsClient, SessionAnswerRaisesP2StarOnly) {
    ScriptedTransport transport({});
    UdsClient client(transport, kTiming);
    const std::vector<uint8_t> answer{0x50, 0x02, 0x00, 0x32, 0x01, 0xF4}; // P2 50 ms, P2* 5000 ms
    client.adoptSessionTiming(answer);
    EXPECT_EQ(client.timing().p2Star, milliseconds(5000));
    const std::vector<uint8_t> shorter{0x50, 0x02, 0x00, 0x32, 0x00, 0x01};
    client.adoptSessionTiming(shorter);
    EXPECT_EQ(client.timing().p2Star, milliseconds(5000));
    EXPECT_EQ(client.timing().p2, kTiming.p2);
}

} // namespace
} // namespace hx::diag
