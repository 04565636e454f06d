#include <gtest/gtest.h>

#include "hx/wire/codes.h"
#include "hx/wire/segment.h"

using namespace hx::wire;

namespace {
Bytes start(uint8_t id, uint32_t total) {
    Bytes b{seg::kStart, id};
    putU32(b, total);
    return b;
}
Bytes continuation(uint8_t id, uint16_t n, const Bytes& data) {
    Bytes b{seg::kContinuation, id};
    putU16(b, n);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
Bytes announce(uint8_t slot, uint32_t total, uint16_t size) {
    Bytes b{seg::kAnnounce, slot};
    putU32(b, total);
    putU16(b, size);
    return b;
}
Bytes segment(uint8_t slot, uint16_t n, const Bytes& data) {
    Bytes b{seg::kSegment, slot};
    putU16(b, n);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
} // namespace

TEST(InboundReassembler, ReassemblesInterleavedTransfersPerModule) {
    InboundReassembler r;
    EXPECT_EQ(r.feed(1, start(7, 5)).outcome, SegmentOutcome::Started);
    EXPECT_EQ(r.feed(2, start(7, 2)).outcome, SegmentOutcome::Started); // same id, other module
    EXPECT_EQ(r.feed(1, continuation(7, 0, {1, 2, 3})).outcome, SegmentOutcome::Pending);
    const auto other = r.feed(2, continuation(7, 0, {9, 9}));
    EXPECT_EQ(other.outcome, SegmentOutcome::Complete);
    EXPECT_EQ(other.message, (Bytes{9, 9}));
    const auto done = r.feed(1, continuation(7, 1, {4, 5}));
    EXPECT_EQ(done.outcome, SegmentOutcome::Complete);
    EXPECT_EQ(done.message, (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(r.openCount(), 0u);
    const auto whole = r.feed(1, Bytes{seg::kWhole, 0xAB, 0xCD});
    EXPECT_EQ(whole.outcome, SegmentOutcome::Whole);
    EXPECT_EQ(whole.message, (Bytes{0xAB, 0xCD}));
}

TEST(InboundReassembler, RefusesWhatWouldOverrunOrCannotBeTrusted) {
    InboundReassembler r;
    EXPECT_EQ(r.feed(1, continuation(3, 0, {1})).outcome, SegmentOutcome::NoStart);
    EXPECT_EQ(r.feed(1, start(3, 0)).outcome, SegmentOutcome::Refused);
    EXPECT_EQ(r.feed(1, start(3, kMaxSegmentedTotal + 1)).outcome, SegmentOutcome::Refused);
    EXPECT_EQ(r.feed(1, Bytes{seg::kStart, 3, 0, 0}).outcome, SegmentOutcome::Refused); // cut short

    r.feed(1, start(3, 4));
    EXPECT_EQ(r.feed(1, continuation(3, 0, {1, 2, 3, 4, 5})).outcome, SegmentOutcome::Refused);
    EXPECT_EQ(r.openCount(), 0u); // the overrun dropped the transfer

    r.feed(1, start(3, 4));
    EXPECT_EQ(r.feed(1, continuation(3, 1, {1})).outcome, SegmentOutcome::OutOfOrder);
    EXPECT_EQ(r.feed(1, continuation(3, 0, {1})).outcome, SegmentOutcome::NoStart);
    EXPECT_EQ(r.feed(1, Bytes{9}).outcome, SegmentOutcome::Refused);
    EXPECT_EQ(r.feed(1, Bytes{}).outcome, SegmentOutcome::Refused);
}

TEST(InboundReassembler, BoundsTheNumberOfOpenTransfers) {
    InboundReassembler r;
    const auto t0 = InboundReassembler::Clock::now();
    for (unsigned i = 0; i < kMaxOpenReassemblies + 5; ++i) {
        r.feed(static_cast<uint8_t>(i), start(0, 10), t0 + std::chrono::milliseconds(i));
    }
    EXPECT_EQ(r.openCount(), kMaxOpenReassemblies);
    // The oldest were dropped, the newest survive.
    EXPECT_EQ(r.feed(0, continuation(0, 0, {1})).outcome, SegmentOutcome::NoStart);
    EXPECT_EQ(r.feed(static_cast<uint8_t>(kMaxOpenReassemblies + 4), continuation(0, 0, {1})).outcome,
              SegmentOutcome::Pending);
}

TEST(SegmentSlots, AllocateAnnounceAndReceiveEverySegment) {
    SegmentSlots s;
    const auto a = s.feed(Bytes{seg::kAllocate});
    ASSERT_EQ(a.outcome, SlotOutcome::Allocated);
    EXPECT_EQ(a.slot, 0);
    EXPECT_EQ(s.feed(announce(a.slot, 5, 2)).outcome, SlotOutcome::Announced); // 3 segments
    EXPECT_EQ(s.feed(segment(a.slot, 0, {1, 2})).outcome, SlotOutcome::Segment);
    EXPECT_EQ(s.feed(segment(a.slot, 1, {3, 4})).outcome, SlotOutcome::Segment);
    const Bytes lastInput = segment(a.slot, 2, {5});
    const auto last = s.feed(lastInput); // the result views into its input
    EXPECT_EQ(last.outcome, SlotOutcome::LastSegment);
    EXPECT_EQ(Bytes(last.data.begin(), last.data.end()), Bytes{5});
    EXPECT_FALSE(s.isAllocated(a.slot));
    EXPECT_EQ(s.feed(segment(a.slot, 3, {6})).outcome, SlotOutcome::Refused);
}

TEST(SegmentSlots, RefusesBadAnnouncementsAndOverruns) {
    SegmentSlots s;
    const uint8_t slot = s.feed(Bytes{seg::kAllocate}).slot;
    struct Case {
        Bytes data;
        const char* why;
    };
    const std::vector<Case> refused{
        {announce(slot, 10, 0), "segment size 0"},
        {announce(slot, 0, 4), "total 0"},
        {announce(slot, kMaxSegmentedTotal + 1, 4), "total too large"},
        {announce(14, 10, 4), "slot not allocated"},
        {announce(200, 10, 4), "slot out of range"},
        {Bytes{seg::kAnnounce, slot, 0, 0, 0, 10, 0, 4, 0}, "not exactly 8 bytes"},
        {segment(slot, 0, {1}), "segment before announcement"},
        {Bytes{7}, "unknown type"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(s.feed(c.data).outcome, SlotOutcome::Refused) << c.why;
    }
    ASSERT_EQ(s.feed(announce(slot, 6, 4)).outcome, SlotOutcome::Announced);
    EXPECT_EQ(s.feed(segment(slot, 0, {1, 2, 3, 4, 5})).outcome, SlotOutcome::Refused); // above size
    EXPECT_EQ(s.feed(segment(slot, 0, {1, 2, 3, 4})).outcome, SlotOutcome::Segment);
    EXPECT_EQ(s.feed(segment(slot, 1, {1, 2, 3})).outcome, SlotOutcome::Refused); // past the total
    EXPECT_EQ(s.feed(segment(slot, 1, {1, 2})).outcome, SlotOutcome::LastSegment);
}

TEST(SegmentSlots, FifteenSlotsAndIdleOnesAreReclaimed) {
    SegmentSlots s;
    const auto t0 = SegmentSlots::Clock::now();
    for (unsigned i = 0; i < kSegmentSlotCount; ++i) {
        EXPECT_EQ(s.feed(Bytes{seg::kAllocate}, t0).outcome, SlotOutcome::Allocated);
    }
    EXPECT_EQ(s.feed(Bytes{seg::kAllocate}, t0 + kSegmentSlotIdleTimeout).outcome, SlotOutcome::Refused);
    const auto later = s.feed(Bytes{seg::kAllocate}, t0 + kSegmentSlotIdleTimeout + Millis{1});
    EXPECT_EQ(later.outcome, SlotOutcome::Allocated);
    EXPECT_EQ(later.slot, 0);
}

TEST(SegmentSlots, ATransferInProgressKeepsItsSlot) {
    SegmentSlots s;
    const auto t0 = SegmentSlots::Clock::now();
    const uint8_t slot = s.feed(Bytes{seg::kAllocate}, t0).slot;
    ASSERT_EQ(s.feed(announce(slot, 8, 2), t0).outcome, SlotOutcome::Announced); // 4 segments
    EXPECT_EQ(s.feed(segment(slot, 0, {1, 2}), t0 + Millis{1500}).outcome, SlotOutcome::Segment);
    // Announced again mid-transfer: refused, the transfer goes on as announced first.
    EXPECT_EQ(s.feed(announce(slot, 100, 50), t0 + Millis{1600}).outcome, SlotOutcome::Refused);
    EXPECT_EQ(s.feed(segment(slot, 1, {3, 4}), t0 + Millis{3000}).outcome, SlotOutcome::Segment);
    // More than 2000 ms after it was allocated, but not idle: another allocation leaves it alone.
    const auto other = s.feed(Bytes{seg::kAllocate}, t0 + Millis{3500});
    ASSERT_EQ(other.outcome, SlotOutcome::Allocated);
    EXPECT_NE(other.slot, slot);
    EXPECT_EQ(s.feed(segment(slot, 2, {5, 6}), t0 + Millis{3600}).outcome, SlotOutcome::Segment);
    EXPECT_EQ(s.feed(segment(slot, 3, {7, 8}), t0 + Millis{3700}).outcome, SlotOutcome::LastSegment);
}

TEST(InboundReassembler, ARefusedStartDropsTheTransferItWouldReplace) {
    InboundReassembler r;
    ASSERT_EQ(r.feed(1, start(3, 5)).outcome, SegmentOutcome::Started);
    ASSERT_EQ(r.feed(1, continuation(3, 0, {1, 2})).outcome, SegmentOutcome::Pending);
    EXPECT_EQ(r.feed(1, start(3, 0)).outcome, SegmentOutcome::Refused);
    EXPECT_EQ(r.feed(1, continuation(3, 1, {3, 4, 5})).outcome, SegmentOutcome::NoStart);
    EXPECT_EQ(r.openCount(), 0u);
}
