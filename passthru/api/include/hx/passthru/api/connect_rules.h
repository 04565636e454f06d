#pragma once
// The argument rules of PassThruConnect that need no device: the connector test and the
// connect-flag table with the forcing of the both-identifiers flag.
#include <cstdint>

namespace hx::passthru {

// ERR_PIN_INVALID unless the connector is one the library accepts (0x8013 skips the test).
uint32_t checkConnector(uint32_t protocolId, uint32_t connector);

struct ConnectFlagsResult {
    uint32_t code;  // STATUS_NOERROR, ERR_INVALID_FLAGS or ERR_NOT_SUPPORTED
    uint32_t flags; // the flags the channel receives (both-identifiers forced where it applies)
};
// Applies the rules in their fixed order: Ethernet-family flag, J1939-family flag, K-line-only
// flag, both-identifiers flag (and its forcing), no-checksum flag, 29-bit flag, then the 29-bit
// rules of the J1939 and TP 2.0 families.
ConnectFlagsResult applyConnectFlagRules(uint32_t protocolId, uint32_t flags);

// Protocols whose SET_CONFIG is passed on to their logical channels.
bool isCanGroupProtocol(uint32_t protocolId);

} // namespace hx::passthru
