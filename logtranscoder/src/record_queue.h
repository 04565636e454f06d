#pragma once

#include "hx/logtranscoder/log_transcoder.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace hx::lt {

// The live log's records waiting to be written, at most a fixed count: when it is full the
// oldest record makes room for the new one (a recorder wants the latest traffic). Not locked:
// its owner holds the lock.
class RecordQueue {
public:
    explicit RecordQueue(size_t capacity = 1) { reset(capacity); }

    // Empties the queue and sets its capacity (0 counts as 1).
    void reset(size_t capacity) {
        records_.clear();
        capacity_ = capacity == 0 ? 1 : capacity;
        dropped_ = 0;
    }
    void push(const LT_LOG_RECORD& record) {
        while (records_.size() >= capacity_) {
            records_.pop_front();
            ++dropped_;
        }
        records_.push_back(record);
    }
    // Moves every waiting record, oldest first, to `out` (replacing its content).
    void takeAll(std::vector<LT_LOG_RECORD>& out) {
        out.assign(records_.begin(), records_.end());
        records_.clear();
    }
    bool empty() const { return records_.empty(); }
    // Records dropped to make room since the last reset.
    uint64_t dropped() const { return dropped_; }

private:
    std::deque<LT_LOG_RECORD> records_;
    size_t capacity_ = 1;
    uint64_t dropped_ = 0;
};

} // namespace hx::lt
