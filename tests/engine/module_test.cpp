// Loads bin/VNI_Relay_Core.so as the router server does. CTest points HX_PROFILE_DIR at this
// test's own folder; the port file there names the port and the scenario.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine_journal.h"
#include "hx/platform/module.h"
#include "hx/platform/profile.h"
#include "hx/platform/system.h"
#include "hx/wire/router.h"
#include "link_client.h"

using namespace hx::engine::test;
namespace fs = std::filesystem;

namespace {
uint16_t freePort() {
    auto probe = hx::platform::listenLoopback(0);
    return probe ? probe->port() : 0;
}
} // namespace

TEST(RelayCoreModule, LoadingListensOnTheConfiguredPortAndUnloadingStops) {
    ASSERT_TRUE(hx::platform::environmentValue("HX_PROFILE_DIR")) << "run through ctest";
    ASSERT_FALSE(hx::platform::environmentValue("HX_ENGINE_SCENARIO")) << "the port file names the scenario";
    const fs::path dir = hx::platform::profileDirectory();
    fs::create_directories(dir);
    { std::ofstream(dir / "scenario.txt") << "[device]\ntype = ble\nport = Zelmo BLE\nserial = BLE0001\n"; }
    const uint16_t port = freePort();
    ASSERT_NE(port, 0);
    const auto file = hx::wire::kRouterProfileFile;
    ASSERT_TRUE(hx::platform::writeProfileString(hx::wire::kRouterProfileSection, hx::wire::kRouterProfileKey,
                                                 std::to_string(port), file));
    ASSERT_TRUE(hx::platform::writeProfileString("Scenario", "File", "scenario.txt", file));

    // The loaded engine journals into the file the environment names.
    const fs::path journalFile = dir / "journal.txt";
    fs::remove(journalFile);
    ::setenv("HX_ENGINE_JOURNAL", journalFile.c_str(), 1);

    std::string error;
    auto module = hx::platform::loadLibrary(
        fs::path(HX_BIN_DIR) / hx::platform::sharedLibraryFileName("VNI_Relay_Core"), &error);
    ASSERT_TRUE(module) << error;
    {
        RouterClient router(port);
        ASSERT_TRUE(router.connected());
        const auto r = router.discover(0);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->ports.size(), 1u);
        EXPECT_EQ(r->ports[0].name, "Zelmo BLE");
        const auto discovery = hx::test::EngineJournal(journalFile).select(hx::test::JournalMatch::tx(0x10));
        ASSERT_EQ(discovery.size(), 1u);
        EXPECT_EQ(discovery[0].bytes,
                  (hx::wire::Bytes{0, 3, 'Z', 'e', 'l', 'm', 'o', ' ', 'B', 'L', 'E', 0}));
        // A device left open while the module unloads.
        auto d = openDevice(port, hx::wire::PortType::BluetoothLe, "Zelmo BLE");
        ASSERT_TRUE(d);
        ASSERT_TRUE(d->vni->registerClient());
        module.reset();
        EXPECT_EQ(d->vni->link().receive(2000ms).kind, RawFrame::Kind::Closed);
    }
    RouterClient after(port);
    EXPECT_FALSE(after.connected());
}
