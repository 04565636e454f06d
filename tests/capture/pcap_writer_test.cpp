// The capture writer: nothing lost or reordered in normal use, a failing sink reported once, a
// full queue counted and reported, and a file that cannot be opened.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "hx/capture/pcap_writer.h"
#include "hx/platform/system.h"
#include "pcap_file.h"

namespace hx::capture {
namespace {

using namespace std::chrono_literals;

CanRecord numbered(uint32_t k) {
    CanRecord r;
    r.id = 0x100 + (k % 2);
    r.length = 4;
    r.data = {static_cast<uint8_t>(k >> 24), static_cast<uint8_t>(k >> 16), static_cast<uint8_t>(k >> 8),
              static_cast<uint8_t>(k)};
    r.time = std::chrono::system_clock::time_point(std::chrono::microseconds(k));
    return r;
}

uint32_t numberOf(const std::vector<uint8_t>& d) {
    return uint32_t{d[0]} << 24 | uint32_t{d[1]} << 16 | uint32_t{d[2]} << 8 | d[3];
}

// What a test sink saw; it outlives the sink, which the writer owns.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint8_t> bytes;
    int writes = 0;
    bool inWrite = false;
    bool released = true;   // false: writes after the first wait for release()
    int failFrom = 1 << 30; // writes from this one on fail

    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool waitInWrite() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return inWrite; });
    }
};

class TestSink final : public ByteSink {
public:
    explicit TestSink(Seen& seen) : seen_(seen) {}
    std::optional<std::string> write(std::span<const uint8_t> bytes) override {
        std::unique_lock lock(seen_.mutex);
        const int n = seen_.writes++;
        if (n > 0) {
            seen_.inWrite = true;
            seen_.changed.notify_all();
            seen_.changed.wait_for(lock, 10s, [&] { return seen_.released; });
            seen_.inWrite = false;
        }
        if (n >= seen_.failFrom) {
            return "no space left on device";
        }
        seen_.bytes.insert(seen_.bytes.end(), bytes.begin(), bytes.end());
        return std::nullopt;
    }

private:
    Seen& seen_;
};

struct Reports {
    std::mutex mutex;
    std::vector<std::string> lines;
    PcapWriter::Report sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
};

TEST(PcapWriter, FramesFromSeveralThreadsAllReachTheFileInEachThreadsOrder) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("hx-capture-" + std::to_string(hx::platform::processId()) + ".pcap");
    Reports reports;
    constexpr uint32_t kPerThread = 20000;
    {
        // Room for every frame: the two loops here outrun any disk, which a bus never does.
        auto writer = openPcapFile(path, reports.sink(), 2 * kPerThread);
        ASSERT_TRUE(writer);
        std::thread other([&] {
            for (uint32_t k = 1; k < 2 * kPerThread; k += 2) {
                writer->add(numbered(k));
            }
        });
        for (uint32_t k = 0; k < 2 * kPerThread; k += 2) {
            writer->add(numbered(k));
        }
        other.join();
        writer->close();
        EXPECT_EQ(writer->dropped(), 0u);
    }
    std::string error;
    const auto file = hx::test::readPcapFile(path, error);
    std::filesystem::remove(path);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->linkType, kLinkTypeSocketCan);
    ASSERT_EQ(file->frames.size(), 2 * kPerThread);
    uint32_t next[2] = {0, 1};
    for (const auto& f : file->frames) {
        ASSERT_EQ(f.data.size(), 4u);
        const uint32_t k = numberOf(f.data);
        ASSERT_EQ(k, next[k % 2]) << "a frame lost or out of its thread's order";
        next[k % 2] += 2;
        EXPECT_EQ(f.micros, k);
        EXPECT_EQ(f.id, 0x100 + k % 2);
    }
    EXPECT_TRUE(reports.lines.empty());
}

TEST(PcapWriter, AFailingSinkIsReportedOnceAndLaterFramesAreIgnored) {
    Seen seen;
    seen.failFrom = 1; // the header goes through, the first batch of frames does not
    seen.released = false;
    Reports reports;
    PcapWriter writer(std::make_unique<TestSink>(seen), "bus.pcap", reports.sink());
    writer.add(numbered(0));
    ASSERT_TRUE(seen.waitInWrite());
    // Queued while the failing write is under way: the drainer takes them after it failed.
    for (uint32_t k = 1; k < 100; ++k) {
        writer.add(numbered(k));
    }
    seen.release();
    writer.close();
    EXPECT_TRUE(writer.failed());
    EXPECT_EQ(seen.writes, 2) << "nothing is written after the failure";
    ASSERT_EQ(reports.lines.size(), 1u);
    EXPECT_EQ(reports.lines[0],
              "capture bus.pcap: cannot write: no space left on device; the capture ends here");
}

TEST(PcapWriter, AFullQueueDropsFramesWithoutWaitingAndCloseReportsHowMany) {
    Seen seen;
    seen.released = false;
    Reports reports;
    constexpr size_t kCapacity = 16;
    PcapWriter writer(std::make_unique<TestSink>(seen), "bus.pcap", reports.sink(), kCapacity);
    writer.add(numbered(0));
    ASSERT_TRUE(seen.waitInWrite()) << "the drainer took the first frame";
    // The drainer is stuck in the sink: the queue fills, then frames are dropped, and add never waits.
    for (uint32_t k = 1; k <= kCapacity + 5; ++k) {
        writer.add(numbered(k));
    }
    EXPECT_EQ(writer.dropped(), 5u);
    seen.release();
    writer.close();
    ASSERT_EQ(reports.lines.size(), 1u);
    EXPECT_EQ(reports.lines[0], "capture bus.pcap: 5 frame(s) dropped: the writer fell behind the bus");
    // The header, the first frame and a full queue's worth arrived, in order.
    std::vector<uint8_t> expected;
    const auto header = pcapFileHeader();
    expected.assign(header.begin(), header.end());
    for (uint32_t k = 0; k <= kCapacity; ++k) {
        appendPcapRecord(expected, numbered(k));
    }
    EXPECT_EQ(seen.bytes, expected);
}

TEST(PcapWriter, AFileThatCannotBeOpenedIsReportedAndGivesNoWriter) {
    Reports reports;
    const auto path = std::filesystem::temp_directory_path() / "hx-no-such-folder" / "x" / "bus.pcap";
    EXPECT_FALSE(openPcapFile(path, reports.sink()));
    ASSERT_EQ(reports.lines.size(), 1u);
    EXPECT_EQ(reports.lines[0],
              "capture " + path.string() + ": cannot open: No such file or directory; no capture");
}

} // namespace
} // namespace hx::capture
