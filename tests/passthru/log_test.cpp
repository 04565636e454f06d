/*
 * Tests the debug and data logs: the twelve-hour time text, the fixed-width columns of each line,
 * the severity mask, the header and trailer that open and close write, trimming to a size limit on
 * close, and locking when threads write, open and close at once. Each LogTest case writes a
 * 1234-byte file at the library path, and the log header reports that size. A typical test opens a
 * log with a level mask and a size limit in KB, writes, and closes it. It then reads the file back
 * line by line with the helpers below.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hx/passthru/data_log.h"
#include "hx/passthru/debug_log.h"
#include "temp_folder.h"

using namespace hx::passthru;
using hx::test::readFile;
using hx::test::TempFolder;
using hx::test::writeFile;

namespace {

// Separator widths: 98 for debug logs and 146 for data logs, as header and trailer lines expect
// them.
const std::string kDebugSeparator = std::string(98, '=');
const std::string kDataSeparator = std::string(146, '=');

// Splits on '\n'. A final newline adds no empty element, but a blank line inside the text becomes
// an empty string.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool allDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// " 1:05:09 PM - 12/11/2026"
bool looksLikeTimeText(const std::string& t) {
    // Checks fixed positions only. The hour takes two characters, so " 1" and "12" both fit, as in
    // " 1:05:09 PM - 12/11/2026": ':' at 2 and 5, " PM" at 8, " - " at 11, '/' at 16 and 19.
    return t.size() == 24 && t[2] == ':' && t[5] == ':' &&
           (t.substr(8, 3) == " AM" || t.substr(8, 3) == " PM") && t.substr(11, 3) == " - " && t[16] == '/' &&
           t[19] == '/';
}

// Text already as wide as width, or wider, is returned unchanged, not cut.
std::string pad(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Third column of a debug line: after "<20 chars>, <30 chars>, ".
std::string severityField(const std::string& line) {
    // The third column starts at 54: a 20-wide file column, ", ", a 30-wide function column, and
    // ", ".
    const size_t start = 20 + 2 + 30 + 2;
    return line.substr(start, line.find(',', start) - start);
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { writeFile(library_, std::string(1234, 'L')); }
    TempFolder dir_;
    // dir_ is declared first, so it exists before these paths are built from it.
    std::filesystem::path library_ = dir_ / "hxKTAZelmo050032.so";
    std::filesystem::path logPath_ = dir_ / "J2534KTAZelmo.csv";
};

TEST(LogTime, TwelveHourClockText) {
    struct Case {
        int hour, minute, second;
        const char* text;
    };
    // Hour 0 gives " 0 AM", not 12. Hour 12 gives "12 PM", and hours 13 to 23 lose 12.
    const Case cases[] = {
        {13, 5, 9, " 1:05:09 PM - 12/11/2026"},   {0, 0, 0, " 0:00:00 AM - 12/11/2026"},
        {12, 30, 0, "12:30:00 PM - 12/11/2026"},  {11, 59, 59, "11:59:59 AM - 12/11/2026"},
        {23, 59, 59, "11:59:59 PM - 12/11/2026"},
    };
    for (const auto& c : cases) {
        const hx::platform::LocalTime time{2026, 12, 11, c.hour, c.minute, c.second, 0};
        EXPECT_EQ(logTimeText(time), c.text) << c.hour;
    }
}

TEST_F(LogTest, DebugLineHasFixedColumnsAndTickCount) {
    DebugLog log;
    // Mask 7 with size limit 0. In trimLogFile a limit of 0 keeps everything.
    ASSERT_TRUE(log.open(logPath_, 7, library_, 0));
    log.write("J2534Main.cpp", "PassThruOpen()", kSeverityComment, "pName %s", "KTA-Zelmo");
    log.close();
    const auto lines = linesOf(readFile(logPath_));
    ASSERT_GE(lines.size(), 6u);
    // The file column drops ".cpp", so "J2534Main.cpp" appears as "J2534Main". The message column
    // is padded to 80, and a tick count follows it.
    const std::string expectedStart = pad("J2534Main", 20) + ", " + pad("PassThruOpen()", 30) +
                                      ", COMMENT, " + pad("pName KTA-Zelmo", 80) + ", ";
    EXPECT_EQ(lines[5].substr(0, expectedStart.size()), expectedStart);
    EXPECT_TRUE(allDigits(lines[5].substr(expectedStart.size()))) << lines[5];
}

TEST_F(LogTest, DebugMessageIsCutAt1023Characters) {
    DebugLog log;
    ASSERT_TRUE(log.open(logPath_, 7, library_, 0));
    log.write("J2534Main.cpp", "PassThruQueueMsgs()", kSeverityData, "%s", std::string(3000, 'x').c_str());
    log.close();
    const auto lines = linesOf(readFile(logPath_));
    ASSERT_GE(lines.size(), 6u);
    // The message starts at 60: 20 + 2 + 30 + 2, plus the 4-wide "DATA" and ", ". With 1023 x's
    // kept, the first other character is at 60 + 1023.
    const size_t messageStart = 20 + 2 + 30 + 2 + 4 + 2;
    EXPECT_EQ(lines[5].find_first_not_of('x', messageStart), messageStart + 1023) << "1023 characters kept";
}

TEST_F(LogTest, LevelMaskSelectsSeverities) {
    struct Case {
        uint32_t mask;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {1, {"ERROR"}},
        {7, {"ERROR", "COMMENT", "DATA"}},
        {8, {"FWERROR"}},
        {0xF, {"ERROR", "COMMENT", "DATA", "FWERROR"}},
    };
    for (const auto& c : cases) {
        DebugLog log;
        ASSERT_TRUE(log.open(logPath_, c.mask, library_, 0));
        // Under the masks tested, severities 3 and 16 never appear, and each listed severity
        // appears once when its bit is set.
        for (uint32_t severity : {1u, 2u, 3u, 4u, 8u, 16u})
            log.write("CAN.cpp", "vConnect()", severity, "severity %u", severity);
        log.close();
        std::vector<std::string> seen;
        for (const auto& line : linesOf(readFile(logPath_))) {
            // Only written lines start with "CAN ", because the file column pads "CAN" with
            // spaces.
            if (line.rfind("CAN ", 0) == 0)
                seen.push_back(severityField(line));
        }
        EXPECT_EQ(seen, c.expected) << "mask " << c.mask;
    }
}

TEST_F(LogTest, StartAndReturnedHelpers) {
    DebugLog log;
    ASSERT_TRUE(log.open(logPath_, 3, library_, 0));
    log.logStart("J2534Main.cpp", "PassThruClose()");
    // A return of 0 is logged as COMMENT and a non-zero return as ERROR. The value is shown as two
    // hex digits.
    log.logReturned("J2534Main.cpp", "PassThruClose()", 0);
    log.logReturned("J2534Main.cpp", "PassThruClose()", 0x1A);
    log.close();
    const std::string text = readFile(logPath_);
    EXPECT_NE(text.find(", COMMENT, " + pad("Start", 80)), std::string::npos);
    EXPECT_NE(text.find(", COMMENT, " + pad("returned 0x00", 80)), std::string::npos);
    EXPECT_NE(text.find(", ERROR, " + pad("returned 0x1A", 80)), std::string::npos);
}

TEST_F(LogTest, AppendBitKeepsTheOldFileOtherwiseItIsReplaced) {
    writeFile(logPath_, "earlier session\n");
    {
        DebugLog log;
        // With kLogAppendBit in the mask, the old content stays ahead of the new header. Without
        // it, as in the second open, the file starts over.
        ASSERT_TRUE(log.open(logPath_, kLogAppendBit | 7, library_, 0));
    }
    EXPECT_EQ(readFile(logPath_).rfind("earlier session\nOpening Log File.", 0), 0u);
    {
        DebugLog log;
        ASSERT_TRUE(log.open(logPath_, 7, library_, 0));
    }
    EXPECT_EQ(readFile(logPath_).rfind("Opening Log File.", 0), 0u);
}

TEST_F(LogTest, DebugHeaderAndTrailer) {
    DebugLog log;
    ASSERT_TRUE(log.open(logPath_, 7, library_, 0));
    // Opening a log that is already open returns true. The nine-line count below shows it writes
    // no second header.
    EXPECT_TRUE(log.open(logPath_, 7, library_, 0)) << "opening an open log succeeds";
    log.close();
    const std::string text = readFile(logPath_);
    const auto lines = linesOf(text);
    // Nine lines: five header lines, the blank line at index 5, a separator, the closing line, and
    // an empty last line because the file ends with "\n\n".
    ASSERT_EQ(lines.size(), 9u) << text;
    const std::string opening = "Opening Log File. Current time is ";
    EXPECT_EQ(lines[0].rfind(opening, 0), 0u);
    EXPECT_TRUE(looksLikeTimeText(lines[0].substr(opening.size()))) << lines[0];
    const std::string lib = library_.string();
    EXPECT_EQ(lines[1].rfind(lib + " Version ", 0), 0u);
    EXPECT_EQ(lines[2], lib + " File Size 1234 bytes");
    EXPECT_EQ(lines[3].rfind(lib + " Time modified : ", 0), 0u);
    EXPECT_GT(lines[3].size(), (lib + " Time modified : ").size());
    EXPECT_EQ(lines[4], kDebugSeparator);
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], kDebugSeparator);
    EXPECT_EQ(lines[7].rfind("Closing Log File. Current time is ", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST_F(LogTest, HeaderWithoutALibraryFileHasEmptyFields) {
    DebugLog log;
    // When the library file is missing, the header still has all its lines, with an empty version,
    // size 0 and an empty time.
    ASSERT_TRUE(log.open(logPath_, 7, dir_ / "missing.so", 0));
    log.close();
    const auto lines = linesOf(readFile(logPath_));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[2], (dir_ / "missing.so").string() + " File Size 0 bytes");
    EXPECT_EQ(lines[4], kDebugSeparator);
}

TEST_F(LogTest, DataLogHeaderRecordsAndTrailer) {
    DataLog log;
    ASSERT_TRUE(log.open(logPath_, 7, library_, 0));
    EXPECT_TRUE(log.writeRecord("CAN1", "CAN", kDataLogRx, 123456, "00 00 07 E8", "02 10 01"));
    EXPECT_TRUE(log.writeRecord("CAN1", "CAN", kDataLogTx, 7, "00 00 07 E0", "02 10 03"));
    // Directions 0 and 3 are refused and write nothing. Only kDataLogRx or kDataLogTx is accepted.
    EXPECT_FALSE(log.writeRecord("CAN1", "CAN", 0, 1, "x", "y"));
    EXPECT_FALSE(log.writeRecord("CAN1", "CAN", 3, 1, "x", "y"));
    log.close();
    EXPECT_FALSE(log.writeRecord("CAN1", "CAN", kDataLogRx, 1, "x", "y")) << "closed log writes nothing";

    const auto lines = linesOf(readFile(logPath_));
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], pad("Channel/Pins", 20) + ", " + pad("Protocol", 10) + ", Rx/Tx, " +
                            pad("Timestamp (us)", 15) + ", " + pad("ID", 15) + ", " + pad("Data", 80));
    EXPECT_EQ(lines[6], kDataSeparator);
    // A record pads its Data column to no width; only the column header is padded to 80.
    EXPECT_EQ(lines[7], pad("CAN1", 20) + ", " + pad("CAN", 10) + ", Rx   , " + pad("123456", 15) + ", " +
                            pad("00 00 07 E8", 15) + ", 02 10 01");
    EXPECT_EQ(lines[8], pad("CAN1", 20) + ", " + pad("CAN", 10) + ", Tx   , " + pad("7", 15) + ", " +
                            pad("00 00 07 E0", 15) + ", 02 10 03");
    EXPECT_EQ(lines[9], "");
    EXPECT_EQ(lines[10], kDataSeparator);
    EXPECT_EQ(lines[11].rfind("Closing Log File. Current time is ", 0), 0u);
}

TEST_F(LogTest, UnwritableFolderLeavesTheLogClosedAndWritesAreDropped) {
    writeFile(dir_ / "plainfile", "x");
    DebugLog log;
    // A plain file blocks the folder, so open fails and the log stays closed. The write and close
    // that follow do nothing.
    EXPECT_FALSE(log.open(dir_ / "plainfile" / "J2534KTAZelmo.csv", 7, library_, 1024));
    EXPECT_FALSE(log.isOpen());
    log.write("J2534Main.cpp", "PassThruOpen()", kSeverityError, "dropped");
    log.close();
    EXPECT_FALSE(log.isOpen());
}

TEST_F(LogTest, CloseTrimsTo5HeaderLinesAndTheTailFromTheNextFullLine) {
    // 3 MB of lines with a 1024 KB limit.
    DebugLog log;
    ASSERT_TRUE(log.open(logPath_, 7, library_, 1024));
    const std::string filler(60, 'd');
    for (int i = 0; i < 20000; ++i)
        log.write("CAN.cpp", "vWriteMsgs()", kSeverityData, "%06d %s", i, filler.c_str());
    // The header is saved before close, because close trims the file and the test must compare
    // against the untrimmed lines.
    const auto untrimmedHeader = readFile(logPath_).substr(0, 4096);
    log.close();

    const std::string text = readFile(logPath_);
    const auto lines = linesOf(text);
    const auto header = linesOf(untrimmedHeader);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(lines[i], header[i]);
    size_t headerEnd = 0;
    for (int i = 0; i < 5; ++i)
        headerEnd = text.find('\n', headerEnd) + 1;
    const std::string tail = text.substr(headerEnd);
    // The kept tail is at most limit + 144 bytes. Falling short by less than 200 means only the
    // partial line at the cut was dropped.
    EXPECT_LE(tail.size(), 1024u * 1024 + 144);
    EXPECT_GT(tail.size(), 1024u * 1024 + 144 - 200) << "only the partial first line is dropped";
    EXPECT_EQ(tail.rfind("CAN ", 0), 0u) << "the tail starts at a full line";
    EXPECT_NE(tail.find("Closing Log File."), std::string::npos);
    EXPECT_NE(tail.find("019999 "), std::string::npos);
    // The trim writes a .tmp file beside the log, and that file must be gone once close returns.
    EXPECT_FALSE(std::filesystem::exists(logPath_.string() + ".tmp"));
}

TEST_F(LogTest, TrimKeepsSmallFilesAndLongHeaderLinesWhole) {
    const std::string longLine(400, 'h');
    std::string original = longLine + "\nh2\nh3\nh4\nh5\n";
    for (int i = 0; i < 100; ++i)
        original += "body line " + std::to_string(1000 + i) + "........\n"; // 24 bytes each
    writeFile(logPath_, original);

    EXPECT_TRUE(trimLogFile(logPath_, 0, 5));
    EXPECT_EQ(readFile(logPath_), original) << "limit 0 keeps everything";
    EXPECT_TRUE(trimLogFile(logPath_, 4, 5));
    // About 2.8 KB, under 4 KB + 144, so the file is left as it is.
    EXPECT_EQ(readFile(logPath_), original) << "not larger than 4 KB + 144";

    // With a 1 KB limit the tail is at most 1168 bytes. Cutting at the next full 24-byte body line
    // drops fewer than 24 bytes. The long first line is kept whole as part of the five-line
    // header.
    EXPECT_TRUE(trimLogFile(logPath_, 1, 5));
    const std::string trimmed = readFile(logPath_);
    const std::string header = longLine + "\nh2\nh3\nh4\nh5\n";
    ASSERT_EQ(trimmed.rfind(header, 0), 0u);
    const std::string tail = trimmed.substr(header.size());
    EXPECT_LE(tail.size(), 1024u + 144);
    EXPECT_GT(tail.size(), 1024u + 144 - 24);
    EXPECT_EQ(tail.rfind("body line ", 0), 0u);
    EXPECT_EQ(original.substr(original.size() - tail.size()), tail);
}

TEST_F(LogTest, TrimNeverRepeatsHeaderLines) {
    // Just over the limit: the tail would begin inside the header.
    std::string original = "h1\nh2\nh3\nh4\nh5\n" + std::string(1024 + 144 - 10, 'b') + "\n";
    writeFile(logPath_, original);
    EXPECT_TRUE(trimLogFile(logPath_, 1, 5));
    EXPECT_EQ(readFile(logPath_), original);
}

// Writers, an opener and a closer at once: every line in the file stays whole.
TEST_F(LogTest, ConcurrentWritersOpenAndCloseKeepLinesWhole) {
    DebugLog log;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i)
                log.write("ProtocolBase.cpp", "vWriteMsgs()", kSeverityComment, "thread %d line %d", t, i);
        });
    }
    for (int round = 0; round < 50; ++round) {
        // Each open and close races with the three writers. Appending keeps every round's lines in
        // the file.
        log.open(logPath_, kLogAppendBit | 7, library_, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        log.close();
    }
    stop = true;
    for (auto& w : writers)
        w.join();
    const std::string prefix =
        pad("ProtocolBase", 20) + ", " + pad("vWriteMsgs()", 30) + ", COMMENT, thread ";
    // The prefix ends with "thread ", the first 7 characters of the 80-wide message column. The
    // tick count starts 80 + 2 bytes after that column begins.
    const size_t tickStart = prefix.size() - 7 + 80 + 2; // the message column is 80 wide
    auto whole = [&](const std::string& l) {
        return l.rfind(prefix, 0) == 0 && l.size() > tickStart && l.substr(tickStart - 2, 2) == ", " &&
               allDigits(l.substr(tickStart)) && l.find(" line ", prefix.size()) != std::string::npos;
    };
    int written = 0;
    for (const auto& l : linesOf(readFile(logPath_))) {
        if (l.rfind("ProtocolBase", 0) == 0) {
            ++written;
            EXPECT_TRUE(whole(l)) << l;
        }
    }
    EXPECT_GT(written, 0);
}

// Holds the log's lock from a test, as a slow writer would.
class SlowDataLog : public DataLog {
public:
    // withFile runs the callback while holding the log's lock. Its return value is passed back, so
    // a test can hold the lock as long as it likes.
    template <typename Fn> bool holdLock(Fn&& whileHeld) {
        return withFile([&](std::FILE*) { whileHeld(); });
    }
};

TEST_F(LogTest, CloseDuringASlowWriteLeavesTheCloseToTheWriter) {
    SlowDataLog log;
    ASSERT_TRUE(log.open(logPath_, 7, library_, 0));
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread writer([&] {
        log.holdLock([&] {
            holding = true;
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    });
    while (!holding.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    log.close(); // gives up after 1000 ms; the file must stay usable for the writer
    // The holder still has the lock while close is pending, so the record is refused.
    EXPECT_FALSE(log.writeRecord("CAN1", "CAN", kDataLogRx, 1, "a", "b")) << "the lock is still held";
    release = true;
    writer.join();
    // Once the holder lets go, the writer's side finishes the pending close, which writes the
    // trailer and leaves the log closed.
    EXPECT_FALSE(log.isOpen()) << "the writer finished the close";
    const std::string text = readFile(logPath_);
    EXPECT_NE(text.find("Closing Log File."), std::string::npos);
}

} // namespace
