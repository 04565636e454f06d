/*
 * Reassembles segmented messages under two schemes, with the first input byte choosing the kind of
 * segment and a whole-message kind bypassing all state. InboundReassembler keys each transfer by
 * module and a transfer id byte and copies chunks into a buffer in strict index order. It returns
 * the message once exactly the announced total has arrived. SegmentSlots hands out numbered slots,
 * takes an announced total and segment size, and passes each chunk back as a view into its input,
 * freeing the slot after the last counted segment.
 */
#include "hx/wire/segment.h"

#include <algorithm>

#include "hx/wire/codes.h"

namespace hx::wire {

SegmentResult InboundReassembler::feed(uint8_t module, ByteView data, Clock::time_point now) {
    if (data.empty()) {
        return {SegmentOutcome::Refused, {}};
    }
    switch (data[0]) {
    case seg::kWhole:
        return {SegmentOutcome::Whole, Bytes(data.begin() + 1, data.end())};
    case seg::kStart: {
        if (data.size() < 6) {
            return {SegmentOutcome::Refused, {}};
        }
        // A start carries the id at 1 and a 32-bit total at 2; a new start for a live key replaces
        // that transfer.
        const auto key = std::make_pair(module, data[1]);
        const uint32_t total = getU32(data, 2);
        if (total == 0 || total > kMaxSegmentedTotal) {
            // A bad start also discards any transfer already running under this key.
            open_.erase(key);
            return {SegmentOutcome::Refused, {}};
        }
        // When the table is full, the least recently used transfer is evicted to make room.
        if (!open_.contains(key) && open_.size() >= kMaxOpenReassemblies) {
            auto oldest = std::min_element(open_.begin(), open_.end(), [](const auto& a, const auto& b) {
                return a.second.lastUse < b.second.lastUse;
            });
            open_.erase(oldest);
        }
        open_[key] = Transfer{total, 0, {}, now};
        return {SegmentOutcome::Started, {}};
    }
    case seg::kContinuation: {
        if (data.size() < 4) {
            return {SegmentOutcome::Refused, {}};
        }
        const auto it = open_.find(std::make_pair(module, data[1]));
        if (it == open_.end()) {
            return {SegmentOutcome::NoStart, {}};
        }
        Transfer& t = it->second;
        // Any gap or repeat abandons the whole transfer, so later continuations for it get
        // NoStart.
        if (getU16(data, 2) != t.nextSegment) {
            open_.erase(it);
            return {SegmentOutcome::OutOfOrder, {}};
        }
        const auto chunk = data.subspan(4);
        if (t.buffer.size() + chunk.size() > t.total) {
            open_.erase(it);
            return {SegmentOutcome::Refused, {}};
        }
        t.buffer.insert(t.buffer.end(), chunk.begin(), chunk.end());
        ++t.nextSegment;
        t.lastUse = now;
        if (t.buffer.size() == t.total) {
            Bytes whole = std::move(t.buffer);
            open_.erase(it);
            return {SegmentOutcome::Complete, std::move(whole)};
        }
        return {SegmentOutcome::Pending, {}};
    }
    default:
        return {SegmentOutcome::Refused, {}};
    }
}

SlotResult SegmentSlots::feed(ByteView data, Clock::time_point now) {
    if (data.empty()) {
        return {SlotOutcome::Refused};
    }
    switch (data[0]) {
    case seg::kWhole:
        return {SlotOutcome::Whole, 0, data.subspan(1)};
    case seg::kAllocate: {
        for (auto& s : slots_) {
            // Idle slots are reclaimed first, so a full table can still allocate if a holder has
            // been quiet longer than kSegmentSlotIdleTimeout.
            if (s.allocated && now - s.lastUse > kSegmentSlotIdleTimeout) {
                s = Slot{};
            }
        }
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (!slots_[i].allocated) {
                slots_[i] = Slot{};
                slots_[i].allocated = true;
                slots_[i].lastUse = now;
                return {SlotOutcome::Allocated, static_cast<uint8_t>(i)};
            }
        }
        return {SlotOutcome::Refused};
    }
    case seg::kAnnounce: {
        if (data.size() != 8 || !isAllocated(data[1])) {
            return {SlotOutcome::Refused};
        }
        Slot& s = slots_[data[1]];
        const uint32_t total = getU32(data, 2);
        const uint16_t size = getU16(data, 6);
        // A slot may be re-announced only before its first segment arrives.
        if (s.received != 0 || total == 0 || total > kMaxSegmentedTotal || size == 0) {
            return {SlotOutcome::Refused, data[1]};
        }
        s.announced = true;
        s.total = total;
        s.segmentSize = size;
        // Ceiling division: a total of 1000 with size 256 gives 4 segments, the last carrying 232
        // bytes.
        s.segments = (total + size - 1) / size;
        s.lastUse = now;
        return {SlotOutcome::Announced, data[1]};
    }
    case seg::kSegment: {
        if (data.size() < 4 || !isAllocated(data[1])) {
            return {SlotOutcome::Refused};
        }
        const uint8_t slot = data[1];
        Slot& s = slots_[slot];
        const auto chunk = data.subspan(4);
        // Chunks may be shorter than segmentSize, and completion is counted in segments, not
        // bytes.
        if (!s.announced || s.received >= s.segments || chunk.size() > s.segmentSize ||
            s.receivedBytes + chunk.size() > s.total) {
            return {SlotOutcome::Refused, slot};
        }
        ++s.received;
        s.receivedBytes += static_cast<uint32_t>(chunk.size());
        s.lastUse = now;
        if (s.received == s.segments) {
            // The slot is freed before returning; chunk still points into data, not into the slot.
            s = Slot{};
            return {SlotOutcome::LastSegment, slot, chunk};
        }
        return {SlotOutcome::Segment, slot, chunk};
    }
    default:
        return {SlotOutcome::Refused};
    }
}

} // namespace hx::wire
