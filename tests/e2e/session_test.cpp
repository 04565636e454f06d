// A whole session in one process: scan, open, read the device, close, reopen.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hx/wire/codes.h"
#include "stack.h"

namespace hx::e2e {
namespace {

TEST(E2E, ScanOpenCloseAndReopen) {
    Stack stack;
    // The parent only starts one child in role "main" and checks its exit status; the body below
    // runs in that child.
    if (stack.isParent()) {
        EXPECT_EQ(stack.run("main"), 0) << stack.output("main");
        return;
    }
    PassThru pt;
    uint32_t count = 0;
    ASSERT_EQ(pt.ScanForDevices(&count), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(count, 1u);
    SDEVICE device{};
    ASSERT_EQ(pt.GetNextDevice(&device), STATUS_NOERROR);
    EXPECT_STREQ(device.DeviceName, "KTA-Zelmo-USB-ZL0000001");
    EXPECT_EQ(device.DeviceConnectMedia, 2u);
    EXPECT_EQ(device.DeviceConnectSpeed, 115200u);
    EXPECT_EQ(device.DeviceSignalQuality, 0xFFFFFFFFu);
    // The scan found one device, so the second step of the walk runs past the end of the table.
    EXPECT_EQ(pt.GetNextDevice(&device), ERR_EXCEEDED_LIMIT);

    uint32_t id = 0;
    ASSERT_EQ(pt.Open(device.DeviceName, &id), STATUS_NOERROR) << pt.lastError();
    // Device IDs start at 101 in a freshly loaded library.
    EXPECT_EQ(id, 101u);
    EXPECT_EQ(pt.Close(id), STATUS_NOERROR);
    char a[80], b[80], c[80];
    // Close drops the ID, so a call with it afterwards names no device.
    EXPECT_EQ(pt.ReadVersion(id, a, b, c), ERR_INVALID_DEVICE_ID);

    // The scan stays valid for the next open; the device ID moves on.
    ASSERT_EQ(pt.Open(device.DeviceName, &id), STATUS_NOERROR) << pt.lastError();
    EXPECT_EQ(id, 102u);
    // ID 101 stays invalid after reopening; IDs are not reused.
    EXPECT_EQ(pt.Close(101), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(pt.Close(102), STATUS_NOERROR);
    EXPECT_EQ(pt.Close(102), ERR_INVALID_DEVICE_ID);

    // A new scan starts the walk through the table again.
    ASSERT_EQ(pt.ScanForDevices(&count), STATUS_NOERROR);
    // This would fail if the new scan did not reset the walk, which had already run past its end.
    EXPECT_EQ(pt.GetNextDevice(&device), STATUS_NOERROR);
}

// The scenario gives a serial number with leading zeros and sets each version text separately.
TEST(E2E, DeviceVersionsAndTrimmedSerialNumber) {
    Stack stack({.scenario = "[device]\ntype = usb\nport = USB0\nserial = 000123456\nhw_version = HW 2.1\n"
                             "bl_version = BL 1.2.3\nfw_version = FW 5.4.3\n"});
    if (stack.isParent()) {
        EXPECT_EQ(stack.run("main"), 0) << stack.output("main");
        return;
    }
    PassThru pt;
    const uint32_t id = pt.scanAndOpen();
    ASSERT_EQ(id, 101u) << pt.lastError();

    char firmware[80] = {}, dll[80] = {}, api[80] = {};
    ASSERT_EQ(pt.ReadVersion(id, firmware, dll, api), STATUS_NOERROR) << pt.lastError();
    EXPECT_STREQ(firmware, "FW 5.4.3");
    // These two come from the library itself, not from the device, so they do not depend on the
    // scenario.
    EXPECT_STREQ(dll, "3.10");
    EXPECT_STREQ(api, "05.00");
    EXPECT_EQ(pt.ReadVersion(id, firmware, nullptr, api), ERR_NULL_PARAMETER);

    char text[80] = {};
    ASSERT_EQ(pt.ReadHWVersion(id, text), STATUS_NOERROR) << pt.lastError();
    EXPECT_STREQ(text, "HW 2.1");
    ASSERT_EQ(pt.ReadBLVersion(id, text), STATUS_NOERROR) << pt.lastError();
    EXPECT_STREQ(text, "BL 1.2.3");
    EXPECT_EQ(pt.ReadHWVersion(id, nullptr), ERR_NULL_PARAMETER);
    // This fails before touching the device, even though the ID and buffer are valid.
    EXPECT_EQ(pt.ReadZRString(id, text), ERR_NOT_SUPPORTED);

    char serial[22];
    // Filling the buffer with 'x' means the check passes only if the call wrote its own
    // terminator; "000123456" comes back as "123456", with the leading zeros stripped.
    std::memset(serial, 'x', sizeof serial);
    ASSERT_EQ(pt.ReadSerialNum(id, serial), STATUS_NOERROR) << pt.lastError();
    EXPECT_STREQ(serial, "123456");
    EXPECT_EQ(pt.ReadSerialNum(id, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(pt.Close(id), STATUS_NOERROR);
}

TEST(E2E, ProgrammingVoltageAndTheZRTextsThroughTheExports) {
    Stack stack({.scenario = "[device]\ntype = usb\nport = USB0\nserial = 000123456\n"});
    if (stack.isParent()) {
        EXPECT_EQ(stack.run("main"), 0) << stack.output("main");
        return;
    }
    PassThru pt;
    const uint32_t id = pt.scanAndOpen();
    ASSERT_EQ(id, 101u) << pt.lastError();
    uint32_t pin12[] = {12};
    uint32_t pin3[] = {3};
    uint32_t twoPins[] = {6, 14};
    struct Case {
        const char* what;
        uint32_t device;
        RESOURCE_STRUCT resources;
        uint32_t voltage;
        uint32_t expected;
    };
    const Case cases[] = {
        {"12 V on pin 12", id, {J1962_CONNECTOR, 1, pin12}, 12000, STATUS_NOERROR},
        {"pin 12 off", id, {J1962_CONNECTOR, 1, pin12}, 0xFFFFFFFF, STATUS_NOERROR},
        {"another connector", id, {2, 1, pin12}, 12000, ERR_PIN_INVALID},
        {"two pins", id, {J1962_CONNECTOR, 2, twoPins}, 12000, ERR_PIN_INVALID},
        {"no pin list", id, {J1962_CONNECTOR, 1, nullptr}, 12000, ERR_NULL_PARAMETER},
        {"another device", id + 1, {J1962_CONNECTOR, 1, pin12}, 12000, ERR_INVALID_DEVICE_ID},
        {"a pin without voltage", id, {J1962_CONNECTOR, 1, pin3}, 12000, ERR_PIN_INVALID},
        {"below 5 V", id, {J1962_CONNECTOR, 1, pin12}, 4999, ERR_NOT_SUPPORTED},
    };
    // Only entries after "before" count, so the open's own traffic is left out.
    const hx::test::EngineJournal journal = stack.journal();
    const size_t before = journal.size();
    for (const Case& c : cases)
        EXPECT_EQ(pt.SetProgrammingVoltage(c.device, c.resources, c.voltage), c.expected) << c.what;
    char serial[80] = {};
    ASSERT_EQ(pt.ReadZRSerialNum(id, serial), STATUS_NOERROR) << pt.lastError();
    EXPECT_STREQ(serial, "000123456"); // as the device keeps it, zeros and all
    EXPECT_EQ(pt.ReadZRSerialNum(id, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(pt.ReadZRSerialNum(id + 1, serial), ERR_INVALID_DEVICE_ID);
    char text[80] = "written by a test";
    EXPECT_EQ(pt.WriteZRString(id, text), ERR_NOT_SUPPORTED);
    EXPECT_EQ(pt.WriteZRString(id, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(pt.WriteZRString(id + 1, text), ERR_INVALID_DEVICE_ID);
    // A last request marks the end: everything before it is in the journal once its reply is.
    ASSERT_EQ(pt.ReadZRSerialNum(id, serial), STATUS_NOERROR);
    const auto serialReplies = [&] {
        return hx::test::select(journal.since(before),
                                hx::test::JournalMatch::txControl(hx::wire::ctl::kReadSerialNumber))
            .size();
    };
    // Waits up to 1000 × 10 ms = 10 s for both serial replies to reach the journal file.
    for (int i = 0; i < 1000 && serialReplies() < 2; ++i)
        std::this_thread::sleep_for(10ms); // the router server writes the journal as it goes
    ASSERT_EQ(serialReplies(), 2u);
    std::vector<hx::test::JournalEntry> requests;
    for (const hx::test::JournalEntry& e : journal.since(before)) {
        // Only the VNI requests the engine received count; replies and other traffic are left out.
        if (e.isVni() && e.received())
            requests.push_back(e);
    }
    // Only the two accepted voltages and the two serial reads reached the device: the refused calls
    // and the text write sent nothing.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].code, hx::wire::modcmd::kInitialize);
    // 12000 mV is sent as four bytes, most significant first: 0x2EE0 = 12000.
    EXPECT_EQ(requests[0].data(),
              (hx::wire::Bytes{hx::wire::analog::kSetPinVoltage, 12, 0x00, 0x00, 0x2E, 0xE0}));
    // The value that switches the pin off is sent as-is, all four bytes 0xFF.
    EXPECT_EQ(requests[1].data(),
              (hx::wire::Bytes{hx::wire::analog::kSetPinVoltage, 12, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(requests[2].controlCode(), hx::wire::ctl::kReadSerialNumber);
    EXPECT_EQ(requests[3].controlCode(), hx::wire::ctl::kReadSerialNumber);
    EXPECT_EQ(pt.Close(id), STATUS_NOERROR);
}

TEST(E2E, DeviceConfigurationCacheWritesThroughAndReadsBack) {
    Stack stack;
    if (stack.isParent()) {
        EXPECT_EQ(stack.run("main"), 0) << stack.output("main");
        return;
    }
    PassThru pt;
    const uint32_t id = pt.scanAndOpen();
    ASSERT_EQ(id, 101u) << pt.lastError();
    SCONFIG set[2] = {{0xC003, 42}, {0x20, 7}}; // the second lies outside the cache and is left alone
    SCONFIG_LIST setList{2, set};
    // Entries outside the cache pass through this call without failing it.
    ASSERT_EQ(pt.Ioctl(id, 0x8008, &setList, nullptr), STATUS_NOERROR) << pt.lastError();
    EXPECT_EQ(pt.Close(id), STATUS_NOERROR);

    // A new open starts with an empty cache: the value comes back from the device.
    const uint32_t again = pt.scanAndOpen();
    // The library stayed loaded, so the ID goes on from 101.
    ASSERT_EQ(again, 102u) << pt.lastError();
    SCONFIG get[2] = {{0xC003, 0}, {0x20, 9}};
    SCONFIG_LIST getList{2, get};
    ASSERT_EQ(pt.Ioctl(again, 0x8007, &getList, nullptr), STATUS_NOERROR) << pt.lastError();
    EXPECT_EQ(get[0].Value, 42u);
    // An entry outside the cache keeps whatever value the caller put in it.
    EXPECT_EQ(get[1].Value, 9u);
    EXPECT_EQ(pt.Close(again), STATUS_NOERROR);
}

} // namespace
} // namespace hx::e2e
