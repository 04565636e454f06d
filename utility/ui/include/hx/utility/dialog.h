#pragma once
// The utility's windows without a toolkit. Each window is a model: it holds the state of its
// controls, takes the user's events, and asks its Ui for the effects that need the user (message
// boxes, child windows, the wait cursor). A view (Qt on Linux) draws the controls, forwards
// events and shows what the model asks for; tests drive the models with a recording Ui.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hx::utility {

enum class ControlKind { Label, Edit, Button, CheckBox, RadioButton, GroupBox, ComboBox, ToggleButton };

struct Control {
    int id = 0;
    ControlKind kind = ControlKind::Label;
    std::string text; // the resource text until the model changes it; UTF-8
    bool enabled = true;
    bool visible = true;
    bool checked = false;           // check boxes, radio buttons, the toggle button's pressed state
    std::string fontFace;           // empty: the dialog's font
    int fontHeight = 0;             // character height in points; 0: the dialog's font
    std::vector<std::string> items; // drop-down list entries
    int selected = -1;              // index into items; -1 none
};

struct MessageBox {
    enum class Icon { None, Error };
    std::string text; // UTF-8, "\n" for line breaks
    std::string caption;
    Icon icon = Icon::None;
    bool owned = true; // false: a box without owner window
    bool operator==(const MessageBox&) const = default;
};

// End codes of a dialog, as the dialog framework's OK and Cancel buttons give them.
inline constexpr int kDialogOk = 1;
inline constexpr int kDialogCancel = 2;

class Dialog;

// What a window model needs of the user interface. Every call returns when the user is done with
// it: a message box has been closed, a child window has ended.
class Ui {
public:
    virtual ~Ui() = default;
    virtual void showMessage(const MessageBox& box) = 0;
    virtual void setWaitCursor(bool on) = 0;
    // Opens the child modally; its start() has not run yet. Returns the child's end code.
    virtual int runModal(Dialog& child) = 0;
};

class Dialog {
public:
    virtual ~Dialog() = default;
    virtual int resourceId() const = 0; // the dialog resource number
    virtual std::string caption() const = 0;

    // Controls in tab order. The view reads them again after every event.
    const std::vector<Control>& controls() const { return controls_; }
    const Control* control(int id) const;

    // The window is about to show (the framework's init-dialog step).
    virtual void start(Ui& ui) = 0;
    // A button, check box, radio button or toggle was pressed; the model updates check states
    // itself (auto check boxes, radio groups), so the view sends the press only.
    virtual void click(Ui& ui, int controlId) = 0;
    // The user picked entry `index` of a drop-down list.
    virtual void select(Ui& ui, int controlId, int index);
    // The window's close box (or Escape); the default ends with kDialogCancel.
    virtual void closeRequested(Ui& ui);

    // Set once the window has ended itself; the view then closes it with this code.
    std::optional<int> endCode() const { return endCode_; }

protected:
    Control& add(Control control);
    Control& at(int id); // the control must exist
    void end(int code) { endCode_ = code; }

private:
    std::vector<Control> controls_;
    std::optional<int> endCode_;
};

} // namespace hx::utility
