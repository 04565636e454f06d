#pragma once
// Writes CAN frames to a pcap capture without ever making the caller wait for the disk: frames go
// into a bounded queue that a thread of the writer's own drains in batches. A full queue drops the
// frame and counts it; the count is reported when the writer closes. A sink that fails is reported
// once, and the writer drops everything after it, so whoever feeds it runs on.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hx/capture/file_sink.h"
#include "hx/capture/pcap_format.h"
#include "hx/platform/mutex.h"

namespace hx::capture {

class PcapWriter {
public:
    // Receives one line of text for each problem (no line end), from any thread.
    using Report = std::function<void(const std::string&)>;
    // About four seconds of a 1 Mbit/s bus fully loaded with 8-byte frames (some 3 MB while full).
    static constexpr size_t kDefaultCapacity = 1 << 15;

    // Writes the file header at once. `name` names the capture in reports.
    PcapWriter(std::unique_ptr<ByteSink> sink, std::string name, Report report,
               size_t capacity = kDefaultCapacity);
    ~PcapWriter(); // closes
    PcapWriter(const PcapWriter&) = delete;
    PcapWriter& operator=(const PcapWriter&) = delete;

    // Queues one frame; any thread. Never waits for the sink.
    void add(const CanRecord& frame);
    // Writes what is queued and ends the thread; frames added later are ignored. Idempotent.
    void close();

    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    uint64_t dropped() const;

private:
    void run();
    void put(std::span<const uint8_t> bytes);

    std::unique_ptr<ByteSink> sink_;
    const std::string name_;
    const Report report_;
    const size_t capacity_;
    std::atomic<bool> failed_{false};

    mutable platform::Mutex mutex_;
    std::condition_variable changed_;
    std::vector<CanRecord> pending_ HX_GUARDED_BY(mutex_);
    uint64_t dropped_ HX_GUARDED_BY(mutex_) = 0;
    bool closing_ HX_GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

// Opens (creates or empties) the file and a writer for it; nullptr when the file cannot be opened,
// which is reported.
std::unique_ptr<PcapWriter> openPcapFile(const std::filesystem::path& path, const PcapWriter::Report& report,
                                         size_t capacity = PcapWriter::kDefaultCapacity);

} // namespace hx::capture
