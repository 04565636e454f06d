#pragma once
// The text form of one registry key's values, one value a line:
//   "Name"=sz:"text with \" and \\ escaped"
//   "Count"=dword:0000000a
// Lines that are not values (comments, blank lines, anything unreadable) are kept as they are,
// so a rewrite never loses what someone typed into the file by hand. A name or text holding a
// zero byte (raw or as \x00) makes its line unreadable: the registry's texts end at a zero byte,
// and a value silently cut short there is worse than one that is absent.
#include <string>
#include <string_view>
#include <vector>

#include "hx/platform/registry.h"

namespace hx::platform::detail {

struct RegistryTextLine {
    bool isValue = false;
    RegistryValue value; // when isValue
    std::string raw;     // otherwise, the line as read (without its newline)
};

std::vector<RegistryTextLine> parseRegistryText(std::string_view text);
std::string formatRegistryText(const std::vector<RegistryTextLine>& lines);

// One value as its line, without the newline.
std::string formatRegistryValue(const RegistryValue& value);

} // namespace hx::platform::detail
