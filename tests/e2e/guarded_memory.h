#pragma once
// Caller buffers that end right before a page the process may not touch.
#include <cstddef>
#include <cstring>

#include "hx/platform/guarded_memory.h"

namespace hx::e2e {

using platform::GuardedBytes;

// A text of exactly these bytes (no terminator unless it is part of them) before the guard page.
inline char* guardedText(GuardedBytes& bytes, const char* text, size_t length) {
    std::memcpy(bytes.data(), text, length);
    return bytes.as<char>();
}

} // namespace hx::e2e
