#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "hx/platform/registry.h"
#include "test_folder.h"

namespace hx::platform {
namespace {

class RegistryTest : public ::testing::Test {
protected:
    test::TestFolder folder;
    test::ScopedEnv root{"HX_REGISTRY_ROOT", (folder.path() / "registry").string()};

    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(RegistryTest, SubkeysAreEnumeratedByIndexInNameOrder) {
    auto base = createLocalMachineKey("Software\\PassThruSupport.05.00");
    ASSERT_TRUE(base);
    for (const char* name : {"zeta", "Alpha", "mid"}) {
        ASSERT_TRUE(base->createSubkey(name));
    }
    auto reopened = openLocalMachineKey("Software\\PassThruSupport.05.00");
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->subkeyName(0), "Alpha");
    EXPECT_EQ(reopened->subkeyName(1), "mid");
    EXPECT_EQ(reopened->subkeyName(2), "zeta");
    EXPECT_EQ(reopened->subkeyName(3), std::nullopt);
}

TEST_F(RegistryTest, ValuesAreTypedAndAMistypedReadIsAbsent) {
    auto key = createLocalMachineKey("Software\\Vendor\\Device");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->writeString("Name", "KTA-Zelmo"));
    ASSERT_TRUE(key->writeDword("Logging", 0x80000007u));

    auto reader = openLocalMachineKey("Software\\Vendor\\Device");
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->readString("Name"), "KTA-Zelmo");
    EXPECT_EQ(reader->readDword("Logging"), 0x80000007u);
    EXPECT_EQ(reader->readDword("Name"), std::nullopt);
    EXPECT_EQ(reader->readString("Logging"), std::nullopt);
    EXPECT_EQ(reader->readString("Missing"), std::nullopt);
    EXPECT_EQ(reader->values().size(), 2u);
}

TEST_F(RegistryTest, KeyAndValueNamesMatchWhateverTheCase) {
    auto key = createLocalMachineKey("SOFTWARE\\PassThruSupport.05.00\\Device");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->writeString("Vendor", "first"));
    ASSERT_TRUE(key->writeString("VENDOR", "second"));

    auto same = openLocalMachineKey("software\\passthrusupport.05.00\\DEVICE");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->readString("vendor"), "second");
    ASSERT_EQ(same->values().size(), 1u);
    // The names keep the spelling they were created with.
    EXPECT_EQ(same->values()[0].name, "Vendor");
    auto root = openLocalMachineKey("");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->subkeyName(0), "SOFTWARE");
    EXPECT_EQ(root->subkeyName(1), std::nullopt);
}

TEST_F(RegistryTest, Wow6432NodePathIsJustAnotherKey) {
    ASSERT_TRUE(createLocalMachineKey("Software\\WOW6432Node\\PassThruSupport.05.00\\Device"));
    EXPECT_EQ(openLocalMachineKey("Software\\PassThruSupport.05.00"), nullptr);
    auto key = openLocalMachineKey("Software\\WOW6432Node\\PassThruSupport.05.00");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->subkeyName(0), "Device");
}

TEST_F(RegistryTest, StringsWithQuotesBackslashesAndLineBreaksSurviveAndTheFileStaysReadable) {
    auto key = createLocalMachineKey("Software\\Text");
    ASSERT_TRUE(key);
    const std::string awkward = "C:\\Logs\\\"quoted\"\nline two\ttab\x01";
    ASSERT_TRUE(key->writeString("Path", awkward));
    ASSERT_TRUE(key->writeDword("Count", 10));
    EXPECT_EQ(openLocalMachineKey("Software\\Text")->readString("Path"), awkward);

    const std::string text = readFile(folder.path() / "registry" / "Software" / "Text" / "values.reg");
    EXPECT_EQ(text, "\"Path\"=sz:\"C:\\\\Logs\\\\\\\"quoted\\\"\\nline two\\ttab\\x01\"\n"
                    "\"Count\"=dword:0000000a\n");
}

TEST_F(RegistryTest, HandEditedLinesAreReadAndKeptAcrossRewrites) {
    auto key = createLocalMachineKey("Software\\Edited");
    ASSERT_TRUE(key);
    {
        std::ofstream out(folder.path() / "registry" / "Software" / "Edited" / "values.reg");
        out << "; written by hand\r\n\"Logging\"=dword:00000001\r\nnot a value line\n";
    }
    EXPECT_EQ(key->readDword("Logging"), 1u);
    ASSERT_TRUE(key->writeDword("Logging", 7));
    ASSERT_TRUE(key->deleteValue("Absent") == false);
    EXPECT_EQ(readFile(folder.path() / "registry" / "Software" / "Edited" / "values.reg"),
              "; written by hand\n\"Logging\"=dword:00000007\nnot a value line\n");
}

TEST_F(RegistryTest, ReadOnlyKeyRefusesChanges) {
    ASSERT_TRUE(createLocalMachineKey("Software\\Locked"));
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
    ASSERT_TRUE(key->createSubkey("A\\B\\C"));
    ASSERT_TRUE(key->writeString("Keep", "yes"));
    EXPECT_TRUE(key->deleteSubkeyTree("a"));
    EXPECT_FALSE(key->deleteSubkeyTree("a"));
    EXPECT_FALSE(key->deleteSubkeyTree(""));
    EXPECT_EQ(key->subkeyName(0), std::nullopt);
    EXPECT_TRUE(key->deleteValue("KEEP"));
    EXPECT_EQ(key->readString("Keep"), std::nullopt);
}

TEST_F(RegistryTest, KeyNamesCannotLeaveTheRegistryFolder) {
    for (const char* path : {"..", "Software\\..\\..\\escape", "Software\\a/b", "."}) {
        EXPECT_EQ(createLocalMachineKey(path), nullptr) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "escape"));
    // The values file is not a key.
    auto software = createLocalMachineKey("Software");
    ASSERT_TRUE(software && software->writeString("Name", "x"));
    EXPECT_EQ(software->subkeyName(0), std::nullopt);
    EXPECT_EQ(openLocalMachineKey("Software\\values.reg"), nullptr);
    EXPECT_EQ(software->createSubkey("values.reg"), nullptr);
}

TEST_F(RegistryTest, MissingRootOrKeyOpensNothing) {
    EXPECT_EQ(openLocalMachineKey("Software"), nullptr);
    ASSERT_TRUE(createLocalMachineKey("Software"));
    EXPECT_EQ(openLocalMachineKey("Software\\Nope"), nullptr);
}

} // namespace
} // namespace hx::platform
