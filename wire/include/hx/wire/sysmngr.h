#pragma once
// Texts that travel inside system-manager control codes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hx/wire/bytes.h"

namespace hx::wire {

// Longest data-storage text (without terminator).
inline constexpr size_t kMaxDataStorageText = 259;

// "%02d/%02d/%d %2d:%02d:%02d %s": month, day, year, 12-hour clock, AM or PM. hour is 0..23.
std::string formatErrorLogTime(int month, int day, int year, int hour, int minute, int second);

// Each value "%lx" followed by a comma; values that do not fit kMaxDataStorageText are left off.
std::string formatDataStorage(std::span<const uint32_t> values);
// Comma-separated hexadecimal values, at most maxCount; nullopt when a part is not hexadecimal
// or does not fit 32 bits. An empty text gives an empty list.
std::optional<std::vector<uint32_t>> parseDataStorage(std::string_view text, size_t maxCount);
// The reader's view of the same list: at most maxCount values, a part that is not hexadecimal or
// does not fit 32 bits reads as 0, so one bad part never hides the others. An empty text gives an
// empty list; a comma at the end closes the last part.
std::vector<uint32_t> readDataStorage(std::string_view text, size_t maxCount);

// The data of a control-code request: the code and its data.
Bytes controlRequest(uint8_t code, ByteView extra = {});
// The text of a control-code reply (byte 0 repeats the code), bounded by maxLength; nullopt when
// the reply is shorter than 2 bytes or repeats another code.
std::optional<std::string> controlReplyText(uint8_t code, ByteView reply, size_t maxLength);

} // namespace hx::wire
