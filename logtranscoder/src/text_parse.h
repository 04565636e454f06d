#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hx::lt {

// Splits `text` at any of `separators`, runs of separators counting as one (empty words are
// dropped). Stores at most `capacity` words and returns how many words the text holds, so a
// count above `capacity` tells the caller that words were left out.
// Inline: with the separators known at the call the loops reduce to a few comparisons.
inline size_t splitWords(std::string_view text, std::string_view separators, std::string_view* words,
                         size_t capacity);

// Splits at every `separator`, keeping empty fields; same storing rule as splitWords.
size_t splitFields(std::string_view text, char separator, std::string_view* fields, size_t capacity);

std::string_view trimSpaces(std::string_view text);
std::string_view trimLeadingSpaces(std::string_view text);

// Whole-word parses; each fails on anything but the stated digits.
bool parseDecimal(std::string_view text, uint64_t& value, uint64_t max = UINT64_MAX);
bool parseDecimalInt(std::string_view text, int& value, int max = 0x7FFFFFFF);
inline bool parseHex32(std::string_view text, uint32_t& value);  // 1 to 8 hex digits
inline bool parseHexByte(std::string_view text, uint8_t& value); // 1 or 2 hex digits
// Decimal seconds: digits with an optional fraction, 0 to kMaxTimeSeconds.
bool parseSeconds(std::string_view text, double& seconds);

enum class ByteListResult { Ok, TooMany, Malformed };

// Reads hex bytes separated by spaces (at most `capacity`; more gives TooMany).
ByteListResult parseByteList(std::string_view text, uint8_t* bytes, size_t capacity, size_t& count);

// Separator sets are one to three characters: a plain loop beats a library search per character.
inline bool isSeparator(char c, std::string_view separators) {
    for (char s : separators) {
        if (c == s) {
            return true;
        }
    }
    return false;
}

inline size_t splitWords(std::string_view text, std::string_view separators, std::string_view* words,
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

inline int hexDigit(char c) {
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

inline bool parseHex32(std::string_view text, uint32_t& value) {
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

inline bool parseHexByte(std::string_view text, uint8_t& value) {
    uint32_t v = 0;
    if (text.size() > 2 || !parseHex32(text, v)) {
        return false;
    }
    value = static_cast<uint8_t>(v);
    return true;
}

} // namespace hx::lt
