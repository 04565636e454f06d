/*
 * Drives the engine's fault injection from scenario text and checks what a client then sees on the
 * router and VNI links. Each test starts an engine whose device, or whose [engine] section,
 * carries one fault line, then sends one request and inspects the reply. The reply may be
 * withheld, delayed, turned into an error or a disconnect, cut, checksummed wrongly, misaddressed,
 * or well framed but wrong. Table-driven tests drop the links and reset the engine after each
 * case, so every fault meets a fresh engine. One test also reads the journal to confirm that the
 * corrupted reply is what the engine recorded as sent.
 */
#include <string>

#include "engine_fixture.h"
#include "engine_journal.h"

using namespace hx::engine;
using namespace hx::engine::test;
using hx::wire::Bytes;
using hx::wire::PortType;
namespace ctl = hx::wire::ctl;
namespace cmd = hx::wire::cmd;

// Every reply-destination check in these tests compares against client id 4, which startWithFault
// puts into the scenario.
class Faults : public EngineTest {
protected:
    // A USB device with one fault line.
    void startWithFault(const std::string& fault) {
        // A fault line shaped like "withhold ctl 7" or "error cmd 250 times 1" names a reply kind,
        // a target and optionally how often it fires.
        startWith("[device]\ntype = usb\nport = USB0\nclient_id = 4\nfault = " + fault + "\n");
    }
    // Opened and registered (the fault must not hit registration).
    VniClient& opened() {
        // The reference returned points into the member `device`, so it becomes invalid once a
        // table case assigns `device = {}`.
        device = openRegistered(PortType::Usb, "\\\\.\\USB0");
        return *device.vni;
    }
    // Holds the router and VNI links of the opened device; assigning {} closes them before the
    // engine that serves them is reset.
    OpenedDevice device;
};

TEST_F(Faults, WithheldReplyNeverComesButTheLinkGoesOn) {
    startWithFault("withhold ctl 7");
    auto& vni = opened();
    vni.send(cmd::kSysMngrIoControl, hx::wire::kSystemManagerId, Bytes{ctl::kReadSerialNumber});
    // The serial-number request is the one the fault hits, so nothing may arrive within 500 ms.
    EXPECT_FALSE(vni.receive(500ms));
    // A different request is still answered afterwards, which shows that the withheld reply did
    // not stall the link.
    const auto r = vni.control(ctl::kReadHwVersion);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.command, cmd::kSysMngrIoControlReply);
}

TEST_F(Faults, DelayedReplyComesLateAndWhole) {
    startWithFault("delay 400 ctl 7");
    auto& vni = opened();
    // The sequence is kept so the late reply can be matched to this request.
    const uint8_t seq =
        vni.send(cmd::kSysMngrIoControl, hx::wire::kSystemManagerId, Bytes{ctl::kReadSerialNumber});
    // 150 ms is well inside the 400 ms delay, so an early reply fails here; the 3000 ms wait that
    // follows leaves room for the rest of the delay.
    EXPECT_FALSE(vni.receive(150ms)); // not yet
    const auto r = vni.receive(3000ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.sequence, seq);
    EXPECT_EQ(r->header.command, cmd::kSysMngrIoControlReply);
}

TEST_F(Faults, ErrorReplyAnswersWith255AndTheCommandIsNotCarriedOut) {
    startWithFault("error cmd 250");
    auto& vni = opened();
    // The server-open request is the command the fault hits; the error notification keeps its
    // sequence and is addressed to client 4.
    const uint8_t seq = vni.send(cmd::kServerOpen, hx::wire::kSystemManagerId, Bytes{13, 0, 1});
    const auto r = vni.receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.command, hx::wire::notify::kFirmwareError);
    EXPECT_EQ(r->header.sequence, seq);
    EXPECT_EQ(r->header.destination, 4);
    // No module was opened: module id 1 does not answer.
    const auto m = vni.call(1, 1, Bytes{hx::wire::analog::kReadPinVoltage, 16});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.command, hx::wire::notify::kFirmwareError);
}

TEST_F(Faults, DisconnectOnACommandIsReportedOnceAndNothingMoreIsAnswered) {
    startWithFault("disconnect ctl 7");
    auto& vni = opened();
    vni.send(cmd::kSysMngrIoControl, hx::wire::kSystemManagerId, Bytes{ctl::kReadSerialNumber});
    const auto r = vni.receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.command, hx::wire::notify::kDeviceDisconnected);
    // The disconnect notice has sequence 0 rather than the request's, because it is a notification
    // and not a reply.
    EXPECT_EQ(r->header.sequence, 0);
    EXPECT_EQ(r->header.destination, 4);
    vni.send(cmd::kSysMngrIoControl, hx::wire::kSystemManagerId, Bytes{ctl::kReadSerialNumber});
    vni.send(cmd::kSysMngrIoControl, hx::wire::kSystemManagerId, Bytes{ctl::kReadHwVersion});
    // Neither of the two requests sent after the disconnect is answered within 500 ms.
    EXPECT_FALSE(vni.receive(500ms));
    // The router link still closes the device normally.
    EXPECT_EQ(device.router->close(), 0);
}

TEST_F(Faults, DisconnectAfterATimeArrivesUnasked) {
    startWithFault("disconnect after 100");
    auto& vni = opened();
    // No request is sent; the notice arrives on its own within 3000 ms of the 100 ms fault time.
    const auto r = vni.receive(3000ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.command, hx::wire::notify::kDeviceDisconnected);
    // The second 300 ms wait shows that the notice comes only once.
    EXPECT_FALSE(vni.receive(300ms)); // once
}

TEST_F(Faults, CloseAfterATimeEndsTheVniConnection) {
    startWithFault("close after 100");
    auto& vni = opened();
    // The link itself reports Closed rather than delivering any message.
    EXPECT_EQ(vni.link().receive(3000ms).kind, RawFrame::Kind::Closed);
}

TEST_F(Faults, MalformedRepliesArriveAsConfigured) {
    struct Case {
        const char* fault;
        RawFrame::Kind kind;
    };
    const Case cases[] = {
        {"bad_checksum ctl 7", RawFrame::Kind::BadChecksum},
        {"truncate ctl 7", RawFrame::Kind::Truncated},
        {"close ctl 7", RawFrame::Kind::Closed},
    };
    // Each case starts its own engine; the links are dropped before the engine is reset, so the
    // next case starts from an engine that runs only its own fault.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        startWithFault(c.fault);
        auto& vni = opened();
        vni.send(cmd::kSysMngrIoControl, hx::wire::kSystemManagerId, Bytes{ctl::kReadSerialNumber});
        EXPECT_EQ(vni.link().receive(500ms).kind, c.kind);
        device = {};
        engine.reset();
    }
}

TEST_F(Faults, WrongClientReplyIsAddressedElsewhere) {
    startWithFault("wrong_client ctl 7");
    auto& vni = opened();
    const auto r = vni.control(ctl::kReadSerialNumber);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.command, cmd::kSysMngrIoControlReply);
    // The reply is otherwise ordinary, but its destination is some client other than 4.
    EXPECT_NE(r->header.destination, 4);
}

TEST_F(Faults, TimesLimitsHowOftenAFaultFires) {
    startWithFault("error ctl 7 times 1");
    auto& vni = opened();
    // "times 1" limits the fault to its first firing: the first request gets the error and the
    // identical second one gets a normal reply.
    EXPECT_EQ(vni.control(ctl::kReadSerialNumber)->header.command, hx::wire::notify::kFirmwareError);
    EXPECT_EQ(vni.control(ctl::kReadSerialNumber)->header.command, cmd::kSysMngrIoControlReply);
}

TEST_F(Faults, RegistrationFaultsMeetTheUnregisteredClient) {
    startWithFault("wrong_client cmd 254");
    // openDevice is used instead of opened(), because opened() would register the client before
    // the faulted registration call could be made.
    auto d = openDevice(port, PortType::Usb, "\\\\.\\USB0");
    ASSERT_TRUE(d);
    const auto r = d->vni->call(cmd::kClientRegister, hx::wire::kSystemManagerId);
    ASSERT_TRUE(r);
    EXPECT_NE(r->header.destination, hx::wire::kUnassignedClientId);
}

TEST_F(Faults, RouterOpenFaults) {
    struct Case {
        const char* fault;
        RawFrame::Kind kind;
        // -1 marks the cases where no open result can be parsed; only the "error" case yields a
        // whole frame, with status 1.
        int status; // -1: no result to read
    };
    const Case cases[] = {
        {"withhold router open", RawFrame::Kind::Silent, -1},
        {"error router open", RawFrame::Kind::Whole, 1},
        {"bad_checksum router open", RawFrame::Kind::BadChecksum, -1},
        {"truncate router open", RawFrame::Kind::Truncated, -1},
        {"close router open", RawFrame::Kind::Closed, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        startWithFault(c.fault);
        RouterClient router(port);
        // The open request is encoded and sent by hand so that the raw frame kind can be checked;
        // RouterClient::open would parse the result instead.
        ASSERT_TRUE(router.link().send(*hx::wire::encodeOpenRequest(PortType::Usb, "\\\\.\\USB0")));
        const auto f = router.link().receive(500ms);
        EXPECT_EQ(f.kind, c.kind);
        if (c.status >= 0) {
            EXPECT_EQ(hx::wire::parseOpenResult(f.payload())->status, c.status);
        }
        engine.reset();
    }
}

TEST_F(Faults, OpenStatusAndRouterCloseDelay) {
    startWith("[device]\ntype = bluetooth\nport = COM7\nopen_status = 9\n"
              "[device]\ntype = usb\nport = USB0\nfault = delay 300 router close\n");
    RouterClient bt(port);
    // open_status on the Bluetooth device makes a normal open answer with status 9.
    EXPECT_EQ(bt.open(PortType::Bluetooth, "\\\\.\\COM7")->status, 9);
    auto d = openDevice(port, PortType::Usb, "\\\\.\\USB0");
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->router->link().send(hx::wire::encodeCloseRequest()));
    // The close result is delayed by 300 ms, so nothing arrives within 100 ms; the whole result,
    // with status 0, follows within 3000 ms.
    EXPECT_EQ(d->router->link().receive(100ms).kind, RawFrame::Kind::Silent);
    const auto f = d->router->link().receive(3000ms);
    ASSERT_EQ(f.kind, RawFrame::Kind::Whole);
    EXPECT_EQ(hx::wire::parseCloseResult(f.payload()), 0);
}

TEST_F(Faults, DiscoveryFaultsAreEngineWide) {
    startWith("[engine]\nfault = error router discovery times 1\n[device]\ntype = usb\nport = USB0\n");
    RouterClient router(port);
    // The discovery fault sits in [engine] rather than in a device section; with "times 1", the
    // first discovery fails with no ports listed.
    const auto failed = router.discover(0);
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->status, 0);
    EXPECT_TRUE(failed->ports.empty());
    // The second discovery is unaffected and lists the scenario's single device.
    const auto ok = router.discover(0);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 0);
    EXPECT_EQ(ok->ports.size(), 1u);
}

TEST_F(Faults, DishonestRepliesAreWellFramedButWrong) {
    struct Case {
        const char* fault;
        // Only the "wrong_code cmd 250" case carries module-open data; every other case carries a
        // system-manager control request.
        Bytes request;    // system-manager data, or the module-open data for cmd 250
        uint8_t sequence; // sent with this sequence number
        uint8_t code;     // expected reply code
        uint8_t replySequence;
        Bytes data; // expected reply data
    };
    // The "short ctl 29" case claims a count of 2 self-test codes but carries only code 3,
    // although the scenario defines codes 3 and 7.
    const Case cases[] = {
        // A self-test count that the codes do not back.
        {"short ctl 29", {ctl::kReadSelfTestCodes}, 3, 6, 3, {ctl::kReadSelfTestCodes, 2, 3}},
        // A text without its terminator.
        {"short 3 ctl 7", {ctl::kReadSerialNumber}, 4, 6, 4, {ctl::kReadSerialNumber, 'Z', 'L'}},
        {"wrong_sequence ctl 7",
         {ctl::kReadSerialNumber},
         9,
         6,
         10,
         {ctl::kReadSerialNumber, 'Z', 'L', '4', '2', 0}},
        {"wrong_sequence ctl 7",
         {ctl::kReadSerialNumber},
         255,
         6,
         1,
         {ctl::kReadSerialNumber, 'Z', 'L', '4', '2', 0}},
        {"wrong_code ctl 7",
         {ctl::kReadSerialNumber},
         5,
         8,
         5,
         {ctl::kReadSerialNumber, 'Z', 'L', '4', '2', 0}},
        {"wrong_control ctl 7",
         {ctl::kReadSerialNumber},
         6,
         6,
         6,
         {ctl::kReadSerialNumber + 1, 'Z', 'L', '4', '2', 0}},
        {"wrong_code cmd 250", {hx::wire::module::kAnalog, 0, 1}, 7, cmd::kServerCloseReply, 7, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " seq " + std::to_string(c.sequence));
        startWith(std::string("[device]\ntype = usb\nport = USB0\nclient_id = 4\nserial = ZL42\n"
                              "self_test = 3 Supply low\nself_test = 7 CAN transceiver\nfault = ") +
                  c.fault + "\n");
        auto& vni = opened();
        // The request command follows from the expected reply code: only the cmd 250 case expects
        // kServerCloseReply, so only that case is sent as kServerOpen.
        const uint8_t command = c.code == cmd::kServerCloseReply ? cmd::kServerOpen : cmd::kSysMngrIoControl;
        // The case fixes the sequence so that a shifted reply sequence, including the wrap at 255,
        // can be checked.
        ASSERT_TRUE(vni.sendWithSequence(command, c.sequence, hx::wire::kSystemManagerId, c.request));
        const auto r = vni.receive();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->header.command, c.code);
        EXPECT_EQ(r->header.sequence, c.replySequence);
        EXPECT_EQ(r->header.destination, 4);
        EXPECT_EQ(r->data, c.data);
        // The journal shows the reply as it was sent.
        const auto sent = engine->waitForJournal(hx::test::JournalMatch::tx(c.code), 0ms, 0);
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->data(), c.data);
        device = {};
        engine.reset();
    }
}

TEST_F(Faults, GarbledReplyDeclaresMoreDataThanItCarries) {
    startWithFault("garble ctl 7");
    auto& vni = opened();
    vni.send(cmd::kSysMngrIoControl, hx::wire::kSystemManagerId, Bytes{ctl::kReadSerialNumber});
    const auto f = vni.link().receive(2000ms);
    // The transport frame is intact, so the garbling can only be found by parsing the VNI message
    // inside it.
    ASSERT_EQ(f.kind, RawFrame::Kind::Whole); // the frame itself checks out
    const auto m = hx::wire::parseVniMessage(f.payload());
    EXPECT_EQ(m.fault, hx::wire::VniFault::SizeMismatch);
    // Even with the size mismatch, the header still parses and shows the reply command.
    EXPECT_EQ(m.message.header.command, cmd::kSysMngrIoControlReply);
}

TEST_F(Faults, DishonestRouterResults) {
    struct Case {
        const char* scenario;
        hx::wire::Bytes request;
        uint8_t resultType;
        // The wrong_code cases leave this empty, because only their result type is checked.
        hx::wire::Bytes payload; // empty: compare nothing beyond the type
    };
    const auto open = *hx::wire::encodeOpenRequest(PortType::Usb, "\\\\.\\USB0");
    const auto discovery = *hx::wire::encodeDiscoveryRequest(0, "8139");
    // In the first case, the garbled open result is a success status byte with no VNI port after
    // it.
    const Case cases[] = {
        // Success without the VNI port.
        {"[device]\ntype = usb\nport = USB0\nfault = garble router open\n", open, 0x11, {0}},
        // An entry without its terminator.
        {"[engine]\nfault = garble router discovery\n[device]\ntype = usb\nport = USB0\n",
         discovery,
         0x10,
         {0, 1, 'U', 'S', 'B'}},
        // The open is answered with a close result.
        {"[device]\ntype = usb\nport = USB0\nfault = wrong_code router open\n", open, 0x13, {}},
        {"[engine]\nfault = wrong_code router discovery\n[device]\ntype = usb\nport = USB0\n",
         discovery,
         0x11,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        startWith(c.scenario);
        RouterClient router(port);
        ASSERT_TRUE(router.link().send(c.request));
        const auto f = router.link().receive(2000ms);
        ASSERT_EQ(f.kind, RawFrame::Kind::Whole);
        EXPECT_EQ(f.type(), c.resultType);
        if (!c.payload.empty()) {
            EXPECT_EQ(Bytes(f.payload().begin(), f.payload().end()), c.payload);
        }
        engine.reset();
    }
    // Nothing of it parses.
    EXPECT_FALSE(hx::wire::parseOpenResult(Bytes{0}));
    EXPECT_FALSE(hx::wire::parseDiscoveryResult(Bytes{0, 1, 'U', 'S', 'B'}));
}

TEST_F(Faults, GarbledCloseResultHasNoStatus) {
    startWith("[device]\ntype = usb\nport = USB0\nfault = garble router close\n");
    auto d = openDevice(port, PortType::Usb, "\\\\.\\USB0");
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->router->link().send(hx::wire::encodeCloseRequest()));
    const auto f = d->router->link().receive(2000ms);
    ASSERT_EQ(f.kind, RawFrame::Kind::Whole);
    // The result has the close type (0x13) but carries no status byte at all.
    EXPECT_EQ(f.type(), 0x13);
    EXPECT_TRUE(f.payload().empty());
}
