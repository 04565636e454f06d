#pragma once
// The VNI message: the payload of every VNI-link frame (0x02 to the engine, 0x14 from it).
//   command (1) | sequence (1) | source id (1) | destination id (1) | data size n (2) | data (n)
#include <cstdint>
#include <optional>

#include "hx/wire/bytes.h"
#include "hx/wire/codes.h"
#include "hx/wire/frame.h"

namespace hx::wire {

struct VniHeader {
    uint8_t command = 0;
    uint8_t sequence = 0;
    uint8_t source = 0;
    uint8_t destination = 0;
    uint16_t inputSize = 0; // as read from the wire; ignored by the encoders
};

struct VniMessage {
    VniHeader header;
    ByteView data; // points into the parsed payload
};

enum class VniFault {
    None,
    TooShort,     // fewer than 6 bytes: no header
    TooLong,      // declared data size above kMaxVniData
    SizeMismatch, // header intact, but the payload length is not header + declared data size
};

struct VniParse {
    ParseStatus status = ParseStatus::Malformed;
    VniFault fault = VniFault::TooShort;
    // Ok: header and data. SizeMismatch: the header only (data empty), so the receiver can report
    // the fault against the message's codes.
    VniMessage message;
};

// The local error report a receiver raises for SizeMismatch (without its terminator: 37 + 1 bytes).
inline constexpr std::string_view kSizeMismatchText = "Packet Size and Data Size don't match";

VniParse parseVniMessage(ByteView payload);
// A frame's whole VNI message; nullopt when the data is longer than kMaxVniData.
std::optional<Bytes> encodeVniMessage(const VniHeader& header, ByteView data);
// A whole frame (type frame::kVniToEngine or frame::kVniFromEngine) holding one VNI message.
std::optional<Bytes> encodeVniFrame(uint8_t frameType, const VniHeader& header, ByteView data);

} // namespace hx::wire
