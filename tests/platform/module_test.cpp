#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "hx/platform/module.h"
#include "hx/platform/system.h"
#include "test_folder.h"

namespace hx::platform {
namespace {

int functionInThisProgram() {
    return 42;
}

TEST(ModuleTest, LoadsALibraryByBareNameAndResolvesAnExport) {
    std::string error;
    auto math = loadLibrary("libm.so.6", &error);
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
    EXPECT_EQ(loadLibrary("/nonexistent/libnothing.so", &error), nullptr);
    EXPECT_THAT(error, ::testing::HasSubstr("libnothing.so"));
}

TEST(ModuleTest, ThisProgramsPathAndCommandLine) {
    const auto self = executablePath();
    EXPECT_EQ(self.filename(), "platform_tests");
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
    EXPECT_THAT(facts->modifiedText,
                ::testing::MatchesRegex(
                    "[A-Z][a-z][a-z] [A-Z][a-z][a-z] [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
                    "[0-9][0-9][0-9][0-9]"));
    EXPECT_EQ(fileFacts(folder.path() / "missing"), std::nullopt);
    EXPECT_FALSE(moduleProductVersion(file).empty());
    EXPECT_EQ(moduleProductVersion(folder.path() / "missing"), "");
}

TEST(SystemTest, MachineFactsForTheLogHeader) {
    EXPECT_FALSE(osName().empty());
    EXPECT_FALSE(cpuBrand().empty());
    EXPECT_GT(installedMemoryBytes(), 0u);
    EXPECT_FALSE(is32BitProcessOn64BitOs());
    EXPECT_EQ(sharedLibraryFileName("HX_Engine"), "HX_Engine.so");
}

} // namespace
} // namespace hx::platform
