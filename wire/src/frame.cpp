/*
 * Splits and builds link frames: a type byte, a 16-bit payload length at offset 1, the payload,
 * and a final checksum byte covering every byte before it. parseFrame checks the header through
 * parseFrameHeader, waits until the whole frame is buffered, then verifies the checksum;
 * encodeFrame writes the same layout.
 */
#include "hx/wire/frame.h"

namespace hx::wire {

uint8_t checksum(ByteView bytes) {
    // Byte sum modulo 256: bytes FF and 02 add to 0x101, which truncates to 01.
    unsigned sum = 0;
    for (uint8_t b : bytes) {
        sum += b;
    }
    return static_cast<uint8_t>(sum);
}

std::optional<FrameHeader> parseFrameHeader(ByteView bytes, size_t maxPayload) {
    if (bytes.size() < kFrameHeaderSize) {
        return std::nullopt;
    }
    FrameHeader h{bytes[0], getU16(bytes, 1)};
    if (h.length > maxPayload) {
        return std::nullopt;
    }
    return h;
}

FrameParse parseFrame(ByteView bytes, size_t maxPayload) {
    FrameParse r;
    if (bytes.size() < kFrameHeaderSize) {
        return r; // NeedMore
    }
    const auto header = parseFrameHeader(bytes, maxPayload);
    if (!header) {
        r.status = ParseStatus::Malformed;
        r.fault = FrameFault::TooLong;
        return r;
    }
    const size_t size = header->frameSize();
    if (bytes.size() < size) {
        return r; // NeedMore
    }
    r.computedChecksum = checksum(bytes.first(size - 1));
    r.receivedChecksum = bytes[size - 1];
    // Set before the checksum test, so a caller can step past a frame with a bad checksum by its
    // full size.
    r.consumed = size;
    if (r.computedChecksum != r.receivedChecksum) {
        r.status = ParseStatus::Malformed;
        r.fault = FrameFault::BadChecksum;
        return r;
    }
    r.status = ParseStatus::Ok;
    r.frame = {header->type, bytes.subspan(kFrameHeaderSize, header->length)};
    return r;
}

std::optional<Bytes> encodeFrame(uint8_t type, ByteView payload, size_t maxPayload) {
    // The length field holds 16 bits, so a larger payload cannot be described whatever maxPayload
    // allows.
    if (payload.size() > maxPayload || payload.size() > 0xFFFF) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(payload.size() + kFrameOverhead);
    out.push_back(type);
    putU16(out, static_cast<uint16_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(checksum(out));
    return out;
}

} // namespace hx::wire
