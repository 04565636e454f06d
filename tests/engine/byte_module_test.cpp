// The byte-bus modules: what a write puts on the wire, what a frame heard becomes, the
// confirmations and echoes, indications, filters, periodic messages and Initialize.
#include "byte_fixture.h"
#include "byte_port.h"

using namespace hx::engine;
using namespace hx::engine::test;

namespace {

struct Family {
    const char* name;
    uint8_t type;
    uint8_t resource;
    Bytes init;
    ByteBusKind kind;
    uint8_t pin;
};

const Family kIso9141{"ISO 9141", mt::kIso9141, 1, byteInit(10400), ByteBusKind::KLine, 7};
const Family kIso9141Raw{"ISO 9141 without checksum", mt::kIso9141,       1,
                         byteInit(10400, 2),          ByteBusKind::KLine, 7};
const Family kIso14230{"ISO 14230", mt::kIso14230, 1, byteInit(10400, 1), ByteBusKind::KLine, 7};
const Family kVpw{"J1850 VPW", mt::kJ1850Vpw, 0, byteInit(10400), ByteBusKind::J1850Vpw, 2};
const Family kPwm{"J1850 PWM", mt::kJ1850Pwm, 0, byteInit(41600), ByteBusKind::J1850Pwm, 10};
const Family kSci{"SCI B transmission", mt::kSciBTransmission, 0, byteInit(62500), ByteBusKind::Sci, 15};
const Family kGmUart{"GM UART on pin 1", mt::kGmUart, 2, byteInit(8192), ByteBusKind::GmUart, 1};
const Family kUeb{"UART echo byte", mt::kUartEchoByte, 0, Bytes{0, 0, 0x25, 0x80}, ByteBusKind::KLine, 7};
const Family kDiagH{"DIAG-H on pin 14", mt::kDiagH, 2, byteInit(9600), ByteBusKind::DiagH, 14};
const Family kJ1708{"J1708", mt::kJ1708, 0, byteInit(9600), ByteBusKind::J1708, 6};
const Family kJ1708Raw{"J1708 without checksum", mt::kJ1708, 0, byteInit(9600, 1), ByteBusKind::J1708, 6};

class ByteModule : public ByteModuleTest {
protected:
    void open(const Family& f, std::string_view lines = "") {
        ByteModuleTest::open(f.type, f.resource, f.init, lines);
        family = &f;
    }
    ByteBus& familyBus() { return bus(family->kind, family->pin); }
    // Start filter, in the UART echo byte module's numbering where it has its own.
    uint8_t filterCommand() const { return family->type == mt::kUartEchoByte ? 7 : mc::kStartFilter; }
    const Family* family = nullptr;
};

TEST(ByteChecksum, KnownValues) {
    const Bytes digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(byteChecksum(ByteChecksum::J1850Crc, digits), 0x4B); // the CRC's published check value
    EXPECT_EQ(byteChecksum(ByteChecksum::J1850Crc, Bytes{0x68, 0x6A, 0xF1, 0x01, 0x00}), 0x17);
    EXPECT_EQ(byteChecksum(ByteChecksum::Sum, Bytes{0xC1, 0x33, 0xF1, 0x81}), 0x66);
    EXPECT_EQ(byteChecksum(ByteChecksum::Complement, Bytes{0x80, 0x54, 0x10}), 0x1C);
    EXPECT_EQ(withoutChecksum(ByteChecksum::Sum, Bytes{0xC1, 0x33, 0xF1, 0x81, 0x66}),
              (Bytes{0xC1, 0x33, 0xF1, 0x81}));
    EXPECT_FALSE(withoutChecksum(ByteChecksum::Sum, Bytes{0xC1, 0x33, 0xF1, 0x81, 0x67}));
    EXPECT_FALSE(withoutChecksum(ByteChecksum::Sum, Bytes{0x00})) << "a checksum alone is no message";
}

TEST_F(ByteModule, WritePutsTheMessageWithItsChecksumOnTheWireAndConfirmsIt) {
    struct Case {
        const Family& family;
        Bytes write; // option byte (where the module has one), then the message
        Bytes wire;
    };
    const Case cases[] = {
        {kIso9141, {0, 0x68, 0x6A, 0xF1, 0x01, 0x00}, {0x68, 0x6A, 0xF1, 0x01, 0x00, 0xC4}},
        {kIso9141Raw, {0, 0x68, 0x6A, 0xF1, 0x01, 0x00, 0xC4}, {0x68, 0x6A, 0xF1, 0x01, 0x00, 0xC4}},
        {kIso14230, {1, 0xC1, 0x33, 0xF1, 0x81}, {0xC1, 0x33, 0xF1, 0x81, 0x66}}, // K-line only, wait P3 only
        {kVpw, {0, 0x68, 0x6A, 0xF1, 0x01, 0x00}, {0x68, 0x6A, 0xF1, 0x01, 0x00, 0x17}},
        {kPwm, {0, 0x61, 0x6A, 0xF1, 0x01, 0x00}, {0x61, 0x6A, 0xF1, 0x01, 0x00, 0x0A}},
        {kSci, {3, 0x12, 0x34}, {0x12, 0x34}},
        {kGmUart, {0, 0xF4, 0x56, 0x01}, {0xF4, 0x56, 0x01}},
        {kUeb, {0x81, 0x12, 0xF1, 0x81, 0x05}, {0x81, 0x12, 0xF1, 0x81, 0x05}},
        {kDiagH, {0, 0x20, 0x05, 0x00}, {0x20, 0x05, 0x00, 0xDB}},
        {kJ1708, {3, 0x80, 0x54, 0x10}, {0x80, 0x54, 0x10, 0x1C}},
        {kJ1708Raw, {3, 0x80, 0x54, 0x10}, {0x80, 0x54, 0x10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family.name);
        open(c.family);
        ScriptedNode ecu(familyBus());
        ASSERT_EQ(ok(mc::kWriteMessages, c.write), Bytes{});
        const auto heard = ecu.heard(1);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].kind, ByteMessage::Kind::Data);
        EXPECT_EQ(heard[0].bytes, c.wire);
        // Confirmed without loopback: done, not an echo, with the client's bytes.
        const auto records = sink.take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].flags, byterec::kTransmitDone);
        EXPECT_EQ(records[0].module, kModuleId);
        const size_t prefix = c.family.type == mt::kUartEchoByte ? 0 : 1;
        EXPECT_EQ(records[0].data,
                  Bytes(c.write.begin() + static_cast<std::ptrdiff_t>(prefix), c.write.end()));
    }
}

TEST_F(ByteModule, WritesWithOptionsTheBusDoesNotHaveOrWithoutBytesAreRefused) {
    struct Case {
        const Family& family;
        Bytes write;
    };
    const Case cases[] = {
        {kIso9141, {1, 0x68}}, // wait-P3-only is an ISO 14230 option
        {kIso14230, {2, 0x68}}, {kVpw, {1, 0x68}}, {kSci, {4, 0x12}},
        {kJ1708, {0x10, 0x80}}, {kIso9141, {0}},   {kUeb, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family.name);
        open(c.family);
        ScriptedNode ecu(familyBus());
        EXPECT_TRUE(refused(mc::kWriteMessages, c.write));
        EXPECT_TRUE(ecu.heardSoFar().empty());
    }
}

TEST_F(ByteModule, FrameHeardReachesTheClientWithoutItsChecksumAfterAFirstByteIndication) {
    struct Case {
        const Family& family;
        Bytes wire;
        Bytes record; // empty: dropped
        bool firstByte;
    };
    const Case cases[] = {
        {kIso9141,
         {0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x1F, 0xB8, 0x10, 0xA9},
         {0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x1F, 0xB8, 0x10},
         true},
        {kIso9141, {0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x1F, 0xB8, 0x10, 0xA8}, {}, true}, // bad checksum
        {kIso9141Raw, {0x48, 0x6B, 0x10, 0x41, 0x00, 0x01}, {0x48, 0x6B, 0x10, 0x41, 0x00, 0x01}, true},
        {kVpw, {0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE}, {0x48, 0x6B, 0x10, 0x41, 0x00}, false},
        {kVpw, {0x48, 0x6B, 0x10, 0x41, 0x00, 0xBF}, {}, false},
        {kSci, {0x12, 0x34}, {0x12, 0x34}, false},
        {kGmUart, {0xF4, 0x56}, {0xF4, 0x56}, true},
        {kUeb, {0x81, 0x12}, {0x81, 0x12}, false},
        {kDiagH, {0x20, 0x05, 0x00, 0xDB}, {0x20, 0x05, 0x00}, false},
        {kDiagH, {0x20, 0x05, 0x00, 0xDC}, {}, false},
        {kJ1708, {0x80, 0x54, 0x10, 0x1C}, {0x80, 0x54, 0x10}, true},
        {kJ1708Raw, {0x80, 0x54}, {0x80, 0x54}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family.name);
        open(c.family);
        ASSERT_TRUE(ok(filterCommand(), Bytes{1, 1, 0, 0})); // passes every message
        ScriptedNode ecu(familyBus());
        ecu.send(c.wire);
        auto records = sink.take();
        if (c.firstByte) {
            ASSERT_FALSE(records.empty());
            EXPECT_EQ(records[0].flags, byterec::kIndication);
            EXPECT_TRUE(records[0].data.empty());
            records.erase(records.begin());
        }
        if (c.record.empty()) {
            EXPECT_TRUE(records.empty());
        } else {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].flags, 0);
            EXPECT_EQ(records[0].data, c.record);
        }
    }
}

TEST_F(ByteModule, FiltersPassWhatAPassFilterMatchesAndNoBlockFilterDoes) {
    open(kVpw);
    ScriptedNode ecu(familyBus());
    const auto frame = [](Bytes b) { return withChecksum(ByteChecksum::J1850Crc, b); };
    ecu.send(frame({0x48, 0x6B, 0x10, 0x41, 0x00}));
    EXPECT_TRUE(sink.take().empty()) << "nothing without a filter";

    // Pass 48 6B xx, block 48 6B 18.
    ASSERT_TRUE(ok(mc::kStartFilter, Bytes{1, 2, 0x48, 0x6B, 0xFF, 0xFF}));
    const auto block = ok(mc::kStartFilter, Bytes{2, 3, 0x48, 0x6B, 0x18, 0xFF, 0xFF, 0xFF});
    ASSERT_TRUE(block && block->size() == 1);
    ecu.send(frame({0x48, 0x6B, 0x10, 0x41, 0x00}));
    ecu.send(frame({0x48, 0x6B, 0x18, 0x41, 0x00}));
    ecu.send(frame({0x48, 0x6A, 0x10, 0x41, 0x00}));
    ecu.send(frame({0x48})); // shorter than the mask
    auto records = sink.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].data, (Bytes{0x48, 0x6B, 0x10, 0x41, 0x00}));

    ASSERT_TRUE(ok(mc::kStopFilter, Bytes{(*block)[0]}));
    EXPECT_TRUE(refused(mc::kStopFilter, Bytes{(*block)[0]})) << "already stopped";
    ecu.send(frame({0x48, 0x6B, 0x18, 0x41, 0x00}));
    EXPECT_EQ(sink.take().size(), 1u);
    ASSERT_TRUE(ok(mc::kStopAllFilters));
    ecu.send(frame({0x48, 0x6B, 0x10, 0x41, 0x00}));
    EXPECT_TRUE(sink.take().empty());

    EXPECT_TRUE(refused(mc::kStartFilter, Bytes{4, 1, 0, 0})) << "no such filter kind on a byte bus";
    EXPECT_TRUE(refused(mc::kStartFilter, Bytes{1, 3, 0, 0})) << "mask longer than the data";
}

TEST_F(ByteModule, LoopbackMakesTheConfirmationAnEcho) {
    struct Case {
        const Family& family;
        uint8_t loopbackCode;
    };
    const Case cases[] = {{kIso14230, 4}, {kVpw, 2},   {kPwm, 2},  {kSci, 3},
                          {kGmUart, 3},   {kDiagH, 3}, {kJ1708, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family.name);
        open(c.family);
        ScriptedNode ecu(familyBus());
        ASSERT_TRUE(ok(mc::kIoControl, Bytes{c.loopbackCode, 1}));
        const Bytes message{0x61, 0x6A, 0xF0, 0x01, 0x00};
        Bytes write{0};
        write.insert(write.end(), message.begin(), message.end());
        ASSERT_TRUE(ok(mc::kWriteMessages, write));
        auto records = sink.take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].flags, byterec::kTransmitDone | byterec::kTxMsgType);
        EXPECT_EQ(records[0].data, message);
        ASSERT_TRUE(ok(mc::kIoControl, Bytes{c.loopbackCode, 0}));
        ASSERT_TRUE(ok(mc::kWriteMessages, write));
        records = sink.take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].flags, byterec::kTransmitDone);
        EXPECT_TRUE(refused(mc::kIoControl, Bytes{c.loopbackCode, 2}));
    }
}

TEST_F(ByteModule, VpwReportsABreakWithoutAnyFilterAndPwmIgnoresIt) {
    for (const Family* f : {&kVpw, &kPwm}) {
        SCOPED_TRACE(f->name);
        open(*f);
        ScriptedNode ecu(familyBus());
        ecu.send(ByteMessage{ByteMessage::Kind::Break, {}, {}});
        const auto records = sink.take();
        if (f == &kVpw) {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].flags, byterec::kIndication);
            EXPECT_TRUE(records[0].data.empty());
        } else {
            EXPECT_TRUE(records.empty());
        }
    }
}

TEST_F(ByteModule, PwmTakesFunctionalFramesForTargetsInItsTableAndPhysicalOnesForItsNode) {
    open(kPwm);
    ScriptedNode ecu(familyBus());
    ASSERT_TRUE(ok(mc::kStartFilter, Bytes{1, 1, 0, 0}));
    const auto heard = [&](Bytes frame) {
        ecu.send(withChecksum(ByteChecksum::J1850Crc, frame));
        return sink.take().size();
    };
    const Bytes functional{0x41, 0x6B, 0x10, 0x41, 0x00};
    EXPECT_EQ(heard(functional), 0u) << "6B is not in the table";
    ASSERT_TRUE(ok(mc::kIoControl, Bytes{6, 0x6A, 0x6B}));
    EXPECT_EQ(heard(functional), 1u);
    ASSERT_TRUE(ok(mc::kIoControl, Bytes{7, 0x6A})); // the table after deleting 6B
    EXPECT_EQ(heard(functional), 0u);
    ASSERT_TRUE(ok(mc::kIoControl, Bytes{6, 0x6B}));
    ASSERT_TRUE(ok(mc::kIoControl, Bytes{5}));
    EXPECT_EQ(heard(functional), 0u) << "cleared";

    EXPECT_EQ(heard({0x45, 0xF0, 0x10, 0x41, 0x00}), 1u) << "physical, to its node address F0";
    EXPECT_EQ(heard({0x45, 0xF1, 0x10, 0x41, 0x00}), 0u);
    ASSERT_TRUE(ok(mc::kIoControl, Bytes{3, 0xF1}));
    EXPECT_EQ(heard({0x45, 0xF1, 0x10, 0x41, 0x00}), 1u);

    Bytes full{6};
    full.resize(1 + kMaxFunctionalTable, 0x10);
    EXPECT_TRUE(ok(mc::kIoControl, full));
    full.push_back(0x10);
    EXPECT_TRUE(refused(mc::kIoControl, full)) << "the table holds " << kMaxFunctionalTable;
    EXPECT_TRUE(refused(mc::kIoControl, Bytes{5, 0})) << "clear takes no data";
}

TEST_F(ByteModule, PeriodicMessageGoesOutRepeatedlyWithItsChecksumUntilStopped) {
    open(kIso9141);
    ScriptedNode ecu(familyBus());
    Bytes start;
    hx::wire::putU32(start, 5);
    start.insert(start.end(), {0, 0x68, 0x6A, 0xF1, 0x01, 0x00});
    const auto handle = ok(mc::kStartPeriodic, start);
    ASSERT_TRUE(handle && handle->size() == 1);
    const auto heard = ecu.heard(3);
    ASSERT_EQ(heard.size(), 3u);
    for (const auto& m : heard) {
        EXPECT_EQ(m.bytes, (Bytes{0x68, 0x6A, 0xF1, 0x01, 0x00, 0xC4}));
    }
    ASSERT_TRUE(ok(mc::kStopPeriodic, *handle));
    EXPECT_TRUE(refused(mc::kStopPeriodic, *handle));

    for (const uint32_t interval : {4u, 65536u}) {
        Bytes bad;
        hx::wire::putU32(bad, interval);
        bad.insert(bad.end(), {0, 0x68});
        EXPECT_TRUE(refused(mc::kStartPeriodic, bad)) << interval;
    }
    Bytes noData;
    hx::wire::putU32(noData, 100);
    noData.push_back(0);
    EXPECT_TRUE(refused(mc::kStartPeriodic, noData));
}

TEST_F(ByteModule, InitializeTakesOnlyTheFamilysLayoutAndNothingComesBeforeIt) {
    struct Case {
        const Family& family;
        Bytes init;
    };
    const Case cases[] = {
        {kIso9141, byteInit(10400, 4)}, // flags beyond no-checksum and K-line only
        {kVpw, byteInit(10400, 1)},     // J1850 layout has no flags
        {kJ1708, byteInit(9600, 2)},
        {kIso9141, {0, 0, 0, 0, 0, 0, 0x28}},
        {kIso9141, {1, 0, 0, 0, 0, 0, 0x28, 0x20}},
        {kIso9141, byteInit(0)},
        {kUeb, byteInit(9600)}, // its layout is the rate alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family.name);
        open(c.family);
        ASSERT_TRUE(ok(mc::kUninitialize));
        EXPECT_TRUE(refused(mc::kInitialize, c.init));
        EXPECT_TRUE(refused(mc::kWriteMessages, Bytes{0, 0x68})) << "not initialised";
    }
    // A resource the module type has no pin for opens nothing.
    const ModuleContext context{*device, sink, 1, 3, scheduler, epoch};
    EXPECT_FALSE(ModuleRegistry::builtIn().create(mt::kJ1850Vpw, context));
    EXPECT_FALSE(ModuleRegistry::builtIn().create(mt::kDiagH, context));
}

TEST_F(ByteModule, ANewInitializeStartsWithoutTheFiltersOfTheLastOne) {
    open(kGmUart);
    ScriptedNode ecu(familyBus());
    ASSERT_TRUE(ok(mc::kStartFilter, Bytes{1, 1, 0, 0}));
    ASSERT_TRUE(ok(mc::kInitialize, kGmUart.init));
    ecu.send(Bytes{0xF4, 0x56});
    const auto records = sink.take();
    ASSERT_EQ(records.size(), 1u) << "the first-byte indication alone";
    EXPECT_EQ(records[0].flags, byterec::kIndication);
}

TEST_F(ByteModule, UartEchoByteModuleUsesItsOwnCommandNumbers) {
    open(kUeb);
    ScriptedNode ecu(familyBus());
    EXPECT_TRUE(ok(13, Bytes{1, 0, 0, 0x28, 0xA0})) << "IO control: data rate";
    EXPECT_EQ(familyBus().rate(), 10400u);
    EXPECT_TRUE(refused(mc::kIoControl, Bytes{1, 0, 0, 0x28, 0xA0})) << "19 is no command of this module";
    const auto filter = ok(7, Bytes{1, 1, 0x81, 0xFF});
    ASSERT_TRUE(filter && filter->size() == 1);
    ecu.send(Bytes{0x81, 0x01});
    EXPECT_EQ(sink.take().size(), 1u);
    EXPECT_TRUE(ok(9, *filter)) << "stop filter";
    EXPECT_TRUE(ok(11)) << "stop all filters";
    ecu.send(Bytes{0x81, 0x01});
    EXPECT_TRUE(sink.take().empty());
}

TEST_F(ByteModule, SettingsAreCheckedAndTheRateReachesTheBus) {
    struct Case {
        const Family& family;
        Bytes control;
        bool accepted;
    };
    Bytes klineBlock{2};
    klineBlock.resize(1 + 24, 0);
    Bytes shortBlock(klineBlock.begin(), klineBlock.end() - 1);
    const Case cases[] = {
        {kIso9141, {1, 0, 0, 0x96, 0x00}, true}, // 38400
        {kIso9141, {1, 0, 0, 0, 4}, false},
        {kIso9141, klineBlock, true},
        {kIso9141, shortBlock, false},
        {kIso9141, {6, 2, 1}, true}, // even parity, 7 data bits
        {kIso9141, {6, 3, 0}, false},
        {kIso9141, {7, 3}, true},
        {kIso9141, {7, 4}, false},
        {kIso9141, {3, 1}, false}, // no such code on the K-line modules
        {kSci, {2, 0, 20, 0, 100, 0, 75, 0, 20, 0, 100}, true},
        {kSci, {2, 0, 20}, false},
        {kDiagH, {2, 0, 40, 0, 110, 0, 10}, true},
        {kGmUart, {2, 2, 0xAA, 0x55}, true}, // poll response: count, then the bytes
        {kGmUart, {2, 3, 0xAA, 0x55}, false},
        {kPwm, {3, 0xF2}, true},
        {kVpw, {3, 0xF2}, false},
        {kJ1708, {2, 1}, true},
        {kJ1708, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family.name);
        open(c.family);
        EXPECT_EQ(command(mc::kIoControl, c.control).has_value(), c.accepted)
            << "code " << (c.control.empty() ? -1 : int(c.control[0]));
    }
    open(kIso9141);
    ASSERT_TRUE(ok(mc::kIoControl, Bytes{1, 0, 0, 0x96, 0x00}));
    EXPECT_EQ(familyBus().rate(), 38400u);
}

// K-line block with P3_MIN and P4_MIN in 0.5 ms steps, W1 in ms, the rest at their defaults.
Bytes klineBlock(uint16_t p3Min, uint16_t p4Min, uint16_t w1 = 300) {
    const uint16_t values[] = {40, p3Min, p4Min, 300, w1, 20, 20, 50, 300, 300, 25, 50};
    Bytes b{2};
    for (const uint16_t v : values) {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
    }
    return b;
}

TEST_F(ByteModule, WireTimeSpacesRequestsByP3MinAndBytesByP4MinAndStampsRecordsWithTheBusTime) {
    open(kIso9141, "line = kline wire\n");
    ScriptedNode ecu(familyBus());
    ASSERT_TRUE(ok(mc::kIoControl, klineBlock(20, 10))); // P3_MIN 10 ms, P4_MIN 5 ms
    ASSERT_TRUE(ok(mc::kWriteMessages, Bytes{0, 0x68, 0x6A}));
    ASSERT_TRUE(ok(mc::kWriteMessages, Bytes{0, 0x68, 0x6B}));
    const auto heard = ecu.heard(2);
    ASSERT_EQ(heard.size(), 2u);
    // The second waited for the bus to be quiet P3_MIN, then took 3 bytes of 10 bits at 10400
    // baud with 5 ms between bytes.
    const auto three = std::chrono::nanoseconds(30 * 1000000000ull / 10400);
    EXPECT_EQ(heard[1].time - heard[0].time, 10ms + three + 2 * 5ms);
    // Each confirmation carries the time its message ended on the bus.
    const auto first = sink.next();
    const auto second = sink.next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->time, micros(heard[0].time));
    EXPECT_EQ(second->time, micros(heard[1].time));

    // A frame heard: the first-byte indication at the end of its first byte, the frame at its end.
    ASSERT_TRUE(ok(mc::kStartFilter, Bytes{1, 1, 0, 0}));
    ecu.send(Bytes{0x48, 0x6B, 0x10, 0x41, 0x00, 0x04});
    const auto indication = sink.next();
    const auto frame = sink.next();
    ASSERT_TRUE(indication && frame);
    const auto sent = ecu.sent(1);
    ASSERT_EQ(sent.size(), 1u);
    const auto byte = std::chrono::nanoseconds(10 * 1000000000ull / 10400);
    EXPECT_EQ(frame->time, micros(sent[0].time));
    EXPECT_EQ(indication->time,
              micros(sent[0].time - std::chrono::nanoseconds(60 * 1000000000ull / 10400) + byte));
    EXPECT_EQ(frame->data, (Bytes{0x48, 0x6B, 0x10, 0x41, 0x00}));
}

} // namespace
