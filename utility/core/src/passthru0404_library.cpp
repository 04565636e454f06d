/*
 * Loads the version 04.04 pass-thru library through the platform's dynamic-library loader and
 * calls its entry points through typed function pointers. SystemLoader::load opens the file and
 * wraps it in a LoadedLibrary. The caller then calls resolve for each EntryPoint it needs, and
 * only afterwards calls the matching method, because each method casts whatever pointer resolve
 * stored in that entry's slot. Calls that return text get zeroed buffers, which are turned into
 * strings up to the first terminator. The module stays loaded while its LoadedLibrary owns it.
 */
#include "hx/utility/passthru0404_library.h"

#include <array>
#include <cstring>

#include "hx/platform/module.h"

namespace hx::utility {
namespace {

// entryPointName and entries_ both index by an EntryPoint's value, so a name's position here is
// the value of its entry point.
constexpr std::array<std::string_view, 6> kNames{"PassThruOpen",          "PassThruClose",
                                                 "PassThruReadVersion",   "PassThruReadBLVersion",
                                                 "PassThruReadHWVersion", "HXPassThruCommand"};

using OpenFn = uint32_t (*)(const void*, uint32_t*);
using CloseFn = uint32_t (*)(uint32_t);
using ReadVersionFn = uint32_t (*)(uint32_t, char*, char*, char*);
using ReadTextFn = uint32_t (*)(uint32_t, char*);
using CommandFn = uint32_t (*)(uint32_t, uint32_t, uint32_t);

// The entry points promise 80 bytes; a larger zeroed buffer keeps an overlong text terminated.
constexpr size_t kTextBuffer = 256;

// Stops at the first zero byte or after buffer.size() - 1 characters, so even an unterminated
// buffer yields at most 255 characters.
std::string textOf(const std::array<char, kTextBuffer>& buffer) {
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size() - 1));
}

class LoadedLibrary final : public PassThru0404Library {
public:
    explicit LoadedLibrary(std::unique_ptr<platform::DynamicLibrary> library)
        : library_(std::move(library)) {}

    // Replaces any earlier lookup for this entry. A failed lookup leaves the slot null, so an
    // entry point must resolve successfully before its method is called.
    bool resolve(EntryPoint entry) override {
        auto& slot = entries_[static_cast<size_t>(entry)];
        slot = library_->symbol(entryPointName(entry));
        return slot != nullptr;
    }

    // Passes null as the first argument; the library writes the device id through the second.
    uint32_t open(uint32_t& deviceId) override { return fn<OpenFn>(EntryPoint::Open)(nullptr, &deviceId); }
    uint32_t close(uint32_t deviceId) override { return fn<CloseFn>(EntryPoint::Close)(deviceId); }
    uint32_t readVersion(uint32_t deviceId, std::string& firmware, std::string& library,
                         std::string& api) override {
        // All three buffers start zeroed and are converted even when the call fails, so a failing
        // call still overwrites all three outputs.
        std::array<char, kTextBuffer> f{}, l{}, a{};
        const uint32_t status =
            fn<ReadVersionFn>(EntryPoint::ReadVersion)(deviceId, f.data(), l.data(), a.data());
        firmware = textOf(f);
        library = textOf(l);
        api = textOf(a);
        return status;
    }
    uint32_t readBootloaderVersion(uint32_t deviceId, std::string& version) override {
        return readText(EntryPoint::ReadBLVersion, deviceId, version);
    }
    uint32_t readHardwareVersion(uint32_t deviceId, std::string& version) override {
        return readText(EntryPoint::ReadHWVersion, deviceId, version);
    }
    uint32_t command(DeviceCommand code) override {
        // The command code goes first; the other two arguments are always zero.
        return fn<CommandFn>(EntryPoint::Command)(static_cast<uint32_t>(code), 0, 0);
    }

private:
    // Nothing ties Fn to the entry, so each caller must pair them as the typedefs above do.
    template <typename Fn> Fn fn(EntryPoint entry) const {
        return reinterpret_cast<Fn>(entries_[static_cast<size_t>(entry)]);
    }
    uint32_t readText(EntryPoint entry, uint32_t deviceId, std::string& version) {
        std::array<char, kTextBuffer> buffer{};
        const uint32_t status = fn<ReadTextFn>(entry)(deviceId, buffer.data());
        version = textOf(buffer);
        return status;
    }

    std::unique_ptr<platform::DynamicLibrary> library_;
    // One slot per name in kNames; each stays null until resolve succeeds for it.
    std::array<void*, kNames.size()> entries_{};
};

class SystemLoader final : public PassThru0404Loader {
public:
    // Returns null when the platform cannot load the file. No symbols are looked up here.
    std::unique_ptr<PassThru0404Library> load(const std::filesystem::path& path) const override {
        auto library = platform::loadLibrary(path);
        if (!library)
            return nullptr;
        return std::make_unique<LoadedLibrary>(std::move(library));
    }
};

} // namespace

// entry's value must be below kNames.size(); no range check is made.
std::string_view entryPointName(EntryPoint entry) {
    return kNames[static_cast<size_t>(entry)];
}

// Each call returns a new loader with no state of its own.
std::shared_ptr<const PassThru0404Loader> systemPassThru0404Loader() {
    return std::make_shared<SystemLoader>();
}

} // namespace hx::utility
