// Live logging through the exports: records become ASC frame lines, the codes of misuse, append
// mode, and independence from conversions.

#include "log_files.h"
#include "record_queue.h"

#include "hx/logtranscoder/log_transcoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace hx::lt {
namespace {

using test::lines;
using test::readFile;

// Fills one record: r{} zeroes every field first, so Version stays 0 and the unused Data bytes
// stay 0 unless a caller sets them. DataLength is taken from the vector's size, so a test that
// wants a length that disagrees with the bytes must overwrite it afterwards, as the nine-bytes
// case does.
LT_LOG_RECORD record(double time, uint32_t id, uint32_t kind, uint32_t dir, std::vector<uint8_t> data,
                     uint32_t channel = 1) {
    LT_LOG_RECORD r{};
    r.Channel = channel;
    r.Timestamp = time;
    r.Identifier = id;
    r.IdentifierKind = kind;
    r.Direction = dir;
    r.DataLength = static_cast<uint32_t>(data.size());
    std::copy(data.begin(), data.end(), r.Data);
    return r;
}

// Each test gets its own temporary folder. TearDown calls StopLog and ignores the result, so a
// test that stops at a failed ASSERT while logging does not leave a live log running into the next
// test.
class LiveLog : public ::testing::Test {
protected:
    void TearDown() override { StopLog(); }
    // Joins a file name onto the test's temporary folder through TempFolder::operator/.
    std::string path(const std::string& name) const { return folder / name; }

    test::TempFolder folder;
};

TEST_F(LiveLog, WritesEachRecordAsAnAscFrameLine) {
    // Mode 0 starts a new file; the append test uses 1 to add to an existing file. There is room
    // for 16 buffered records.
    ASSERT_EQ(StartLog(LT_LIVE_FORMAT_ASC, 0, path("live.asc").c_str(), 16), LT_OK);
    const LT_LOG_RECORD records[] = {record(0.12345, 0x7E8, 1, 1, {2, 0x41, 0}),
                                     record(1.5, 0x18DAF110, 2, 2, {}, 2),
                                     record(2.0, 0x7DF, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8})};
    for (const auto& r : records) {
        ASSERT_EQ(LogRecord(&r), LT_OK);
    }
    ASSERT_EQ(StopLog(), LT_OK);
    const auto out = lines(readFile(path("live.asc")));
    // Seven lines: the date line, the base line, one more header line not checked here, the three
    // records in the order given, and the closing line.
    ASSERT_EQ(out.size(), 7u);
    // The live header prints the local time on the 12-hour clock, like every ASC header.
    EXPECT_THAT(out[0],
                ::testing::MatchesRegex("date (Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} "
                                        "([1-9]|[12][0-9]|3[01]) ([1-9]|1[0-2]):[0-5][0-9]:[0-5][0-9] "
                                        "(am|pm) [0-9]{4}"));
    EXPECT_EQ(out[1], "base hex  timestamps absolute");
    // Worked line: 0.12345 is printed with six decimals as 0.123450. The 11-bit identifier 0x7E8
    // prints as 7E8. Direction 1 prints as Rx. The three data bytes print as hex pairs after "d
    // 3".
    EXPECT_EQ(out[3], "0.123450 1  7E8         Rx   d 3 02 41 00");
    // IdentifierKind 2 adds an x after the identifier, and Direction 2 prints as Tx. An empty
    // payload still leaves the space after "d 0", which this comparison keeps.
    EXPECT_EQ(out[4], "1.500000 2  18DAF110x        Tx   d 0 ");
    EXPECT_EQ(out[5], "2.000000 1  7DF         Tx   d 8 01 02 03 04 05 06 07 08");
    EXPECT_EQ(out[6], "End TriggerBlock");
}

TEST_F(LiveLog, MisuseGivesItsCode) {
    const LT_LOG_RECORD good = record(1.0, 0x7E8, 1, 1, {1});
    LT_LOG_RECORD versioned = good;
    versioned.Version = 1;
    // Before any StartLog, both calls report LT_LIVE_NOT_STARTED. A record with a nonzero Version
    // still gets LT_UNKNOWN_TYPE, so the version is checked before the started state.
    EXPECT_EQ(StopLog(), LT_LIVE_NOT_STARTED);
    EXPECT_EQ(LogRecord(&good), LT_LIVE_NOT_STARTED);
    EXPECT_EQ(LogRecord(&versioned), LT_UNKNOWN_TYPE);
    // Format 2 is not a live format. The name must end in .asc, and a bare ".asc" with no stem is
    // refused as a bad name.
    EXPECT_EQ(StartLog(2, 0, path("live.asc").c_str(), 4), LT_UNKNOWN_TYPE);
    EXPECT_EQ(StartLog(1, 0, path("live.log").c_str(), 4), LT_BAD_FILE_NAME);
    EXPECT_EQ(StartLog(1, 0, ".asc", 4), LT_BAD_FILE_NAME);
    // A null name, or a folder that does not exist, gives LT_OUTPUT_UNAVAILABLE. A 300-character
    // name is refused as a bad name before any open is tried.
    EXPECT_EQ(StartLog(1, 0, nullptr, 4), LT_OUTPUT_UNAVAILABLE);
    EXPECT_EQ(StartLog(1, 0, path("no/such/live.asc").c_str(), 4), LT_OUTPUT_UNAVAILABLE);
    EXPECT_EQ(StartLog(1, 0, path(std::string(300, 'n') + ".asc").c_str(), 4), LT_BAD_FILE_NAME);

    ASSERT_EQ(StartLog(1, 0, path("live.asc").c_str(), 4), LT_OK);
    // A second StartLog while one runs is refused and creates no file, which the check on
    // other.asc at the end confirms.
    EXPECT_EQ(StartLog(1, 0, path("other.asc").c_str(), 4), LT_LIVE_ALREADY_RUNNING);
    // Each case is valid except for one field, and the log stays started across all of them.
    // LT_BAD_FRAME covers a length over 8, an unknown kind, and an identifier past 0x7FF for
    // 11-bit or past 0x1FFFFFFF for 29-bit. LT_MALFORMED_FRAME covers direction 0, a time that is
    // NaN, negative, infinite or over 1e12, and a channel past 0x7FFFFFFF.
    const struct {
        const char* name;
        LT_LOG_RECORD r;
        int code;
    } bad[] = {
        {"nine bytes",
         [] {
             auto r = record(1.0, 0x7E8, 1, 1, {});
             r.DataLength = 9;
             return r;
         }(),
         LT_BAD_FRAME},
        {"identifier kind", record(1.0, 0x7E8, 3, 1, {}), LT_BAD_FRAME},
        {"direction", record(1.0, 0x7E8, 1, 0, {}), LT_MALFORMED_FRAME},
        {"not a number", record(std::nan(""), 0x7E8, 1, 1, {}), LT_MALFORMED_FRAME},
        {"negative time", record(-1.0, 0x7E8, 1, 1, {}), LT_MALFORMED_FRAME},
        {"time beyond 1e12 s", record(1.0000001e12, 0x7E8, 1, 1, {}), LT_MALFORMED_FRAME},
        {"infinite time", record(HUGE_VAL, 0x7E8, 1, 1, {}), LT_MALFORMED_FRAME},
        {"channel beyond 0x7FFFFFFF", record(1.0, 0x7E8, 1, 1, {}, 0x80000000u), LT_MALFORMED_FRAME},
        {"11-bit identifier 0xFFFFFFFF", record(1.0, 0xFFFFFFFF, 1, 1, {}), LT_BAD_FRAME},
        {"11-bit identifier 0x800", record(1.0, 0x800, 1, 1, {}), LT_BAD_FRAME},
        {"29-bit identifier 0x20000000", record(1.0, 0x20000000, 2, 1, {}), LT_BAD_FRAME},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(LogRecord(&c.r), c.code) << c.name;
    }
    // A null record pointer gets a code rather than being dereferenced.
    EXPECT_EQ(LogRecord(nullptr), LT_MALFORMED_FRAME);
    EXPECT_EQ(LogRecord(&good), LT_OK);
    EXPECT_EQ(StopLog(), LT_OK);
    // The first StopLog ended the session, so a second one reports that nothing is running.
    EXPECT_EQ(StopLog(), LT_LIVE_NOT_STARTED);
    EXPECT_FALSE(test::exists(path("other.asc")));
    // Five lines: three header lines, the one good record and the closing line. None of the
    // refused records reached the file.
    EXPECT_EQ(lines(readFile(path("live.asc"))).size(), 5u);
}

// The largest value of each bounded field is still a record.
TEST_F(LiveLog, WritesTheLargestValueOfEachField) {
    // Format 1 is accepted here, and it writes ASC lines like LT_LIVE_FORMAT_ASC.
    ASSERT_EQ(StartLog(1, 0, path("live.asc").c_str(), 4), LT_OK);
    // These sit exactly on the accepted limits: time 1e12, identifier 0x7FF, channel 0x7FFFFFFF.
    // They also include the low ends, time 0 and channel 0. Compare 1.0000001e12, 0x800 and
    // 0x80000000, which are refused above.
    const LT_LOG_RECORD records[] = {record(1e12, 0x7FF, 1, 1, {0xFF}, 0x7FFFFFFF),
                                     record(0.0, 0x1FFFFFFF, 2, 2, {}, 0)};
    for (const auto& r : records) {
        ASSERT_EQ(LogRecord(&r), LT_OK);
    }
    ASSERT_EQ(StopLog(), LT_OK);
    const auto out = lines(readFile(path("live.asc")));
    ASSERT_EQ(out.size(), 6u);
    // The 1e12 time stays in fixed notation with 13 digits before the point. Channel 0x7FFFFFFF
    // prints in decimal as 2147483647.
    EXPECT_EQ(out[3], "1000000000000.000000 2147483647  7FF         Rx   d 1 FF");
    EXPECT_EQ(out[4], "0.000000 0  1FFFFFFFx        Tx   d 0 ");
}

// A reader of the live log sees each record while logging goes on, not only after StopLog.
TEST_F(LiveLog, EachBatchReachesTheFileWhileLogging) {
    ASSERT_EQ(StartLog(1, 0, path("live.asc").c_str(), 16), LT_OK);
    const LT_LOG_RECORD r = record(0.5, 0x7E8, 1, 1, {1});
    ASSERT_EQ(LogRecord(&r), LT_OK);
    // The trailing newline is part of the match, so only a complete line counts and a partly
    // written one does not.
    const std::string expected = "0.500000 1  7E8         Rx   d 1 01\n";
    // The file growing is the only sign there is: look until it shows or a generous bound passes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool seen = false;
    // Polls every 5 ms. StopLog is only called after the loop, so finding the line proves the
    // writer flushes while logging is still running.
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        seen = readFile(path("live.asc")).find(expected) != std::string::npos;
        if (!seen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(StopLog(), LT_OK);
}

TEST_F(LiveLog, AppendModeAddsASessionWithoutAHeader) {
    const LT_LOG_RECORD first = record(1.0, 0x100, 1, 1, {1});
    const LT_LOG_RECORD second = record(2.0, 0x200, 1, 1, {2});
    ASSERT_EQ(StartLog(1, 0, path("live.asc").c_str(), 4), LT_OK);
    ASSERT_EQ(LogRecord(&first), LT_OK);
    ASSERT_EQ(StopLog(), LT_OK);
    // Mode 1 reopens the same file for appending. A buffer size of 0 is accepted.
    ASSERT_EQ(StartLog(1, 1, path("live.asc").c_str(), 0), LT_OK); // 0 buffered records counts as 1
    ASSERT_EQ(LogRecord(&second), LT_OK);
    ASSERT_EQ(StopLog(), LT_OK);
    const auto out = lines(readFile(path("live.asc")));
    // The first session leaves five lines. The appended session adds only its record and its own
    // closing line, with no second header.
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[3], "1.000000 1  100         Rx   d 1 01");
    EXPECT_EQ(out[4], "End TriggerBlock");
    EXPECT_EQ(out[5], "2.000000 1  200         Rx   d 1 02");
    EXPECT_EQ(out[6], "End TriggerBlock");
}

// Records from several threads all arrive while the buffer has room, and a conversion run in
// the middle of a live log leaves the live log alone.
TEST_F(LiveLog, ConcurrentProducersAndAConversionLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    // The buffer holds all 2000 records, so the drop-oldest rule cannot fire and every record must
    // arrive.
    ASSERT_EQ(StartLog(1, 0, path("live.asc").c_str(), kThreads * kPerThread), LT_OK);
    std::vector<std::thread> producers;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // Four threads call LogRecord at the same time. Thread t uses identifier t and channel t+1
        // for each of its records.
        producers.emplace_back([t, &failures] {
            for (int i = 0; i < kPerThread; ++i) {
                const LT_LOG_RECORD r = record(i * 0.001, static_cast<uint32_t>(t), 1, 1,
                                               {static_cast<uint8_t>(i)}, static_cast<uint32_t>(t + 1));
                if (LogRecord(&r) != LT_OK) {
                    ++failures;
                }
            }
        });
    }
    // While the producers run, a one-frame conversion runs on this thread. It must succeed and
    // write only to its own file.
    test::writeFile(path("in.log"), test::varkelLog({"Chan 1  10  Rx  07 e8   01"}));
    EXPECT_EQ(ConvertLogFileFormat(1, path("in.log").c_str(), path("conv.asc").c_str(), nullptr, nullptr),
              LT_OK);
    for (auto& p : producers) {
        p.join();
    }
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(StopLog(), LT_OK);
    const auto out = lines(readFile(path("live.asc")));
    // 3 header lines + 2000 records + 1 closing line = 2004 lines. Nothing from the conversion
    // entered the live file.
    EXPECT_EQ(out.size(), 3u + kThreads * kPerThread + 1u);
    EXPECT_EQ(out.back(), "End TriggerBlock");
    // The converted file still has its own fixed line count, so the live records did not leak into
    // it either.
    EXPECT_EQ(lines(readFile(path("conv.asc"))).size(), 6u);
}

// A full queue makes room by dropping its oldest record, so the latest traffic is kept.
TEST(RecordQueue, FullQueueDropsTheOldest) {
    RecordQueue queue(3);
    for (uint32_t id = 1; id <= 5; ++id) {
        // The timestamp and the identifier both equal id, so the order can be read back from
        // Identifier.
        queue.push(record(id, id, 1, 1, {}));
    }
    std::vector<LT_LOG_RECORD> taken;
    queue.takeAll(taken);
    std::vector<uint32_t> ids;
    for (const auto& r : taken) {
        ids.push_back(r.Identifier);
    }
    // Five pushes into room for three drop ids 1 and 2. takeAll returns the rest oldest first and
    // leaves the queue empty.
    EXPECT_EQ(ids, (std::vector<uint32_t>{3, 4, 5}));
    EXPECT_EQ(queue.dropped(), 2u);
    EXPECT_TRUE(queue.empty());
    // After reset the dropped count reads 1 rather than 3, so reset also zeroes the counter.
    queue.reset(0); // 0 counts as room for one
    queue.push(record(6, 6, 1, 1, {}));
    queue.push(record(7, 7, 1, 1, {}));
    // taken held three records before this call but holds one after it, so takeAll replaces the
    // vector's contents rather than appending.
    queue.takeAll(taken);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].Identifier, 7u);
    EXPECT_EQ(queue.dropped(), 1u);
}

TEST_F(LiveLog, FullBufferDropsTheOldestAndSaysSo) {
    // With room for one record, a burst may outrun the writer: whatever is dropped is counted
    // in a comment, and every record is either written or counted.
    ASSERT_EQ(StartLog(1, 0, path("live.asc").c_str(), 1), LT_OK);
    // 2000 records are pushed into room for one as fast as the loop runs. LogRecord still returns
    // LT_OK when it overflows.
    constexpr int kRecords = 2000;
    for (int i = 0; i < kRecords; ++i) {
        const LT_LOG_RECORD r = record(i * 0.001, 0x7E8, 1, 1, {});
        ASSERT_EQ(LogRecord(&r), LT_OK);
    }
    ASSERT_EQ(StopLog(), LT_OK);
    const auto out = lines(readFile(path("live.asc")));
    int written = 0;
    int dropped = 0;
    // A frame line is recognised by " 7E8 ". Each line starting with "// " overwrites dropped with
    // the number after that prefix, so the last such line is the count that gets checked.
    for (const auto& l : out) {
        if (l.find(" 7E8 ") != std::string::npos) {
            ++written;
        } else if (l.rfind("// ", 0) == 0) {
            dropped = std::stoi(l.substr(3));
        }
    }
    // The sum must be exactly 2000, so no record is lost uncounted or counted twice. At least one
    // record always reaches the file.
    EXPECT_EQ(written + dropped, kRecords);
    EXPECT_GE(written, 1);
}

} // namespace
} // namespace hx::lt
