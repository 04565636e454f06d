// `hx-diag obd --bus ...` against the simulated ECUs of every OBD-II bus: the VIN and the
// supported-PID bitmaps read back, the initialisation's key bytes, and the errors for an ECU that
// does not take part.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "stack.h"

namespace hx::e2e {
namespace {

bool has(const std::string& output, const std::string& line) {
    return output.find(line) != std::string::npos;
}

// What the simulated ECUs answer to service 01 PID 00 and PID 20: 01 05 0C 0D 1C 20, then 21 2F.
constexpr const char* kSupportedPids = "Supported PIDs:      01 05 0C 0D 1C 20 21 2F\n";

TEST(E2E, ObdScanOverCan) {
    Stack stack;
    ASSERT_TRUE(stack.isParent());
    const auto [status, output] = runDiag(stack, "obd --bus can");
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(has(output, kSupportedPids)) << output;
    EXPECT_TRUE(has(output, "ECU:                 7E8\n")) << output;
    EXPECT_TRUE(has(output, "VIN:                 WZLSMV12345678901\n")) << output;
    EXPECT_TRUE(has(output, "Device closed")) << output;
}

// Every OBD-II bus of the connector, each with its simulated ECU (the all-buses scenario): the
// initialisation's key bytes, the answering ECU, the PID bitmaps and the VIN read back.
TEST(E2E, ObdScanOverEveryBus) {
    Stack stack(
        {.scenario = readText(std::filesystem::path(HX_SOURCE_DIR) / "engine/scenarios/all-buses.txt")});
    ASSERT_TRUE(stack.isParent());
    struct Case {
        const char* bus;
        const char* connected;
        const char* keyBytes; // nullptr: no initialisation
        const char* ecu;
    };
    const Case cases[] = {
        {"can", "Connected CAN on pins 6,14 at 500000 bit/s", nullptr, "7E8"},
        {"iso9141", "Connected ISO 9141-2 on pins 7,15 at 10400 bit/s", "08 08", "10"},
        {"iso14230", "Connected ISO 14230-4 on pins 7,15 at 10400 bit/s", "E9 8F", "10"},
        {"vpw", "Connected J1850 VPW on pin 2 at 10416 bit/s", nullptr, "10"},
        {"pwm", "Connected J1850 PWM on pins 2,10 at 41666 bit/s", nullptr, "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bus);
        const auto [status, output] = runDiag(stack, std::string("obd --bus ") + c.bus);
        EXPECT_EQ(status, 0) << output;
        EXPECT_TRUE(has(output, c.connected)) << output;
        if (c.keyBytes)
            EXPECT_TRUE(has(output, std::string("Key bytes:           ") + c.keyBytes + "\n")) << output;
        else
            EXPECT_FALSE(has(output, "Key bytes:")) << output;
        EXPECT_TRUE(has(output, std::string("ECU:                 ") + c.ecu + "\n")) << output;
        EXPECT_TRUE(has(output, kSupportedPids)) << output;
        EXPECT_TRUE(has(output, "VIN:                 WZLSMV12345678901\n")) << output;
        EXPECT_TRUE(has(output, "Device closed")) << output;
    }
}

// Buses without an ECU: the initialisation gets no key bytes, a request no answer; each ends
// with a message and exit code 4, and the device is closed again.
TEST(E2E, ObdScanWithoutEcuEndsInError) {
    Stack stack(
        {.scenario = "[device]\ntype = usb\nport = USB0\nline = kline immediate\nline = vpw immediate\n"});
    ASSERT_TRUE(stack.isParent());
    struct Case {
        const char* arguments;
        const char* error;
    };
    const Case cases[] = {
        {"obd --bus iso9141", "hx-diag: five-baud initialisation: the ECU gave no key bytes"},
        {"obd --bus iso14230", "hx-diag: fast initialisation: the ECU gave no key bytes"},
        {"obd --bus vpw --timeout 300", "hx-diag: reading the supported PIDs: no answer within 300 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto [status, output] = runDiag(stack, c.arguments);
        EXPECT_EQ(status, 4) << output;
        EXPECT_TRUE(has(output, c.error)) << output;
        EXPECT_FALSE(has(output, "Key bytes:")) << output;
        EXPECT_FALSE(has(output, "VIN:")) << output;
        EXPECT_TRUE(has(output, "Device closed")) << output;
    }
}

TEST(E2E, ObdScanRefusesBadArguments) {
    Stack stack;
    ASSERT_TRUE(stack.isParent());
    for (const char* arguments :
         {"obd", "obd --bus kline", "obd --bus pwm --node F", "obd --bus vpw --p2 0"}) {
        SCOPED_TRACE(arguments);
        const auto [status, output] = runDiag(stack, arguments);
        EXPECT_EQ(status, 2) << output;
        EXPECT_FALSE(has(output, "Opening")) << output;
    }
}

} // namespace
} // namespace hx::e2e
