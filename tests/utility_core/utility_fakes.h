#pragma once
// Test doubles for the utility's window models: a registry sandbox, a version 04.04 library that
// journals its calls, a Ui that journals what the models ask of the user, and a fixed device list.
// The library and the Ui write into one journal, so a test sees their order.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hx/platform/devices.h"
#include "hx/platform/registry.h"
#include "hx/utility/dialog.h"
#include "hx/utility/passthru0404_library.h"
#include "hx/utility/utility_context.h"

namespace hx::utility::test {

using Journal = std::vector<std::string>;

// A temporary registry root (and profile, system and JSON folders) for one test.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    const std::string& root() const { return root_; }

private:
    std::string root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Where the sandbox keeps this device's registration.
inline constexpr const char* kKey0404 = "Software\\PassThruSupport.04.04\\RI Divizezezuzi - KTA-Zelmo";
inline constexpr const char* kKey0500 = "Software\\PassThruSupport.05.00\\RI Divizezezuzi - KTA-Zelmo";
inline constexpr const char* kKeyLegacy = "Software\\PassThruSupport\\Vendor1\\Devices\\Device1";

// Writes the three device keys with the values the main window reads.
void writeRegistration(bool with0404 = true, bool with0500 = true, bool withLegacy = true);
std::unique_ptr<platform::RegistryKey> openKey(const char* path);
std::optional<uint32_t> dwordAt(const char* path, const char* name);
std::optional<std::string> stringAt(const char* path, const char* name);

// The device behind the fake library: what each call returns, and the journal of calls.
struct FakeDevice {
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    bool loads = true;
    std::set<EntryPoint> missing;
    std::map<std::string, uint32_t> status; // by journal entry, e.g. "PassThruOpen", "HXPassThruCommand(2)"
    std::string firmware = "FW 2.4.1";
    std::string bootloader = "BL 1.07";
    std::string hardware = "HW C";
    uint32_t deviceId = 7;
    int loaded = 0; // libraries loaded and not yet unloaded
};

class FakeLoader : public PassThru0404Loader {
public:
    explicit FakeLoader(std::shared_ptr<FakeDevice> device) : device_(std::move(device)) {}
    std::unique_ptr<PassThru0404Library> load(const std::filesystem::path& path) const override;

private:
    std::shared_ptr<FakeDevice> device_;
};

DeviceLibrary fakeLibrary(const std::shared_ptr<FakeDevice>& device);

class FakeDevices : public platform::DeviceEnumerator {
public:
    explicit FakeDevices(std::vector<platform::PresentDevice> devices = {}) : devices_(std::move(devices)) {}
    std::vector<platform::PresentDevice> presentDevices() const override { return devices_; }

private:
    std::vector<platform::PresentDevice> devices_;
};

// Journals "cursor on", "cursor off", "box <caption>|<E or ->|<o or u>: <text>" (icon, owned) and
// "modal <resource id>". A child window runs start(), then the script for its resource id (if
// any), and ends with its end code, Cancel when it set none.
class RecordingUi : public Ui {
public:
    explicit RecordingUi(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    void showMessage(const MessageBox& box) override;
    void setWaitCursor(bool on) override;
    int runModal(Dialog& child) override;

    std::map<int, std::function<void(Dialog&, Ui&)>> scripts;
    // Appended to each message entry: the state of the window at that moment.
    std::function<std::string()> snapshot;

private:
    std::shared_ptr<Journal> journal_;
};

std::string boxEntry(const std::string& caption, const std::string& text, bool errorIcon = false,
                     bool owned = true);

// The context a main window gets in tests: the fake library and devices, and lookups that open the
// sandbox's fixed key paths.
UtilityContext testContext(const std::shared_ptr<FakeDevice>& device,
                           std::vector<platform::PresentDevice> devices = {});

} // namespace hx::utility::test
