#include <string>

#include "engine_fixture.h"

using namespace hx::engine;
using namespace hx::engine::test;
using hx::wire::Bytes;
using hx::wire::PortType;
namespace ctl = hx::wire::ctl;
namespace cmd = hx::wire::cmd;

class Faults : public EngineTest {
protected:
    // A USB device with one fault line.
    void startWithFault(const std::string& fault) {
        startWith("[device]\ntype = usb\nport = USB0\nclient_id = 4\nfault = " + fault + "\n");
    }
    // Opened and registered (the fault must not hit registration).
    VniClient& opened() {
        device = openRegistered(PortType::Usb, "USB0");
        return *device.vni;
    }
    OpenedDevice device;
};

TEST_F(Faults, WithheldReplyNeverComesButTheLinkGoesOn) {
    startWithFault("withhold ctl 7");
    auto& vni = opened();
    vni.send(cmd::kSysMngrIoControl, hx::wire::kSystemManagerId, Bytes{ctl::kReadSerialNumber});
    EXPECT_FALSE(vni.receive(500ms));
    const auto r = vni.control(ctl::kReadHwVersion);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.command, cmd::kSysMngrIoControlReply);
}

TEST_F(Faults, DelayedReplyComesLateAndWhole) {
    startWithFault("delay 400 ctl 7");
    auto& vni = opened();
    const uint8_t seq =
        vni.send(cmd::kSysMngrIoControl, hx::wire::kSystemManagerId, Bytes{ctl::kReadSerialNumber});
    EXPECT_FALSE(vni.receive(150ms)); // not yet
    const auto r = vni.receive(3000ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.sequence, seq);
    EXPECT_EQ(r->header.command, cmd::kSysMngrIoControlReply);
}

TEST_F(Faults, ErrorReplyAnswersWith255AndTheCommandIsNotCarriedOut) {
    startWithFault("error cmd 250");
    auto& vni = opened();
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
    EXPECT_EQ(r->header.sequence, 0);
    EXPECT_EQ(r->header.destination, 4);
    vni.send(cmd::kSysMngrIoControl, hx::wire::kSystemManagerId, Bytes{ctl::kReadSerialNumber});
    vni.send(cmd::kSysMngrIoControl, hx::wire::kSystemManagerId, Bytes{ctl::kReadHwVersion});
    EXPECT_FALSE(vni.receive(500ms));
    // The router link still closes the device normally.
    EXPECT_EQ(device.router->close(), 0);
}

TEST_F(Faults, DisconnectAfterATimeArrivesUnasked) {
    startWithFault("disconnect after 100");
    auto& vni = opened();
    const auto r = vni.receive(3000ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.command, hx::wire::notify::kDeviceDisconnected);
    EXPECT_FALSE(vni.receive(300ms)); // once
}

TEST_F(Faults, CloseAfterATimeEndsTheVniConnection) {
    startWithFault("close after 100");
    auto& vni = opened();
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
    EXPECT_NE(r->header.destination, 4);
}

TEST_F(Faults, TimesLimitsHowOftenAFaultFires) {
    startWithFault("error ctl 7 times 1");
    auto& vni = opened();
    EXPECT_EQ(vni.control(ctl::kReadSerialNumber)->header.command, hx::wire::notify::kFirmwareError);
    EXPECT_EQ(vni.control(ctl::kReadSerialNumber)->header.command, cmd::kSysMngrIoControlReply);
}

TEST_F(Faults, RegistrationFaultsMeetTheUnregisteredClient) {
    startWithFault("wrong_client cmd 254");
    auto d = openDevice(port, PortType::Usb, "USB0");
    ASSERT_TRUE(d);
    const auto r = d->vni->call(cmd::kClientRegister, hx::wire::kSystemManagerId);
    ASSERT_TRUE(r);
    EXPECT_NE(r->header.destination, hx::wire::kUnassignedClientId);
}

TEST_F(Faults, RouterOpenFaults) {
    struct Case {
        const char* fault;
        RawFrame::Kind kind;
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
        ASSERT_TRUE(router.link().send(*hx::wire::encodeOpenRequest(PortType::Usb, "USB0")));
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
    EXPECT_EQ(bt.open(PortType::Bluetooth, "\\\\.\\COM7")->status, 9);
    auto d = openDevice(port, PortType::Usb, "USB0");
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->router->link().send(hx::wire::encodeCloseRequest()));
    EXPECT_EQ(d->router->link().receive(100ms).kind, RawFrame::Kind::Silent);
    const auto f = d->router->link().receive(3000ms);
    ASSERT_EQ(f.kind, RawFrame::Kind::Whole);
    EXPECT_EQ(hx::wire::parseCloseResult(f.payload()), 0);
}

TEST_F(Faults, DiscoveryFaultsAreEngineWide) {
    startWith("[engine]\nfault = error router discovery times 1\n[device]\ntype = usb\nport = USB0\n");
    RouterClient router(port);
    const auto failed = router.discover(0);
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->status, 0);
    EXPECT_TRUE(failed->ports.empty());
    const auto ok = router.discover(0);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 0);
    EXPECT_EQ(ok->ports.size(), 1u);
}
