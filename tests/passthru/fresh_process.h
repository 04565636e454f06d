#pragma once
// Runs the current test once more in a new process whose registry, profile and runtime folders are
// its own (a loaded library's state, like the environment it reads, is per process).
//
//   TEST(Suite, Name) {
//       TempFolder dir;
//       if (!runsInFreshProcess(dir)) return;   // parent: ran and checked the child
//       ... body, run in the child ...
//   }
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "hx/platform/module.h"
#include "temp_folder.h"

namespace hx::test {

inline constexpr const char* kChildVariable = "HX_TEST_CHILD_FOLDER";

// The folder the parent prepared; registry, profile and runtime folders lie below it.
inline std::filesystem::path childFolder() {
    const char* folder = std::getenv(kChildVariable);
    return folder ? std::filesystem::path(folder) : std::filesystem::path();
}

inline std::string environmentFor(const std::filesystem::path& folder) {
    return "HX_REGISTRY_ROOT='" + (folder / "registry").string() + "' HX_PROFILE_DIR='" +
           (folder / "profile").string() + "' HX_RUNTIME_DIR='" + (folder / "runtime").string() + "' ";
}

inline bool runsInFreshProcess(const TempFolder& dir) {
    if (!childFolder().empty())
        return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    const auto output = dir / "child-output.txt";
    const std::string command = std::string(kChildVariable) + "='" + dir.path().string() + "' " +
                                environmentFor(dir.path()) + "timeout 120 '" +
                                hx::platform::executablePath().string() + "' --gtest_filter='" + filter +
                                "' > '" + output.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << readFile(output);
    return false;
}

} // namespace hx::test
