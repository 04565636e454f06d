#include "scenario_words.h"

#include <algorithm>
#include <charconv>

namespace hx::engine {

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < s.size()) {
        const auto start = s.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) {
            break;
        }
        const auto end = std::min(s.find_first_of(" \t", start), s.size());
        out.push_back(s.substr(start, end - start));
        at = end;
    }
    return out;
}

// Decimal, or hexadecimal with 0x; the whole word must be the number.
std::optional<uint32_t> number(std::string_view s, uint32_t max) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    uint32_t v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (s.empty() || ec != std::errc{} || ptr != s.data() + s.size() || v > max) {
        return std::nullopt;
    }
    return v;
}

} // namespace hx::engine
