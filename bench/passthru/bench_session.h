#pragma once
// A device session for the benchmarks: a private registry, profile (engine port file) and runtime
// folder, the library registered there and loaded by path, and the first device opened.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "hx/passthru/j2534.h"
#include "hx/platform/module.h"

namespace hx::bench {

class BenchSession {
public:
    // scenario: text of the simulated engine's scenario file; empty: its built-in default.
    explicit BenchSession(const std::string& scenario = "");
    ~BenchSession(); // closes the device and removes the folder
    BenchSession(const BenchSession&) = delete;
    BenchSession& operator=(const BenchSession&) = delete;

    // Empty when the session is ready; else what went wrong.
    const std::string& problem() const { return problem_; }
    uint32_t deviceId() const { return deviceId_; }

    uint32_t (*ReadVersion)(uint32_t, char*, char*, char*) = nullptr;
    uint32_t (*ReadHWVersion)(uint32_t, char*) = nullptr;
    uint32_t (*GetLastError)(char*) = nullptr;
    uint32_t (*Connect)(uint32_t, uint32_t, uint32_t, uint32_t, RESOURCE_STRUCT, uint32_t*) = nullptr;
    uint32_t (*Disconnect)(uint32_t) = nullptr;
    uint32_t (*ReadMsgs)(uint32_t, PASSTHRU_MSG*, uint32_t*, uint32_t) = nullptr;
    uint32_t (*QueueMsgs)(uint32_t, PASSTHRU_MSG*, uint32_t*) = nullptr;
    uint32_t (*StartMsgFilter)(uint32_t, uint32_t, PASSTHRU_MSG*, PASSTHRU_MSG*, uint32_t*) = nullptr;
    uint32_t (*Ioctl)(uint32_t, uint32_t, void*, void*) = nullptr;

    // The library's last-error text.
    std::string lastError() const;
    // Any other entry point of the library by name; nullptr when it has none.
    void* symbol(const char* name) const { return library_ ? library_->symbol(name) : nullptr; }

    // The router server's process ID (the engine runs inside it), when it can be found.
    std::optional<uint32_t> routerServerPid() const;

private:
    template <typename Fn> bool resolve(const char* name, Fn& out);

    std::filesystem::path folder_;
    std::unique_ptr<hx::platform::DynamicLibrary> library_;
    uint32_t (*Close_)(uint32_t) = nullptr;
    uint32_t deviceId_ = 0;
    std::string problem_;
};

// User plus system CPU time of a process in seconds, read from its /proc stat line.
std::optional<double> processCpuSeconds(uint32_t pid);
// The same for this process (the application with the library and its threads).
std::optional<double> ownCpuSeconds();

} // namespace hx::bench
