#include "engine_fixture.h"
#include "engine_journal.h"
#include "hx/wire/sysmngr.h"

using namespace hx::engine;
using namespace hx::engine::test;
using hx::wire::Bytes;
using hx::wire::PortType;
namespace ctl = hx::wire::ctl;
namespace cmd = hx::wire::cmd;

namespace {
constexpr std::string_view kFacts = R"(
[device]
type = usb
port = USB0
serial = ZL0000042
hw_version = HW 2.1
bl_version = BL 1.4
fw_version = FW 5.0.12
self_test = 3 Battery voltage low
self_test = 7 CAN transceiver
error_log = E01 overcurrent\nE02 brown-out
battery_mv = 13800
client_id = 9
data_storage = 1a,2b,
)";

Bytes textReply(uint8_t code, std::string_view text) {
    Bytes b{code};
    hx::wire::putText(b, text);
    return b;
}
} // namespace

class VniLink : public EngineTest {
protected:
    void SetUp() override {
        startWith(kFacts);
        device = openRegistered(PortType::Usb, "\\\\.\\USB0");
        ASSERT_TRUE(device.vni);
    }
    VniClient& vni() { return *device.vni; }
    OpenedDevice device;
};

TEST_F(VniLink, RegistrationAnswersTheUnassignedClientWithTheScenarioId) {
    EXPECT_EQ(vni().clientId, 9);
    // Registering again keeps the id.
    vni().clientId = hx::wire::kUnassignedClientId;
    const auto r = vni().call(cmd::kClientRegister, hx::wire::kSystemManagerId);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.destination, hx::wire::kUnassignedClientId);
    EXPECT_EQ(r->data, Bytes{9});
}

TEST_F(VniLink, RepliesEchoTheSequenceNumberThroughTheWrap) {
    for (int i = 0; i < 260; ++i) {
        const uint8_t seq =
            vni().send(cmd::kSysMngrIoControl, hx::wire::kSystemManagerId, Bytes{ctl::kReadHwVersion});
        const auto r = vni().receive();
        ASSERT_TRUE(r);
        ASSERT_EQ(r->header.sequence, seq);
        ASSERT_NE(seq, 0);
        EXPECT_EQ(r->header.command, cmd::kSysMngrIoControlReply);
        EXPECT_EQ(r->header.source, hx::wire::kSystemManagerId);
        EXPECT_EQ(r->header.destination, 9);
    }
}

TEST_F(VniLink, ReadControlCodesAnswerWithTheScenarioFacts) {
    struct Case {
        Bytes request;
        Bytes reply;
    };
    const Case cases[] = {
        {{ctl::kReadHwVersion}, textReply(ctl::kReadHwVersion, "HW 2.1")},
        {{ctl::kReadBootVersion}, textReply(ctl::kReadBootVersion, "BL 1.4")},
        {{ctl::kReadFwVersion}, textReply(ctl::kReadFwVersion, "FW 5.0.12")},
        {{ctl::kReadSerialNumber}, textReply(ctl::kReadSerialNumber, "ZL0000042")},
        {{ctl::kReadErrorLog}, textReply(ctl::kReadErrorLog, "E01 overcurrent\nE02 brown-out")},
        {{ctl::kReadDataStorage}, textReply(ctl::kReadDataStorage, "1a,2b,")},
        {{ctl::kReadSelfTestCodes}, {ctl::kReadSelfTestCodes, 2, 3, 7}},
        {{ctl::kReadSelfTestDescription, 7},
         [] {
             Bytes b{ctl::kReadSelfTestDescription, 7};
             hx::wire::putText(b, "CAN transceiver");
             return b;
         }()},
    };
    for (const auto& c : cases) {
        const auto r = vni().call(cmd::kSysMngrIoControl, hx::wire::kSystemManagerId, c.request);
        ASSERT_TRUE(r) << int(c.request[0]);
        EXPECT_EQ(r->header.command, cmd::kSysMngrIoControlReply) << int(c.request[0]);
        EXPECT_EQ(r->data, c.reply) << int(c.request[0]);
    }
}

TEST_F(VniLink, SettingControlCodesAreRememberedByTheDevice) {
    const std::string stamp = hx::wire::formatErrorLogTime(12, 13, 2026, 9, 5, 0);
    Bytes stampText;
    hx::wire::putText(stampText, stamp);
    Bytes storage;
    hx::wire::putText(storage, "0,ff,");
    struct Case {
        uint8_t code;
        Bytes extra;
    };
    const Case cases[] = {
        {ctl::kSetErrorLogTime, stampText},
        {ctl::kWriteDataStorage, storage},
        {ctl::kSetElmMode, {1}},
        {ctl::kPingBluetooth, {1}},
        {ctl::kBluetoothDiscovery, {0}},
        {ctl::kSessionBluetoothDiscovery, {1}},
        {ctl::kAvlSetting, {1}},
        {ctl::kReset, {}},
    };
    for (const auto& c : cases) {
        const auto r = vni().control(c.code, c.extra);
        ASSERT_TRUE(r) << int(c.code);
        EXPECT_EQ(r->header.command, cmd::kSysMngrIoControlReply) << int(c.code);
        EXPECT_EQ(r->data, Bytes{c.code}) << int(c.code);
    }
    const auto s = engine->deviceState("USB0");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->errorLogTime, "12/13/2026  9:05:00 AM");
    EXPECT_EQ(s->dataStorage, "0,ff,");
    EXPECT_EQ(s->elmMode, 1);
    EXPECT_EQ(s->bluetoothPing, 1);
    EXPECT_EQ(s->bluetoothDiscovery, 0);
    EXPECT_EQ(s->sessionBluetoothDiscovery, 1);
    EXPECT_EQ(s->avlSetting, 1);
    EXPECT_EQ(s->resets, 1u);
    EXPECT_EQ(vni().control(ctl::kReadDataStorage)->data, textReply(ctl::kReadDataStorage, "0,ff,"));
}

TEST_F(VniLink, DeviceTimeStampIsFourBytesAndRuns) {
    const auto first = vni().control(ctl::kReadDeviceTimeStamp);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->data.size(), 5u);
    std::this_thread::sleep_for(20ms);
    const auto second = vni().control(ctl::kReadDeviceTimeStamp);
    ASSERT_TRUE(second);
    // Microseconds, the unit of the frame records' time stamps: 20 ms are at least 20000 of them.
    EXPECT_GE(hx::wire::getU32(second->data, 1) - hx::wire::getU32(first->data, 1), 20000u);
}

TEST_F(VniLink, BadRequestsAreAnsweredWithTheErrorReply) {
    struct Case {
        uint8_t command;
        uint8_t destination;
        Bytes data;
        const char* why;
    };
    const Case cases[] = {
        {cmd::kSysMngrIoControl, 254, {99}, "unknown control code"},
        {cmd::kSysMngrIoControl, 254, {}, "no control code"},
        {cmd::kSysMngrIoControl, 254, {ctl::kSetElmMode}, "flag missing"},
        {cmd::kSysMngrIoControl, 254, {ctl::kSetElmMode, 2}, "flag out of range"},
        {cmd::kSysMngrIoControl, 254, {ctl::kReadSelfTestDescription, 4}, "self-test code not in the list"},
        {cmd::kSysMngrIoControl, 254, {ctl::kSetErrorLogTime, 'x'}, "text without terminator"},
        {cmd::kSysMngrIoControl, 254, {ctl::kWriteDataStorage, 'z', ',', 0}, "not hexadecimal"},
        {cmd::kServerOpen, 254, {99, 0, 1}, "no module of that type"},
        {cmd::kServerOpen, 254, {13, 0}, "open data too short"},
        {cmd::kServerClose, 254, {42}, "no such module"},
        {1, 42, {2, 16}, "command to a module that is not open"},
        {101, 254, {}, "unknown global command"},
    };
    for (const auto& c : cases) {
        const uint8_t seq = vni().send(c.command, c.destination, c.data);
        const auto r = vni().receive();
        ASSERT_TRUE(r) << c.why;
        EXPECT_EQ(r->header.command, hx::wire::notify::kFirmwareError) << c.why;
        EXPECT_EQ(r->header.sequence, seq) << c.why;
        EXPECT_EQ(r->header.destination, 9) << c.why;
    }
}

TEST_F(VniLink, OnlyTheRegisteredClientIsServed) {
    vni().clientId = 77;
    const auto r = vni().control(ctl::kReadSerialNumber);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.command, hx::wire::notify::kFirmwareError);
    EXPECT_EQ(r->header.destination, 77);
}

TEST_F(VniLink, AnalogModuleSetsAndReadsPinVoltages) {
    const auto id = vni().openModule(hx::wire::module::kAnalog);
    ASSERT_TRUE(id);
    EXPECT_NE(*id, 0);
    EXPECT_NE(*id, hx::wire::kSystemManagerId);

    Bytes set{hx::wire::analog::kSetPinVoltage, 12};
    hx::wire::putU32(set, 12000);
    auto r = vni().call(hx::wire::modcmd::kInitialize, *id, set);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.command, 2);
    EXPECT_EQ(r->header.source, *id);
    EXPECT_EQ(engine->deviceState("USB0")->pinMillivolts.at(12), 12000u);

    struct Case {
        uint8_t pin;
        uint32_t millivolts;
    };
    for (const Case c : {Case{12, 12000}, Case{16, 13800}, Case{11, 0}}) {
        r = vni().call(hx::wire::modcmd::kInitialize, *id, Bytes{hx::wire::analog::kReadPinVoltage, c.pin});
        ASSERT_TRUE(r);
        ASSERT_EQ(r->data.size(), 4u);
        EXPECT_EQ(hx::wire::getU32(r->data, 0), c.millivolts) << int(c.pin);
    }
    r = vni().call(hx::wire::modcmd::kInitialize, *id, Bytes{hx::wire::analog::kReadPinVoltage, 25});
    EXPECT_EQ(r->header.command, hx::wire::notify::kFirmwareError); // no pin 25

    r = vni().call(cmd::kServerClose, hx::wire::kSystemManagerId, Bytes{*id});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.command, cmd::kServerCloseReply);
    r = vni().call(hx::wire::modcmd::kInitialize, *id, Bytes{hx::wire::analog::kReadPinVoltage, 12});
    EXPECT_EQ(r->header.command, hx::wire::notify::kFirmwareError); // closed
}

TEST_F(VniLink, RequestsWithoutWaitAreAnsweredOnlyWhenRefused) {
    // Carried out, not answered.
    ASSERT_TRUE(vni().sendWithSequence(cmd::kSysMngrIoControl, 0, 254, Bytes{ctl::kSetElmMode, 1}));
    // Refused: answered with 255 and sequence number 0.
    ASSERT_TRUE(vni().sendWithSequence(cmd::kSysMngrIoControl, 0, 254, Bytes{99}));
    const auto r = vni().receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.command, hx::wire::notify::kFirmwareError);
    EXPECT_EQ(r->header.sequence, 0);
    EXPECT_EQ(r->header.destination, 9);
    EXPECT_EQ(r->data, (Bytes{cmd::kSysMngrIoControl, 99}));
    EXPECT_EQ(engine->deviceState("USB0")->elmMode, 1);
    // The first one had no answer at all: exactly one frame was sent after the two requests.
    const auto sent =
        hx::test::select(engine->journal(), hx::test::JournalMatch{hx::engine::JournalDirection::Sent});
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().code, hx::wire::notify::kFirmwareError);
    EXPECT_EQ(sent[sent.size() - 2].code, cmd::kClientRegisterReply);
}

TEST_F(VniLink, RequestsWithoutWaitGetNoReplyAndUnregisterEndsTheClient) {
    const auto id = vni().openModule(hx::wire::module::kAnalog);
    ASSERT_TRUE(id);
    ASSERT_TRUE(vni().sendWithSequence(cmd::kServerUnregister, 0, hx::wire::kSystemManagerId));
    EXPECT_FALSE(vni().receive(300ms));
    // The client id is gone with its modules: the old id is no longer served.
    auto r = vni().control(ctl::kReadSerialNumber);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.command, hx::wire::notify::kFirmwareError);
    ASSERT_TRUE(vni().registerClient());
    r = vni().call(hx::wire::modcmd::kInitialize, *id, Bytes{hx::wire::analog::kReadPinVoltage, 16});
    EXPECT_EQ(r->header.command, hx::wire::notify::kFirmwareError);
}

TEST_F(VniLink, MessagesThatDoNotCheckOutAreDroppedOrRefused) {
    // A frame of the engine's own type and a bad checksum are dropped; a size mismatch is refused.
    ASSERT_TRUE(vni().link().send(*hx::wire::encodeVniFrame(hx::wire::frame::kVniFromEngine,
                                                            {cmd::kSysMngrIoControl, 5, 9, 254}, Bytes{2})));
    auto bad = *hx::wire::encodeVniFrame(hx::wire::frame::kVniToEngine, {cmd::kSysMngrIoControl, 6, 9, 254},
                                         Bytes{2});
    bad.back() ^= 0x5A;
    ASSERT_TRUE(vni().link().send(bad));
    const Bytes mismatch{cmd::kSysMngrIoControl, 7, 9, 254, 0, 3, ctl::kReadHwVersion};
    ASSERT_TRUE(vni().link().send(*hx::wire::encodeFrame(hx::wire::frame::kVniToEngine, mismatch)));
    const auto r = vni().receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.sequence, 7);
    EXPECT_EQ(r->header.command, hx::wire::notify::kFirmwareError);
    EXPECT_TRUE(vni().control(ctl::kReadHwVersion));
}

TEST(VniLinkScripted, TheDeviceSendsItsScriptedMessagesOnceAfterTheFirstRegistrationAndJournalsTheAnswer) {
    auto parsed = parseScenario("[device]\ntype = usb\nport = USB0\nclient_id = 5\n"
                                "send = 0 238 9 254 02\nsend = 50 241 0 254 0102\n");
    ASSERT_TRUE(parsed.scenario);
    Engine engine(std::move(*parsed.scenario), EngineOptions{});
    ASSERT_TRUE(engine.start(0));
    auto d = openDevice(engine.routerPort(), PortType::Usb, "\\\\.\\USB0");
    ASSERT_TRUE(d);
    // Nothing comes before the client has registered.
    EXPECT_FALSE(d->vni->receive(100ms));
    ASSERT_TRUE(d->vni->registerClient());
    const auto request = d->vni->receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header.command, hx::wire::modcmd::kSegmentedRequest);
    EXPECT_EQ(request->header.sequence, 9);
    EXPECT_EQ(request->header.source, 254);
    EXPECT_EQ(request->header.destination, 5);
    EXPECT_EQ(request->data, Bytes{2});
    const auto event = d->vni->receive();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->header.command, hx::wire::notify::kFirmwareEvent);
    EXPECT_EQ(event->data, (Bytes{1, 2}));
    // What the client answers is journaled as received; a reply needs no answer of the engine.
    ASSERT_TRUE(d->vni->sendWithSequence(hx::wire::modcmd::kSegmentedReply, 9, 254, Bytes{2, 0}));
    const auto answer =
        engine.waitForJournal(hx::test::JournalMatch::rx(hx::wire::modcmd::kSegmentedReply), 5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->sequence(), 9);
    EXPECT_EQ(answer->data(), (Bytes{2, 0}));
    // Registering again does not replay the script.
    d->vni->clientId = hx::wire::kUnassignedClientId;
    ASSERT_TRUE(d->vni->registerClient());
    EXPECT_FALSE(d->vni->receive(200ms));
}
