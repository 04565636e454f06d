#include "can_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace hx::diag {

namespace {

constexpr uint32_t kMax11Bit = 0x7FF;
constexpr uint32_t kMax29Bit = 0x1FFFFFFF;
constexpr size_t kExtendedDigits = 8;

std::optional<uint32_t> hexNumber(std::string_view text) {
    if (text.empty() || text.size() > kExtendedDigits)
        return std::nullopt;
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The identifier part of a frame or filter: its value and whether it is a 29-bit one.
std::optional<std::pair<uint32_t, bool>> identifier(std::string_view text) {
    const auto value = hexNumber(text);
    if (!value)
        return std::nullopt;
    const bool extended = text.size() == kExtendedDigits;
    if (!extended && text.size() > 3)
        return std::nullopt;
    if (*value > (extended ? kMax29Bit : kMax11Bit))
        return std::nullopt;
    return std::pair{*value, extended};
}

} // namespace

std::optional<CanFrame> parseFrame(std::string_view text, size_t maxData) {
    const auto hash = text.find('#');
    if (hash == std::string_view::npos)
        return std::nullopt;
    const auto id = identifier(text.substr(0, hash));
    if (!id)
        return std::nullopt;
    CanFrame frame{id->first, id->second, {}};
    std::string digits;
    for (const char c : text.substr(hash + 1)) {
        if (c != '.')
            digits.push_back(c);
    }
    if (digits.size() % 2 != 0 || digits.size() / 2 > maxData)
        return std::nullopt;
    for (size_t i = 0; i < digits.size(); i += 2) {
        const auto byte = hexNumber(std::string_view(digits).substr(i, 2));
        if (!byte)
            return std::nullopt;
        frame.data.push_back(static_cast<uint8_t>(*byte));
    }
    return frame;
}

std::optional<CanFilterText> parseFilter(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto id = identifier(text.substr(0, colon));
    const auto mask = hexNumber(text.substr(colon + 1));
    if (!id || !mask || *mask > (id->second ? kMax29Bit : kMax11Bit))
        return std::nullopt;
    return CanFilterText{id->first, *mask, id->second};
}

std::vector<uint8_t> messageBytes(const CanFrame& frame) {
    std::vector<uint8_t> bytes(4 + frame.data.size());
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(frame.id >> (24 - 8 * i));
    std::copy(frame.data.begin(), frame.data.end(), bytes.begin() + 4);
    return bytes;
}

std::string formatMessage(const PASSTHRU_MSG& message) {
    char line[512];
    const uint32_t stamp = message.Timestamp;
    int at = std::snprintf(line, sizeof line, "%6u.%06u  %s  ", stamp / 1000000, stamp % 1000000,
                           (message.RxStatus & TX_MSG_TYPE) ? "Tx" : "Rx");
    const uint32_t stored =
        message.DataSize < message.DataBufferSize ? message.DataSize : message.DataBufferSize;
    if (stored < 4) {
        std::snprintf(line + at, sizeof line - at, "(%u bytes, no identifier)", message.DataSize);
        return line;
    }
    const uint8_t* b = message.DataBuffer;
    const uint32_t id = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    if (message.RxStatus & CAN_29BIT_ID)
        at += std::snprintf(line + at, sizeof line - at, "%08X", id);
    else
        at += std::snprintf(line + at, sizeof line - at, "%03X     ", id);
    const char* kind =
        (message.RxStatus & CAN_FD_FORMAT) ? ((message.RxStatus & CAN_FD_BRS) ? " FD BRS" : " FD") : "";
    at += std::snprintf(line + at, sizeof line - at, "%s  [%u] ", kind, message.DataSize - 4);
    for (uint32_t i = 4; i < stored && at < static_cast<int>(sizeof line) - 4; ++i)
        at += std::snprintf(line + at, sizeof line - at, " %02X", b[i]);
    return line;
}

} // namespace hx::diag
