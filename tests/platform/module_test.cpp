#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

// GCC 12 reports a false maybe-uninitialized inside <regex> when it optimises (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "hx/platform/module.h"
#include "hx/platform/system.h"
#include "test_folder.h"

namespace hx::platform {
namespace {

// GoogleTest's own regular expressions lack bracket expressions on Windows; the standard
// library's are the same on every platform.
::testing::AssertionResult fullyMatches(const std::string& text, const char* pattern) {
    if (std::regex_match(text, std::regex(pattern))) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "\"" << text << "\" does not match " << pattern;
}

int functionInThisProgram() {
    return 42;
}

// A system library that exports the C library's cos, and a library that is nowhere.
#if defined(_WIN32)
constexpr const char* mathLibrary = "msvcrt.dll";
constexpr const char* missingLibrary = "C:\\nonexistent\\libnothing.dll";
#else
constexpr const char* mathLibrary = "libm.so.6";
constexpr const char* missingLibrary = "/nonexistent/libnothing.so";
#endif

TEST(ModuleTest, LoadsALibraryByBareNameAndResolvesAnExport) {
    std::string error;
    auto math = loadLibrary(mathLibrary, &error);
    ASSERT_TRUE(math) << error;
    using Cos = double (*)(double);
    auto cosine = reinterpret_cast<Cos>(math->symbol("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(math->symbol("no_such_export"), nullptr);
    EXPECT_TRUE(math->path().is_absolute()) << math->path();
    EXPECT_EQ(modulePathOf(reinterpret_cast<const void*>(cosine)), std::filesystem::canonical(math->path()));
}

TEST(ModuleTest, MissingLibraryReportsTheLoadersMessage) {
    std::string error;
    EXPECT_EQ(loadLibrary(missingLibrary, &error), nullptr);
    EXPECT_THAT(error, ::testing::HasSubstr("libnothing"));
}

TEST(ModuleTest, ThisProgramsPathAndCommandLine) {
    const auto self = executablePath();
    EXPECT_EQ(self.filename(), executableFileName("platform_tests"));
    EXPECT_EQ(modulePathOf(reinterpret_cast<const void*>(&functionInThisProgram)), self);
    EXPECT_THAT(processCommandLine(), ::testing::HasSubstr("platform_tests"));
}

TEST(ModuleTest, FileFactsAndVersionText) {
    test::TestFolder folder;
    const auto file = folder.path() / "module.so";
    std::ofstream(file) << "0123456789";
    const auto facts = fileFacts(file);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->size, 10u);
    EXPECT_TRUE(fullyMatches(facts->modifiedText,
                             "[A-Z][a-z][a-z] [A-Z][a-z][a-z] [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
                             "[0-9][0-9][0-9][0-9]"));
    EXPECT_EQ(fileFacts(folder.path() / "missing"), std::nullopt);
#if defined(_WIN32)
    // The version resource: a file without one has no version, this program carries ours.
    EXPECT_EQ(moduleProductVersion(file), "");
    EXPECT_EQ(moduleProductVersion(executablePath()), HX_PRODUCT_VERSION);
#else
    EXPECT_EQ(moduleProductVersion(file), HX_PRODUCT_VERSION);
#endif
    EXPECT_EQ(moduleProductVersion(folder.path() / "missing"), "");
}

#if defined(_WIN32)
TEST(SystemTest, MachineFactsForTheLogHeader) {
    EXPECT_TRUE(fullyMatches(osName(), "Windows [0-9]+\\.[0-9]+ \\(build [0-9]+\\)"));
    EXPECT_TRUE(fullyMatches(cpuBrand(), "[!-~]([ -~]*[!-~])?"));
    EXPECT_GT(installedMemoryBytes(), 64u << 20);
    EXPECT_EQ(sharedLibraryFileName("HX_Engine"), "HX_Engine.dll");
}
#else
// The first "key<separator>value" line of a file whose key matches, as the kernel or the
// distribution writes it.
std::optional<std::string> fieldOf(const char* path, const std::string& key, char separator) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            const auto at = line.find(separator);
            return at == std::string::npos ? std::nullopt : std::optional(line.substr(at + 1));
        }
    }
    return std::nullopt;
}

TEST(SystemTest, MachineFactsForTheLogHeader) {
    if (auto pretty = fieldOf("/etc/os-release", "PRETTY_NAME=", '=')) {
        if (pretty->size() >= 2 && pretty->front() == '"' && pretty->back() == '"') {
            pretty = pretty->substr(1, pretty->size() - 2);
        }
        EXPECT_EQ(osName(), *pretty);
    }
    // Printable, with no padding or terminators left over from the processor's brand registers.
    EXPECT_TRUE(fullyMatches(cpuBrand(), "[!-~]([ -~]*[!-~])?"));
    const auto memTotal = fieldOf("/proc/meminfo", "MemTotal:", ':');
    ASSERT_TRUE(memTotal);
    EXPECT_EQ(installedMemoryBytes(), std::stoull(*memTotal) * 1024);
    EXPECT_EQ(sharedLibraryFileName("HX_Engine"), "HX_Engine.so");
}
#endif

} // namespace
} // namespace hx::platform
