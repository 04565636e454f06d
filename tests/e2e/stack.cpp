/*
 * Gives each end-to-end test its own scratch folder (registry, profile, runtime and logs
 * subfolders, plus a router ini with a free TCP port, an optional engine scenario and trace ini)
 * and runs the test's roles as child processes. A child is the same test executable, filtered to
 * the current test, with the role and folder passed in environment variables; Stack reads them
 * back, so a child reuses the parent's folder and neither creates nor deletes it. PassThru loads
 * the library under test and resolves its exported calls. Processes coordinate through files made
 * with touchFile and polled with waitForFile.
 */
#include "stack.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "hx/platform/socket.h"

namespace hx::e2e {

namespace fs = std::filesystem;

namespace {
// A non-empty value of this variable marks the process as a child playing that role; the parent
// never sets it for itself.
constexpr const char* kRoleVariable = "HX_E2E_ROLE";
constexpr const char* kFolderVariable = "HX_E2E_FOLDER";
// The router server of a test ends this soon after its last client left.
constexpr const char* kServerIdleMs = "300";

// An unset variable gives the empty string, which the constructor reads as "this is the parent".
std::string envOr(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Binary mode and truncation: the file holds exactly the given text, replacing any earlier
// content.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Listening on port 0 lets the system pick a port; only its number is kept. It is 0 if listening
// failed.
uint16_t freePort() {
    auto listener = hx::platform::listenLoopback(0);
    return listener ? listener->port() : 0;
}

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}
} // namespace

// HX_BIN_DIR is fixed at build time, and the platform layer adds the library prefix and suffix for
// this system.
fs::path libraryPath() {
    return fs::path(HX_BIN_DIR) / hx::platform::sharedLibraryFileName("hxKTAZelmo050032");
}

// A child takes the folder from its environment and returns at once; ownsFolder_ is set only on
// the parent path, so only the parent's destructor cleans up.
Stack::Stack(StackOptions options) : role_(envOr(kRoleVariable)) {
    if (!role_.empty()) {
        folder_ = envOr(kFolderVariable);
        return;
    }
    // Short: the router server's control socket lies below it, and socket paths are limited.
    std::random_device random;
    // A random number keeps the folders of tests running at the same time apart.
    folder_ = fs::temp_directory_path() / ("hx-e2e-" + std::to_string(random()));
    ownsFolder_ = true;
    for (const char* sub : {"registry", "profile", "runtime", "logs"})
        fs::create_directories(folder_ / sub);
    // The port is free when it is picked, so this stack's router does not use the same port as
    // another test's.
    writeText(folder_ / "profile" / "VNI_Relay_Core32.ini",
              "[TCP]\nPort=" + std::to_string(freePort()) + "\n");
    if (!options.scenario.empty())
        writeText(folder_ / "scenario.txt", options.scenario);
    if (!options.traceKeeperIni.empty()) {
        std::string text = options.traceKeeperIni;
        // The search starts again from the front after each replacement, and 8 is the length of
        // "{folder}". So "FileName={folder}/trace.csv" becomes the folder's own path followed by
        // "/trace.csv".
        for (size_t at; (at = text.find("{folder}")) != std::string::npos;)
            text.replace(at, 8, folder_.string());
        writeText(folder_ / "profile" / "TraceKeeper.ini", text);
    }
    if (options.registered) {
        // The profile folder too: hx-register writes the D-PDU files below it.
        const std::string command = "HX_REGISTRY_ROOT=" + quoted(folder_ / "registry") +
                                    " HX_PROFILE_DIR=" + quoted(folder_ / "profile") + " " +
                                    quoted(fs::path(HX_BIN_DIR) / "hx-register") + " --log-dir " +
                                    quoted(folder_ / "logs") + " --logging 7 > " +
                                    quoted(folder_ / "register.txt") + " 2>&1";
        // A non-zero exit fails the test but does not stop it, and the tool's output is shown in
        // the failure message.
        EXPECT_EQ(std::system(command.c_str()), 0) << readText(folder_ / "register.txt");
    }
}

Stack::~Stack() {
    if (!ownsFolder_)
        return;
    // The router server ends by itself once its clients are gone; leave nothing running.
    EXPECT_TRUE(routerServerEnded(10s)) << "router server of " << folder_ << " still running";
    // Removal errors are dropped, so a destructor never throws.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

// The filter is the running test's "Suite.Name", so the child runs only this test and enters it
// with the role set. The 120 s timeout stops a child that hangs, and the child's output goes to
// role.txt, which output() reads.
std::string Stack::commandFor(const std::string& role) const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    std::string env = std::string(kRoleVariable) + "=" + role + " " + kFolderVariable + "=" +
                      quoted(folder_) + " HX_REGISTRY_ROOT=" + quoted(folder_ / "registry") +
                      " HX_PROFILE_DIR=" + quoted(folder_ / "profile") +
                      " HX_RUNTIME_DIR=" + quoted(folder_ / "runtime") +
                      " HX_ENGINE_JOURNAL=" + quoted(folder_ / "journal.txt") +
                      " HX_ROUTERSERVER_IDLE_MS=" + kServerIdleMs + " ";
    // The scenario is passed only when the constructor wrote one; otherwise the engine runs
    // without that variable.
    if (fs::exists(folder_ / "scenario.txt"))
        env += "HX_ENGINE_SCENARIO=" + quoted(folder_ / "scenario.txt") + " ";
    return env + "timeout 120 " + quoted(hx::platform::executablePath()) + " --gtest_filter='" + filter +
           "' > " + quoted(folder_ / (role + ".txt")) + " 2>&1";
}

// Blocks until the child ends and returns the raw std::system status, so any failure, timeout or
// signal is non-zero.
int Stack::run(const std::string& role) {
    return std::system(commandFor(role).c_str());
}

// The command is built now, on the calling thread, while the current test info is valid, and
// copied into the lambda. get() on the future waits for the child to end.
std::future<int> Stack::start(const std::string& role) {
    return std::async(std::launch::async,
                      [command = commandFor(role)] { return std::system(command.c_str()); });
}

std::string Stack::output(const std::string& role) const {
    return readText(folder_ / (role + ".txt"));
}

// Points this process at the same folders as its children, so calls made here (such as signalling
// named events) reach the same stack.
void Stack::useEnvironment() const {
    ::setenv("HX_REGISTRY_ROOT", (folder_ / "registry").c_str(), 1);
    ::setenv("HX_PROFILE_DIR", (folder_ / "profile").c_str(), 1);
    ::setenv("HX_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);
    ::setenv("HX_ENGINE_JOURNAL", (folder_ / "journal.txt").c_str(), 1);
}

// The server counts as ended as soon as its control socket refuses a connection. Every probe that
// succeeds is another client, so the sleep between probes must be longer than the idle time.
bool Stack::routerServerEnded(std::chrono::milliseconds bound) const {
    const fs::path control = folder_ / "runtime" / "HX_RouterServer.ctl";
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (!hx::platform::connectLocal(control, 200ms))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Longer than the server's idle grace, so that this probe does not keep it alive.
        std::this_thread::sleep_for(500ms);
    }
}

// Polls every 10 ms. Returns false once the bound passes, and true as soon as the file exists,
// even if it is still empty.
bool waitForFile(const fs::path& path, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Creates the file or truncates it. Only its existence matters to waitForFile.
void touchFile(const fs::path& path) {
    std::ofstream(path) << "\n";
}

// A file that cannot be opened yields an empty string, not an error.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {
// ASSERT_NE returns only from this helper, so the constructor goes on resolving the other names
// after one is missing and reports each missing name.
template <typename Fn> void resolve(const hx::platform::DynamicLibrary& library, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(library.symbol(name));
    ASSERT_NE(out, nullptr) << name;
}
} // namespace

// If loading fails, the failure is recorded and no pointers are resolved, so any call through them
// would be invalid.
PassThru::PassThru() {
    std::string error;
    library_ = hx::platform::loadLibrary(libraryPath(), &error);
    if (!library_) {
        ADD_FAILURE() << "cannot load " << libraryPath() << ": " << error;
        return;
    }
    const auto& l = *library_;
    resolve(l, "PassThruOpen", Open);
    resolve(l, "PassThruClose", Close);
    resolve(l, "PassThruConnect", Connect);
    resolve(l, "PassThruDisconnect", Disconnect);
    resolve(l, "PassThruReadMsgs", ReadMsgs);
    resolve(l, "PassThruQueueMsgs", QueueMsgs);
    resolve(l, "PassThruStartMsgFilter", StartMsgFilter);
    resolve(l, "PassThruStartPeriodicMsg", StartPeriodicMsg);
    resolve(l, "PassThruStopMsgFilter", StopMsgFilter);
    resolve(l, "PassThruStopPeriodicMsg", StopPeriodicMsg);
    resolve(l, "PassThruReadVersion", ReadVersion);
    resolve(l, "PassThruGetLastError", GetLastError);
    resolve(l, "PassThruIoctl", Ioctl);
    resolve(l, "PassThruScanForDevices", ScanForDevices);
    resolve(l, "PassThruGetNextDevice", GetNextDevice);
    resolve(l, "PassThruLogicalConnect", LogicalConnect);
    resolve(l, "PassThruLogicalDisconnect", LogicalDisconnect);
    resolve(l, "PassThruSelect", Select);
    resolve(l, "PassThruReadSerialNum", ReadSerialNum);
    resolve(l, "PassThruReadHWVersion", ReadHWVersion);
    resolve(l, "PassThruReadBLVersion", ReadBLVersion);
    resolve(l, "PassThruReadZRString", ReadZRString);
    resolve(l, "GetVersionStr", GetVersionStr);
    resolve(l, "PassThruSetProgrammingVoltage", SetProgrammingVoltage);
    resolve(l, "PassThruReadZRSerialNum", ReadZRSerialNum);
    resolve(l, "PassThruWriteZRString", WriteZRString);
}

// Releasing library_ unloads the library, which runs its own teardown.
PassThru::~PassThru() = default;

// Lets a test unload the library while a device is still open, and check what the library's
// teardown did.
void PassThru::unload() {
    library_.reset();
}

// Fails the current test if the library cannot return its last-error text.
std::string PassThru::lastError() const {
    char text[HX_LAST_ERROR_SIZE] = {};
    EXPECT_EQ(GetLastError(text), STATUS_NOERROR);
    return text;
}

// Opens only the first device of a fresh scan, and returns 0 if any step fails. A first open in a
// newly loaded library yields 101, which is what the callers compare against.
uint32_t PassThru::scanAndOpen() {
    uint32_t count = 0;
    if (ScanForDevices(&count) != STATUS_NOERROR || count == 0)
        return 0;
    SDEVICE device{};
    if (GetNextDevice(&device) != STATUS_NOERROR)
        return 0;
    uint32_t id = 0;
    return Open(device.DeviceName, &id) == STATUS_NOERROR ? id : 0;
}

// Runs the diagnostic tool against this stack's folders, with the caller's extra environment
// placed ahead of the command. Its output is read from diag.txt.
std::pair<int, std::string> runDiag(const Stack& stack, const std::string& arguments,
                                    const std::string& environment) {
    const auto f = stack.folder();
    const auto out = f / "diag.txt";
    std::string env = "HX_REGISTRY_ROOT='" + (f / "registry").string() + "' HX_PROFILE_DIR='" +
                      (f / "profile").string() + "' HX_RUNTIME_DIR='" + (f / "runtime").string() +
                      "' HX_ENGINE_JOURNAL='" + (f / "journal.txt").string() +
                      "' HX_ROUTERSERVER_IDLE_MS=300 ";
    if (std::filesystem::exists(f / "scenario.txt")) {
        env += "HX_ENGINE_SCENARIO='" + (f / "scenario.txt").string() + "' ";
    }
    const std::string command = env + environment + " timeout 60 '" + HX_BIN_DIR + "/hx-diag' " + arguments +
                                " > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    // A child that did not exit normally reports -1. A run stopped by timeout is a normal exit
    // with the timeout tool's own status.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(out)};
}

} // namespace hx::e2e
