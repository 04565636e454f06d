// hx-diag, the main job's client, against the whole stack.
#include <cstdlib>
#include <sstream>
#include <vector>

#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "stack.h"

namespace hx::e2e {
namespace {

// Runs hx-diag with the stack's environment; its exit status and what it printed.
std::pair<int, std::string> runDiag(const Stack& stack, const std::string& arguments = "") {
    const auto f = stack.folder();
    const auto out = f / "diag.txt";
    std::string env = "HX_REGISTRY_ROOT='" + (f / "registry").string() + "' HX_PROFILE_DIR='" +
                      (f / "profile").string() + "' HX_RUNTIME_DIR='" + (f / "runtime").string() +
                      "' HX_ROUTERSERVER_IDLE_MS=300 ";
    if (std::filesystem::exists(f / "scenario.txt"))
        env += "HX_ENGINE_SCENARIO='" + (f / "scenario.txt").string() + "' ";
    const std::string command =
        env + "timeout 60 '" + HX_BIN_DIR + "/hx-diag' " + arguments + " > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(out)};
}

TEST(E2E, DiagnosticClientPrintsTheDeviceFacts) {
    Stack stack({.scenario = "[device]\ntype = usb\nport = USB0\nserial = 000777\nhw_version = HW 3\n"
                             "bl_version = BL 4\nfw_version = FW 5\n"});
    ASSERT_TRUE(stack.isParent());
    const auto [status, output] = runDiag(stack);
    EXPECT_EQ(status, 0) << output;
    for (const char* line :
         {"Opening KTA-Zelmo-USB-000777", "Device ID:           101", "Firmware version:    FW 5",
          "DLL version:         3.10", "API version:         05.00", "Hardware version:    HW 3",
          "Boot-loader version: BL 4", "Serial number:       777", "Device closed"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
}

TEST(E2E, DiagnosticClientReportsTheLibrarysErrorText) {
    Stack stack({.registered = false});
    ASSERT_TRUE(stack.isParent());
    const auto [status, output] = runDiag(stack);
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(
        output.find("PassThruOpen failed with 0x07: Main : Registry not available or incorrect entries"),
        std::string::npos)
        << output;
}

// The lines of the output that show frames ("<seconds>.<micros>  Rx|Tx  <id> ..."), without the time.
std::vector<std::string> frameLines(const std::string& output) {
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const auto tx = line.find("  Tx  ");
        const auto rx = line.find("  Rx  ");
        const auto at = tx != std::string::npos ? tx : rx;
        if (at != std::string::npos && line.find('.') < at)
            out.push_back(line.substr(at + 2));
    }
    return out;
}

TEST(E2E, DiagnosticClientSendsAFrameAndShowsTheEcuAnswer) {
    Stack stack;
    ASSERT_TRUE(stack.isParent());
    const auto [status, output] = runDiag(stack, "send 7E0#02010D");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(frameLines(output), (std::vector<std::string>{"Tx  7E0       [3]  02 01 0D",
                                                            "Rx  7E8       [8]  03 41 0D 00 AA AA AA AA"}))
        << output;
    EXPECT_NE(output.find("1 frame(s) sent, 1 received"), std::string::npos) << output;
    EXPECT_NE(output.find("Device closed"), std::string::npos) << output;
}

TEST(E2E, DiagnosticClientSendsEveryNMillisecondsByLoopAndByPeriodicMessage) {
    Stack stack;
    ASSERT_TRUE(stack.isParent());
    for (const char* mode : {"", "--periodic "}) {
        SCOPED_TRACE(mode);
        const auto [status, output] =
            runDiag(stack, std::string("send --every 20 --count 3 ") + mode + "--listen 0 18DAF110#3E00");
        EXPECT_EQ(status, 0) << output;
        const auto lines = frameLines(output);
        ASSERT_GE(lines.size(), 3u) << output;
        for (const auto& line : lines)
            EXPECT_EQ(line, "Tx  18DAF110  [2]  3E 00") << output;
    }
}

TEST(E2E, DiagnosticClientSendsCanFdFrames) {
    Stack stack;
    ASSERT_TRUE(stack.isParent());
    const auto [status, output] = runDiag(stack, "send --fd --brs 123#00112233445566778899AABB");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(frameLines(output),
              (std::vector<std::string>{"Tx  123      FD BRS  [12]  00 11 22 33 44 55 66 77 88 99 AA BB"}))
        << output;
}

TEST(E2E, DiagnosticClientMonitorsTheFramesItsFilterPasses) {
    // Two traffic sources on the ECU's bus, started by the monitor's filter.
    Stack stack({.scenario = "[device]\ntype = usb\nport = USB0\n"
                             "traffic = 6/14 id 0x100 len 2 rate 200 count 20 start filter\n"
                             "traffic = 6/14 id 0x200 len 3 rate 200 count 20 start filter\n"});
    ASSERT_TRUE(stack.isParent());
    const auto [status, output] = runDiag(stack, "monitor --pass 200:7FF --count 5 --seconds 20");
    EXPECT_EQ(status, 0) << output;
    const auto lines = frameLines(output);
    ASSERT_GE(lines.size(), 5u) << output;
    for (const auto& line : lines)
        EXPECT_EQ(line.rfind("Rx  200       [3] ", 0), 0u) << output;
}

TEST(E2E, DiagnosticClientRefusesBadArguments) {
    Stack stack;
    ASSERT_TRUE(stack.isParent());
    for (const char* arguments : {"send", "send 800#01", "send 7E0#010203040506070809", "send 7E0#0",
                                  "send --periodic 7E0#01", "send --brs 7E0#01", "monitor --pass 7E8",
                                  "monitor --seconds x", "monitor --pins 6", "frobnicate"}) {
        const auto [status, output] = runDiag(stack, arguments);
        EXPECT_EQ(status, 2) << arguments << "\n" << output;
        EXPECT_EQ(output.find("Opening"), std::string::npos) << arguments << ": nothing opened\n" << output;
    }
}

TEST(E2E, DiagnosticClientReportsARefusedConnect) {
    Stack stack;
    ASSERT_TRUE(stack.isParent());
    const auto [status, output] = runDiag(stack, "monitor --pins 14,6 --seconds 1");
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("PassThruConnect failed with 0x13"), std::string::npos) << output;
    EXPECT_NE(output.find("Device ID"), std::string::npos) << output;
}

} // namespace
} // namespace hx::e2e
