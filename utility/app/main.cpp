// KTAZelmoUtility: registers the device's libraries ("create" [device name], "delete"), or shows the
// main window where the device's settings are changed.
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>

#include "hx/utility/registration.h"
#include "hx/utility/tolvar_config_dlg.h"
#include "hx/utility/utility_context.h"
#include "hx/utility/view/dialog_view.h"
#include "hx/utility/view/main_window.h"
#include "hx/utility/view/qt_ui.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The command words run from package scripts without a display: no Qt before they are ruled out.
    const auto code = hx::utility::runCommandWord(args, [](const hx::utility::MessageBox& box) {
        std::fprintf(stderr, "%s: %s\n", box.caption.c_str(), box.text.c_str());
    });
    if (code)
        return *code;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KTAZelmoUtility"));
    QApplication::setFont(hx::utility::view::dialogFont());
    hx::utility::CTolvarConfigDlg window(hx::utility::systemContext());
    hx::utility::view::QtUi ui;
    hx::utility::view::runMainWindow(window, ui);
    return 0;
}
