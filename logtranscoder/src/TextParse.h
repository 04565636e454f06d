#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hx::lt {

// Splits `text` at any of `separators`, runs of separators counting as one (empty words are
// dropped). Stores at most `capacity` words and returns how many words the text holds, so a
// count above `capacity` tells the caller that words were left out.
size_t splitWords(std::string_view text, std::string_view separators, std::string_view* words,
                  size_t capacity);

// Splits at every `separator`, keeping empty fields; same storing rule as splitWords.
size_t splitFields(std::string_view text, char separator, std::string_view* fields, size_t capacity);

std::string_view trimSpaces(std::string_view text);
std::string_view trimLeadingSpaces(std::string_view text);

// Whole-word parses; each fails on anything but the stated digits.
bool parseDecimal(std::string_view text, uint64_t& value, uint64_t max = UINT64_MAX);
bool parseDecimalInt(std::string_view text, int& value, int max = 0x7FFFFFFF);
bool parseHex32(std::string_view text, uint32_t& value);  // 1 to 8 hex digits
bool parseHexByte(std::string_view text, uint8_t& value); // 1 or 2 hex digits
// Decimal seconds: digits with an optional fraction, 0 to kMaxTimeSeconds.
bool parseSeconds(std::string_view text, double& seconds);

enum class ByteListResult { Ok, TooMany, Malformed };

// Reads hex bytes separated by spaces (at most `capacity`; more gives TooMany).
ByteListResult parseByteList(std::string_view text, uint8_t* bytes, size_t capacity, size_t& count);

} // namespace hx::lt
