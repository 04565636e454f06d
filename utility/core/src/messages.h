#pragma once
// Texts and helpers the device operations of several windows share.
#include <initializer_list>
#include <string>
#include <string_view>

#include "hx/utility/dialog.h"

namespace hx::utility::detail {

inline constexpr const char* kDriversAndConnected =
    "1)    Make sure that drivers are installed properly\n2)    Make sure that device is connected";
inline constexpr const char* kDriversOnly = "Make sure that drivers are installed properly";
inline constexpr const char* kErrorCaption = "Error";
inline constexpr const char* kNone = "None";

// Replaces each "%s" of a format in turn; a "%s" without an argument stays as it is.
std::string formatText(std::string_view format, std::initializer_list<std::string_view> args);

inline MessageBox errorBox(std::string text, MessageBox::Icon icon = MessageBox::Icon::None) {
    return MessageBox{std::move(text), kErrorCaption, icon, true};
}

} // namespace hx::utility::detail
