#include "hx/utility/view/qt_ui.h"

#include <algorithm>

#include <QApplication>
#include <QMessageBox>

#include "hx/utility/view/dialog_view.h"

namespace hx::utility::view {

QtUi::~QtUi() {
    if (waitCursor_)
        QApplication::restoreOverrideCursor();
}

void QtUi::showMessage(const MessageBox& box) {
    if (DialogView* view = activeView())
        view->refresh();
    // A box without owner stands on its own, as a message box with no parent window does.
    QWidget* owner = box.owned ? activeView() : nullptr;
    QMessageBox message(box.icon == MessageBox::Icon::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                        QString::fromStdString(box.caption), QString::fromStdString(box.text),
                        QMessageBox::Ok, owner);
    message.setTextFormat(Qt::PlainText);
    // The wait cursor belongs to the work, not to the question to the user.
    if (waitCursor_)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    message.exec();
    if (waitCursor_)
        QApplication::restoreOverrideCursor();
}

void QtUi::setWaitCursor(bool on) {
    if (on == waitCursor_)
        return;
    waitCursor_ = on;
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

int QtUi::runModal(Dialog& child) {
    if (DialogView* opener = activeView())
        opener->refresh();
    DialogView view(child, *this, activeView());
    return view.run();
}

void QtUi::leave(DialogView* view) {
    const auto it = std::find(running_.begin(), running_.end(), view);
    if (it != running_.end())
        running_.erase(it);
}

} // namespace hx::utility::view
