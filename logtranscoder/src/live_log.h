#pragma once

#include "asc_format.h"
#include "output_file.h"
#include "record_queue.h"

#include "hx/logtranscoder/log_transcoder.h"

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

    int start(int format, int append, const char* output, uint32_t maxRecords);
    int record(const void* record);
    int stop();

    // How long LogRecord waits for the queue lock.
    static constexpr std::chrono::milliseconds kLockWait{5000};

private:
    void work();
    void stopWorker();

    std::mutex lifecycle_; // StartLog and StopLog one at a time
    std::atomic<bool> running_{false};

    std::timed_mutex queueLock_;
    std::condition_variable_any queueReady_;
    RecordQueue queue_;
    bool stopping_ = false;

    OutputFile out_; // written by the worker only while it runs
    AscWriter writer_;
    std::thread worker_;
};

// Checks a record's fields: LT_OK or the code LogRecord returns for it.
int validateLogRecord(const LT_LOG_RECORD& record);

} // namespace hx::lt
