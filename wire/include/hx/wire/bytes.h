#pragma once
// Big-endian number access and bounded text handling over byte spans.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hx::wire {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline uint16_t getU16(ByteView b, size_t at) {
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
inline uint32_t getU32(ByteView b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           uint32_t{b[at + 3]};
}
inline void putU16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
inline void putU32(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
inline void putText(Bytes& out, std::string_view text, bool terminate = true) {
    out.insert(out.end(), text.begin(), text.end());
    if (terminate) {
        out.push_back(0);
    }
}

// Views between the platform's std::byte buffers and the wire's uint8_t ones.
inline ByteView asWire(std::span<const std::byte> b) {
    return {reinterpret_cast<const uint8_t*>(b.data()), b.size()};
}
inline std::span<uint8_t> asWritableWire(std::span<std::byte> b) {
    return {reinterpret_cast<uint8_t*>(b.data()), b.size()};
}

// Text up to the first zero byte or the end of the span, and never longer than maxLength.
std::string readText(ByteView b, size_t maxLength);
// Copies text into a fixed field of dstSize bytes, cutting it to fit; always terminates (when
// dstSize > 0). Returns the number of characters copied.
size_t copyText(char* dst, size_t dstSize, std::string_view text);

} // namespace hx::wire
