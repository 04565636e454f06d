/*
 * Checks CProtocolManager: channel IDs drawn from 1 to 99 with the lowest free reused, class
 * lookup through a CChannelFactory that registers protocols as physical or logical, per-protocol
 * limits on open channels, and refusal of protocols that share resources with an open one. The
 * manager is built on first use, after the fixture's registrations and any a test adds. A separate
 * table-driven test calls protocolsConflict directly with the new protocol first and the open one
 * second.
 */
#include <gtest/gtest.h>

#include <string>

#include "channel_fixture.h"
#include "hx/passthru/channels/protocol_manager.h"
#include "hx/passthru/channels/resource_conflicts.h"
#include "hx/passthru/last_error.h"

namespace hx::passthru::test {
namespace {

// The creator ignores its second argument and makes an AcceptAllChannel for every registered
// protocol.
ChannelCreator plainChannel() {
    return
        [](const ChannelContext& context, uint32_t) { return std::make_unique<AcceptAllChannel>(context); };
}

class ProtocolManagerTest : public ChannelTest {
protected:
    ProtocolManagerTest() {
        // These IDs get physical classes; 0x06 and the range 0x9280 to 0x9284 get logical ones
        // only, which the invalid-protocol test relies on.
        for (uint32_t id : {0x01u, 0x02u, 0x03u, 0x04u, 0x05u, 0x07u, 0x8004u, 0x8008u, 0x8011u, 0x8013u,
                            0x8015u, 0x9001u, 0x9002u, 0x9281u, 0x9701u}) {
            factory.registerPhysical(id, plainChannel());
        }
        factory.registerLogical(0x06, plainChannel());
        factory.registerLogical(0x9280, 0x9284, plainChannel());
    }
    CProtocolManager& manager() {
        // Built lazily, so a test can register more creators, as the 0x800F test does, before the
        // first create.
        if (!manager_) {
            ChannelContext context;
            context.pump = &pump;
            manager_ = std::make_unique<CProtocolManager>(context, factory);
        }
        return *manager_;
    }
    uint32_t create(uint32_t protocol, bool logical = false) {
        uint32_t id = 0;
        const uint32_t status = manager().createChannel(protocol, &device, &id, logical);
        // A status is returned as 1000 plus itself, so one comparison covers both IDs and errors;
        // IDs never reach 1000 since the table holds 99.
        return status == STATUS_NOERROR ? id : 1000 + status;
    }

    CChannelFactory factory;
    std::unique_ptr<CProtocolManager> manager_; // destroyed before the fixture's device and pump
    // Resetting the manager here disconnects its channels while the fixture's device and pump
    // still exist.
    void TearDown() override { manager_.reset(); }
};

TEST_F(ProtocolManagerTest, GivesTheLowestFreeIdAndReusesDeletedOnes) {
    EXPECT_EQ(create(0x01), 1u);
    EXPECT_EQ(create(0x03), 2u);
    EXPECT_EQ(create(0x05), 3u);
    // Deleting ID 1 frees it, and the next create takes 1 again instead of 4.
    ASSERT_EQ(manager().deleteChannel(1), STATUS_NOERROR);
    EXPECT_FALSE(manager().isValidChannel(1));
    EXPECT_EQ(create(0x01), 1u);
    EXPECT_EQ(manager().protocolOf(1), 0x01u);
    EXPECT_EQ(manager().protocolOf(3), 0x05u);
    EXPECT_NE(manager().channel(3), nullptr);
}

TEST_F(ProtocolManagerTest, TheHundredthChannelIsRefusedAndTheTableStaysAsItWas) {
    for (uint32_t expected = 1; expected <= 99; ++expected) {
        ASSERT_EQ(create(0x06, true), expected);
    }
    uint32_t id = 12345;
    // The hundredth create fails with ERR_FAILED, leaves the caller's ID untouched and adds no
    // channel 100.
    EXPECT_EQ(manager().createChannel(0x06, &device, &id, true), ERR_FAILED);
    EXPECT_EQ(id, 12345u);
    EXPECT_EQ(lastErrorText(), "Prot Mansger : Cannot create new channel");
    EXPECT_FALSE(manager().isValidChannel(100));
    // Freeing 57 in the middle of a full table makes it the lowest free ID.
    ASSERT_EQ(manager().deleteChannel(57), STATUS_NOERROR);
    EXPECT_EQ(create(0x06, true), 57u);
}

TEST_F(ProtocolManagerTest, IdsOutsideTheTableAreNoChannels) {
    // 0 and 100 are outside the table and 0xFFFFFFFF is far past it; 5 is in range but no channel
    // was made.
    for (uint32_t id : {0u, 100u, 0xFFFFFFFFu, 5u}) {
        EXPECT_FALSE(manager().isValidChannel(id)) << id;
        EXPECT_EQ(manager().channel(id), nullptr) << id;
        EXPECT_EQ(manager().deleteChannel(id), ERR_INVALID_CHANNEL_ID) << id;
    }
}

TEST_F(ProtocolManagerTest, ProtocolsWithoutAClassAreRefusedAsInvalid) {
    EXPECT_EQ(create(0x08), 1000 + ERR_INVALID_PROTOCOL_ID);
    EXPECT_EQ(create(0x00), 1000 + ERR_INVALID_PROTOCOL_ID);
    EXPECT_EQ(create(0x05, true), 1000 + ERR_INVALID_PROTOCOL_ID); // no logical class for CAN
    EXPECT_EQ(create(0x06), 1000 + ERR_INVALID_PROTOCOL_ID);       // ISO 15765 is logical only
    EXPECT_EQ(create(0x06, true), 1u);
}

TEST_F(ProtocolManagerTest, AnObjectThatCannotBeMadeFailsWithTheManagersText) {
    factory.registerPhysical(
        0x800F, [](const ChannelContext&, uint32_t) { return std::unique_ptr<CProtocolBase>(); });
    EXPECT_EQ(create(0x800F), 1000 + ERR_FAILED);
    EXPECT_EQ(lastErrorText(), "Prot Manager : Cannot create Protocol Object");
    EXPECT_EQ(create(0x05), 1u);
}

TEST_F(ProtocolManagerTest, DeletingAConnectedChannelDisconnectsIt) {
    const uint32_t id = create(0x05);
    CProtocolBase* channel = manager().channel(id);
    // Only a connected channel holds a device slot, so the slot count shows whether the delete
    // disconnected it.
    ASSERT_EQ(channel->vConnect(CAN, 0, 500000, 1, 0, nullptr, nullptr, nullptr, 0), STATUS_NOERROR);
    ASSERT_EQ(device.openSlots(), 1u);
    ASSERT_EQ(manager().deleteChannel(id), STATUS_NOERROR);
    EXPECT_EQ(device.openSlots(), 0u);
    EXPECT_FALSE(manager().isValidChannel(id));
}

struct LimitCase {
    uint32_t protocol;
    uint32_t allowed;
};

TEST_F(ProtocolManagerTest, LimitsHowManyChannelsOfOneProtocolAreOpen) {
    // Protocol 0x05 allows one open channel, 0x8011 two and 0x8004 four; deleteAll clears the
    // table so each case starts empty.
    for (const LimitCase& c : {LimitCase{0x05, 1}, LimitCase{0x8011, 2}, LimitCase{0x8004, 4}}) {
        SCOPED_TRACE(c.protocol);
        for (uint32_t i = 0; i < c.allowed; ++i) {
            EXPECT_LT(create(c.protocol), 1000u);
        }
        EXPECT_EQ(create(c.protocol), 1000 + ERR_CHANNEL_IN_USE);
        // After deleteAll the next protocol starts from ID 1 with no leftover channel counted
        // against it.
        manager().deleteAll();
    }
    // Logical channels are not counted.
    EXPECT_EQ(create(0x06, true), 1u);
    EXPECT_EQ(create(0x06, true), 2u);
}

struct ConflictCase {
    uint32_t open;
    uint32_t added;
    uint32_t expected; // status of the second creation
};

TEST_F(ProtocolManagerTest, RefusesProtocolsThatShareResourcesWithAnOpenChannel) {
    const ConflictCase cases[] = {
        {0x01, 0x02, ERR_INVALID_PROTOCOL_ID}, // J1850 VPW and PWM
        {0x03, 0x04, ERR_INVALID_PROTOCOL_ID}, // ISO 9141 and ISO 14230
        {0x05, 0x07, ERR_INVALID_PROTOCOL_ID}, // CAN and SCI
        {0x07, 0x05, ERR_INVALID_PROTOCOL_ID},
        {0x07, 0x8011, ERR_INVALID_PROTOCOL_ID}, // CAN FD and SCI
        {0x8013, 0x8015, ERR_INVALID_PROTOCOL_ID},
        {0x9001, 0x9281, ERR_INVALID_PROTOCOL_ID}, // channel 2 of two families
        {0x9701, 0x9001, ERR_INVALID_PROTOCOL_ID},
        {0x9001, 0x9002, STATUS_NOERROR}, // different channel numbers
        {0x05, 0x9001, STATUS_NOERROR},
        {0x01, 0x03, STATUS_NOERROR},
        {0x05, 0x8011, STATUS_NOERROR},
        {0x03, 0x05, STATUS_NOERROR},
        {0x8004, 0x8008, STATUS_NOERROR},
    };
    // Each case opens one channel, adds a second, then deletes both, so every case begins with ID
    // 1.
    for (const ConflictCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.open << " then " << c.added);
        ASSERT_EQ(create(c.open), 1u);
        uint32_t id = 0;
        EXPECT_EQ(manager().createChannel(c.added, &device, &id, false), c.expected);
        manager().deleteAll();
    }
}

TEST_F(ProtocolManagerTest, LogicalChannelsTakePartInTheConflictCheck) {
    ASSERT_EQ(create(0x06, true), 1u);
    // An open logical 0x06 channel still blocks 0x07, so logical channels count in the conflict
    // check.
    EXPECT_EQ(create(0x07), 1000 + ERR_INVALID_PROTOCOL_ID);
    ASSERT_EQ(create(0x9281, true), 2u);
    EXPECT_EQ(create(0x9001), 1000 + ERR_INVALID_PROTOCOL_ID); // channel 2 of the CAN family
    // 0x9002 uses a different channel number than the open 0x9281 and is accepted as ID 3.
    EXPECT_EQ(create(0x9002), 3u);
}

TEST(ResourceConflicts, TableRowsAndTheirEdges) {
    const ConflictCase cases[] = {
        {0x0A, 0x03, 1},     {0x10101, 0x04, 1}, {0x9780, 0x8002, 1}, {0x800D, 0x03, 1},
        {0x9700, 0x05, 1},   {0x08, 0x06, 1},    {0x9000, 0x9280, 1}, {0x9001, 0x05, 0},
        {0x990B, 0x07, 1},   {0x9800, 0x07, 0},  {0x10101, 0x0A, 1},  {0x0A, 0x9500, 1},
        {0x0A, 0x800E, 0},   {0x0B, 0x07, 0},    {0x920C, 0x9000, 0}, {0x928B, 0x900B, 1},
        {0x970B, 0x928B, 1}, {0x08, 0x970B, 1},  {0x900B, 0x970A, 0}, {0x1234, 0x1234, 0},
    };
    for (const ConflictCase& c : cases) {
        // The arguments go new protocol first, open one second; the last row shows one ID does not
        // conflict with itself.
        EXPECT_EQ(protocolsConflict(c.added, c.open), c.expected != 0)
            << std::hex << "new 0x" << c.added << " with open 0x" << c.open;
    }
}

} // namespace
} // namespace hx::passthru::test
