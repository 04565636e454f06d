/*
 * Encodes and decodes VNI messages: four single-byte fields (command, sequence, source,
 * destination), then a 16-bit data length at offset 4, then the data. encodeVniFrame wraps an
 * encoded message as a link frame payload.
 */
#include "hx/wire/vni.h"

namespace hx::wire {

VniParse parseVniMessage(ByteView p) {
    VniParse r;
    if (p.size() < kVniHeaderSize) {
        return r; // TooShort
    }
    VniHeader h{p[0], p[1], p[2], p[3], getU16(p, 4)};
    // Stored before the checks, so a caller can still see the header when the message is refused.
    r.message.header = h;
    if (h.inputSize > kMaxVniData) {
        r.fault = VniFault::TooLong;
        return r;
    }
    // The length must match the bytes present exactly, so trailing bytes are an error rather than
    // being ignored.
    if (p.size() != kVniHeaderSize + h.inputSize) {
        r.fault = VniFault::SizeMismatch;
        return r;
    }
    r.status = ParseStatus::Ok;
    r.fault = VniFault::None;
    r.message.data = p.subspan(kVniHeaderSize, h.inputSize);
    return r;
}

std::optional<Bytes> encodeVniMessage(const VniHeader& h, ByteView data) {
    if (data.size() > kMaxVniData) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(kVniHeaderSize + data.size());
    out.push_back(h.command);
    out.push_back(h.sequence);
    out.push_back(h.source);
    out.push_back(h.destination);
    putU16(out, static_cast<uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::optional<Bytes> encodeVniFrame(uint8_t frameType, const VniHeader& h, ByteView data) {
    auto msg = encodeVniMessage(h, data);
    if (!msg) {
        return std::nullopt;
    }
    return encodeFrame(frameType, *msg);
}

} // namespace hx::wire
