#pragma once
// The About window (dialog 100): the program, its version and its maker.
#include "hx/utility/dialog.h"

namespace hx::utility {

inline constexpr int kAboutDialogId = 100;
inline constexpr int kAboutLabelId = 5000;

class CAboutDlg : public Dialog {
public:
    CAboutDlg();
    int resourceId() const override { return kAboutDialogId; }
    std::string caption() const override { return "About"; }
    void start(Ui& ui) override;
    void click(Ui& ui, int controlId) override;
};

} // namespace hx::utility
