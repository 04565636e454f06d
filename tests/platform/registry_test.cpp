/*
 * Tests the file-backed registry. Each test points HX_REGISTRY_ROOT at a fresh folder, and each
 * key is a folder below it whose values live in a values.reg text file. Covers subkey enumeration,
 * typed values, case-insensitive names, escaping, keeping hand-edited lines, read-only opens, tree
 * deletion, keeping key paths inside the root, and refusing files that cannot be read safely.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "hx/platform/file_problems.h"
#include "hx/platform/registry.h"
#include "test_folder.h"

namespace hx::platform {
namespace {

class RegistryTest : public ::testing::Test {
protected:
    test::TestFolder folder;
    // Declared after folder because its initializer reads folder.path().
    test::ScopedEnv root{"HX_REGISTRY_ROOT", (folder.path() / "registry").string()};

    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(RegistryTest, SubkeysAreEnumeratedByIndexInNameOrder) {
    // The root starts empty, so this call also creates the missing "Software" parent.
    auto base = createLocalMachineKey("Software\\PassThruSupport.05.00");
    ASSERT_TRUE(base);
    for (const char* name : {"zeta", "Alpha", "mid"}) {
        ASSERT_TRUE(base->createSubkey(name));
    }
    auto reopened = openLocalMachineKey("Software\\PassThruSupport.05.00");
    ASSERT_TRUE(reopened);
    // Indexes follow sorted name order, not creation order; an index past the end gives nullopt.
    EXPECT_EQ(reopened->subkeyName(0), "Alpha");
    EXPECT_EQ(reopened->subkeyName(1), "mid");
    EXPECT_EQ(reopened->subkeyName(2), "zeta");
    EXPECT_EQ(reopened->subkeyName(3), std::nullopt);
}

TEST_F(RegistryTest, ValuesAreTypedAndAMistypedReadIsAbsent) {
    auto key = createLocalMachineKey("Software\\Vendor\\Device");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->writeString("Name", "KTA-Zelmo"));
    // The top bit is set, so this checks a full unsigned 32-bit round trip.
    ASSERT_TRUE(key->writeDword("Logging", 0x80000007u));

    auto reader = openLocalMachineKey("Software\\Vendor\\Device");
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->readString("Name"), "KTA-Zelmo");
    EXPECT_EQ(reader->readDword("Logging"), 0x80000007u);
    // Reading a value as the wrong type gives nullopt, the same as a missing name.
    EXPECT_EQ(reader->readDword("Name"), std::nullopt);
    EXPECT_EQ(reader->readString("Logging"), std::nullopt);
    EXPECT_EQ(reader->readString("Missing"), std::nullopt);
    EXPECT_EQ(reader->values().size(), 2u);
}

TEST_F(RegistryTest, KeyAndValueNamesMatchWhateverTheCase) {
    auto key = createLocalMachineKey("SOFTWARE\\PassThruSupport.05.00\\Device");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->writeString("Vendor", "first"));
    // Differs from "Vendor" only in case, so it replaces that value instead of adding a second
    // one.
    ASSERT_TRUE(key->writeString("VENDOR", "second"));

    auto same = openLocalMachineKey("software\\passthrusupport.05.00\\DEVICE");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->readString("vendor"), "second");
    ASSERT_EQ(same->values().size(), 1u);
    // The names keep the spelling they were created with.
    EXPECT_EQ(same->values()[0].name, "Vendor");
    // An empty path opens the root; the two differently cased spellings still gave one top-level
    // key.
    auto root = openLocalMachineKey("");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->subkeyName(0), "SOFTWARE");
    EXPECT_EQ(root->subkeyName(1), std::nullopt);
}

TEST_F(RegistryTest, Wow6432NodePathIsJustAnotherKey) {
    ASSERT_TRUE(createLocalMachineKey("Software\\WOW6432Node\\PassThruSupport.05.00\\Device"));
    // Here WOW6432Node is an ordinary folder name, so the path without it does not exist.
    EXPECT_EQ(openLocalMachineKey("Software\\PassThruSupport.05.00"), nullptr);
    auto key = openLocalMachineKey("Software\\WOW6432Node\\PassThruSupport.05.00");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->subkeyName(0), "Device");
}

TEST_F(RegistryTest, StringsWithQuotesBackslashesAndLineBreaksSurviveAndTheFileStaysReadable) {
    auto key = createLocalMachineKey("Software\\Text");
    ASSERT_TRUE(key);
    // Holds backslashes, quotes, a newline, a tab and the control byte 0x01.
    const std::string awkward = "C:\\Logs\\\"quoted\"\nline two\ttab\x01";
    ASSERT_TRUE(key->writeString("Path", awkward));
    ASSERT_TRUE(key->writeDword("Count", 10));
    EXPECT_EQ(openLocalMachineKey("Software\\Text")->readString("Path"), awkward);

    const std::string text = readFile(folder.path() / "registry" / "Software" / "Text" / "values.reg");
    // Backslash and quote are escaped with a backslash, newline and tab become \n and \t, and 0x01
    // becomes \x01. A dword is written as 8 lowercase hex digits, so 10 becomes 0000000a.
    EXPECT_EQ(text, "\"Path\"=sz:\"C:\\\\Logs\\\\\\\"quoted\\\"\\nline two\\ttab\\x01\"\n"
                    "\"Count\"=dword:0000000a\n");
}

TEST_F(RegistryTest, HandEditedLinesAreReadAndKeptAcrossRewrites) {
    auto key = createLocalMachineKey("Software\\Edited");
    ASSERT_TRUE(key);
    {
        // Replaces the key's values file directly, using CRLF endings and a line that is not a
        // value.
        std::ofstream out(folder.path() / "registry" / "Software" / "Edited" / "values.reg");
        out << "; written by hand\r\n\"Logging\"=dword:00000001\r\nnot a value line\n";
    }
    EXPECT_EQ(key->readDword("Logging"), 1u);
    ASSERT_TRUE(key->writeDword("Logging", 7));
    // Deleting an absent name reports false.
    ASSERT_TRUE(key->deleteValue("Absent") == false);
    // The rewrite keeps the comment and the unparsable line where they were, changes only the
    // Logging line, and writes LF endings.
    EXPECT_EQ(readFile(folder.path() / "registry" / "Software" / "Edited" / "values.reg"),
              "; written by hand\n\"Logging\"=dword:00000007\nnot a value line\n");
}

TEST_F(RegistryTest, ReadOnlyKeyRefusesChanges) {
    ASSERT_TRUE(createLocalMachineKey("Software\\Locked"));
    // Opened without the second argument, the key is read-only; passing true gives a writable key.
    auto readOnly = openLocalMachineKey("Software\\Locked");
    ASSERT_TRUE(readOnly);
    EXPECT_FALSE(readOnly->writeString("Name", "x"));
    EXPECT_EQ(readOnly->createSubkey("Child"), nullptr);
    auto writable = openLocalMachineKey("Software\\Locked", true);
    ASSERT_TRUE(writable);
    EXPECT_TRUE(writable->writeString("Name", "x"));
}

TEST_F(RegistryTest, DeleteSubkeyTreeAndValues) {
    auto key = createLocalMachineKey("Software\\Tree");
    ASSERT_TRUE(key);
    // One call creates all three nested keys.
    ASSERT_TRUE(key->createSubkey("A\\B\\C"));
    ASSERT_TRUE(key->writeString("Keep", "yes"));
    // "a" matches "A" and the whole tree goes. The repeat fails because the tree is gone, and an
    // empty name is refused.
    EXPECT_TRUE(key->deleteSubkeyTree("a"));
    EXPECT_FALSE(key->deleteSubkeyTree("a"));
    EXPECT_FALSE(key->deleteSubkeyTree(""));
    EXPECT_EQ(key->subkeyName(0), std::nullopt);
    // Value names match in any case for deletion too.
    EXPECT_TRUE(key->deleteValue("KEEP"));
    EXPECT_EQ(key->readString("Keep"), std::nullopt);
}

TEST_F(RegistryTest, KeyNamesCannotLeaveTheRegistryFolder) {
    // A "." or ".." component and a forward slash are refused alike.
    for (const char* path : {"..", "Software\\..\\..\\escape", "Software\\a/b", "."}) {
        EXPECT_EQ(createLocalMachineKey(path), nullptr) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "escape"));
    // The values file is not a key.
    auto software = createLocalMachineKey("Software");
    ASSERT_TRUE(software && software->writeString("Name", "x"));
    // The values file inside the Software folder is neither listed as a subkey nor usable as a key
    // name.
    EXPECT_EQ(software->subkeyName(0), std::nullopt);
    EXPECT_EQ(openLocalMachineKey("Software\\values.reg"), nullptr);
    EXPECT_EQ(software->createSubkey("values.reg"), nullptr);
}

TEST_F(RegistryTest, EndlessOrOversizeValuesFileReadsAsNoValuesAndIsLeftAsItIs) {
    namespace fs = std::filesystem;
    const std::string nameLine = "\"Name\"=sz:\"KTA-Zelmo\"\n";
    // Builds a file of exactly size bytes that opens with a valid Name line; size must be at least
    // nameLine.size().
    const auto padded = [&](size_t size) { return nameLine + std::string(size - nameLine.size(), ';'); };
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        const char* problem;
    };
    const Case cases[] = {
        {"link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
         "is not a regular file"},
        {"one byte over 64 KiB", [&](const fs::path& file) { std::ofstream(file) << padded(64 * 1024 + 1); },
         "is larger than 65536 bytes"},
    };
    // Each case gets its own key, so a planted file never meets the next case.
    int index = 0;
    for (const auto& c : cases) {
        const std::string path = "Software\\Case" + std::to_string(index++);
        auto key = createLocalMachineKey(path);
        ASSERT_TRUE(key);
        // index was already incremented above, hence index - 1.
        const fs::path file =
            folder.path() / "registry" / "Software" / ("Case" + std::to_string(index - 1)) / "values.reg";
        // Done after the key exists but before any value is written, so the plant takes the place
        // of the values file.
        c.plant(file);
        const auto before = fs::symlink_status(file).type();

        clearFileProblem();
        // The Name line comes first, yet the whole file reads as holding no values.
        EXPECT_EQ(key->readString("Name"), std::nullopt) << c.what;
        EXPECT_TRUE(key->values().empty()) << c.what;
        EXPECT_THAT(lastFileProblem(), ::testing::HasSubstr("'" + file.string() + "' " + c.problem))
            << c.what;
        // A rewrite would replace what it could not read with a file holding one value.
        EXPECT_FALSE(key->writeString("Name", "x")) << c.what;
        EXPECT_FALSE(key->deleteValue("Name")) << c.what;
        // symlink_status checks the link itself; the link must not be replaced by a regular file.
        EXPECT_EQ(fs::symlink_status(file).type(), before) << c.what;
        if (before == fs::file_type::regular) {
            EXPECT_EQ(fs::file_size(file), 64u * 1024 + 1) << c.what;
        }
    }

    // A file of exactly the limit is still a values file.
    auto key = createLocalMachineKey("Software\\AtLimit");
    ASSERT_TRUE(key);
    std::ofstream(folder.path() / "registry" / "Software" / "AtLimit" / "values.reg") << padded(64 * 1024);
    // 65536 bytes are accepted, while one byte more in the loop above was refused.
    EXPECT_EQ(key->readString("Name"), "KTA-Zelmo");
}

TEST_F(RegistryTest, ATextWithAZeroByteIsRefusedAndNeverReadCutShort) {
    auto key = createLocalMachineKey("Software\\Zero");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->writeString("Dir", "/logs"));
    // The explicit length keeps the zero byte inside the string.
    const std::string zeroInside("/tmp\0/logs", 10);
    EXPECT_FALSE(key->writeString("Dir", zeroInside));
    EXPECT_FALSE(key->writeString(std::string("D\0ir", 4), "/x"));
    EXPECT_FALSE(key->writeDword(std::string("D\0ir", 4), 1));
    // The refused writes left the earlier value as it was.
    EXPECT_EQ(key->readString("Dir"), "/logs");
    ASSERT_EQ(key->values().size(), 1u);

    // Written by hand, raw or escaped, in a text or a name: the value is absent, the rest still read.
    const std::string text = std::string("\"Raw\"=sz:\"/tmp\0/x\"\n", 19) +
                             "\"Escaped\"=sz:\"/tmp\\x00/x\"\n" +
                             std::string("\"Na\0me\"=dword:00000001\n", 23) + "\"Fine\"=sz:\"ok\"\n";
    // Binary mode writes the bytes exactly as given.
    std::ofstream(folder.path() / "registry" / "Software" / "Zero" / "values.reg", std::ios::binary) << text;
    EXPECT_EQ(key->readString("Raw"), std::nullopt);
    EXPECT_EQ(key->readString("Escaped"), std::nullopt);
    EXPECT_EQ(key->readDword(std::string("Na\0me", 5)), std::nullopt);
    EXPECT_EQ(key->readString("Fine"), "ok");
    // Only the Fine line counts as a value.
    EXPECT_EQ(key->values().size(), 1u);
}

TEST_F(RegistryTest, MissingRootOrKeyOpensNothing) {
    // Opening does not create anything, so it fails while the registry root folder does not exist
    // yet.
    EXPECT_EQ(openLocalMachineKey("Software"), nullptr);
    ASSERT_TRUE(createLocalMachineKey("Software"));
    EXPECT_EQ(openLocalMachineKey("Software\\Nope"), nullptr);
}

} // namespace
} // namespace hx::platform
