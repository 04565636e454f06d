#include "hx/utility/about_dlg.h"

namespace hx::utility {

CAboutDlg::CAboutDlg() {
    add({.id = kAboutLabelId,
         .kind = ControlKind::Label,
         .text = "KTAZelmoUtility\nVersion 2.13\nCopyright (C) 2013-2026 RI Divizezezuzi"});
    add({.id = kDialogOk, .kind = ControlKind::Button, .text = "OK"});
}

void CAboutDlg::start(Ui&) {}

void CAboutDlg::click(Ui&, int controlId) {
    if (controlId == kDialogOk)
        end(kDialogOk);
}

} // namespace hx::utility
