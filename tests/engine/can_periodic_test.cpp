// Periodic messages: each goes on the bus on the module's timer at its interval, is echoed to the
// module's client, and stops when told.
#include "can_fixture.h"

using namespace hx::engine::test;
using hx::wire::Bytes;

namespace {

Bytes periodic(uint32_t intervalMs, uint32_t id, const Bytes& payload) {
    Bytes b;
    hx::wire::putU32(b, intervalMs);
    b.push_back(0);
    b.push_back(0);
    hx::wire::putU32(b, id);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

TEST_F(CanTest, PeriodicMessagesArriveAtTheirIntervalAndStop) {
    open();
    const uint8_t sender = openCan(kCanType, 1, canInit());
    const uint8_t listener = openCan(kCanType, 1, canInit());
    ok(13, listener, Bytes{1, 0, 1, 0, 0});
    const auto fast = ok(7, sender, periodic(20, 0x100, {0x01}));
    const auto slow = ok(7, sender, periodic(50, 0x200, {0x02}));
    ASSERT_EQ(fast.size(), 1u);
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_NE(fast[0], slow[0]);
    EXPECT_NE(fast[0], 0);

    // The listener hears each on the bus; the time stamps keep the interval (never early).
    std::vector<uint32_t> fastTimes;
    std::vector<uint32_t> slowTimes;
    while (fastTimes.size() < 6 || slowTimes.size() < 3) {
        const auto r = nextRecord(listener);
        ASSERT_TRUE(r) << "periodic frames stopped coming";
        ASSERT_EQ(r->flags, 0x00);
        (r->id == 0x100 ? fastTimes : slowTimes).push_back(r->time);
        ASSERT_EQ(r->payload, (Bytes{static_cast<uint8_t>(r->id == 0x100 ? 1 : 2)}));
    }
    // The schedule runs from the start, so a late frame (a busy machine) is followed by a shorter
    // gap; over several frames they keep their interval (generous bounds both ways).
    EXPECT_GE(fastTimes[5] - fastTimes[0], 5 * 20000u / 2);
    EXPECT_LT(fastTimes[5] - fastTimes[0], 5 * 20000u * 5);
    EXPECT_GE(slowTimes[2] - slowTimes[0], 2 * 50000u / 2);
    // The sender's client gets the echoes.
    const auto echo = nextRecord(sender);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->flags, 0x03);

    // Stop one: only the other goes on.
    EXPECT_EQ(ok(9, sender, fast), Bytes{});
    EXPECT_TRUE(refused(9, sender, fast));
    notes.clear();
    size_t slowSeen = 0;
    while (slowSeen < 3) {
        const auto r = nextRecord(listener);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->id, 0x200u) << "a stopped periodic message was sent";
        ++slowSeen;
    }
    // Stop all: nothing more within several intervals.
    EXPECT_EQ(ok(11, sender), Bytes{});
    notes.clear();
    EXPECT_FALSE(nextRecord(listener, 200ms));
}

TEST_F(CanTest, ClosingOrReinitialisingTheModuleEndsItsPeriodicMessages) {
    open();
    for (const bool close : {true, false}) {
        SCOPED_TRACE(close ? "closed" : "initialised again");
        const uint8_t sender = openCan(kCanType, 1, canInit());
        const uint8_t listener = openCan(kCanType, 1, canInit());
        ok(13, listener, Bytes{1, 0, 1, 0, 0});
        ok(7, sender, periodic(10, 0x300, {}));
        ASSERT_TRUE(nextRecord(listener));
        if (close) {
            const auto closed = request(248, hx::wire::kSystemManagerId, Bytes{sender});
            ASSERT_TRUE(closed);
            EXPECT_EQ(closed->header.command, 247);
        } else {
            ok(1, sender, canInit());
        }
        notes.clear();
        EXPECT_FALSE(nextRecord(listener, 150ms));
    }
}

} // namespace
