// The utility's device operations through the built version 04.04 library, the router server and
// the simulated device: the windows' models driven as the user would, with the registration that
// "create" writes and the context the program itself uses.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hx/utility/bluetooth_dlg.h"
#include "hx/utility/fast_boot.h"
#include "hx/utility/registration.h"
#include "hx/utility/set_bluetooth_discovery.h"
#include "hx/utility/tolvar_config_dlg.h"
#include "hx/utility/utility_context.h"
#include "hx/wire/codes.h"
#include "stack.h"

namespace hx::e2e {
namespace {

using namespace std::chrono_literals;
using hx::test::JournalMatch;

// Keeps what the models ask of the user; child windows are not opened here.
struct MessagesUi : utility::Ui {
    void showMessage(const utility::MessageBox& box) override { boxes.push_back(box); }
    void setWaitCursor(bool on) override { cursorOn = on; }
    int runModal(utility::Dialog&) override { return utility::kDialogCancel; }
    std::vector<utility::MessageBox> boxes;
    bool cursorOn = false;
};

// The device's answer to a control request: the flag the request carried.
std::optional<uint8_t> controlFlag(const hx::test::EngineJournal& journal, uint8_t control, size_t from) {
    const auto request = journal.waitFor(JournalMatch::rxControl(control), 5s, from);
    if (!request)
        return std::nullopt;
    const auto data = request->data();
    if (!data || data->empty())
        return std::nullopt;
    return data->back();
}

TEST(E2E, UtilityDeviceOperationsReachTheDevice) {
    Stack stack({.scenario = "[device]\ntype = usb\nport = USB0\nserial = 000123456\nfw_version = 7.31.2\n"
                             "bl_version = 2.05\nhw_version = Rev D\n"});
    if (stack.isParent()) {
        EXPECT_EQ(stack.run("main"), 0) << stack.output("main");
        return;
    }
    // The registration as the package's "create" writes it, with the libraries of this build.
    for (const char* name : {"HX_PASSTHRU_JSON_DIR", "HX_DPDU_ROOT_DIR"}) {
        std::filesystem::create_directories(stack.folder() / name);
        ::setenv(name, (stack.folder() / name).c_str(), 1);
    }
    ::setenv("HX_SYSTEM_DIR", HX_BIN_DIR, 1);
    std::vector<utility::MessageBox> createMessages;
    utility::createRegistration(utility::kDeviceName,
                                [&](const utility::MessageBox& box) { createMessages.push_back(box); });
    ASSERT_TRUE(createMessages.empty()) << createMessages.front().text;

    const utility::UtilityContext context = utility::systemContext();
    const auto journal = stack.journal();
    MessagesUi ui;

    // Firmware, bootloader and hardware versions, read from the device.
    {
        utility::CTolvarConfigDlg main(context);
        main.start(ui);
        ASSERT_TRUE(main.control(utility::CTolvarConfigDlg::kFirmwareVersion)->visible)
            << "registration found";
        main.click(ui, utility::CTolvarConfigDlg::kFirmwareVersion);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].caption, "KTA-Zelmo");
        EXPECT_EQ(ui.boxes[0].text,
                  "KTA-Zelmo detected successfully! Firmware version 7.31.2, Bootloader version "
                  "2.05, Hardware version Rev D");
        EXPECT_TRUE(main.control(utility::CTolvarConfigDlg::kFirmwareVersion)->enabled);
        ui.boxes.clear();
    }

    // Locate: started by the first press, stopped by the second.
    {
        utility::CCBluetoothDlg bluetooth(context.library, nullptr, "KTA-Zelmo 0042", context.devices);
        bluetooth.start(ui);
        size_t from = journal.size();
        bluetooth.click(ui, utility::CCBluetoothDlg::kLocate);
        ASSERT_TRUE(ui.boxes.empty()) << ui.boxes.front().text;
        EXPECT_TRUE(bluetooth.locating());
        EXPECT_EQ(controlFlag(journal, hx::wire::ctl::kPingBluetooth, from), 1);
        from = journal.size();
        bluetooth.click(ui, utility::CCBluetoothDlg::kLocate);
        ASSERT_TRUE(ui.boxes.empty()) << ui.boxes.front().text;
        EXPECT_FALSE(bluetooth.locating());
        EXPECT_EQ(controlFlag(journal, hx::wire::ctl::kPingBluetooth, from), 0);
        EXPECT_FALSE(ui.cursorOn);
    }

    // Discovery and AVL: each button one command, reported as done.
    utility::CSetBluetoothDiscovery discovery(context.library);
    utility::CFastBoot avl(context.library);
    struct Case {
        utility::DeviceSettingDlg* window;
        int button;
        uint8_t control;
        uint8_t flag;
        const char* reported;
    };
    const Case cases[] = {
        {&discovery, utility::DeviceSettingDlg::kEnable, hx::wire::ctl::kBluetoothDiscovery, 1,
         "Enabled successfully"},
        {&discovery, utility::DeviceSettingDlg::kDisable, hx::wire::ctl::kBluetoothDiscovery, 0,
         "Disabled successfully"},
        {&avl, utility::DeviceSettingDlg::kEnable, hx::wire::ctl::kAvlSetting, 1, "Enabled successfully"},
        {&avl, utility::DeviceSettingDlg::kDisable, hx::wire::ctl::kAvlSetting, 0, "Disabled successfully"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window->caption() + " " + c.reported);
        c.window->start(ui);
        const size_t from = journal.size();
        c.window->click(ui, c.button);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].caption, "Success");
        EXPECT_EQ(ui.boxes[0].text, c.reported);
        EXPECT_EQ(controlFlag(journal, c.control, from), c.flag);
        ui.boxes.clear();
    }
}

} // namespace
} // namespace hx::e2e
