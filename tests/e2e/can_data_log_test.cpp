// A CAN session's data log, converted by logconv (type 10, data log to ASC), read by python-can.
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "can_bus.h"
#include "hx/platform/named.h"

namespace hx::e2e {
namespace {

using namespace std::chrono_literals;

// The bound on each file handshake between the parent and the session child.
constexpr auto kHandshake = 30s;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The exit status is 0 only when python3 can import the can module.
bool pythonHasCan() {
    return std::system("/usr/bin/python3 -c 'import can' >/dev/null 2>&1") == 0;
}

TEST(E2E, CanSessionDataLogConvertsToAscThatPythonCanReads) {
    Stack stack({.scenario = kEchoScenario,
                 .traceKeeperIni = "[Installation]\nDirectory={folder}\n[Devices]\nNumDevices=1\n"
                                   "[Device0]\nName=KTA-Zelmo\nFileName={folder}/trace.csv\nMaxKB=1024\n"});
    const auto folder = stack.folder();
    const auto trace = folder / "trace.csv";
    // The parent drives logging and checks the result, and the child (role "session") makes the
    // bus traffic. Files in the folder order the two: the child touches "opened" after opening the
    // device, the parent starts logging and touches "logging", and only then does the child
    // connect.
    if (stack.isParent()) {
        if (!pythonHasCan())
            GTEST_SKIP() << "python3 with the can module (Debian package python3-can) is not installed";
        auto session = stack.start("session");
        stack.useEnvironment();
        ASSERT_TRUE(waitForFile(folder / "opened", kHandshake)) << stack.output("session");
        // After signalling the named event, the parent polls the trace up to 1000 times at 10 ms
        // intervals for the log's opening line before letting the child go on.
        ASSERT_TRUE(hx::platform::signalNamedEvent("DataLoggingStartEventKTA-Zelmo"));
        bool opened = false;
        for (int i = 0; i < 1000 && !opened; ++i) {
            opened = readText(trace).find("Opening Log File") != std::string::npos;
            if (!opened)
                std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(opened);
        touchFile(folder / "logging");
        // session.get() gives the child's exit code, which must be 0 before the log is converted.
        ASSERT_EQ(session.get(), 0) << stack.output("session");

        // logconv runs quietly with type 10, writing trace.asc; its output goes to logconv.txt for
        // the failure message.
        const std::string convert = "'" + std::string(HX_BIN_DIR) + "/logconv' -q 10 '" + trace.string() +
                                    "' '" + (folder / "trace.asc").string() + "' > '" +
                                    (folder / "logconv.txt").string() + "' 2>&1";
        ASSERT_EQ(std::system(convert.c_str()), 0) << readText(folder / "logconv.txt") << readText(trace);
        const std::string read =
            "/usr/bin/python3 '" + std::string(HX_SOURCE_DIR) + "/tests/logtranscoder/asc_peer.py' read '" +
            (folder / "trace.asc").string() + "' > '" + (folder / "peer.txt").string() + "' 2>&1";
        ASSERT_EQ(std::system(read.c_str()), 0) << readText(folder / "peer.txt");
        auto lines = linesOf(readText(folder / "peer.txt"));
        ASSERT_FALSE(lines.empty());
        // The peer's last line starts with "start " and is not a frame, so it is checked and then
        // dropped.
        EXPECT_EQ(lines.back().rfind("start ", 0), 0u) << lines.back();
        lines.pop_back();
        // "time channel id extended rx dlc data": each frame once, in time order, python-can
        // numbering channel 1 as 0.
        std::vector<std::string> frames;
        // Starting at -1 lets the first timestamp pass; each later one must not be earlier than
        // the one before it.
        double previous = -1;
        for (const std::string& line : lines) {
            std::istringstream fields(line);
            double time = 0;
            fields >> time;
            EXPECT_GE(time, previous) << line;
            previous = time;
            std::string rest;
            // rest keeps its leading space, which the expected strings include.
            std::getline(fields, rest);
            frames.push_back(rest);
        }
        // Both lists are sorted, so the comparison checks which frames there are, while time order
        // is checked in the loop above.
        std::sort(frames.begin(), frames.end());
        // Two requests with their echo answers (byte 0 plus 0x40, so 02 becomes 42 and 01 becomes
        // 41), then the unanswered 29-bit frame with extended set to 1.
        std::vector<std::string> expected = {
            " 0 7E0 0 0 3 02010D", " 0 7E8 0 1 3 42010D",    " 0 7DF 0 0 2 0100",
            " 0 7E8 0 1 2 4100",   " 0 18DAF110 1 0 2 3E00",
        };
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(frames, expected) << readText(folder / "peer.txt") << readText(trace);
        return;
    }
    PassThru pt;
    CanChannel can(pt);
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    touchFile(folder / "opened");
    ASSERT_TRUE(waitForFile(folder / "logging", kHandshake));
    // Connected while the data log is on: the channel's frames are logged from the first on.
    ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
    // Only 0x7E8 passes under mask 0x7FF, so each read below gets the ECU's answer and no other
    // frame.
    ASSERT_EQ(can.filter(PASS_FILTER, Message::can(0x7FF, {}), Message::can(kEcuResponse, {})),
              STATUS_NOERROR)
        << pt.lastError();
    ASSERT_EQ(can.send(Message::can(kEcuRequest, {0x02, 0x01, 0x0D})), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.read(1, 5s).size(), 1u);
    ASSERT_EQ(can.send(Message::can(kEcuFunctional, {0x01, 0x00})), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.read(1, 5s).size(), 1u);
    // A 29-bit frame nobody answers; the ECU's second answer above came after it was logged.
    const hx::test::EngineJournal journal = stack.journal();
    // The journal size before the 29-bit send, so settle counts notifications only from that send
    // on.
    const size_t from = journal.size();
    ASSERT_EQ(can.send(Message::can(0x18DAF110, {0x3E, 0x00}, CAN_29BIT_ID)), STATUS_NOERROR)
        << pt.lastError();
    // Waits for one frame notification after the 29-bit send, then the marker request, before the
    // device and its data log are closed.
    ASSERT_TRUE(settle(pt, can.device(), journal, from, 1));
    // Closing the device closes the data log.
    EXPECT_EQ(pt.Close(can.device()), STATUS_NOERROR);
}

} // namespace
} // namespace hx::e2e
