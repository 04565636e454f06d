/*
 * Runs the live ASC log. start opens the output, writes the header unless appending and launches
 * one worker thread. record checks a caller's struct and queues a copy under a timed lock, and the
 * worker takes queued records in batches, writes them as frames and flushes each batch. stop marks
 * the queue as stopping, joins the worker once it has drained the queue, notes dropped records and
 * writes the footer before committing. lifecycle_ keeps start and stop apart, while running_ lets
 * record refuse calls without that lock.
 */
#include "live_log.h"

#include "conversion_table.h"

#include <cmath>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

namespace hx::lt {

// Finishes a log left running; when none is running, stop just returns LT_LIVE_NOT_STARTED.
LiveLog::~LiveLog() {
    stop();
}

int validateLogRecord(const LT_LOG_RECORD& record) {
    // Length and identifier kind errors give LT_BAD_FRAME, while direction, time and channel
    // errors give LT_MALFORMED_FRAME; a NaN or infinite time stamp fails isfinite.
    if (record.DataLength > kMaxDataBytes ||
        (record.IdentifierKind != static_cast<uint32_t>(IdKind::Standard) &&
         record.IdentifierKind != static_cast<uint32_t>(IdKind::Extended))) {
        return LT_BAD_FRAME;
    }
    if ((record.Direction != static_cast<uint32_t>(Direction::Rx) &&
         record.Direction != static_cast<uint32_t>(Direction::Tx)) ||
        !std::isfinite(record.Timestamp) || record.Timestamp < 0.0 || record.Timestamp > kMaxTimeSeconds ||
        record.Channel > 0x7FFFFFFF) {
        return LT_MALFORMED_FRAME;
    }
    // An identifier wider than its kind would be printed as something the bus never carried.
    const uint32_t widest =
        record.IdentifierKind == static_cast<uint32_t>(IdKind::Extended) ? 0x1FFFFFFF : 0x7FF;
    if (record.Identifier > widest) {
        return LT_BAD_FRAME;
    }
    return LT_OK;
}

int LiveLog::start(int format, int append, const char* output, uint32_t maxRecords) {
    if (format != LT_LIVE_FORMAT_ASC) {
        return LT_UNKNOWN_TYPE;
    }
    platform::MutexLock lifecycle(lifecycle_);
    if (running_) {
        return LT_LIVE_ALREADY_RUNNING;
    }
    // The name is checked before opening, so a bad name never creates or truncates a file.
    if (const int code = checkFileName(output, "asc", true, LT_OUTPUT_UNAVAILABLE); code != LT_OK) {
        return code;
    }
    if (!out_.openDirect(output, append != 0)) {
        return LT_OUTPUT_UNAVAILABLE;
    }
    // Only a new file gets the header, flushed at once so a write failure is reported before any
    // record is accepted.
    if (append == 0) {
        OutputContext context;
        context.start = localNow();
        writer_.writeHeader(out_, context);
        if (!out_.flush()) {
            out_.discard(true);
            return LT_OUTPUT_UNAVAILABLE;
        }
    }
    {
        platform::TimedMutexLock guard(queueLock_);
        // The queue is reset and stopping_ cleared before the worker starts, so it never sees the
        // stop request of an earlier run.
        queue_.reset(maxRecords);
        stopping_ = false;
    }
    try {
        worker_ = std::thread(&LiveLog::work, this);
    } catch (const std::system_error&) {
        // When no thread can be created the output is discarded and running_ stays false.
        out_.discard(append == 0);
        return LT_LIVE_ALLOC_FAILED;
    }
    // Set only after the worker exists, so record never queues for a thread that is not there.
    running_ = true;
    return LT_OK;
}

int LiveLog::record(const void* record) {
    if (record == nullptr) {
        return LT_MALFORMED_FRAME;
    }
    uint32_t version = 0;
    // Only the leading 32-bit version is read first; the whole struct is copied only once the
    // version is 0.
    std::memcpy(&version, record, sizeof version);
    if (version != 0) {
        return LT_UNKNOWN_TYPE;
    }
    if (!running_) {
        return LT_LIVE_NOT_STARTED;
    }
    LT_LOG_RECORD copy;
    std::memcpy(&copy, record, sizeof copy);
    if (const int code = validateLogRecord(copy); code != LT_OK) {
        return code;
    }
    // Timed against the system clock: the steady-clock variant goes through a lock call that
    // the thread sanitizer of our tool chain does not see, and would report every record.
    if (!queueLock_.try_lock_until(std::chrono::system_clock::now() + kLockWait)) {
        return LT_LIVE_LOCK_TIMEOUT;
    }
    platform::TimedMutexLock lock(queueLock_, std::adopt_lock);
    // Checked again under the lock, since stop may have begun between the running_ test and taking
    // the lock.
    if (stopping_ || !running_) {
        return LT_LIVE_NOT_STARTED;
    }
    try {
        queue_.push(copy);
    } catch (const std::bad_alloc&) {
        return LT_LIVE_RECORD_ALLOC;
    }
    // Unlocking before the notify lets the woken worker take the lock at once.
    lock.unlock();
    queueReady_.notify_one();
    return LT_OK;
}

void LiveLog::work() {
    std::vector<LT_LOG_RECORD> batch;
    OutputContext context;
    while (true) {
        bool stopping = false;
        {
            platform::TimedMutexLock lock(queueLock_);
            // The predicate covers spurious wakeups; takeAll moves every queued record into batch,
            // so frames are written in queue order.
            queueReady_.wait(lock, [this]() HX_REQUIRES(queueLock_) { return stopping_ || !queue_.empty(); });
            queue_.takeAll(batch);
            // Read in the same lock hold as the take, and record refuses to push once stopping_ is
            // set, so the batch taken with it is the last one.
            stopping = stopping_;
        }
        for (const LT_LOG_RECORD& r : batch) {
            FrameRecord frame;
            // Live time stamps are only doubles, so exactMicros stays false and writers use time.
            frame.time = r.Timestamp;
            frame.channel = r.Channel;
            frame.identifier = r.Identifier;
            frame.kind = static_cast<IdKind>(r.IdentifierKind);
            frame.direction = static_cast<Direction>(r.Direction);
            frame.length = static_cast<uint8_t>(r.DataLength);
            std::memcpy(frame.data, r.Data, frame.length);
            writer_.writeFrame(out_, frame, context);
        }
        // Each batch reaches the file at once: a reader of the live log sees it grow.
        if (!batch.empty()) {
            out_.flush();
        }
        if (stopping) {
            return;
        }
    }
}

void LiveLog::stopWorker() {
    {
        platform::TimedMutexLock lock(queueLock_);
        stopping_ = true;
    }
    queueReady_.notify_one();
    // The worker only drains what is queued and ends: the join is bounded by that work.
    worker_.join();
}

int LiveLog::stop() {
    platform::MutexLock lifecycle(lifecycle_);
    if (!running_) {
        return LT_LIVE_NOT_STARTED;
    }
    // Cleared before the join, so new record calls return at once without waiting for the queue
    // lock.
    running_ = false;
    stopWorker();
    uint64_t dropped = 0;
    {
        platform::TimedMutexLock lock(queueLock_);
        // Read after the join, when no record can still be pushed, so the count is final.
        dropped = queue_.dropped();
    }
    if (dropped > 0) {
        out_.put("// ");
        out_.putUnsigned(dropped);
        out_.put(" records dropped: the record buffer was full\n");
    }
    writer_.writeFooter(out_, OutputContext{});
    // The commit's result alone decides between LT_OK and LT_FOOTER_WRITE_FAILED.
    const bool written = out_.commit();
    return written ? LT_OK : LT_FOOTER_WRITE_FAILED;
}

} // namespace hx::lt
