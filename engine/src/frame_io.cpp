#include "frame_io.h"

namespace hx::engine {

namespace {
platform::IoStatus recvInto(platform::StreamSocket& socket, std::span<uint8_t> into,
                            std::optional<platform::Millis> timeout) {
    return socket.recvExact(std::as_writable_bytes(into), timeout).status;
}
} // namespace

FrameRead readFrame(platform::StreamSocket& socket) {
    FrameRead r;
    wire::Bytes frame(wire::kFrameHeaderSize);
    const auto first = recvInto(socket, std::span(frame).first(1), std::nullopt);
    if (first != platform::IoStatus::Ok) {
        return r; // Closed
    }
    if (recvInto(socket, std::span(frame).subspan(1, 2), kFrameRestTimeout) != platform::IoStatus::Ok) {
        r.outcome = ReadOutcome::Broken;
        return r;
    }
    const auto header = wire::parseFrameHeader(frame);
    if (!header) {
        r.outcome = ReadOutcome::Broken;
        return r;
    }
    frame.resize(header->frameSize());
    if (recvInto(socket, std::span(frame).subspan(wire::kFrameHeaderSize), kFrameRestTimeout) !=
        platform::IoStatus::Ok) {
        r.outcome = ReadOutcome::Broken;
        return r;
    }
    const auto parsed = wire::parseFrame(frame);
    if (parsed.status != wire::ParseStatus::Ok) {
        r.outcome = ReadOutcome::BadChecksum;
        return r;
    }
    r.outcome = ReadOutcome::Frame;
    r.type = parsed.frame.type;
    r.payload.assign(parsed.frame.payload.begin(), parsed.frame.payload.end());
    return r;
}

bool sendBytes(platform::StreamSocket& socket, wire::ByteView bytes,
               std::optional<platform::Millis> timeout) {
    return socket.sendAll(std::as_bytes(bytes), timeout).status == platform::IoStatus::Ok;
}

} // namespace hx::engine
