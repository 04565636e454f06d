// Conversions through the exported entry point: every text conversion type, round trips, the
// checks of names and inputs, progress, and that a failed conversion leaves no output behind.

#include "log_files.h"

#include "hx/logtranscoder/log_transcoder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hx::lt {
namespace {

using test::lines;
using test::readFile;
using test::writeFile;

// Three frames over two channels, covering a 2-byte and a 4-byte identifier and a frame with no
// data. In .asc output, 12345, 20000 and 30000 become 0.123450, 0.200000 and 0.300000 seconds.
const std::vector<std::string> kVarkelFrames = {
    "Chan 1      12345  Rx  07 e8   02 41 00",
    "Chan 2      20000  Tx  18 da f1 10   01 02 03 04 05 06 07 08",
    "Chan 1      30000  Tx  07 df   ",
};

// user must point to a std::vector<int>; each reported percentage is appended in order.
void recordProgress(int percent, void* user) {
    static_cast<std::vector<int>*>(user)->push_back(percent);
}

class Conversion : public ::testing::Test {
protected:
    // The callback is passed only when a vector is given, so a nullptr argument tests the path
    // with no callback.
    int convert(int type, const std::string& in, const std::string& out,
                std::vector<int>* progress = nullptr) {
        return ConvertLogFileFormat(type, in.c_str(), out.c_str(), progress ? recordProgress : nullptr,
                                    progress);
    }
    std::string path(const std::string& name) const { return folder / name; }

    test::TempFolder folder;
};

// The older out.asc is replaced, and the folder afterwards holds only the input and the output,
// with no temporary file.
TEST_F(Conversion, VarkelToAscWritesEveryFrameAndTheTrigger) {
    writeFile(path("in.log"), test::varkelLog(kVarkelFrames));
    writeFile(path("out.asc"), "an older log of that name, replaced");
    std::vector<int> progress;
    ASSERT_EQ(convert(1, path("in.log"), path("out.asc"), &progress), LT_OK);
    EXPECT_EQ(readFile(path("out.asc")), "date Thu Mar 7 2:05:09 pm 2024\n"
                                         "base hex  timestamps absolute\n"
                                         "Begin Triggerblock\n"
                                         "//Varkel Trigger Occured\n"
                                         "0.123450 1  7E8         Rx   d 3 02 41 00\n"
                                         "0.200000 2  18DAF110x        Tx   d 8 01 02 03 04 05 06 07 08\n"
                                         "0.300000 1  7DF         Tx   d 0 \n"
                                         "End TriggerBlock\n");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"in.log", "out.asc"}));
}

// The second frame is 20000 - 12345 = 7655 units after the first, which is 76.55 ms. Type 2 writes
// this as 0765 in tenths of a millisecond, and the end time adds 17655 units as 176 ms. Type 3
// writes 17655 units as 176 ms and 550 µs.
TEST_F(Conversion, VarkelToBusmasterAndX15) {
    writeFile(path("in.log"), test::varkelLog(kVarkelFrames));
    ASSERT_EQ(convert(2, path("in.log"), path("out.log")), LT_OK);
    const auto bm = lines(readFile(path("out.log")));
    ASSERT_EQ(bm.size(), 16u);
    EXPECT_EQ(bm[4], "***START DATE AND TIME 7:3:2024 14:05:09:000***");
    EXPECT_EQ(bm[10], "***Varkel Trigger Occured***");
    EXPECT_EQ(bm[11], "0:00:00:0000 Rx 1 7E8 s 3 02 41 00");
    EXPECT_EQ(bm[12], "0:00:00:0765 Tx 2 18DAF110 x 8 01 02 03 04 05 06 07 08");
    EXPECT_EQ(bm[14], "***END DATE AND TIME 7:3:2024 14:05:09:176***");

    ASSERT_EQ(convert(3, path("in.log"), path("out.txt")), LT_OK);
    const auto x15 = lines(readFile(path("out.txt")));
    ASSERT_EQ(x15.size(), 13u);
    EXPECT_EQ(x15[2], "Thu Mar 7 14:05:09 2024");
    EXPECT_EQ(x15[6], "3"); // frame count from the first pass
    EXPECT_EQ(x15[10], "00:00:00:000:000.1.7E8.7E8.CAN - STD.3.02 41 00.Rx.");
    EXPECT_EQ(x15[12], "00:00:00:176:550.1.7DF.7DF.CAN - STD.0..Tx.");
}

// Converting there and back gives the same frames.
TEST_F(Conversion, RoundTripsKeepEveryFrame) {
    const std::string original = test::varkelLog(kVarkelFrames);
    writeFile(path("in.log"), original);
    ASSERT_EQ(convert(1, path("in.log"), path("mid.asc")), LT_OK);
    ASSERT_EQ(convert(4, path("mid.asc"), path("back1.log")), LT_OK);
    ASSERT_EQ(convert(3, path("in.log"), path("mid.txt")), LT_OK);
    ASSERT_EQ(convert(5, path("mid.txt"), path("back2.log")), LT_OK);
    const auto frameLines = [](const std::string& text) {
        std::vector<std::string> out;
        for (const auto& l : lines(text)) {
            if (l.rfind("Chan", 0) == 0) {
                out.push_back(l);
            }
        }
        return out;
    };
    EXPECT_EQ(frameLines(readFile(path("back1.log"))), kVarkelFrames);
    // x15 times are relative to the first frame.
    EXPECT_EQ(frameLines(readFile(path("back2.log"))),
              (std::vector<std::string>{"Chan 1          0  Rx  07 e8   02 41 00",
                                        "Chan 2       7655  Tx  18 da f1 10   01 02 03 04 05 06 07 08",
                                        "Chan 1      17655  Tx  07 df   "}));
    // The rebuilt first line writes the time without zero padding and the trigger as 0.
    EXPECT_EQ(lines(readFile(path("back1.log"))).at(0), "Trigger occurred at 14:5:9 on 3/7/2024 (0)");
    EXPECT_EQ(readFile(path("in.log")), original);
}

// The second block, after a Closing line and a fresh header, is preceded in the output by a
// trigger comment. Only two of the three input frames appear in the expected output, and the
// 4-byte ID 00 00 07 E8 gets an x.
TEST_F(Conversion, DataLogWithTwoRunsGetsOneTriggerComment) {
    const std::string header =
        "Opening Log File. Current time is 12:30:00 AM - 03/07/2024\n"
        "\n/usr/lib/hxKTAZelmo050032.so Version 5.0.0\n"
        "Channel/Pins        , Protocol  , Rx/Tx, Timestamp (us) , ID             , Data\n";
    writeFile(path("data.csv"),
              header +
                  "Channel 1           , DWCAN     , Rx   , 1000           , 00 00 07 E8    , 02 41 00 \n" +
                  "J1962 Pins 0x0101   , DWCAN     , Rx   , 1500           , 07 E8 , 01\n" +
                  "Closing Log File. Current time is 12:31:00 AM - 03/07/2024\n\n" + header +
                  "J1962 Pins 0x030B   , SWCAN     , Tx   , 2000           , 07 DF          , 01 \n");
    ASSERT_EQ(convert(10, path("data.csv"), path("out.asc")), LT_OK);
    EXPECT_EQ(readFile(path("out.asc")), "date Thu Mar 7 12:30:00 am 2024\n"
                                         "base hex  timestamps absolute\n"
                                         "Begin Triggerblock\n"
                                         "0.001000 1  7E8x         Rx   d 3 02 41 00\n"
                                         "//Trace Keeper Trigger Occured\n"
                                         "0.002000 2  7DF         Tx   d 1 01\n"
                                         "End TriggerBlock\n");
}

// With 2000 frames, each multiple of 20 is reported exactly once, ending with 100.
TEST_F(Conversion, ProgressReportsEachFifthOnceThenHundred) {
    std::vector<std::string> many;
    for (int i = 0; i < 2000; ++i) {
        many.push_back("Chan 1 " + std::to_string(i * 10) + "  Rx  07 e8   01 02");
    }
    writeFile(path("in.log"), test::varkelLog(many));
    std::vector<int> progress;
    ASSERT_EQ(convert(1, path("in.log"), path("out.asc"), &progress), LT_OK);
    EXPECT_EQ(progress, (std::vector<int>{20, 40, 60, 80, 100}));
}

// After each refused call the folder listing must be unchanged, so every check here happens before
// any file is created.
TEST_F(Conversion, RefusesBadArgumentsWithoutTouchingFiles) {
    writeFile(path("in.log"), test::varkelLog(kVarkelFrames));
    writeFile(path("empty.log"), "");
    const std::string longName = path(std::string(260, 'n') + ".asc");
    const struct {
        const char* name;
        int type;
        std::string in;
        std::string out;
        int code;
    } cases[] = {
        {"unknown type", 11, path("in.log"), path("out.asc"), LT_UNKNOWN_TYPE},
        {"type 0", 0, path("in.log"), path("out.asc"), LT_UNKNOWN_TYPE},
        {"input name too short", 1, ".log", path("out.asc"), LT_BAD_FILE_NAME},
        {"input extension", 1, path("in.txt"), path("out.asc"), LT_BAD_FILE_NAME},
        {"input extension case", 1, path("in.LOG"), path("out.asc"), LT_BAD_FILE_NAME},
        {"output extension", 1, path("in.log"), path("out.log"), LT_BAD_FILE_NAME},
        {"output name too long", 1, path("in.log"), longName, LT_BAD_FILE_NAME},
        {"input missing", 1, path("missing.log"), path("out.asc"), LT_INPUT_UNREADABLE},
        {"input is a folder", 1, path("dir.log"), path("out.asc"), LT_INPUT_UNREADABLE},
        {"input empty", 1, path("empty.log"), path("out.asc"), LT_INPUT_UNREADABLE},
        {"output is the input", 2, path("in.log"), path("in.log"), LT_OUTPUT_UNAVAILABLE},
        {"output is the input by another path", 2, path("in.log"), path("./in.log"), LT_OUTPUT_UNAVAILABLE},
        {"output folder missing", 1, path("in.log"), path("no/such/out.asc"), LT_OUTPUT_UNAVAILABLE},
    };
    // dir.log is created before the snapshot, so it is part of the baseline that each case is
    // compared against.
    std::filesystem::create_directory(path("dir.log"));
    const auto before = folder.files();
    for (const auto& c : cases) {
        EXPECT_EQ(convert(c.type, c.in, c.out), c.code) << c.name;
        EXPECT_EQ(folder.files(), before) << c.name;
    }
    // A null output path gives LT_OUTPUT_UNAVAILABLE, while a null input path gives
    // LT_BAD_FILE_NAME.
    EXPECT_EQ(ConvertLogFileFormat(1, path("in.log").c_str(), nullptr, nullptr, nullptr),
              LT_OUTPUT_UNAVAILABLE);
    EXPECT_EQ(ConvertLogFileFormat(1, nullptr, path("out.asc").c_str(), nullptr, nullptr), LT_BAD_FILE_NAME);
    EXPECT_EQ(readFile(path("in.log")), test::varkelLog(kVarkelFrames));
}

// A conversion that fails part-way leaves neither a partial output nor a temporary file, and an
// older file of the output's name keeps its content.
TEST_F(Conversion, FailureLeavesNoPartialOutput) {
    // Each case writes input that fails part-way or at the start, next to an older file that has
    // the output's name.
    const struct {
        const char* name;
        int type;
        std::string inName;
        std::string content;
        int code;
    } cases[] = {
        {"malformed frame", 1, "in.log", test::varkelLog({kVarkelFrames[0], "Chan 1  5  Qx  07 e8   01"}),
         LT_MALFORMED_FRAME},
        {"oversized frame", 1, "in.log",
         test::varkelLog({kVarkelFrames[0], "Chan 1  5  Rx  07 e8   1 2 3 4 5 6 7 8 9"}), LT_BAD_FRAME},
        {"bad header", 1, "in.log", "Chan 1  5  Rx  07 e8   01\n", LT_BAD_HEADER},
        {"overlong line", 1, "in.log", test::varkelLog({kVarkelFrames[0], std::string(100000, 'C')}),
         LT_MALFORMED_FRAME},
        {"binary input", 4, "in.asc",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
                     16),
         LT_BAD_HEADER},
        {"ascii length above data", 4, "in.asc", test::ascLog({"0.1 1 7E8 Rx d 8 01 02"}),
         LT_MALFORMED_FRAME},
        {"x15 malformed after first pass", 3, "in.log",
         test::varkelLog({kVarkelFrames[0], "Chan 1  5  Rx  07 e8 01 02 03   01"}), LT_BAD_FRAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder local;
        writeFile(local / c.inName, c.content);
        // The output extension follows the type: type 4 writes .log, type 3 writes .txt, and the
        // rest write .asc.
        const std::string out = local / (c.type == 4 ? "out.log" : c.type == 3 ? "out.txt" : "out.asc");
        writeFile(out, "older log");
        EXPECT_EQ(ConvertLogFileFormat(c.type, (local / c.inName).c_str(), out.c_str(), nullptr, nullptr),
                  c.code);
        EXPECT_EQ(readFile(out), "older log");
        // Only the input and the untouched older output remain.
        EXPECT_EQ(local.files().size(), 2u);
    }
}

// Conversions run one at a time: one started on another thread while a conversion runs is
// refused at once, and so is one started from the running conversion's own progress callback.
TEST_F(Conversion, SecondConcurrentConversionIsRefused) {
    // 500 frames ensure the progress callback fires while the conversion is running.
    std::vector<std::string> many(500, "Chan 1  10  Rx  07 e8   01");
    writeFile(path("in.log"), test::varkelLog(many));
    struct Probe {
        std::string in;
        std::promise<void> running;    // the first conversion is inside its progress callback
        std::shared_future<int> other; // what the conversion on the other thread returned
        int nested = -1;               // what a conversion started from the callback returned
        bool first = true;
    } probe{path("in.log"), {}, {}};
    std::promise<int> otherResult;
    probe.other = otherResult.get_future().share();
    // The other thread tries to convert only after the first conversion has entered its callback,
    // so the two calls truly overlap.
    std::thread other([&] {
        probe.running.get_future().wait();
        otherResult.set_value(
            ConvertLogFileFormat(1, probe.in.c_str(), (folder / "other.asc").c_str(), nullptr, nullptr));
    });
    // std::exchange sets first to false and returns its old value, so only the first callback call
    // does anything.
    const auto callback = [](int, void* user) {
        auto* p = static_cast<Probe*>(user);
        if (!std::exchange(p->first, false)) {
            return;
        }
        p->running.set_value();
        // Held here until the other thread has tried: the first conversion is still running.
        p->other.wait();
        // This conversion is started from inside the running one; its output name is the input
        // path plus .asc.
        p->nested = ConvertLogFileFormat(1, p->in.c_str(), (p->in + ".asc").c_str(), nullptr, nullptr);
    };
    ASSERT_EQ(ConvertLogFileFormat(1, path("in.log").c_str(), path("out.asc").c_str(), callback, &probe),
              LT_OK);
    other.join();
    EXPECT_EQ(probe.other.get(), LT_CONVERSION_RUNNING);
    EXPECT_EQ(probe.nested, LT_CONVERSION_RUNNING);
    EXPECT_FALSE(test::exists(path("other.asc")));
    EXPECT_FALSE(test::exists(path("in.log.asc")));
    // Once the first conversion has returned, a new one is accepted again.
    EXPECT_EQ(convert(1, path("in.log"), path("after.asc")), LT_OK);
}

// A conversion ended from outside (the process exits from the progress callback, or is
// interrupted or killed) leaves no file beside its input: the output has no name until done.
TEST_F(Conversion, InterruptedConversionLeavesNoFile) {
    // The child must see this test's folder: a forked child, not a fresh run of the program.
    GTEST_FLAG_SET(death_test_style, "fast");
    // 20000 frames of 8 bytes make the output large enough that it is partly written when 40 % is
    // reported.
    std::vector<std::string> many;
    for (int i = 0; i < 20000; ++i) {
        many.push_back("Chan 1 " + std::to_string(i * 10) + "  Rx  07 e8   01 02 03 04 05 06 07 08");
    }
    writeFile(path("in.log"), test::varkelLog(many));
    // The callback ends the process at 40 %: by then part of the output was written.
    const auto endProcess = [](int percent, void* how) {
        if (percent == 40) {
            const int signal = *static_cast<int*>(how);
            // A value of 0 means exiting normally with code 3; any other value is raised as that
            // signal.
            if (signal == 0) {
                std::exit(3);
            }
            std::raise(signal);
        }
    };
    // &how points to run's own parameter, which lives as long as the conversion does.
    const auto run = [&](int how) {
        ConvertLogFileFormat(1, path("in.log").c_str(), path("out.asc").c_str(), endProcess, &how);
    };
    EXPECT_EXIT(run(0), ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"in.log"}));
    // SIGKILL cannot be handled, so the folder staying clean after it depends only on the output
    // having no name until done.
    for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
        EXPECT_EXIT(run(signal), ::testing::KilledBySignal(signal), "") << signal;
        EXPECT_EQ(folder.files(), (std::vector<std::string>{"in.log"})) << signal;
    }
}

// Every input line ends in CRLF; the output must contain no carriage return at all and must still
// hold the first frame's line.
TEST_F(Conversion, CarriageReturnsAreStrippedAndOutputUsesLineFeeds) {
    std::string crlf;
    for (const auto& l : lines(test::varkelLog(kVarkelFrames))) {
        crlf += l + "\r\n";
    }
    writeFile(path("in.log"), crlf);
    ASSERT_EQ(convert(1, path("in.log"), path("out.asc")), LT_OK);
    const std::string out = readFile(path("out.asc"));
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_NE(out.find("0.123450 1  7E8         Rx   d 3 02 41 00\n"), std::string::npos);
}

} // namespace
} // namespace hx::lt
