// The Bluetooth discovery and AVL Setting windows: one command per button, the library loaded for
// it alone, every outcome reported.
#include <gtest/gtest.h>

#include "hx/utility/about_dlg.h"
#include "hx/utility/fast_boot.h"
#include "hx/utility/set_bluetooth_discovery.h"
#include "utility_fakes.h"

namespace hx::utility::test {
namespace {

using D = DeviceSettingDlg;

// Journal entry for loading the button's library. Every click expects it right after "cursor on",
// and it is recorded even when the load fails.
const std::string kLoad = "load /sys32/hxKTAZelmo32.so";
// Message text expected when PassThruOpen returns a nonzero status (8 in the OpenFails case
// below). It reads the same in both windows.
const std::string kOpenFailure = "Could not find KTA-Zelmo. Please power cycle the KTA-Zelmo and try "
                                 "again.\n\nPlease be sure:\n1) KTA-Zelmo "
                                 "is connected to your PC and is powered.\n2) The drivers are installed "
                                 "properly.\n3) No other programs that "
                                 "use ports are open.\n4) Libraries are installed properly.\n";

// One row per button per window. The two windows share control ids, so only avl and code tell the
// four rows apart.
struct Button {
    const char* name;
    // True builds a CFastBoot (AVL Setting) window, false a CSetBluetoothDiscovery window.
    bool avl;
    int button;
    // Argument expected in the HXPassThruCommand journal entry. Each of the four rows sends a
    // distinct value, 2 to 5.
    uint32_t code;
};
const Button kButtons[] = {{"DiscoveryEnable", false, D::kEnable, 2},
                           {"DiscoveryDisable", false, D::kDisable, 3},
                           {"AvlEnable", true, D::kEnable, 4},
                           {"AvlDisable", true, D::kDisable, 5}};

// Holds one window whose library and UI write to the same journal, so library calls, cursor
// changes and message boxes can be checked in one ordered list.
struct SettingWindow {
    // device is declared before ui, so it is initialised first. ui can then take device->journal.
    explicit SettingWindow(const Button& b) : device(std::make_shared<FakeDevice>()), ui(device->journal) {
        if (b.avl)
            window = std::make_unique<CFastBoot>(fakeLibrary(device));
        else
            window = std::make_unique<CSetBluetoothDiscovery>(fakeLibrary(device));
        window->start(ui);
        // The snapshot is appended to each message-box entry as "[on]" or "[off]" for Enable then
        // Disable, so a test can see the buttons' state while a box shows. It captures this, so a
        // SettingWindow must stay where it was built.
        ui.snapshot = [this] {
            return std::string(window->control(D::kEnable)->enabled ? "[on]" : "[off]") +
                   (window->control(D::kDisable)->enabled ? "[on]" : "[off]");
        };
    }
    std::shared_ptr<FakeDevice> device;
    RecordingUi ui;
    // Held as the base type so both dialogs run through the same click and control calls.
    std::unique_ptr<DeviceSettingDlg> window;
};

TEST(DeviceSetting, WindowsCarryTheirCaptionsAndTexts) {
    auto device = std::make_shared<FakeDevice>();
    CSetBluetoothDiscovery discovery(fakeLibrary(device));
    CFastBoot avl(fakeLibrary(device));
    EXPECT_EQ(discovery.resourceId(), 140);
    EXPECT_EQ(discovery.caption(), "Configure Bluetooth Discovery");
    EXPECT_EQ(avl.resourceId(), 142);
    EXPECT_EQ(avl.caption(), "AVL Setting");
    // Both windows must carry identical control texts under the shared ids; only the resource id
    // and caption differ.
    for (const DeviceSettingDlg* d :
         {static_cast<DeviceSettingDlg*>(&discovery), static_cast<DeviceSettingDlg*>(&avl)}) {
        EXPECT_EQ(d->control(D::kNote)->text,
                  "Please connect the device through USB before clicking on the button below.");
        EXPECT_EQ(d->control(D::kEnable)->text, "Enable");
        EXPECT_EQ(d->control(D::kDisable)->text, "Disable");
        EXPECT_EQ(d->control(D::kExit)->text, "Exit");
    }
}

// On success the library is closed and unloaded, and the cursor restored, before the box shows.
// The box then sees both buttons enabled, as the "[on][on]" suffix shows.
TEST(DeviceSetting, SuccessClosesAndUnloadsBeforeReporting) {
    for (const Button& b : kButtons) {
        SettingWindow r(b);
        r.window->click(r.ui, b.button);
        const std::string command = "HXPassThruCommand(" + std::to_string(b.code) + ")";
        // Enable buttons report "Enabled", Disable buttons "Disabled", whichever window they
        // belong to.
        const std::string done = b.button == D::kEnable ? "Enabled successfully" : "Disabled successfully";
        EXPECT_EQ(*r.device->journal,
                  (Journal{"cursor on", kLoad, "PassThruOpen", command, "PassThruClose(7)", "unload",
                           "cursor off", boxEntry("Success", done) + " [on][on]"}))
            << b.name;
        // Zero loaded libraries means every load was matched by an unload.
        EXPECT_EQ(r.device->loaded, 0);
    }
}

TEST(DeviceSetting, FailuresReportUnloadAndReleaseTheButtons) {
    struct Case {
        const char* name;
        std::function<void(FakeDevice&, uint32_t code)> arrange;
        std::function<Journal(const Button&)> between; // after load, before "cursor off"
    };
    // Each case sets up the device, then lists the journal between the load and "cursor off". On
    // every failure the box shows with both buttons off, unlike success.
    const Case cases[] = {
        {"LibraryMissing", [](FakeDevice& d, uint32_t) { d.loads = false; },
         [](const Button&) {
             // The library never loads, so the box is followed by no "unload".
             return Journal{boxEntry("Error",
                                     "1)    Make sure that drivers are installed properly\n2)    Make "
                                     "sure that device is connected") +
                            " [off][off]"};
         }},
        {"EntryPointMissing", [](FakeDevice& d, uint32_t) { d.missing.insert(EntryPoint::Close); },
         [](const Button&) {
             // A missing Close entry point fails before PassThruOpen is called, and here the
             // unload comes after the box rather than before it.
             return Journal{boxEntry("Error", "Make sure that drivers are installed properly") +
                                " [off][off]",
                            "unload"};
         }},
        {"OpenFails", [](FakeDevice& d, uint32_t) { d.status["PassThruOpen"] = 8; },
         [](const Button&) {
             // A failed open is neither used nor closed; only the unload follows the box.
             return Journal{"PassThruOpen", boxEntry("Error", kOpenFailure, true) + " [off][off]", "unload"};
         }},
        {"CommandFails",
         [](FakeDevice& d, uint32_t code) {
             // Status keys are the exact journal texts, so only this button's command fails.
             d.status["HXPassThruCommand(" + std::to_string(code) + ")"] = 1;
         },
         [](const Button& b) {
             // The device was opened, so PassThruClose follows the box. The text names the window,
             // not the button.
             return Journal{"PassThruOpen", "HXPassThruCommand(" + std::to_string(b.code) + ")",
                            boxEntry("Error",
                                     b.avl ? "Failed to configure AVL Setting"
                                           : "Failed to configure bluetooth discovery",
                                     true) +
                                " [off][off]",
                            "PassThruClose(7)", "unload"};
         }},
    };
    // Four failure cases times four buttons gives sixteen runs. Each one builds a new
    // SettingWindow, so no journal or device state carries over.
    for (const Case& c : cases) {
        for (const Button& b : kButtons) {
            SettingWindow r(b);
            c.arrange(*r.device, b.code);
            r.window->click(r.ui, b.button);
            Journal expected{"cursor on", kLoad};
            const Journal between = c.between(b);
            expected.insert(expected.end(), between.begin(), between.end());
            expected.push_back("cursor off");
            EXPECT_EQ(*r.device->journal, expected) << c.name << " " << b.name;
            EXPECT_EQ(r.device->loaded, 0);
            // After click returns, both buttons are enabled again, though they were off while the
            // box showed.
            EXPECT_TRUE(r.window->control(D::kEnable)->enabled);
            EXPECT_TRUE(r.window->control(D::kDisable)->enabled);
        }
    }
}

TEST(AboutWindow, ShowsProgramVersionAndMaker) {
    CAboutDlg about;
    EXPECT_EQ(about.resourceId(), 100);
    EXPECT_EQ(about.caption(), "About");
    const std::string& text = about.control(kAboutLabelId)->text;
    // The label's text up to its last newline must be the program name and version line.
    EXPECT_EQ(text.substr(0, text.rfind('\n')), "KTAZelmoUtility\nVersion 2.13");
    // The search starts at the final newline, so the maker must appear on the last line.
    EXPECT_NE(text.find("RI Divizezezuzi", text.rfind('\n')), std::string::npos);
}

} // namespace
} // namespace hx::utility::test
