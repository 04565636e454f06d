#pragma once
// The Ui the window models talk to, with Qt: message boxes, the wait cursor, and child windows
// opened modally over the window that asked for them.
#include <vector>

#include "hx/utility/dialog.h"

class QWidget;

namespace hx::utility::view {

class DialogView;

class QtUi : public Ui {
public:
    QtUi() = default;
    QtUi(const QtUi&) = delete;
    QtUi& operator=(const QtUi&) = delete;
    ~QtUi() override;

    void showMessage(const MessageBox& box) override;
    void setWaitCursor(bool on) override;
    int runModal(Dialog& child) override;

    // The innermost window that is running: owner of message boxes and children.
    DialogView* activeView() const { return running_.empty() ? nullptr : running_.back(); }
    bool waitCursor() const { return waitCursor_; }

    // Kept by DialogView::run while a window is open.
    void enter(DialogView* view) { running_.push_back(view); }
    void leave(DialogView* view);

private:
    std::vector<DialogView*> running_;
    bool waitCursor_ = false;
};

} // namespace hx::utility::view
