#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace hx::lt {

// Character tests through lookup tables and eight characters at a time for the single-pass
// line parsers. They read a line that is followed by at least kPadding readable bytes, the
// first of which matches nothing they look for (a NUL or a line feed): every scan stops there
// without comparing positions with the line's end.
namespace scan {

inline constexpr size_t kPadding = 16;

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

// Exactly two hex digits at `p`: their value, or -1.
inline int hexPair(const char* p) {
    const int high = hexValue(p[0]);
    const int low = hexValue(p[1]);
    return (high | low) < 0 ? -1 : high << 4 | low;
}

// Eight characters as one number, the first in the lowest byte.
inline uint64_t load8(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap64(v);
    }
    return v;
}

// The characters of `text` (at most 8) packed as load8 reads them.
template <size_t N> constexpr uint64_t pack(const char (&text)[N]) {
    static_assert(N - 1 <= 8);
    uint64_t v = 0;
    for (size_t i = N - 1; i > 0; --i) {
        v = v << 8 | static_cast<unsigned char>(text[i - 1]);
    }
    return v;
}

inline constexpr uint64_t kSpaces = 0x2020202020202020;

// The first character at or after `p` that is not a space.
inline const char* skipSpaces(const char* p) {
    while (true) {
        const uint64_t other = load8(p) ^ kSpaces;
        if (other != 0) {
            return p + (std::countr_zero(other) >> 3);
        }
        p += 8;
    }
}

// One or more spaces; advances `p`. Single spaces, the most common, cost one comparison.
inline bool spaces(const char*& p) {
    if (*p != ' ') {
        return false;
    }
    ++p;
    if (*p == ' ') {
        p = skipSpaces(p);
    }
    return true;
}

// How many of the eight characters in `x` are decimal digits before the first that is not.
inline unsigned leadingDigits(uint64_t x) {
    constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0;
    constexpr uint64_t kThree = 0x3030303030303030;
    // A digit is 0x3n with n < 10: its high half is 3, and adding 6 keeps it so. A carry out of
    // a byte only comes from a byte that is no digit, so only later bytes may read wrong.
    const uint64_t other = ((x & kHigh) ^ kThree) | (((x + 0x0606060606060606) & kHigh) ^ kThree);
    return other == 0 ? 8 : static_cast<unsigned>(std::countr_zero(other)) >> 3;
}

// The value of the first `k` (1 to 8) characters of `x`, all digits.
inline uint64_t digitsValue(uint64_t x, unsigned k) {
    x = (x << (8 * (8 - k))) & 0x0F0F0F0F0F0F0F0F;  // leading zeros in front
    x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FF;   // four numbers of two digits
    x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFF; // two of four digits
    return (x * 10000 + (x >> 32)) & 0xFFFFFFFF;
}

inline constexpr uint64_t kPowersOf10[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// 1 to `maxDigits` (at most 15) decimal digits at `p`, not followed by another digit;
// advances `p`.
inline bool decimal(const char*& p, unsigned maxDigits, uint64_t& value) {
    const uint64_t x = load8(p);
    const unsigned k = leadingDigits(x);
    if (k < 8) {
        if (k == 0 || k > maxDigits) {
            return false;
        }
        value = digitsValue(x, k);
        p += k;
        return true;
    }
    // Eight digits lie inside the line: the next eight characters are readable.
    const uint64_t y = load8(p + 8);
    const unsigned more = leadingDigits(y);
    if (more == 8 || 8 + more > maxDigits) {
        return false;
    }
    value = digitsValue(x, 8);
    if (more > 0) {
        value = value * kPowersOf10[more] + digitsValue(y, more);
    }
    p += 8 + more;
    return true;
}

// A copy of a line followed by NUL bytes, for parsers given a line without such padding.
class PaddedLine {
public:
    static constexpr size_t kCapacity = 128;

    // False for a line longer than kCapacity.
    bool assign(std::string_view line) {
        if (line.size() > kCapacity) {
            return false;
        }
        std::memcpy(text_, line.data(), line.size());
        std::memset(text_ + line.size(), 0, kPadding);
        size_ = line.size();
        return true;
    }
    const char* begin() const { return text_; }
    const char* end() const { return text_ + size_; }

private:
    alignas(8) char text_[kCapacity + kPadding];
    size_t size_ = 0;
};

} // namespace scan
} // namespace hx::lt
