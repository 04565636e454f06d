// Checksums of the byte buses and the byte filters.
#include "byte_port.h"

namespace hx::engine {

uint8_t byteChecksum(ByteChecksum kind, wire::ByteView bytes) {
    uint8_t sum = 0;
    switch (kind) {
    case ByteChecksum::None:
        return 0;
    case ByteChecksum::Sum:
    case ByteChecksum::Complement:
        for (const uint8_t b : bytes) {
            sum = static_cast<uint8_t>(sum + b);
        }
        return kind == ByteChecksum::Sum ? sum : static_cast<uint8_t>(-sum);
    case ByteChecksum::J1850Crc: {
        // CRC-8, polynomial x^8 + x^4 + x^3 + x^2 + 1, preset to all ones, sent inverted.
        uint8_t crc = 0xFF;
        for (const uint8_t b : bytes) {
            crc ^= b;
            for (int bit = 0; bit < 8; ++bit) {
                crc = static_cast<uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x1D : crc << 1);
            }
        }
        return static_cast<uint8_t>(~crc);
    }
    }
    return 0;
}

wire::Bytes withChecksum(ByteChecksum kind, wire::ByteView bytes) {
    wire::Bytes out(bytes.begin(), bytes.end());
    if (kind != ByteChecksum::None) {
        out.push_back(byteChecksum(kind, bytes));
    }
    return out;
}

std::optional<wire::Bytes> withoutChecksum(ByteChecksum kind, wire::ByteView bytes) {
    if (kind == ByteChecksum::None) {
        return wire::Bytes(bytes.begin(), bytes.end());
    }
    if (bytes.size() < 2) {
        return std::nullopt;
    }
    const auto body = bytes.first(bytes.size() - 1);
    if (byteChecksum(kind, body) != bytes.back()) {
        return std::nullopt;
    }
    return wire::Bytes(body.begin(), body.end());
}

bool ByteFilter::matches(wire::ByteView message) const {
    if (message.size() < mask.size()) {
        return false;
    }
    for (size_t i = 0; i < mask.size(); ++i) {
        if (((message[i] ^ pattern[i]) & mask[i]) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace hx::engine
