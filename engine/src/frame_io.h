#pragma once
// Reading and writing whole frames on a link socket.
#include "hx/platform/socket.h"
#include "hx/wire/frame.h"

namespace hx::engine {

// Once the first byte of a frame is there, the rest must follow within this time.
inline constexpr platform::Millis kFrameRestTimeout{2000};
inline constexpr platform::Millis kSendTimeout{2000};

enum class ReadOutcome {
    Frame,       // type and payload set
    BadChecksum, // a whole frame arrived and was dropped; the stream is still in step
    Closed,      // the peer or a local shutdown ended the connection
    Broken,      // a length beyond the limit or a frame that stopped half-way: drop the link
};

struct FrameRead {
    ReadOutcome outcome = ReadOutcome::Closed;
    uint8_t type = 0;
    wire::Bytes payload;
};

// Waits without limit for the first byte (a shutdown ends the wait), then reads the rest of the
// frame within kFrameRestTimeout.
FrameRead readFrame(platform::StreamSocket& socket);

bool sendBytes(platform::StreamSocket& socket, wire::ByteView bytes,
               std::optional<platform::Millis> timeout = kSendTimeout);

} // namespace hx::engine
