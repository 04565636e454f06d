// Compatibility with an independent ASC implementation: python-can reads what we write, and we
// read what python-can writes.

#include "log_files.h"

#include "hx/logtranscoder/log_transcoder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace hx::lt {
namespace {

using test::lines;
using test::readFile;

// The helper script in the source tree reads or writes ASC files through python-can.
const std::string kPeer = std::string(HX_SOURCE_DIR) + "/tests/logtranscoder/asc_peer.py";

// The first Python interpreter that has the can module, or empty.
std::string pythonWithCan() {
    // Tries the absolute path before the PATH lookup. Each probe imports can with all output
    // discarded, and the first to exit with 0 is used.
    for (const char* candidate : {"/usr/bin/python3", "python3"}) {
        const std::string probe = std::string(candidate) + " -c 'import can' >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) {
            return candidate;
        }
    }
    return {};
}

class PythonCan : public ::testing::Test {
protected:
    void SetUp() override {
        python_ = pythonWithCan();
        // GTEST_SKIP in SetUp skips the test body, so machines without python-can report a skip
        // instead of a failure.
        if (python_.empty()) {
            GTEST_SKIP() << "python3 with the can module (Debian package python3-can) is not installed";
        }
    }
    // Runs the peer script; its standard output as lines.
    std::vector<std::string> peer(const std::string& mode, const std::string& file) {
        const std::string out = folder / "peer.out";
        // The mode is "read" or "write". Standard error goes to its own file, which is shown only
        // if the script's status is nonzero.
        const std::string command = python_ + " " + kPeer + " " + mode + " '" + file + "' >'" + out +
                                    "' 2>'" + (folder / "peer.err") + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << readFile(folder / "peer.err");
        return lines(readFile(out));
    }

    std::string python_;
    test::TempFolder folder;
};

TEST_F(PythonCan, ReadsOurAscWithEveryFrameIntact) {
    test::writeFile(folder / "in.log", test::varkelLog({
                                           "Chan 1      12345  Rx  07 e8   02 41 00",
                                           "Chan 2      20000  Tx  18 da f1 10   01 02 03 04 05 06 07 08",
                                           "Chan 3 3000000000  Tx  00 00   ",
                                           "Chan 1 3000000001  Rx  1f ff ff ff   ff",
                                       }));
    // Input times count in 10 µs units. 3000000000 becomes 30000 s, and 3000000001 becomes
    // 30000.00001 s, so the output must keep that last 10 µs at large times.
    ASSERT_EQ(
        ConvertLogFileFormat(1, (folder / "in.log").c_str(), (folder / "out.asc").c_str(), nullptr, nullptr),
        LT_OK);
    // python-can numbers channels from 0.
    EXPECT_EQ(peer("read", folder / "out.asc"), (std::vector<std::string>{
                                                    "0.123450 0 7E8 0 1 3 024100",
                                                    "0.200000 1 18DAF110 1 0 8 0102030405060708",
                                                    "30000.000000 2 0 0 0 0 -",
                                                    "30000.000010 0 1FFFFFFF 1 1 1 FF",
                                                    "start 2024-03-07 14:05:09",
                                                }));
}

// Noon and midnight headers: python-can parses them to the same wall-clock time.
TEST_F(PythonCan, ParsesOurHeadersAtNoonAndMidnight) {
    // Hours 0, 12 and 23 pass through the 12-hour ASC header, so both meanings of 12 must survive
    // the round trip.
    for (const auto& [header, expected] : std::vector<std::pair<std::string, std::string>>{
             {"Trigger occurred at 0:30:00 on 1/1/2024 (0)", "start 2024-01-01 00:30:00"},
             {"Trigger occurred at 12:30:00 on 1/1/2024 (0)", "start 2024-01-01 12:30:00"},
             {"Trigger occurred at 23:59:59 on 12/31/2024 (0)", "start 2024-12-31 23:59:59"}}) {
        test::writeFile(folder / "in.log", test::varkelLog({"Chan 1  5  Rx  07 e8   01"}, header));
        ASSERT_EQ(ConvertLogFileFormat(1, (folder / "in.log").c_str(), (folder / "out.asc").c_str(), nullptr,
                                       nullptr),
                  LT_OK);
        // The parsed start time is the last line the script prints.
        EXPECT_EQ(peer("read", folder / "out.asc").back(), expected);
    }
}

TEST_F(PythonCan, LiveLogIsReadable) {
    ASSERT_EQ(StartLog(1, 0, (folder / "live.asc").c_str(), 8), LT_OK);
    LT_LOG_RECORD r{};
    r.Channel = 2;
    r.Timestamp = 4.25;
    r.Identifier = 0x18FEF100;
    r.IdentifierKind = 2;
    r.Direction = 1;
    r.DataLength = 2;
    r.Data[0] = 0xAB;
    r.Data[1] = 0xCD;
    ASSERT_EQ(LogRecord(&r), LT_OK);
    ASSERT_EQ(StopLog(), LT_OK);
    const auto out = peer("read", folder / "live.asc");
    // Two lines: the one frame, then the start line.
    ASSERT_EQ(out.size(), 2u);
    // Channel 2 reads back as 1. The 29-bit identifier sets the flag, Direction 1 reads as Rx, and
    // the two bytes are joined as ABCD.
    EXPECT_EQ(out[0], "4.250000 1 18FEF100 1 1 2 ABCD");
}

TEST_F(PythonCan, WeReadAscWrittenByPythonCan) {
    // The script's exit status is checked inside peer, so a failed write shows up there with its
    // error output.
    peer("write", folder / "py.asc");
    ASSERT_EQ(
        ConvertLogFileFormat(4, (folder / "py.asc").c_str(), (folder / "out.log").c_str(), nullptr, nullptr),
        LT_OK);
    const auto out = lines(readFile(folder / "out.log"));
    // python-can writes times relative to its first message; remote and error frames carry no data.
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[3], "Chan 1          0  Rx  07 e8   02 41 00");
    EXPECT_EQ(out[4], "Chan 2      12346  Tx  18 da f1 10   01 02 03 04 05 06 07 ff");
    EXPECT_EQ(out[5], "Chan 3      50000  Rx  01 23   ");
    EXPECT_EQ(out[6], "End of log file");
}

} // namespace
} // namespace hx::lt
