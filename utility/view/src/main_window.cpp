/*
 * Wraps the main window in a DialogView, adds the About command, then runs the view and returns
 * its result.
 */
#include "hx/utility/view/main_window.h"

namespace hx::utility::view {

void offerAboutItem(DialogView& view, const CTolvarConfigDlg& window) {
    // Captures window by reference, so the window must outlive the view.
    view.addCommand(kAboutCommand, [&window] { return window.aboutMenuText(); });
}

int runMainWindow(CTolvarConfigDlg& window, QtUi& ui) {
    DialogView view(window, ui);
    offerAboutItem(view, window);
    return view.run();
}

} // namespace hx::utility::view
