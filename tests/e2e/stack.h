#pragma once
// The whole stack for one end-to-end test: its own folder with registry, profile (with the
// engine's port file on a free port), runtime folder and logs; the library registered there; and
// the test itself re-run in fresh processes ("roles"), because a loaded library's state is per
// process. The router server and the simulated engine start on demand, as for any application.
//
//   TEST(E2E, Something) {
//       Stack stack;
//       if (stack.isParent()) { EXPECT_EQ(stack.run("main"), 0); return; }
//       PassThru pt;   // in the child: the library loaded by path
//       ...
//   }
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <utility>

#include "engine_journal.h"
#include "hx/passthru/j2534.h"
#include "hx/platform/module.h"

namespace hx::e2e {

using namespace std::chrono_literals;

struct StackOptions {
    std::string scenario;       // text of the engine's scenario file; empty: the built-in default
    bool registered = true;     // write the library's registration
    std::string traceKeeperIni; // the recording program's settings file, if any; {folder} is replaced
};

class Stack {
public:
    explicit Stack(StackOptions options = {});
    ~Stack();
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    bool isParent() const { return role_.empty(); }
    const std::string& role() const { return role_; }
    const std::filesystem::path& folder() const { return folder_; }

    // Runs this test in a new process with the given role and waits (at most 2 minutes); the
    // child's exit status (0 when its assertions passed). Its output goes to <folder>/<role>.txt.
    int run(const std::string& role);
    // The same, without waiting.
    std::future<int> start(const std::string& role);
    // What the child with this role printed.
    std::string output(const std::string& role) const;

    // What the engine of this stack received and sent (the router server writes it as it goes).
    hx::test::EngineJournal journal() const { return hx::test::EngineJournal(folder_ / "journal.txt"); }

    // Sets the stack's environment in this process (for named events signalled from here).
    void useEnvironment() const;
    // True once the router server of this stack has ended (waits at most `bound`).
    bool routerServerEnded(std::chrono::milliseconds bound) const;

private:
    std::string commandFor(const std::string& role) const;

    std::string role_;
    std::filesystem::path folder_;
    bool ownsFolder_ = false;
};

// Waits (bounded) for a file another process creates; marks a point a process has reached.
bool waitForFile(const std::filesystem::path& path, std::chrono::milliseconds bound);
void touchFile(const std::filesystem::path& path);
std::string readText(const std::filesystem::path& path);

// Runs hx-diag (bounded, 60 s) with the stack's environment plus `environment` ("NAME='value' ...");
// its exit status and what it printed.
std::pair<int, std::string> runDiag(const Stack& stack, const std::string& arguments = "",
                                    const std::string& environment = "");

// The library's entry points, resolved by name from the file in the build's bin folder.
struct PassThru {
    PassThru();
    ~PassThru();
    // Unloads the library (its unload path runs); the entry points are unusable afterwards.
    void unload();
    std::string lastError() const;

    uint32_t (*Open)(const char*, uint32_t*) = nullptr;
    uint32_t (*Close)(uint32_t) = nullptr;
    uint32_t (*Connect)(uint32_t, uint32_t, uint32_t, uint32_t, RESOURCE_STRUCT, uint32_t*) = nullptr;
    uint32_t (*Disconnect)(uint32_t) = nullptr;
    uint32_t (*ReadMsgs)(uint32_t, PASSTHRU_MSG*, uint32_t*, uint32_t) = nullptr;
    uint32_t (*QueueMsgs)(uint32_t, PASSTHRU_MSG*, uint32_t*) = nullptr;
    uint32_t (*StartMsgFilter)(uint32_t, uint32_t, PASSTHRU_MSG*, PASSTHRU_MSG*, uint32_t*) = nullptr;
    uint32_t (*StartPeriodicMsg)(uint32_t, PASSTHRU_MSG*, uint32_t*, uint32_t) = nullptr;
    uint32_t (*StopMsgFilter)(uint32_t, uint32_t) = nullptr;
    uint32_t (*StopPeriodicMsg)(uint32_t, uint32_t) = nullptr;
    uint32_t (*ReadVersion)(uint32_t, char*, char*, char*) = nullptr;
    uint32_t (*GetLastError)(char*) = nullptr;
    uint32_t (*Ioctl)(uint32_t, uint32_t, void*, void*) = nullptr;
    uint32_t (*ScanForDevices)(uint32_t*) = nullptr;
    uint32_t (*GetNextDevice)(SDEVICE*) = nullptr;
    uint32_t (*LogicalConnect)(uint32_t, uint32_t, uint32_t, void*, uint32_t*) = nullptr;
    uint32_t (*LogicalDisconnect)(uint32_t) = nullptr;
    uint32_t (*Select)(SCHANNELSET*, uint32_t, uint32_t) = nullptr;
    uint32_t (*ReadSerialNum)(uint32_t, char*) = nullptr;
    uint32_t (*ReadHWVersion)(uint32_t, char*) = nullptr;
    uint32_t (*ReadBLVersion)(uint32_t, char*) = nullptr;
    uint32_t (*ReadZRString)(uint32_t, char*) = nullptr;
    uint32_t (*GetVersionStr)(char*, int32_t) = nullptr;
    uint32_t (*SetProgrammingVoltage)(uint32_t, RESOURCE_STRUCT, uint32_t) = nullptr;
    uint32_t (*ReadZRSerialNum)(uint32_t, char*) = nullptr;
    uint32_t (*WriteZRString)(uint32_t, char*) = nullptr;

    // Scans and opens the first device; the device ID, or 0 when either failed.
    uint32_t scanAndOpen();

private:
    std::unique_ptr<hx::platform::DynamicLibrary> library_;
};

std::filesystem::path libraryPath();

} // namespace hx::e2e
