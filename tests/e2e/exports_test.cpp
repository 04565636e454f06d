// The library's dynamic symbol table holds exactly the specified entry points.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "stack.h"

namespace hx::e2e {
namespace {

// Runs nm on the built library and compares its defined dynamic symbols, as a set, with the
// entry-point list, so an extra export fails just as a missing one does.
TEST(E2E, LibraryExportsExactlyTheEntryPoints) {
    // nm's output goes to a file in the temp directory, named with a random suffix, and is read
    // back from there.
    const auto listing =
        std::filesystem::temp_directory_path() / ("hx-e2e-nm-" + std::to_string(std::rand()));
    const std::string command =
        "nm -D --defined-only '" + libraryPath().string() + "' > '" + listing.string() + "'";
    // A nonzero exit status stops the test before an empty listing could be compared.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::istringstream lines(readText(listing));
    // The text is already in the stream, so the file can go before parsing.
    std::filesystem::remove(listing);
    std::set<std::string> exported;
    for (std::string line; std::getline(lines, line);) {
        // "<address> <type> <name>"
        const auto space = line.rfind(' ');
        // Lines with no space are skipped; for the others the name is everything after the last
        // space.
        if (space != std::string::npos)
            exported.insert(line.substr(space + 1));
    }
    const std::set<std::string> expected = {
        "PassThruOpen",
        "PassThruClose",
        "PassThruConnect",
        "PassThruDisconnect",
        "PassThruReadMsgs",
        "PassThruStartPeriodicMsg",
        "PassThruStopPeriodicMsg",
        "PassThruStartMsgFilter",
        "PassThruStopMsgFilter",
        "PassThruSetProgrammingVoltage",
        "PassThruReadVersion",
        "PassThruGetLastError",
        "PassThruIoctl",
        "PassThruQueueMsgs",
        "PassThruScanForDevices",
        "PassThruGetNextDevice",
        "PassThruLogicalConnect",
        "PassThruLogicalDisconnect",
        "PassThruSelect",
        "PassThruReadZRSerialNum",
        "PassThruWriteZRString",
        "PassThruReadZRString",
        "GetVersionStr",
        "PassThruReadSerialNum",
        "PassThruReadHWVersion",
        "PassThruReadBLVersion",
        // Our own diagnostic export (what the library found at load).
        "HXGetLoadState",
    };
    EXPECT_EQ(exported, expected);
}

} // namespace
} // namespace hx::e2e
