#pragma once
// A test partner on a serial bus (SCI, GM UART, DIAG-H, J1708). `echo` sends every message it
// hears back unchanged. `peer` answers every message with its first byte plus 0x40 and, when it
// has two or more bytes, its last byte minus 0x40: the byte sum stays the same, so a message that
// ends in the two's-complement checksum these buses use gets an answer that does too. Answers go
// response_delay_ms after the message.
#include "byte_ecu.h"

namespace hx::engine {

class SerialPeer final : public ByteNode {
public:
    SerialPeer(ByteBus& bus, const ByteEcuSetup& setup);
    ~SerialPeer() override;
    SerialPeer(const SerialPeer&) = delete;
    SerialPeer& operator=(const SerialPeer&) = delete;

    void onMessage(const ByteMessage& m) override;

private:
    ByteBus& bus_;
    const bool echo_;
    ByteAnswers answers_;
};

} // namespace hx::engine
