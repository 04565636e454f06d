#include "hx/capture/pcap_writer.h"

#include <chrono>

namespace hx::capture {

namespace {
// The drainer looks again this often even without a wake-up; a wait is never open-ended.
constexpr auto kIdleWake = std::chrono::milliseconds(500);
} // namespace

PcapWriter::PcapWriter(std::unique_ptr<ByteSink> sink, std::string name, Report report, size_t capacity)
    : sink_(std::move(sink)), name_(std::move(name)), report_(std::move(report)),
      capacity_(capacity == 0 ? 1 : capacity) {
    const auto header = pcapFileHeader();
    put(header);
    if (!failed()) {
        thread_ = std::thread([this] { run(); });
    }
}

PcapWriter::~PcapWriter() {
    close();
}

void PcapWriter::add(const CanRecord& frame) {
    if (failed()) {
        return;
    }
    platform::MutexLock lock(mutex_);
    if (closing_) {
        return;
    }
    if (pending_.size() >= capacity_) {
        ++dropped_;
        return;
    }
    pending_.push_back(frame);
    if (pending_.size() == 1) {
        changed_.notify_one(); // the drainer takes everything that follows with this one
    }
}

uint64_t PcapWriter::dropped() const {
    platform::MutexLock lock(mutex_);
    return dropped_;
}

void PcapWriter::close() {
    uint64_t dropped = 0;
    {
        platform::MutexLock lock(mutex_);
        if (closing_) {
            return;
        }
        closing_ = true;
        dropped = dropped_;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    sink_.reset();
    if (dropped > 0 && report_) {
        report_("capture " + name_ + ": " + std::to_string(dropped) +
                " frame(s) dropped: the writer fell behind the bus");
    }
}

void PcapWriter::put(std::span<const uint8_t> bytes) {
    if (failed()) {
        return;
    }
    if (const auto error = sink_->write(bytes)) {
        failed_.store(true, std::memory_order_relaxed);
        if (report_) {
            report_("capture " + name_ + ": cannot write: " + *error + "; the capture ends here");
        }
    }
}

void PcapWriter::run() {
    std::vector<CanRecord> batch;
    std::vector<uint8_t> bytes;
    platform::MutexLock lock(mutex_);
    for (;;) {
        lock.waitFor(changed_, kIdleWake,
                     [this]() HX_REQUIRES(mutex_) { return closing_ || !pending_.empty(); });
        if (pending_.empty()) {
            if (closing_) {
                return;
            }
            continue;
        }
        batch.swap(pending_);
        lock.unlock();
        bytes.clear();
        for (const auto& frame : batch) {
            appendPcapRecord(bytes, frame);
        }
        put(bytes);
        batch.clear();
        lock.lock();
    }
}

std::unique_ptr<PcapWriter> openPcapFile(const std::filesystem::path& path, const PcapWriter::Report& report,
                                         size_t capacity) {
    std::string error;
    auto sink = openFileSink(path, error);
    if (!sink) {
        if (report) {
            report("capture " + path.string() + ": cannot open: " + error + "; no capture");
        }
        return nullptr;
    }
    return std::make_unique<PcapWriter>(std::move(sink), path.string(), report, capacity);
}

} // namespace hx::capture
