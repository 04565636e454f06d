/*
 * Opens, heads, closes and trims the debug and data log files under one TimedLock whose waits are
 * bounded by kLogLockWait. open_ mirrors whether file_ is set, so withFile can skip the lock for a
 * closed log. closeRequested_ lets a close that could not get the lock be finished by whoever
 * holds it. Closing writes a trailer, releases the file, then trims it to the size limit while
 * keeping the header lines.
 */
#include <cinttypes>

#include "hx/passthru/log_file.h"
#include "hx/platform/module.h"
#include "hx/platform/open_file.h"

namespace hx::passthru {

namespace {
constexpr const char* kSeparatorSegment = "================================================";
constexpr const char* kSeparatorEnd = "==================================================\n";
// The version text of the header is cut like the fixed buffer it comes from.
constexpr size_t kVersionTextMax = 98;
} // namespace

LogFile::LogFile(Kind kind) : kind_(kind) {}

LogFile::~LogFile() {
    // Without the lock, no trailer is written and no trimming happens. The file_ member is still
    // closed by its deleter when it is destroyed.
    if (!mutex_.try_lock_for(kLogLockWait))
        return;
    TimedLockHold hold(mutex_, std::adopt_lock);
    closeLocked();
}

int LogFile::headerLineCount() const {
    // Matches writeHeader. The debug log has the opening line, version, size, modified time and
    // separator, which is 5 lines. The data log adds a blank line and the column heading, which
    // makes 7.
    return kind_ == Kind::Debug ? 5 : 7;
}

bool LogFile::open(const std::filesystem::path& path, uint32_t levelMask,
                   const std::filesystem::path& libraryPath, uint32_t sizeLimitKB) {
    if (!mutex_.try_lock_for(kLogLockWait))
        return false;
    TimedLockHold hold(mutex_, std::adopt_lock);
    // A close left pending earlier is finished first, so this call opens a fresh file instead of
    // finding the old one still set.
    finishPendingClose();
    // When already open, the new path, mask and size limit are ignored.
    if (file_)
        return true;
    // "ab" appends to an existing file, while "wb" truncates it.
    std::FILE* file = platform::openFile(path, (levelMask & kLogAppendBit) ? "ab" : "wb");
    if (file == nullptr)
        return false;
    file_.reset(file);
    path_ = path;
    sizeLimitKB_ = sizeLimitKB;
    // Stored before the release store of open_, so a reader that sees the log open through
    // isOpen() also sees this mask.
    levelMask_.store(levelMask, std::memory_order_relaxed);
    writeHeader(libraryPath);
    std::fflush(file_.get());
    // Set last, once the header is written and flushed.
    open_.store(true, std::memory_order_release);
    return true;
}

void LogFile::writeHeader(const std::filesystem::path& libraryPath) {
    std::FILE* f = file_.get();
    const std::string library = libraryPath.string();
    std::string version = hx::platform::moduleProductVersion(libraryPath);
    if (version.size() > kVersionTextMax)
        version.resize(kVersionTextMax);
    const auto facts = hx::platform::fileFacts(libraryPath);
    // When the file facts are unavailable, the header shows size 0 and an empty time.
    const uint64_t size = facts ? facts->size : 0;
    const std::string modified = facts ? facts->modifiedText : std::string();

    std::fprintf(f, "Opening Log File. Current time is %s",
                 logTimeText(hx::platform::localTimeNow()).c_str());
    std::fprintf(f, "\n%s Version %s", library.c_str(), version.c_str());
    std::fprintf(f, "\n%s File Size %" PRIu64 " bytes", library.c_str(), size);
    // The date text ends its line, as the platform's standard date text does on Windows.
    std::fprintf(f, "\n%s Time modified : %s\n", library.c_str(), modified.c_str());
    // The data log gets a blank line, the column heading and a separator twice as wide.
    if (kind_ == Kind::Data) {
        std::fprintf(f, "\n%-20s, %-10s, %-5s, %-15s, %-15s, %-80s\n", "Channel/Pins", "Protocol", "Rx/Tx",
                     "Timestamp (us)", "ID", "Data");
        std::fputs(kSeparatorSegment, f);
    }
    std::fputs(kSeparatorSegment, f);
    std::fputs(kSeparatorEnd, f);
}

void LogFile::close() {
    if (!mutex_.try_lock_for(kLogLockWait)) {
        // The holder of the lock finishes the close when it lets go.
        closeRequested_.store(true, std::memory_order_release);
        return;
    }
    TimedLockHold hold(mutex_, std::adopt_lock);
    closeLocked();
}

void LogFile::finishPendingClose() {
    if (closeRequested_.load(std::memory_order_acquire))
        closeLocked();
}

void LogFile::closeLocked() {
    // Cleared first, so a request is consumed even when no file is open.
    closeRequested_.store(false, std::memory_order_release);
    if (!file_)
        return;
    // Cleared before the trailer, so new writers stop at the atomic check in withFile.
    open_.store(false, std::memory_order_release);
    std::FILE* f = file_.get();
    std::fputs("\n", f);
    std::fputs(kSeparatorSegment, f);
    if (kind_ == Kind::Data)
        std::fputs(kSeparatorSegment, f);
    std::fputs(kSeparatorEnd, f);
    std::fprintf(f, "Closing Log File. Current time is %s\n\n",
                 logTimeText(hx::platform::localTimeNow()).c_str());
    // The file is closed before trimming so that the trim reads the complete file.
    file_.reset();
    // The result is ignored. A failed trim leaves the file untrimmed.
    trimLogFile(path_, sizeLimitKB_, headerLineCount());
}

bool LogFile::isOpen() const {
    return open_.load(std::memory_order_acquire);
}

std::filesystem::path LogFile::path() const {
    // A lock timeout returns an empty path.
    if (!mutex_.try_lock_for(kLogLockWait))
        return {};
    TimedLockHold hold(mutex_, std::adopt_lock);
    return path_;
}

uint32_t LogFile::levelMask() const {
    // Atomic, so reading the mask needs no lock.
    return levelMask_.load(std::memory_order_relaxed);
}

} // namespace hx::passthru
