#pragma once
// The link between a writer that waits for its messages and the write pump that sends them: the
// channel's buffer-empty and pending signals. Messages are known by their queue sequence, so a
// writer waits for its own message rather than for whichever message the pump sent last, and
// reads the device result of that message, not of another channel's.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "hx/platform/mutex.h"

namespace hx::passthru {

class CTransmitTracker {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // A message with this sequence is now in the transmit queue.
    void queued(uint64_t sequence);
    // The pump handed the message to the device, which answered result.
    void sent(uint64_t sequence, uint32_t result);
    // Every message up to this sequence was dropped from the queue unsent.
    void discarded(uint64_t upToSequence);

    // The connection ended: nothing queued will be sent any more, and every waiter is released.
    void close();

    enum class Outcome { Sent, Dropped, TimedOut };
    // Buffer empty: Sent once every queued message was sent or dropped, Dropped when the connection
    // ended, TimedOut at the deadline.
    Outcome waitAllSent(Deadline deadline);

    struct Wait {
        Outcome outcome;
        uint32_t result; // the device's answer when Sent
    };
    // Pending: waits for the message with this sequence.
    Wait waitSent(uint64_t sequence, Deadline deadline);

private:
    platform::Mutex mutex_;
    std::condition_variable changed_;
    uint64_t queued_ HX_GUARDED_BY(mutex_) = 0;     // highest sequence queued
    uint64_t done_ HX_GUARDED_BY(mutex_) = 0;       // highest sequence sent or dropped
    uint64_t lastSent_ HX_GUARDED_BY(mutex_) = 0;   // sequence of the last message the device answered
    uint32_t lastResult_ HX_GUARDED_BY(mutex_) = 0; // its answer
    bool closed_ HX_GUARDED_BY(mutex_) = false;
};

} // namespace hx::passthru
