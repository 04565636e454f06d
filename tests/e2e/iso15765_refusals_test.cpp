// Every refusal of a logical connect and of an ISO 15765 logical channel returns its code before
// anything reaches the bus: the engine's journal shows no write and no flow-control filter from the
// refused calls, and a channel made and refused again leaves no module open on the device.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hx/wire/codes.h"
#include "iso15765_channel.h"

namespace hx::e2e {
namespace {

namespace cmd = hx::wire::cmd;
namespace modcmd = hx::wire::modcmd;

struct Refusal {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t expected;
    // A refusal that comes after the channel was made: the device saw a module open and close,
    // but neither a filter nor a write.
    bool madeAndUndone = false;
};

size_t countCode(const std::vector<hx::test::JournalEntry>& entries, uint8_t code) {
    size_t n = 0;
    for (const auto& e : entries)
        n += e.code == code ? 1 : 0;
    return n;
}

// Queued messages reach the device from the library's write pump after the queue call returned, so
// a marker request may overtake them: waits (bounded) until `count` writes are in the journal from
// `from` on, then marks, so that any write beyond them would be counted too.
size_t writesAfterQueueing(PassThru& pt, uint32_t device, const hx::test::EngineJournal& journal, size_t from,
                           size_t count) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (countCode(moduleRequests(journal, from), modcmd::kWriteMessages) < count &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(journalMark(pt, device, journal));
    return countCode(moduleRequests(journal, from), modcmd::kWriteMessages);
}

// Runs each call alone and checks with a marker request what it sent.
void expectRefusals(PassThru& pt, uint32_t device, const hx::test::EngineJournal& journal,
                    const std::vector<Refusal>& refusals) {
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        const size_t from = journal.size();
        EXPECT_EQ(r.call(), r.expected) << pt.lastError();
        const auto mark = journalMark(pt, device, journal);
        ASSERT_TRUE(mark);
        auto sent = vniRequests(journal, from);
        ASSERT_FALSE(sent.empty());
        sent.pop_back(); // the marker
        const auto toModules = moduleRequests(journal, from);
        EXPECT_EQ(countCode(toModules, modcmd::kWriteMessages), 0u);
        EXPECT_EQ(countCode(toModules, modcmd::kStartFilter), 0u);
        EXPECT_EQ(countCode(toModules, modcmd::kIoControl), 0u);
        if (r.madeAndUndone) {
            EXPECT_EQ(countCode(sent, cmd::kServerOpen), countCode(sent, cmd::kServerClose))
                << "every module opened for the refused channel is closed again";
        } else {
            EXPECT_TRUE(sent.empty())
                << "first request: code " << int(sent.front().code) << " " << hex(sent.front().bytes);
        }
    }
}

TEST(E2E, IsoLogicalConnectRefusalsSendNothingAndLeaveNoChannel) {
    Stack stack;
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel can(pt);
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
    IsoChannel first(pt);
    ASSERT_EQ(first.connect(can.channel(), Descriptor::engineEcu()), STATUS_NOERROR) << pt.lastError();
    const hx::test::EngineJournal journal = stack.journal();

    uint32_t channel = 0;
    const auto connect = [&](uint32_t physical, uint32_t protocol, uint32_t flags, const Descriptor* d) {
        Bytes raw = d ? d->bytes() : Bytes{};
        return pt.LogicalConnect(physical, protocol, flags, d ? raw.data() : nullptr, &channel);
    };
    const Descriptor other = Descriptor::normal(0x7E9, 0x7E1);
    Descriptor localFlagsPadding = other;
    localFlagsPadding.localFlags = ISO15765_FRAME_PAD;
    Descriptor badRemoteFlags = other;
    badRemoteFlags.remoteFlags = 0x200;
    const Descriptor sameRemote = Descriptor::normal(0x7EA, kEcuRequest);
    const Descriptor sameLocal = Descriptor::normal(kEcuResponse, 0x7E2);
    Bytes raw = other.bytes();
    expectRefusals(
        pt, can.device(), journal,
        {
            {"no channel ID pointer",
             [&] { return pt.LogicalConnect(can.channel(), kIso15765Logical, 0, raw.data(), nullptr); },
             ERR_NULL_PARAMETER},
            {"no descriptor", [&] { return connect(can.channel(), kIso15765Logical, 0, nullptr); },
             ERR_NULL_PARAMETER},
            {"J1939 with a descriptor", [&] { return connect(can.channel(), 0x8200, 0, &other); },
             ERR_NULL_REQUIRED},
            {"unknown physical channel", [&] { return connect(77, kIso15765Logical, 0, &other); },
             ERR_INVALID_CHANNEL_ID},
            {"a logical channel as parent",
             [&] { return connect(first.channel(), kIso15765Logical, 0, &other); }, ERR_INVALID_CHANNEL_ID},
            {"IP logical channel", [&] { return connect(can.channel(), 0x8205, 0, &other); },
             ERR_LOG_CHAN_NOT_ALLOWED},
            {"unknown protocol over CAN", [&] { return connect(can.channel(), 0x1234, 0, &other); },
             ERR_INVALID_PROTOCOL_ID},
            {"flags 2", [&] { return connect(can.channel(), kIso15765Logical, 2, &other); },
             ERR_INVALID_FLAGS},
            {"local flags with padding",
             [&] { return connect(can.channel(), kIso15765Logical, 0, &localFlagsPadding); },
             ERR_INVALID_FLAGS, true},
            {"remote flags 0x200",
             [&] { return connect(can.channel(), kIso15765Logical, 0, &badRemoteFlags); }, ERR_INVALID_FLAGS,
             true},
            {"the same pair again",
             [&] {
                 const Descriptor same = Descriptor::engineEcu();
                 return connect(can.channel(), kIso15765Logical, 0, &same);
             },
             ERR_NOT_UNIQUE, true},
            {"another local address, the same remote one",
             [&] { return connect(can.channel(), kIso15765Logical, 0, &sameRemote); }, ERR_NOT_UNIQUE, true},
            {"the same local address, another remote one",
             [&] { return connect(can.channel(), kIso15765Logical, 0, &sameLocal); }, ERR_NOT_UNIQUE, true},
        });

    // Nine more pairs fill the list; the eleventh is refused and undone.
    std::vector<IsoChannel> more(9, IsoChannel(pt));
    for (uint32_t i = 0; i < more.size(); ++i) {
        ASSERT_EQ(more[i].connect(can.channel(), Descriptor::normal(0x700 + i, 0x710 + i)), STATUS_NOERROR)
            << i << ": " << pt.lastError();
    }
    const Descriptor eleventh = Descriptor::normal(0x720, 0x730);
    expectRefusals(
        pt, can.device(), journal,
        {{"an eleventh logical channel",
          [&] { return connect(can.channel(), kIso15765Logical, 0, &eleventh); }, ERR_EXCEEDED_LIMIT, true}});
    // A freed place takes a new channel; a disconnected logical channel is gone.
    const uint32_t freed = more[0].channel();
    ASSERT_EQ(more[0].disconnect(), STATUS_NOERROR) << pt.lastError();
    EXPECT_EQ(pt.LogicalDisconnect(freed), ERR_INVALID_CHANNEL_ID);
    IsoChannel again(pt);
    EXPECT_EQ(again.connect(can.channel(), eleventh), STATUS_NOERROR) << pt.lastError();
    // Disconnecting the physical channel ends its logical channels.
    EXPECT_EQ(pt.LogicalDisconnect(can.channel()), ERR_INVALID_CHANNEL_ID);
    ASSERT_EQ(pt.Disconnect(can.channel()), STATUS_NOERROR) << pt.lastError();
    EXPECT_EQ(pt.LogicalDisconnect(first.channel()), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(pt.LogicalDisconnect(again.channel()), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(pt.Close(can.device()), STATUS_NOERROR);
}

TEST(E2E, IsoChannelRefusalsReturnBeforeAnythingIsSent) {
    Stack stack;
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel can(pt);
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
    IsoChannel iso(pt);
    ASSERT_EQ(iso.connect(can.channel(), Descriptor::engineEcu()), STATUS_NOERROR) << pt.lastError();
    const hx::test::EngineJournal journal = stack.journal();
    const uint32_t ch = iso.channel();
    const IsoAddress ecu{kEcuRequest, {}};

    const auto periodic = [&](Message m) {
        uint32_t id = 0;
        return pt.StartPeriodicMsg(ch, m.get(), &id, 100);
    };
    const auto setConfigs = [&](std::vector<SCONFIG> pairs) {
        SCONFIG_LIST list{static_cast<uint32_t>(pairs.size()), pairs.data()};
        return pt.Ioctl(ch, SET_CONFIG, &list, nullptr);
    };
    const auto getConfigs = [&](std::vector<SCONFIG> pairs) {
        SCONFIG_LIST list{static_cast<uint32_t>(pairs.size()), pairs.data()};
        return pt.Ioctl(ch, GET_CONFIG, &list, nullptr);
    };
    expectRefusals(
        pt, can.device(), journal,
        {
            {"CAN protocol in the message",
             [&] {
                 return iso.send(Message::can(kEcuRequest, {0x3E, 0x00}));
             },
             ERR_MSG_PROTOCOL_ID},
            {"identifier only", [&] { return iso.send(isoMessage(ecu, {})); }, ERR_INVALID_MSG},
            {"three bytes",
             [&] {
                 return iso.send(Message::raw({0, 0, 7}, 0, kIso15765Logical));
             },
             ERR_INVALID_MSG},
            {"4096 payload bytes", [&] { return iso.send(isoMessage(ecu, Bytes(4096, 0x36))); },
             ERR_INVALID_MSG},
            {"extended addressing, 4096 payload bytes",
             [&] {
                 return iso.send(isoMessage({kEcuRequest, 0x10}, Bytes(4096, 0x36), ISO15765_ADDR_TYPE));
             },
             ERR_INVALID_MSG},
            {"unknown transmit flag",
             [&] {
                 return iso.send(isoMessage(ecu, {0x3E, 0x00}, 0x1000));
             },
             ERR_INVALID_MSG},
            {"11-bit identifier above 0x7FF",
             [&] {
                 return iso.send(isoMessage({0x800, {}}, {0x3E, 0x00}));
             },
             ERR_INVALID_MSG},
            {"a long message to another identifier",
             [&] {
                 return iso.send(isoMessage({0x7E1, {}}, counting(16)));
             },
             ERR_NO_FLOW_CONTROL},
            {"a long message with extended addressing the pair has not",
             [&] {
                 return iso.send(isoMessage({kEcuRequest, 0x10}, counting(16), ISO15765_ADDR_TYPE));
             },
             ERR_NO_FLOW_CONTROL},
            {"a good message, then a bad one: neither goes",
             [&] {
                 return iso.queue({isoMessage(ecu, {0x3E, 0x00}), isoMessage({0x7E1, {}}, counting(16))});
             },
             ERR_NO_FLOW_CONTROL},
            {"periodic message of 12 bytes", [&] { return periodic(isoMessage(ecu, counting(8))); },
             ERR_INVALID_MSG},
            {"periodic CAN message",
             [&] {
                 return periodic(Message::can(kEcuRequest, {0x3E, 0x00}));
             },
             ERR_MSG_PROTOCOL_ID},
            {"a filter",
             [&] {
                 Message mask = isoMessage({0x7FF, {}}, {});
                 Message pattern = isoMessage({kEcuResponse, {}}, {});
                 uint32_t id = 0;
                 return pt.StartMsgFilter(ch, PASS_FILTER, mask.get(), pattern.get(), &id);
             },
             ERR_NOT_SUPPORTED},
            {"block size 256",
             [&] {
                 return setConfigs({{kIsoBlockSize, 256}});
             },
             ERR_INVALID_IOCTL_VALUE},
            {"STmin 256",
             [&] {
                 return setConfigs({{kIsoStMin, 256}});
             },
             ERR_INVALID_IOCTL_VALUE},
            {"BS_TX 256",
             [&] {
                 return setConfigs({{kIsoBlockSizeTx, 256}});
             },
             ERR_INVALID_IOCTL_VALUE},
            {"STMIN_TX 0x8100",
             [&] {
                 return setConfigs({{kIsoStMinTx, 0x8100}});
             },
             ERR_INVALID_IOCTL_VALUE},
            {"WFT_MAX 256",
             [&] {
                 return setConfigs({{kIsoWaitFramesMax, 256}});
             },
             ERR_INVALID_IOCTL_VALUE},
            {"data rate",
             [&] {
                 return setConfigs({{kDataRateParameter, 500000}});
             },
             ERR_NOT_SUPPORTED},
            {"loopback through SET_CONFIG",
             [&] {
                 return setConfigs({{kLoopbackParameter, 1}});
             },
             ERR_NOT_SUPPORTED},
            {"CAN FD data length on a classic channel",
             [&] {
                 return setConfigs({{kFdTxDataLength, 8}});
             },
             ERR_NOT_SUPPORTED},
            {"no parameters", [&] { return setConfigs({}); }, ERR_FAILED},
            {"GET_CONFIG of the data rate",
             [&] {
                 return getConfigs({{kDataRateParameter, 0}});
             },
             ERR_NOT_SUPPORTED},
        });

    // One byte less than each limit is taken and reaches the device.
    const size_t from = journal.size();
    ASSERT_EQ(iso.send(isoMessage({0x7E1, {}}, counting(7))), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(iso.send(isoMessage(ecu, counting(4095, 0x10))), STATUS_NOERROR) << pt.lastError();
    uint32_t value = 0;
    // The top of the STMIN_TX range is taken by the channel and by the device.
    EXPECT_EQ(iso.setConfig(kIsoStMinTx, 0x80FF), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(iso.getConfig(kIsoStMinTx, value), STATUS_NOERROR) << pt.lastError();
    EXPECT_EQ(value, 0x80FFu);
    EXPECT_EQ(writesAfterQueueing(pt, can.device(), journal, from, 2), 2u);

    // A list stops at its first bad pair: the pairs before it are kept and forwarded.
    const size_t beforeList = journal.size();
    EXPECT_EQ(setConfigs({{kIsoBlockSize, 8}, {kIsoStMinTx, 0x8100}, {kIsoStMin, 9}}),
              ERR_INVALID_IOCTL_VALUE);
    ASSERT_TRUE(journalMark(pt, can.device(), journal));
    EXPECT_EQ(countCode(moduleRequests(journal, beforeList), modcmd::kIoControl), 1u);
    ASSERT_EQ(iso.getConfig(kIsoBlockSize, value), STATUS_NOERROR);
    EXPECT_EQ(value, 8u);
    ASSERT_EQ(iso.getConfig(kIsoStMin, value), STATUS_NOERROR);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(iso.getConfig(kIsoWaitFramesMax, value), STATUS_NOERROR);
    EXPECT_EQ(value, 5u) << "a logical connect sets WFT_MAX 5";
    EXPECT_EQ(pt.Close(can.device()), STATUS_NOERROR);
}

// The refusals of ISO 15765 over CAN FD: its own size limit, the transmit data length and the
// parameter it does not report.
TEST(E2E, IsoFdChannelRefusalsReturnBeforeAnythingIsSent) {
    Stack stack;
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel fd(pt);
    ASSERT_EQ(fd.open(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(fd.connect(FD_CAN_PS, 6, 14, 500000, 0, 2000000), STATUS_NOERROR) << pt.lastError();
    IsoChannel iso(pt);
    ASSERT_EQ(iso.connect(fd.channel(), Descriptor::engineEcu()), STATUS_NOERROR) << pt.lastError();
    const hx::test::EngineJournal journal = stack.journal();
    const IsoAddress ecu{kEcuRequest, {}};
    const uint32_t fdFrames = CAN_FD_FORMAT | ISO15765_FRAME_PAD;
    uint32_t value = 0;
    expectRefusals(
        pt, fd.device(), journal,
        {
            {"4125 payload bytes in CAN FD frames",
             [&] { return iso.send(isoMessage(ecu, Bytes(4125, 0x36), fdFrames)); }, ERR_INVALID_MSG},
            {"4096 payload bytes in classic frames",
             [&] { return iso.send(isoMessage(ecu, Bytes(4096, 0x36))); }, ERR_INVALID_MSG},
            {"29-bit message on an 11-bit channel",
             [&] {
                 return iso.send(isoMessage(ecu, {0x3E, 0x00}, fdFrames | CAN_29BIT_ID));
             },
             ERR_INVALID_MSG},
            {"more than one CAN FD frame to another identifier",
             [&] {
                 return iso.send(isoMessage({0x7E1, {}}, counting(63), fdFrames));
             },
             ERR_NO_FLOW_CONTROL},
            {"transmit data length 10", [&] { return iso.setConfig(kFdTxDataLength, 10); },
             ERR_INVALID_IOCTL_VALUE},
            {"BS_TX is not reported", [&] { return iso.getConfig(kIsoBlockSizeTx, value); },
             ERR_NOT_SUPPORTED},
        });
    // One frame's worth to another identifier is sent; so are the largest CAN FD message and a
    // transmit data length of 48.
    const size_t from = journal.size();
    EXPECT_EQ(iso.send(isoMessage({0x7E1, {}}, counting(62), fdFrames)), STATUS_NOERROR) << pt.lastError();
    EXPECT_EQ(iso.send(isoMessage(ecu, counting(4124), fdFrames)), STATUS_NOERROR) << pt.lastError();
    EXPECT_EQ(iso.setConfig(kFdTxDataLength, 48), STATUS_NOERROR) << pt.lastError();
    EXPECT_EQ(writesAfterQueueing(pt, fd.device(), journal, from, 2), 2u);
    EXPECT_EQ(pt.Close(fd.device()), STATUS_NOERROR);
}

} // namespace
} // namespace hx::e2e
