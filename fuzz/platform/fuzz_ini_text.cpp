// Any INI text parses without harm, and after setting a key the same key reads back the value
// set, whatever else the file holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ini_text.h"

using hx::platform::detail::findIniValue;
using hx::platform::detail::setIniValue;

namespace {

// Values that read back unchanged: no blanks at the ends and no surrounding quotes.
bool plainValue(std::string_view value) {
    if (value.empty()) {
        return true;
    }
    const std::string_view blanks = " \t\r";
    if (blanks.find(value.front()) != std::string_view::npos ||
        blanks.find(value.back()) != std::string_view::npos) {
        return false;
    }
    return !(value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
             value.back() == value.front());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Layout: section NUL key NUL value NUL file text.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view parts[3];
    std::string_view rest = input;
    for (auto& part : parts) {
        const auto end = rest.find('\0');
        if (end == std::string_view::npos) {
            return 0;
        }
        part = rest.substr(0, end);
        rest.remove_prefix(end + 1);
    }
    const auto [section, key, value] = parts;
    (void)findIniValue(rest, section, key);
    const auto changed = setIniValue(rest, section, key, value);
    if (changed && plainValue(value)) {
        const auto readBack = findIniValue(*changed, section, key);
        if (!readBack || *readBack != value) {
            std::abort();
        }
    }
    return 0;
}
