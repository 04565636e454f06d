/*
 * Tests the INI-style profile functions: how a file name resolves, how sections and keys are
 * matched, integer parsing with a fallback, how writes edit a file in place, and how files that
 * cannot be read safely are refused. HX_PROFILE_DIR points at a fresh folder per test, so bare
 * file names resolve there.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "hx/platform/file_problems.h"
#include "hx/platform/profile.h"
#include "test_folder.h"

namespace hx::platform {
namespace {

class ProfileTest : public ::testing::Test {
protected:
    test::TestFolder folder;
    // Declared after folder because its initializer reads folder.path().
    test::ScopedEnv dir{"HX_PROFILE_DIR", folder.path().string()};

    void writeFile(const std::string& name, const std::string& text) {
        // Overwrites the whole file and adds no trailing newline.
        std::ofstream(folder.path() / name) << text;
    }
    std::string readFile(const std::string& name) {
        std::ifstream in(folder.path() / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(ProfileTest, BareNameResolvesToTheProfileFolderAPathIsUsedAsGiven) {
    // A bare name is joined to the profile folder, while an absolute path is left as given; both
    // spellings then read the same file.
    EXPECT_EQ(resolveProfilePath("TraceKeeper.ini"), folder.path() / "TraceKeeper.ini");
    EXPECT_EQ(resolveProfilePath("/elsewhere/x.ini"), std::filesystem::path("/elsewhere/x.ini"));

    writeFile("TraceKeeper.ini", "[Installation]\nDirectory=C:\\Trace Keeper\n");
    // The backslash and the space in the value come back literally.
    EXPECT_EQ(readProfileString("Installation", "Directory", "TraceKeeper.ini"), "C:\\Trace Keeper");
    EXPECT_EQ(readProfileString("Installation", "Directory", (folder.path() / "TraceKeeper.ini").string()),
              "C:\\Trace Keeper");
}

TEST_F(ProfileTest, LookupIsCaseInsensitiveTrimmedUnquotedAndFirstSectionWins) {
    // The comment line holds '=' yet is ignored. Spaces around key and value are trimmed, the
    // quotes are stripped, and the CRLF ending is dropped. "[devices]" repeats the first section,
    // so only its first occurrence counts.
    writeFile("a.ini", "; comment=1\n[Devices]\n  NumDevices = 2  \nName=\"KTA-Zelmo\"\r\n"
                       "[Other]\nNumDevices=9\n[devices]\nNumDevices=5\nLate=1\n");
    EXPECT_EQ(readProfileString("DEVICES", "numdevices", "a.ini"), "2");
    EXPECT_EQ(readProfileString("Devices", "Name", "a.ini"), "KTA-Zelmo");
    // Late appears only in the repeated section, which lookup never reaches; likewise NumDevices
    // reads 2, not 5.
    EXPECT_EQ(readProfileString("Devices", "Late", "a.ini"), std::nullopt);
    EXPECT_EQ(readProfileString("Other", "NumDevices", "a.ini"), "9");
}

TEST_F(ProfileTest, MissingFileSectionOrKeyGivesTheFallback) {
    writeFile("a.ini", "[Device0]\nMaxKB=512\nAppend=1x\nName=KTA-Zelmo\nEmpty=\nNegative=-3\n"
                       "Huge=99999999999\nTiny=-99999999999\n");
    struct Case {
        const char* section;
        const char* key;
        const char* file;
        int expected;
    };
    // Leading digits are parsed ("1x" gives 1). A value with no digits, an empty value, a missing
    // key, section or file all give the fallback 1024, and a sign is honoured.
    const Case cases[] = {
        {"Device0", "MaxKB", "a.ini", 512},
        {"Device0", "Append", "a.ini", 1},
        {"Device0", "Name", "a.ini", 1024},
        {"Device0", "Empty", "a.ini", 1024},
        {"Device0", "Negative", "a.ini", -3},
        {"Device0", "Missing", "a.ini", 1024},
        {"Device1", "MaxKB", "a.ini", 1024},
        {"Device0", "MaxKB", "missing.ini", 1024},
        // Out of range: the nearest int, as on a platform whose long is 32 bits.
        {"Device0", "Huge", "a.ini", std::numeric_limits<int>::max()},
        {"Device0", "Tiny", "a.ini", std::numeric_limits<int>::min()},
    };
    for (const auto& c : cases) {
        // The streamed section and key name the case that failed.
        EXPECT_EQ(readProfileInt(c.section, c.key, 1024, c.file), c.expected) << c.section << "/" << c.key;
    }
}

TEST_F(ProfileTest, WriteCreatesUpdatesInPlaceAndAddsToTheRightSection) {
    // A new file gets the section header and the key with LF endings.
    ASSERT_TRUE(writeProfileString("Devices", "NumDevices", "1", "new.ini"));
    EXPECT_EQ(readFile("new.ini"), "[Devices]\nNumDevices=1\n");

    // The stored key is lowercase. The update keeps that spelling and changes only the value, and
    // a new key goes after the last key of its section, before the blank line. A new section is
    // appended after a blank line.
    writeFile("a.ini", "; keep me\n[Devices]\nnumdevices=1\n\n[Device0]\nName=KTA-Zelmo\n");
    ASSERT_TRUE(writeProfileString("DEVICES", "NumDevices", "2", "a.ini"));
    ASSERT_TRUE(writeProfileString("Devices", "Extra", "x", "a.ini"));
    ASSERT_TRUE(writeProfileString("Device1", "Name", "Other", "a.ini"));
    EXPECT_EQ(readFile("a.ini"), "; keep me\n[Devices]\nnumdevices=2\nExtra=x\n\n[Device0]\nName=KTA-Zelmo\n"
                                 "\n[Device1]\nName=Other\n");
}

TEST_F(ProfileTest, WriteRefusesWhatOneLineCannotHold) {
    // Refused in turn: a newline in the value, '=' in the key, ']' in the section, and an empty
    // key.
    EXPECT_FALSE(writeProfileString("S", "Key", "two\nlines", "a.ini"));
    EXPECT_FALSE(writeProfileString("S", "a=b", "v", "a.ini"));
    EXPECT_FALSE(writeProfileString("S]", "Key", "v", "a.ini"));
    EXPECT_FALSE(writeProfileString("S", "", "v", "a.ini"));
    // A refused write creates no file.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "a.ini"));
}

TEST_F(ProfileTest, EndlessOrOversizeFileReadsAsAbsentAndIsNotRewritten) {
    namespace fs = std::filesystem;
    const std::string head = "[Installation]\nDirectory=/opt/tk\n[Devices]\nNumDevices=3\n";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        const char* problem;
    };
    const Case cases[] = {
#if defined(_WIN32)
        {"folder", [](const fs::path& file) { fs::create_directory(file); }, "is not a regular file"},
#else
        {"link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
         "is not a regular file"},
#endif
        {"one byte over 1 MiB",
         [&](const fs::path& file) {
             // Exactly 1048577 bytes: the head plus ';' padding, so the content would still parse
             // if the size were accepted.
             std::ofstream(file, std::ios::binary) << head << std::string(1024 * 1024 + 1 - head.size(), ';');
         },
         "is larger than 1048576 bytes"},
#if !defined(_WIN32)
        // Opening a FIFO that no one writes to would wait for ever.
        {"FIFO without a writer",
         [](const fs::path& file) { ASSERT_EQ(std::system(("mkfifo '" + file.string() + "'").c_str()), 0); },
         "is not a regular file"},
#endif
    };
    for (const auto& c : cases) {
        const fs::path file = folder.path() / "TraceKeeper.ini";
        // remove_all also clears the previous case's link, FIFO or folder.
        fs::remove_all(file);
        c.plant(file);
        // symlink_status does not follow a link, so the type recorded is that of the link itself.
        const auto before = fs::symlink_status(file).type();

        // Cleared so that the problem checked below comes only from this read.
        clearFileProblem();
        EXPECT_EQ(readProfileString("Installation", "Directory", "TraceKeeper.ini"), std::nullopt) << c.what;
        EXPECT_THAT(lastFileProblem(), ::testing::HasSubstr("'" + file.string() + "' " + c.problem))
            << c.what;
        // The integer read falls back as well.
        EXPECT_EQ(readProfileInt("Devices", "NumDevices", -1, "TraceKeeper.ini"), -1) << c.what;
        EXPECT_FALSE(writeProfileString("Devices", "NumDevices", "4", "TraceKeeper.ini")) << c.what;
        // The refused write must not replace the planted entry, for example a link by a regular
        // file.
        EXPECT_EQ(fs::symlink_status(file).type(), before) << c.what;
        if (before == fs::file_type::regular) {
            // The oversize file keeps its exact size, so it was not truncated or rewritten.
            EXPECT_EQ(fs::file_size(file), 1024u * 1024 + 1) << c.what;
        }
    }
}

} // namespace
} // namespace hx::platform
