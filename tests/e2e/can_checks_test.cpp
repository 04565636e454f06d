// Every refusal of the CAN and CAN FD channels returns its code before anything reaches the
// device: the engine's journal shows no request from the refused calls.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "can_bus.h"
#include "hx/wire/codes.h"

namespace hx::e2e {
namespace {

// One call to make and the code it must return; what labels the failure message. The call runs
// later, inside expectRefusedUnsent, so everything it captures by reference must live until then.
struct Refusal {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t expected;
};

// Runs the calls, then checks with a marker request that none of them sent anything.
void expectRefusedUnsent(PassThru& pt, uint32_t device, const hx::test::EngineJournal& journal,
                         const std::vector<Refusal>& refusals) {
    // Journal size before the calls, so only requests from the refused calls and from the marker
    // are counted.
    const size_t from = journal.size();
    for (const Refusal& r : refusals)
        EXPECT_EQ(r.call(), r.expected) << r.what;
    // When this returns, everything sent before the marker is already in the journal, so any
    // request from a refused call would be counted below.
    const auto mark = journalMark(pt, device, journal);
    ASSERT_TRUE(mark);
    const auto sent = vniRequests(journal, from);
    // The marker's own request must be there, or sent.front() below would have nothing to show.
    ASSERT_FALSE(sent.empty());
    // Exactly one request means the marker's alone. When there are more, the first one's code and
    // bytes point at the call that sent it.
    EXPECT_EQ(sent.size(), 1u) << "only the marker request reached the device; first: code "
                               << int(sent.front().code) << " " << hex(sent.front().bytes);
}

TEST(E2E, CanRefusalsReturnTheirCodeBeforeAnythingIsSent) {
    Stack stack({.scenario = kEchoScenario});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel can(pt);
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    const hx::test::EngineJournal journal = stack.journal();
    // A second channel object on the same device takes the connects meant to fail, so can stays
    // unconnected until its own valid connect.
    CanChannel probe(pt);
    probe.useDevice(can.device());

    // Connects that fail on pins or rates open no module.
    expectRefusedUnsent(
        pt, can.device(), journal,
        {
            {"pins reversed", [&] { return probe.connect(CAN, 14, 6); }, ERR_PIN_INVALID},
            {"pins of no CAN channel", [&] { return probe.connect(CAN, 7, 15); }, ERR_PIN_INVALID},
            {"CAN at 1 Mbit/s", [&] { return probe.connect(CAN, 6, 14, 1000000); }, ERR_INVALID_BAUDRATE},
            {"CAN at 33333 bit/s", [&] { return probe.connect(CAN, 6, 14, 33333); }, ERR_INVALID_BAUDRATE},
            {"CAN FD nominal 95238", [&] { return probe.connect(FD_CAN_PS, 6, 14, 95238, 0, 2000000); },
             ERR_INVALID_BAUDRATE},
            {"CAN FD data phase below nominal",
             [&] { return probe.connect(FD_CAN_PS, 6, 14, 1000000, 0, 500000); }, ERR_CHANNEL_IN_USE},
            {"CAN FD on pins 3/11", [&] { return probe.connect(FD_CAN_PS, 3, 11, 500000, 0, 2000000); },
             ERR_PIN_INVALID},
        });

    // The defaults connect CAN on pins 6/14 at 500000 bit/s; ch is the channel that every refusal
    // in the next list goes to.
    ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
    const uint32_t ch = can.channel();
    // Sends, periodic messages, filters, repeats and parameters that the CAN channel refuses.
    const auto queue = [&](Message m) { return can.send(m); };
    const auto periodic = [&](Message m, uint32_t interval) {
        uint32_t id = 0;
        return pt.StartPeriodicMsg(ch, m.get(), &id, interval);
    };
    // RepeatMsgData holds the message, mask and pattern in that order. The mask and pattern are
    // valid 4-byte identifier data for 0x7FF and 0x7E8, so each repeat case fails only on the
    // value it names.
    const auto repeat = [&](Message m, uint32_t interval, uint32_t condition) {
        REPEAT_MSG_SETUP setup{};
        setup.TimeInterval = interval;
        setup.Condition = condition;
        Message mask = Message::raw({0, 0, 0x07, 0xFF});
        Message pattern = Message::raw({0, 0, 0x07, 0xE8});
        // *m copies the PASSTHRU_MSG, whose DataBuffer still points into m's bytes; m, mask and
        // pattern all live until Ioctl has returned.
        setup.RepeatMsgData[0] = *m;
        setup.RepeatMsgData[1] = *mask;
        setup.RepeatMsgData[2] = *pattern;
        uint32_t id = 0;
        return pt.Ioctl(ch, START_REPEAT_MESSAGE, &setup, &id);
    };
    // Four identifier bytes plus eight payload bytes give DataSize 12, a valid CAN length; only
    // the lowered buffer size makes this message invalid.
    Message tooLong = Message::can(kEcuRequest, {1, 2, 3, 4, 5, 6, 7, 8});
    tooLong->DataBufferSize = 11; // DataSize 12 does not fit
    expectRefusedUnsent(
        pt, can.device(), journal,
        {
            {"another protocol", [&] { return queue(Message::can(kEcuRequest, {1}, 0, ISO15765)); },
             ERR_MSG_PROTOCOL_ID},
            {"3 bytes",
             [&] {
                 // Three bytes cannot hold the 4-byte identifier.
                 return queue(Message::raw({0, 0, 7}));
             },
             ERR_INVALID_MSG},
            {"13 bytes",
             [&] {
                 // 4 + 9 gives 13 bytes, one more than the 4-byte identifier plus the 8-byte
                 // classic CAN payload.
                 return queue(Message::can(kEcuRequest, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
             },
             ERR_INVALID_MSG},
            {"TxFlags 0x40", [&] { return queue(Message::can(kEcuRequest, {1}, ISO15765_FRAME_PAD)); },
             ERR_INVALID_MSG},
            {"CAN FD flag on CAN", [&] { return queue(Message::can(kEcuRequest, {1}, CAN_FD_FORMAT)); },
             ERR_INVALID_MSG},
            {"11-bit identifier 0x800", [&] { return queue(Message::can(0x800, {1})); }, ERR_INVALID_MSG},
            {"29-bit identifier above 0x1FFFFFFF",
             [&] { return queue(Message::can(0x20000000, {1}, CAN_29BIT_ID)); }, ERR_INVALID_MSG},
            {"DataSize above DataBufferSize", [&] { return queue(tooLong); }, ERR_INVALID_MSG},
            {"periodic of another protocol",
             [&] { return periodic(Message::can(0x123, {1}, 0, ISO15765), 100); }, ERR_MSG_PROTOCOL_ID},
            {"periodic of 13 bytes",
             [&] {
                 // The same 13-byte frame as a periodic message, so the periodic path's length
                 // check is tested on its own.
                 return periodic(Message::can(0x123, {1, 2, 3, 4, 5, 6, 7, 8, 9}), 100);
             },
             ERR_INVALID_MSG},
            {"periodic every 4 ms", [&] { return periodic(Message::can(0x123, {1}), 4); },
             ERR_INVALID_TIME_INTERVAL},
            {"periodic every 65536 ms", [&] { return periodic(Message::can(0x123, {1}), 65536); },
             ERR_INVALID_TIME_INTERVAL},
            {"filter of another protocol",
             [&] {
                 // Mask and pattern carry ISO15765 while the channel was connected as CAN.
                 return can.filter(PASS_FILTER, Message::can(0x7FF, {}, 0, ISO15765),
                                   Message::can(0x7E8, {}, 0, ISO15765));
             },
             ERR_MSG_PROTOCOL_ID},
            {"filter with TxFlags 0x40",
             [&] {
                 return can.filter(PASS_FILTER, Message::can(0x7FF, {}, ISO15765_FRAME_PAD),
                                   Message::can(0x7E8, {}, ISO15765_FRAME_PAD));
             },
             ERR_INVALID_MSG},
            {"filter of 13 bytes",
             [&] { return can.filter(PASS_FILTER, Message::raw(Bytes(13, 0)), Message::raw(Bytes(13, 0))); },
             ERR_INVALID_MSG},
            {"filter mask and pattern of different sizes",
             [&] { return can.filter(PASS_FILTER, Message::raw(Bytes(4, 0)), Message::raw(Bytes(5, 0))); },
             ERR_INVALID_MSG},
            {"filter type 3",
             [&] {
                 // Mask and pattern are valid 4-byte zeros, so only the filter type can cause the
                 // refusal.
                 return can.filter(FLOW_CONTROL_FILTER, Message::raw(Bytes(4, 0)), Message::raw(Bytes(4, 0)));
             },
             ERR_FILTER_TYPE_NOT_SUPPORTED},
            {"repeat every 4 ms", [&] { return repeat(Message::can(kEcuRequest, {0x3E}), 4, 0); },
             ERR_INVALID_TIME_INTERVAL},
            {"repeat condition 2", [&] { return repeat(Message::can(kEcuRequest, {0x3E}), 50, 2); },
             ERR_INVALID_IOCTL_VALUE},
            {"repeat of an invalid frame", [&] { return repeat(Message::can(0x800, {0x3E}), 50, 0); },
             ERR_INVALID_MSG},
            {"loopback 2", [&] { return can.setConfig(kLoopbackParameter, 2); }, ERR_INVALID_IOCTL_VALUE},
            {"data rate 1 Mbit/s", [&] { return can.setConfig(kDataRateParameter, 1000000); },
             ERR_NOT_SUPPORTED},
            {"data rate 4", [&] { return can.setConfig(kDataRateParameter, 4); }, ERR_INVALID_IOCTL_VALUE},
            {"parameter 0x805E = 1", [&] { return can.setConfig(0x805E, 1); }, ERR_INVALID_IOCTL_VALUE},
            {"data-phase rate on CAN", [&] { return can.setConfig(0x805C, 2000000); }, ERR_NOT_SUPPORTED},
        });

    // CAN FD: the FD sizes need the FD flag; periodic messages stay within 8 bytes.
    CanChannel fd(pt);
    // fd opens no device of its own and shares the one can opened; passing the 2000000 data rate
    // adds the third connect resource.
    fd.useDevice(can.device());
    ASSERT_EQ(fd.connect(FD_CAN_PS, 6, 14, 500000, 0, 2000000), STATUS_NOERROR) << pt.lastError();
    // With the 4 identifier bytes, twelve gives a 16-byte message, and a 12-byte payload is a CAN
    // FD length. Nine gives 13 bytes, and a 9-byte payload matches no CAN FD payload size.
    const Bytes twelve(12, 0x5A);
    const Bytes nine(9, 0x5A);
    expectRefusedUnsent(
        pt, can.device(), journal,
        {
            {"FD: 12 bytes without the FD flag",
             [&] { return fd.send(Message::can(0x123, twelve, 0, FD_CAN_PS)); }, ERR_INVALID_MSG},
            {"FD: 9 bytes is no FD length",
             [&] { return fd.send(Message::can(0x123, nine, CAN_FD_FORMAT, FD_CAN_PS)); }, ERR_INVALID_MSG},
            {"FD: bit-rate switch alone with 12 bytes",
             [&] { return fd.send(Message::can(0x123, twelve, CAN_FD_BRS, FD_CAN_PS)); }, ERR_INVALID_MSG},
            {"FD: CAN's protocol", [&] { return fd.send(Message::can(0x123, {1}, 0, CAN)); },
             ERR_MSG_PROTOCOL_ID},
            {"FD: TxFlags 0x40",
             [&] { return fd.send(Message::can(0x123, {1}, ISO15765_FRAME_PAD, FD_CAN_PS)); },
             ERR_INVALID_MSG},
            {"FD: periodic of 12 bytes",
             [&] {
                 // With CAN_FD_FORMAT set this frame would be a valid FD send, so the refusal
                 // comes from its 12-byte payload on the periodic path.
                 Message m = Message::can(0x123, twelve, CAN_FD_FORMAT, FD_CAN_PS);
                 uint32_t id = 0;
                 return pt.StartPeriodicMsg(fd.channel(), m.get(), &id, 100);
             },
             ERR_INVALID_MSG},
            {"FD: filter with the FD flag",
             [&] {
                 // The FD flag on filter messages is refused even on the FD channel.
                 return fd.filter(PASS_FILTER, Message::can(0x7FF, {}, CAN_FD_FORMAT, FD_CAN_PS),
                                  Message::can(0x7E8, {}, CAN_FD_FORMAT, FD_CAN_PS));
             },
             ERR_INVALID_MSG},
            {"FD: data-phase rate below nominal", [&] { return fd.setConfig(0x805C, 250000); },
             ERR_NOT_SUPPORTED},
            {"FD: data-phase rate 3 Mbit/s", [&] { return fd.setConfig(0x805C, 3000000); },
             ERR_INVALID_IOCTL_VALUE},
        });
    // Closes the device that can, probe and fd were all set to.
    EXPECT_EQ(pt.Close(can.device()), STATUS_NOERROR);
}

} // namespace
} // namespace hx::e2e
