/*
 * Bounded reading and writing of zero-terminated text in byte buffers.
 */
#include "hx/wire/bytes.h"

#include <algorithm>
#include <cstring>

namespace hx::wire {

std::string readText(ByteView b, size_t maxLength) {
    // Stops at maxLength, the span's end or the first zero byte, whichever comes first; a
    // maxLength of 0 gives an empty string.
    const size_t limit = std::min(b.size(), maxLength);
    size_t n = 0;
    while (n < limit && b[n] != 0) {
        ++n;
    }
    return std::string(reinterpret_cast<const char*>(b.data()), n);
}

size_t copyText(char* dst, size_t dstSize, std::string_view text) {
    if (dst == nullptr || dstSize == 0) {
        return 0;
    }
    // Keeps one byte for the terminator: dstSize 4 with "hello" copies "hel" and returns 3.
    const size_t n = std::min(text.size(), dstSize - 1);
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
    return n;
}

} // namespace hx::wire
