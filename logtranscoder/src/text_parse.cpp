/*
 * Helpers that split and trim text fields and parse decimal integers, seconds and lists of hex
 * bytes. Each parser writes its output only after the whole text has passed, so a rejected field
 * leaves the caller's variable unchanged.
 */
#include "text_parse.h"

#include "frame_record.h"

#include <charconv>
#include <cmath>

namespace hx::lt {

// The return value counts every field, even those beyond capacity, which are not stored. For
// example, "a,,b" split on ',' gives 3 fields: "a", "", "b". An empty text gives one empty field.
size_t splitFields(std::string_view text, char separator, std::string_view* fields, size_t capacity) {
    size_t count = 0;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        const size_t stop = end == std::string_view::npos ? text.size() : end;
        if (count < capacity) {
            fields[count] = text.substr(start, stop - start);
        }
        ++count;
        if (end == std::string_view::npos) {
            return count;
        }
        start = end + 1;
    }
}

std::string_view trimLeadingSpaces(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    return text.substr(i);
}

std::string_view trimSpaces(std::string_view text) {
    text = trimLeadingSpaces(text);
    size_t n = text.size();
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) {
        --n;
    }
    return text.substr(0, n);
}

bool parseDecimal(std::string_view text, uint64_t& value, uint64_t max) {
    // from_chars rejects a leading '+', '-' or blank, and a value that overflows uint64_t sets ec.
    if (text.empty() || text.size() > 20) {
        return false;
    }
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    if (ec != std::errc() || end != text.data() + text.size() || v > max) {
        return false;
    }
    value = v;
    return true;
}

bool parseDecimalInt(std::string_view text, int& value, int max) {
    uint64_t v = 0;
    if (!parseDecimal(text, v, static_cast<uint64_t>(max))) {
        return false;
    }
    // parseDecimal has already limited v to max, so the value fits in an int.
    value = static_cast<int>(v);
    return true;
}

bool parseSeconds(std::string_view text, double& seconds) {
    // Only digits and dots are allowed, with a digit first, so "-1", ".5" and "1e3" are refused. A
    // string such as "1.2.3" fails the end check below.
    if (text.empty() || text.size() > 40 || text[0] < '0' || text[0] > '9') {
        return false;
    }
    for (char c : text) {
        if ((c < '0' || c > '9') && c != '.') {
            return false;
        }
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v > kMaxTimeSeconds) {
        return false;
    }
    seconds = v;
    return true;
}

ByteListResult parseByteList(std::string_view text, uint8_t* bytes, size_t capacity, size_t& count) {
    // One pass: words of one or two hex digits between blanks.
    size_t n = 0;
    size_t i = 0;
    const size_t size = text.size();
    while (true) {
        while (i < size && (text[i] == ' ' || text[i] == '\t')) {
            ++i;
        }
        if (i == size) {
            break;
        }
        const size_t start = i;
        while (i < size && text[i] != ' ' && text[i] != '\t') {
            ++i;
        }
        // A word is refused only once all capacity slots are full. With capacity 8, nine words
        // give TooMany, and count is set only on Ok.
        if (n == capacity) {
            return ByteListResult::TooMany;
        }
        if (!parseHexByte(text.substr(start, i - start), bytes[n])) {
            return ByteListResult::Malformed;
        }
        ++n;
    }
    count = n;
    return ByteListResult::Ok;
}

} // namespace hx::lt
