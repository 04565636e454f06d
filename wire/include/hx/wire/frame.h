#pragma once
// Transport frame shared by the router link and the VNI link:
//   type (1) | payload length N (2, big-endian) | payload (N) | checksum (1)
// The checksum is the sum of the N+3 preceding bytes modulo 256.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "hx/wire/bytes.h"

namespace hx::wire {

namespace frame {
inline constexpr uint8_t kDiscoveryRequest = 0x00;
inline constexpr uint8_t kOpenRequest = 0x01;
inline constexpr uint8_t kVniToEngine = 0x02;
inline constexpr uint8_t kCloseRequest = 0x03;
inline constexpr uint8_t kDiscoveryResult = 0x10;
inline constexpr uint8_t kOpenResult = 0x11;
inline constexpr uint8_t kCloseResult = 0x13;
inline constexpr uint8_t kVniFromEngine = 0x14;
} // namespace frame

inline constexpr size_t kFrameHeaderSize = 3;
inline constexpr size_t kFrameOverhead = 4; // header + checksum
// Largest data of one VNI message, and its header.
inline constexpr size_t kMaxVniData = 4148;
inline constexpr size_t kVniHeaderSize = 6;
// No frame of either link carries more than one largest VNI message; anything longer is refused.
inline constexpr size_t kMaxFramePayload = kVniHeaderSize + kMaxVniData;

enum class ParseStatus { Ok, NeedMore, Malformed };
enum class FrameFault { None, BadChecksum, TooLong };

struct FrameHeader {
    uint8_t type;
    uint16_t length; // payload length N
    size_t frameSize() const { return size_t{length} + kFrameOverhead; }
};

struct FrameView {
    uint8_t type = 0;
    ByteView payload;
};

struct FrameParse {
    ParseStatus status = ParseStatus::NeedMore;
    FrameFault fault = FrameFault::None;
    FrameView frame;
    // Bytes to drop from the front of the input: the whole frame when Ok or BadChecksum (the
    // stream stays in step); 0 for NeedMore and TooLong (a length that cannot be trusted leaves
    // the stream out of step: drop the link).
    size_t consumed = 0;
    uint8_t computedChecksum = 0;
    uint8_t receivedChecksum = 0;
};

uint8_t checksum(ByteView bytes);

// The first three bytes as a header; nullopt when fewer bytes are given or the length exceeds
// maxPayload.
std::optional<FrameHeader> parseFrameHeader(ByteView bytes, size_t maxPayload = kMaxFramePayload);

// One frame from the front of bytes. The payload view points into bytes.
FrameParse parseFrame(ByteView bytes, size_t maxPayload = kMaxFramePayload);

// A whole frame; nullopt when the payload is longer than maxPayload.
std::optional<Bytes> encodeFrame(uint8_t type, ByteView payload, size_t maxPayload = kMaxFramePayload);

} // namespace hx::wire
