// Frame-line parsing of every text reader: good lines, and malformed, oversized and binary ones.

#include "asc_format.h"
#include "data_log_format.h"
#include "log_files.h"
#include "result_code.h"
#include "varkel_format.h"
#include "x15_format.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace hx::lt {
namespace {

// The frame a good line must give, with the time in seconds and the data bytes as a vector, so an
// empty vector stands for a frame of length zero.
struct Expected {
    double time;
    uint32_t channel;
    uint32_t identifier;
    IdKind kind;
    Direction direction;
    std::vector<uint8_t> data;
};

// One input line and the result code parseFrame must return for it; the expected frame is read
// only when that code is LT_OK.
struct LineCase {
    std::string name;
    std::string line;
    int code;
    // Defaults to all zero so rejection cases need give only a name, a line and a code.
    Expected frame = {};
};

// Parses each line into a fresh FrameRecord; a wrong code stops the test, because the frame fields
// mean nothing after a different result, and only LT_OK lines get their fields compared.
void checkCases(LogReader& reader, const std::vector<LineCase>& cases) {
    for (const LineCase& c : cases) {
        // The trace holds the case name and the quoted line, so a failure shows which input caused
        // it.
        SCOPED_TRACE(c.name + ": \"" + c.line + "\"");
        FrameRecord frame;
        // The code may also be one of the non-error results kTrigger, kEndOfInput or kSkipLine,
        // which readers return for lines that are not frames.
        ASSERT_EQ(reader.parseFrame(c.line, frame), c.code);
        if (c.code != LT_OK) {
            continue;
        }
        // EXPECT_DOUBLE_EQ allows a few units in the last place, so a Varkel count of 12345 units
        // of 10 us, that is 123450 us, matches the literal 0.12345.
        EXPECT_DOUBLE_EQ(frame.seconds(), c.frame.time);
        EXPECT_EQ(frame.channel, c.frame.channel);
        EXPECT_EQ(frame.identifier, c.frame.identifier);
        EXPECT_EQ(frame.kind, c.frame.kind);
        EXPECT_EQ(frame.direction, c.frame.direction);
        // Only the first length bytes are compared; anything the record holds past the length is
        // ignored.
        EXPECT_EQ(std::vector<uint8_t>(frame.data, frame.data + frame.length), c.frame.data);
    }
}

// Built with an explicit length of 13 so the leading NUL byte stays in the string; the C-string
// constructor would stop at it and give an empty line.
const std::string kBinary("\x00\xff\x7fx   \x01\x02\x80\n\r", 13);
// A valid Varkel frame prefix followed by 3000 digits in the data field.
const std::string kOversizedData = "Chan 1  5  Rx  07 e8   " + std::string(3000, '1');

// Varkel time stamps count 10 us units: 100 gives 0.001 s and 9000000000 gives 90000 s. Two
// identifier bytes give a standard identifier and four an extended one; three identifier bytes or
// nine data bytes are LT_BAD_FRAME, while unreadable text is LT_MALFORMED_FRAME.
TEST(VarkelReader, ParsesFramesAndRejectsBadLines) {
    VarkelReader reader;
    checkCases(reader,
               {
                   {"standard",
                    "Chan 1      12345  Rx  07 e8   02 41 00",
                    LT_OK,
                    {0.12345, 1, 0x7E8, IdKind::Standard, Direction::Rx, {0x02, 0x41, 0x00}}},
                   {"extended",
                    "Chan 2  100  Tx  18 da f1 10   01",
                    LT_OK,
                    {0.001, 2, 0x18DAF110, IdKind::Extended, Direction::Tx, {0x01}}},
                   {"no data",
                    "Chan 3 9000000000  Tx  01 23   ",
                    LT_OK,
                    {90000.0, 3, 0x123, IdKind::Standard, Direction::Tx, {}}},
                   {"trigger", "Trigger  0", kTrigger},
                   {"end", "End of log file", kEndOfInput},
                   {"empty", "", kSkipLine},
                   {"nine data bytes", "Chan 1  5  Rx  07 e8   1 2 3 4 5 6 7 8 9", LT_BAD_FRAME},
                   {"three id bytes", "Chan 1  5  Rx  07 e8 01   02", LT_BAD_FRAME},
                   {"bad direction", "Chan 1  5  Qx  07 e8   02", LT_MALFORMED_FRAME},
                   {"bad first word", "Chen 1  5  Rx  07 e8   02", LT_MALFORMED_FRAME},
                   {"no direction gap", "Chan 1 5 Rx 07 e8 02", LT_MALFORMED_FRAME},
                   {"no x at all", "garbage", LT_MALFORMED_FRAME},
                   {"bad data byte", "Chan 1  5  Rx  07 e8   zz", LT_MALFORMED_FRAME},
                   {"three-digit byte", "Chan 1  5  Rx  07 e8   123", LT_MALFORMED_FRAME},
                   {"bad id byte", "Chan 1  5  Rx  07 g8   01", LT_MALFORMED_FRAME},
                   {"time overflows", "Chan 1  99999999999999999999999  Rx  07 e8   01", LT_MALFORMED_FRAME},
                   {"negative channel", "Chan -1  5  Rx  07 e8   01", LT_MALFORMED_FRAME},
                   {"oversized data", kOversizedData, LT_MALFORMED_FRAME},
                   {"binary", kBinary, LT_MALFORMED_FRAME},
               });
}

// ASC times are decimal seconds and a trailing x on the identifier marks it extended. The length
// field bounds the bytes read, so length 1 followed by "01 02" gives only 0x01, while a length
// above the bytes present is malformed. Remote frames, comments, events, trigger-block openings
// and binary lines are all skipped rather than rejected.
TEST(AscReader, ParsesFramesAndRejectsBadLines) {
    AscReader reader;
    checkCases(reader, {
                           {"standard",
                            "0.123450 1  7E8         Rx   d 3 02 41 00",
                            LT_OK,
                            {0.12345, 1, 0x7E8, IdKind::Standard, Direction::Rx, {0x02, 0x41, 0x00}}},
                           {"extended",
                            "  1.500000 2  18DAF110x        Tx   d 2 aa BB",
                            LT_OK,
                            {1.5, 2, 0x18DAF110, IdKind::Extended, Direction::Tx, {0xAA, 0xBB}}},
                           {"python-can layout",
                            "0.010000 1  123             Rx   d 0",
                            LT_OK,
                            {0.01, 1, 0x123, IdKind::Standard, Direction::Rx, {}}},
                           {"extra words after data",
                            "0.5 1 7E8 Rx d 1 01 02",
                            LT_OK,
                            {0.5, 1, 0x7E8, IdKind::Standard, Direction::Rx, {0x01}}},
                           {"end", "End TriggerBlock", kEndOfInput},
                           {"empty", "   ", kSkipLine},
                           {"comment", "//Varkel Trigger Occured", kSkipLine},
                           {"remote frame", "1.0 1 7E8 Rx r 8", kSkipLine},
                           {"event", "   0.000000 Start of measurement", kSkipLine},
                           {"trigger block", "Begin Triggerblock Thu Mar 7 02:05:09.000 pm 2024", kSkipLine},
                           {"nine bytes", "0.1 1 7E8 Rx d 9 1 2 3 4 5 6 7 8 9", LT_BAD_FRAME},
                           {"length above data", "0.1 1 7E8 Rx d 5 02 41 00", LT_MALFORMED_FRAME},
                           {"bad time", "abc 1 7E8 Rx d 1 00", LT_MALFORMED_FRAME},
                           {"exponent time", "1e400 1 7E8 Rx d 1 00", LT_MALFORMED_FRAME},
                           {"huge time", "99999999999999999999.5 1 7E8 Rx d 1 00", LT_MALFORMED_FRAME},
                           {"bad channel", "0.1 one 7E8 Rx d 1 00", LT_MALFORMED_FRAME},
                           {"identifier too long", "0.1 1 123456789 Rx d 1 00", LT_MALFORMED_FRAME},
                           {"bad identifier", "0.1 1 x Rx d 1 00", LT_MALFORMED_FRAME},
                           {"bad data", "0.1 1 7E8 Rx d 1 GG", LT_MALFORMED_FRAME},
                           {"binary", kBinary, kSkipLine},
                       });
}

// x15 lines are dot-separated fields with a clock of hours, minutes, seconds, milliseconds and
// microseconds: 01:02:03:004:005 is 3600 + 120 + 3 + 0.004005 = 3723.004005 s. The protocol field
// sets the identifier kind, and an unknown protocol is LT_BAD_FRAME; empty acronym and data fields
// are accepted.
TEST(X15Reader, ParsesFramesAndRejectsBadLines) {
    X15Reader reader;
    checkCases(
        reader,
        {
            {"standard",
             "00:00:00:123:450.1.7E8.7E8.CAN - STD.3.02 41 00.Rx.",
             LT_OK,
             {0.12345, 1, 0x7E8, IdKind::Standard, Direction::Rx, {0x02, 0x41, 0x00}}},
            {"empty data field",
             "01:02:03:004:005.2.18DAF110.18DAF110.CAN - EXT.0..Tx.",
             LT_OK,
             {3723.004005, 2, 0x18DAF110, IdKind::Extended, Direction::Tx, {}}},
            {"two empty fields",
             "00:00:01:000:000.1.7E8..CAN - STD.0..Rx.",
             LT_OK,
             {1.0, 1, 0x7E8, IdKind::Standard, Direction::Rx, {}}},
            {"unknown protocol", "00:00:00:000:000.1.7E8.7E8.LIN.1.01.Rx.", LT_BAD_FRAME},
            {"nine bytes", "00:00:00:000:000.1.7E8.7E8.CAN - STD.9.1 2 3 4 5 6 7 8 9.Rx.", LT_BAD_FRAME},
            {"length above data", "00:00:00:000:000.1.7E8.7E8.CAN - STD.4.01 02 03.Rx.", LT_MALFORMED_FRAME},
            {"too few fields", "00:00:00:000:000.1.7E8.7E8", LT_MALFORMED_FRAME},
            {"bad clock", "00:00:000:000.1.7E8.7E8.CAN - STD.1.01.Rx.", LT_MALFORMED_FRAME},
            {"minutes out of range", "00:61:00:000:000.1.7E8.7E8.CAN - STD.1.01.Rx.", LT_MALFORMED_FRAME},
            {"bad identifier", "00:00:00:000:000.1.XYZ.XYZ.CAN - STD.1.01.Rx.", LT_MALFORMED_FRAME},
            {"empty", "", kSkipLine},
            {"many dots", std::string(3000, '.'), LT_MALFORMED_FRAME},
            {"binary", kBinary, LT_MALFORMED_FRAME},
        });
}

// Comma-separated fields with the time in microseconds, so 123456 gives 0.123456 s. Pin pair
// 0x060E maps to channel 1 and 0x0809 to channel 2, and other pins are skipped. Four identifier
// bytes give an extended identifier and two a standard one, while three or five give LT_BAD_FRAME.
// An "Opening Log File" line inside the log returns kTrigger.
TEST(DataLogReader, ParsesFramesAndRejectsBadLines) {
    DataLogReader reader;
    checkCases(
        reader,
        {
            {"padded channel line",
             "Channel 1           , DWCAN     , Rx   , 123456         , 00 00 07 E8    , 02 41 00 ",
             LT_OK,
             {0.123456, 1, 0x7E8, IdKind::Extended, Direction::Rx, {0x02, 0x41, 0x00}}},
            {"J1962 pins",
             "J1962 Pins 0x060E, DWCAN, Tx, 5, 07 E8, 01",
             LT_OK,
             {0.000005, 1, 0x7E8, IdKind::Standard, Direction::Tx, {0x01}}},
            {"J1939 pins",
             "J1939 Pins 0x0809, SWCAN, Rx, 7, 07 E8, ",
             LT_OK,
             {0.000007, 2, 0x7E8, IdKind::Standard, Direction::Rx, {}}},
            {"other pins", "J1962 Pins 0x0101, DWCAN, Rx, 5, 07 E8, 01", kSkipLine},
            {"other protocol", "Channel 1, ISO15765, Rx, 5, 07 E8, 01", kSkipLine},
            {"seventh field", "Channel 1, DWCAN, Rx, 5, 07 E8, 01, x", kSkipLine},
            {"column titles",
             "Channel/Pins        , Protocol  , Rx/Tx, Timestamp (us) , ID             , Data", kSkipLine},
            {"new run", "Opening Log File. Current time is  1:00:00 PM - 03/07/2024", kTrigger},
            {"unknown channel form", "Bogus 1, DWCAN, Rx, 5, 07 E8, 01", LT_MALFORMED_FRAME},
            {"bad direction", "Channel 1, DWCAN, Xx, 5, 07 E8, 01", LT_MALFORMED_FRAME},
            {"bad time", "Channel 1, DWCAN, Rx, -5, 07 E8, 01", LT_MALFORMED_FRAME},
            {"three id bytes", "Channel 1, DWCAN, Rx, 5, 00 07 E8, 01", LT_BAD_FRAME},
            {"five id bytes", "Channel 1, DWCAN, Rx, 5, 00 00 00 07 E8, 01", LT_BAD_FRAME},
            {"nine data bytes", "Channel 1, DWCAN, Rx, 5, 07 E8, 1 2 3 4 5 6 7 8 9", LT_BAD_FRAME},
            {"bad data", "Channel 1, DWCAN, Rx, 5, 07 E8, QQ", LT_MALFORMED_FRAME},
            {"binary", kBinary, kSkipLine},
        });
}

// Header readers from files: what they accept, and result 4 for what they do not.
struct HeaderCase {
    // Shown in the trace so a failure names its case.
    std::string name;
    // Written to a file as is, so it can hold several lines, binary bytes or a missing final line.
    std::string content;
    int code;
    // Compared field by field only when code is LT_OK.
    RecordingTime time = {};
};

// Each case overwrites the same header.txt in one temporary folder and opens a new LineReader on
// it, so no case reads another case's text.
void checkHeaders(LogReader& reader, const std::vector<HeaderCase>& cases) {
    test::TempFolder folder;
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / "header.txt";
        test::writeFile(path, c.content);
        LineReader input;
        ASSERT_TRUE(input.open(path));
        RecordingTime t;
        // t is compared only on LT_OK, so its contents after a failed read are never looked at.
        ASSERT_EQ(reader.readHeader(input, t), c.code);
        if (c.code == LT_OK) {
            EXPECT_EQ(t.year, c.time.year);
            EXPECT_EQ(t.month, c.time.month);
            EXPECT_EQ(t.day, c.time.day);
            // The weekday is checked too; in these cases Thursday is 5 and Sunday, 31 December
            // 2023, is 1.
            EXPECT_EQ(t.weekday, c.time.weekday);
            EXPECT_EQ(t.hour, c.time.hour);
            EXPECT_EQ(t.minute, c.time.minute);
            EXPECT_EQ(t.second, c.time.second);
        }
    }
}

// The ASC date uses a twelve-hour clock: 2:05:09 pm gives hour 14, 12:00:00 pm gives 12 and
// 12:30:00 am gives 0. An hour already above 12 is kept as written, so 23 pm stays 23. A date in
// another layout is accepted but gives a fixed time instead of the written date.
TEST(HeaderReaders, AscDateLines) {
    AscReader reader;
    // The header needs a second line after the date; with "base dec" in its place the header is
    // rejected.
    const std::string base = "\nbase hex  timestamps absolute\n";
    checkHeaders(
        reader,
        {
            {"afternoon", "date Thu Mar 7 2:05:09 pm 2024" + base, LT_OK, {2024, 3, 7, 5, 14, 5, 9}},
            {"noon", "date Thu Mar 7 12:00:00 pm 2024" + base, LT_OK, {2024, 3, 7, 5, 12, 0, 0}},
            {"midnight", "date Thu Mar 7 12:30:00 am 2024" + base, LT_OK, {2024, 3, 7, 5, 0, 30, 0}},
            {"python-can", "date Thu Mar 07 02:05:09.123 PM 2024" + base, LT_OK, {2024, 3, 7, 5, 14, 5, 9}},
            {"24-hour", "date Thu Mar 7 23:05:09 pm 2024" + base, LT_OK, {2024, 3, 7, 5, 23, 5, 9}},
            {"other date layout", "date 2024-03-07" + base, LT_OK, {2000, 1, 1, 7, 13, 1, 1}},
            {"no date", "Thu Mar 7 2:05:09 pm 2024 now" + base, LT_BAD_HEADER},
            {"unknown month", "date Thu Mrz 7 2:05:09 pm 2024" + base, LT_BAD_HEADER},
            {"hour 24", "date Thu Mar 7 24:05:09 pm 2024" + base, LT_BAD_HEADER},
            {"day 32", "date Thu Mar 32 2:05:09 pm 2024" + base, LT_BAD_HEADER},
            {"year 1899", "date Thu Mar 7 2:05:09 pm 1899" + base, LT_BAD_HEADER},
            {"no base line", "date Thu Mar 7 2:05:09 pm 2024\nbase dec\n", LT_BAD_HEADER},
            {"only one line", "date Thu Mar 7 2:05:09 pm 2024", LT_BAD_HEADER},
            {"binary", std::string("\0\1\2\3date", 8), LT_BAD_HEADER},
            {"oversized line", std::string(10000, 'd') + base, LT_BAD_HEADER},
        });
}

// The Varkel trigger line gives month/day/year and an unpadded clock, so 0:5:9 on 3/7/2024 is 7
// March at 00:05:09; month 13 and a frame line in place of the header are both rejected.
TEST(HeaderReaders, VarkelX15AndDataLog) {
    VarkelReader varkel;
    checkHeaders(
        varkel,
        {
            {"varkel", "Trigger occurred at 0:5:9 on 3/7/2024 (0)\n\n", LT_OK, {2024, 3, 7, 5, 0, 5, 9}},
            {"varkel month 13", "Trigger occurred at 0:5:9 on 13/7/2024 (0)\n\n", LT_BAD_HEADER},
            {"varkel garbage", "Chan 1  5  Rx  07 e8   01\n", LT_BAD_HEADER},
        });
    X15Reader x15;
    // After the start date the header holds another date line, a count, the trigger and mode lines
    // and the column titles; without this block the header is rejected.
    const std::string rest = "\n\nThu Mar 7 14:06:00 2024\n\n3\n Trigger Frame\nAbsolute\n"
                             "Timestamp,Channel,Frame ID,Frame Acronym,Protocol,DataCount,Data,Tx/Rx\n";
    checkHeaders(
        x15,
        {
            {"x15",
             "Halvern Group Format x15\n\nThu Mar 7 14:05:09 2024" + rest,
             LT_OK,
             {2024, 3, 7, 5, 14, 5, 9}},
            {"x15 bad weekday", "Halvern Group Format x15\n\nDon Mar 7 14:05:09 2024" + rest, LT_BAD_HEADER},
            {"x15 no columns", "Halvern Group Format x15\n\nThu Mar 7 14:05:09 2024\n\n", LT_BAD_HEADER},
            {"x15 wrong title", "Format x16\n\nThu Mar 7 14:05:09 2024" + rest, LT_BAD_HEADER},
        });
    // The DataLog clock is twelve-hour with AM/PM: 0:15 AM gives hour 0, 12:15 PM gives 12 and
    // 11:15 PM gives 23. The date is month/day/year, and day 00 or any marker other than AM or PM
    // is rejected.
    DataLogReader dataLog;
    checkHeaders(
        dataLog,
        {
            {"midnight as 0 AM",
             "Opening Log File. Current time is  0:15:00 AM - 03/07/2024\n\n",
             LT_OK,
             {2024, 3, 7, 5, 0, 15, 0}},
            {"noon",
             "Opening Log File. Current time is 12:15:00 PM - 03/07/2024\n\n",
             LT_OK,
             {2024, 3, 7, 5, 12, 15, 0}},
            {"evening",
             "Opening Log File. Current time is 11:15:00 PM - 12/31/2023\n\n",
             LT_OK,
             {2023, 12, 31, 1, 23, 15, 0}},
            {"bad marker", "Opening Log File. Current time is 11:15:00 XM - 12/31/2023\n\n", LT_BAD_HEADER},
            {"day 0", "Opening Log File. Current time is 11:15:00 PM - 12/00/2023\n\n", LT_BAD_HEADER},
        });
}

} // namespace
} // namespace hx::lt
