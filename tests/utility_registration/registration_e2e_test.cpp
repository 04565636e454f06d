// "create" against the built libraries: the version 05.00 library, loaded by path afterwards,
// finds its settings in what "create" wrote and opens the simulated device. Named E2E like the
// other whole-stack tests, so that CI runs it with them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "hx/utility/registration.h"
#include "stack.h"

namespace hx::utility::test {
namespace {

namespace fs = std::filesystem;

TEST(E2E, UtilityCreateRegistersTheLibrariesThatOpenTheSimulatedDevice) {
    e2e::Stack stack({.registered = false});
    if (stack.isParent()) {
        stack.useEnvironment();
        const fs::path logs = stack.folder() / "logs";
        std::ofstream(stack.folder() / "profile" / kSettingsFile)
            << "[DefaultDirectory]\nPresentPath=" << stack.folder().string()
            << "\n[Logging]\nPresentPath=" << logs.string() << "\nMaxKBSize=2048\n";
        ::setenv("HX_SYSTEM_DIR", HX_BIN_DIR, 1);
        ::setenv("HX_PASSTHRU_JSON_DIR", (stack.folder() / "json").c_str(), 1);
        ::setenv("HX_DPDU_ROOT_DIR", (stack.folder() / "dpdu").c_str(), 1);
        std::vector<MessageBox> messages;
        createRegistration(kDeviceName, [&](const MessageBox& box) { messages.push_back(box); });
        EXPECT_TRUE(messages.empty()) << messages.front().text;

        EXPECT_EQ(stack.run("main"), 0) << stack.output("main");
        // Logging 0x80000007 from the settings file: the library wrote its debug log there.
        EXPECT_TRUE(fs::exists(logs / "J2534KTAZelmo.csv"));

        deleteRegistration();
        for (const char* name : {"HX_SYSTEM_DIR", "HX_PASSTHRU_JSON_DIR", "HX_DPDU_ROOT_DIR"})
            ::unsetenv(name);
        return;
    }
    e2e::PassThru pt;
    const uint32_t id = pt.scanAndOpen();
    ASSERT_NE(id, 0u) << pt.lastError();
    EXPECT_EQ(pt.Close(id), 0u);
}

} // namespace
} // namespace hx::utility::test
