// Every window carries its dialog resource's controls under their resource numbers with their
// resource texts: the Windows dialog resources and any tool that drives the windows by number rely
// on them, so they are written here as literals, not through the models' own constants.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "hx/utility/about_dlg.h"
#include "hx/utility/fast_boot.h"
#include "hx/utility/log_config.h"
#include "hx/utility/set_bluetooth_discovery.h"
#include "hx/utility/tolvar_config_dlg.h"
#include "utility_fakes.h"

namespace hx::utility::test {
namespace {

using IdsAndTexts = std::vector<std::pair<int, std::string>>;

// The numbered controls (below 5000: the others have no resource number) with their texts.
IdsAndTexts numbered(const Dialog& dialog) {
    IdsAndTexts result;
    for (const Control& c : dialog.controls())
        if (c.id < 5000)
            result.emplace_back(c.id, c.text);
    std::sort(result.begin(), result.end());
    return result;
}

TEST(ResourceIds, MainWindowControlsBeforeStart) {
    Sandbox sandbox;
    auto device = std::make_shared<FakeDevice>();
    CTolvarConfigDlg window(testContext(device, {}));
    EXPECT_EQ(window.resourceId(), 102);
    const IdsAndTexts expected = {
        {1000, "Vendor"},
        {1001, "Name"},
        {1003, "ConfigApplication"},
        {1005, "J2534APIVersion"},
        {1007, "RP1210APIVersion"},
        {1009, ""},
        {1010, ""},
        {1012, ""},
        {1014, ""},
        {1015, ""},
        {1018, "ProductVersion"},
        {1021, "Get Firmware Version"},
        {1022, ""},
        {1024, "OK"},
        {1028, "Configuration"},
    };
    EXPECT_EQ(numbered(window), expected);
}

TEST(ResourceIds, SmallerWindows) {
    Sandbox sandbox;
    const DeviceLibrary library{"/nonexistent/hxKTAZelmo32.so", nullptr};
    CLogConfig logging(0, Language::English);
    CAboutDlg about;
    CSetBluetoothDiscovery discovery(library);
    CFastBoot avl(library);
    EXPECT_EQ(logging.resourceId(), 134);
    EXPECT_EQ(about.resourceId(), 100);
    EXPECT_EQ(discovery.resourceId(), 140);
    EXPECT_EQ(avl.resourceId(), 142);
    const IdsAndTexts loggingExpected = {
        {1, "OK"},
        {2, "Cancel"},
        {1041, "Error"},
        {1042, "Trace"},
        {1043, "Data"},
        {1044, "Append Logs"},
        {1045, "Overwrite Logs"},
        {1046, "Firmware Error"},
        {1047, "Logging Type"},
        {1048, "Logging Method"},
    };
    EXPECT_EQ(numbered(logging), loggingExpected);
    const IdsAndTexts settingExpected = {{2, "Exit"}, {1055, "Enable"}, {1056, "Disable"}};
    EXPECT_EQ(numbered(discovery), settingExpected);
    EXPECT_EQ(numbered(avl), settingExpected);
}

} // namespace
} // namespace hx::utility::test
