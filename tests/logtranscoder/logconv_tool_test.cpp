// The logconv command line: a conversion with its progress, and clear failures.

#include "log_files.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace hx::lt {
namespace {

// Captures the tool's exit status and its captured standard output and error.
struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

ToolRun logconv(const test::TempFolder& folder, const std::string& args) {
    // The command sends the tool's output and error to files in the folder, then `echo $?` writes
    // the tool's exit status to a status file. std::system therefore returns echo's status, which
    // should be 0, and the tool's own code is read back from the file. Arguments are pasted in as
    // they come, so callers quote their paths themselves.
    const std::string command = std::string("'") + HX_BIN_DIR + "/logconv' " + args + " >'" +
                                (folder / "stdout") + "' 2>'" + (folder / "stderr") + "'; echo $? >'" +
                                (folder / "status") + "'";
    ToolRun run;
    EXPECT_EQ(std::system(command.c_str()), 0);
    // stoi ignores the newline that echo writes after the number.
    run.exitCode = std::stoi(test::readFile(folder / "status"));
    run.out = test::readFile(folder / "stdout");
    run.err = test::readFile(folder / "stderr");
    return run;
}

TEST(Logconv, ConvertsAndShowsProgress) {
    test::TempFolder folder;
    test::writeFile(folder / "in.log", test::varkelLog({"Chan 1      12345  Rx  07 e8   02 41 00"}));
    const ToolRun run =
        logconv(folder, "varkel-to-asc '" + (folder / "in.log") + "' '" + (folder / "out.asc") + "'");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Progress goes to standard error and reaches 100%. The success message goes to standard
    // output.
    EXPECT_NE(run.err.find("100%"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("out.asc written"), std::string::npos);
    // Input times count in 10 µs units: 12345 × 10 µs = 0.12345 s, printed as 0.123450.
    EXPECT_NE(test::readFile(folder / "out.asc").find("0.123450 1  7E8         Rx   d 3 02 41 00"),
              std::string::npos);
}

TEST(Logconv, FailuresAreExplained) {
    test::TempFolder folder;
    test::writeFile(folder / "in.log", "not a log\n");
    // Usage errors, such as no arguments or an unknown conversion number, exit with 2. Failed
    // conversions exit with 1, and their message ends with "(result N)", which carries the
    // library's code.
    const struct {
        std::string args;
        int exitCode;
        std::string message;
    } cases[] = {
        {"", 2, "usage: logconv"},
        {"12 a.log b.asc", 2, "unknown conversion \"12\""},
        {"1 '" + (folder / "in.log") + "' '" + (folder / "out.asc") + "'", 1,
         "the input header is not recognised (or no channel files were found) (result 4)"},
        {"-q 1 '" + (folder / "missing.log") + "' '" + (folder / "out.asc") + "'", 1,
         "the input file is missing, unreadable or empty (result 9)"},
        {"4 '" + (folder / "in.log") + "' '" + (folder / "out.log") + "'", 1, "wrong extension (result 2)"},
    };
    for (const auto& c : cases) {
        const ToolRun run = logconv(folder, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << "\n" << run.err;
    }
    // None of the failed runs left out.asc behind, not even the run that did open a readable
    // input.
    EXPECT_FALSE(test::exists(folder / "out.asc"));
    const ToolRun list = logconv(folder, "--list");
    EXPECT_EQ(list.exitCode, 0);
    // --list prints each conversion number next to its name.
    EXPECT_NE(list.out.find("10  datalog-to-asc"), std::string::npos) << list.out;
}

// A merge whose channel files are all unreadable wrote nothing and says so; one that lost only
// some channels names what it wrote.
TEST(Logconv, ChannelMergeSaysWhetherAnythingWasWritten) {
    test::TempFolder folder;
    test::writeBytes(folder / "allchan01.dat", {1, 2, 3});
    test::writeBytes(folder / "allchan02.dat", {4, 5});
    // A 20-byte file with these bytes set is treated as a readable channel file. The 2- and 3-byte
    // files cannot be read.
    std::vector<uint8_t> good(20, 0);
    good[8] = 1;
    good[9] = 'c';
    good[10] = 'a';
    good[11] = 'n';
    test::writeBytes(folder / "somechan01.dat", good);
    test::writeBytes(folder / "somechan02.dat", {1, 2, 3});

    // Given all.log, the tool reads the allchanNN.dat files set up above. Both are unreadable, so
    // it reports result 11 and writes nothing.
    const ToolRun none =
        logconv(folder, "-q 7 '" + (folder / "all.log") + "' '" + (folder / "all.asc") + "'");
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("no channel file could be opened or read"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("nothing was written (result 11)"), std::string::npos) << none.err;
    // The "were written" wording must not appear when nothing was written, and no output file may
    // be left.
    EXPECT_EQ(none.err.find("were written"), std::string::npos) << none.err;
    EXPECT_FALSE(test::exists(folder / "all.asc"));

    const ToolRun some =
        logconv(folder, "-q 7 '" + (folder / "some.log") + "' '" + (folder / "some.asc") + "'");
    // Losing one channel still exits with 1, but the message names the file that was written, and
    // that file exists.
    EXPECT_EQ(some.exitCode, 1);
    EXPECT_NE(some.err.find("some.asc written, but a channel file could not be opened or read"),
              std::string::npos)
        << some.err;
    EXPECT_TRUE(test::exists(folder / "some.asc"));
}

} // namespace
} // namespace hx::lt
