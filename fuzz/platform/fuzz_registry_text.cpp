// Any values file, however mangled, parses without harm, and what we write back reads as
// exactly the same lines: a rewrite never changes or loses a value or a hand-written line. No
// value read holds a zero byte, which would cut a registry text short.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "registry_text.h"

using hx::platform::detail::formatRegistryText;
using hx::platform::detail::parseRegistryText;
using hx::platform::detail::RegistryTextLine;

namespace {

bool sameLines(const std::vector<RegistryTextLine>& a, const std::vector<RegistryTextLine>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].isValue != b[i].isValue || a[i].raw != b[i].raw ||
            (a[i].isValue && (a[i].value.name != b[i].value.name || a[i].value.data != b[i].value.data))) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto lines = parseRegistryText(input);
    for (const auto& line : lines) {
        const auto* text = std::get_if<std::string>(&line.value.data);
        if (line.isValue && (line.value.name.find('\0') != std::string::npos ||
                             (text != nullptr && text->find('\0') != std::string::npos))) {
            std::abort();
        }
    }
    const auto rewritten = formatRegistryText(lines);
    if (!sameLines(lines, parseRegistryText(rewritten))) {
        std::abort();
    }
    return 0;
}
