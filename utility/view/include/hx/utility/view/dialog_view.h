#pragma once
// A Qt dialog that draws any window model: it builds one widget per control, places it by the
// layout table, forwards the user's events to the model and reads every control back after each
// event, so the model alone decides what the window shows.
#include <functional>
#include <map>
#include <string>

#include <QDialog>
#include <QFont>
#include <QRect>

#include "hx/utility/dialog.h"
#include "hx/utility/view/layout.h"

class QAction;
class QToolButton;

namespace hx::utility::view {

class QtUi;

// The font of every window, unless a control names its own: a face Debian ships everywhere, so
// that the windows look and measure the same on every machine.
QFont dialogFont();

// Dialog units to pixels for one font, as the Windows dialog manager converts them: horizontal
// units are a quarter of the font's average character width, vertical ones an eighth of its height.
class DluScale {
public:
    explicit DluScale(const QFont& font);
    int x(int dlu) const;
    int y(int dlu) const;
    QRect rect(const DluRect& r) const;
    int averageCharWidth() const { return averageWidth_; }
    int charHeight() const { return height_; }

private:
    int averageWidth_;
    int height_;
};

class DialogView : public QDialog {
public:
    DialogView(Dialog& model, QtUi& ui, QWidget* parent = nullptr);
    ~DialogView() override;

    // Runs the model's start(), builds the widgets and shows the window modally; returns the end
    // code the model closed it with.
    int run();
    // start() and the widgets without showing the window (tests render and inspect this).
    void prepare();

    // A command the window offers outside its controls (the main window's About item): a context
    // menu entry and a small button in the banner strip, its text read from the model after
    // every event, sending click(commandId).
    void addCommand(int commandId, std::function<std::string()> text);

    // Reads every control from the model again. The view does it after each event; the Ui also
    // does it before a message box or child window, so that what the model changed before asking
    // (disabled buttons) shows while the user answers.
    void refresh();

    Dialog& model() { return model_; }
    const Dialog& model() const { return model_; }
    // The widget of a control; nullptr before prepare() or for an unknown id.
    QWidget* widget(int controlId) const;
    // The command's button in the banner strip; nullptr for an unknown command.
    QToolButton* commandButton(int commandId) const;
    QRect bannerRect() const;
    const DluScale& scale() const { return scale_; }

protected:
    void reject() override; // the close box and Escape
    void paintEvent(QPaintEvent* event) override;

private:
    struct Command {
        QAction* action;
        QToolButton* button;
        std::function<std::string()> text;
    };

    void build();
    void sync();
    void syncControl(const Control& control, QWidget* widget);
    void afterEvent();
    void click(int controlId);
    void select(int controlId, int index);

    Dialog& model_;
    QtUi& ui_;
    DluScale scale_;
    bool prepared_ = false;
    std::map<int, QWidget*> widgets_; // owned by the dialog as Qt children
    std::map<int, Command> commands_;
};

} // namespace hx::utility::view
