// The view over a window model: widgets follow the model after every event, events reach the
// model, and the Ui's effects (message boxes, child windows, the wait cursor) reach the user.
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hx/utility/view/dialog_view.h"
#include "hx/utility/view/qt_ui.h"
#include "qt_environment.h"
#include "window_checks.h"

namespace hx::utility::view {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A window model whose reactions each test writes down.
class ScriptedDialog : public Dialog {
public:
    // The default resource id 9000 is overridden with 9001 for the child window, so the two
    // windows differ.
    explicit ScriptedDialog(int id = 9000) : id_(id) {}
    int resourceId() const override { return id_; }
    std::string caption() const override { return "Scripted"; }
    void start(Ui&) override { started = true; }
    // Records the id before running the script, so clicks the script ignores, like the refused
    // check box, are still counted.
    void click(Ui& ui, int id) override {
        clicks.push_back(id);
        if (onClick)
            onClick(ui, id);
    }
    // The base select is what stores the index in the control, as the list test reads back through
    // control(30).
    void select(Ui& ui, int id, int index) override {
        Dialog::select(ui, id, index);
        selections.push_back(index);
    }
    // Every close request is counted. The base class handles it only while allowClose is set, so
    // otherwise the window stays open.
    void closeRequested(Ui& ui) override {
        ++closeRequests;
        if (allowClose)
            Dialog::closeRequested(ui);
    }
    // Returns the stored control so a test can set its other fields, such as enabled or visible,
    // in the same statement.
    Control& put(ControlKind kind, int id, std::string text) {
        Control c;
        c.kind = kind;
        c.id = id;
        c.text = std::move(text);
        return add(std::move(c));
    }
    using Dialog::at;
    using Dialog::end;

    // Called after each recorded click, with the Ui so a script can open child windows.
    std::function<void(Ui&, int)> onClick;
    bool started = false;
    bool allowClose = true;
    int closeRequests = 0;
    std::vector<int> clicks;
    std::vector<int> selections;

private:
    int id_;
};

// Fails the test, naming the control id, when the widget is missing or of another class, and then
// returns null.
template <typename W> W* widgetOf(DialogView& view, int id) {
    auto* w = qobject_cast<W*>(view.widget(id));
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
}

// Where a user clicks a check box or radio button: on its indicator.
QPoint indicator(const QWidget* w) {
    // Six pixels from the left edge at half height lands on the indicator rather than on the label
    // text.
    return QPoint(6, w->height() / 2);
}

// Runs `act` once the next modal window is up (a nested event loop is running then).
void whenModal(std::function<void(QWidget&)> act) {
    // A zero-delay timer fires from whichever event loop runs next. Once a modal window's nested
    // loop is running, the active modal widget is that window. An ASSERT failure here returns only
    // from the lambda.
    QTimer::singleShot(0, [act = std::move(act)] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        act(*modal);
    });
}

// SetUp drops warnings left by earlier tests, and TearDown fails the test if Qt warned during it.
// Each test gets a new QtUi.
class ViewTest : public ::testing::Test {
protected:
    void SetUp() override { test::takeQtWarnings(); }
    void TearDown() override { EXPECT_THAT(test::takeQtWarnings(), IsEmpty()); }
    QtUi ui;
};

// Check box 10 toggles itself, enables button 12 and sets label 13. Check box 11 is never checked
// by the model. Button 12 is clicked while enabled, then again after the model disabled it, so the
// recorded clicks are 10, 11, 12, 10 with no second 12.
TEST_F(ViewTest, ClicksReachTheModelAndTheWidgetsShowTheModelsAnswer) {
    ScriptedDialog model;
    model.put(ControlKind::CheckBox, 10, "Switch");
    model.put(ControlKind::CheckBox, 11, "Stubborn"); // the model refuses to check it
    model.put(ControlKind::Button, 12, "Go").enabled = false;
    model.put(ControlKind::Label, 13, "off");
    model.onClick = [&](Ui&, int id) {
        if (id == 10) {
            Control& box = model.at(10);
            box.checked = !box.checked;
            model.at(12).enabled = box.checked;
            model.at(13).text = box.checked ? "on" : "off";
        }
    };
    DialogView view(model, ui);
    view.prepare();
    view.show();
    ASSERT_TRUE(model.started);

    QTest::mouseClick(widgetOf<QCheckBox>(view, 10), Qt::LeftButton, {}, indicator(view.widget(10)));
    EXPECT_TRUE(widgetOf<QCheckBox>(view, 10)->isChecked());
    EXPECT_TRUE(view.widget(12)->isEnabled());
    EXPECT_EQ(widgetOf<QLabel>(view, 13)->text(), "on");

    QTest::mouseClick(widgetOf<QCheckBox>(view, 11), Qt::LeftButton, {}, indicator(view.widget(11)));
    // Qt would check the box on its own click, so the view must set it back from the model.
    EXPECT_FALSE(widgetOf<QCheckBox>(view, 11)->isChecked()) << "the widget must show the model's state";

    QTest::mouseClick(widgetOf<QPushButton>(view, 12), Qt::LeftButton);
    QTest::mouseClick(widgetOf<QCheckBox>(view, 10), Qt::LeftButton, {}, indicator(view.widget(10)));
    EXPECT_FALSE(widgetOf<QCheckBox>(view, 10)->isChecked());
    EXPECT_FALSE(view.widget(12)->isEnabled());
    EXPECT_EQ(widgetOf<QLabel>(view, 13)->text(), "off");
    // The model disabled the button again: a press sends nothing.
    QTest::mouseClick(widgetOf<QPushButton>(view, 12), Qt::LeftButton);
    EXPECT_THAT(model.clicks, ElementsAre(10, 11, 12, 10));
}

TEST_F(ViewTest, RadioButtonsAndTheToggleFollowTheModelNotQt) {
    ScriptedDialog model;
    model.put(ControlKind::RadioButton, 20, "Append").checked = true;
    model.put(ControlKind::RadioButton, 21, "Overwrite");
    model.put(ControlKind::ToggleButton, 22, "Locate");
    model.onClick = [&](Ui&, int id) {
        if (id == 20 || id == 21) {
            model.at(20).checked = id == 20;
            model.at(21).checked = id == 21;
        }
        if (id == 22) // the toggle only stays pressed when the operation started
            model.at(22).text = "Stop";
    };
    DialogView view(model, ui);
    view.prepare();
    view.show();

    // Both radios stay under the model's control. Qt's exclusive grouping must not decide what is
    // checked.
    QTest::mouseClick(widgetOf<QRadioButton>(view, 21), Qt::LeftButton, {}, indicator(view.widget(21)));
    EXPECT_FALSE(widgetOf<QRadioButton>(view, 20)->isChecked());
    EXPECT_TRUE(widgetOf<QRadioButton>(view, 21)->isChecked());
    // Clicking the checked radio again must not clear it: the model keeps it checked.
    QTest::mouseClick(widgetOf<QRadioButton>(view, 21), Qt::LeftButton, {}, indicator(view.widget(21)));
    EXPECT_TRUE(widgetOf<QRadioButton>(view, 21)->isChecked());

    auto* toggle = widgetOf<QPushButton>(view, 22);
    ASSERT_TRUE(toggle->isCheckable());
    // The model changes only the text, so the checkable button must show released even though Qt
    // pressed it.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(toggle->isChecked()) << "the model left the toggle released";
    EXPECT_EQ(toggle->text(), "Stop");
    EXPECT_THAT(test::windowProblems(view), IsEmpty());
}

TEST_F(ViewTest, ListSelectionReachesTheModel) {
    ScriptedDialog model;
    Control& list = model.put(ControlKind::ComboBox, 30, "");
    list.items = {"None", "KTA-Zelmo 0042", "KTA-Zelmo 0043"};
    list.selected = 0;
    DialogView view(model, ui);
    view.prepare();
    view.show();
    auto* combo = widgetOf<QComboBox>(view, 30);
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->currentIndex(), 0);

    combo->setFocus();
    // The Down key moves the combo to index 1. The view must pass that index to select, and the
    // model's control must then hold 1.
    QTest::keyClick(combo, Qt::Key_Down); // the user steps to the next entry
    EXPECT_THAT(model.selections, ElementsAre(1));
    EXPECT_EQ(model.control(30)->selected, 1);
    EXPECT_EQ(combo->currentText(), "KTA-Zelmo 0042");
}

TEST_F(ViewTest, TheWindowEndsWithTheModelsEndCode) {
    ScriptedDialog model;
    model.put(ControlKind::Button, 1024, "OK");
    model.onClick = [&](Ui&, int id) {
        if (id == 1024)
            model.end(7);
    };
    DialogView view(model, ui);
    // The view names each widget "control" plus its id, so the modal window's OK button is found
    // as control1024.
    whenModal([](QWidget& w) {
        QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("control1024")), Qt::LeftButton);
    });
    // run() returns the code the model passed to end, 7, and the window is hidden afterwards.
    EXPECT_EQ(view.run(), 7);
    EXPECT_FALSE(view.isVisible());
}

TEST_F(ViewTest, TheCloseBoxAsksTheModelWhichMayKeepTheWindowOpen) {
    ScriptedDialog model;
    model.put(ControlKind::Button, 2, "Exit");
    model.allowClose = false;
    DialogView view(model, ui);
    whenModal([&](QWidget& w) {
        // Escape counts as a close request. The refusing model keeps the window open. The second
        // request, from close(), is allowed and ends the run with kDialogCancel.
        QTest::keyClick(&w, Qt::Key_Escape);
        EXPECT_EQ(model.closeRequests, 1);
        EXPECT_TRUE(w.isVisible()) << "the model did not end the window";
        model.allowClose = true;
        w.close();
    });
    EXPECT_EQ(view.run(), kDialogCancel);
    EXPECT_EQ(model.closeRequests, 2);
}

// The opener's click runs the child modally through the Ui. The child's parent must be the view
// entered into the Ui, and the opener's widgets must be read again once the child returns.
TEST_F(ViewTest, ChildWindowsRunModallyOverTheirOpener) {
    ScriptedDialog child(9001);
    child.put(ControlKind::Button, 1, "OK");
    child.onClick = [&](Ui&, int) { child.end(kDialogOk); };
    ScriptedDialog parent;
    parent.put(ControlKind::Button, 1028, "Configuration");
    parent.put(ControlKind::Label, 1030, "");
    int childCode = 0;
    const QWidget* childOwner = nullptr;
    parent.onClick = [&](Ui& u, int id) {
        if (id == 1028) {
            whenModal([&](QWidget& w) {
                childOwner = w.parentWidget();
                QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("control1")), Qt::LeftButton);
            });
            childCode = u.runModal(child);
            parent.at(1030).text = "back";
        }
    };
    DialogView view(parent, ui);
    view.prepare();
    // Entering makes this view the current window, which is what runModal and showMessage take as
    // owner. Leaving undoes it.
    ui.enter(&view);
    view.show();
    QTest::mouseClick(widgetOf<QPushButton>(view, 1028), Qt::LeftButton);
    ui.leave(&view);

    EXPECT_TRUE(child.started);
    EXPECT_EQ(childCode, kDialogOk);
    EXPECT_EQ(childOwner, &view);
    EXPECT_EQ(widgetOf<QLabel>(view, 1030)->text(), "back") << "the opener is read again after the child";
}

TEST_F(ViewTest, MessageBoxesShowTextCaptionIconAndOwner) {
    ScriptedDialog model;
    model.put(ControlKind::Button, 1021, "Ask");
    DialogView view(model, ui);
    view.prepare();
    ui.enter(&view);
    view.show();

    // When the owner flag is false the box has no parent widget, and when it is true the entered
    // view owns it. The None icon maps to NoIcon and Error to Critical.
    struct Case {
        MessageBox box;
        QMessageBox::Icon icon;
        const QWidget* owner;
    };
    const Case cases[] = {
        {{"1)    Make sure\n2)    Make sure", "Error", MessageBox::Icon::None, false},
         QMessageBox::NoIcon,
         nullptr},
        {{"KTA-Zelmo introuvable.", "Erreur", MessageBox::Icon::Error, true}, QMessageBox::Critical, &view},
    };
    for (const Case& c : cases) {
        const QMessageBox* seen = nullptr;
        whenModal([&](QWidget& w) {
            auto* box = qobject_cast<QMessageBox*>(&w);
            ASSERT_NE(box, nullptr);
            seen = box;
            EXPECT_EQ(box->text().toStdString(), c.box.text);
            EXPECT_EQ(box->windowTitle().toStdString(), c.box.caption);
            EXPECT_EQ(box->icon(), c.icon);
            EXPECT_EQ(box->parentWidget(), c.owner);
            box->accept();
        });
        ui.showMessage(c.box);
        EXPECT_NE(seen, nullptr) << c.box.caption;
    }
    ui.leave(&view);
}

TEST_F(ViewTest, WaitCursorIsShownAndEndedOnce) {
    // A repeated start does not stack a second override cursor, so one false removes it.
    ui.setWaitCursor(true);
    ui.setWaitCursor(true);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    ui.setWaitCursor(false);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "one end undoes a repeated start";
}

// The button the model marks invisible stays hidden after show(). The edit uses its own face and
// point size. A control without a font, like the group box, gets dialogFont's point size.
TEST_F(ViewTest, ControlsShowTheModelsVisibilityAndFont) {
    ScriptedDialog model;
    Control& edit = model.put(ControlKind::Edit, 1022, "INVALID INSTALL");
    edit.fontFace = "DejaVu Serif";
    edit.fontHeight = 10;
    model.put(ControlKind::Button, 1021, "Get Firmware Version").visible = false;
    model.put(ControlKind::GroupBox, 5000, "Logging");
    DialogView view(model, ui);
    view.prepare();
    view.show();
    EXPECT_TRUE(view.widget(1021)->isHidden());
    EXPECT_EQ(view.widget(1022)->font().family(), "DejaVu Serif");
    EXPECT_EQ(view.widget(1022)->font().pointSize(), 10);
    EXPECT_EQ(view.widget(5000)->font().pointSize(), dialogFont().pointSize());
    EXPECT_THAT(test::windowProblems(view), IsEmpty());
}

TEST_F(ViewTest, CommandInTheBannerStripSendsItsClick) {
    ScriptedDialog model;
    model.put(ControlKind::Label, 1000, "Vendor");
    std::string about = "&About";
    DialogView view(model, ui);
    view.prepare();
    // The text function is called again on later events, so a changed string reaches both the
    // banner button and the context-menu action.
    view.addCommand(16, [&] { return about; });
    view.show();
    QToolButton* button = view.commandButton(16);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(view.bannerRect().contains(button->geometry()));
    EXPECT_EQ(button->defaultAction()->text(), "&About");
    ASSERT_EQ(view.actions().size(), 1) << "the window's context menu offers it too";

    about = "Über Config"; // the model's language changed; the next event shows it
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_THAT(model.clicks, ElementsAre(16));
    EXPECT_EQ(button->defaultAction()->text(), QString::fromUtf8("Über Config"));
    view.actions().front()->trigger();
    EXPECT_THAT(model.clicks, ElementsAre(16, 16));
    EXPECT_THAT(test::windowProblems(view), IsEmpty());
}

// Four horizontal units make the average character width and eight vertical units the character
// height.
TEST(DluScale, ConvertsLikeTheWindowsDialogManager) {
    const DluScale scale(dialogFont());
    ASSERT_GT(scale.averageCharWidth(), 0);
    // Four horizontal units make one average character, eight vertical ones its height.
    EXPECT_EQ(scale.x(4), scale.averageCharWidth());
    EXPECT_EQ(scale.y(8), scale.charHeight());
    // Adjacent rectangles stay adjacent after rounding.
    const QRect left = scale.rect({7, 3, 33, 9});
    const QRect right = scale.rect({40, 3, 17, 9});
    EXPECT_EQ(left.right() + 1, right.left());
}

} // namespace
} // namespace hx::utility::view
