// Merging recorder channel files: time order across channels and files, the output of each
// type, GPS channels, and records whose lengths do not add up.

#include "log_files.h"

#include "hx/logtranscoder/log_transcoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace hx::lt {
namespace {

using test::lines;
using test::readFile;

// Written as the start time of every channel file, so all files of a run share one base time.
constexpr uint32_t kStart = 1709820309; // 2024-03-07 14:05:09 UTC

// Writes the least significant byte first: 0x01020304 becomes 04 03 02 01.
void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// Builds a 20-byte header: start time, trigger, channel byte, then 11 bytes of type text padded
// with zeros. A type of 11 characters or more is cut to 11 with no terminating zero.
std::vector<uint8_t> fileHeader(uint8_t channel, const char* type, uint32_t trigger = 0) {
    std::vector<uint8_t> out;
    putLe32(out, kStart);
    putLe32(out, trigger);
    out.push_back(channel);
    char text[11] = {};
    std::memcpy(text, type, std::min(std::strlen(type), sizeof text));
    out.insert(out.end(), text, text + sizeof text);
    return out;
}

// One channel-file record. The header, data and extra groups have their lengths written into the
// fixed part, while tail has no length field of its own.
struct Record {
    uint32_t time;
    bool rx;
    std::vector<uint8_t> header;
    std::vector<uint8_t> data;
    std::vector<uint8_t> extra = {};
    std::vector<uint8_t> tail = {}; // bytes after the three groups (a GPS fix lives here)
    int lengthWordDelta = 0;        // to forge a length word that disagrees with the bytes
};

// Writes a little-endian length word, then a body made of a 16-byte fixed part followed by the
// four groups. In the fixed part, byte 0 holds the header length, bytes 2 and 3 the data length
// most significant first, byte 4 the extra length, byte 5 0x40 for received, and bytes 8 to 11 the
// time. Example: header {07,e8} and data {02,41,00} give a 21-byte body and the length word 15 00
// 00 00.
void append(std::vector<uint8_t>& out, const Record& r) {
    std::vector<uint8_t> body(16, 0);
    body[0] = static_cast<uint8_t>(r.header.size());
    body[2] = static_cast<uint8_t>(r.data.size() >> 8);
    body[3] = static_cast<uint8_t>(r.data.size());
    body[4] = static_cast<uint8_t>(r.extra.size());
    body[5] = r.rx ? 0x40 : 0x00;
    for (int i = 0; i < 4; ++i) {
        body[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(r.time >> (24 - 8 * i));
    }
    for (const auto* part : {&r.header, &r.data, &r.extra, &r.tail}) {
        body.insert(body.end(), part->begin(), part->end());
    }
    // lengthWordDelta changes only the stored word, not the bytes written. A delta of 40 points
    // past the end of the file, and a delta of -2 leaves the groups two bytes longer than the word
    // allows.
    putLe32(out, static_cast<uint32_t>(static_cast<int>(body.size()) + r.lengthWordDelta));
    out.insert(out.end(), body.begin(), body.end());
}

std::vector<uint8_t> channelFile(uint8_t channel, const char* type, const std::vector<Record>& records,
                                 uint32_t trigger = 0) {
    auto bytes = fileHeader(channel, type, trigger);
    for (const auto& r : records) {
        append(bytes, r);
    }
    return bytes;
}

class ChannelMerge : public ::testing::Test {
protected:
    // convert names run.log, which is never written. The outputs expected below contain frames
    // from runchan01.dat and runchan02.dat only, never from otherchan03.dat, which has another
    // prefix. Only channel 1 carries a trigger (250).
    void SetUp() override {
        test::writeBytes(folder / "runchan01.dat",
                         channelFile(1, "can",
                                     {{100, true, {0x07, 0xe8}, {0x02, 0x41, 0x00}},
                                      {300, false, {0x18, 0xda, 0xf1, 0x10}, {0x01}}},
                                     250));
        test::writeBytes(folder / "runchan02.dat", channelFile(2, "can",
                                                               {{200, true, {0x07, 0xdf}, {}},
                                                                {300, true, {0x01, 0x23}, {0xaa}, {0x55}}}));
        // Not a channel file of this run.
        test::writeBytes(folder / "otherchan03.dat", channelFile(3, "can", {{50, true, {0x07, 0xe8}, {}}}));
    }
    // Passes no progress callback.
    int convert(int type, const std::string& out) {
        return ConvertLogFileFormat(type, (folder / "run.log").c_str(), (folder / out).c_str(), nullptr,
                                    nullptr);
    }

    test::TempFolder folder;
};

// Frames from both channels are sorted by time stamp, and of the two frames at 300, channel 1
// comes first. The expected times treat one unit as 10 microseconds (100 becomes 0.001000). The
// 4-byte header is written with an x after the identifier.
TEST_F(ChannelMerge, InterleavesChannelsByTimeStampIntoAsc) {
    ASSERT_EQ(convert(7, "out.asc"), LT_OK);
    EXPECT_EQ(readFile(folder / "out.asc"), "date Thu Mar 7 2:05:09 pm 2024\n"
                                            "base hex  timestamps absolute\n"
                                            "Begin Triggerblock\n"
                                            "0.001000 1  7E8         Rx   d 3 02 41 00\n"
                                            "0.002000 2  7DF         Rx   d 0 \n"
                                            "0.003000 1  18DAF110x        Tx   d 1 01\n"
                                            "0.003000 2  123         Rx   d 1 AA\n"
                                            "End TriggerBlock\n");
}

// The first line carries the trigger value, and the "Trigger  250" marker falls between the frames
// at 200 and 300.
TEST_F(ChannelMerge, VarkelOutputKeepsRecorderLinesAndMarksTheTrigger) {
    ASSERT_EQ(convert(6, "out.log"), LT_OK);
    EXPECT_EQ(readFile(folder / "out.log"), "Trigger occurred at 14:05:09 on 3/7/2024 (250)\n\n"
                                            "Chan 1  100  Rx  07 e8    02 41 00    \n"
                                            "Chan 2  200  Rx  07 df       \n"
                                            "Trigger  250\n"
                                            "Chan 1  300  Tx  18 da f1 10    01    \n"
                                            "Chan 2  300  Rx  01 23    aa    55 \n"
                                            "End of log file");
}

// The trigger marker goes just before the first frame whose time stamp is not below the
// trigger time: a frame at the trigger time itself comes after it.
TEST(ChannelMergeTrigger, MarksTheFirstFrameAtOrAfterTheTrigger) {
    // Each expected list gives the order of marker and frames. With trigger 301, after the last
    // frame, no marker is written at all.
    const struct {
        const char* name;
        uint32_t trigger;
        std::vector<std::string> frames; // time stamps and the marker, in output order
    } cases[] = {
        {"before every frame", 50, {"Trigger  50", "100", "200", "300"}},
        {"at a frame", 200, {"100", "Trigger  200", "200", "300"}},
        {"between frames", 250, {"100", "200", "Trigger  250", "300"}},
        {"at the first frame", 100, {"Trigger  100", "100", "200", "300"}},
        {"after every frame", 301, {"100", "200", "300"}},
    };
    // Each case gets its own folder, so no file or output from an earlier case can reach the next
    // one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder local;
        test::writeBytes(local / "tchan01.dat", channelFile(1, "can",
                                                            {{100, true, {0x07, 0xe8}, {}},
                                                             {200, true, {0x07, 0xe8}, {}},
                                                             {300, true, {0x07, 0xe8}, {}}},
                                                            c.trigger));
        ASSERT_EQ(
            ConvertLogFileFormat(6, (local / "t.log").c_str(), (local / "out.log").c_str(), nullptr, nullptr),
            LT_OK);
        std::vector<std::string> order;
        for (const auto& l : lines(readFile(local / "out.log"))) {
            // Marker lines are kept whole. Frame lines are cut to the three characters after "Chan
            // 1  ", which works because every time stamp here has three digits.
            if (l.rfind("Trigger  ", 0) == 0) {
                order.push_back(l);
            } else if (l.rfind("Chan 1  ", 0) == 0) {
                order.push_back(l.substr(8, 3));
            }
        }
        EXPECT_EQ(order, c.frames);
    }
}

TEST_F(ChannelMerge, BusmasterAndX15Outputs) {
    ASSERT_EQ(convert(8, "out.log"), LT_OK);
    const auto bm = lines(readFile(folder / "out.log"));
    ASSERT_EQ(bm.size(), 16u);
    EXPECT_EQ(bm[10], "0:00:00:0000 Rx 1 7E8 s 3 02 41 00");
    EXPECT_EQ(bm[13], "0:00:00:0020 Rx 2 123 s 1 AA");
    ASSERT_EQ(convert(9, "out.txt"), LT_OK);
    const auto x15 = lines(readFile(folder / "out.txt"));
    ASSERT_EQ(x15.size(), 14u);
    EXPECT_EQ(x15[6], "4");
    EXPECT_EQ(x15[13], "00:00:00:002:000.2.123.123.CAN - STD.1.AA.Rx.");
}

// The frame at 150 comes after channel 2's frame at 300 rather than being sorted before it. Time
// order holds across channels, but a channel's later file is read only after its earlier one is
// exhausted.
TEST_F(ChannelMerge, ChannelContinuesInItsNextFile) {
    test::writeBytes(folder / "runchan02b.dat", channelFile(2, "can", {{150, false, {0x07, 0xe0}, {0x09}}}));
    // runchan02.dat comes before runchan02b.dat: its frames, then the next file's.
    ASSERT_EQ(convert(6, "out.log"), LT_OK);
    const auto out = lines(readFile(folder / "out.log"));
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out[6], "Chan 2  300  Rx  01 23    aa    55 ");
    EXPECT_EQ(out[7], "Chan 2  150  Tx  07 e0    09    ");
}

// The 64-byte fix holds a double at offset 0, an int32 quality at offset 8, and six doubles from
// offset 16. values[1] is never copied. The expected line shows 1.25 as 1.2.
TEST_F(ChannelMerge, GpsChannelMakesRecorderLinesEvenForAsc) {
    std::vector<uint8_t> fix(64, 0);
    const double values[] = {123456.0, 0, 48.137154, -11.576124, 519.5, 1.25, 90.0, 3.0};
    std::memcpy(fix.data(), &values[0], 8);
    const int32_t quality = 2;
    std::memcpy(fix.data() + 8, &quality, 4);
    for (int i = 2; i < 8; ++i) {
        std::memcpy(fix.data() + 16 + 8 * (i - 2), &values[i], 8);
    }
    test::writeBytes(
        folder / "runchan09.dat",
        channelFile(9, "gps", {{150, true, {}, {}, {}, fix}, {160, true, {'$', 'G'}, {'P', '\n', 'A'}}}));
    // Although type 7 otherwise writes the .asc layout, with a GPS channel present the expected
    // lines are in the recorder's own layout, with the trigger and End lines around them.
    ASSERT_EQ(convert(7, "out.asc"), LT_OK);
    const auto out = lines(readFile(folder / "out.asc"));
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[0], "Chan 1  100  Rx  07 e8    02 41 00    ");
    EXPECT_EQ(out[1], "Chan 9  150  Rx  123456,2,+48.137154,-11.576124,519.5,1.2,90.0,3.0");
    EXPECT_EQ(out[2], "Chan 9  160  Rx  $GP.A"); // unprintable bytes cannot break the line
    EXPECT_EQ(out[4], "Trigger  250");
    EXPECT_EQ(out[7], "End TriggerBlock");
}

TEST_F(ChannelMerge, RecordsThatContradictTheirLengthsAreRefused) {
    // Each case appends its bytes after one good record. Both output types must fail with the same
    // code and leave no output file.
    const struct {
        const char* name;
        const char* type;
        std::vector<uint8_t> tailBytes; // appended after one good record
        int code;
    } cases[] = {
        {"three-byte CAN header", "can",
         [] {
             std::vector<uint8_t> b;
             append(b, {400, true, {1, 2, 3}, {}});
             return b;
         }(),
         LT_BAD_FRAME},
        {"nine CAN data bytes", "can",
         [] {
             std::vector<uint8_t> b;
             append(b, {400, true, {1, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9}});
             return b;
         }(),
         LT_BAD_FRAME},
        {"length word beyond the file", "can",
         [] {
             std::vector<uint8_t> b;
             // The length word claims 40 bytes more than the file still holds.
             append(b, {400, true, {1, 2}, {1}, {}, {}, 40});
             return b;
         }(),
         LT_MALFORMED_FRAME},
        {"lengths beyond the record", "can",
         [] {
             std::vector<uint8_t> b;
             append(b, {400, true, {1, 2}, {1, 2}, {}, {}, -2});
             return b;
         }(),
         LT_MALFORMED_FRAME},
        {"length word below the fixed part", "can", {8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, LT_MALFORMED_FRAME},
        {"huge length word", "can", {0xff, 0xff, 0xff, 0xff, 1, 2, 3}, LT_MALFORMED_FRAME},
        {"truncated length word", "can", {5, 0}, LT_MALFORMED_FRAME},
        {"GPS fix too short", "gps",
         [] {
             std::vector<uint8_t> b;
             // A 20-byte tail is shorter than the 64-byte fix used above.
             append(b, {400, true, {}, {}, {}, std::vector<uint8_t>(20, 0)});
             return b;
         }(),
         LT_MALFORMED_FRAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder local;
        auto bytes = channelFile(1, c.type, {{100, true, {0x07, 0xe8}, {0x01}}});
        bytes.insert(bytes.end(), c.tailBytes.begin(), c.tailBytes.end());
        test::writeBytes(local / "xchan01.dat", bytes);
        for (int type : {6, 7}) {
            const std::string out = local / (type == 6 ? "out.log" : "out.asc");
            EXPECT_EQ(ConvertLogFileFormat(type, (local / "x.log").c_str(), out.c_str(), nullptr, nullptr),
                      c.code);
            EXPECT_FALSE(test::exists(out));
        }
        // Only the input channel file remains: no output and no temporary file.
        EXPECT_EQ(local.files().size(), 1u);
    }
}

TEST_F(ChannelMerge, MissingAndUnreadableChannelFiles) {
    // none.log has no channel files of its own, so the result is LT_BAD_HEADER.
    EXPECT_EQ(ConvertLogFileFormat(6, (folder / "none.log").c_str(), (folder / "out.log").c_str(), nullptr,
                                   nullptr),
              LT_BAD_HEADER);
    // A channel whose file is too short for its header is dropped; the others are written.
    test::writeBytes(folder / "runchan05.dat", {1, 2, 3});
    // runchan05.dat is shorter than the 20-byte header. The call still reports
    // LT_CHANNEL_FILE_FAILED, but writes the same eight lines as the good run.
    ASSERT_EQ(convert(7, "out.asc"), LT_CHANNEL_FILE_FAILED);
    EXPECT_EQ(lines(readFile(folder / "out.asc")).size(), 8u);
    // Nothing readable at all: no output.
    test::writeBytes(folder / "badchan01.dat", {1, 2, 3});
    EXPECT_EQ(
        ConvertLogFileFormat(7, (folder / "bad.log").c_str(), (folder / "bad.asc").c_str(), nullptr, nullptr),
        LT_CHANNEL_FILE_FAILED);
    // When the only file with the bad prefix is unreadable, no output is created.
    EXPECT_FALSE(test::exists(folder / "bad.asc"));
}

// The output name matches this run's channel-file pattern, so the call is refused and the file's
// bytes stay as they were.
TEST_F(ChannelMerge, RefusesAnOutputThatIsOneOfItsChannelFiles) {
    test::writeBytes(folder / "runchan04.log", channelFile(4, "can", {{10, true, {0x07, 0xe8}, {}}}));
    const auto before = readFile(folder / "runchan04.log");
    EXPECT_EQ(convert(6, "runchan04.log"), LT_OUTPUT_UNAVAILABLE);
    EXPECT_EQ(readFile(folder / "runchan04.log"), before);
}

} // namespace
} // namespace hx::lt
