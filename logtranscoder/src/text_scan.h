#pragma once

#include <array>
#include <cstdint>

namespace hx::lt {

// Character tests through lookup tables for the single-pass line parsers.
namespace scan {

constexpr std::array<int8_t, 256> makeHexValues() {
    std::array<int8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        t[static_cast<size_t>(i)] = -1;
    }
    for (int i = 0; i < 10; ++i) {
        t[static_cast<size_t>('0' + i)] = static_cast<int8_t>(i);
    }
    for (int i = 0; i < 6; ++i) {
        t[static_cast<size_t>('a' + i)] = static_cast<int8_t>(10 + i);
        t[static_cast<size_t>('A' + i)] = static_cast<int8_t>(10 + i);
    }
    return t;
}

inline constexpr std::array<int8_t, 256> kHexValues = makeHexValues();

inline int hexValue(char c) {
    return kHexValues[static_cast<unsigned char>(c)];
}

inline bool isDigit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

// Exactly two hex digits at `p` (which has at least two characters): their value, or -1.
inline int hexPair(const char* p) {
    const int high = hexValue(p[0]);
    const int low = hexValue(p[1]);
    return (high | low) < 0 ? -1 : high << 4 | low;
}

// 1 to `maxDigits` decimal digits at `p`, not followed by another digit; advances `p`.
inline bool decimal(const char*& p, const char* end, unsigned maxDigits, uint64_t& value) {
    const char* start = p;
    uint64_t v = 0;
    while (p < end && isDigit(*p)) {
        if (static_cast<unsigned>(p - start) == maxDigits) {
            return false;
        }
        v = v * 10 + static_cast<unsigned>(*p - '0');
        ++p;
    }
    value = v;
    return p > start;
}

// One or more spaces; advances `p`.
inline bool spaces(const char*& p, const char* end) {
    const char* start = p;
    while (p < end && *p == ' ') {
        ++p;
    }
    return p > start;
}

} // namespace scan
} // namespace hx::lt
