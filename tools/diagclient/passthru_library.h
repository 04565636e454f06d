#pragma once
// The pass-thru library as an application sees it: loaded by path, its entry points looked up by name.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "hx/passthru/j2534.h"
#include "hx/platform/module.h"

namespace hx::diag {

struct PassThruApi {
    uint32_t (*ScanForDevices)(uint32_t*) = nullptr;
    uint32_t (*GetNextDevice)(SDEVICE*) = nullptr;
    uint32_t (*Open)(const char*, uint32_t*) = nullptr;
    uint32_t (*Close)(uint32_t) = nullptr;
    uint32_t (*ReadVersion)(uint32_t, char*, char*, char*) = nullptr;
    uint32_t (*ReadHWVersion)(uint32_t, char*) = nullptr;
    uint32_t (*ReadBLVersion)(uint32_t, char*) = nullptr;
    uint32_t (*ReadSerialNum)(uint32_t, char*) = nullptr;
    uint32_t (*GetLastError)(char*) = nullptr;
    uint32_t (*Connect)(uint32_t, uint32_t, uint32_t, uint32_t, RESOURCE_STRUCT, uint32_t*) = nullptr;
    uint32_t (*Disconnect)(uint32_t) = nullptr;
    uint32_t (*ReadMsgs)(uint32_t, PASSTHRU_MSG*, uint32_t*, uint32_t) = nullptr;
    uint32_t (*QueueMsgs)(uint32_t, PASSTHRU_MSG*, uint32_t*) = nullptr;
    uint32_t (*StartMsgFilter)(uint32_t, uint32_t, PASSTHRU_MSG*, PASSTHRU_MSG*, uint32_t*) = nullptr;
    uint32_t (*StartPeriodicMsg)(uint32_t, PASSTHRU_MSG*, uint32_t*, uint32_t) = nullptr;
    uint32_t (*StopPeriodicMsg)(uint32_t, uint32_t) = nullptr;
    uint32_t (*Ioctl)(uint32_t, uint32_t, void*, void*) = nullptr;
    uint32_t (*LogicalConnect)(uint32_t, uint32_t, uint32_t, void*, uint32_t*) = nullptr;
    uint32_t (*LogicalDisconnect)(uint32_t) = nullptr;
    uint32_t (*Select)(SCHANNELSET*, uint32_t, uint32_t) = nullptr;
};

class PassThruLibrary {
public:
    // nullptr with the reason in *error when the file cannot be loaded or lacks an entry point.
    static std::unique_ptr<PassThruLibrary> load(const std::filesystem::path& path, std::string* error);
    const PassThruApi& api() const { return api_; }
    // The library's last-error text (empty when it cannot be read).
    std::string lastError() const;

private:
    std::unique_ptr<hx::platform::DynamicLibrary> library_;
    PassThruApi api_;
};

} // namespace hx::diag
