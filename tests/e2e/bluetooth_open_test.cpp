// A Bluetooth or Bluetooth LE device found by the scan opens by the name the scan gave it.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "stack.h"

namespace hx::e2e {
namespace {

TEST(E2E, BluetoothDevicesOpenByTheirScannedNames) {
    // No USB device: the open has to take the port of the scanned entry.
    Stack stack({.scenario =
                     "[device]\ntype = bluetooth\nport = COM7\nserial = B7\nhw_version = HW classic\n"
                     "[device]\ntype = ble\nport = Zelmo LE\nserial = L1\nhw_version = HW low energy\n"});
    if (stack.isParent()) {
        EXPECT_EQ(stack.run("main"), 0) << stack.output("main");
        return;
    }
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
