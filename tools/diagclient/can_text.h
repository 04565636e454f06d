#pragma once
// The text forms of CAN frames on hx-diag's command line and in its output.
//
//   frame    ID#DATA: 1 to 3 hex digits give an 11-bit identifier, 8 digits a 29-bit one; DATA is
//            0 to 8 bytes (64 on CAN FD) as hex pairs, optionally separated by '.' ("7E0#02.01.0D").
//   filter   ID:MASK, both hex, the identifier width as for frames ("7E8:7FF", "18DAF100:1FFFFF00").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hx/passthru/j2534.h"

namespace hx::diag {

struct CanFrame {
    uint32_t id = 0;
    bool extended = false;
    std::vector<uint8_t> data;
};

struct CanFilterText {
    uint32_t id = 0;
    uint32_t mask = 0;
    bool extended = false;
};

// nullopt when the text is not a frame or holds more than maxData data bytes.
std::optional<CanFrame> parseFrame(std::string_view text, size_t maxData);
std::optional<CanFilterText> parseFilter(std::string_view text);

// The bytes of a pass-thru message for this frame: 4 identifier bytes (big-endian), then the data.
std::vector<uint8_t> messageBytes(const CanFrame& frame);

// One output line for a received or echoed message (no line end):
//   "    12.345678  Rx  7E8       [3]  42 01 0D"; an FD frame is marked "FD" (and "BRS").
std::string formatMessage(const PASSTHRU_MSG& message);

} // namespace hx::diag
