/*
 * Shows a Dialog model as a QDialog. prepare() runs the model's start(), builds one widget per
 * control at its layout-table place or in a fallback column, then syncs. Each click, selection or
 * close goes to the model; afterEvent reads every control back and closes the window once the
 * model has an end code. DluScale turns dialog units into pixels from the dialog font, and
 * commands add a context-menu action plus a banner button whose text is read again on each sync.
 */
#include "hx/utility/view/dialog_view.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QToolButton>

#include "hx/utility/view/banner.h"
#include "hx/utility/view/qt_ui.h"

namespace hx::utility::view {
namespace {

QString qs(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Rounds to the nearest pixel, as the Windows MulDiv does for positive values.
int mulDiv(int value, int numerator, int denominator) {
    // For example mulDiv(10, 6, 4) gives (60 + 2) / 4 = 15.
    return (value * numerator + denominator / 2) / denominator;
}

// Places controls the table does not know one below the other, so that a window without an entry
// still shows everything it has.
DluRect fallbackRect(int index) {
    // Index 2 lands at y = 7 + 32 = 39 DLU, 160 by 14 DLU.
    return {7, 7 + 16 * index, 160, 14};
}

} // namespace

QFont dialogFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(8);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

DluScale::DluScale(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The 52 letters' advance over 26 is twice the average width, halved with rounding: 312 px
    // gives 12, then (12 + 1) / 2 = 6.
    averageWidth_ = (letters / 26 + 1) / 2;
    height_ = metrics.height();
}

int DluScale::x(int dlu) const {
    return mulDiv(dlu, averageWidth_, 4);
}

int DluScale::y(int dlu) const {
    // With a 13 px font height, 8 DLU gives (104 + 4) / 8 = 13 px.
    return mulDiv(dlu, height_, 8);
}

QRect DluScale::rect(const DluRect& r) const {
    // Both corners are converted, as MapDialogRect does, so that adjacent controls stay adjacent.
    const int left = x(r.x);
    const int top = y(r.y);
    // With width 6 and height 13, {7, 7, 160, 14} gives left 11, top 11, right x(167) = 251 and
    // bottom y(21) = 34, so 240 by 23 px.
    return QRect(left, top, x(r.x + r.width) - left, y(r.y + r.height) - top);
}

DialogView::DialogView(Dialog& model, QtUi& ui, QWidget* parent)
    : QDialog(parent), model_(model), ui_(ui), scale_(dialogFont()) {
    setFont(dialogFont());
    // A dialog resource has no help button and no resize grip.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setSizeGripEnabled(false);
    setWindowIcon(windowIcon());
}

DialogView::~DialogView() = default;

void DialogView::prepare() {
    // Repeat calls do nothing, so run() after prepare() does not start the model twice.
    if (prepared_)
        return;
    prepared_ = true;
    model_.start(ui_);
    build();
    sync();
}

int DialogView::run() {
    // Entering before start() makes this view the owner of any message box or child that start()
    // asks for.
    ui_.enter(this);
    prepare();
    int code = kDialogCancel;
    // A model that ended itself in start() returns its code without the window being shown.
    if (model_.endCode()) {
        code = *model_.endCode();
    } else {
        exec();
        // Without an end code, Cancel is reported.
        code = model_.endCode().value_or(kDialogCancel);
    }
    ui_.leave(this);
    return code;
}

void DialogView::addCommand(int commandId, std::function<std::string()> text) {
    auto* action = new QAction(this);
    connect(action, &QAction::triggered, this, [this, commandId] { click(commandId); });
    addAction(action);
    // The context menu lists the view's actions, one per command.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* button = new QToolButton(this);
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    // Commands are kept by id, so sync places them right to left in increasing id order.
    commands_[commandId] = Command{action, button, std::move(text)};
    // Before prepare(), the first sync sets the text and position.
    if (prepared_)
        sync();
}

QWidget* DialogView::widget(int controlId) const {
    const auto it = widgets_.find(controlId);
    return it == widgets_.end() ? nullptr : it->second;
}

QToolButton* DialogView::commandButton(int commandId) const {
    const auto it = commands_.find(commandId);
    return it == commands_.end() ? nullptr : it->second.button;
}

QRect DialogView::bannerRect() const {
    // At 13 px font height, 10 DLU is (130 + 4) / 8 = 16 px along the bottom edge.
    const int h = scale_.y(kBannerHeightDlu);
    return QRect(0, height() - h, width(), h);
}

void DialogView::build() {
    const int dialogId = model_.resourceId();
    const auto size = dialogSize(dialogId);
    int fallbackIndex = 0;
    int fallbackBottom = 0;
    for (const Control& control : model_.controls()) {
        QWidget* w = nullptr;
        const int id = control.id;
        switch (control.kind) {
        case ControlKind::Label: {
            auto* label = new QLabel(this);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            w = label;
            break;
        }
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(this);
            edit->setReadOnly(true);
            w = edit;
            break;
        }
        case ControlKind::Button:
        case ControlKind::ToggleButton: {
            auto* button = new QPushButton(this);
            button->setAutoDefault(false);
            // Only the control with id kDialogOk is the default button, and autoDefault off keeps
            // focused buttons from taking that role.
            button->setDefault(id == kDialogOk);
            button->setCheckable(control.kind == ControlKind::ToggleButton);
            connect(button, &QPushButton::clicked, this, [this, id] { click(id); });
            w = button;
            break;
        }
        case ControlKind::CheckBox: {
            auto* box = new QCheckBox(this);
            connect(box, &QCheckBox::clicked, this, [this, id] { click(id); });
            w = box;
            break;
        }
        case ControlKind::RadioButton: {
            // The model keeps its radio groups itself; Qt's own exclusivity would fight it.
            auto* radio = new QRadioButton(this);
            radio->setAutoExclusive(false);
            connect(radio, &QRadioButton::clicked, this, [this, id] { click(id); });
            w = radio;
            break;
        }
        case ControlKind::GroupBox:
            w = new QGroupBox(this);
            break;
        case ControlKind::ComboBox: {
            auto* combo = new QComboBox(this);
            // activated fires on the user's pick, not on setCurrentIndex from syncControl.
            connect(combo, &QComboBox::activated, this, [this, id](int index) { select(id, index); });
            w = combo;
            break;
        }
        }
        auto rect = controlRect(dialogId, id);
        if (!rect) {
            // fallbackBottom ends as the last fallback control's bottom edge.
            rect = fallbackRect(fallbackIndex++);
            fallbackBottom = rect->y + rect->height;
        }
        w->setGeometry(scale_.rect(*rect));
        // Names each widget "control" plus its id, e.g. control1.
        w->setObjectName(QStringLiteral("control%1").arg(id));
        widgets_[id] = w;
    }
    // A group box frames controls that lie on top of it; keep it beneath them so that they get
    // the mouse.
    for (const Control& control : model_.controls())
        if (control.kind == ControlKind::GroupBox)
            widgets_[control.id]->lower();

    // An unknown dialog gets 174 DLU width; with three fallback controls, 53 + 7 = 60, plus the 10
    // DLU banner, makes 70 DLU high.
    const DluSize client = size.value_or(DluSize{174, std::max(fallbackBottom + 7, 40) + kBannerHeightDlu});
    setFixedSize(scale_.x(client.width), scale_.y(client.height));
}

void DialogView::sync() {
    setWindowTitle(qs(model_.caption()));
    for (const Control& control : model_.controls()) {
        if (QWidget* w = widget(control.id))
            syncControl(control, w);
    }
    const QRect banner = bannerRect();
    // Buttons fill the banner from the right, 2 DLU from the edge and from each other.
    int right = banner.right() - scale_.x(2);
    for (auto& [id, command] : commands_) {
        command.action->setText(qs(command.text()));
        command.button->adjustSize();
        const QSize hint = command.button->sizeHint();
        // Capped at the strip's height and centred in it.
        const int h = std::min(hint.height(), banner.height());
        // QRect's right edge is inclusive, hence the +1 so the button's last pixel falls on right.
        command.button->setGeometry(right - hint.width() + 1, banner.top() + (banner.height() - h) / 2,
                                    hint.width(), h);
        right -= hint.width() + scale_.x(2);
    }
}

void DialogView::syncControl(const Control& control, QWidget* w) {
    const QString text = qs(control.text);
    // Each control's font is built anew from the dialog font and set only when it differs.
    QFont font = dialogFont();
    if (!control.fontFace.empty())
        font.setFamily(qs(control.fontFace));
    if (control.fontHeight > 0)
        font.setPointSize(control.fontHeight);
    if (w->font() != font)
        w->setFont(font);
    w->setEnabled(control.enabled);
    w->setHidden(!control.visible);

    // Keeps the widget from emitting signals for the state written here.
    const QSignalBlocker block(w);
    switch (control.kind) {
    case ControlKind::Label:
        static_cast<QLabel*>(w)->setText(text);
        break;
    case ControlKind::Edit:
        // Text is replaced only when it changed, and the cursor then goes to the start so long
        // text shows from its beginning.
        if (auto* edit = static_cast<QLineEdit*>(w); edit->text() != text) {
            edit->setText(text);
            edit->setCursorPosition(0);
        }
        break;
    case ControlKind::Button:
    case ControlKind::ToggleButton:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton: {
        auto* button = static_cast<QAbstractButton*>(w);
        button->setText(text);
        // Check boxes and radio buttons are checkable by default; push buttons are only for the
        // toggle kind.
        if (button->isCheckable())
            button->setChecked(control.checked);
        break;
    }
    case ControlKind::GroupBox:
        static_cast<QGroupBox*>(w)->setTitle(text);
        break;
    case ControlKind::ComboBox: {
        auto* combo = static_cast<QComboBox*>(w);
        QStringList items;
        for (const auto& item : control.items)
            items << qs(item);
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i)
            shown << combo->itemText(i);
        // Entries are rebuilt only when they differ; selected -1 clears the shown choice.
        if (shown != items) {
            combo->clear();
            combo->addItems(items);
        }
        combo->setCurrentIndex(control.selected);
        break;
    }
    }
}

void DialogView::refresh() {
    // Before prepare() there are no widgets to read into.
    if (prepared_)
        sync();
}

void DialogView::afterEvent() {
    sync();
    // Syncs first so the final state is shown, then done() ends exec() with the model's code.
    if (const auto code = model_.endCode())
        done(*code);
}

void DialogView::click(int controlId) {
    model_.click(ui_, controlId);
    afterEvent();
}

void DialogView::select(int controlId, int index) {
    model_.select(ui_, controlId, index);
    afterEvent();
}

void DialogView::reject() {
    // QDialog::reject is not called, so the window closes only if the model sets an end code.
    model_.closeRequested(ui_);
    afterEvent();
}

void DialogView::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // Drawn after the base paint, so the banner lies over the dialog's background.
    paintBanner(*this, bannerRect());
}

} // namespace hx::utility::view
