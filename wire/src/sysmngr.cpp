/*
 * Formats and parses a 12-hour error-log timestamp and a comma-separated list of hexadecimal
 * values, and builds and reads raw control request and reply bytes. parseDataStorage and
 * readDataStorage share one splitter and differ only in how they treat a part that is not hex: the
 * first fails as a whole, while the second reads that part as 0.
 */
#include "hx/wire/sysmngr.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

namespace hx::wire {

std::string formatErrorLogTime(int month, int day, int year, int hour, int minute, int second) {
    const bool pm = hour >= 12;
    // Hour 0 becomes 12 AM, 12 stays 12 PM and 13 becomes 1 PM; the hour is space-padded, not
    // zero-padded.
    int h12 = hour % 12;
    if (h12 == 0) {
        h12 = 12;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%d %2d:%02d:%02d %s", month, day, year, h12, minute, second,
                  pm ? "PM" : "AM");
    return buf;
}

std::string formatDataStorage(std::span<const uint32_t> values) {
    std::string out;
    for (uint32_t v : values) {
        char buf[16];
        const int n = std::snprintf(buf, sizeof buf, "%lx,", static_cast<unsigned long>(v));
        // Stops before the first entry that would pass kMaxDataStorageText, so only whole entries
        // are kept; {255, 16} gives "ff,10," with a trailing comma.
        if (n <= 0 || out.size() + static_cast<size_t>(n) > kMaxDataStorageText) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

namespace {

// The comma-separated hexadecimal parts of a data-storage text, at most maxCount of them; a part
// that is not a number is nullopt.
std::vector<std::optional<uint32_t>> dataStorageParts(std::string_view text, size_t maxCount) {
    std::vector<std::optional<uint32_t>> parts;
    size_t at = 0;
    // A trailing comma ends the loop without an empty part, so "ff,10," yields two values; an
    // empty part between commas, a 0x prefix or a value above 32 bits gives nullopt.
    while (at < text.size() && parts.size() < maxCount) {
        size_t end = text.find(',', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view part = text.substr(at, end - at);
        uint32_t v = 0;
        const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), v, 16);
        parts.push_back(ec == std::errc{} && ptr == part.data() + part.size() ? std::optional(v)
                                                                              : std::nullopt);
        at = end + 1;
    }
    return parts;
}

} // namespace

std::optional<std::vector<uint32_t>> parseDataStorage(std::string_view text, size_t maxCount) {
    std::vector<uint32_t> values;
    for (const auto& part : dataStorageParts(text, maxCount)) {
        if (!part) {
            return std::nullopt;
        }
        values.push_back(*part);
    }
    return values;
}

std::vector<uint32_t> readDataStorage(std::string_view text, size_t maxCount) {
    std::vector<uint32_t> values;
    for (const auto& part : dataStorageParts(text, maxCount)) {
        values.push_back(part.value_or(0));
    }
    return values;
}

Bytes controlRequest(uint8_t code, ByteView extra) {
    Bytes out;
    out.reserve(1 + extra.size());
    out.push_back(code);
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

std::optional<std::string> controlReplyText(uint8_t code, ByteView reply, size_t maxLength) {
    // The reply must echo the request code and carry at least one byte after it.
    if (reply.size() < 2 || reply[0] != code) {
        return std::nullopt;
    }
    return readText(reply.subspan(1), maxLength);
}

} // namespace hx::wire
