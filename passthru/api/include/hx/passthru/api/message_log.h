#pragma once
// Debug-log lines for the messages an application hands to or gets from an entry point, and the
// message-record test every transmit request makes. Only call these after the pointers were checked.
#include <cstdint>

#include "hx/passthru/j2534.h"

namespace hx::passthru {

// The record may be sent: DataSize fits DataBufferSize and a non-empty message has a buffer.
bool isSendableMsg(const PASSTHRU_MSG& msg);

// "ulProtocolID 0x%X Tx Flag 0x%X ulDataSize %lu ulDataBufferSize %lu MsgHandle %lu" and the
// first 15 data bytes.
void logOutgoingMsg(const char* function, const PASSTHRU_MSG& msg);
// The read form with time stamp and receive status.
void logReceivedMsg(const char* function, const PASSTHRU_MSG& msg);
// "Mask ..." / "Pattern ..." lines of a filter message; label is "Mask" or "Pattern".
void logFilterMsg(const char* function, const char* label, const PASSTHRU_MSG& msg);

} // namespace hx::passthru
