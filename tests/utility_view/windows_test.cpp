// Every window of the utility drawn by the view, in every language: what a user sees matches the
// model, nothing is clipped, hidden or misplaced, and a click goes through to the registry.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hx/platform/registry.h"
#include "hx/utility/about_dlg.h"
#include "hx/utility/bluetooth_dlg.h"
#include "hx/utility/config_dlg.h"
#include "hx/utility/fast_boot.h"
#include "hx/utility/log_config.h"
#include "hx/utility/registration.h"
#include "hx/utility/select_device_dlg.h"
#include "hx/utility/set_bluetooth_discovery.h"
#include "hx/utility/tolvar_config_dlg.h"
#include "hx/utility/view/dialog_view.h"
#include "hx/utility/view/layout.h"
#include "hx/utility/view/main_window.h"
#include "hx/utility/view/qt_ui.h"
#include "qt_environment.h"
#include "window_checks.h"

namespace hx::utility::view {
namespace {

using ::testing::IsEmpty;

// The three registration keys the tests fill with the same device values; Registration opens them,
// and the dialogs read and write them.
constexpr const char* kKey0404 = "Software\\PassThruSupport.04.04\\RI Divizezezuzi - KTA-Zelmo";
constexpr const char* kKey0500 = "Software\\PassThruSupport.05.00\\RI Divizezezuzi - KTA-Zelmo";
constexpr const char* kKeyLegacy = "Software\\PassThruSupport\\Halvern\\Devices\\Device1";

// A machine of its own: registry, profile, system and registration folders in a temporary folder.
class Machine {
public:
    // For each variable, remembers its earlier value or its absence, creates a same-named
    // subfolder of the temporary folder, and points the variable at it. Code that locates its
    // files through these variables therefore stays inside the temporary folder.
    Machine() {
        for (const char* name : kFolders) {
            saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name))
                                                                      : std::nullopt);
            QDir(dir_.path()).mkpath(QString::fromLatin1(name));
            qputenv(name, QDir(dir_.path()).filePath(QString::fromLatin1(name)).toLocal8Bit());
        }
    }
    // Restores each earlier value, or unsets a variable that was absent before, so nothing is left
    // pointing into the temporary folder after it is removed.
    ~Machine() {
        for (const auto& [name, old] : saved_) {
            if (old)
                qputenv(name, *old);
            else
                qunsetenv(name);
        }
    }
    // Copying is refused because each instance restores the environment once, in its destructor.
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

private:
    static constexpr const char* kFolders[] = {"HX_REGISTRY_ROOT", "HX_PROFILE_DIR", "HX_SYSTEM_DIR",
                                               "HX_PASSTHRU_JSON_DIR", "HX_DPDU_ROOT_DIR"};
    // QTemporaryDir removes the folder and everything written into it when it is destroyed.
    QTemporaryDir dir_;
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

// Fills one key with a complete device registration; language is the numeric Language value. A
// failed ASSERT returns only from this helper, and the calling test goes on.
void writeDeviceKey(const char* path, uint32_t language) {
    auto key = platform::createLocalMachineKey(path);
    ASSERT_NE(key, nullptr) << path;
    key->writeString("Vendor", kVendorText);
    key->writeString("Name", kDeviceName);
    key->writeString("ConfigApplication", "/etc/ktazelmo/KTAZelmoUtility");
    key->writeString("ProductVersion", "5.0.0");
    key->writeDword("DeviceId", 0);
    key->writeDword("Logging", 0x80000005);
    key->writeDword("Language", language);
    // The value has the form "name,port", matching OneDevice's bluetoothName and portName, so the
    // registration and the device list agree.
    key->writeString("BTCommPort", "KTA-Zelmo 0042,rfcomm0");
}

// The version 04.04 library never loads here: opening a window runs no device operation.
class NoLibrary : public PassThru0404Loader {
public:
    // Returns null for any path, so every device operation finds no library and fails instead of
    // reaching hardware.
    std::unique_ptr<PassThru0404Library> load(const std::filesystem::path&) const override { return nullptr; }
};

class OneDevice : public platform::DeviceEnumerator {
public:
    // Reports a single present port whose Bluetooth name and port name match the BTCommPort value
    // written by writeDeviceKey.
    std::vector<platform::PresentDevice> presentDevices() const override {
        platform::PresentDevice d;
        d.classGuid = platform::kPortsClassGuid;
        d.hardwareId = "BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_VID&00010047_PID&f000";
        d.friendlyName = "Standard Serial over Bluetooth link (rfcomm0)";
        d.enumeratorName = "BTHENUM";
        d.portName = "rfcomm0";
        d.bluetoothName = "KTA-Zelmo 0042";
        return {d};
    }
};

// Opens the three keys and keeps them open. The dialogs take raw pointers from it, so it must
// outlive them, and it is built only after the tests have written the keys.
struct Registration {
    std::unique_ptr<platform::RegistryKey> version0404 = platform::openLocalMachineKey(kKey0404, true);
    std::unique_ptr<platform::RegistryKey> version0500 = platform::openLocalMachineKey(kKey0500, true);
    std::unique_ptr<platform::RegistryKey> legacy = platform::openLocalMachineKey(kKeyLegacy, true);
    // Hands out the pointers in the order 04.04, 05.00, legacy, while the struct keeps ownership.
    RegistrationKeys keys() const { return {version0404.get(), version0500.get(), legacy.get()}; }
};

// Points at a path that does not exist; NoLibrary would refuse to load it anyway.
DeviceLibrary library() {
    return {"/nonexistent/hxKTAZelmo32.so", std::make_shared<NoLibrary>()};
}

// Wires the main window to the stub library, the one-device list and lookups of the registration
// keys.
UtilityContext context() {
    UtilityContext c;
    c.library = library();
    c.devices = std::make_shared<OneDevice>();
    // Builds the path from the area, a backslash and kVendorKeyName, and opens that key under the
    // local machine.
    c.locateVersionKey = [](std::string_view area) {
        return platform::openLocalMachineKey(std::string(area) + "\\" + kVendorKeyName, true);
    };
    c.locateLegacyDeviceKey = [] { return platform::openLocalMachineKey(kKeyLegacy, true); };
    return c;
}

// Indexes by the enum value minus one, so the Language values must run from 1 to 5: 1 gives
// "english" and 3 gives "german".
const char* languageName(Language language) {
    static const char* const names[] = {"english", "french", "german", "spanish", "italian"};
    return names[static_cast<uint32_t>(language) - 1];
}

// One window of the utility, built from plain inputs as its opener would build it.
struct WindowCase {
    const char* name;
    // Builds the window for a language from the already-open keys; windows that do not need the
    // keys ignore that argument.
    std::function<std::unique_ptr<Dialog>(Language, const Registration&)> make;
};

// Each entry builds one window as its opener would; entries that use the keys hold pointers into
// the Registration passed in.
const WindowCase kWindows[] = {
    {"main", [](Language, const Registration&) { return std::make_unique<CTolvarConfigDlg>(context()); }},
    {"about", [](Language, const Registration&) { return std::make_unique<CAboutDlg>(); }},
    {"configuration",
     [](Language l, const Registration& r) {
         // The logging value passed here is the same one writeDeviceKey stores under "Logging".
         return std::make_unique<CConfigDlg>(r.keys(), 0x80000005, l, library(),
                                             std::make_shared<OneDevice>());
     }},
    {"logging", [](Language l, const Registration&) { return std::make_unique<CLogConfig>(0x80000005, l); }},
    {"bluetooth",
     [](Language, const Registration& r) {
         return std::make_unique<CCBluetoothDlg>(library(), r.version0404.get(), "KTA-Zelmo 0042",
                                                 std::make_shared<OneDevice>());
     }},
    {"select_device",
     [](Language, const Registration& r) {
         return std::make_unique<SelectDeviceDlg>(r.version0404.get(), std::make_shared<OneDevice>());
     }},
    {"discovery",
     [](Language, const Registration&) { return std::make_unique<CSetBluetoothDiscovery>(library()); }},
    {"avl_setting", [](Language, const Registration&) { return std::make_unique<CFastBoot>(library()); }},
};

// Parameterised by language; every test starts with a fresh machine and a fresh UI.
class WindowsTest : public ::testing::TestWithParam<Language> {
protected:
    // Drains warnings left over from earlier tests, so TearDown sees only this test's warnings and
    // requires there to be none.
    void SetUp() override { test::takeQtWarnings(); }
    void TearDown() override { EXPECT_THAT(test::takeQtWarnings(), IsEmpty()); }

    // Declared before ui, so the environment is redirected before the UI is built and restored
    // only after the UI is destroyed.
    Machine machine;
    QtUi ui;
};

// Qt's raster engine paints large areas on its own thread pool, and Qt is not built for the thread
// sanitizer, which then takes Qt's internal hand-overs for races. Under it the windows are checked
// but not painted.
#if defined(__SANITIZE_THREAD__)
constexpr bool kPaint = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kPaint = false;
#else
constexpr bool kPaint = true;
#endif
#else
constexpr bool kPaint = true;
#endif

// With HX_UTILITY_RENDER_DIR set, the renders are kept there (the README's pictures come from here).
void keepRender(const QImage& image, const std::string& name) {
    // An unset variable and an empty value both read as empty, so no file is written.
    const QByteArray dir = qgetenv("HX_UTILITY_RENDER_DIR");
    if (dir.isEmpty())
        return;
    // Uses EXPECT rather than ASSERT, so a failed save marks the test failed without stopping it.
    EXPECT_TRUE(
        image.save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromStdString(name) + ".png")));
}

TEST_P(WindowsTest, EveryWindowRendersAsItsModelSays) {
    // The keys carry the language under test, and they are written before Registration opens them.
    for (const char* key : {kKey0404, kKey0500, kKeyLegacy})
        writeDeviceKey(key, static_cast<uint32_t>(GetParam()));
    const Registration registration;
    for (const WindowCase& window : kWindows) {
        SCOPED_TRACE(window.name);
        // The model is declared before the view, so the view, which holds a reference to it, is
        // destroyed first at the end of each pass.
        const auto model = window.make(GetParam(), registration);
        DialogView view(*model, ui);
        // windowProblems requires a prepared view, and preparing comes before show.
        view.prepare();
        // Only the main window is given the about command, as its opener would do.
        if (auto* main = dynamic_cast<CTolvarConfigDlg*>(model.get()))
            offerAboutItem(view, *main);
        view.show();
        // The window's size in dialog units, looked up in the layout table by resource id; a
        // missing entry ends the test.
        const auto size = dialogSize(model->resourceId());
        ASSERT_TRUE(size) << "the layout table knows dialog " << model->resourceId();
        // Every control in the model needs a place in the layout table, otherwise the view could
        // not position it.
        for (const Control& c : model->controls())
            EXPECT_TRUE(controlRect(model->resourceId(), c.id)) << "no place for control " << c.id;

        EXPECT_THAT(test::windowProblems(view), IsEmpty());
        // Under the thread sanitizer the checks above still run, but grabbing and saving are
        // skipped.
        if (!kPaint)
            continue;
        const QImage image = view.grab().toImage();
        ASSERT_FALSE(image.isNull());
        // The grab must be exactly the dialog's size converted through the view's scale, taken
        // separately for each axis.
        EXPECT_EQ(image.size(), QSize(view.scale().x(size->width), view.scale().y(size->height)));
        // The banner strip is drawn: its left end is the dark blue of the strip, not the grey face.
        const QColor strip = image.pixelColor(view.bannerRect().left() + 1, view.bannerRect().bottom() - 1);
        EXPECT_GT(strip.blue(), strip.red() + 40);
        keepRender(image, std::string(window.name) + "_" + languageName(GetParam()));
    }
}

// Names each instance after its language, e.g.
// Languages/WindowsTest.EveryWindowRendersAsItsModelSays/german.
INSTANTIATE_TEST_SUITE_P(Languages, WindowsTest, ::testing::ValuesIn(kAllLanguages),
                         [](const auto& info) { return std::string(languageName(info.param)); });

class WindowsInEnglish : public WindowsTest {};

// No keys are written, so the fresh machine has no registration at all.
TEST_F(WindowsInEnglish, WithoutRegistrationTheFieldsWarnInTheirOwnFontAndTheQueryIsHidden) {
    CTolvarConfigDlg window(context());
    DialogView view(window, ui);
    view.prepare();
    offerAboutItem(view, window);
    view.show();
    EXPECT_TRUE(view.widget(CTolvarConfigDlg::kFirmwareVersion)->isHidden());
    EXPECT_FALSE(view.widget(CTolvarConfigDlg::kConfiguration)->isHidden());
    EXPECT_EQ(view.widget(CTolvarConfigDlg::kProductVersion)->font().family(),
              QString::fromStdString(window.control(CTolvarConfigDlg::kProductVersion)->fontFace));
    EXPECT_THAT(test::windowProblems(view), IsEmpty());
    if (kPaint)
        keepRender(view.grab().toImage(), "main_unregistered");
}

TEST_F(WindowsInEnglish, TurningLoggingOnGoesThroughTheViewToTheRegistryAndBack) {
    for (const char* key : {kKey0404, kKey0500, kKeyLegacy})
        writeDeviceKey(key, 1);
    const Registration registration;
    // Logging starts at 0, so the box is unchecked and the log configuration button is disabled.
    CConfigDlg window(registration.keys(), 0, Language::English, library(), std::make_shared<OneDevice>());
    DialogView view(window, ui);
    view.prepare();
    view.show();
    auto* box = qobject_cast<QCheckBox*>(view.widget(CConfigDlg::kLoggingOnBox));
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(box->isChecked());
    ASSERT_FALSE(view.widget(CConfigDlg::kConfigureLog)->isEnabled());

    // Clicks 6 pixels in from the left at half height, on the box itself rather than its text.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(view.widget(CConfigDlg::kConfigureLog)->isEnabled());
    for (const char* key : {kKey0404, kKey0500, kKeyLegacy})
        EXPECT_EQ(platform::openLocalMachineKey(key)->readDword("Logging"), kLoggingOn) << key;

    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(view.widget(CConfigDlg::kConfigureLog)->isEnabled());
    EXPECT_EQ(platform::openLocalMachineKey(kKey0404)->readDword("Logging"), 0u);
}

TEST_F(WindowsInEnglish, TheAboutItemOpensTheAboutWindowOverTheMainWindow) {
    for (const char* key : {kKey0404, kKey0500, kKeyLegacy})
        writeDeviceKey(key, 3);
    CTolvarConfigDlg window(context());
    DialogView view(window, ui);
    view.prepare();
    offerAboutItem(view, window);
    // enter() comes before show, so the about window opens with this view as its parent.
    ui.enter(&view);
    view.show();
    QToolButton* about = view.commandButton(kAboutCommand);
    ASSERT_NE(about, nullptr);
    // Language 3 is German, so the command's text is the German title.
    EXPECT_EQ(about->defaultAction()->text(), QString::fromUtf8("Über Config"));

    int aboutWindow = 0;
    // A zero timer fires only once an event loop runs, here inside the modal about window. The
    // click on about blocks until this lambda clicks OK, and an ASSERT inside it returns only from
    // the lambda.
    QTimer::singleShot(0, [&] {
        auto* shown = dynamic_cast<DialogView*>(QApplication::activeModalWidget());
        ASSERT_NE(shown, nullptr);
        aboutWindow = shown->model().resourceId();
        EXPECT_EQ(shown->parentWidget(), &view);
        EXPECT_THAT(test::windowProblems(*shown), IsEmpty());
        QTest::mouseClick(qobject_cast<QPushButton*>(shown->widget(kDialogOk)), Qt::LeftButton);
    });
    QTest::mouseClick(about, Qt::LeftButton);
    ui.leave(&view);
    EXPECT_EQ(aboutWindow, kAboutDialogId);
}

TEST_F(WindowsInEnglish, TheMainWindowRunsUntilItsOkButton) {
    for (const char* key : {kKey0404, kKey0500, kKeyLegacy})
        writeDeviceKey(key, 1);
    CTolvarConfigDlg window(context());
    // Same pattern: runMainWindow blocks in its modal loop until this lambda clicks the main
    // window's OK.
    QTimer::singleShot(0, [&] {
        auto* shown = dynamic_cast<DialogView*>(QApplication::activeModalWidget());
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->windowTitle(), "KTA-Zelmo Utility");
        EXPECT_NE(shown->commandButton(kAboutCommand), nullptr);
        QTest::mouseClick(qobject_cast<QPushButton*>(shown->widget(CTolvarConfigDlg::kOk)), Qt::LeftButton);
    });
    EXPECT_EQ(runMainWindow(window, ui), kDialogOk);
    // Once the window closes, the UI has no active view.
    EXPECT_EQ(ui.activeView(), nullptr);
}

TEST_F(WindowsInEnglish, FirmwareQueryWithoutLibraryShowsAnUnownedBoxOverDisabledButtons) {
    for (const char* key : {kKey0404, kKey0500, kKeyLegacy})
        writeDeviceKey(key, 1);
    // The stub library never loads, so the firmware query fails and shows the driver/connection
    // error box.
    CTolvarConfigDlg window(context());
    DialogView view(window, ui);
    view.prepare();
    ui.enter(&view);
    view.show();
    QWidget* query = view.widget(CTolvarConfigDlg::kFirmwareVersion);
    QWidget* ok = view.widget(CTolvarConfigDlg::kOk);
    ASSERT_TRUE(query->isEnabled());

    bool boxSeen = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        boxSeen = true;
        EXPECT_EQ(box->windowTitle(), "Error");
        EXPECT_EQ(
            box->text(),
            "1)    Make sure that drivers are installed properly\n2)    Make sure that device is connected");
        // The box has no parent, and while it is open the view's buttons show disabled; accepting
        // it enables them again.
        EXPECT_EQ(box->parentWidget(), nullptr);
        EXPECT_FALSE(query->isEnabled()) << "the buttons show disabled while the user reads the box";
        EXPECT_FALSE(ok->isEnabled());
        box->accept();
    });
    QTest::mouseClick(qobject_cast<QPushButton*>(query), Qt::LeftButton);
    ui.leave(&view);
    EXPECT_TRUE(boxSeen);
    EXPECT_TRUE(query->isEnabled());
    EXPECT_TRUE(ok->isEnabled());
}

TEST_F(WindowsInEnglish, ChoosingTheDeviceInTheListWritesItOnOk) {
    writeDeviceKey(kKey0404, 1);
    // Overwrites the port with "None" so the list starts on that entry.
    platform::openLocalMachineKey(kKey0404, true)->writeString("BTCommPort", "None");
    const Registration registration;
    SelectDeviceDlg window(registration.version0404.get(), std::make_shared<OneDevice>());
    DialogView view(window, ui);
    view.prepare();
    view.show();
    auto* list = qobject_cast<QComboBox*>(view.widget(SelectDeviceDlg::kList));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->currentText(), "None");

    list->setFocus();
    // Moves the selection from "None" to the next entry, the one present device.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentText(), "KTA-Zelmo 0042");
    QTest::mouseClick(qobject_cast<QPushButton*>(view.widget(SelectDeviceDlg::kOk)), Qt::LeftButton);
    EXPECT_EQ(view.result(), kDialogOk);
    // OK stores the chosen device in the same "name,port" form that writeDeviceKey uses.
    EXPECT_EQ(platform::openLocalMachineKey(kKey0404)->readString("BTCommPort"), "KTA-Zelmo 0042,rfcomm0");
}

} // namespace
} // namespace hx::utility::view
