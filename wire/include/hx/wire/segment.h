#pragma once
// Segmented transfers from the engine, with every length from the wire bounded.
//
// InboundReassembler: notification 239 (data byte 0 = segment type)
//   1 whole:        the rest is one message
//   2 start:        [1] transfer id, [2..5] total length
//   3 continuation: [1] transfer id, [2..3] segment number (0, 1, ...), data from [4]
//
// SegmentSlots: request 238 answered with 237 (data byte 0 = segment type)
//   1 whole:        the rest goes to the receiver directly
//   2 allocate:     reply [2, slot]
//   3 announce:     [1] slot, [2..5] total length, [6..7] segment size; exactly 8 bytes
//   4 segment:      [1] slot, [2..3] segment number, data from [4]
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "hx/wire/bytes.h"

namespace hx::wire {

namespace seg {
inline constexpr uint8_t kWhole = 1;
inline constexpr uint8_t kStart = 2;
inline constexpr uint8_t kContinuation = 3;
inline constexpr uint8_t kAllocate = 2;
inline constexpr uint8_t kAnnounce = 3;
inline constexpr uint8_t kSegment = 4;
} // namespace seg

// No reassembled message may exceed this; a larger announced total is refused.
inline constexpr uint32_t kMaxSegmentedTotal = 1u << 20;
// At most this many reassemblies in progress; starting another drops the one idle longest.
inline constexpr size_t kMaxOpenReassemblies = 16;
inline constexpr size_t kSegmentSlotCount = 15;

// The receiver's local error reports (without terminator).
inline constexpr std::string_view kSegmentOutOfOrderText = "Memory not allocated in pucMsg";
inline constexpr std::string_view kSegmentWithoutStartText =
    "Segment Number and Number of Segments don't match";

enum class SegmentOutcome {
    Whole,      // message: the rest of a whole-in-one notification
    Started,    // a buffer now waits for continuations
    Pending,    // continuation accepted, more to come
    Complete,   // message: the reassembled whole
    OutOfOrder, // segment number not the next expected (reassembly dropped)
    NoStart,    // continuation without a started buffer
    Refused,    // malformed: too short, total 0 or above kMaxSegmentedTotal, overrun of the total,
                // unknown segment type (any reassembly in progress for the pair is dropped)
};

struct SegmentResult {
    SegmentOutcome outcome;
    Bytes message; // Whole and Complete
};

class InboundReassembler {
public:
    using Clock = std::chrono::steady_clock;
    SegmentResult feed(uint8_t module, ByteView data, Clock::time_point now = Clock::now());
    size_t openCount() const { return open_.size(); }

private:
    struct Transfer {
        uint32_t total = 0;
        uint16_t nextSegment = 0;
        Bytes buffer;
        Clock::time_point lastUse;
    };
    std::map<std::pair<uint8_t, uint8_t>, Transfer> open_;
};

enum class SlotOutcome {
    Whole,     // pass data (after the type byte) to the receiver
    Allocated, // reply {2, slot}
    Announced, // accepted; pass the request on to the receiver
    Segment,   // accepted; pass data (after the 4-byte segment header) on
    LastSegment,
    Refused, // answer with the error reply
};

struct SlotResult {
    SlotOutcome outcome;
    uint8_t slot = 0;
    ByteView data; // Whole / Segment / LastSegment: the payload bytes, pointing into the input
};

class SegmentSlots {
public:
    using Clock = std::chrono::steady_clock;
    SlotResult feed(ByteView data, Clock::time_point now = Clock::now());
    bool isAllocated(uint8_t slot) const { return slot < kSegmentSlotCount && slots_[slot].allocated; }

private:
    struct Slot {
        bool allocated = false;
        bool announced = false;
        uint32_t total = 0;
        uint16_t segmentSize = 0;
        uint32_t segments = 0;
        uint32_t received = 0; // segments
        uint32_t receivedBytes = 0;
        Clock::time_point lastUse;
    };
    std::array<Slot, kSegmentSlotCount> slots_{};
};

} // namespace hx::wire
