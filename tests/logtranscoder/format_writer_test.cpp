// What each writer prints: header, frame and footer lines, character for character.

#include "asc_format.h"
#include "busmaster_format.h"
#include "log_files.h"
#include "varkel_format.h"
#include "x15_format.h"

#include <gtest/gtest.h>

#include <functional>

namespace hx::lt {
namespace {

FrameRecord frame(double time, uint32_t id, IdKind kind, Direction dir, std::vector<uint8_t> data,
                  uint32_t channel = 1) {
    FrameRecord f;
    f.time = time;
    f.channel = channel;
    f.identifier = id;
    f.kind = kind;
    f.direction = dir;
    f.length = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), f.data);
    return f;
}

std::string render(const std::function<void(OutputFile&)>& write) {
    test::TempFolder folder;
    const std::string path = folder / "out.txt";
    OutputFile out;
    EXPECT_TRUE(out.openDirect(path, false));
    write(out);
    EXPECT_TRUE(out.commit());
    return test::readFile(path);
}

const RecordingTime kAfternoon{2024, 3, 7, 5, 14, 5, 9};

TEST(VarkelWriter, PrintsHeaderFramesAndFooter) {
    OutputContext context;
    context.start = kAfternoon;
    VarkelWriter w;
    EXPECT_EQ(
        render([&](OutputFile& out) {
            w.writeHeader(out, context);
            w.writeFrame(out, frame(0.12345, 0x7E8, IdKind::Standard, Direction::Rx, {2, 0x41, 0}), context);
            w.writeFrame(out, frame(1.0, 0x18DAF110, IdKind::Extended, Direction::Tx, {}, 2), context);
            w.writeFooter(out, context);
        }),
        "Trigger occurred at 14:5:9 on 3/7/2024 (0)\n\nTrigger  0\n"
        "Chan 1      12345  Rx  07 e8   02 41 00\n"
        "Chan 2     100000  Tx  18 da f1 10   \n"
        "End of log file");
}

TEST(VarkelWriter, TimeStampsBeyondSixHoursStayPositive) {
    OutputContext context;
    VarkelWriter w;
    // 30000 s is 3,000,000,000 units of 10 us: past the signed 32-bit range.
    EXPECT_EQ(render([&](OutputFile& out) {
                  w.writeFrame(out, frame(30000.0, 0x7E8, IdKind::Standard, Direction::Rx, {1}), context);
                  w.writeFrame(out, frame(500000.0, 0x7E8, IdKind::Standard, Direction::Rx, {1}), context);
              }),
              "Chan 1 3000000000  Rx  07 e8   01\nChan 1 50000000000  Rx  07 e8   01\n");
}

TEST(AscWriter, PrintsHeaderFramesAndFooter) {
    OutputContext context;
    context.start = kAfternoon;
    AscWriter w;
    EXPECT_EQ(
        render([&](OutputFile& out) {
            w.writeHeader(out, context);
            w.writeFrame(out, frame(0.12345, 0x7E8, IdKind::Standard, Direction::Rx, {2, 0x41, 0}), context);
            w.writeFrame(out, frame(2.5, 0x18DAF110, IdKind::Extended, Direction::Tx, {}, 2), context);
            w.writeFrame(out, frame(3, 0x1234, IdKind::Standard, Direction::Tx, {0xab}), context);
            w.writeComment(out, "Varkel Trigger Occured");
            w.writeFooter(out, context);
        }),
        "date Thu Mar 7 2:05:09 pm 2024\nbase hex  timestamps absolute\nBegin Triggerblock\n"
        "0.123450 1  7E8         Rx   d 3 02 41 00\n"
        "2.500000 2  18DAF110x        Tx   d 0 \n"
        "3.000000 1  1234        Tx   d 1 AB\n"
        "//Varkel Trigger Occured\n"
        "End TriggerBlock\n");
}

TEST(AscWriter, PrintsNoonAndMidnightOnTheTwelveHourClock) {
    AscWriter w;
    const struct {
        int hour;
        const char* line;
    } cases[] = {{0, "date Thu Mar 7 12:05:09 am 2024"},
                 {11, "date Thu Mar 7 11:05:09 am 2024"},
                 {12, "date Thu Mar 7 12:05:09 pm 2024"},
                 {23, "date Thu Mar 7 11:05:09 pm 2024"}};
    for (const auto& c : cases) {
        OutputContext context;
        context.start = kAfternoon;
        context.start.hour = c.hour;
        const std::string text = render([&](OutputFile& out) { w.writeHeader(out, context); });
        EXPECT_EQ(test::lines(text).at(0), c.line) << "hour " << c.hour;
    }
}

TEST(BusmasterWriter, PrintsElapsedTimesAndTheEndTime) {
    OutputContext context;
    context.start = RecordingTime{2024, 12, 31, 3, 23, 59, 59};
    BusmasterWriter w;
    const std::string text = render([&](OutputFile& out) {
        w.writeHeader(out, context);
        FrameRecord first = frame(1.0, 0x7E8, IdKind::Standard, Direction::Rx, {2, 0x41, 0});
        context.note(first);
        w.writeFrame(out, first, context);
        FrameRecord later = frame(3723.0042, 0x18DAF110, IdKind::Extended, Direction::Tx, {0xff}, 2);
        context.note(later);
        w.writeFrame(out, later, context);
        w.writeComment(out, "Varkel Trigger Occured");
        w.writeFooter(out, context);
    });
    EXPECT_EQ(text,
              "***BUSMASTER Ver 2.6.0***\n***PROTOCOL CAN***\n***NOTE: PLEASE DO NOT EDIT THIS DOCUMENT***\n"
              "***[START LOGGING SESSION]***\n***START DATE AND TIME 31:12:2024 23:59:59:000***\n"
              "***HEX***\n***ABSOLUTE MODE***\n***START DATABASE FILES (DBF/DBC)***\n"
              "***END OF DATABASE FILES (DBF/DBC)***\n"
              "***<Time><Tx/Rx><Channel><CAN ID><Type><DLC><DataBytes>***\n"
              "0:00:00:0000 Rx 1 7E8 s 3 02 41 00\n"
              "1:02:02:0042 Tx 2 18DAF110 x 1 FF\n"
              "***Varkel Trigger Occured***\n"
              // The end time carries into the next day, month and year.
              "***END DATE AND TIME 1:1:2025 1:02:01:004***\n"
              "***[STOP LOGGING SESSION]***\n");
}

TEST(X15Writer, PrintsHeaderFromFirstPassAndFrames) {
    OutputContext context;
    context.start = RecordingTime{2024, 2, 28, 4, 23, 0, 0};
    context.note(frame(10.0, 0x7E8, IdKind::Standard, Direction::Rx, {}));
    context.note(frame(10.0 + 86400 + 3600, 0x7E8, IdKind::Standard, Direction::Rx, {}));
    X15Writer w;
    const std::string text = render([&](OutputFile& out) {
        w.writeHeader(out, context);
        w.writeFrame(out, frame(10.123456, 0x7E8, IdKind::Standard, Direction::Rx, {2, 0x41, 0}), context);
        w.writeFrame(out, frame(3732.004205, 0x10, IdKind::Extended, Direction::Tx, {}, 2), context);
        w.writeFooter(out, context);
    });
    EXPECT_EQ(text, "Halvern Group Format x15\n\nWed Feb 28 23:00:00 2024\n\n"
                    // A day and an hour later, across the leap day.
                    "Fri Mar 1 0:00:00 2024\n\n2\n Trigger Frame\nAbsolute\n"
                    "Timestamp,Channel,Frame ID,Frame Acronym,Protocol,DataCount,Data,Tx/Rx\n"
                    "00:00:00:123:456.1.7E8.7E8.CAN - STD.3.02 41 00.Rx.\n"
                    "01:02:02:004:205.2.00000010.00000010.CAN - EXT.0..Tx.\n");
}

} // namespace
} // namespace hx::lt
