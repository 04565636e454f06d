#pragma once
// The status PassThruSelect answers once its polling ended.
#include <cstddef>
#include <cstdint>

namespace hx::passthru {

// With a threshold, nothing ready is an empty buffer; with a time-out as well, fewer ready
// channels than the threshold is a time-out. Everything else succeeds.
uint32_t selectResult(size_t readyCount, uint32_t threshold, uint32_t timeoutMs);

} // namespace hx::passthru
