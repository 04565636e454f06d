// Device-side filters: a module forwards a frame it hears only when a pass filter matches it and
// no block filter does; its own echoes are not filtered.
#include "can_fixture.h"

using namespace hx::engine::test;
using hx::wire::Bytes;

namespace {

struct Frame {
    uint32_t id;
    bool extended;
    Bytes payload;
};

Bytes writeOf(const Frame& f) {
    Bytes b{0, static_cast<uint8_t>(f.extended ? 1 : 0)};
    hx::wire::putU32(b, f.id);
    b.insert(b.end(), f.payload.begin(), f.payload.end());
    return b;
}

// [kind][width][mask length][pattern][mask]
Bytes filter(uint8_t kind, bool extended, const Bytes& pattern, const Bytes& mask) {
    Bytes b{kind, static_cast<uint8_t>(extended ? 1 : 0), static_cast<uint8_t>(mask.size())};
    b.insert(b.end(), pattern.begin(), pattern.end());
    b.insert(b.end(), mask.begin(), mask.end());
    return b;
}

constexpr uint32_t kMarker = 0x1FFFFFFF;

class CanFilters : public CanTest {
protected:
    void SetUp() override {
        open();
        talker = openCan(kCanType, 1, canInit());
        listener = openCan(kCanType, 1, canInit(500000, 3 + 8));
        // The marker frame (29-bit) always passes: it shows where the frames of a case end.
        ok(13, listener, filter(1, true, {0x1F, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}));
    }

    // Writes the frames and the marker from the talker; the identifiers the listener forwarded.
    std::vector<uint32_t> heard(const std::vector<Frame>& frames) {
        for (const auto& f : frames) {
            EXPECT_EQ(ok(5, talker, writeOf(f)), Bytes{});
        }
        EXPECT_EQ(ok(5, talker, writeOf({kMarker, true, {}})), Bytes{});
        std::vector<uint32_t> ids;
        for (;;) {
            const auto r = nextRecord(listener);
            if (!r || r->id == kMarker) {
                EXPECT_TRUE(r) << "marker missing";
                return ids;
            }
            EXPECT_EQ(r->flags & 0x03, 0) << "an echo reached the listener";
            ids.push_back(r->id);
        }
    }

    uint8_t talker = 0;
    uint8_t listener = 0;
};

TEST_F(CanFilters, PassAndBlockFiltersDecideWhatIsForwarded) {
    const std::vector<Frame> frames = {
        {0x123, false, {0xAA}}, {0x124, false, {0xBB}}, {0x123, true, {0xAA}}, {0x123, false, {}}};
    EXPECT_EQ(heard(frames), std::vector<uint32_t>{}) << "no filter of that width: nothing passes";

    const auto h = ok(13, listener, filter(1, false, {0, 0, 0x01, 0x23}, {0xFF, 0xFF, 0xFF, 0xFF}));
    ASSERT_EQ(h.size(), 1u);
    EXPECT_NE(h[0], 0);
    EXPECT_EQ(heard(frames), (std::vector<uint32_t>{0x123, 0x123})) << "11-bit 0x123 only, not 29-bit 0x123";

    // A data byte in the mask; a frame shorter than the mask does not match.
    const auto d =
        ok(13, listener, filter(1, false, {0, 0, 0x01, 0x24, 0xBB}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(heard({{0x124, false, {0xBB}}, {0x124, false, {0xBC}}, {0x124, false, {}}}),
              std::vector<uint32_t>{0x124});

    // A block filter wins over the pass filters.
    const auto b = ok(13, listener, filter(2, false, {0, 0, 0x01, 0x20}, {0xFF, 0xFF, 0xFF, 0xF0}));
    EXPECT_EQ(heard(frames), std::vector<uint32_t>{}) << "0x12x blocked";

    // Stopping the block filter passes them again; stopping a filter twice is refused.
    EXPECT_EQ(ok(15, listener, b), Bytes{});
    EXPECT_TRUE(refused(15, listener, b));
    EXPECT_EQ(heard(frames), (std::vector<uint32_t>{0x123, 0x124, 0x123}));
    EXPECT_NE(d, h);
}

TEST_F(CanFilters, StopAllFiltersForwardsNothingMore) {
    ok(13, listener, filter(1, false, {0}, {0}));
    EXPECT_EQ(heard({{0x7FF, false, {1}}}), std::vector<uint32_t>{0x7FF});
    EXPECT_EQ(ok(17, listener), Bytes{});
    for (int i = 0; i < 2; ++i) {
        ok(5, talker, writeOf({0x7FF, false, {1}}));
    }
    EXPECT_FALSE(nextRecord(listener, 100ms));
    // Handles are handed out again from 1.
    EXPECT_EQ(ok(13, listener, filter(1, false, {0}, {0})), Bytes{1});
}

TEST_F(CanFilters, EchoesAreNotFiltered) {
    ok(5, listener, writeOf({0x555, false, {1, 2}}));
    const auto echo = nextRecord(listener);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->id, 0x555u);
    EXPECT_EQ(echo->flags, 0x03);
}

} // namespace
