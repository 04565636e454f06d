#pragma once

#include <array>
#include <bit>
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

// Bytes as two-digit hex values separated by single spaces, like hexBytes, into a slot with
// room for three characters per byte of `bytes` (all eight): every byte is written and the
// ones beyond `count` are overwritten later, which costs less than a loop of varying length.
inline char* hexBytes8(char* p, const uint8_t (&bytes)[8], unsigned count, bool upper) {
    const char* table = (upper ? kHexUpper : kHexLower).chars.data();
    for (unsigned i = 0; i < 8; ++i) {
        std::memcpy(p + 3 * i, table + 2 * bytes[i], 2);
        p[3 * i + 2] = ' ';
    }
    return count > 0 ? p + 3 * count - 1 : p;
}

// Uppercase or lowercase hex without leading zeros, at least `minDigits` digits (1 to 8).
inline char* hex32(char* p, uint32_t value, bool upper, unsigned minDigits = 1) {
    unsigned digits = (35 - static_cast<unsigned>(std::countl_zero(value | 1))) / 4;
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

constexpr std::array<uint64_t, 20> makePowersOf10() {
    std::array<uint64_t, 20> t{};
    uint64_t v = 1;
    for (auto& x : t) {
        x = v;
        v *= 10;
    }
    return t;
}

inline constexpr std::array<uint64_t, 20> kPowersOf10 = makePowersOf10();

inline unsigned decimalDigits(uint64_t value) {
    value |= 1; // 0 has one digit, like 1
    // 1233 / 4096 is just above log10(2): the digits of the lowest number of that bit length.
    const unsigned guess = (64 - static_cast<unsigned>(std::countl_zero(value))) * 1233 >> 12;
    return guess + (value >= kPowersOf10[guess] ? 1 : 0);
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

// The eight decimal digits of `value` (below 10^8) with leading zeros as ASCII, the first in
// the lowest byte, computed in parallel lanes: halves of four digits, then pairs, then digits.
inline uint64_t eightDigits(uint32_t value) {
    uint64_t x = value / 10000 | static_cast<uint64_t>(value % 10000) << 32;
    const uint64_t hundreds = (x * 5243 >> 19) & 0x0000007F0000007F; // y / 100 for y < 10^4
    x = hundreds | (x - hundreds * 100) << 16;
    const uint64_t tens = (x * 103 >> 10) & 0x000F000F000F000F; // y / 10 for y < 100
    x = tens | (x - tens * 10) << 8;
    return x + 0x3030303030303030;
}

inline void store8(char* p, uint64_t chars) {
    if constexpr (std::endian::native == std::endian::big) {
        chars = __builtin_bswap64(chars);
    }
    std::memcpy(p, &chars, 8);
}

// `value` in decimal into a slot with room for eight characters more than it needs.
inline char* decimalWide(char* p, uint64_t value) {
    if (value < 10) {
        *p = static_cast<char>('0' + value);
        return p + 1;
    }
    if (value >= 100000000) {
        return decimalFixed(p, value, decimalDigits(value));
    }
    const unsigned digits = decimalDigits(value);
    store8(p, eightDigits(static_cast<uint32_t>(value)) >> (8 * (8 - digits)));
    return p + digits;
}

// Six digits with leading zeros of `value` (below 10^6) into a slot with room for eight.
inline char* sixDigits(char* p, uint32_t value) {
    store8(p, eightDigits(value) >> 16);
    return p + 6;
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

// Right-aligned in ten columns padded with spaces, into a slot with room for 20 characters.
inline char* decimal10(char* p, uint64_t value) {
    if (value >= 10000000000) {
        return decimalFixed(p, value, decimalDigits(value));
    }
    const uint64_t high = value / 100000000; // the first two columns
    const uint64_t low = eightDigits(static_cast<uint32_t>(value % 100000000));
    const unsigned digits = decimalDigits(value);
    if (digits <= 8) {
        // Leading zeros become spaces: the first 8 - digits characters.
        const uint64_t pad = digits == 8 ? 0 : ~uint64_t{0} >> (8 * digits);
        p[0] = p[1] = ' ';
        store8(p + 2, (low & ~pad) | (0x2020202020202020 & pad));
    } else {
        p[0] = high >= 10 ? static_cast<char>('0' + high / 10) : ' ';
        p[1] = static_cast<char>('0' + high % 10);
        store8(p + 2, low);
    }
    return p + 10;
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
