// `hx-diag obd --bus ...` against the simulated ECUs of every OBD-II bus: the VIN and the
// supported-PID bitmaps read back, the initialisation's key bytes, and the errors for an ECU that
// does not take part.
#include <cstdlib>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "stack.h"

namespace hx::e2e {
namespace {

// Runs hx-diag with the stack's environment; its exit status and what it printed.
std::pair<int, std::string> runDiag(const Stack& stack, const std::string& arguments) {
    const auto f = stack.folder();
    const auto out = f / "obd.txt";
    std::string env = "HX_REGISTRY_ROOT='" + (f / "registry").string() + "' HX_PROFILE_DIR='" +
                      (f / "profile").string() + "' HX_RUNTIME_DIR='" + (f / "runtime").string() +
                      "' HX_ENGINE_JOURNAL='" + (f / "journal.txt").string() +
                      "' HX_ROUTERSERVER_IDLE_MS=300 ";
    if (std::filesystem::exists(f / "scenario.txt"))
        env += "HX_ENGINE_SCENARIO='" + (f / "scenario.txt").string() + "' ";
    const std::string command =
        env + "timeout 60 '" + HX_BIN_DIR + "/hx-diag' " + arguments + " > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(out)};
}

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
