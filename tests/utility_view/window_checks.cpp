/*
 * Checks a prepared DialogView against its model and its window, and turns each fault into one
 * readable line. windowProblems walks the model's controls and looks up each control's widget. It
 * compares the widget's state with the model (compareWithModel) and measures whether its text fits
 * (checkTextFits). It then checks that the control lies on the face above the banner strip, checks
 * every pair of controls for overlap, and checks the banner's tool buttons. Every helper appends
 * to the same problems vector, with lines prefixed by name(), so one pass reports every fault
 * rather than stopping at the first.
 */
#include "window_checks.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>

#include "hx/utility/view/dialog_view.h"

namespace hx::utility::view::test {
namespace {

// Takes the length from size() rather than looking for a terminator, so text with embedded zero
// bytes is converted whole.
QString qs(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Prefix for every problem line, e.g. "dialog 101 control 7", so a failure names the window and
// the control.
std::string name(const DialogView& view, const Control& control) {
    return "dialog " + std::to_string(view.model().resourceId()) + " control " + std::to_string(control.id);
}

// The model's state, read back from the widget.
void compareWithModel(const DialogView& view, const Control& c, const QWidget& w,
                      std::vector<std::string>& problems) {
    const auto mismatch = [&](const std::string& what) { problems.push_back(name(view, c) + ": " + what); };
    // isHidden() is true when hidden and visible is true when shown, so equal values mean a
    // disagreement: visible=true with isHidden()=true reports "hidden, model shows it".
    if (w.isHidden() == c.visible)
        mismatch(c.visible ? "hidden, model shows it" : "shown, model hides it");
    if (w.isEnabled() != c.enabled)
        mismatch("enabled state differs from the model");
    // An empty face or a height of zero or less leaves the font unchecked, so only explicitly
    // requested fonts are compared.
    if (!c.fontFace.empty() && w.font().family() != qs(c.fontFace))
        mismatch("font face " + w.font().family().toStdString() + ", model asks " + c.fontFace);
    if (c.fontHeight > 0 && w.font().pointSize() != c.fontHeight)
        mismatch("font height differs from the model");

    QString shown;
    // Each cast picks the property that holds the visible text for one widget family;
    // QAbstractButton covers push, check, radio and tool buttons. A widget matching none keeps
    // shown empty, so it passes only when the model text is empty.
    if (const auto* label = qobject_cast<const QLabel*>(&w))
        shown = label->text();
    else if (const auto* edit = qobject_cast<const QLineEdit*>(&w))
        shown = edit->text();
    else if (const auto* group = qobject_cast<const QGroupBox*>(&w))
        shown = group->title();
    else if (const auto* button = qobject_cast<const QAbstractButton*>(&w)) {
        shown = button->text();
        // Only checkable buttons are compared, so the model's checked flag is ignored for a plain
        // push button.
        if (button->isCheckable() && button->isChecked() != c.checked)
            mismatch("check state differs from the model");
    } else if (const auto* combo = qobject_cast<const QComboBox*>(&w)) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        QStringList expected;
        for (const auto& item : c.items)
            expected << qs(item);
        // QStringList equality is sensitive to order and count, so a reordered or extra entry
        // counts as a difference.
        if (items != expected)
            mismatch("list entries differ from the model");
        // QComboBox reports -1 when nothing is selected, so the model must also hold -1 in that
        // case.
        if (combo->currentIndex() != c.selected)
            mismatch("selection differs from the model");
        shown = qs(c.text); // a drop-down list has no text of its own
    }
    if (shown != qs(c.text))
        mismatch("shows \"" + shown.toStdString() + "\", model has \"" + c.text + "\"");
}

// The width a button's text needs: Windows draws a "&" as the underline of the next letter.
int textWidth(const QFontMetrics& metrics, QString text) {
    // Removes each "&" that is not followed by another "&": "&OK" is measured as "OK", and
    // "&&Save" becomes "&Save", which keeps the one literal ampersand that is drawn.
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return metrics.horizontalAdvance(text);
}

// Measures each control kind against its widget's own rect, with the allowance that kind needs,
// and reports a clipped text together with the reason.
void checkTextFits(const DialogView& view, const Control& c, const QWidget& w,
                   std::vector<std::string>& problems) {
    const QFontMetrics metrics(w.font());
    const QRect box = w.rect();
    const auto clipped = [&](const std::string& why) {
        problems.push_back(name(view, c) + ": text \"" + c.text + "\" clipped (" + why + ")");
    };
    const QStyle* style = w.style();
    switch (c.kind) {
    case ControlKind::Label: {
        // Word-wraps the text within the box's width and compares the resulting extent, so a long
        // label fails only if it needs more lines than the box's height holds.
        const QRect needed =
            metrics.boundingRect(box, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, qs(c.text));
        if (needed.width() > box.width() || needed.height() > box.height())
            clipped("needs " + std::to_string(needed.width()) + "x" + std::to_string(needed.height()) +
                    ", has " + std::to_string(box.width()) + "x" + std::to_string(box.height()));
        break;
    }
    case ControlKind::Edit: {
        // Read-only fields scroll, but their fixed texts and the values of a fresh registration
        // must show whole, with the frame's margins.
        const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &w);
        // The text needs a frame width on both sides plus a fixed 4-pixel allowance; the height
        // needs one line plus both frames.
        if (metrics.horizontalAdvance(qs(c.text)) + 2 * frame + 4 > box.width())
            clipped("too narrow");
        if (metrics.height() + 2 * frame > box.height())
            clipped("too low");
        break;
    }
    case ControlKind::Button:
    case ControlKind::ToggleButton: {
        const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &w);
        // Mnemonic markers are stripped first, so "&Cancel" needs only the width of "Cancel" plus
        // both button margins.
        if (textWidth(metrics, qs(c.text)) + 2 * margin > box.width())
            clipped("too narrow");
        if (metrics.height() + 4 > box.height())
            clipped("too low");
        break;
    }
    case ControlKind::CheckBox:
    case ControlKind::RadioButton: {
        // The size hint already includes the style's indicator and its spacing, so the whole hint
        // is compared rather than only the text.
        const QSize hint = w.sizeHint();
        if (hint.width() > box.width() || hint.height() > box.height())
            clipped("needs " + std::to_string(hint.width()) + "x" + std::to_string(hint.height()) + ", has " +
                    std::to_string(box.width()) + "x" + std::to_string(box.height()));
        break;
    }
    case ControlKind::GroupBox:
        // The title gets four average character widths of room beyond its own width, which keeps
        // it clear of the frame's ends.
        if (metrics.horizontalAdvance(qs(c.text)) + 4 * metrics.averageCharWidth() > box.width())
            clipped("title wider than the box");
        break;
    case ControlKind::ComboBox: {
        // The scroll bar extent stands in for the drop-down arrow's width; every entry is checked,
        // because any entry can become the shown one.
        const int arrow = style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &w);
        for (const auto& item : c.items)
            if (metrics.horizontalAdvance(qs(item)) + arrow + 8 > box.width())
                clipped("entry \"" + item + "\" too wide");
        break;
    }
    }
}

} // namespace

// The face is the view's full rect minus a strip of banner height taken off its bottom: with a
// 400x300 view and a 40-high banner, the face is 400x260 at (0,0).
std::vector<std::string> windowProblems(const DialogView& view) {
    std::vector<std::string> problems;
    const QRect face = QRect(QPoint(0, 0), view.size()).adjusted(0, 0, 0, -view.bannerRect().height());
    struct Placed {
        const Control* control;
        QRect rect;
    };
    std::vector<Placed> placed;
    for (const Control& c : view.model().controls()) {
        // A missing widget is reported and skipped, so the other checks never dereference null and
        // the control is left out of the overlap test.
        const QWidget* w = view.widget(c.id);
        if (w == nullptr) {
            problems.push_back(name(view, c) + ": no widget");
            continue;
        }
        compareWithModel(view, c, *w, problems);
        checkTextFits(view, c, *w, problems);
        // QRect::contains(QRect) requires the whole geometry to lie inside, so a control that
        // crosses the face's edge even by one pixel is reported.
        if (!face.contains(w->geometry()))
            problems.push_back(name(view, c) + ": outside the window's face (or on the banner strip)");
        placed.push_back({&c, w->geometry()});
    }
    // Controls must not overlap, except a group box around the controls it frames.
    for (size_t i = 0; i < placed.size(); ++i) {
        // Starting at i+1 visits each unordered pair once, so each overlap is reported once.
        for (size_t j = i + 1; j < placed.size(); ++j) {
            const Placed& a = placed[i];
            const Placed& b = placed[j];
            if (!a.rect.intersects(b.rect))
                continue;
            // Excuses the overlap only when exactly one of the two is a group box and it fully
            // contains the other. Two overlapping group boxes, and a control that straddles a
            // box's edge, are always reported.
            const bool framed = (a.control->kind == ControlKind::GroupBox &&
                                 b.control->kind != ControlKind::GroupBox && a.rect.contains(b.rect)) ||
                                (b.control->kind == ControlKind::GroupBox &&
                                 a.control->kind != ControlKind::GroupBox && b.rect.contains(a.rect));
            if (!framed)
                problems.push_back(name(view, *a.control) + " overlaps control " +
                                   std::to_string(b.control->id));
        }
    }
    // A command in the banner strip must show whole inside it.
    for (const auto* button : view.findChildren<QToolButton*>()) {
        if (!view.bannerRect().contains(button->geometry()))
            problems.push_back("command \"" + button->text().toStdString() + "\" outside the banner strip");
        // A size hint wider than the button's actual width means the command's text or icon is cut
        // off.
        if (button->sizeHint().width() > button->width())
            problems.push_back("command \"" + button->text().toStdString() + "\" clipped");
    }
    return problems;
}

} // namespace hx::utility::view::test
