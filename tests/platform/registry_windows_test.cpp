// The real registry under Windows (or Wine). Each test works below a key of its own and removes it.
#include <gtest/gtest.h>

#include <string>

#include "hx/platform/registry.h"
#include "hx/platform/system.h"

namespace hx::platform {
namespace {

// Adds the process id and the test name to the key name, so concurrent runs and separate tests
// never share a key.
class WindowsRegistryTest : public ::testing::Test {
protected:
    const std::string name = "HxPlatformTest-" + std::to_string(processId()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string base = "Software\\" + name;
    const std::string wowBase = "Software\\WOW6432Node\\" + name;

    // Deletes under both areas because a test may have written to either. The parents are opened
    // writable since a read-only key refuses deleteSubkeyTree, a missing parent is skipped, and
    // the result is ignored because the key may be absent.
    void TearDown() override {
        for (const char* area : {"Software", "Software\\WOW6432Node"}) {
            if (auto parent = openLocalMachineKey(area, true)) {
                parent->deleteSubkeyTree(name);
            }
        }
    }
};

TEST_F(WindowsRegistryTest, SubkeysByIndexTypedValuesAndNamesInAnyCase) {
    auto key = createLocalMachineKey(base + "\\PassThruSupport.05.00");
    ASSERT_TRUE(key);
    for (const char* subkey : {"zeta", "Alpha", "mid"}) {
        ASSERT_TRUE(key->createSubkey(subkey));
    }
    ASSERT_TRUE(key->writeString("Name", "KTA-Zelmo"));
    ASSERT_TRUE(key->writeDword("Logging", 0x80000007u));
    // Differs from "Name" only in case, so it replaces that value; two values remain in all.
    ASSERT_TRUE(key->writeString("NAME", "KTA-Zelmo 2"));

    // The path is given in a different case and still opens the same key.
    auto reader = openLocalMachineKey(base + "\\passthrusupport.05.00");
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->subkeyName(0), "Alpha");
    EXPECT_EQ(reader->subkeyName(1), "mid");
    EXPECT_EQ(reader->subkeyName(2), "zeta");
    EXPECT_EQ(reader->subkeyName(3), std::nullopt);
    EXPECT_EQ(reader->readString("name"), "KTA-Zelmo 2");
    EXPECT_EQ(reader->readDword("Logging"), 0x80000007u);
    EXPECT_EQ(reader->readDword("Name"), std::nullopt);
    EXPECT_EQ(reader->readString("Logging"), std::nullopt);
    EXPECT_EQ(reader->readString("Missing"), std::nullopt);
    ASSERT_EQ(reader->values().size(), 2u);
    EXPECT_EQ(openLocalMachineKey(base + "\\Nope"), nullptr);
}

TEST_F(WindowsRegistryTest, ReadOnlyKeyRefusesChangesAndZeroBytesAreRefused) {
    ASSERT_TRUE(createLocalMachineKey(base));
    auto readOnly = openLocalMachineKey(base);
    ASSERT_TRUE(readOnly);
    EXPECT_FALSE(readOnly->writeString("Name", "x"));
    EXPECT_FALSE(readOnly->writeDword("Count", 1));
    EXPECT_EQ(readOnly->createSubkey("Child"), nullptr);
    // A read-only key refuses deleteSubkeyTree even for a child that does not exist.
    EXPECT_FALSE(readOnly->deleteSubkeyTree("Child"));

    auto writable = openLocalMachineKey(base, true);
    ASSERT_TRUE(writable);
    EXPECT_TRUE(writable->writeString("Dir", "C:\\Logs"));
    // The explicit length 9 keeps the zero byte, and the write is refused.
    EXPECT_FALSE(writable->writeString("Dir", std::string("C:\\\0Other", 9)));
    EXPECT_FALSE(writable->writeDword(std::string("D\0ir", 4), 1));
    // The refused writes left the earlier value intact.
    EXPECT_EQ(writable->readString("Dir"), "C:\\Logs");
}

TEST_F(WindowsRegistryTest, DeletingOneSubkeyTreeLeavesItsSiblings) {
    auto area = createLocalMachineKey(base + "\\PassThruSupport.05.00");
    ASSERT_TRUE(area);
    ASSERT_TRUE(area->createSubkey("KTA-Zelmo\\Devices\\Device0"));
    auto other = area->createSubkey("Other Vendor");
    ASSERT_TRUE(other && other->writeString("Name", "Other"));
    ASSERT_TRUE(area->writeString("Keep", "yes"));

    // Matched in any case. The repeat fails because the tree is gone, and an empty name is
    // refused.
    EXPECT_TRUE(area->deleteSubkeyTree("kta-zelmo"));
    EXPECT_FALSE(area->deleteSubkeyTree("KTA-Zelmo"));
    EXPECT_FALSE(area->deleteSubkeyTree(""));
    // Only the sibling is left, with its value intact.
    EXPECT_EQ(area->subkeyName(0), "Other Vendor");
    EXPECT_EQ(area->subkeyName(1), std::nullopt);
    EXPECT_EQ(openLocalMachineKey(base + "\\PassThruSupport.05.00\\Other Vendor")->readString("Name"),
              "Other");
    EXPECT_EQ(area->readString("Keep"), "yes");
    // Deleting is case-insensitive, and a second delete of the same value reports false.
    EXPECT_TRUE(area->deleteValue("KEEP"));
    EXPECT_FALSE(area->deleteValue("Keep"));
}

// A registration written by a 32-bit installer on 64-bit Windows is found only through the
// WOW6432Node path, which must reach the 32-bit view and nothing in the 64-bit one.
TEST_F(WindowsRegistryTest, Wow6432NodePathReachesThe32BitViewOnly) {
    auto registration = createLocalMachineKey(wowBase + "\\PassThruSupport.05.00\\KTA-Zelmo");
    ASSERT_TRUE(registration);
    ASSERT_TRUE(registration->writeString("Vendor", "RI Divizezezuzi"));

    // The 64-bit path must not see the key written under WOW6432Node.
    EXPECT_EQ(openLocalMachineKey(base + "\\PassThruSupport.05.00"), nullptr);
    auto area = openLocalMachineKey(wowBase + "\\PassThruSupport.05.00");
    ASSERT_TRUE(area);
    EXPECT_EQ(area->subkeyName(0), "KTA-Zelmo");
    EXPECT_EQ(area->openSubkey("KTA-Zelmo")->readString("Vendor"), "RI Divizezezuzi");

    // Keys made below the 32-bit one stay in that view.
    auto writable = openLocalMachineKey(wowBase + "\\PassThruSupport.05.00", true);
    // Opened writable because a read-only key refuses createSubkey.
    ASSERT_TRUE(writable && writable->createSubkey("Second"));
    EXPECT_EQ(openLocalMachineKey(base + "\\PassThruSupport.05.00\\Second"), nullptr);
    EXPECT_TRUE(openLocalMachineKey(wowBase + "\\PassThruSupport.05.00\\Second"));
    // Deleting through the writable key removes the child from the 32-bit view as well.
    EXPECT_TRUE(writable->deleteSubkeyTree("Second"));
    EXPECT_EQ(openLocalMachineKey(wowBase + "\\PassThruSupport.05.00\\Second"), nullptr);
}

} // namespace
} // namespace hx::platform
