#pragma once
// What the filter and repeat sets share: a stored copy of a caller's message and the mask and
// pattern test a received frame goes through.
#include <cstdint>
#include <vector>

#include "hx/passthru/j2534.h"

namespace hx::passthru {

// The protocols whose frames carry a CAN identifier: for them the identifier width (CAN_29BIT_ID)
// of a pattern must agree with the frame's.
bool carriesCanIdentifier(uint32_t protocolId);

// A message header with its own copy of the first DataSize data bytes.
struct StoredMsg {
    PASSTHRU_MSG header{};
    std::vector<uint8_t> data;

    StoredMsg() = default;
    explicit StoredMsg(const PASSTHRU_MSG& msg);
    // The copy as a message record (its DataBuffer points into data).
    PASSTHRU_MSG view() const;
};

// The frame has at least the pattern's bytes, every masked byte equals the pattern's, and for the
// CAN group the identifier widths agree. A pattern without bytes matches nothing.
bool matchesMaskAndPattern(const StoredMsg& mask, const StoredMsg& pattern, const PASSTHRU_MSG& frame);

} // namespace hx::passthru
