// Several processes and threads against one stack: the device-open flag shared between processes,
// concurrent calls, the device going away, unloading with the device open, and the data-logging
// events signalled from another process.
#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "hx/platform/named.h"
#include "hx/wire/frame.h"
#include "stack.h"

namespace hx::e2e {
namespace {

constexpr auto kHandshake = 60s;

TEST(E2E, SecondProcessIsRefusedWhileTheDeviceIsOpenAndAllowedAfterTheHolderDies) {
    Stack stack;
    if (stack.isParent()) {
        auto holder = stack.start("holder");
        ASSERT_TRUE(waitForFile(stack.folder() / "held", kHandshake)) << stack.output("holder");
        EXPECT_EQ(stack.run("refused"), 0) << stack.output("refused");
        touchFile(stack.folder() / "die");
        EXPECT_NE(holder.get(), 0) << "the holder was to end abruptly";
        EXPECT_EQ(stack.run("successor"), 0) << stack.output("successor");
        return;
    }
    PassThru pt;
    if (stack.role() == "holder") {
        ASSERT_EQ(pt.scanAndOpen(), 101u) << pt.lastError();
        touchFile(stack.folder() / "held");
        waitForFile(stack.folder() / "die", kHandshake);
        // Ends as a crash would: no close, no unload; only the operating system cleans up.
        std::_Exit(3);
    }
    uint32_t id = 0;
    if (stack.role() == "refused") {
        // The shared flag is checked before anything touches the device (a scan here would fail:
        // the engine refuses to open a device that another client holds).
        EXPECT_EQ(pt.Open("KTA-Zelmo-USB-ZL0000001", &id), ERR_DEVICE_IN_USE);
        EXPECT_EQ(pt.lastError(), "Device is currently open.");
        return;
    }
    uint32_t count = 0;
    ASSERT_EQ(pt.ScanForDevices(&count), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(pt.Open("KTA-Zelmo-USB-ZL0000001", &id), STATUS_NOERROR) << pt.lastError();
    EXPECT_EQ(id, 101u);
    EXPECT_EQ(pt.Close(id), STATUS_NOERROR);
}

TEST(E2E, CloseAndAFailedOpenGiveTheDeviceBackToOtherProcesses) {
    Stack stack;
    if (stack.isParent()) {
        auto holder = stack.start("holder");
        for (const std::string step : {"failed", "closed"}) {
            ASSERT_TRUE(waitForFile(stack.folder() / step, kHandshake)) << stack.output("holder");
            EXPECT_EQ(stack.run("other"), 0) << step << ": " << stack.output("other");
            touchFile(stack.folder() / (step + "-checked"));
        }
        EXPECT_EQ(holder.get(), 0) << stack.output("holder");
        return;
    }
    PassThru pt;
    uint32_t count = 0;
    uint32_t id = 0;
    if (stack.role() == "holder") {
        // Each of these fails after the process claimed the device.
        EXPECT_EQ(pt.Open("KTA-Zelmo-USB-ZL0000001", &id), ERR_DEVICE_NOT_CONNECTED); // before a scan
        ASSERT_EQ(pt.ScanForDevices(&count), STATUS_NOERROR) << pt.lastError();
        EXPECT_EQ(pt.Open("KTA-Zelmo-USB-ZL0000001", nullptr), ERR_NULL_PARAMETER);
        touchFile(stack.folder() / "failed");
        ASSERT_TRUE(waitForFile(stack.folder() / "failed-checked", kHandshake));
        ASSERT_EQ(pt.Open("KTA-Zelmo-USB-ZL0000001", &id), STATUS_NOERROR) << pt.lastError();
        EXPECT_EQ(pt.Close(id), STATUS_NOERROR);
        touchFile(stack.folder() / "closed");
        // Still loaded, still alive: only its own calls can have given the device back.
        ASSERT_TRUE(waitForFile(stack.folder() / "closed-checked", kHandshake));
        return;
    }
    ASSERT_EQ(pt.ScanForDevices(&count), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(pt.Open("KTA-Zelmo-USB-ZL0000001", &id), STATUS_NOERROR) << pt.lastError();
    EXPECT_EQ(pt.Close(id), STATUS_NOERROR);
}

// The engine answers the hardware-version read slowly, so that a second thread calls while it runs.
TEST(E2E, ConcurrentCallIsRefusedAtOnceAndKeepsTheScanResults) {
    Stack stack(
        {.scenario = "[device]\ntype = usb\nport = USB0\nserial = ZL0000001\nfault = delay 900 ctl 2\n"});
    if (stack.isParent()) {
        EXPECT_EQ(stack.run("main"), 0) << stack.output("main");
        return;
    }
    PassThru pt;
    uint32_t count = 0;
    ASSERT_EQ(pt.ScanForDevices(&count), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(count, 1u);
    uint32_t id = 0;
    ASSERT_EQ(pt.Open("KTA-Zelmo-USB-ZL0000001", &id), STATUS_NOERROR) << pt.lastError();

    std::atomic<bool> reading{false};
    std::atomic<bool> done{false};
    std::thread slow([&] {
        char text[80] = {};
        reading = true;
        EXPECT_EQ(pt.ReadHWVersion(id, text), STATUS_NOERROR);
        done = true;
    });
    while (!reading)
        std::this_thread::yield();
    std::this_thread::sleep_for(200ms);
    char a[80], b[80], c[80];
    uint32_t scanCount = 99;
    const uint32_t version = pt.ReadVersion(id, a, b, c);
    const uint32_t scan = pt.ScanForDevices(&scanCount);
    const bool stillReading = !done;
    slow.join();
    ASSERT_TRUE(stillReading) << "the slow call ended before the concurrent calls; nothing was tested";
    EXPECT_EQ(version, ERR_CONCURRENT_API_CALL);
    EXPECT_EQ(scan, ERR_CONCURRENT_API_CALL);
    EXPECT_EQ(scanCount, 99u);
    // The refused scan left the first scan's table alone.
    SDEVICE device{};
    EXPECT_EQ(pt.GetNextDevice(&device), STATUS_NOERROR);
    EXPECT_STREQ(device.DeviceName, "KTA-Zelmo-USB-ZL0000001");
    EXPECT_EQ(pt.Close(id), STATUS_NOERROR);
}

TEST(E2E, DeviceUnpluggedMidSessionStillClosesCleanly) {
    Stack stack(
        {.scenario =
             "[device]\ntype = usb\nport = USB0\nserial = ZL0000001\nfault = disconnect after 1500\n"});
    if (stack.isParent()) {
        EXPECT_EQ(stack.run("main"), 0) << stack.output("main");
        return;
    }
    PassThru pt;
    const uint32_t id = pt.scanAndOpen();
    ASSERT_EQ(id, 101u) << pt.lastError();
    // Wait (bounded) until the device reports itself gone. A read in flight when the device drops
    // off fails as a command (ERR_FAILED); only the calls after it see the link down.
    char a[80], b[80], c[80];
    uint32_t code = STATUS_NOERROR;
    for (int i = 0; i < 200 && code != ERR_DEVICE_NOT_CONNECTED; ++i) {
        std::this_thread::sleep_for(25ms);
        code = pt.ReadVersion(id, a, b, c);
        ASSERT_TRUE(code == STATUS_NOERROR || code == ERR_FAILED || code == ERR_DEVICE_NOT_CONNECTED)
            << code << " " << pt.lastError();
    }
    EXPECT_EQ(code, ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(pt.lastError(), "Unable to communicate with device");
    uint32_t pins[] = {6, 14};
    uint32_t channel = 0;
    EXPECT_EQ(pt.Connect(id, CAN, 0, 500000, {1, 2, pins}, &channel), ERR_DEVICE_NOT_CONNECTED);
    // Close still takes everything down and says the link was gone; the device is closed after it.
    EXPECT_EQ(pt.Close(id), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(pt.ReadVersion(id, a, b, c), ERR_INVALID_DEVICE_ID);
}

TEST(E2E, UnloadWithTheDeviceOpenClosesIt) {
    Stack stack;
    if (stack.isParent()) {
        EXPECT_EQ(stack.run("main"), 0) << stack.output("main");
        return;
    }
    const hx::test::EngineJournal journal = stack.journal();
    {
        PassThru pt;
        ASSERT_EQ(pt.scanAndOpen(), 101u) << pt.lastError();
        const size_t opened = journal.size();
        pt.unload();
        // The device was closed on the wire, not only in the library.
        EXPECT_TRUE(journal.waitFor(hx::test::JournalMatch::rx(hx::wire::frame::kCloseRequest).on("router"),
                                    10s, opened));
    }
    // The debug log was closed with its trailer by the unload.
    const std::string log = readText(stack.folder() / "logs" / "J2534KTAZelmo.csv");
    EXPECT_NE(log.rfind("Closing Log File"), std::string::npos);
    // A fresh load in the same process starts from scratch: the flag this process held is free.
    PassThru again;
    EXPECT_EQ(again.scanAndOpen(), 101u) << again.lastError();
    EXPECT_EQ(again.Close(101), STATUS_NOERROR);
}

TEST(E2E, ExitWithAChannelConnectedAndFramesQueuedEndsCleanly) {
    Stack stack;
    if (stack.isParent()) {
        // Under the address sanitizer a use of the write pump or the arrival signal after their
        // destruction fails the child.
        EXPECT_EQ(stack.run("main"), 0) << stack.output("main");
        return;
    }
    PassThru pt;
    ASSERT_EQ(pt.scanAndOpen(), 101u) << pt.lastError();
    uint32_t pins[] = {6, 14};
    uint32_t channel = 0;
    ASSERT_EQ(pt.Connect(101, CAN, 0, 500000, {1, 2, pins}, &channel), STATUS_NOERROR) << pt.lastError();
    uint8_t frame[] = {0x00, 0x00, 0x07, 0xE0, 0x01, 0x3E};
    PASSTHRU_MSG msgs[8] = {};
    for (auto& m : msgs) {
        m.ProtocolID = CAN;
        m.DataSize = sizeof frame;
        m.DataBuffer = frame;
        m.DataBufferSize = sizeof frame;
    }
    uint32_t count = 8;
    ASSERT_EQ(pt.QueueMsgs(channel, msgs, &count), STATUS_NOERROR) << pt.lastError();
    // No disconnect, no close, no unload: the process ends here and the library's own teardown runs
    // while the channel is connected and its frames may still be going out.
    std::exit(0);
}

TEST(E2E, DataLoggingFollowsTheEventsOfAnotherProcess) {
    Stack stack({.traceKeeperIni = "[Installation]\nDirectory={folder}\n[Devices]\nNumDevices=1\n"
                                   "[Device0]\nName=KTA-Zelmo\nFileName={folder}/trace.csv\nMaxKB=64\n"});
    const auto trace = stack.folder() / "trace.csv";
    if (stack.isParent()) {
        auto session = stack.start("session");
        stack.useEnvironment();
        auto waitForText = [&](const char* text) {
            for (int i = 0; i < 500; ++i) {
                if (readText(trace).find(text) != std::string::npos)
                    return true;
                std::this_thread::sleep_for(10ms);
            }
            return false;
        };
        ASSERT_TRUE(waitForFile(stack.folder() / "opened-1", kHandshake)) << stack.output("session");
        ASSERT_TRUE(hx::platform::signalNamedEvent("DataLoggingStartEventKTA-Zelmo"));
        EXPECT_TRUE(waitForText("Opening Log File"));
        ASSERT_TRUE(hx::platform::signalNamedEvent("DataLoggingStopEventKTA-Zelmo"));
        EXPECT_TRUE(waitForText("Closing Log File"));
        std::filesystem::remove(trace);
        touchFile(stack.folder() / "release-1");
        // The next session's event thread starts afresh: nothing the first close did is left pending.
        ASSERT_TRUE(waitForFile(stack.folder() / "opened-2", kHandshake)) << stack.output("session");
        ASSERT_TRUE(hx::platform::signalNamedEvent("DataLoggingStartEventKTA-Zelmo"));
        EXPECT_TRUE(waitForText("Opening Log File"));
        touchFile(stack.folder() / "release-2");
        EXPECT_EQ(session.get(), 0) << stack.output("session");
        return;
    }
    PassThru pt;
    for (const char* round : {"1", "2"}) {
        const uint32_t id = pt.scanAndOpen();
        ASSERT_NE(id, 0u) << pt.lastError();
        touchFile(stack.folder() / (std::string("opened-") + round));
        EXPECT_TRUE(waitForFile(stack.folder() / (std::string("release-") + round), kHandshake));
        // The event thread ends with the device; close waits on no outside event.
        EXPECT_EQ(pt.Close(id), STATUS_NOERROR);
    }
    // Close also closed the data log the second session had open.
    EXPECT_NE(readText(trace).find("Closing Log File"), std::string::npos);
}

} // namespace
} // namespace hx::e2e
