/*
 * Splits, trims and strictly parses the words of log text lines. Splitting returns views into the
 * caller's text, so a word is valid only while that text is. Each number parser refuses empty
 * input, stray characters and values above its limit, and writes its output only on success.
 * parseByteList joins splitWords and parseHexByte to read a row of data bytes.
 */
#include "TextParse.h"

#include "FrameRecord.h"

#include <charconv>
#include <cmath>

namespace hx::lt {

namespace {

// Separator sets are one to three characters: a plain loop beats a library search per character.
inline bool isSeparator(char c, std::string_view separators) {
    for (char s : separators) {
        if (c == s) {
            return true;
        }
    }
    return false;
}

} // namespace

// Each pass skips a run of separators and then takes the next run of other characters as one word;
// words past capacity are still counted, so "  a  b" with " " gives 2.
size_t splitWords(std::string_view text, std::string_view separators, std::string_view* words,
                  size_t capacity) {
    size_t count = 0;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && isSeparator(text[i], separators)) {
            ++i;
        }
        if (i == n) {
            break;
        }
        const size_t start = i;
        while (i < n && !isSeparator(text[i], separators)) {
            ++i;
        }
        if (count < capacity) {
            words[count] = text.substr(start, i - start);
        }
        ++count;
    }
    return count;
}

// Every separator ends a field, so "a,,b" gives three fields with an empty middle one, "a," gives
// two and an empty text gives one empty field.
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

// Only spaces and tabs are removed; a carriage return or other whitespace stays.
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

// Twenty characters is the longest uint64_t in decimal; from_chars reports an overflowing value as
// an error and accepts no sign, and the end check refuses trailing characters, so "12a" fails.
bool parseDecimal(std::string_view text, uint64_t& value, uint64_t max) {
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

// The cast back to int is in range because parseDecimal has already kept v at or below max.
bool parseDecimalInt(std::string_view text, int& value, int max) {
    uint64_t v = 0;
    if (!parseDecimal(text, v, static_cast<uint64_t>(max))) {
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

// At most eight digits, so the shifts never overflow 32 bits: "1FFFFFFF" gives 0x1FFFFFFF. No sign
// or prefix is accepted.
bool parseHex32(std::string_view text, uint32_t& value) {
    if (text.empty() || text.size() > 8) {
        return false;
    }
    uint32_t v = 0;
    for (char c : text) {
        const int d = hexDigit(c);
        if (d < 0) {
            return false;
        }
        v = v << 4 | static_cast<uint32_t>(d);
    }
    value = v;
    return true;
}

// Limiting the text to two digits keeps the value below 0x100, so the cast loses nothing.
bool parseHexByte(std::string_view text, uint8_t& value) {
    uint32_t v = 0;
    if (text.size() > 2 || !parseHex32(text, v)) {
        return false;
    }
    value = static_cast<uint8_t>(v);
    return true;
}

// The character check requires a leading digit and allows only digits and dots, which shuts out
// signs, exponents, "inf" and "nan" that from_chars would read; a second dot stops from_chars
// early, so "1.2.3" fails the end check.
bool parseSeconds(std::string_view text, double& seconds) {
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
    // Views are stored for at most kMaxDataBytes + 1 words while n counts every word, so n is
    // exact even for a longer line; capacity must not exceed the stored views, since words up to n
    // are read.
    std::string_view words[kMaxDataBytes + 1];
    const size_t n = splitWords(text, " \t", words, kMaxDataBytes + 1);
    if (n > capacity) {
        return ByteListResult::TooMany;
    }
    for (size_t i = 0; i < n; ++i) {
        // On Malformed the bytes before the bad word are already written and count is left
        // unchanged.
        if (!parseHexByte(words[i], bytes[i])) {
            return ByteListResult::Malformed;
        }
    }
    count = n;
    return ByteListResult::Ok;
}

} // namespace hx::lt
