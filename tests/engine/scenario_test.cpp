#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hx/engine/scenario.h"

using namespace hx::engine;
using hx::wire::PortType;

TEST(Scenario, ParsesDevicesFactsAndFaults) {
    const auto parsed = parseScenario(R"(
# a USB device and a Bluetooth device that cannot be opened
[engine]
discovery_status = 0
fault = delay 300 router discovery times 1

[device]
type = usb
port = USB0
serial = ZL0000042
hw_version = HW 2.1
bl_version = BL 1.4
fw_version = FW 5.0.12
self_test = 3 Battery voltage low
self_test = 0x07 CAN transceiver
error_log = line one\nline two
battery_mv = 13800
client_id = 9
data_storage = 1a,2b,
fault = error ctl 7
fault = delay 1500 cmd 250 times 2
fault = disconnect after 200
fault = short 3 ctl 29
fault = short cmd 254 times 1
send = 150 238 9 254 02 0a0b

[device]
type = bluetooth
port = COM7
open_status = 5
)");
    ASSERT_TRUE(parsed.scenario) << parsed.errors.front();
    const Scenario& s = *parsed.scenario;
    ASSERT_EQ(s.faults.size(), 1u);
    EXPECT_EQ(s.faults[0].stage, RouterStage::Discovery);
    EXPECT_EQ(s.faults[0].times, 1u);
    ASSERT_EQ(s.devices.size(), 2u);
    const DeviceFacts& usb = s.devices[0];
    EXPECT_EQ(usb.type, PortType::Usb);
    EXPECT_EQ(usb.serial, "ZL0000042");
    EXPECT_EQ(usb.fwVersion, "FW 5.0.12");
    ASSERT_EQ(usb.selfTests.size(), 2u);
    EXPECT_EQ(usb.selfTests[1].code, 7);
    EXPECT_EQ(usb.selfTests[1].description, "CAN transceiver");
    EXPECT_EQ(usb.errorLog, "line one\nline two");
    EXPECT_EQ(usb.batteryMillivolts, 13800u);
    EXPECT_EQ(usb.firstClientId, 9);
    ASSERT_EQ(usb.faults.size(), 5u);
    EXPECT_EQ(usb.faults[0].action, FaultAction::Error);
    EXPECT_EQ(usb.faults[0].trigger, FaultTrigger::Control);
    EXPECT_EQ(usb.faults[0].code, 7);
    EXPECT_EQ(usb.faults[1].delayMs, 1500u);
    EXPECT_EQ(usb.faults[1].times, 2u);
    EXPECT_EQ(usb.faults[2].trigger, FaultTrigger::After);
    EXPECT_EQ(usb.faults[2].afterMs, 200u);
    EXPECT_EQ(usb.faults[3].action, FaultAction::Short);
    EXPECT_EQ(usb.faults[3].shortBy, 3u);
    EXPECT_EQ(usb.faults[3].code, 29);
    EXPECT_EQ(usb.faults[4].shortBy, 1u);
    EXPECT_EQ(usb.faults[4].trigger, FaultTrigger::Command);
    ASSERT_EQ(usb.sends.size(), 1u);
    EXPECT_EQ(usb.sends[0].afterMs, 150u);
    EXPECT_EQ(usb.sends[0].code, 238);
    EXPECT_EQ(usb.sends[0].sequence, 9);
    EXPECT_EQ(usb.sends[0].source, 254);
    EXPECT_EQ(usb.sends[0].data, (hx::wire::Bytes{2, 0x0a, 0x0b}));
    EXPECT_EQ(s.devices[1].type, PortType::Bluetooth);
    EXPECT_EQ(s.devices[1].openStatus, 5);
}

TEST(Scenario, RefusesBadLinesWithTheirLineNumbers) {
    struct Case {
        const char* text;
        const char* expected; // a part of the first error
    };
    const Case cases[] = {
        {"port = USB0", "line 1: port: a key before any"},
        {"[device]\ntype = serial", "line 2: type: expected usb, bluetooth or ble"},
        {"[device]\nopen_status = 256", "open_status: expected a number"},
        {"[device]\nclient_id = 0", "client_id: expected 1..253"},
        {"[device]\nbattery_mv = twelve", "battery_mv"},
        {"[device]\ncolour = red", "colour: unknown key"},
        {"[devices]", "unknown section"},
        {"[device]\njust words", "expected key = value"},
        {"[device]\nfault = explode cmd 5", "unknown fault action"},
        {"[device]\nfault = delay cmd 5", "delay needs milliseconds"},
        {"[device]\nfault = error cmd 300", "code must be 0..255"},
        {"[device]\nfault = error after 100", "after <ms> goes with disconnect or close"},
        {"[device]\nfault = wrong_client router open", "no meaning on the router link"},
        {"[device]\nfault = error router discovery", "belong to [engine]"},
        {"[engine]\nfault = error cmd 5", "only router discovery faults"},
        {"[device]\nfault = error cmd 5 twice", "times <n>"},
        {"[device]\nfault = error cmd 5 times 0", "times <n>"},
        {"[device]\nproduct_id = 81", "expected 4 characters"},
        {"[device]\nfault = short 0 ctl 29", "short needs 1.."},
        {"[device]\nfault = short router open", "no meaning on the router link"},
        {"[device]\nfault = wrong_sequence router open", "no meaning on the router link"},
        {"[device]\nfault = wrong_control router close", "no meaning on the router link"},
        {"[device]\nsend = 10 238 9", "expected <ms> <code> <sequence> <source>"},
        {"[device]\nsend = 10 238 9 254 0", "whole hexadecimal bytes"},
        {"[device]\nsend = 10 238 9 254 0g", "must be hexadecimal"},
        {"[device]\nsend = 10 256 9 254", "expected <ms> <code>"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseScenario(c.text);
        EXPECT_FALSE(parsed.scenario) << c.text;
        ASSERT_FALSE(parsed.errors.empty()) << c.text;
        EXPECT_NE(parsed.errors.front().find(c.expected), std::string::npos)
            << c.text << " -> " << parsed.errors.front();
    }
}

TEST(Scenario, HostileInputNeverCrashesAndEmptyInputHasNoDevices) {
    std::string garbage = "[device]\n";
    for (int i = 0; i < 512; ++i) {
        garbage.push_back(static_cast<char>(i * 37));
    }
    EXPECT_FALSE(parseScenario(garbage).scenario);
    EXPECT_FALSE(parseScenario("[device]\nserial = " + std::string(5000, 'x')).scenario);
    const auto empty = parseScenario("");
    ASSERT_TRUE(empty.scenario);
    EXPECT_TRUE(empty.scenario->devices.empty());
}

TEST(Scenario, FilesThatCannotBeUsedGiveNoDevicesAndTheDefaultHasOneUsbDevice) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("hx_scenario_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(loadScenarioFile(dir / "missing.txt").devices.empty());
    { std::ofstream(dir / "broken.txt") << "[device]\ntype = floppy\n"; }
    EXPECT_TRUE(loadScenarioFile(dir / "broken.txt").devices.empty());
    { std::ofstream(dir / "good.txt") << "[device]\ntype = ble\nport = Zelmo BLE\n"; }
    const auto good = loadScenarioFile(dir / "good.txt");
    ASSERT_EQ(good.devices.size(), 1u);
    EXPECT_EQ(good.devices[0].type, PortType::BluetoothLe);
    std::filesystem::remove_all(dir);

    const auto def = defaultScenario();
    ASSERT_EQ(def.devices.size(), 1u);
    EXPECT_EQ(def.devices[0].type, PortType::Usb);
}

TEST(Scenario, TheExampleFilesShippedWithTheEngineParse) {
    const auto dir = std::filesystem::path(HX_SOURCE_DIR) / "engine" / "scenarios";
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto parsed = parseScenario(text);
        EXPECT_TRUE(parsed.scenario) << entry.path() << ": "
                                     << (parsed.errors.empty() ? "" : parsed.errors.front());
        EXPECT_FALSE(parsed.scenario && parsed.scenario->devices.empty()) << entry.path();
        ++files;
    }
    EXPECT_GT(files, 0u);
}

TEST(Scenario, BusesEcusAndTrafficSourcesAreDescribedPerDevice) {
    const auto parsed = parseScenario(R"(
[device]
bus = 6/14 500000 wire data 4000000
bus = 11/3 250000
ecu = 14/6 engine
traffic = 6/14 id 0x18DAF110 ext fd brs len 64 rate 2000 count 100000 start init delay 50
traffic = 3/11 id 0x100 len 8 rate max count 10
bus_statistics_ms = 1000
)");
    ASSERT_TRUE(parsed.scenario) << parsed.errors.front();
    const auto& d = parsed.scenario->devices.at(0);
    ASSERT_EQ(d.buses.size(), 2u);
    EXPECT_EQ(d.buses[0].timing, BusTimingMode::WireTime);
    EXPECT_EQ(d.buses[0].dataRate, 4000000u);
    EXPECT_EQ(d.buses[1].pinA, 3); // either order names the pair
    EXPECT_EQ(d.buses[1].bitRate, 250000u);
    EXPECT_EQ(d.buses[1].timing, BusTimingMode::Immediate);
    ASSERT_EQ(d.ecus.size(), 1u);
    EXPECT_EQ(d.ecus[0].pinA, 6);
    ASSERT_EQ(d.traffic.size(), 2u);
    const auto& t = d.traffic[0];
    EXPECT_EQ(t.id, 0x18DAF110u);
    EXPECT_TRUE(t.extended && t.fd && t.bitRateSwitch);
    EXPECT_EQ(t.length, 64);
    EXPECT_EQ(t.rate, 2000u);
    EXPECT_EQ(t.count, 100000u);
    EXPECT_EQ(t.start, TrafficStart::Init);
    EXPECT_EQ(t.delayMs, 50u);
    EXPECT_FALSE(d.traffic[1].rate); // as fast as the bus takes them
    EXPECT_EQ(d.traffic[1].start, TrafficStart::Filter);
    EXPECT_EQ(d.busStatisticsMs, 1000u);

    // The built-in default has the engine ECU on 6/14.
    const auto def = defaultScenario();
    ASSERT_EQ(def.devices.at(0).ecus.size(), 1u);
    EXPECT_EQ(def.devices[0].ecus[0].pinA, 6);
    EXPECT_EQ(def.devices[0].ecus[0].pinB, 14);
}

TEST(Scenario, RefusesBusLinesThatDoNotFit) {
    const char* bad[] = {
        "bus = 6/13 500000",                            // not a CAN pin pair
        "bus = 6/14",                                   // no rate
        "bus = 6/14 0",                                 // rate 0
        "bus = 6/14 500000 fast",                       // unknown timing
        "ecu = 6/14",                                   // no ECU kind
        "traffic = 6/14 len 8 count 10",                // no id
        "traffic = 6/14 id 0x800 count 10",             // 11-bit id above 0x7FF
        "traffic = 6/14 id 0x100 len 9 count 10",       // 9 bytes without fd
        "traffic = 6/14 id 0x100 fd len 10 count 10",   // not a CAN FD length
        "traffic = 6/14 id 0x100 brs count 10",         // brs without fd
        "traffic = 6/14 id 0x100 count 0",              // count 0
        "traffic = 6/14 id 0x100 count 10 start never", // unknown start
        "traffic = 6/14 id 0x100 count 10 rate 0",      // rate 0
        "traffic = 6/14 id 0x100 count",                // value missing
        "bus = 6/14 500000\nbus = 14/6 250000",         // the same bus twice
    };
    for (const char* line : bad) {
        const auto parsed = parseScenario(std::string("[device]\n") + line + "\n");
        EXPECT_FALSE(parsed.scenario) << line;
    }
}

TEST(Scenario, EcuLinesDescribeTheDiagnosticEcusAndTheirFaults) {
    const auto parsed = parseScenario(R"(
[device]
ecu = 6/14 engine
vin = WZLSMV00000000042
dtc = P0301 0x2F
dtc = U0100-87 0x24
did = F18C "ZL-SERIAL-0009"
did = F1A0 01 02 0aff
did = F18C 41
response_delay_ms = 120
security_mask = 0x01020304
block_size = 8
st_min = 0xF3
ecu = 6/14 transmission request 0x7E1 response 0x7E9 silent
ecu = 3/11 body ext request 0x18DA40F1 response 0x18DAF140 functional 0x18DB33F1 address 0x40 stall_after 2
ecu = 12/13 echo
)");
    ASSERT_TRUE(parsed.scenario) << parsed.errors.front();
    const auto& ecus = parsed.scenario->devices.at(0).ecus;
    ASSERT_EQ(ecus.size(), 4u);
    const auto& engine = ecus[0];
    EXPECT_EQ(engine.kind, EcuKind::Diagnostic);
    EXPECT_EQ(engine.requestId, 0x7E0u);
    EXPECT_EQ(engine.responseId, 0x7E8u);
    EXPECT_EQ(engine.functionalId, 0x7DFu);
    EXPECT_EQ(engine.vin, "WZLSMV00000000042");
    ASSERT_EQ(engine.dtcs.size(), 2u);
    EXPECT_EQ(engine.dtcs[0].code, 0x0301);
    EXPECT_EQ(engine.dtcs[0].status, 0x2F);
    EXPECT_EQ(engine.dtcs[1].code, 0xC100); // U = top bits 11
    EXPECT_EQ(engine.dtcs[1].failureType, 0x87);
    ASSERT_EQ(engine.dids.size(), 2u); // the second F18C replaced the first
    EXPECT_EQ(engine.dids[0].id, 0xF1A0);
    EXPECT_EQ(engine.dids[0].data, (hx::wire::Bytes{1, 2, 0x0A, 0xFF}));
    EXPECT_EQ(engine.dids[1].id, 0xF18C);
    EXPECT_EQ(engine.dids[1].data, (hx::wire::Bytes{0x41}));
    EXPECT_EQ(engine.responseDelayMs, 120u);
    EXPECT_EQ(engine.securityMask, 0x01020304u);
    EXPECT_EQ(engine.blockSize, 8);
    EXPECT_EQ(engine.stMin, 0xF3);
    EXPECT_TRUE(ecus[1].silent);
    EXPECT_EQ(ecus[1].responseId, 0x7E9u);
    EXPECT_TRUE(ecus[1].dtcs.empty());
    const auto& body = ecus[2];
    EXPECT_TRUE(body.extendedId);
    EXPECT_EQ(body.requestId, 0x18DA40F1u);
    EXPECT_EQ(body.functionalId, 0x18DB33F1u);
    EXPECT_EQ(body.address, 0x40);
    EXPECT_EQ(body.stallAfter, 2u);
    EXPECT_EQ(ecus[3].kind, EcuKind::Echo);
}

TEST(Scenario, RefusesEcuLinesThatDoNotFit) {
    const char* bad[] = {
        "ecu = 6/14 engine request 0x800",          // 11-bit id above 0x7FF
        "ecu = 6/14 Engine",                        // not a name
        "ecu = 6/14 engine address 0x100",          // not a byte
        "ecu = 6/14 engine stall_after",            // value missing
        "ecu = 6/14 engine loud",                   // unknown word
        "ecu = 6/14 echo silent",                   // the echo ECU has no transport faults
        "vin = WZLSMV00000000042",                  // no ECU line before
        "ecu = 6/14 echo\nvin = WZLSMV00000000042", // the echo ECU has no VIN
        "ecu = 6/14 engine\nvin = SHORT",           // not 17 characters
        "ecu = 6/14 engine\ndtc = P0301",           // no status
        "ecu = 6/14 engine\ndtc = X0301 0x08",      // unknown letter
        "ecu = 6/14 engine\ndtc = P4301 0x08",      // first digit above 3
        "ecu = 6/14 engine\ndid = F18C",            // no data
        "ecu = 6/14 engine\ndid = F18C 0",          // half a byte
        "ecu = 6/14 engine\nblock_size = 256",      // not a byte
    };
    for (const char* line : bad) {
        const auto parsed = parseScenario(std::string("[device]\n") + line + "\n");
        EXPECT_FALSE(parsed.scenario) << line;
    }
}
