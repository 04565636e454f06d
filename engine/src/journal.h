#pragma once
// Records what the engine receives and sends: in memory (the newest entries, for a test in this
// process) and, when a file is named, one line per entry appended and flushed at once, so a test in
// another process can follow the engine while it runs.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "hx/engine/journal.h"

namespace hx::engine {

// The line of one entry, without its line feed.
std::string formatJournalLine(const JournalEntry& entry);

class Journal {
public:
    // Entries kept in memory; older ones are dropped (the file keeps everything).
    static constexpr size_t kMemoryEntries = 100000;

    // memory: keep entries for journal()/waitFor(); a process that cannot ask for them (the loaded
    // module) turns it off, and with no file either the journal records nothing.
    explicit Journal(const std::optional<std::filesystem::path>& file, bool memory = true);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // False when a file was named and cannot be opened for appending.
    bool fileOk() const { return fileOk_; }
    // False when nothing would be kept: callers skip building entries (busy links cost nothing).
    bool active() const { return memory_ || file_ != nullptr; }

    // code: the frame type on the router link, the message's code on a VNI link.
    void record(std::string_view link, JournalDirection direction, uint8_t code, wire::ByteView payload,
                std::string_view note = {});
    // A whole frame (type, length, payload, checksum): its payload is recorded.
    void recordFrame(std::string_view link, JournalDirection direction, wire::ByteView frame,
                     std::string_view note = {});

    std::vector<JournalEntry> entries() const;
    // Entries recorded since the engine started; the index of the next one.
    size_t recorded() const;
    // The first entry at index `from` or later that matches, waiting at most `bound` for it.
    std::optional<JournalEntry> waitFor(const std::function<bool(const JournalEntry&)>& match,
                                        std::chrono::milliseconds bound, size_t from) const;

private:
    struct FileCloser {
        void operator()(std::FILE* f) const;
    };

    mutable std::mutex mutex_;
    mutable std::condition_variable added_;
    std::deque<JournalEntry> entries_;
    size_t dropped_ = 0;
    std::unique_ptr<std::FILE, FileCloser> file_;
    bool fileOk_ = true;
    const bool memory_;
};

} // namespace hx::engine
