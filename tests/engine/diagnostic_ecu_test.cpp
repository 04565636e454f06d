// The diagnostic ECU on a simulated bus, driven by a scripted tester that sends raw frames and
// answers the ECU's first frames with flow control.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "can_bus.h"
#include "diagnostic_ecu.h"

using namespace hx::engine;
using namespace std::chrono_literals;
using hx::wire::Bytes;

namespace {

BusFrame frame(uint32_t id, const Bytes& data, uint8_t flags = 0) {
    BusFrame f;
    f.id = id;
    f.flags = flags;
    f.length = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), f.data.begin());
    return f;
}

Bytes bytesOf(const BusFrame& f) {
    return Bytes(f.data.begin(), f.data.begin() + f.length);
}

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Records every frame it hears; sends what the test tells it to.
class Tester final : public BusNode {
public:
    explicit Tester(CanBus& bus) : bus_(bus) { bus_.attach(*this); }
    ~Tester() override { bus_.detach(*this); }

    void onFrame(const BusFrame& f) override {
        std::lock_guard lock(mutex_);
        heard_.push_back(f);
        changed_.notify_all();
    }
    void send(const BusFrame& f) { bus_.transmit(f, this); }
    // The frames heard so far once there are at least n (bounded wait).
    std::vector<BusFrame> waitFor(size_t n, std::chrono::milliseconds bound = 2s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, bound, [&] { return heard_.size() >= n; });
        return heard_;
    }
    std::vector<BusFrame> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(heard_, {});
    }

private:
    CanBus& bus_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<BusFrame> heard_;
};

class DiagnosticEcuTest : public ::testing::Test {
protected:
    CanBus bus{BusSetup{}};
    Tester tester{bus};
    std::vector<std::unique_ptr<DiagnosticEcu>> ecus;

    void add(const EcuSetup& setup) { ecus.push_back(std::make_unique<DiagnosticEcu>(bus, setup)); }
    void TearDown() override { ecus.clear(); }
};

TEST_F(DiagnosticEcuTest, AnswersSingleFramesPaddedWithAa) {
    add(EcuSetup{});
    struct Case {
        const char* name;
        BusFrame request;
        Bytes answer;
    };
    const Case cases[] = {
        {"padded physical request",
         frame(0x7E0, {0x02, 0x3E, 0x00, 0, 0, 0, 0, 0}),
         {0x02, 0x7E, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"unpadded physical request",
         frame(0x7E0, {0x02, 0x01, 0x0D}),
         {0x03, 0x41, 0x0D, 0x00, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"functional request",
         frame(0x7DF, {0x02, 0x10, 0x01}),
         {0x06, 0x50, 0x01, 0x00, 0x32, 0x01, 0xF4, 0xAA}},
        {"negative answer",
         frame(0x7E0, {0x02, 0x10, 0x09}),
         {0x03, 0x7F, 0x10, 0x12, 0xAA, 0xAA, 0xAA, 0xAA}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tester.send(c.request);
        const auto heard = tester.take();
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].id, 0x7E8u);
        EXPECT_EQ(heard[0].flags, 0);
        EXPECT_EQ(bytesOf(heard[0]), c.answer);
    }
    // Not its frames: another id, a 29-bit 0x7E0, a functional first frame, an empty frame; and a
    // functional request for an unsupported PID, which gets no negative answer.
    for (const auto& f :
         {frame(0x7E1, {0x02, 0x3E, 0x00}), frame(0x7E0, {0x02, 0x3E, 0x00}, BusFrame::kExtended),
          frame(0x7DF, {0x10, 0x09, 0x22, 0xF1, 0x90, 0xF1, 0x8C, 0xF1}), frame(0x7E0, {}),
          frame(0x7DF, {0x02, 0x01, 0x40})}) {
        tester.send(f);
    }
    EXPECT_TRUE(tester.take().empty());
}

TEST_F(DiagnosticEcuTest, SegmentsInBothDirectionsWithItsOwnFlowControl) {
    EcuSetup setup;
    setup.blockSize = 2;
    setup.stMin = 0; // immediate bus: STmin would only slow the test down
    setup.vin = "WZLSMV00000000042";
    add(setup);

    // A 9-byte request: first frame, the ECU's flow control, two consecutive frames.
    tester.send(frame(0x7E0, {0x10, 0x09, 0x22, 0xF1, 0x90, 0xF1, 0x87, 0xF1}));
    auto heard = tester.take();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(bytesOf(heard[0]), (Bytes{0x30, 0x02, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
    tester.send(frame(0x7E0, {0x21, 0x86, 0x12, 0x34}));

    // The answer (0x1234 unknown, left out): 62 F190 <VIN 17> F187 <part number 12> F186 01 = 37 bytes.
    Bytes answer{0x62, 0xF1, 0x90};
    const auto vin = text("WZLSMV00000000042");
    answer.insert(answer.end(), vin.begin(), vin.end());
    answer.insert(answer.end(), {0xF1, 0x87});
    const auto part = text("ZL-4711-0815");
    answer.insert(answer.end(), part.begin(), part.end());
    answer.insert(answer.end(), {0xF1, 0x86, 0x01});
    ASSERT_EQ(answer.size(), 37u);
    heard = tester.take();
    ASSERT_EQ(heard.size(), 1u);
    Bytes first{0x10, 0x25};
    first.insert(first.end(), answer.begin(), answer.begin() + 6);
    EXPECT_EQ(bytesOf(heard[0]), first);

    // Flow control with block size 3: three consecutive frames, then the next flow control.
    tester.send(frame(0x7E0, {0x30, 0x03, 0x00}));
    heard = tester.take();
    ASSERT_EQ(heard.size(), 3u);
    tester.send(frame(0x7E0, {0x30, 0x00, 0x00}));
    auto rest = tester.take();
    heard.insert(heard.end(), rest.begin(), rest.end());
    ASSERT_EQ(heard.size(), 5u); // 6 + 5 * 7 >= 37
    Bytes joined(answer.begin(), answer.begin() + 6);
    for (size_t i = 0; i < heard.size(); ++i) {
        const auto b = bytesOf(heard[i]);
        ASSERT_EQ(b.size(), 8u);
        EXPECT_EQ(b[0], 0x21 + i);
        joined.insert(joined.end(), b.begin() + 1, b.end());
    }
    EXPECT_EQ(Bytes(joined.begin(), joined.begin() + 37), answer);
    EXPECT_EQ(Bytes(joined.begin() + 37, joined.end()), Bytes(4, 0xAA)); // the last frame's padding
}

TEST_F(DiagnosticEcuTest, AFunctionalRequestIsAnsweredByEveryEcu) {
    add(EcuSetup{});
    EcuSetup second;
    second.name = "transmission";
    second.requestId = 0x7E1;
    second.responseId = 0x7E9;
    add(second);
    tester.send(frame(0x7DF, {0x02, 0x01, 0x0D, 0x55, 0x55, 0x55, 0x55, 0x55}));
    auto heard = tester.take();
    ASSERT_EQ(heard.size(), 2u);
    std::sort(heard.begin(), heard.end(), [](const BusFrame& a, const BusFrame& b) { return a.id < b.id; });
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(heard[i].id, 0x7E8u + i);
        EXPECT_EQ(bytesOf(heard[i]), (Bytes{0x03, 0x41, 0x0D, 0x00, 0xAA, 0xAA, 0xAA, 0xAA}));
    }
    // A physical request reaches one of them.
    tester.send(frame(0x7E1, {0x02, 0x3E, 0x00}));
    heard = tester.take();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].id, 0x7E9u);
}

TEST_F(DiagnosticEcuTest, AnswersCanFdRequestsInCanFdFrames) {
    add(EcuSetup{});
    const uint8_t fdBrs = BusFrame::kFd | BusFrame::kBitRateSwitch;
    tester.send(frame(0x7E0, {0x02, 0x3E, 0x00}, fdBrs));
    auto heard = tester.take();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].flags, fdBrs);
    EXPECT_EQ(bytesOf(heard[0]), (Bytes{0x02, 0x7E, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));

    // 20 bytes fit one CAN FD single frame (escape length), rounded up to 24 bytes.
    tester.send(frame(0x7E0, {0x03, 0x22, 0xF1, 0x90}, BusFrame::kFd));
    heard = tester.take();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].flags, BusFrame::kFd);
    Bytes expected{0x00, 0x14, 0x62, 0xF1, 0x90};
    const auto vin = text("WZLSMV12345678901");
    expected.insert(expected.end(), vin.begin(), vin.end());
    expected.insert(expected.end(), {0xAA, 0xAA});
    EXPECT_EQ(bytesOf(heard[0]), expected);

    // The download announces the longer transfer-data requests CAN FD carries.
    for (const auto& request : {Bytes{0x02, 0x10, 0x03}, Bytes{0x02, 0x10, 0x02}}) {
        tester.send(frame(0x7E0, request, BusFrame::kFd));
    }
    tester.send(frame(0x7E0, {0x02, 0x27, 0x01}, BusFrame::kFd));
    heard = tester.take();
    ASSERT_EQ(heard.size(), 3u);
    const auto seed = bytesOf(heard[2]);
    ASSERT_EQ(seed[1], 0x67);
    Bytes key{0x06, 0x27, 0x02};
    hx::wire::putU32(key, uds::securityKey(hx::wire::getU32(seed, 3), 0x5A17C3E9));
    tester.send(frame(0x7E0, key, BusFrame::kFd));
    tester.take();
    tester.send(frame(0x7E0, {0x05, 0x34, 0x00, 0x11, 0x00, 0x10}, BusFrame::kFd));
    heard = tester.waitFor(2); // response pending, then the answer after the erase time
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(bytesOf(heard[0]), (Bytes{0x03, 0x7F, 0x34, 0x78, 0xAA, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(bytesOf(heard[1]), (Bytes{0x04, 0x74, 0x20, 0x10, 0x1C, 0xAA, 0xAA, 0xAA}));
}

TEST_F(DiagnosticEcuTest, ExtendedAddressingWith29BitIds) {
    EcuSetup setup;
    setup.extendedId = true;
    setup.requestId = 0x18DA40F1;
    setup.responseId = 0x18DAF140;
    setup.functionalId = 0x18DB33F1;
    setup.address = 0x40;
    add(setup);
    tester.send(frame(0x18DA40F1, {0x40, 0x02, 0x3E, 0x00}, BusFrame::kExtended));
    tester.send(frame(0x18DB33F1, {0x40, 0x01, 0x04}, BusFrame::kExtended));
    auto heard = tester.take();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].id, 0x18DAF140u);
    EXPECT_EQ(heard[0].flags, BusFrame::kExtended);
    EXPECT_EQ(bytesOf(heard[0]), (Bytes{0x40, 0x02, 0x7E, 0x00, 0xAA, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(bytesOf(heard[1]), (Bytes{0x40, 0x01, 0x44, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));

    // A multi-frame answer carries the address byte in every frame; flow control comes with it.
    tester.send(frame(0x18DA40F1, {0x40, 0x03, 0x22, 0xF1, 0x90}, BusFrame::kExtended));
    heard = tester.take();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(bytesOf(heard[0]), (Bytes{0x40, 0x10, 0x14, 0x62, 0xF1, 0x90, 'W', 'Z'}));
    tester.send(frame(0x18DA40F1, {0x40, 0x30, 0x00, 0x00}, BusFrame::kExtended));
    heard = tester.take();
    ASSERT_EQ(heard.size(), 3u); // 5 + 6 + 6 + 3
    EXPECT_EQ(bytesOf(heard[2]), (Bytes{0x40, 0x23, '9', '0', '1', 0xAA, 0xAA, 0xAA}));

    // Another address byte, or an 11-bit frame on the same id, is not for it.
    tester.send(frame(0x18DA40F1, {0x41, 0x02, 0x3E, 0x00}, BusFrame::kExtended));
    tester.send(frame(0x18DA40F1 & 0x7FF, {0x40, 0x02, 0x3E, 0x00}));
    EXPECT_TRUE(tester.take().empty());
}

TEST_F(DiagnosticEcuTest, TransportFaults) {
    EcuSetup silent;
    silent.silent = true;
    add(silent);
    tester.send(frame(0x7E0, {0x02, 0x3E, 0x00}));
    tester.send(frame(0x7E0, {0x10, 0x09, 0x22, 0xF1, 0x90, 0xF1, 0x87, 0xF1})); // no flow control either
    EXPECT_TRUE(tester.take().empty());
    ecus.clear();

    EcuSetup stalling;
    stalling.stallAfter = 2;
    stalling.dids = {{0x0100, Bytes(40, 0x5A)}}; // 43 bytes: first frame and 6 consecutive frames
    add(stalling);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        tester.send(frame(0x7E0, {0x03, 0x22, 0x01, 0x00}));
        auto heard = tester.take();
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(bytesOf(heard[0])[0], 0x10);
        tester.send(frame(0x7E0, {0x30, 0x00, 0x00}));
        heard = tester.take();
        ASSERT_EQ(heard.size(), 2u); // then nothing more of this answer
        EXPECT_EQ(bytesOf(heard[1])[0], 0x22);
        // Later requests are answered again.
        tester.send(frame(0x7E0, {0x02, 0x3E, 0x00}));
        heard = tester.take();
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(bytesOf(heard[0]), (Bytes{0x02, 0x7E, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
    }
}

TEST_F(DiagnosticEcuTest, ALateAnswerIsAnnouncedAndFollowsAfterItsDelay) {
    EcuSetup setup;
    setup.responseDelayMs = 80;
    setup.p2Ms = 50;
    add(setup);
    const auto start = std::chrono::steady_clock::now();
    tester.send(frame(0x7E0, {0x02, 0x3E, 0x00}));
    const auto heard = tester.waitFor(2);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(bytesOf(heard[0]), (Bytes{0x03, 0x7F, 0x3E, 0x78, 0xAA, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(bytesOf(heard[1]), (Bytes{0x02, 0x7E, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms); // never earlier than the delay
}

} // namespace
