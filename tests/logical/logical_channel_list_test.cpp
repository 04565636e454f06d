// The logical channel list: its records, the flow-control filter each ISO 15765 record keeps on the
// logical channel's own device channel, and the refusals of a record.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "hx/passthru/logical/logical_channel_list.h"
#include "logical_fixture.h"

namespace hx::passthru::test {
namespace {

// Device channel given to the list as its parent's. The filter slots asserted below (20, 22)
// differ from it, so a filter started on the parent would show.
constexpr uint32_t kParentSlot = 1;

class LogicalListTest : public ::testing::Test {
protected:
    // Each list gets a lookup from channel ID to device channel, read from slotOf, with 0 for an
    // ID it does not hold. Setting an entry to 0 therefore stands for a channel whose device
    // channel is gone.
    std::unique_ptr<CLogicalChannelList> makeList() {
        return std::make_unique<CLogicalChannelList>(ChannelSetContext{&device, kParentSlot, nullptr},
                                                     [this](uint32_t id) {
                                                         const auto it = slotOf.find(id);
                                                         // An unknown ID yields 0 rather than inserting into
                                                         // slotOf, so a lookup never adds a channel.
                                                         return it == slotOf.end() ? 0u : it->second;
                                                     });
    }
    // Channel IDs 2.. get device channels 20..: different numbers, so a mix-up shows.
    uint32_t create(CLogicalChannelList& list, uint32_t channelId, const ISO15765_CHANNEL_DESCRIPTOR& d,
                    uint32_t protocol = ISO15765) {
        // The mapping is stored before createRecord because the list asks the lookup for the slot
        // the filter goes on: ID 2 gives slot 20, which the first test expects.
        slotOf[channelId] = channelId + 18;
        return list.createRecord(&d, protocol, channelId);
    }

    // The device outlives each list made inside a loop, so its started and stopped logs grow
    // across cases; the tests snapshot their sizes first.
    FilterDevice device;
    std::map<uint32_t, uint32_t> slotOf;
};

TEST_F(LogicalListTest, TheFlowControlFilterLivesOnTheLogicalChannelsDeviceChannel) {
    struct Case {
        const char* what;
        ISO15765_CHANNEL_DESCRIPTOR d;
        std::vector<uint8_t> mask, pattern, flowControl;
    };
    // Identifiers become big-endian bytes with an all-0xFF mask. 0x7E8 gives 00 00 07 E8, and the
    // remote 0x7E0 gives the flow-control bytes. With extended addressing a fifth byte is
    // appended: the local extended address 0xF1 to the pattern, the remote 0x10 to the flow
    // control.
    const Case cases[] = {
        {"11-bit, normal addressing",
         descriptor(0x7E8, 0x7E0),
         {0xFF, 0xFF, 0xFF, 0xFF},
         {0, 0, 7, 0xE8},
         {0, 0, 7, 0xE0}},
        {"29-bit, extended addressing, padded remote",
         descriptor(0x18DAF110, 0x18DA10F1, 0x180, 0x1C0, 0xF1, 0x10),
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0x18, 0xDA, 0xF1, 0x10, 0xF1},
         {0x18, 0xDA, 0x10, 0xF1, 0x10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh list per case, so record 2 and its filter start from nothing each time.
        auto list = makeList();
        const size_t starts = device.started().size();
        const size_t stops = device.stopped().size();
        ASSERT_EQ(create(*list, 2, c.d), STATUS_NOERROR);
        // Exactly one filter start per ISO 15765 record.
        ASSERT_EQ(device.started().size(), starts + 1);
        const StartedFilter f = device.started().back();
        EXPECT_EQ(f.slot, 20u);
        EXPECT_EQ(f.type, FLOW_CONTROL_FILTER);
        EXPECT_EQ(f.mask, c.mask);
        EXPECT_EQ(f.pattern, c.pattern);
        EXPECT_EQ(f.flowControl, c.flowControl);
        // The pattern carries the local transmit flags and the flow control the remote ones, as
        // the descriptor gave them.
        EXPECT_EQ(f.patternFlags, c.d.LocalTxFlags);
        EXPECT_EQ(f.flowControlFlags, c.d.RemoteTxFlags);
        EXPECT_TRUE(list->holds(2));
        EXPECT_EQ(list->firstLogicalChannel(), 2u);

        // Removal must stop the very filter ID the device returned, on the same slot 20, and a
        // second removal is refused.
        ASSERT_EQ(list->removeRecord(2), STATUS_NOERROR);
        ASSERT_EQ(device.stopped().size(), stops + 1);
        EXPECT_EQ(device.stopped().back().slot, 20u);
        EXPECT_EQ(device.stopped().back().filterId, f.filterId);
        EXPECT_FALSE(list->holds(2));
        EXPECT_EQ(list->removeRecord(2), ERR_INVALID_CHANNEL_ID);
        // Empty means the device holds no filter after the record is gone.
        EXPECT_TRUE(device.filters().empty());
    }
}

TEST_F(LogicalListTest, AnAddressInUseOnEitherSideIsRefused) {
    struct Case {
        const char* what;
        ISO15765_CHANNEL_DESCRIPTOR second;
        uint32_t expected;
    };
    // A clash on either identifier alone is refused. Padding on one side does not make an
    // otherwise clashing pair distinct, while 29-bit or extended-addressing flags on both sides
    // do.
    const Case cases[] = {
        {"same pair", descriptor(0x7E8, 0x7E0), ERR_NOT_UNIQUE},
        {"same remote", descriptor(0x7E9, 0x7E0), ERR_NOT_UNIQUE},
        {"same local", descriptor(0x7E8, 0x7E1), ERR_NOT_UNIQUE},
        {"same local, padding on the remote only", descriptor(0x7E8, 0x7E1, 0, 0x40), ERR_NOT_UNIQUE},
        {"same numbers as 29-bit identifiers", descriptor(0x7E8, 0x7E0, 0x100, 0x100), STATUS_NOERROR},
        {"same numbers, extended addressing", descriptor(0x7E8, 0x7E0, 0x80, 0x80), STATUS_NOERROR},
        {"another pair", descriptor(0x7E9, 0x7E1), STATUS_NOERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto list = makeList();
        ASSERT_EQ(create(*list, 2, descriptor(0x7E8, 0x7E0)), STATUS_NOERROR);
        const size_t starts = device.started().size();
        EXPECT_EQ(create(*list, 3, c.second), c.expected);
        // The list holds record 3 only when it was accepted.
        EXPECT_EQ(list->holds(3), c.expected == STATUS_NOERROR);
        // A refused record leaves nothing on the device.
        EXPECT_EQ(device.started().size(), starts + (c.expected == STATUS_NOERROR ? 1 : 0));
    }
    // Extended addresses differ in their fifth byte.
    auto list = makeList();
    // Same identifiers and flags as each other, so only the fifth byte tells these records apart.
    // Record 4's local pair (0x7E8, 2) clashes with record 3's, though its remote extended address
    // 3 is new.
    ASSERT_EQ(create(*list, 2, descriptor(0x7E8, 0x7E0, 0x80, 0x80, 1, 1)), STATUS_NOERROR);
    EXPECT_EQ(create(*list, 3, descriptor(0x7E8, 0x7E0, 0x80, 0x80, 2, 2)), STATUS_NOERROR);
    EXPECT_EQ(create(*list, 4, descriptor(0x7E8, 0x7E0, 0x80, 0x80, 2, 3)), ERR_NOT_UNIQUE);
}

TEST_F(LogicalListTest, FlagsLimitAndDeviceRefusals) {
    auto list = makeList();
    // Flags are checked before any filter is started, so both refusals leave the started log
    // empty.
    EXPECT_EQ(create(*list, 2, descriptor(0x7E8, 0x7E0, 0x40, 0)), ERR_INVALID_FLAGS);
    EXPECT_EQ(create(*list, 2, descriptor(0x7E8, 0x7E0, 0, 0x200)), ERR_INVALID_FLAGS);
    EXPECT_TRUE(device.started().empty());

    // The device refuses the filter: nothing is stored.
    device.filterResult = ERR_FAILED;
    // The device's own error code comes back and no record is kept.
    EXPECT_EQ(create(*list, 2, descriptor(0x7E8, 0x7E0, 0, 0x40)), ERR_FAILED);
    EXPECT_FALSE(list->holds(2));
    device.filterResult = STATUS_NOERROR;

    // Ten records, J1939 ones included; the eleventh is refused before the device is asked.
    ASSERT_EQ(create(*list, 2, descriptor(0x7E8, 0x7E0, 0, 0x40)), STATUS_NOERROR);
    // A null descriptor is accepted for this protocol, and this record starts no filter.
    ASSERT_EQ(list->createRecord(nullptr, 0x9700, 3), STATUS_NOERROR);
    // IDs 4 to 11 with distinct pairs, such as 0x704/0x604, bring the count to ten.
    for (uint32_t id = 4; id <= 11; ++id) {
        ASSERT_EQ(create(*list, id, descriptor(0x700 + id, 0x600 + id)), STATUS_NOERROR) << id;
    }
    EXPECT_TRUE(list->full());
    EXPECT_EQ(create(*list, 12, descriptor(0x7F0, 0x6F0)), ERR_EXCEEDED_LIMIT);
    EXPECT_EQ(list->createRecord(nullptr, 0x9700, 12), ERR_EXCEEDED_LIMIT);
    // Nine starts: record 2 plus records 4 to 11. The start the device refused earlier and the
    // filterless record add none, and neither does either refused eleventh.
    EXPECT_EQ(device.started().size(), 9u);

    // A stop the device refuses keeps the record; the J1939 record has no filter to stop.
    device.stopFilterResult = ERR_FAILED;
    // The device's stop error is returned and record 2 stays, so its filter can still be stopped
    // later.
    EXPECT_EQ(list->removeRecord(2), ERR_FAILED);
    EXPECT_TRUE(list->holds(2));
    device.stopFilterResult = STATUS_NOERROR;
    const size_t stops = device.stopped().size();
    EXPECT_EQ(list->removeRecord(3), STATUS_NOERROR);
    // No stop is made for the filterless record.
    EXPECT_EQ(device.stopped().size(), stops);
    // Record 2 is still the first logical channel once record 3 is gone.
    EXPECT_EQ(list->firstLogicalChannel(), 2u);
}

TEST_F(LogicalListTest, DestructionStopsEachFilterWhereItWasStarted) {
    auto list = makeList();
    ASSERT_EQ(create(*list, 2, descriptor(0x7E8, 0x7E0)), STATUS_NOERROR);
    ASSERT_EQ(create(*list, 3, descriptor(0x7E9, 0x7E1)), STATUS_NOERROR);
    ASSERT_EQ(create(*list, 4, descriptor(0x7EA, 0x7E2)), STATUS_NOERROR);
    // Channel 3 went first and its device channel now belongs to someone else: its filter went with it.
    slotOf[3] = 0;
    // Destroying the list stops the filters it still holds, asking the lookup for each slot at
    // that moment.
    list.reset();
    // Keyed by filter ID, so the check does not depend on the order of the stops.
    std::map<uint32_t, uint32_t> stoppedOn;
    for (const StoppedFilter& s : device.stopped()) {
        stoppedOn[s.filterId] = s.slot;
    }
    const auto started = device.started();
    EXPECT_EQ(stoppedOn,
              (std::map<uint32_t, uint32_t>{{started[0].filterId, 20}, {started[2].filterId, 22}}));
}

} // namespace
} // namespace hx::passthru::test
