#pragma once
// The version 04.04 pass-thru library as the utility's device operations use it: loaded by full
// path for one operation, entry points resolved by name, called, unloaded. Tests give a fake.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace hx::utility {

enum class EntryPoint { Open, Close, ReadVersion, ReadBLVersion, ReadHWVersion, Command };
std::string_view entryPointName(EntryPoint entry); // "PassThruOpen", ...

// Codes of HXPassThruCommand.
enum class DeviceCommand : uint32_t {
    StartLocate = 0,
    StopLocate = 1,
    EnableDiscovery = 2,
    DisableDiscovery = 3,
    EnableAvl = 4,
    DisableAvl = 5,
};

// One loaded library; destroying it unloads the library.
class PassThru0404Library {
public:
    virtual ~PassThru0404Library() = default;
    // Looks the entry point up by name; false when the library lacks it. An entry point is called
    // only after it resolved.
    virtual bool resolve(EntryPoint entry) = 0;

    // Status 0 is success. Texts come back without their terminating zero.
    virtual uint32_t open(uint32_t& deviceId) = 0; // PassThruOpen(NULL, &deviceId)
    virtual uint32_t close(uint32_t deviceId) = 0;
    virtual uint32_t readVersion(uint32_t deviceId, std::string& firmware, std::string& library,
                                 std::string& api) = 0;
    virtual uint32_t readBootloaderVersion(uint32_t deviceId, std::string& version) = 0;
    virtual uint32_t readHardwareVersion(uint32_t deviceId, std::string& version) = 0;
    virtual uint32_t command(DeviceCommand code) = 0; // HXPassThruCommand(code, 0, 0)
};

class PassThru0404Loader {
public:
    virtual ~PassThru0404Loader() = default;
    // nullptr when the library does not load.
    virtual std::unique_ptr<PassThru0404Library> load(const std::filesystem::path& path) const = 0;
};

// Loads real libraries through the platform's dynamic loader.
std::shared_ptr<const PassThru0404Loader> systemPassThru0404Loader();

// What a window needs to run device operations: the library's full path and how to load it.
struct DeviceLibrary {
    std::filesystem::path path;
    std::shared_ptr<const PassThru0404Loader> loader;
};

} // namespace hx::utility
