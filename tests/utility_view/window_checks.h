#pragma once
// What a user would see wrong in a drawn window: widgets that disagree with the model, controls
// outside the window, on the banner strip or on top of each other, and text that does not fit.
#include <string>
#include <vector>

namespace hx::utility::view {
class DialogView;
}

namespace hx::utility::view::test {

// One line per problem; empty when the window is sound. The view must have been prepared.
std::vector<std::string> windowProblems(const DialogView& view);

} // namespace hx::utility::view::test
