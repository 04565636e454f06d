// The application object and what it reads at load, each test in a process of its own.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fresh_process.h"
#include "hx/passthru/api/bridge_app.h"
#include "hx/passthru/api/entry_frame.h"
#include "hx/passthru/api/settings.h"
#include "hx/passthru/api/tracekeeper.h"
#include "hx/passthru/api/unload_rules.h"
#include "hx/passthru/data_log.h"
#include "hx/passthru/debug_log.h"
#include "hx/passthru/last_error.h"
#include "hx/platform/profile.h"
#include "hx/platform/registry.h"

using namespace hx::passthru;
using hx::test::childFolder;
using hx::test::readFile;
using hx::test::runsInFreshProcess;
using hx::test::TempFolder;
using hx::test::writeFile;

namespace {

// The second area is the 32-bit registry view.
constexpr const char* kArea = "Software\\PassThruSupport.05.00";
constexpr const char* kWowArea = "Software\\WOW6432Node\\PassThruSupport.05.00";

void clearRegistry() {
    // Removing the folder returned by registryRoot wipes every key, so each case starts with an
    // empty registry.
    std::filesystem::remove_all(hx::platform::registryRoot());
}

// Writes a complete registration below area\subkey; the caller then removes or retypes values.
std::unique_ptr<hx::platform::RegistryKey> registerLibrary(const std::string& area, const std::string& subkey,
                                                           const std::string& vendor = kVendorName) {
    // Writes every required value, with Logging as a DWORD. The optional LoggingSizeMaxKB and
    // CANDefaultBaudRate are left out so their defaults show. The key is returned so a caller can
    // delete or retype one value.
    auto key = hx::platform::createLocalMachineKey(area + "\\" + subkey);
    EXPECT_NE(key, nullptr);
    key->writeString("Vendor", vendor);
    key->writeString("Name", kDeviceName);
    key->writeString("ConfigApplication", "/opt/ktazelmo/KTAZelmoUtility");
    key->writeString("LoggingDirectory", (childFolder() / "logs").string());
    key->writeString("FunctionLibrary", "/opt/ktazelmo/hxKTAZelmo050032.so");
    key->writeString("APIVersion", "05.00");
    key->writeString("ProductVersion", "5.0.0");
    key->writeDword("Logging", 7);
    return key;
}

TEST(Settings, FoundAndReadWithDefaultsForOptionalValues) {
    TempFolder dir;
    // The body goes on only where runsInFreshProcess returns true. Settings, debugLog(), dataLog()
    // and CJ2534BridgeApp::current() are process-wide, so each test needs a clean process.
    if (!runsInFreshProcess(dir))
        return;
    registerLibrary(kArea, "KTA-Zelmo");
    const auto s = readLibrarySettings();
    ASSERT_TRUE(s.loaded) << s.problem;
    EXPECT_EQ(s.keyPath, std::string(kArea) + "\\KTA-Zelmo");
    EXPECT_EQ(s.configApplication, "/opt/ktazelmo/KTAZelmoUtility");
    EXPECT_EQ(s.functionLibrary, "/opt/ktazelmo/hxKTAZelmo050032.so");
    EXPECT_EQ(s.apiVersion, "05.00");
    EXPECT_EQ(s.productVersion, "5.0.0");
    EXPECT_EQ(s.logging, 7u);
    // With the optional values absent, the defaults are 0 KB and 500000.
    EXPECT_EQ(s.loggingSizeMaxKB, 0u);
    EXPECT_EQ(s.canDefaultBaudRate, 500000u);
}

TEST(Settings, WhichKeyIsOurs) {
    TempFolder dir;
    if (!runsInFreshProcess(dir))
        return;
    // prepare is a plain function pointer, which the captureless lambdas below convert to.
    struct Case {
        const char* what;
        void (*prepare)();
        bool loaded;
        const char* keyPath;
    };
    const Case cases[] = {
        {"no registration", [] {}, false, ""},
        {"second subkey after another vendor",
         [] {
             registerLibrary(kArea, "A-Other", "Other Vendor");
             registerLibrary(kArea, "B-Ours");
         },
         true, "Software\\PassThruSupport.05.00\\B-Ours"},
        {"vendor compared case-sensitively", [] { registerLibrary(kArea, "KTA-Zelmo", "ri divizezezuzi"); },
         false, ""},
        {"only the 32-bit view", [] { registerLibrary(kWowArea, "KTA-Zelmo"); }, true,
         "Software\\WOW6432Node\\PassThruSupport.05.00\\KTA-Zelmo"},
        {"64-bit view present without our key: no fallback",
         [] {
             registerLibrary(kArea, "Other", "Other Vendor");
             registerLibrary(kWowArea, "KTA-Zelmo");
         },
         false, ""},
    };
    for (const auto& c : cases) {
        // Clearing before each case keeps one case's keys from affecting the next.
        clearRegistry();
        c.prepare();
        const auto s = readLibrarySettings();
        // Shown by the cases: a subkey with another vendor is skipped and the search goes on, and
        // a Vendor that differs from kVendorName does not match. The 32-bit area is searched only
        // when the 64-bit area is absent. Once the 64-bit area exists, not finding our key there
        // is final.
        EXPECT_EQ(s.loaded, c.loaded) << c.what;
        EXPECT_EQ(s.keyPath, c.keyPath) << c.what;
        // problem is empty exactly when the settings loaded.
        EXPECT_EQ(s.problem.empty(), c.loaded) << c.what;
    }
}

TEST(Settings, MissingOrMistypedRequiredValuesLeaveThemNotLoaded) {
    TempFolder dir;
    if (!runsInFreshProcess(dir))
        return;
    for (const char* name : {"ConfigApplication", "LoggingDirectory", "FunctionLibrary", "APIVersion",
                             "ProductVersion", "Logging"}) {
        clearRegistry();
        // Each required value is removed in turn. Loading fails, and problem names the missing
        // value.
        registerLibrary(kArea, "KTA-Zelmo")->deleteValue(name);
        const auto s = readLibrarySettings();
        EXPECT_FALSE(s.loaded) << name;
        EXPECT_NE(s.problem.find(name), std::string::npos) << s.problem;
    }
    clearRegistry();
    // Types are checked: Logging must be a DWORD and FunctionLibrary must be a string.
    registerLibrary(kArea, "KTA-Zelmo")->writeString("Logging", "7");
    EXPECT_FALSE(readLibrarySettings().loaded) << "Logging as a string";

    clearRegistry();
    registerLibrary(kArea, "KTA-Zelmo")->writeDword("FunctionLibrary", 1);
    EXPECT_FALSE(readLibrarySettings().loaded) << "FunctionLibrary as a DWORD";

    clearRegistry();
    // A 1024-character value does not fit in 1024 bytes, so it is refused rather than cut short.
    registerLibrary(kArea, "KTA-Zelmo")->writeString("LoggingDirectory", std::string(1024, 'x'));
    EXPECT_FALSE(readLibrarySettings().loaded) << "a string that does not fit 1024 bytes";
}

TEST(Settings, OptionalValues) {
    TempFolder dir;
    if (!runsInFreshProcess(dir))
        return;
    auto key = registerLibrary(kArea, "KTA-Zelmo");
    key->writeDword("LoggingSizeMaxKB", 2048);
    key->writeDword("CANDefaultBaudRate", 250000);
    auto s = readLibrarySettings();
    EXPECT_EQ(s.loggingSizeMaxKB, 2048u);
    EXPECT_EQ(s.canDefaultBaudRate, 250000u);

    // A zero baud rate falls back to 500000, and a LoggingSizeMaxKB stored as a string reads as 0.
    // Bad optional values fall back to defaults, and the settings still load.
    key->writeDword("CANDefaultBaudRate", 0);
    key->writeString("LoggingSizeMaxKB", "big");
    s = readLibrarySettings();
    EXPECT_TRUE(s.loaded);
    EXPECT_EQ(s.canDefaultBaudRate, 500000u);
    EXPECT_EQ(s.loggingSizeMaxKB, 0u);
}

TEST(Settings, DebugLogPath) {
    TempFolder dir;
    if (!runsInFreshProcess(dir))
        return;
    LibrarySettings s;
    s.loaded = true;
    s.logging = 7;
    s.loggingDirectory = (childFolder() / "logs" / "deeper").string();
    // The debug file name is fixed inside loggingDirectory, and missing nested folders are
    // created.
    EXPECT_EQ(prepareDebugLogPath(s), childFolder() / "logs" / "deeper" / "J2534KTAZelmo.csv");
    EXPECT_TRUE(std::filesystem::is_directory(childFolder() / "logs" / "deeper"));

    s.logging = 0;
    s.loggingDirectory = (childFolder() / "quiet").string();
    EXPECT_TRUE(prepareDebugLogPath(s).empty());
    // With Logging 0 the path is empty and no folder is created.
    EXPECT_FALSE(std::filesystem::exists(childFolder() / "quiet")) << "Logging 0 creates nothing";

    s.logging = 7;
    writeFile(childFolder() / "plainfile", "x");
    // A plain file sits where a folder is needed, so the folder cannot be created and the path
    // comes back empty.
    s.loggingDirectory = (childFolder() / "plainfile" / "logs").string();
    EXPECT_TRUE(prepareDebugLogPath(s).empty()) << "a folder that cannot be created turns the log off";

    // An empty directory, or settings that did not load, also give an empty path, even with
    // Logging 7.
    s.loggingDirectory.clear();
    EXPECT_TRUE(prepareDebugLogPath(s).empty());

    s.loggingDirectory = (childFolder() / "logs").string();
    s.loaded = false;
    EXPECT_TRUE(prepareDebugLogPath(s).empty());
}

TEST(TraceKeeper, InsideDetectionFromTheInstallationFolder) {
    TempFolder dir;
    if (!runsInFreshProcess(dir))
        return;
    // The argument is a whole command line. The result is true only when its program lies in the
    // Directory from the profile file; the same folder appearing only as an argument does not
    // count. With no profile file, the result is false.
    EXPECT_FALSE(isInsideTraceKeeper("/opt/tk/TraceKeeper.exe")) << "no settings file";
    hx::platform::writeProfileString("Installation", "Directory", "/opt/tk", kTraceKeeperIni);
    EXPECT_TRUE(isInsideTraceKeeper("/opt/tk/TraceKeeper.exe --device KTA-Zelmo"));
    EXPECT_FALSE(isInsideTraceKeeper("/usr/bin/diagtool /opt/tk"));
    EXPECT_FALSE(isInsideTraceKeeper("/opt/other/TraceKeeper.exe"));
}

TEST(TraceKeeper, DataLogSettings) {
    TempFolder dir;
    if (!runsInFreshProcess(dir))
        return;
    // With no profile file, the file goes under the default directory's Logs folder, maxKB is 1024
    // and append is off.
    auto s = readDataLogSettings();
    EXPECT_EQ(s.fileName,
              std::filesystem::path(kTraceKeeperDefaultDirectory) / "Logs" / "TraceKeeper-KTA-Zelmo.csv");
    EXPECT_EQ(s.maxKB, 1024u);
    EXPECT_FALSE(s.append);

    using hx::platform::writeProfileString;
    // Device sections are searched by Name up to NumDevices. Device0's FileName is ignored because
    // its Name differs. Device1 has no FileName, so its file goes under the installation
    // Directory's Logs folder.
    writeProfileString("Installation", "Directory", "/opt/tk", kTraceKeeperIni);
    writeProfileString("Devices", "NumDevices", "2", kTraceKeeperIni);
    writeProfileString("Device0", "Name", "Other", kTraceKeeperIni);
    writeProfileString("Device0", "FileName", "/wrong.csv", kTraceKeeperIni);
    writeProfileString("Device1", "Name", "KTA-Zelmo", kTraceKeeperIni);
    writeProfileString("Device1", "MaxKB", "0", kTraceKeeperIni);
    writeProfileString("Device1", "Append", "2", kTraceKeeperIni);
    s = readDataLogSettings();
    EXPECT_EQ(s.fileName, std::filesystem::path("/opt/tk/Logs/TraceKeeper-KTA-Zelmo.csv"));
    // MaxKB below 1 falls back to 1024. Append 2 counts as on, and 0 below counts as off.
    EXPECT_EQ(s.maxKB, 1024u) << "below 1 falls back";
    EXPECT_TRUE(s.append);

    // An explicit FileName is used as it stands.
    writeProfileString("Device1", "FileName", "/var/tk/bus.csv", kTraceKeeperIni);
    writeProfileString("Device1", "MaxKB", "64", kTraceKeeperIni);
    writeProfileString("Device1", "Append", "0", kTraceKeeperIni);
    s = readDataLogSettings();
    EXPECT_EQ(s.fileName, std::filesystem::path("/var/tk/bus.csv"));
    EXPECT_EQ(s.maxKB, 64u);
    EXPECT_FALSE(s.append);
}

TEST(BridgeApp, LoadStateAndUnloadWithLogsOpenAndADeviceStillOpen) {
    TempFolder dir;
    if (!runsInFreshProcess(dir))
        return;
    registerLibrary(kArea, "KTA-Zelmo");
    const auto debugPath = childFolder() / "logs" / "J2534KTAZelmo.csv";
    const auto dataPath = childFolder() / "bus.csv";

    // Construction registers the instance as current(), reads the settings, works out the debug
    // path, creates 8 data logging events, turns the timer period on and sets the last error text,
    // but opens no log.
    auto app = std::make_unique<CJ2534BridgeApp>();
    EXPECT_EQ(CJ2534BridgeApp::current(), app.get());
    EXPECT_TRUE(app->settingsLoaded());
    EXPECT_EQ(app->debugLogPath(), debugPath);
    EXPECT_FALSE(app->insideTraceKeeper());
    EXPECT_EQ(app->activeCloseEvent(), 0u);
    EXPECT_EQ(app->dataLoggingEvents().createdCount(), 8u);
    EXPECT_TRUE(app->timerPeriodActive());
    EXPECT_EQ(lastErrorText(), "CJ2534BridgeApp: Initialized at startup");
    EXPECT_FALSE(std::filesystem::exists(debugPath)) << "the log is opened by the device calls, not at load";

    // Opens the debug log now, because the settings have Logging 7 and a directory.
    app->openDebugLogIfConfigured();
    ASSERT_TRUE(debugLog().isOpen());
    ASSERT_TRUE(dataLog().open(dataPath, 7, "/opt/ktazelmo/hxKTAZelmo050032.so", 0));

    // A device with a reader thread that is blocked until told to stop, closed by the hook the way
    // the device code will close it at unload.
    hx::platform::Event stop(true), finished(true);
    // The reader blocks without a timeout until stop is set, then writes to the debug log, which
    // must still be open at that point.
    std::thread reader([&] {
        stop.wait(std::nullopt);
        debugLog().write("DeviceZelmo.cpp", "ReaderThread()", kSeverityComment, "reader ends");
        finished.set();
    });
    bool joined = false;
    // The hook runs while the app is being destroyed. It stops the reader, joins it within 2 s,
    // and then writes its own line.
    app->setCloseOnUnload([&] {
        stop.set();
        joined = finishThreadAtUnload(reader, finished, std::chrono::milliseconds(2000));
        debugLog().write("J2534Main.cpp", "PassThruClose()", kSeverityComment, "closed at unload");
    });

    // Destruction runs the hook first and closes both logs after it, so current() is null once it
    // returns.
    app.reset();
    EXPECT_TRUE(joined);
    EXPECT_EQ(CJ2534BridgeApp::current(), nullptr);
    EXPECT_FALSE(debugLog().isOpen());
    EXPECT_FALSE(dataLog().isOpen());
    const std::string debugText = readFile(debugPath);
    const auto closedLine = debugText.find("closed at unload");
    ASSERT_NE(closedLine, std::string::npos) << "the hook ran while the log was still open";
    // The reader's line comes before the hook's line, so the reader finished before the join
    // returned. Each log's closing line comes after the hook ran.
    EXPECT_LT(debugText.find("reader ends"), closedLine);
    EXPECT_GT(debugText.find("Closing Log File."), closedLine);
    EXPECT_NE(readFile(dataPath).find("Closing Log File."), std::string::npos);
}

TEST(BridgeApp, ClearedHookDoesNotRunAndAStuckThreadIsLeftBehind) {
    TempFolder dir;
    if (!runsInFreshProcess(dir))
        return;
    auto app = std::make_unique<CJ2534BridgeApp>();
    // With nothing registered, the settings do not load and the debug path is empty.
    EXPECT_FALSE(app->settingsLoaded());
    EXPECT_TRUE(app->debugLogPath().empty());
    bool ran = false;
    app->setCloseOnUnload([&] { ran = true; });
    // After clearCloseOnUnload, destruction does not call the hook at all.
    app->clearCloseOnUnload();
    app.reset();
    EXPECT_FALSE(ran);

    // A thread that ignores the stop request does not hold up the unload.
    auto release = std::make_shared<hx::platform::Event>(true);
    auto finished = std::make_shared<hx::platform::Event>(true);
    std::thread stuck([release, finished] {
        release->wait(std::nullopt);
        finished->set();
    });
    // After 50 ms this gives up and returns false. The thread is no longer joinable, which means
    // it was detached; destroying a joinable std::thread would call std::terminate.
    EXPECT_FALSE(finishThreadAtUnload(stuck, *finished, std::chrono::milliseconds(50)));
    EXPECT_FALSE(stuck.joinable());
    // Releasing lets the detached thread finish, and waiting on finished confirms that before the
    // test ends.
    release->set();
    EXPECT_TRUE(finished->wait(std::chrono::milliseconds(5000)));
}

TEST(EntryFrame, CallLockAndLastErrorRules) {
    TempFolder dir;
    if (!runsInFreshProcess(dir))
        return;
    CJ2534BridgeApp app;
    {
        // A second frame on the same thread is not busy, so nested calls by the owner are allowed.
        EntryFrame outer("PassThruOpen()");
        ASSERT_FALSE(outer.busy());
        EntryFrame inner("PassThruReadVersion()");
        EXPECT_FALSE(inner.busy()) << "the owning thread may enter again";

        std::atomic<uint32_t> otherCode{0};
        std::thread other([&] {
            EntryFrame frame("PassThruReadMsgs()");
            // A frame on another thread finds the lock held. concurrentCall returns
            // ERR_CONCURRENT_API_CALL and sets a text that the main thread then reads, so the last
            // error text is shared across threads.
            otherCode = frame.busy() ? frame.concurrentCall() : frame.finish(STATUS_NOERROR);
        });
        other.join();
        EXPECT_EQ(otherCode.load(), ERR_CONCURRENT_API_CALL);
        EXPECT_EQ(lastErrorText(), "A J2534 API function has been called during a J2534 function call");

        setLastErrorText("Prot Manager : Cannot create Protocol Object");
        // Finishing inner with ERR_FAILED keeps the text set just before it. Finishing outer with
        // ERR_INVALID_DEVICE_ID replaces that text with the code's own text.
        EXPECT_EQ(inner.finish(ERR_FAILED), ERR_FAILED);
        EXPECT_EQ(lastErrorText(), "Prot Manager : Cannot create Protocol Object");
        EXPECT_EQ(outer.finish(ERR_INVALID_DEVICE_ID), ERR_INVALID_DEVICE_ID);
        EXPECT_EQ(lastErrorText(), "Device ID Invalid");
    }
    std::thread after([] {
        // Both frames have ended, so a frame on a new thread gets the lock.
        EntryFrame frame("PassThruClose()");
        EXPECT_FALSE(frame.busy()) << "the lock is free once the frames end";
    });
    after.join();
}

} // namespace
