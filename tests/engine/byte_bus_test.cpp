// The byte bus: delivery order and who hears what, detaching, and the time a message takes on
// the wire of each kind.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "byte_bus.h"
#include "vehicle.h"

using namespace hx::engine;
using namespace std::chrono_literals;
using hx::wire::Bytes;

namespace {

// Remembers what it heard and what it sent; optionally answers a message with another.
class Recorder : public ByteNode {
public:
    explicit Recorder(ByteBus* bus = nullptr) : bus_(bus) {}
    void onMessage(const ByteMessage& m) override {
        {
            std::lock_guard lock(mutex_);
            heard.push_back(m);
        }
        changed_.notify_all();
        if (bus_ && !m.bytes.empty() && m.bytes[0] == 0x68) {
            bus_->transmit({ByteMessage::Kind::Data, {0x48, m.bytes[1]}, {}}, this);
        }
    }
    void onSent(const ByteMessage& m) override {
        {
            std::lock_guard lock(mutex_);
            sent.push_back(m);
        }
        changed_.notify_all();
    }
    bool waitHeard(size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return heard.size() >= n; });
    }
    std::vector<ByteMessage> heard;
    std::vector<ByteMessage> sent;

private:
    ByteBus* bus_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

ByteMessage data(Bytes b) {
    return {ByteMessage::Kind::Data, std::move(b), {}};
}

TEST(ByteBus, ImmediateDeliversToOthersAndTellsTheSenderInOrderEvenWhenANodeAnswersFromItsCallback) {
    ByteBus bus(ByteBusKind::J1850Vpw, BusTimingMode::Immediate);
    Recorder tester;
    Recorder ecu(&bus);
    bus.attach(tester);
    bus.attach(ecu);
    bus.transmit(data({0x68, 0x01}), &tester);
    bus.transmit(data({0x68, 0x02}), &tester);
    // Both answers came before transmit returned, each after the request it answers.
    ASSERT_EQ(tester.heard.size(), 2u);
    EXPECT_EQ(tester.heard[0].bytes, (Bytes{0x48, 0x01}));
    EXPECT_EQ(tester.heard[1].bytes, (Bytes{0x48, 0x02}));
    ASSERT_EQ(tester.sent.size(), 2u);
    EXPECT_EQ(tester.sent[0].bytes, (Bytes{0x68, 0x01}));
    EXPECT_LE(tester.sent[0].time, tester.heard[0].time);
    EXPECT_LE(tester.heard[0].time, tester.sent[1].time);
    EXPECT_EQ(ecu.heard.size(), 2u) << "a sender does not hear itself";
    EXPECT_EQ(ecu.sent.size(), 2u);
}

TEST(ByteBus, DetachedNodeHearsNothingMore) {
    for (const auto timing : {BusTimingMode::Immediate, BusTimingMode::WireTime}) {
        // The nodes outlive the bus: its thread may still be telling them about the last message.
        Recorder a;
        Recorder b;
        Recorder c;
        ByteBus bus(ByteBusKind::KLine, timing);
        bus.setRate(115200);
        bus.attach(a);
        bus.attach(b);
        bus.attach(c);
        bus.transmit(data({1}), &a);
        ASSERT_TRUE(c.waitHeard(1));
        bus.detach(b);
        bus.transmit(data({2}), &a);
        ASSERT_TRUE(c.waitHeard(2));
        EXPECT_EQ(b.heard.size(), 1u);
    }
}

TEST(ByteBus, WireTimeStampsFollowEachOtherByTheirTimeOnTheWire) {
    Recorder tester;
    Recorder ecu;
    ByteBus bus(ByteBusKind::KLine, BusTimingMode::WireTime);
    bus.setRate(1200); // slow enough that the second is queued long before the first has ended
    bus.attach(tester);
    bus.attach(ecu);
    const auto before = BusClock::now();
    bus.transmit(data({1, 2, 3, 4, 5}), &tester);
    bus.transmit(data({6, 7}), &tester);
    ASSERT_TRUE(ecu.waitHeard(2));
    const auto first = byteWireTime(ByteBusKind::KLine, 1200, ecu.heard[0]);
    EXPECT_GE(ecu.heard[0].time - before, first);
    EXPECT_EQ(ecu.heard[1].time - ecu.heard[0].time, byteWireTime(ByteBusKind::KLine, 1200, ecu.heard[1]));
    EXPECT_GE(BusClock::now(), ecu.heard[1].time) << "delivered only once its time has passed";
}

TEST(ByteBus, WireTimeOfEachKind) {
    struct Case {
        ByteBusKind kind;
        uint32_t baud;
        ByteTiming timing;
        ByteMessage m;
        std::chrono::nanoseconds expected;
    };
    const Case cases[] = {
        // 10 bits a byte: 3 bytes at 10400 baud.
        {ByteBusKind::KLine, 10400, {}, data({1, 2, 3}), 30 * 1000000000ns / 10400},
        // Parity makes it 11 bits; the sender's inter-byte time goes between bytes.
        {ByteBusKind::Sci, 7812, {true, 5ms, 0ms, 50ms}, data({1, 2, 3}), 33 * 1000000000ns / 7812 + 10ms},
        {ByteBusKind::GmUart, 0, {}, data({1}), 10 * 1000000000ns / 8192},
        {ByteBusKind::J1850Vpw, 10400, {}, data({1, 2, 3, 4}), 200us + 32 * 96us + 200us},
        {ByteBusKind::J1850Pwm, 41600, {}, data({1, 2}), 48us + 16 * 24us + 72us},
        {ByteBusKind::J1850Vpw, 10400, {}, {ByteMessage::Kind::Break, {}, {}}, 300us},
        {ByteBusKind::KLine, 10400, {}, {ByteMessage::Kind::FiveBaudAddress, {0x33}, {}}, 2000ms},
        {ByteBusKind::KLine, 10400, {}, {ByteMessage::Kind::WakeUp, {}, {}}, 50ms},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(byteWireTime(c.kind, c.baud, c.timing, c.m), c.expected)
            << "kind " << int(c.kind) << " message kind " << int(c.m.kind);
    }
}

TEST(ByteBus, ScenarioLinesChooseTheTimingOfTheBusTheVehicleHandsOut) {
    const auto parsed = parseScenario("[device]\nline = pwm wire\nline = gmuart@1\nline = kline immediate\n");
    ASSERT_TRUE(parsed.scenario) << (parsed.errors.empty() ? "" : parsed.errors[0]);
    Vehicle vehicle(parsed.scenario->devices.at(0));
    EXPECT_EQ(&vehicle.byteBus(ByteBusKind::J1850Pwm, 10), &vehicle.byteBus(ByteBusKind::J1850Pwm, 2));
    EXPECT_EQ(vehicle.byteBus(ByteBusKind::J1850Pwm, 10).timing(), BusTimingMode::WireTime);
    EXPECT_EQ(vehicle.byteBus(ByteBusKind::GmUart, 1).timing(), BusTimingMode::Immediate);
    EXPECT_NE(&vehicle.byteBus(ByteBusKind::GmUart, 1), &vehicle.byteBus(ByteBusKind::GmUart, 9));
    EXPECT_EQ(&vehicle.byteBus(ByteBusKind::KLine, 0), &vehicle.byteBus(ByteBusKind::KLine, 7));
    EXPECT_EQ(vehicle.byteBus(ByteBusKind::J1850Vpw, 2).kind(), ByteBusKind::J1850Vpw);

    for (const char* bad : {"line = can", "line = kline@x", "line = vpw slow", "line = sci@0", "line = "}) {
        const auto r = parseScenario(std::string("[device]\n") + bad + "\n");
        EXPECT_FALSE(r.scenario) << bad;
    }
}

} // namespace
