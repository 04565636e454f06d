/*
 * Gives every window model its control lookup, a default drop-down selection and close, and
 * control registration; control() returns nullptr for an unknown id, while at() asserts that it
 * exists.
 */
#include "hx/utility/dialog.h"

#include <algorithm>
#include <cassert>

namespace hx::utility {

const Control* Dialog::control(int id) const {
    const auto it =
        std::find_if(controls_.begin(), controls_.end(), [id](const Control& c) { return c.id == id; });
    return it == controls_.end() ? nullptr : &*it;
}

void Dialog::select(Ui&, int controlId, int index) {
    Control& list = at(controlId);
    // Entries outside -1 to items.size()-1 are ignored: with 3 items, 3 or -2 leave the selection
    // as it was, and -1 clears it.
    if (index >= -1 && index < static_cast<int>(list.items.size()))
        list.selected = index;
}

void Dialog::closeRequested(Ui&) {
    end(kDialogCancel);
}

Control& Dialog::add(Control control) {
    // Control ids must be unique; a duplicate fails the assert in debug builds.
    assert(this->control(control.id) == nullptr);
    controls_.push_back(std::move(control));
    // The returned reference lasts only until the next add, since push_back may reallocate.
    return controls_.back();
}

Control& Dialog::at(int id) {
    const auto it =
        std::find_if(controls_.begin(), controls_.end(), [id](const Control& c) { return c.id == id; });
    assert(it != controls_.end());
    return *it;
}

} // namespace hx::utility
