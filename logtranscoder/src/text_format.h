#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace hx::lt {

// Number formatting into a caller's buffer through lookup tables: each writer formats a whole
// line into one reserved slot, without per-digit branches or temporaries.
namespace text {

struct PairTable {
    std::array<char, 512> chars;
};

constexpr PairTable makeHexPairs(bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    PairTable t{};
    for (int i = 0; i < 256; ++i) {
        t.chars[2 * i] = digits[i >> 4];
        t.chars[2 * i + 1] = digits[i & 0xF];
    }
    return t;
}

constexpr PairTable makeDecimalPairs() {
    PairTable t{};
    for (int i = 0; i < 100; ++i) {
        t.chars[2 * i] = static_cast<char>('0' + i / 10);
        t.chars[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}

inline constexpr PairTable kHexLower = makeHexPairs(false);
inline constexpr PairTable kHexUpper = makeHexPairs(true);
inline constexpr PairTable kDecimalPairs = makeDecimalPairs();

// Two hex digits of `value`.
inline char* hexByte(char* p, uint8_t value, bool upper) {
    std::memcpy(p, (upper ? kHexUpper : kHexLower).chars.data() + 2 * value, 2);
    return p + 2;
}

// Bytes as two-digit hex values separated by single spaces.
inline char* hexBytes(char* p, const uint8_t* bytes, unsigned count, bool upper) {
    const char* table = (upper ? kHexUpper : kHexLower).chars.data();
    for (unsigned i = 0; i < count; ++i) {
        std::memcpy(p, table + 2 * bytes[i], 2);
        p[2] = ' ';
        p += 3;
    }
    return count > 0 ? p - 1 : p;
}

// Uppercase or lowercase hex without leading zeros, at least `minDigits` digits (1 to 8).
inline char* hex32(char* p, uint32_t value, bool upper, unsigned minDigits = 1) {
    unsigned digits = 1;
    for (uint32_t v = value >> 4; v != 0; v >>= 4) {
        ++digits;
    }
    if (digits < minDigits) {
        digits = minDigits;
    }
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (unsigned i = digits; i > 0; --i) {
        p[i - 1] = alphabet[value & 0xF];
        value >>= 4;
    }
    return p + digits;
}

inline unsigned decimalDigits(uint64_t value) {
    unsigned n = 1;
    while (value >= 100) {
        value /= 100;
        n += 2;
    }
    return value >= 10 ? n + 1 : n;
}

// Exactly `digits` decimal digits of `value` (which has no more), two at a time.
inline char* decimalFixed(char* p, uint64_t value, unsigned digits) {
    char* end = p + digits;
    char* q = end;
    while (q - p >= 2) {
        q -= 2;
        std::memcpy(q, kDecimalPairs.chars.data() + 2 * (value % 100), 2);
        value /= 100;
    }
    if (q > p) {
        *--q = static_cast<char>('0' + value % 10);
    }
    return end;
}

inline char* decimal(char* p, uint64_t value) {
    return decimalFixed(p, value, decimalDigits(value));
}

// Right-aligned in `width` columns, padded with `pad` (wider numbers are printed whole).
inline char* decimalPadded(char* p, uint64_t value, unsigned width, char pad) {
    const unsigned digits = decimalDigits(value);
    if (digits < width) {
        std::memset(p, pad, width - digits);
        p += width - digits;
    }
    return decimalFixed(p, value, digits);
}

inline char* literal(char* p, const char* text, size_t size) {
    std::memcpy(p, text, size);
    return p + size;
}

template <size_t N> inline char* literal(char* p, const char (&text)[N]) {
    return literal(p, text, N - 1);
}

} // namespace text
} // namespace hx::lt
