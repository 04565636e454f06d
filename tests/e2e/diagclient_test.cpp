// hx-diag, the main job's client, against the whole stack.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "stack.h"

namespace hx::e2e {
namespace {

// Runs hx-diag with the stack's environment; its exit status and what it printed.
std::pair<int, std::string> runDiag(const Stack& stack) {
    const auto f = stack.folder();
    const auto out = f / "diag.txt";
    std::string env = "HX_REGISTRY_ROOT='" + (f / "registry").string() + "' HX_PROFILE_DIR='" +
                      (f / "profile").string() + "' HX_RUNTIME_DIR='" + (f / "runtime").string() +
                      "' HX_ROUTERSERVER_IDLE_MS=300 ";
    if (std::filesystem::exists(f / "scenario.txt"))
        env += "HX_ENGINE_SCENARIO='" + (f / "scenario.txt").string() + "' ";
    const std::string command = env + "timeout 60 '" + HX_BIN_DIR + "/hx-diag' > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return {status, readText(out)};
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

} // namespace
} // namespace hx::e2e
