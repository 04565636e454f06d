#pragma once
// Which protocols cannot be open at the same time (they share pins or the bus hardware), and how
// many channels of one protocol may be open.
#include <cstdint>

namespace hx::passthru {

// True when a new physical channel of newProtocol is refused because a channel of openProtocol
// (physical or logical) is open.
bool protocolsConflict(uint32_t newProtocol, uint32_t openProtocol);

// How many physical channels of the protocol may be open at once.
uint32_t maxOpenChannels(uint32_t protocolId);

} // namespace hx::passthru
