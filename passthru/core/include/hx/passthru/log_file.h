#pragma once
// What the debug log and the data log share: the open file, its lock, the header and trailer, and
// trimming to the size limit at close.
//
// The lock is a timed mutex that lives as long as the log object, so a writer never meets a lock
// that a concurrent close destroyed. A writer that cannot get it within 1000 ms drops its line.
// A close that cannot get it leaves a request behind; whoever holds the lock finishes the close
// when done, so the file is never closed under a writer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "hx/passthru/timed_lock.h"
#include "hx/platform/clock.h"

namespace hx::passthru {

// Bit 31 of the level mask: open for appending instead of truncating.
inline constexpr uint32_t kLogAppendBit = 0x80000000u;
// Bytes kept beyond the size limit when trimming.
inline constexpr uint64_t kLogTrimSlack = 144;
inline constexpr std::chrono::milliseconds kLogLockWait{1000};

// "%2d:%02d:%02d %s - %02d/%02d/%d" on a 12-hour clock (0 stays 0, 12 stays 12, PM from 12).
std::string logTimeText(const hx::platform::LocalTime& time);

// Keeps the first headerLines lines and the tail of at most limitKB * 1024 + 144 bytes, starting at
// the next full line. Returns false (and leaves the file as it was) when it cannot trim.
bool trimLogFile(const std::filesystem::path& path, uint32_t limitKB, int headerLines);

class LogFile {
public:
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens (append when bit 31 of levelMask is set) and writes the header; succeeds at once when
    // already open. False when the file cannot be opened: the log then stays closed.
    bool open(const std::filesystem::path& path, uint32_t levelMask, const std::filesystem::path& libraryPath,
              uint32_t sizeLimitKB);
    // Writes the trailer, closes and trims. Does nothing when closed.
    void close();
    bool isOpen() const;
    std::filesystem::path path() const;
    uint32_t levelMask() const;

protected:
    enum class Kind { Debug, Data };
    explicit LogFile(Kind kind);

    // Runs write under the lock with the open file; false when closed or the lock timed out.
    template <typename Fn> bool withFile(Fn&& write) {
        if (!open_.load(std::memory_order_acquire))
            return false;
        if (!mutex_.try_lock_for(kLogLockWait))
            return false;
        TimedLockHold hold(mutex_, std::adopt_lock);
        bool written = false;
        if (file_) {
            write(file_.get());
            std::fflush(file_.get());
            written = true;
        }
        finishPendingClose();
        return written;
    }

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    void writeHeader(const std::filesystem::path& libraryPath) HX_REQUIRES(mutex_);
    void closeLocked() HX_REQUIRES(mutex_);
    void finishPendingClose() HX_REQUIRES(mutex_);
    int headerLineCount() const;

    const Kind kind_;
    mutable TimedLock mutex_;
    std::unique_ptr<std::FILE, FileCloser> file_ HX_GUARDED_BY(mutex_);
    std::atomic<bool> open_{false};
    std::atomic<bool> closeRequested_{false};
    std::atomic<uint32_t> levelMask_{0};
    uint32_t sizeLimitKB_ HX_GUARDED_BY(mutex_) = 0;
    std::filesystem::path path_ HX_GUARDED_BY(mutex_);
};

} // namespace hx::passthru
