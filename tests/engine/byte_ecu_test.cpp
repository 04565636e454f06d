// The simulated ECUs and peers of the byte buses, driven by a scripted tester on the bus: the
// initialisations with their key bytes, each OBD-II request per bus with the exact bytes of the
// answers (checksums and CRCs included), and what they leave unanswered.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "byte_bus.h"
#include "byte_ecu.h"
#include "byte_ecu_line.h"
#include "vehicle.h"

using namespace hx::engine;
using namespace std::chrono_literals;
using hx::wire::Bytes;

namespace {

Bytes hex(std::string_view s) {
    Bytes out;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] == ' ') {
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
        ++i;
    }
    return out;
}

std::vector<Bytes> hexes(std::initializer_list<std::string_view> all) {
    std::vector<Bytes> out;
    for (const auto s : all) {
        out.push_back(hex(s));
    }
    return out;
}

// Records the Data messages it hears; sends what the test tells it to.
class Tester final : public ByteNode {
public:
    explicit Tester(ByteBus& bus) : bus_(bus) { bus_.attach(*this); }
    ~Tester() override { bus_.detach(*this); }

    void onMessage(const ByteMessage& m) override {
        std::lock_guard lock(mutex_);
        if (m.kind == ByteMessage::Kind::Data) {
            heard_.push_back(m.bytes);
        }
        changed_.notify_all();
    }
    void send(ByteMessage::Kind kind, Bytes bytes = {}) {
        ByteMessage m;
        m.kind = kind;
        m.bytes = std::move(bytes);
        bus_.transmit(std::move(m), this);
    }
    void data(std::string_view h) { send(ByteMessage::Kind::Data, hex(h)); }
    void fiveBaud(uint8_t address) { send(ByteMessage::Kind::FiveBaudAddress, {address}); }
    void wakeUp() { send(ByteMessage::Kind::WakeUp); }

    // What was heard since the last take, once there are at least n messages (bounded wait).
    std::vector<Bytes> take(size_t n = 0, std::chrono::milliseconds bound = 2s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, bound, [&] { return heard_.size() >= n; });
        return std::exchange(heard_, {});
    }

private:
    ByteBus& bus_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Bytes> heard_;
};

ByteEcuSetup setupOf(ByteBusKind bus, ByteEcuType type) {
    ByteEcuSetup s;
    s.bus = bus;
    s.type = type;
    if (type == ByteEcuType::UartEchoByte) {
        s.address = 0x01;
    }
    return s;
}

// One bus, the tester and the node under test (destroyed before the bus).
struct Rig {
    explicit Rig(const ByteEcuSetup& s)
        : bus(s.bus, BusTimingMode::Immediate), tester(bus), ecu(makeByteEcu(bus, s)) {}
    ByteBus bus;
    Tester tester;
    std::unique_ptr<ByteNode> ecu;
};

const ByteEcuSetup kIso9141 = setupOf(ByteBusKind::KLine, ByteEcuType::Obd9141);
const ByteEcuSetup kKwp2000 = setupOf(ByteBusKind::KLine, ByteEcuType::Kwp2000);
const ByteEcuSetup kVpw = setupOf(ByteBusKind::J1850Vpw, ByteEcuType::J1850Obd);
const ByteEcuSetup kPwm = setupOf(ByteBusKind::J1850Pwm, ByteEcuType::J1850Obd);

void fiveBaudInit(Tester& t, uint8_t kb2) {
    t.fiveBaud(0x33);
    t.send(ByteMessage::Kind::Data, {static_cast<uint8_t>(~kb2)});
    ASSERT_EQ(t.take(2).size(), 2u);
}

void fastInit(Tester& t) {
    t.wakeUp();
    t.data("C1 33 F1 81 66");
    ASSERT_EQ(t.take(1), hexes({"83 F1 10 C1 E9 8F BD"}));
}

} // namespace

TEST(ByteChecks, KnownValues) {
    EXPECT_EQ(j1850Crc(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x4B); // the CRC's check value
    EXPECT_EQ(j1850Crc(hex("68 6A F1 01 00")), 0x17);
    EXPECT_EQ(byteSum(hex("C1 33 F1 81")), 0x66);
    EXPECT_TRUE(crcChecks(hex("68 6A F1 01 00 17")));
    EXPECT_FALSE(crcChecks(hex("68 6A F1 01 00 18")));
    EXPECT_TRUE(sumChecks(hex("68 6A F1 01 00 C4")));
    EXPECT_FALSE(sumChecks(hex("68 6A F1 01 00 C5")));
}

// The five-baud address, the key bytes, KB2 inverted and the address inverted.
TEST(KLineEcu, FiveBaudInitialisation) {
    struct Case {
        const char* name;
        ByteEcuSetup setup;
        uint8_t address;
        const char* keyBytes;
        uint8_t invertedKb2;
        const char* invertedAddress;
    };
    const Case cases[] = {
        {"iso9141", kIso9141, 0x33, "55 08 08", 0xF7, "CC"},
        {"kwp2000", kKwp2000, 0x33, "55 E9 8F", 0x70, "CC"},
        {"uart echo byte", setupOf(ByteBusKind::KLine, ByteEcuType::UartEchoByte), 0x01, "55 01 8A", 0x75,
         "FE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.setup);
        rig.tester.fiveBaud(c.address);
        EXPECT_EQ(rig.tester.take(1), hexes({c.keyBytes}));
        rig.tester.send(ByteMessage::Kind::Data, {c.invertedKb2});
        EXPECT_EQ(rig.tester.take(1), hexes({c.invertedAddress}));
    }
}

// A failed or foreign initialisation leaves the ECU closed: nothing after it is answered.
TEST(KLineEcu, InitialisationFailures) {
    struct Case {
        const char* name;
        ByteEcuSetup setup;
        void (*run)(Tester&);
        std::vector<Bytes> heard; // during the attempt
    };
    auto fastOnly = kKwp2000;
    fastOnly.fiveBaud = false;
    const Case cases[] = {
        {"wrong inverted KB2", kIso9141,
         [](Tester& t) {
             t.fiveBaud(0x33);
             t.data("F8");
         },
         hexes({"55 08 08"})},
        {"another address", kIso9141, [](Tester& t) { t.fiveBaud(0x34); }, {}},
        {"kwp2000 left to fast init", fastOnly, [](Tester& t) { t.fiveBaud(0x33); }, {}},
        {"iso9141 on a wake-up",
         kIso9141,
         [](Tester& t) {
             t.wakeUp();
             t.data("C1 33 F1 81 66");
         },
         {}},
        {"start communication without wake-up", kKwp2000, [](Tester& t) { t.data("C1 33 F1 81 66"); }, {}},
        {"start communication with a bad sum",
         kKwp2000,
         [](Tester& t) {
             t.wakeUp();
             t.data("C1 33 F1 81 67");
         },
         {}},
        {"a request after the wake-up",
         kKwp2000,
         [](Tester& t) {
             t.wakeUp();
             t.data("C2 33 F1 01 00 E7");
         },
         {}},
        {"a wake-up ends an ISO 9141 session",
         kIso9141,
         [](Tester& t) {
             fiveBaudInit(t, 0x08);
             t.wakeUp();
         },
         {}},
        {"a new five-baud address for someone else ends the session",
         kIso9141,
         [](Tester& t) {
             fiveBaudInit(t, 0x08);
             t.fiveBaud(0x01);
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.setup);
        c.run(rig.tester);
        EXPECT_EQ(rig.tester.take(), c.heard);
        // Neither header form gets an answer from a closed ECU.
        rig.tester.data("68 6A F1 01 00 C4");
        rig.tester.data("C2 33 F1 01 00 E7");
        rig.tester.send(ByteMessage::Kind::Data, {0xF7});
        EXPECT_EQ(rig.tester.take(), std::vector<Bytes>{});
    }
}

TEST(KLineEcu, FastInitialisationBothAddressings) {
    Rig rig(kKwp2000);
    rig.tester.wakeUp();
    rig.tester.data("81 10 F1 81 03"); // physical, to the ECU's address 10
    EXPECT_EQ(rig.tester.take(1), hexes({"83 F1 10 C1 E9 8F BD"}));
    fastInit(rig.tester);              // again, functionally: a new wake-up starts over
    rig.tester.data("C1 33 F1 81 66"); // StartCommunication within the session is answered too
    EXPECT_EQ(rig.tester.take(1), hexes({"83 F1 10 C1 E9 8F BD"}));
}

// Every OBD-II request on every bus, with the bytes each answer carries on the wire.
TEST(ByteBusObd, AnswersPerBus) {
    enum class Init { FiveBaud, Fast, None };
    struct Case {
        const char* name;
        ByteEcuSetup setup;
        Init init;
        const char* request;
        std::vector<Bytes> answers;
    };
    const Case cases[] = {
        {"iso9141 01 00", kIso9141, Init::FiveBaud, "68 6A F1 01 00 C4",
         hexes({"48 6B 10 41 00 88 18 00 11 B5"})},
        {"iso9141 01 0C", kIso9141, Init::FiveBaud, "68 6A F1 01 0C D0", hexes({"48 6B 10 41 0C 0B B8 D3"})},
        {"iso9141 09 00", kIso9141, Init::FiveBaud, "68 6A F1 09 00 CC",
         hexes({"48 6B 10 49 00 01 40 00 00 00 4D"})},
        {"iso9141 VIN", kIso9141, Init::FiveBaud, "68 6A F1 09 02 CE",
         hexes({"48 6B 10 49 02 01 00 00 00 57 66", "48 6B 10 49 02 02 5A 4C 53 4D 56",
                "48 6B 10 49 02 03 56 31 32 33 FD", "48 6B 10 49 02 04 34 35 36 37 E8",
                "48 6B 10 49 02 05 38 39 30 31 E5"})},
        {"iso9141 04", kIso9141, Init::FiveBaud, "68 6A F1 04 C7", hexes({"48 6B 10 44 07"})},
        {"kwp2000 01 00", kKwp2000, Init::Fast, "C2 33 F1 01 00 E7",
         hexes({"86 F1 10 41 00 88 18 00 11 79"})},
        {"kwp2000 01 0C", kKwp2000, Init::Fast, "C2 33 F1 01 0C F3", hexes({"84 F1 10 41 0C 0B B8 95"})},
        {"kwp2000 01 0C physical", kKwp2000, Init::Fast, "82 10 F1 01 0C 90",
         hexes({"84 F1 10 41 0C 0B B8 95"})},
        {"kwp2000 VIN", kKwp2000, Init::Fast, "C2 33 F1 09 02 F1",
         hexes({"87 F1 10 49 02 01 00 00 00 57 2B", "87 F1 10 49 02 02 5A 4C 53 4D 1B",
                "87 F1 10 49 02 03 56 31 32 33 C2", "87 F1 10 49 02 04 34 35 36 37 AD",
                "87 F1 10 49 02 05 38 39 30 31 AA"})},
        {"kwp2000 after five-baud", kKwp2000, Init::FiveBaud, "C2 33 F1 01 0C F3",
         hexes({"84 F1 10 41 0C 0B B8 95"})},
        {"vpw 01 00", kVpw, Init::None, "68 6A F1 01 00 17", hexes({"48 6B 10 41 00 88 18 00 11 9B"})},
        {"vpw 09 00", kVpw, Init::None, "68 6A F1 09 00 4D", hexes({"48 6B 10 49 00 01 40 00 00 00 26"})},
        {"vpw VIN", kVpw, Init::None, "68 6A F1 09 02 77",
         hexes({"48 6B 10 49 02 01 00 00 00 57 B3", "48 6B 10 49 02 02 5A 4C 53 4D F8",
                "48 6B 10 49 02 03 56 31 32 33 A1", "48 6B 10 49 02 04 34 35 36 37 0C",
                "48 6B 10 49 02 05 38 39 30 31 45"})},
        {"vpw 04", kVpw, Init::None, "68 6A F1 04 9E", hexes({"48 6B 10 44 52"})},
        {"pwm 01 0C", kPwm, Init::None, "61 6A F0 01 0C 19", hexes({"41 6B 10 41 0C 0B B8 D6"})},
        {"pwm VIN", kPwm, Init::None, "61 6A F0 09 02 E5",
         hexes({"41 6B 10 49 02 01 00 00 00 57 F5", "41 6B 10 49 02 02 5A 4C 53 4D BE",
                "41 6B 10 49 02 03 56 31 32 33 E7", "41 6B 10 49 02 04 34 35 36 37 4A",
                "41 6B 10 49 02 05 38 39 30 31 03"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.setup);
        if (c.init == Init::FiveBaud) {
            fiveBaudInit(rig.tester, c.setup.type == ByteEcuType::Kwp2000 ? 0x8F : 0x08);
        } else if (c.init == Init::Fast) {
            fastInit(rig.tester);
        }
        rig.tester.data(c.request);
        EXPECT_EQ(rig.tester.take(c.answers.size()), c.answers);
    }
}

// Requests these ECUs leave alone: a wrong check byte, another header, more than one PID,
// nothing supported, not an OBD-II service.
TEST(ByteBusObd, LeftUnanswered) {
    struct Case {
        const char* name;
        ByteEcuSetup setup;
        const char* request;
    };
    const Case cases[] = {
        {"iso9141 bad sum", kIso9141, "68 6A F1 01 00 C5"},
        {"iso9141 two PIDs", kIso9141, "68 6A F1 01 00 0C D0"},
        {"iso9141 unsupported PID", kIso9141, "68 6A F1 01 03 C7"},
        {"iso9141 not OBD-II", kIso9141, "68 6A F1 10 01 D4"},
        {"iso9141 kwp2000 header", kIso9141, "C2 33 F1 01 00 E7"},
        {"kwp2000 bad sum", kKwp2000, "C2 33 F1 01 00 E8"},
        {"kwp2000 length field wrong", kKwp2000, "C3 33 F1 01 00 E8"},
        {"kwp2000 another target", kKwp2000, "C2 34 F1 01 00 E8"},
        {"vpw bad CRC", kVpw, "68 6A F1 01 00 18"},
        {"vpw another source", kVpw, "68 6A F0 01 00 98"},
        {"pwm bad CRC", kPwm, "61 6A F0 01 00 86"},
        {"pwm vpw header", kPwm, "68 6A F1 01 00 17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.setup);
        if (c.setup.type == ByteEcuType::Obd9141) {
            fiveBaudInit(rig.tester, 0x08);
        } else if (c.setup.type == ByteEcuType::Kwp2000) {
            fastInit(rig.tester);
        }
        rig.tester.data(c.request);
        rig.tester.send(ByteMessage::Kind::Break);
        EXPECT_EQ(rig.tester.take(), std::vector<Bytes>{});
    }
}

// Service 03: three codes per message, the last padded with zeros; none is one message of zeros.
TEST(ByteBusObd, TroubleCodesThreePerMessage) {
    auto withCodes = kVpw;
    withCodes.services.dtcs = {{0x0301, 0, 0x08},
                               {0x0420, 0, 0x2F},
                               {0x0171, 0, 0x04}, // 0171 only pending
                               {0xC100, 0, 0x08},
                               {0x0300, 0, 0x0F}};
    {
        Rig rig(withCodes);
        rig.tester.data("68 6A F1 03 CD");
        EXPECT_EQ(rig.tester.take(2),
                  hexes({"48 6B 10 43 03 01 04 20 C1 00 01", "48 6B 10 43 03 00 00 00 00 00 7A"}));
    }
    {
        Rig rig(kVpw);
        rig.tester.data("68 6A F1 03 CD");
        EXPECT_EQ(rig.tester.take(1), hexes({"48 6B 10 43 00 00 00 00 00 00 B0"}));
    }
}

TEST(KLineEcu, SessionLapsesAfterIdleTime) {
    auto setup = kIso9141;
    setup.idleMs = 20;
    Rig rig(setup);
    fiveBaudInit(rig.tester, 0x08);
    rig.tester.data("68 6A F1 04 C7");
    ASSERT_EQ(rig.tester.take(1).size(), 1u);
    std::this_thread::sleep_for(60ms); // the idle time itself is what is under test
    rig.tester.data("68 6A F1 04 C7");
    rig.tester.data("68 6A F1 04 C7"); // closed now, not only late once
    EXPECT_EQ(rig.tester.take(), std::vector<Bytes>{});
    fiveBaudInit(rig.tester, 0x08);
    rig.tester.data("68 6A F1 04 C7");
    EXPECT_EQ(rig.tester.take(1), hexes({"48 6B 10 44 07"}));
}

// A delayed answer comes no earlier than the delay, and a multi-message answer stays in order.
TEST(ByteBusObd, AnswersWaitTheResponseDelay) {
    auto setup = kVpw;
    setup.services.responseDelayMs = 30;
    Rig rig(setup);
    const auto sent = BusClock::now();
    rig.tester.data("68 6A F1 09 02 77");
    const auto answers = rig.tester.take(5);
    EXPECT_GE(BusClock::now() - sent, 30ms);
    ASSERT_EQ(answers.size(), 5u);
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i][5], i + 1); // the message number
    }
}

TEST(SerialPeer, EchoAndPeer) {
    struct Case {
        const char* name;
        ByteBusKind bus;
        ByteEcuType type;
        const char* sent;
        const char* answer;
    };
    const Case cases[] = {
        {"sci echo", ByteBusKind::Sci, ByteEcuType::Echo, "22 10 33", "22 10 33"},
        {"gmuart peer", ByteBusKind::GmUart, ByteEcuType::Peer, "F4 57 01 00 B4", "34 57 01 00 74"},
        {"diagh peer", ByteBusKind::DiagH, ByteEcuType::Peer, "72 05 71 00 18", "B2 05 71 00 D8"},
        {"j1708 peer", ByteBusKind::J1708, ByteEcuType::Peer, "80 00 80", "C0 00 40"},
        {"one byte", ByteBusKind::J1708, ByteEcuType::Peer, "C8", "08"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(setupOf(c.bus, c.type));
        rig.tester.data(c.sent);
        EXPECT_EQ(rig.tester.take(1), hexes({c.answer}));
    }
}

TEST(KLineEcu, UartEchoBytePeerInvertsOnceOpen) {
    Rig rig(setupOf(ByteBusKind::KLine, ByteEcuType::UartEchoByte));
    rig.tester.data("01 02 03 04");
    EXPECT_EQ(rig.tester.take(), std::vector<Bytes>{});
    rig.tester.fiveBaud(0x01);
    rig.tester.data("75");
    ASSERT_EQ(rig.tester.take(2).size(), 2u);
    rig.tester.data("01 02 03 04");
    EXPECT_EQ(rig.tester.take(1), hexes({"FE FD FC FB"}));
}

TEST(ByteEcuScenario, Lines) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"ecu = kline obd9141", true},
        {"ecu = kline@7 kwp2000 fast_init_only idle_ms 5000", true},
        {"ecu = kline ueb address 0x02", true},
        {"ecu = vpw obd", true},
        {"ecu = pwm@10 obd", true},
        {"ecu = sci echo", true},
        {"ecu = gmuart@1 peer", true},
        {"ecu = j1708 peer", true},
        {"ecu = kline obd", false},
        {"ecu = vpw obd9141", false},
        {"ecu = sci obd", false},
        {"ecu = can obd", false},
        {"ecu = kline", false},
        {"ecu = kline obd9141 fast_init_only", false},
        {"ecu = vpw obd idle_ms 5", false},
        {"ecu = kline ueb address 0x100", false},
        {"ecu = kline obd9141 idle_ms", false},
        {"ecu = kline obd9141\necu = kline@7 kwp2000", false}, // both answer 0x33
        {"ecu = kline obd9141\necu = kline kwp2000 fast_init_only\necu = kline ueb", true},
        {"ecu = gmuart peer\necu = gmuart@9 echo", false}, // they would answer each other
        {"ecu = gmuart@9 peer\necu = gmuart@1 peer", true},
        {"ecu = pwm obd\necu = pwm@10 obd", false},
        {"ecu = vpw obd\necu = pwm obd", true},
        {"ecu = vpw obd\ndid = F190 \"X\"", false},
        {"ecu = vpw obd\np2_ms = 10", false},
        {"ecu = vpw obd\nvin = 123", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseScenario(std::string("[device]\n") + c.text + "\n");
        EXPECT_EQ(parsed.scenario.has_value(), c.ok);
    }
}

// vin, dtc and response_delay_ms after a byte-bus ECU line describe that ECU, not the CAN ECU
// before it; after a CAN ECU line they describe that one again.
TEST(ByteEcuScenario, DescribingLinesGoToTheLastEcu) {
    const auto parsed = parseScenario("[device]\n"
                                      "ecu = 6/14 engine\n"
                                      "ecu = pwm@10 obd\n"
                                      "vin = 1ZLSMV12345678901\n"
                                      "dtc = P0420 0x08\n"
                                      "response_delay_ms = 7\n"
                                      "ecu = 3/11 body request 0x7E1 response 0x7E9\n"
                                      "vin = 2ZLSMV12345678901\n");
    ASSERT_TRUE(parsed.scenario) << (parsed.errors.empty() ? "" : parsed.errors[0]);
    const auto& d = parsed.scenario->devices.at(0);
    ASSERT_EQ(d.byteEcus.size(), 1u);
    const auto& e = d.byteEcus[0];
    EXPECT_EQ(e.bus, ByteBusKind::J1850Pwm);
    EXPECT_EQ(e.pin, 10);
    EXPECT_EQ(e.type, ByteEcuType::J1850Obd);
    EXPECT_EQ(e.services.vin, "1ZLSMV12345678901");
    ASSERT_EQ(e.services.dtcs.size(), 1u);
    EXPECT_EQ(e.services.dtcs[0].code, 0x0420);
    EXPECT_EQ(e.services.responseDelayMs, 7u);
    ASSERT_EQ(d.ecus.size(), 2u);
    EXPECT_EQ(d.ecus[0].vin, EcuSetup{}.vin);
    EXPECT_EQ(d.ecus[1].vin, "2ZLSMV12345678901");
}

// The scenario's ECUs sit on the vehicle's buses: a tester on the vehicle's K-line and PWM bus
// reaches them.
TEST(ByteEcuScenario, VehicleAttachesThem) {
    const auto parsed = parseScenario("[device]\n"
                                      "ecu = kline obd9141\n"
                                      "ecu = pwm@10 obd\n");
    ASSERT_TRUE(parsed.scenario);
    Vehicle vehicle(parsed.scenario->devices.at(0));
    Tester kline(vehicle.byteBus(ByteBusKind::KLine, 7));
    kline.fiveBaud(0x33);
    EXPECT_EQ(kline.take(1), hexes({"55 08 08"}));
    Tester pwm(vehicle.byteBus(ByteBusKind::J1850Pwm, 2));
    pwm.data("61 6A F0 04 D3");
    EXPECT_EQ(pwm.take(1), hexes({"41 6B 10 44 53"}));
}
