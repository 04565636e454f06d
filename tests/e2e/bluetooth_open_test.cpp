// A Bluetooth or Bluetooth LE device found by the scan opens by the name the scan gave it.
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stack.h"

namespace hx::e2e {
namespace {

// The open requests in the engine's journal ("router rx 01 <payload>"), as "<type> <name bytes>".
std::vector<std::string> routerOpenRequests(const std::string& journal) {
    std::vector<std::string> opens;
    std::istringstream lines(journal);
    for (std::string line; std::getline(lines, line);) {
        const std::string prefix = "router rx 01 ";
        if (line.rfind(prefix, 0) == 0 && line.size() >= prefix.size() + 2)
            opens.push_back(line.substr(prefix.size(), 2) + " " + line.substr(prefix.size() + 2));
    }
    return opens;
}

TEST(E2E, BluetoothDevicesOpenByTheirScannedNames) {
    // No USB device: the open has to take the port of the scanned entry.
    Stack stack({.scenario =
                     "[device]\ntype = bluetooth\nport = COM7\nserial = B7\nhw_version = HW classic\n"
                     "[device]\ntype = ble\nport = Zelmo LE\nserial = L1\nhw_version = HW low energy\n"});
    const auto journal = stack.folder() / "journal.txt";
    if (stack.isParent()) {
        EXPECT_EQ(stack.run("main"), 0) << stack.output("main");
        // What the engine was asked to open: the Bluetooth port by its path, the LE device by name.
        EXPECT_EQ(routerOpenRequests(readText(journal)),
                  (std::vector<std::string>{"02 5c5c2e5c434f4d3700", "03 5a656c6d6f204c4500",
                                            "02 5c5c2e5c434f4d3700", "03 5a656c6d6f204c4500"}));
        return;
    }
    // The router server the library starts writes the engine's journal there.
    ::setenv("HX_ENGINE_JOURNAL", journal.c_str(), 1);
    PassThru pt;
    uint32_t count = 0;
    ASSERT_EQ(pt.ScanForDevices(&count), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(count, 2u);
    struct Case {
        const char* name;
        const char* hardware;
    };
    const Case cases[] = {{"KTA-Zelmo-BT-B7", "HW classic"}, {"KTA-Zelmo-BLE-L1", "HW low energy"}};
    SDEVICE scanned[2] = {};
    ASSERT_EQ(pt.GetNextDevice(&scanned[0]), STATUS_NOERROR);
    ASSERT_EQ(pt.GetNextDevice(&scanned[1]), STATUS_NOERROR);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_STREQ(scanned[i].DeviceName, cases[i].name);
        uint32_t id = 0;
        ASSERT_EQ(pt.Open(scanned[i].DeviceName, &id), STATUS_NOERROR) << pt.lastError();
        char text[80] = {};
        EXPECT_EQ(pt.ReadHWVersion(id, text), STATUS_NOERROR) << pt.lastError();
        EXPECT_STREQ(text, cases[i].hardware);
        EXPECT_EQ(pt.Close(id), STATUS_NOERROR);
    }
}

} // namespace
} // namespace hx::e2e
