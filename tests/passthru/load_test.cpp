// Loads the built library by path in a fresh process (hx-loadcheck) after registering it with
// hx-register, each case with its own registry, profile and runtime folders.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "fresh_process.h"
#include "temp_folder.h"

using hx::test::environmentFor;
using hx::test::readFile;
using hx::test::TempFolder;
using hx::test::writeFile;

namespace {

// The raw value std::system returned, and everything the program wrote to standard output and
// standard error.
struct ProgramRun {
    int status;
    std::string output;
};

class LoadTest : public ::testing::Test {
protected:
    // Runs a program from HX_BIN_DIR with the environment that points its registry, profile and
    // runtime folders below this test's TempFolder. The run has a 60-second timeout, and both
    // output streams go into one file that is read back afterwards. The status is std::system's
    // raw value, so the tests only compare it with zero.
    ProgramRun run(const std::string& program, const std::string& args) {
        const auto output = dir_ / "output.txt";
        const std::string command = environmentFor(dir_.path()) + "timeout 60 '" + HX_BIN_DIR + "/" +
                                    program + "' " + args + " > '" + output.string() + "' 2>&1";
        const int status = std::system(command.c_str());
        return {status, readFile(output)};
    }
    void registerWith(const std::string& args) {
        // The log folder sits below the case folder, so tests can check whether loading created
        // it.
        const ProgramRun r = run("hx-register", "--log-dir '" + logs().string() + "' " + args);
        ASSERT_EQ(r.status, 0) << r.output;
    }
    ProgramRun loadCheck() { return run("hx-loadcheck", ""); }
    std::filesystem::path logs() const { return dir_ / "logs"; }
    // Path of the values file for the registered key inside the private registry folder. Some
    // tests read it and rewrite it by hand.
    std::filesystem::path valuesFile() const {
        return dir_ / "registry" / "Software" / "PassThruSupport.05.00" / "KTA-Zelmo" / "values.reg";
    }

    TempFolder dir_;
};

// The text must be followed by a newline, so it cannot match just the start of a longer line.
// Where the line begins is not checked.
bool has(const ProgramRun& r, const std::string& line) {
    return r.output.find(line + "\n") != std::string::npos;
}

TEST_F(LoadTest, RegisteredLibraryLoadsWithItsSettingsAndUnloads) {
    registerWith("--logging 7");
    const ProgramRun r = loadCheck();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "load: ok")) << r.output;
    EXPECT_TRUE(has(r, "GetVersionStr: 0x00 3.10")) << r.output;
    EXPECT_TRUE(has(r, "PassThruGetLastError: 0x00 CJ2534BridgeApp: Initialized at startup")) << r.output;
    EXPECT_TRUE(has(r, "settings: loaded")) << r.output;
    EXPECT_TRUE(has(r, "key: Software\\PassThruSupport.05.00\\KTA-Zelmo")) << r.output;
    EXPECT_TRUE(has(r, "api version: 05.00")) << r.output;
    // The library reports the function library path it resolved from the binary folder.
    EXPECT_TRUE(has(r, "function library: " + std::string(HX_BIN_DIR) + "/hxKTAZelmo050032.so")) << r.output;
    EXPECT_TRUE(has(r, "debug log: " + (logs() / "J2534KTAZelmo.csv").string())) << r.output;
    // With logging 7, loading the library creates the log folder.
    EXPECT_TRUE(std::filesystem::is_directory(logs()));
    EXPECT_TRUE(has(r, "data logging events: 8")) << r.output;
    EXPECT_TRUE(has(r, "unload: ok")) << r.output;
}

TEST_F(LoadTest, SecondSubkeyIsUsedWhenTheFirstIsAnotherVendors) {
    // Both registrations share one registry. The first subkey names a different Vendor, so the
    // loader must pass over it and use B-KTA.
    registerWith("--subkey A-Other --string 'Vendor=Other Vendor' --string Name=Other --logging 7");
    registerWith("--subkey B-KTA --logging 7");
    const ProgramRun r = loadCheck();
    EXPECT_TRUE(has(r, "settings: loaded")) << r.output;
    EXPECT_TRUE(has(r, "key: Software\\PassThruSupport.05.00\\B-KTA")) << r.output;
}

TEST_F(LoadTest, FoundUnderTheWow64ViewOnly) {
    // The key is written only under the WOW6432Node view, and the loader must still find it there.
    registerWith("--wow64 --logging 7");
    const ProgramRun r = loadCheck();
    EXPECT_TRUE(has(r, "settings: loaded")) << r.output;
    EXPECT_TRUE(has(r, "key: Software\\WOW6432Node\\PassThruSupport.05.00\\KTA-Zelmo")) << r.output;
}

TEST_F(LoadTest, MissingOrMistypedValuesLeaveTheSettingsNotLoaded) {
    struct Case {
        const char* args;
        const char* problem;
    };
    const Case cases[] = {
        {"--omit APIVersion", "problem: value APIVersion missing or not a string"},
        {"--string Logging=7", "problem: value Logging missing or not a DWORD"},
        {"--omit Vendor",
         "problem: no subkey of Software\\PassThruSupport.05.00 names RI Divizezezuzi KTA-Zelmo"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty registry, so values from the previous case cannot hide
        // the one this case omits or mistypes.
        std::filesystem::remove_all(dir_ / "registry");
        registerWith(std::string("--logging 7 ") + c.args);
        const ProgramRun r = loadCheck();
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r, "settings: not loaded")) << c.args << "\n" << r.output;
        EXPECT_TRUE(has(r, c.problem)) << r.output;
        // A failed settings read only turns off the debug log. The next check shows the library
        // still answers calls.
        EXPECT_TRUE(has(r, "debug log: off")) << r.output;
        EXPECT_TRUE(has(r, "GetVersionStr: 0x00 3.10")) << "the library still answers\n" << r.output;
    }
}

TEST_F(LoadTest, LoggingZeroCreatesNoLog) {
    registerWith("--logging 0");
    const ProgramRun r = loadCheck();
    EXPECT_TRUE(has(r, "settings: loaded")) << r.output;
    EXPECT_TRUE(has(r, "debug log: off")) << r.output;
    // With logging 0 the log folder is never created.
    EXPECT_FALSE(std::filesystem::exists(logs()));
}

TEST_F(LoadTest, UnwritableLogFolderDisablesTheLogOnly) {
    // Because a plain file sits where a folder is needed, the log folder cannot be created.
    // Registration still succeeds, and loading only loses the log.
    writeFile(dir_ / "plainfile", "x");
    const ProgramRun reg =
        run("hx-register", "--logging 7 --log-dir '" + (dir_ / "plainfile" / "logs").string() + "'");
    ASSERT_EQ(reg.status, 0) << reg.output;
    const ProgramRun r = loadCheck();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "settings: loaded")) << r.output;
    EXPECT_TRUE(has(r, "debug log: off")) << r.output;
    EXPECT_TRUE(has(r, "unload: ok")) << r.output;
}

TEST_F(LoadTest, RemovedRegistrationIsGone) {
    registerWith("--logging 7");
    EXPECT_EQ(run("hx-register", "--remove").status, 0);
    EXPECT_TRUE(has(loadCheck(), "settings: not loaded"));
    const ProgramRun again = run("hx-register", "--remove");
    // A second removal fails because the first one left nothing to remove.
    EXPECT_NE(again.status, 0) << "nothing left to remove";
}

TEST_F(LoadTest, RegisterRefusesBadArguments) {
    for (const char* args :
         {"--logging", "--logging seven", "--dword Logging=x", "--string NoEquals", "--bogus"}) {
        const ProgramRun r = run("hx-register", args);
        EXPECT_NE(r.status, 0) << args;
        EXPECT_NE(r.output.find("hx-register: "), std::string::npos) << r.output;
    }
}

TEST_F(LoadTest, OmitRemovesAValueThatAnEarlierRegistrationWrote) {
    registerWith("--logging 7");
    ASSERT_TRUE(has(loadCheck(), "settings: loaded"));
    // This registration passes only the log folder and --omit logging. The Logging value written
    // by the first registration must be deleted, not carried over.
    const ProgramRun again = run("hx-register", "--log-dir '" + logs().string() + "' --omit logging");
    ASSERT_EQ(again.status, 0) << again.output;
    // The program's listing of the values it wrote must not include Logging.
    EXPECT_EQ(again.output.find("  Logging "), std::string::npos) << again.output;

    EXPECT_EQ(readFile(valuesFile()).find("\"Logging\""), std::string::npos) << readFile(valuesFile());
    const ProgramRun r = loadCheck();
    EXPECT_TRUE(has(r, "settings: not loaded")) << r.output;
    EXPECT_TRUE(has(r, "problem: value Logging missing or not a DWORD")) << r.output;
}

TEST_F(LoadTest, ARegistryTextWithAZeroByteIsAbsentNotCutShort) {
    registerWith("--logging 7");
    std::string text = readFile(valuesFile());
    // How a string value appears in values.reg: the quoted name, then =sz:, then the quoted path.
    const std::string line = "\"LoggingDirectory\"=sz:\"" + logs().string() + "\"";
    const auto at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    // Cut short at the zero byte, the folder would be logs() itself.
    text.insert(at + line.size() - 1, std::string("\0", 1) + "/elsewhere");
    writeFile(valuesFile(), text);

    const ProgramRun r = loadCheck();
    EXPECT_TRUE(has(r, "settings: not loaded")) << r.output;
    EXPECT_TRUE(has(r, "problem: value LoggingDirectory missing or not a string")) << r.output;
    // Because the whole value is rejected, the log folder is never created.
    EXPECT_FALSE(std::filesystem::exists(logs()));
}

TEST_F(LoadTest, EndlessOrOversizeSettingsFilesAreNotReadAndTheLibraryStillLoads) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        // registryFile picks which file is replaced. endless picks a /dev/zero link over a 2 MiB
        // file.
        bool registryFile; // else TraceKeeper's profile file
        bool endless;      // a link to /dev/zero, else a regular file over the limit
        const char* settings;
    };
    // A bad registry values file leaves the settings not loaded. A bad profile ini still leaves
    // them loaded, and in both cases the library loads and unloads.
    const Case cases[] = {
        {"registry values file linked to /dev/zero", true, true, "settings: not loaded"},
        {"registry values file over 64 KiB", true, false, "settings: not loaded"},
        {"TraceKeeper.ini linked to /dev/zero", false, true, "settings: loaded"},
        {"TraceKeeper.ini over 1 MiB", false, false, "settings: loaded"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_ / "registry");
        fs::remove_all(dir_ / "profile");
        registerWith("--logging 7");
        fs::create_directories(dir_ / "profile");
        const fs::path file = c.registryFile ? valuesFile() : dir_ / "profile" / "TraceKeeper.ini";
        // The oversize file starts with real, valid content, so the size alone must cause its
        // rejection. 2 MiB of ';' exceeds both the 64 KiB and the 1 MiB limits.
        const std::string valid = c.registryFile
                                      ? readFile(valuesFile())
                                      : std::string("[Installation]\nDirectory=") + HX_BIN_DIR + "\n";
        fs::remove(file);
        if (c.endless) {
            // Reading /dev/zero never reaches an end, so the file must be refused for not being a
            // regular file rather than read.
            fs::create_symlink("/dev/zero", file);
        } else {
            writeFile(file, valid + std::string(2 * 1024 * 1024, ';'));
        }
        const ProgramRun r = loadCheck();
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.output;
        EXPECT_TRUE(has(r, c.settings)) << c.what << "\n" << r.output;
        // The valid ini content names HX_BIN_DIR, the library's own folder, as its Directory.
        // Expecting "no" shows that this content was not taken from the refused file.
        EXPECT_TRUE(has(r, "inside tracekeeper: no")) << c.what << "\n" << r.output;
        EXPECT_TRUE(has(r, "unload: ok")) << c.what << "\n" << r.output;
        // What a user reads on standard error names the file.
        EXPECT_NE(r.output.find("'" + file.string() + "' " +
                                (c.endless ? "is not a regular file" : "is larger than")),
                  std::string::npos)
            << c.what << "\n"
            << r.output;
    }
}

TEST_F(LoadTest, MissingLibraryFileIsReported) {
    // An explicit library path replaces the default one. A file that does not exist must give a
    // non-zero status and "load: failed".
    const ProgramRun r = run("hx-loadcheck", "'" + (dir_ / "nothing.so").string() + "'");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("load: failed"), std::string::npos) << r.output;
}

} // namespace
