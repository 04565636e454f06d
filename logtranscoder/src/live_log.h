#pragma once

#include "asc_format.h"
#include "output_file.h"
#include "record_queue.h"

#include "hx/logtranscoder/log_transcoder.h"
#include "hx/platform/mutex.h"
#include "hx/platform/timed_mutex.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace hx::lt {

// The live ASC log: callers queue records, one worker writes them as frame lines.
class LiveLog {
public:
    ~LiveLog();

    int start(int format, int append, const char* output, uint32_t maxRecords) HX_EXCLUDES(lifecycle_);
    int record(const void* record) HX_EXCLUDES(queueLock_);
    int stop() HX_EXCLUDES(lifecycle_);

    // How long LogRecord waits for the queue lock.
    static constexpr std::chrono::milliseconds kLockWait{5000};

private:
    void work() HX_EXCLUDES(queueLock_);
    void stopWorker() HX_REQUIRES(lifecycle_) HX_EXCLUDES(queueLock_);

    platform::Mutex lifecycle_; // StartLog and StopLog one at a time
    std::atomic<bool> running_{false};

    platform::TimedMutex queueLock_;
    std::condition_variable_any queueReady_;
    RecordQueue queue_ HX_GUARDED_BY(queueLock_);
    bool stopping_ HX_GUARDED_BY(queueLock_) = false;

    OutputFile out_; // written by the worker only while it runs
    AscWriter writer_;
    std::thread worker_ HX_GUARDED_BY(lifecycle_);
};

// Checks a record's fields: LT_OK or the code LogRecord returns for it.
int validateLogRecord(const LT_LOG_RECORD& record);

} // namespace hx::lt
