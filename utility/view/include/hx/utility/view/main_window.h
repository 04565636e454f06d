#pragma once
// The main window as the program shows it: the generic view plus the About item, which Windows
// keeps in the system menu and Linux desktops do not offer.
#include "hx/utility/tolvar_config_dlg.h"
#include "hx/utility/view/dialog_view.h"

namespace hx::utility::view {

// Gives the view the main window's About item (context menu and banner button).
void offerAboutItem(DialogView& view, const CTolvarConfigDlg& window);

// Shows the main window modally until it ends; returns its end code.
int runMainWindow(CTolvarConfigDlg& window, QtUi& ui);

} // namespace hx::utility::view
