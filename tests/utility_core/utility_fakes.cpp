/*
 * Implements the test doubles declared in utility_fakes.h. Sandbox points the registry, profile,
 * system, JSON and D-PDU folders at a fresh temporary directory and restores the environment
 * afterwards. A fake loader and library write each pass-thru call into the FakeDevice's shared
 * journal. Helpers write and read the sandbox's registry keys, and RecordingUi journals what the
 * models ask of the user. The loader hands every library it creates the same FakeDevice, so the
 * device's fields decide what each call returns, and its loaded counter tracks loads minus
 * destroyed libraries. testContext wires these into a UtilityContext whose key lookups open the
 * fixed kKey0404, kKey0500 and kKeyLegacy paths.
 */
#include "utility_fakes.h"

#include <cstdlib>
#include <filesystem>

#include "hx/platform/system.h"

namespace hx::utility::test {
namespace {

// The constructor saves each variable, points it at its own subfolder of the sandbox directory,
// and the destructor restores it.
constexpr const char* kFolders[] = {"HX_REGISTRY_ROOT", "HX_PROFILE_DIR", "HX_SYSTEM_DIR",
                                    "HX_PASSTHRU_JSON_DIR", "HX_DPDU_ROOT_DIR"};

class FakeLibrary : public PassThru0404Library {
public:
    explicit FakeLibrary(std::shared_ptr<FakeDevice> device) : device_(std::move(device)) {}
    // Destroying the library stands for unloading: loaded drops by one, so a test can check that
    // every library it loaded was released, and the journal gets "unload".
    ~FakeLibrary() override {
        --device_->loaded;
        note("unload");
    }

    // Only entry points absent from the device's missing set resolve. call() checks the resolved
    // set, so if a model calls an entry the test marked missing, the journal shows "UNRESOLVED "
    // before its name.
    bool resolve(EntryPoint entry) override {
        if (device_->missing.contains(entry))
            return false;
        resolved_.insert(entry);
        return true;
    }
    // deviceId is written only on status 0; for example, with no status entry for "PassThruOpen"
    // it becomes the device's 7.
    uint32_t open(uint32_t& deviceId) override {
        const uint32_t r = call(EntryPoint::Open, "PassThruOpen");
        if (r == 0)
            deviceId = device_->deviceId;
        return r;
    }
    uint32_t close(uint32_t deviceId) override {
        return call(EntryPoint::Close, "PassThruClose(" + std::to_string(deviceId) + ")");
    }
    // The out strings are filled before the status lookup, so they hold values even when the test
    // makes the call fail.
    uint32_t readVersion(uint32_t deviceId, std::string& firmware, std::string& library,
                         std::string& api) override {
        firmware = device_->firmware;
        library = "lib";
        api = "04.04";
        return call(EntryPoint::ReadVersion, "PassThruReadVersion(" + std::to_string(deviceId) + ")");
    }
    uint32_t readBootloaderVersion(uint32_t deviceId, std::string& version) override {
        version = device_->bootloader;
        return call(EntryPoint::ReadBLVersion, "PassThruReadBLVersion(" + std::to_string(deviceId) + ")");
    }
    uint32_t readHardwareVersion(uint32_t deviceId, std::string& version) override {
        version = device_->hardware;
        return call(EntryPoint::ReadHWVersion, "PassThruReadHWVersion(" + std::to_string(deviceId) + ")");
    }
    uint32_t command(DeviceCommand code) override {
        return call(EntryPoint::Command,
                    "HXPassThruCommand(" + std::to_string(static_cast<uint32_t>(code)) + ")");
    }

private:
    void note(std::string entry) { device_->journal->push_back(std::move(entry)); }
    // Journals the entry, then returns the status the test mapped to that exact journal text, or 0
    // when none is mapped. For example, status {"HXPassThruCommand(2)", 5} makes command code 2
    // return 5 and every other code return 0.
    uint32_t call(EntryPoint entry, const std::string& name) {
        // A call through an entry point that never resolved would jump to garbage in a real library.
        note(resolved_.contains(entry) ? name : "UNRESOLVED " + name);
        const auto it = device_->status.find(name);
        return it == device_->status.end() ? 0 : it->second;
    }

    std::shared_ptr<FakeDevice> device_;
    std::set<EntryPoint> resolved_;
};

} // namespace

Sandbox::Sandbox() {
    // counter tells apart sandboxes within one process, and the process id keeps parallel test
    // processes apart, e.g. "hx-utility-core-4242-0", then "-1".
    static int counter = 0;
    const auto dir =
        std::filesystem::temp_directory_path() /
        ("hx-utility-core-" + std::to_string(platform::processId()) + "-" + std::to_string(counter++));
    // Clears a leftover directory of the same name before it is reused.
    std::filesystem::remove_all(dir);
    root_ = dir.string();
    for (const char* name : kFolders) {
        const char* old = std::getenv(name);
        // nullopt records that the variable was unset, so the destructor unsets it rather than
        // setting it to empty.
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        const auto folder = dir / name;
        std::filesystem::create_directories(folder);
        ::setenv(name, folder.c_str(), 1);
    }
}

Sandbox::~Sandbox() {
    for (const auto& [name, old] : saved_) {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(root_, error);
}

void writeRegistration(bool with0404, bool with0500, bool withLegacy) {
    // Only what the windows read: every registry write is a synced file write.
    if (with0404) {
        auto key = platform::createLocalMachineKey(kKey0404);
        key->writeString("APIVersion", "04.04");
        key->writeString("ConfigApplication", "/opt/ktazelmo/KTAZelmoUtility");
        key->writeString("Name", "KTA-Zelmo");
        key->writeString("ProductVersion", "5.0.3");
        key->writeString("Vendor", "RI Divizezezuzi");
    }
    // The 05.00 and legacy keys are created empty; their existence alone is what the lookups find.
    if (with0500)
        platform::createLocalMachineKey(kKey0500);
    if (withLegacy)
        platform::createLocalMachineKey(kKeyLegacy);
}

// dwordAt and stringAt treat a null key as an absent value and give nullopt.
std::unique_ptr<platform::RegistryKey> openKey(const char* path) {
    return platform::openLocalMachineKey(path, true);
}

std::optional<uint32_t> dwordAt(const char* path, const char* name) {
    const auto key = openKey(path);
    return key ? key->readDword(name) : std::nullopt;
}

std::optional<std::string> stringAt(const char* path, const char* name) {
    const auto key = openKey(path);
    return key ? key->readString(name) : std::nullopt;
}

std::unique_ptr<PassThru0404Library> FakeLoader::load(const std::filesystem::path& path) const {
    device_->journal->push_back("load " + path.string());
    // The load attempt is journaled even when loads is false, so a test sees the path that was
    // tried before the null return.
    if (!device_->loads)
        return nullptr;
    ++device_->loaded;
    return std::make_unique<FakeLibrary>(device_);
}

DeviceLibrary fakeLibrary(const std::shared_ptr<FakeDevice>& device) {
    return {"/sys32/hxKTAZelmo32.so", std::make_shared<FakeLoader>(device)};
}

// For example, boxEntry("Error", "No device", true, false) gives "box Error|E|u: No device".
std::string boxEntry(const std::string& caption, const std::string& text, bool errorIcon, bool owned) {
    return "box " + caption + "|" + (errorIcon ? "E" : "-") + "|" + (owned ? "o" : "u") + ": " + text;
}

void RecordingUi::showMessage(const MessageBox& box) {
    std::string entry = boxEntry(box.caption, box.text, box.icon == MessageBox::Icon::Error, box.owned);
    if (snapshot)
        entry += " " + snapshot();
    journal_->push_back(std::move(entry));
}

void RecordingUi::setWaitCursor(bool on) {
    journal_->push_back(on ? "cursor on" : "cursor off");
}

// The script runs after start(), so it sees the child's started state, and whatever end code it
// leaves decides the return value.
int RecordingUi::runModal(Dialog& child) {
    journal_->push_back("modal " + std::to_string(child.resourceId()));
    child.start(*this);
    if (const auto it = scripts.find(child.resourceId()); it != scripts.end())
        it->second(child, *this);
    return child.endCode().value_or(kDialogCancel);
}

UtilityContext testContext(const std::shared_ptr<FakeDevice>& device,
                           std::vector<platform::PresentDevice> devices) {
    UtilityContext context;
    context.library = fakeLibrary(device);
    context.devices = std::make_shared<FakeDevices>(std::move(devices));
    // Only the two version areas match, by exact text; any other area gives nullptr.
    context.locateVersionKey = [](std::string_view area) -> std::unique_ptr<platform::RegistryKey> {
        if (area == "Software\\PassThruSupport.04.04")
            return openKey(kKey0404);
        if (area == "Software\\PassThruSupport.05.00")
            return openKey(kKey0500);
        return nullptr;
    };
    context.locateLegacyDeviceKey = [] { return openKey(kKeyLegacy); };
    return context;
}

} // namespace hx::utility::test
