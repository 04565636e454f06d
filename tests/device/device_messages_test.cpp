// Messages, filters and periodic messages on a scripted engine: the bytes each family's commands
// carry (written by hand from the layouts), windowed writes, the handle tables and the refusals.
#include <gtest/gtest.h>

#include "hx/passthru/last_error.h"
#include "slot_fixture.h"

namespace hx::passthru::test {
namespace {

namespace modcmd = wire::modcmd;

// A message with its own data buffer.
struct Msg {
    uint32_t protocol = 5;
    uint32_t txFlags = 0;
    uint32_t rxStatus = 0;
    wire::Bytes data;
    PASSTHRU_MSG view() {
        PASSTHRU_MSG m{};
        m.ProtocolID = protocol;
        m.TxFlags = txFlags;
        m.RxStatus = rxStatus;
        m.DataSize = static_cast<uint32_t>(data.size());
        m.DataBuffer = data.data();
        m.DataBufferSize = m.DataSize;
        return m;
    }
};

wire::Bytes concat(wire::Bytes a, const wire::Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class MessagesTest : public SlotFixture {
protected:
    // Connects a protocol (CAN FD rows with a data-phase rate) and returns its slot and module.
    uint32_t connected(uint32_t protocol, uint32_t flags = 0, uint8_t* module = nullptr) {
        uint32_t slot = 0;
        EXPECT_EQ(connect(protocol, flags, 500000, &slot, {}, 2000000), STATUS_NOERROR);
        CDeviceZelmo::SlotFacts facts;
        EXPECT_TRUE(device.ioctlSlotFacts(slot, &facts));
        if (module != nullptr)
            *module = facts.moduleId;
        return slot;
    }
    // The one command an operation sent.
    ReceivedMessage only(size_t from) {
        const auto sent = sentSince(from, 1);
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? ReceivedMessage{} : sent[0];
    }
};

const wire::Bytes kFrame = {0x00, 0x00, 0x07, 0xE0, 0x02, 0x10, 0x03};

TEST_F(MessagesTest, WritesCarryTheirFamilysPrefix) {
    struct Case {
        const char* what;
        uint32_t protocol;
        Msg msg;
        wire::Bytes prefix;
    };
    const Case cases[] = {
        {"CAN 11-bit", 5, {5, 0, 0, kFrame}, {0, 0}},
        {"CAN 29-bit", 5, {5, CAN_29BIT_ID, 0, kFrame}, {0, 1}},
        {"single-wire CAN high voltage", 0x9300, {0x8008, 0x400, 0, kFrame}, {0, 2}},
        {"single-wire CAN high voltage 29-bit", 0x9300, {0x8008, 0x500, 0, kFrame}, {0, 3}},
        {"fault-tolerant CAN", 0x9480, {0x800F, CAN_29BIT_ID, 0, kFrame}, {0, 1}},
        {"CAN FD all flags", 0x9880, {0x8011, 0x180100, 0, kFrame}, {0, 7}},
        {"CAN FD bit-rate switch", 0x9880, {0x8011, CAN_FD_BRS, 0, kFrame}, {0, 2}},
        {"CAN FD frame", 0x9881, {0x8011, CAN_FD_FORMAT, 0, kFrame}, {0, 4}},
        {"J1939", 0x9700, {0x800C, CAN_29BIT_ID, 0, kFrame}, {0, 1}},
        {"ISO 15765 message", 6, {6, 0x1C0, 0, kFrame}, {0, 7, 1}},
        {"ISO 15765 raw CAN frame", 6, {5, 0, 0, kFrame}, {0, 0, 0}},
        {"ISO 15765 channel raw frame", 0x9281, {0x9001, CAN_29BIT_ID, 0, kFrame}, {0, 1, 0}},
        {"single-wire ISO 15765 high voltage", 0x9380, {6, 0x400, 0, kFrame}, {0, 8, 1}},
        {"fault-tolerant ISO 15765 raw frame", 0x9500, {0x9480, 0, 0, kFrame}, {0, 0, 0}},
        {"fault-tolerant ISO 15765, CAN id is no raw id there", 0x9500, {5, 0, 0, kFrame}, {0, 0, 1}},
        {"ISO 15765 FD", 0x9900, {0x8012, 0x180000, 0, kFrame}, {0, 0x18, 1}},
        {"ISO 15765 FD raw frame", 0x9900, {0x9880, 0, 0, kFrame}, {0, 0, 0}},
        {"J1850 VPW", 1, {1, 0, 0, {0x68, 0x6A, 0xF1}}, {0}},
        {"ISO 14230 P3 minimum only", 4, {4, 0x200, 0, {0xC1, 0x33}}, {1}},
        {"SCI mode and voltage", 7, {7, 0xC00000, 0, {0x10}}, {3}},
        {"GM UART", 0x9580, {0x8009, 0, 0, {0x10}}, {0}},
        {"J1708 priority bits", 0x9780, {0x800D, 0x50000, 0, {0x80}}, {5}},
        {"UART echo byte: no prefix", 0x9600, {0x800A, 0, 0, {1, 2, 3, 4}}, {}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t module = 0;
        const uint32_t slot = connected(c.protocol, 0, &module);
        const size_t before = mark();
        PASSTHRU_MSG m = c.msg.view();
        EXPECT_EQ(device.vWriteMsgs(slot, &m, 0), STATUS_NOERROR);
        const auto sent = only(before);
        EXPECT_EQ(sent.header.command, modcmd::kWriteMessages);
        EXPECT_EQ(sent.header.destination, module);
        EXPECT_EQ(sent.data, concat(c.prefix, c.msg.data));
        ASSERT_EQ(device.vDisconnectProtocol(slot), STATUS_NOERROR);
    }
}

TEST_F(MessagesTest, AWriteTheCallerDoesNotAwaitGoesWindowedWithTheMarkCleared) {
    // The engine refuses every write: an awaited write sees the refusal, a windowed one does not.
    refuse(modcmd::kWriteMessages);
    struct Case {
        const char* what;
        uint32_t protocol;
        Msg msg;
        uint32_t expected;
    };
    const wire::Bytes j1939Long(14, 0x11);
    const wire::Bytes j1939Short(13, 0x11);
    const Case cases[] = {
        {"CAN, not awaited", 5, {5, 0, 1, kFrame}, STATUS_NOERROR},
        {"CAN, awaited", 5, {5, 0, 0, kFrame}, ERR_FAILED},
        {"CAN FD, not awaited", 0x9880, {0x8011, 0, 1, kFrame}, STATUS_NOERROR},
        {"J1939 of 13 bytes, not awaited", 0x9700, {0x800C, 0, 1, j1939Short}, STATUS_NOERROR},
        {"J1939 of 14 bytes is awaited all the same", 0x9700, {0x800C, 0, 1, j1939Long}, ERR_FAILED},
        {"ISO 15765 has no windowed writes", 6, {6, 0, 1, kFrame}, ERR_FAILED},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t slot = connected(c.protocol);
        const size_t before = mark();
        PASSTHRU_MSG m = c.msg.view();
        EXPECT_EQ(device.vWriteMsgs(slot, &m, 0), c.expected);
        const auto sent = only(before);
        ASSERT_GE(sent.data.size(), 1u);
        EXPECT_EQ(sent.data[0], 0); // the module never sees the mark
        EXPECT_NE(sent.header.sequence, 0);
        ASSERT_EQ(device.vDisconnectProtocol(slot), STATUS_NOERROR);
    }
    // The write pump calls this: its failures never reach the application's last-error text.
    setLastErrorText("untouched");
    const uint32_t slot = connected(5);
    Msg msg{5, 0, 0, kFrame};
    PASSTHRU_MSG m = msg.view();
    EXPECT_EQ(device.vWriteMsgs(slot, &m, 0), ERR_FAILED);
    EXPECT_EQ(lastErrorText(), "untouched");
}

TEST_F(MessagesTest, PeriodicMessagesCarryIntervalAndPrefixAndKeepTheDevicesHandles) {
    struct Case {
        const char* what;
        uint32_t protocol;
        Msg msg;
        wire::Bytes prefix;
    };
    const Case cases[] = {
        {"CAN 29-bit", 5, {5, CAN_29BIT_ID, 0, kFrame}, {0, 1}},
        {"single-wire CAN high voltage: bit 3 here", 0x9300, {0x8008, 0x500, 0, kFrame}, {0, 9}},
        {"CAN FD frame", 0x9880, {0x8011, CAN_FD_FORMAT, 0, kFrame}, {0, 4}},
        {"J1939", 0x9700, {0x800C, CAN_29BIT_ID, 0, kFrame}, {0, 1}},
        {"ISO 15765 raw frame", 6, {5, CAN_29BIT_ID, 0, kFrame}, {0, 1, 0}},
        {"ISO 14230", 4, {4, 0x200, 0, {0xC1}}, {1}},
        {"J1850 PWM", 2, {2, 0, 0, {0x61, 0x6A}}, {0}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t module = 0;
        const uint32_t slot = connected(c.protocol, 0, &module);
        size_t before = mark();
        PASSTHRU_MSG m = c.msg.view();
        uint32_t first = 99;
        uint32_t second = 99;
        ASSERT_EQ(device.vStartPeriodic(slot, &m, 100, &first), STATUS_NOERROR);
        auto sent = only(before);
        EXPECT_EQ(sent.header.command, modcmd::kStartPeriodic);
        EXPECT_EQ(sent.header.destination, module);
        EXPECT_EQ(sent.data, concat(concat({0, 0, 0, 100}, c.prefix), c.msg.data));
        ASSERT_EQ(device.vStartPeriodic(slot, &m, 65535, &second), STATUS_NOERROR);
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(second, 1u);
        const uint8_t secondHandle = lastHandle();

        before = mark();
        ASSERT_EQ(device.vStopPeriodic(slot, second), STATUS_NOERROR);
        sent = only(before);
        EXPECT_EQ(sent.header.command, modcmd::kStopPeriodic);
        EXPECT_EQ(sent.data, wire::Bytes{secondHandle});
        // A free entry stops without traffic.
        before = mark();
        EXPECT_EQ(device.vStopPeriodic(slot, second), STATUS_NOERROR);
        EXPECT_TRUE(sentSince(before).empty());
        ASSERT_EQ(device.vStopAllPeriodic(slot), STATUS_NOERROR);
        sent = only(before);
        EXPECT_EQ(sent.header.command, modcmd::kStopAllPeriodic);
        EXPECT_TRUE(sent.data.empty());
        ASSERT_EQ(device.vDisconnectProtocol(slot), STATUS_NOERROR);
    }
}

TEST_F(MessagesTest, PeriodicRefusalsSendNothing) {
    const uint32_t can = connected(5);
    const uint32_t ueb = connected(0x9600);
    uint32_t ps = 0;
    ASSERT_EQ(connect(ISO15765_PS, 0, 500000, &ps), STATUS_NOERROR);
    Msg msg{5, 0, 0, kFrame};
    PASSTHRU_MSG m = msg.view();
    uint32_t id = 0;
    const size_t before = mark();
    EXPECT_EQ(device.vStartPeriodic(can, &m, 4, &id), ERR_INVALID_TIME_INTERVAL);
    EXPECT_EQ(device.vStartPeriodic(can, &m, 65536, &id), ERR_INVALID_TIME_INTERVAL);
    EXPECT_EQ(device.vStartPeriodic(can, &m, 100, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(device.vStartPeriodic(ueb, &m, 100, &id), ERR_NOT_SUPPORTED);
    EXPECT_EQ(device.vStartPeriodic(ps, &m, 100, &id), ERR_PIN_INVALID);
    EXPECT_EQ(lastErrorText(), "Pins not assigned for CAN_PS");
    EXPECT_EQ(device.vWriteMsgs(ps, &m, 0), ERR_PIN_INVALID);
    EXPECT_EQ(device.vStartPeriodic(77, &m, 100, &id), ERR_INVALID_CHANNEL_ID);
    EXPECT_TRUE(sentSince(before).empty());
    // A refused stop keeps the entry: stopping again asks the device again.
    ASSERT_EQ(device.vStartPeriodic(can, &m, 5, &id), STATUS_NOERROR);
    refuse(modcmd::kStopPeriodic);
    EXPECT_EQ(device.vStopPeriodic(can, id), ERR_FAILED);
    allow(modcmd::kStopPeriodic);
    const size_t again = mark();
    EXPECT_EQ(device.vStopPeriodic(can, id), STATUS_NOERROR);
    EXPECT_EQ(sentSince(again).size(), 1u);
    // A refused start takes no entry.
    refuse(modcmd::kStartPeriodic);
    EXPECT_EQ(device.vStartPeriodic(can, &m, 5, &id), ERR_FAILED);
    allow(modcmd::kStartPeriodic);
    ASSERT_EQ(device.vStartPeriodic(can, &m, 5, &id), STATUS_NOERROR);
    EXPECT_EQ(id, 0u);
}

TEST_F(MessagesTest, FiltersCarryTheirFamilysLayout) {
    struct Case {
        const char* what;
        uint32_t protocol;
        uint32_t connectFlags;
        uint32_t type;
        Msg mask;
        Msg pattern;
        std::optional<Msg> flowControl;
        wire::Bytes expected;
    };
    const Msg canMask{5, 0, 0, {0xFF, 0xFF, 0xFF, 0xFF}};
    const Msg canPattern{5, 0, 0, {0x00, 0x00, 0x07, 0xE8}};
    const Msg widePattern{5, CAN_29BIT_ID, 0, {0x18, 0xDA, 0xF1, 0x10}};
    const Case cases[] = {
        {"CAN pass",
         5,
         0,
         PASS_FILTER,
         canMask,
         canPattern,
         std::nullopt,
         {1, 0, 4, 0, 0, 7, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"CAN block 29-bit",
         5,
         0,
         BLOCK_FILTER,
         canMask,
         widePattern,
         std::nullopt,
         {2, 1, 4, 0x18, 0xDA, 0xF1, 0x10, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"CAN FD type 4",
         0x9880,
         0,
         4,
         canMask,
         canPattern,
         std::nullopt,
         {4, 0, 4, 0, 0, 7, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"ISO 15765 flow control",
         6,
         0,
         FLOW_CONTROL_FILTER,
         canMask,
         Msg{6, CAN_29BIT_ID | ISO15765_ADDR_TYPE, 0, {0x18, 0xDA, 0xF1, 0x10}},
         Msg{6, ISO15765_FRAME_PAD, 0, {0x18, 0xDA, 0x10, 0xF1}},
         {3, 0, 7, 4, 0x18, 0xDA, 0xF1, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x18, 0xDA, 0x10, 0xF1}},
        {"J1939 short mask: the 13-byte form",
         0x9700,
         HX_CONNECT_J1939_FAMILY,
         PASS_FILTER,
         Msg{0x800C, 0, 0, {0xFF, 0xFF, 0xFF, 0xFF}},
         Msg{0x800C, CAN_29BIT_ID, 0, {0x18, 0xEA, 0x00, 0xF9}},
         std::nullopt,
         {1, 1, 5, 0x18, 0xEA, 0x00, 0xF9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"J1939 long mask",
         0x9700,
         HX_CONNECT_J1939_FAMILY,
         PASS_FILTER,
         Msg{0x800C, 0, 0, {0, 0, 0xFF, 0, 0x33, 0x11}},
         Msg{0x800C, CAN_29BIT_ID, 0, {1, 2, 3, 4, 5, 6}},
         std::nullopt,
         {1, 1, 6, 1, 2, 3, 4, 0xFF, 6, 0, 0, 0xFF, 0, 0xFF, 0x11}},
        {"J1850 block",
         1,
         0,
         BLOCK_FILTER,
         Msg{1, 0, 0, {0xFF, 0x00}},
         Msg{1, 0, 0, {0x68, 0x00}},
         std::nullopt,
         {2, 2, 0x68, 0x00, 0xFF, 0x00}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t module = 0;
        const uint32_t slot = connected(c.protocol, c.connectFlags, &module);
        const size_t before = mark();
        PASSTHRU_MSG mask = c.mask.view();
        PASSTHRU_MSG pattern = c.pattern.view();
        PASSTHRU_MSG fc{};
        if (c.flowControl)
            fc = c.flowControl->view();
        uint32_t id = 99;
        ASSERT_EQ(device.vStartFilter(slot, c.type, &mask, &pattern, c.flowControl ? &fc : nullptr, &id),
                  STATUS_NOERROR);
        EXPECT_EQ(id, 0u);
        auto sent = only(before);
        EXPECT_EQ(sent.header.command, modcmd::kStartFilter);
        EXPECT_EQ(sent.header.destination, module);
        EXPECT_EQ(sent.data, c.expected);
        const uint8_t handle = lastHandle();
        if (c.type == FLOW_CONTROL_FILTER) {
            EXPECT_EQ(device.ioctlFlowControlHandle(slot), std::optional<uint8_t>(handle));
        }
        const size_t stop = mark();
        ASSERT_EQ(device.vStopFilter(slot, id, 0), STATUS_NOERROR);
        sent = only(stop);
        EXPECT_EQ(sent.header.command, modcmd::kStopFilter);
        EXPECT_EQ(sent.data, wire::Bytes{handle});
        EXPECT_EQ(device.ioctlFlowControlHandle(slot), std::nullopt);
        ASSERT_EQ(device.vDisconnectProtocol(slot), STATUS_NOERROR);
    }
}

TEST_F(MessagesTest, FilterEntriesAndTheirRefusals) {
    const uint32_t slot = connected(5);
    Msg maskMsg{5, 0, 0, {0xFF, 0xFF, 0xFF, 0xFF}};
    PASSTHRU_MSG mask = maskMsg.view();
    uint32_t id = 0;
    // A refused start takes no entry; a J1939 slot without the J1939 flag filters on the host only.
    refuse(modcmd::kStartFilter);
    EXPECT_EQ(device.vStartFilter(slot, PASS_FILTER, &mask, &mask, nullptr, &id), ERR_FAILED);
    allow(modcmd::kStartFilter);
    ASSERT_EQ(device.vStartFilter(slot, PASS_FILTER, &mask, &mask, nullptr, &id), STATUS_NOERROR);
    EXPECT_EQ(id, 0u);
    const uint32_t j1939 = connected(0x9700);
    size_t before = mark();
    ASSERT_EQ(device.vStartFilter(j1939, PASS_FILTER, &mask, &mask, nullptr, &id), STATUS_NOERROR);
    EXPECT_EQ(id, 0u);
    ASSERT_EQ(device.vStopFilter(j1939, id, 0), STATUS_NOERROR);
    EXPECT_TRUE(sentSince(before).empty());
    // Stop all filters, then a stop of a freed entry sends nothing.
    ASSERT_EQ(device.vStopAllFilter(slot), STATUS_NOERROR);
    auto sent = only(before);
    EXPECT_EQ(sent.header.command, modcmd::kStopAllFilters);
    before = mark();
    EXPECT_EQ(device.vStopFilter(slot, 0, 0), STATUS_NOERROR);
    EXPECT_EQ(device.vStopFilter(slot, 65, 0), ERR_INVALID_FILTER_ID);
    EXPECT_TRUE(sentSince(before).empty());
}

TEST_F(MessagesTest, PassEverythingFilterByFamily) {
    struct Case {
        uint32_t protocol;
        uint32_t flags;
        std::optional<wire::Bytes> expected;
    };
    const Case cases[] = {
        {5, CAN_29BIT_ID, wire::Bytes{1, 1, 1, 0, 0}},
        {0x9300, 0, wire::Bytes{1, 0, 1, 0, 0}},
        {1, 0, wire::Bytes{1, 1, 0, 0}},
        {3, 0, wire::Bytes{1, 1, 0, 0}},
        {0x9880, 0, std::nullopt},
        {6, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << c.protocol);
        const uint32_t slot = connected(c.protocol);
        size_t before = mark();
        ASSERT_EQ(device.vStartAllPassFilter(slot, c.flags), STATUS_NOERROR);
        const auto sent = sentSince(before, c.expected ? 1 : 0);
        ASSERT_EQ(sent.size(), c.expected ? 1u : 0u);
        before = mark();
        ASSERT_EQ(device.vStopAllPassFilter(slot), STATUS_NOERROR);
        if (c.expected) {
            EXPECT_EQ(sent[0].data, *c.expected);
            const auto stop = only(before);
            EXPECT_EQ(stop.header.command, modcmd::kStopFilter);
            EXPECT_EQ(stop.data, wire::Bytes{lastHandle()});
        } else {
            EXPECT_TRUE(sentSince(before).empty());
        }
        ASSERT_EQ(device.vDisconnectProtocol(slot), STATUS_NOERROR);
    }
}

} // namespace
} // namespace hx::passthru::test
