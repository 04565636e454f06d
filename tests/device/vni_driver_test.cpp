// The VNI driver against a scripted engine: reply matching, failure replies, the pending table,
// windowed requests, broken frames and concurrent senders.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "hx/passthru/device/vni_driver.h"
#include "hx/wire/codes.h"
#include "hx/wire/frame.h"
#include "hx/wire/segment.h"
#include "scripted_peer.h"
#include <condition_variable>
#include <functional>
#include <optional>

namespace hx::passthru {
namespace {

using namespace std::chrono_literals;
using test::ReceivedMessage;
using test::ScriptedPeer;

// The client id the fixture's driver is given; replies must name it as their destination, and
// every request the driver sends carries it as the source.
constexpr uint8_t kClient = 7;
constexpr uint8_t kRequest = 5;
constexpr uint8_t kReply = 6;

// One call into the receiver, copied out so the test can read it after the reader thread has moved
// on.
struct Delivered {
    uint8_t code;
    uint8_t source;
    wire::Bytes data;
};

class VniDriverTest : public ::testing::Test {
protected:
    // Opening the driver starts its reader thread, which calls the receiver lambda below for every
    // message the engine sends that is not a reply to a waiting request.
    void SetUp() override {
        ASSERT_EQ(driver.open(
                      [this](uint8_t code, uint8_t source, wire::ByteView data, wire::Bytes* reply) {
                          // The hook is copied under the lock and then called unlocked, so a hook
                          // that blocks or calls back into the driver never holds deliveredMutex
                          // while waitDelivered or deliveredSoFar wait on it.
                          std::function<void(uint8_t)> hook;
                          {
                              std::lock_guard lock(deliveredMutex);
                              hook = onDeliver;
                          }
                          if (hook)
                              hook(code);
                          {
                              std::lock_guard lock(deliveredMutex);
                              // Recorded only after the hook returns, so a test waiting on a count
                              // sees the hook's work as already done.
                              delivered.push_back({code, source, wire::Bytes(data.begin(), data.end())});
                          }
                          deliveredCv.notify_all();
                          // Code 7 is handled, with the reply bytes AB CD; any other code returns
                          // false and counts as refused. The engine-request test relies on this to
                          // see 7 answered with 8 and 9 answered with 255.
                          if (reply != nullptr && code == 7) {
                              reply->assign({0xAB, 0xCD});
                              return true;
                          }
                          return false;
                      },
                      peer.port()),
                  VniResult::Ok);
        // Set after open; the two scenarios that build their own driver without it show that open
        // alone is enough to send requests.
        driver.setClientId(kClient);
    }

    // Answers every request with its reply code, echoing the data.
    void echoReplies() {
        peer.setHandler([](const ReceivedMessage& m, ScriptedPeer& p) {
            // The reply code is the request code plus one, and source and destination are swapped,
            // so the reply names the client that asked; every field comes from the request itself.
            p.send(m.header.command + 1, m.header.sequence, m.header.destination, m.header.source, m.data);
        });
    }

    // Returns a copy taken under the lock, because the reader thread may still be appending while
    // the test reads it.
    std::vector<Delivered> deliveredSoFar() {
        std::lock_guard lock(deliveredMutex);
        return delivered;
    }

    // Returns false after two seconds rather than hanging, so a lost delivery fails the assertion
    // instead of stalling the test run.
    bool waitDelivered(size_t n) {
        std::unique_lock lock(deliveredMutex);
        return deliveredCv.wait_for(lock, 2000ms, [&] { return delivered.size() >= n; });
    }

    // Runs on the reader thread before each delivery is recorded.
    void setOnDeliver(std::function<void(uint8_t)> hook) {
        std::lock_guard lock(deliveredMutex);
        onDeliver = std::move(hook);
    }

    // The fixture's standard request is code 5, expecting reply 6, to the system manager, with the
    // data 1 2 3, so an echoing peer returns exactly those three bytes.
    VniResult ask(wire::Bytes* out = nullptr, std::chrono::milliseconds timeout = 2000ms) {
        const uint8_t data[] = {1, 2, 3};
        return driver.request(kRequest, kReply, wire::kSystemManagerId, data, out, timeout);
    }

    // Declared first so they outlive the driver, whose reader writes them until it is joined.
    std::mutex deliveredMutex;
    std::condition_variable deliveredCv;
    std::vector<Delivered> delivered;
    std::function<void(uint8_t)> onDeliver;
    ScriptedPeer peer;
    // Declared last, so it is destroyed first and its reader is stopped while the peer and the
    // recorded state still exist.
    VniDriver driver;
};

TEST_F(VniDriverTest, ReplyCarriesDataAndHeaderNamesClientAndDestination) {
    echoReplies();
    wire::Bytes out;
    ASSERT_EQ(ask(&out), VniResult::Ok);
    EXPECT_EQ(out, (wire::Bytes{1, 2, 3}));
    const auto sent = peer.received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.command, kRequest);
    EXPECT_EQ(sent[0].header.source, kClient);
    EXPECT_EQ(sent[0].header.destination, wire::kSystemManagerId);
    // The first request the driver sends uses sequence 1, not 0; sequence 0 is used only by
    // requests that wait for no reply.
    EXPECT_EQ(sent[0].header.sequence, 1);
}

TEST_F(VniDriverTest, FailureRepliesMapToResults) {
    struct Case {
        const char* what;
        std::function<void(const ReceivedMessage&, ScriptedPeer&)> answer;
        VniResult expected;
    };
    // Each case answers the same request differently. Only the exact reply code, addressed to this
    // client with the request's sequence, completes it; 255 completes it as a failure, and
    // anything else is ignored until the time-out.
    const Case cases[] = {
        {"error reply 255",
         [](const ReceivedMessage& m, ScriptedPeer& p) { p.send(255, m.header.sequence, 254, kClient); },
         VniResult::ErrorReply},
        {"reply addressed to another client",
         [](const ReceivedMessage& m, ScriptedPeer& p) {
             p.send(kReply, m.header.sequence, 254, kClient + 1);
         },
         VniResult::Timeout},
        {"reply with the wrong code",
         [](const ReceivedMessage& m, ScriptedPeer& p) { p.send(8, m.header.sequence, 254, kClient); },
         VniResult::Timeout},
        {"silence", [](const ReceivedMessage&, ScriptedPeer&) {}, VniResult::Timeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        peer.setHandler(c.answer);
        // The short time-out keeps the three silent cases quick; their ignored replies must not
        // disturb the next case.
        EXPECT_EQ(ask(nullptr, 150ms), c.expected);
    }
    // The link survived every case.
    echoReplies();
    EXPECT_EQ(ask(), VniResult::Ok);
}

TEST_F(VniDriverTest, DeviceDisconnectedWhileWaitingFailsTheRequestAndTheLink) {
    // The 245 message uses sequence 0, so it matches no request; the driver treats it as the end
    // of the link rather than as a reply.
    peer.setHandler([](const ReceivedMessage&, ScriptedPeer& p) { p.send(245, 0, 254, kClient); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ask(nullptr, 5000ms), VniResult::LinkDown);
    // Well below the 5000 ms time-out, which shows that the waiter was woken by the loss of the
    // link rather than left to run out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4000ms); // woken, not timed out
    EXPECT_FALSE(driver.isOpen());
    EXPECT_EQ(ask(), VniResult::LinkDown);
    ASSERT_TRUE(waitDelivered(1));
    // The 245 message is still passed on to the receiver after the driver has closed.
    EXPECT_EQ(deliveredSoFar()[0].code, 245);
}

TEST_F(VniDriverTest, SequenceNumbersWrapToOneAndSkipNumbersStillInUse) {
    struct Case {
        const char* what;
        bool holdFirst; // the request on sequence 1 is still waiting when the numbers wrap
        std::vector<uint8_t> afterWrap;
    };
    // The held request takes sequence 1; the loop then sends 256 more. The first 254 use 2 to 255,
    // and the next two wrap: to 1 and 2 when 1 is free, or to 2 and 3 when 1 is still waiting.
    const Case cases[] = {{"all answered", false, {1, 2}}, {"sequence 1 still waiting", true, {2, 3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer p;
        VniDriver d;
        ASSERT_EQ(d.open([](uint8_t, uint8_t, wire::ByteView, wire::Bytes*) { return false; }, p.port()),
                  VniResult::Ok);
        d.setClientId(kClient);
        // In the held case the peer withholds the answer to the 0xF1 request until the loop has
        // finished, so sequence 1 stays taken through the wrap.
        std::atomic<bool> releaseFirst{!c.holdFirst};
        p.setHandler([&](const ReceivedMessage& m, ScriptedPeer& s) {
            if (m.header.sequence == 1 && m.data == wire::Bytes{0xF1} && !releaseFirst.load())
                return;
            s.send(kReply, m.header.sequence, 254, kClient, m.data);
        });
        const uint8_t first[] = {0xF1};
        auto held = std::async(std::launch::async, [&] {
            wire::Bytes out;
            const auto r = d.request(kRequest, kReply, 254, first, &out, 20000ms);
            return std::make_pair(r, out);
        });
        // Waits until the held request has gone out, so it surely holds sequence 1 before the loop
        // starts.
        ASSERT_TRUE(p.waitForMessages(1, 2000ms));
        const uint8_t data[] = {1, 2, 3};
        for (int i = 0; i < 254 + 2; ++i) {
            wire::Bytes out;
            ASSERT_EQ(d.request(kRequest, kReply, 254, data, &out, 2000ms), VniResult::Ok) << i;
            ASSERT_EQ(out, (wire::Bytes{1, 2, 3})) << i;
        }
        const auto sent = p.received();
        // 257 is 1 held request plus 254 plus 2 from the loop.
        ASSERT_EQ(sent.size(), 257u);
        for (size_t i = 0; i < 255; ++i)
            EXPECT_EQ(sent[i].header.sequence, i + 1) << i;
        EXPECT_EQ(sent[255].header.sequence, c.afterWrap[0]);
        EXPECT_EQ(sent[256].header.sequence, c.afterWrap[1]);
        if (c.holdFirst) {
            // The held request still gets its own answer.
            releaseFirst.store(true);
            // The held request's own reply, sent by hand because its first arrival at the peer was
            // swallowed; it must complete the request with 0xF1, not with data echoed for a later
            // request that reused the number.
            p.send(kReply, 1, 254, kClient, first);
        }
        const auto [result, out] = held.get();
        EXPECT_EQ(result, VniResult::Ok);
        EXPECT_EQ(out, wire::Bytes{0xF1});
    }
}

TEST_F(VniDriverTest, RequestsWithoutWaitUseSequenceZero) {
    // Wait::None with sequence 0 sends and returns at once; the test checks the wire, because no
    // reply is expected.
    ASSERT_EQ(driver.request(252, 251, 254, {}, nullptr, 0ms, VniDriver::Wait::None), VniResult::Ok);
    ASSERT_TRUE(peer.waitForMessages(1, 2000ms));
    EXPECT_EQ(peer.received()[0].header.sequence, 0);
}

TEST_F(VniDriverTest, LateReplyAfterTimeoutCompletesNothing) {
    // First request times out; its reply arrives later, while the same sequence number is idle,
    // and again just before that number is reused. Neither may complete the new request.
    std::atomic<int> seen{0};
    // Message 1 (sequence 1) is withheld. Message 2 (sequence 2) first triggers a stale reply on
    // sequence 1, and then every message, including that one, is echoed.
    peer.setHandler([&](const ReceivedMessage& m, ScriptedPeer& p) {
        const int n = ++seen;
        if (n == 1)
            return; // withheld
        if (n == 2) {
            const uint8_t stale[] = {0xEE};
            p.send(kReply, 1, 254, kClient, stale); // late answer to the first request
        }
        p.send(kReply, m.header.sequence, 254, kClient, m.data);
    });
    EXPECT_EQ(ask(nullptr, 100ms), VniResult::Timeout);
    // 254 more requests take sequences 2 to 255, so the next ask wraps back to 1, the number whose
    // stale answer already arrived.
    for (int i = 0; i < 254; ++i)
        ASSERT_EQ(ask(), VniResult::Ok);
    // Sequence 1 again: the answer must be this request's own echo.
    wire::Bytes out;
    ASSERT_EQ(ask(&out), VniResult::Ok);
    EXPECT_EQ(out, (wire::Bytes{1, 2, 3}));
    // The peer has received 256 messages, and the last of them reused sequence 1.
    EXPECT_EQ(peer.received().back().header.sequence, 1);
}

TEST_F(VniDriverTest, WindowedWritesHoldTenPlacesUntilReplyOrExpiry) {
    // A CAN write whose reply is not awaited: the time-out the command really has is 0.
    const uint8_t write[] = {0x00, 0x01};
    // The command table gives the CAN write with its no-reply flag a time-out of 0, and passing 0
    // ms to request makes it a windowed send rather than a waiting one.
    const auto timeout = wire::moduleCommandTimeout(wire::module::kCan, wire::modcmd::kWriteMessages,
                                                    wire::modcmd::kWriteNoReplyFlag);
    ASSERT_TRUE(timeout);
    ASSERT_EQ(*timeout, 0ms);
    const auto send = [&] {
        return driver.request(wire::modcmd::kWriteMessages, wire::modcmd::kWriteMessages + 1, 3, write,
                              nullptr, *timeout);
    };
    // Each windowed send returns Ok as soon as it is sent; no reply is read.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(send(), VniResult::Ok) << i;
    ASSERT_TRUE(peer.waitForMessages(10, 2000ms));
    // Ten places are taken and held until a reply or the expiry frees them.
    EXPECT_EQ(driver.inFlight(), 10u);

    // The eleventh waits for room: nothing has answered and nothing has expired yet.
    auto eleventh = std::async(std::launch::async, send);
    // 300 ms is far below kWindowedExpiry as this test uses it, so the eleventh is still blocked
    // for lack of room, not for a slow link.
    EXPECT_EQ(eleventh.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(peer.received().size(), 10u);
    // A reply to one of them makes room.
    const auto first = peer.received()[0];
    // Replies to the first message with its code plus one and its sequence, which frees that place
    // for the blocked sender.
    peer.send(first.header.command + 1, first.header.sequence, 3, kClient);
    EXPECT_EQ(eleventh.get(), VniResult::Ok);
    ASSERT_TRUE(peer.waitForMessages(11, 2000ms));
    // Back to ten: one place was freed and the eleventh took it.
    EXPECT_EQ(driver.inFlight(), 10u);

    // Without replies the places come free after the bounded expiry.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send(), VniResult::Ok);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The twelfth can go only when an unanswered place expires; the limit allows two seconds
    // beyond the expiry for scheduling.
    EXPECT_LT(waited, VniDriver::kWindowedExpiry + 2000ms);
}

TEST_F(VniDriverTest, WindowedRepliesFreeTheirPlace) {
    echoReplies();
    const uint8_t data[] = {0x01};
    // Fifty windowed sends through a window of ten: the later ones can proceed only because echoed
    // replies keep freeing places.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(driver.request(kRequest, kReply, 3, data, nullptr, 0ms), VniResult::Ok) << i;
    // The reader handles replies in order: once this one is back, all earlier ones are too.
    EXPECT_EQ(ask(), VniResult::Ok);
    // Zero shows that every windowed reply, not just the waited one, released its place.
    EXPECT_EQ(driver.inFlight(), 0u);
}

TEST_F(VniDriverTest, ARequestFromTheReaderThreadFailsAtOnceInsteadOfDeadlocking) {
    echoReplies();
    std::promise<std::pair<VniResult, VniResult>> fromReader;
    // The hook runs on the reader thread. A waiting request there would wait for a reply that only
    // this same thread can read, so both forms must be refused at once.
    setOnDeliver([&](uint8_t code) {
        if (code != wire::notify::kFirmwareEvent)
            return;
        const auto waited = driver.request(kRequest, kReply, 254, {}, nullptr, 1000ms);
        const auto windowed = driver.request(kRequest, kReply, 254, {}, nullptr, 0ms);
        fromReader.set_value({waited, windowed});
    });
    // Sequence 0 makes the firmware event a notification, which reaches the receiver and so the
    // hook.
    peer.send(wire::notify::kFirmwareEvent, 0, 254, kClient);
    auto answer = fromReader.get_future();
    ASSERT_EQ(answer.wait_for(5000ms), std::future_status::ready);
    const auto [waited, windowed] = answer.get();
    EXPECT_EQ(waited, VniResult::InvalidArgument);
    EXPECT_EQ(windowed, VniResult::InvalidArgument);
    // Nothing went out for them, and the reader still serves the link.
    EXPECT_EQ(ask(), VniResult::Ok);
    // One message in all: the refused requests sent nothing, and the later ask went out.
    EXPECT_EQ(peer.received().size(), 1u);
}

TEST_F(VniDriverTest, ConcurrentSendersNeverInterleaveFrames) {
    echoReplies();
    constexpr int kThreads = 4;
    constexpr int kEach = 60;
    std::vector<std::future<int>> workers;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread echoes 60 requests of 4000 bytes filled with its own number, with data[0]
        // set to the loop index, so a reply routed to the wrong thread or cut by another frame
        // makes out differ from data.
        workers.push_back(std::async(std::launch::async, [&, t] {
            int failures = 0;
            wire::Bytes data(4000, static_cast<uint8_t>(t));
            for (int i = 0; i < kEach; ++i) {
                wire::Bytes out;
                data[0] = static_cast<uint8_t>(i);
                if (driver.request(kRequest, kReply, 3, data, &out, 5000ms) != VniResult::Ok || out != data)
                    ++failures;
            }
            return failures;
        }));
    }
    for (auto& w : workers)
        EXPECT_EQ(w.get(), 0);
    // A frame from one sender interleaved with another's would arrive at the peer as malformed.
    EXPECT_EQ(peer.malformedFrames(), 0u);
    // 4 threads times 60 gives 240 messages, none lost or split.
    EXPECT_EQ(peer.received().size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(VniDriverTest, BadChecksumAndForeignFramesAreSkippedWhole) {
    peer.setHandler([](const ReceivedMessage& m, ScriptedPeer& p) {
        auto corrupt = *wire::encodeVniFrame(wire::frame::kVniFromEngine,
                                             {kReply, m.header.sequence, 254, kClient, 0}, m.data);
        // Flipping the last byte breaks the checksum; the frame must be dropped whole and the link
        // kept.
        corrupt.back() ^= 0xFF;
        p.sendRaw(corrupt);
        // A frame of another type whose payload looks like a reply must be consumed, not parsed.
        const auto inner = *wire::encodeVniFrame(
            wire::frame::kVniFromEngine, {kReply, m.header.sequence, 254, kClient, 0}, wire::Bytes{9});
        // If the reader parsed this outer frame's payload, the request would complete with the
        // data 9 instead of the echo 1 2 3.
        p.sendRaw(*wire::encodeFrame(wire::frame::kOpenResult, inner));
        p.send(kReply, m.header.sequence, 254, kClient, m.data);
    });
    wire::Bytes out;
    ASSERT_EQ(ask(&out), VniResult::Ok);
    EXPECT_EQ(out, (wire::Bytes{1, 2, 3}));
    EXPECT_TRUE(driver.isOpen());
}

TEST_F(VniDriverTest, FramesArriveWholeHoweverTheStreamCutsThem) {
    // Notifications of every size up to the largest, written in pieces that cut frames anywhere:
    // many frames in one receive, a frame spread over several, the receive buffer wrapping round.
    std::vector<wire::Bytes> sent;
    wire::Bytes stream;
    for (size_t i = 0; i < 120; ++i) {
        // Sizes spread over 1 to 4000, for example i = 7 gives 4291 % 4000 + 1 = 292, and the last
        // frame carries the largest data size; the fill byte marks each frame.
        wire::Bytes data(i == 119 ? wire::kMaxVniData : (i * 613) % 4000 + 1, static_cast<uint8_t>(i));
        const auto frame = *wire::encodeVniFrame(wire::frame::kVniFromEngine,
                                                 {wire::notify::kRxCallBack, 0, 0x44, kClient, 0}, data);
        stream.insert(stream.end(), frame.begin(), frame.end());
        sent.push_back(std::move(data));
    }
    // Piece sizes cycle from single bytes to pieces larger than many whole frames; the last piece
    // is cut by std::min to what remains of the stream.
    const size_t pieces[] = {1, 2, 3, 700, 9000, 65536, 70000, 5};
    size_t at = 0;
    for (size_t n = 0; at < stream.size(); ++n) {
        const size_t size = std::min(pieces[n % std::size(pieces)], stream.size() - at);
        peer.sendRaw(wire::Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                 stream.begin() + static_cast<std::ptrdiff_t>(at + size)));
        at += size;
    }
    ASSERT_TRUE(waitDelivered(sent.size()));
    const auto got = deliveredSoFar();
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        // Every frame came from source 0x44 and is delivered in order, with its data intact.
        EXPECT_EQ(got[i].source, 0x44) << i;
        EXPECT_EQ(got[i].data, sent[i]) << i;
    }
    EXPECT_TRUE(driver.isOpen());
}

TEST_F(VniDriverTest, BrokenStreamDropsTheLinkInsteadOfHanging) {
    struct Case {
        const char* what;
        wire::Bytes bytes;
    };
    // A frame that stops after its header, and a length no message can have.
    const Case cases[] = {{"truncated frame", {0x14, 0x00, 0x20, 0x06}},
                          {"length out of range", {0x14, 0xFF, 0xFF}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer p;
        VniDriver d;
        ASSERT_EQ(d.open([](uint8_t, uint8_t, wire::ByteView, wire::Bytes*) { return false; }, p.port()),
                  VniResult::Ok);
        p.setHandler([&](const ReceivedMessage&, ScriptedPeer& s) { s.sendRaw(c.bytes); });
        const auto start = std::chrono::steady_clock::now();
        // An 8000 ms time-out with a 5000 ms limit shows that the link failure woke the request.
        EXPECT_EQ(d.request(kRequest, kReply, 254, {}, nullptr, 8000ms), VniResult::LinkDown);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
        EXPECT_FALSE(d.isOpen());
    }
}

TEST_F(VniDriverTest, EngineClosingTheConnectionFailsWaitersAndStopsTheReader) {
    // The peer drops the connection as soon as the request arrives, so the driver is waiting when
    // the stream ends.
    peer.setHandler([](const ReceivedMessage&, ScriptedPeer& p) { p.disconnect(); });
    EXPECT_EQ(ask(nullptr, 5000ms), VniResult::LinkDown);
    EXPECT_FALSE(driver.isOpen());
    // The receiver hears of it as of a device that went away.
    ASSERT_TRUE(waitDelivered(1));
    EXPECT_EQ(deliveredSoFar()[0].code, 245);
    // The first close after the link went down still returns Ok, presumably by joining the stopped
    // reader; only the second finds nothing open.
    EXPECT_EQ(driver.close(), VniResult::Ok);
    EXPECT_EQ(driver.close(), VniResult::NotOpen);
}

TEST_F(VniDriverTest, CloseWakesABlockedReaderAndAWaitingRequester) {
    // A request with a 10 s time-out to which the fixture's peer never answers, left blocked on
    // another thread.
    auto waiting = std::async(std::launch::async, [&] { return ask(nullptr, 10000ms); });
    ASSERT_TRUE(peer.waitForMessages(1, 2000ms));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.close(), VniResult::Ok);
    EXPECT_EQ(waiting.get(), VniResult::LinkDown);
    // Both the reader and the requester were woken by close within two seconds, far sooner than
    // the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
}

TEST_F(VniDriverTest, RequestsFromTheEngineAreAnsweredWithTheirReplyCodeOrError) {
    peer.send(7, 42, 3, kClient, wire::Bytes{1});   // handled by the receiver
    peer.send(9, 43, 3, kClient, wire::Bytes{1});   // refused by the receiver
    // The receiver handles this one, but with sequence 0 no answer is sent, so only four of the
    // five messages get one.
    peer.send(7, 0, 3, kClient, wire::Bytes{1});    // handled, nobody waits: no answer
    peer.send(9, 0, 3, kClient, wire::Bytes{1});    // refused: answered even without a sequence
    peer.send(238, 44, 3, kClient, wire::Bytes{9}); // a segment type nobody knows
    ASSERT_TRUE(peer.waitForMessages(4, 2000ms));
    const auto answers = peer.received();
    struct Expected {
        uint8_t command;
        uint8_t sequence;
        std::optional<wire::Bytes> data;
    };
    const Expected expected[] = {
        {8, 42, wire::Bytes{0xAB, 0xCD}},
        {255, 43, std::nullopt},
        {255, 0, std::nullopt},
        {238, 44, wire::Bytes{0, 0, 0xFF}},
    };
    ASSERT_EQ(answers.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[i].header.command, expected[i].command);
        EXPECT_EQ(answers[i].header.sequence, expected[i].sequence);
        EXPECT_EQ(answers[i].header.source, kClient);
        EXPECT_EQ(answers[i].header.destination, 3);
        if (expected[i].data) {
            EXPECT_EQ(answers[i].data, *expected[i].data);
        }
    }
}

TEST_F(VniDriverTest, SegmentedNotificationsAreReassembledOrReported) {
    // Module 3 sends "HELLO" in two segments, then a continuation with nothing started.
    peer.send(239, 0, 3, kClient, wire::Bytes{2, 1, 0, 0, 0, 5});
    peer.send(239, 0, 3, kClient, wire::Bytes{3, 1, 0, 0, 'H', 'E', 'L'});
    peer.send(239, 0, 3, kClient, wire::Bytes{3, 1, 0, 1, 'L', 'O'});
    peer.send(239, 0, 3, kClient, wire::Bytes{3, 9, 0, 0, 'X'});
    // Two deliveries are expected: the reassembled text and one error for the continuation that
    // had nothing started.
    ASSERT_TRUE(waitDelivered(2));
    const auto got = deliveredSoFar();
    EXPECT_EQ(got[0].code, 239);
    EXPECT_EQ(got[0].source, 3);
    EXPECT_EQ(got[0].data, (wire::Bytes{'H', 'E', 'L', 'L', 'O'}));
    EXPECT_EQ(got[1].code, 255);
    const std::string text(got[1].data.begin(), got[1].data.end());
    // The error text is delivered with its terminating NUL.
    EXPECT_EQ(text, std::string(wire::kSegmentWithoutStartText) + '\0');
}

TEST_F(VniDriverTest, SizeMismatchIsReportedAsLocalError) {
    // Header says 10 data bytes, payload carries 2.
    const wire::Bytes payload{6, 0, 3, kClient, 0, 10, 1, 2};
    // encodeFrame wraps the payload unchanged, so the mismatch reaches the driver's parser and is
    // reported to the receiver with code 255.
    peer.sendRaw(*wire::encodeFrame(wire::frame::kVniFromEngine, payload));
    ASSERT_TRUE(waitDelivered(1));
    const auto got = deliveredSoFar()[0];
    EXPECT_EQ(got.code, 255);
    EXPECT_EQ(got.data.size(), 38u);
}

// This scenario builds its own driver because the reader stays blocked in the receiver until the
// test releases it, which the fixture's teardown does not do.
TEST(VniDriverClose, AReaderStuckInTheReceiverIsLeftBehindAfterTwoSeconds) {
    // Shared with the reader, which outlives the test body once it is left behind.
    struct Gate {
        std::promise<void> entered;
        std::promise<void> release;
        std::promise<void> left;
    };
    // Held by a shared_ptr and captured by value, so the reader can still set left after close has
    // given up on it.
    auto gate = std::make_shared<Gate>();
    auto release = gate->release.get_future().share();
    ScriptedPeer p;
    VniDriver d;
    ASSERT_EQ(d.open(
                  [gate, release](uint8_t code, uint8_t, wire::ByteView, wire::Bytes*) {
                      if (code == wire::notify::kFirmwareEvent) {
                          gate->entered.set_value();
                          // Blocks the reader inside the receiver until the test releases it.
                          release.wait();
                          gate->left.set_value();
                      }
                      return true;
                  },
                  p.port()),
              VniResult::Ok);
    p.send(wire::notify::kFirmwareEvent, 0, 254, 255);
    ASSERT_EQ(gate->entered.get_future().wait_for(5000ms), std::future_status::ready);

    const auto start = std::chrono::steady_clock::now();
    // close waits kReaderStopWait for the reader, then gives up and reports ReaderStuck instead of
    // blocking forever.
    EXPECT_EQ(d.close(), VniResult::ReaderStuck);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, VniDriver::kReaderStopWait - 100ms);
    EXPECT_LT(took, 10s);
    EXPECT_FALSE(d.isOpen());
    // A driver whose reader was left behind is not opened again.
    EXPECT_EQ(d.open([](uint8_t, uint8_t, wire::ByteView, wire::Bytes*) { return false; }, p.port()),
              VniResult::ReaderNotStarted);

    // Releasing the gate lets the abandoned reader return, and waiting for left keeps it from
    // running on after the test body ends.
    gate->release.set_value();
    EXPECT_EQ(gate->left.get_future().wait_for(5000ms), std::future_status::ready);
}

TEST(VniDriverOpen, NothingListeningIsATimeoutWithinAboutASecond) {
    uint16_t port = 0;
    {
        // Binding port 0 picks a free port; the listener is destroyed at the end of the block, so
        // nothing listens on it when open tries to connect.
        auto l = platform::listenLoopback(0);
        port = l->port();
    }
    VniDriver d;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(d.open([](uint8_t, uint8_t, wire::ByteView, wire::Bytes*) { return false; }, port),
              VniResult::Timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms);
    // A failed open leaves the driver closed, so requests return LinkDown and close returns
    // NotOpen.
    EXPECT_EQ(d.request(5, 6, 254, {}, nullptr, 100ms), VniResult::LinkDown);
    EXPECT_EQ(d.close(), VniResult::NotOpen);
}

} // namespace
} // namespace hx::passthru
