// The pass-thru loader: where the library comes from, the wrappers' texts and results.
#include <filesystem>
#include <fstream>

#include "dpdu_fixture.h"
#include "hx/platform/module.h"
#include "hx/platform/registry.h"
#include "passthru_loader.h"

namespace hx::dpdu::test {
namespace {

TEST(PassThruErrorNames, CoverTheStatusCodes) {
    EXPECT_STREQ(passThruErrorName(0), "STATUS_NOERROR");
    EXPECT_STREQ(passThruErrorName(7), "ERR_FAILED");
    EXPECT_STREQ(passThruErrorName(14), "ERR_INVALID_ERROR_ID");
    EXPECT_STREQ(passThruErrorName(21), "ERR_MSG_PROTOCOL_ID");
    EXPECT_STREQ(passThruErrorName(22), "(Unknown error code)");
    EXPECT_STREQ(passThruErrorName(-1), "(Unknown error code)");
}

class Loader : public DpduTest {};

TEST_F(Loader, WrappersRefuseWhatCannotBeCalled) {
    PassThruLoader loader;
    UNUM32 id = 0;
    EXPECT_EQ(loader.open(&id), -1);
    EXPECT_EQ(loader.lastError(), "J2534::OpenDevice:  dll not initialized");

    ASSERT_TRUE(loader.load(fakeLibraryPath()));
    PASSTHRU_MSG msg{};
    UNUM32 num = 1;
    EXPECT_EQ(loader.readMsgs(0, &msg, &num, 0), -1);
    EXPECT_EQ(loader.lastError(), "J2534::Invalid Device ID");
    EXPECT_EQ(loader.disconnect(0), -1);
    EXPECT_EQ(loader.lastError(), "J2534::Disconnect: invalid Channel ID");
    EXPECT_EQ(loader.connect(0, 6, 0, 500000, &id), -1);
    EXPECT_TRUE(fake().calls("PassThruConnect").empty());

    // A refused call keeps the status and the library's own text.
    fake().setText("lasterror", "device unplugged");
    fake().setResult("PassThruOpen", 8);
    EXPECT_EQ(loader.open(&id), 8);
    EXPECT_EQ(loader.lastError(), "8 - device unplugged");
    fake().setResult("PassThruIoctl", 7);
    UNUM32 value = 0;
    EXPECT_EQ(loader.getConfig(1, 3, &value), 7);
    EXPECT_EQ(loader.lastError(), "7 - ERR_FAILED\ndevice unplugged");
    fake().setResult("PassThruGetLastError", 4);
    char text[80];
    EXPECT_EQ(loader.getLastError(text), 4);
    EXPECT_EQ(loader.lastError(), "4 - ERR_NULL_PARAMETER");

    loader.unload();
    EXPECT_FALSE(loader.ready());
    EXPECT_EQ(loader.close(1), -1);
    EXPECT_EQ(loader.lastError(), "J2534::CloseDevice: " + fakeLibraryPath() + " dll not initialized");
}

TEST_F(Loader, SetConfigSendsOneParameter) {
    PassThruLoader loader;
    ASSERT_TRUE(loader.load(fakeLibraryPath()));
    EXPECT_EQ(loader.setConfig(2, 0x8000, 1), 0);
    EXPECT_EQ(fake().calls("PassThruIoctl"), std::vector<std::string>{"PassThruIoctl 2 2 32768=1"});
}

// Each test gets its own registry root, removed afterwards.
class LibraryPath : public DpduTest {
protected:
    void SetUp() override {
        DpduTest::SetUp();
        root_ = std::filesystem::temp_directory_path() /
                ("dpdu_registry_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(root_);
        ::setenv("HX_REGISTRY_ROOT", root_.c_str(), 1);
        ::unsetenv("HX_DPDU_PASSTHRU");
    }
    void TearDown() override {
        ::unsetenv("HX_REGISTRY_ROOT");
        std::filesystem::remove_all(root_);
        DpduTest::TearDown();
    }
    std::filesystem::path root_;
};

TEST_F(LibraryPath, ComesFromOurRegistrationWhenItNamesAnExistingFile) {
    // Entries listed before ours: one naming a missing file, and another vendor's existing library,
    // which speaks to another maker's device and must not be taken.
    auto missing = platform::createLocalMachineKey("Software\\PassThruSupport.04.04\\AAA Gone");
    ASSERT_TRUE(missing);
    ASSERT_TRUE(missing->writeString("FunctionLibrary", "/nonexistent/hxKTAZelmo32.so"));
    ASSERT_TRUE(missing->writeString("Name", "KTA-Zelmo"));
    ASSERT_TRUE(missing->writeString("Vendor", "RI Divizezezuzi"));
    auto other = platform::createLocalMachineKey("Software\\PassThruSupport.04.04\\Acme - Other");
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->writeString("FunctionLibrary", platform::executablePath().string()));
    ASSERT_TRUE(other->writeString("Name", "Other"));
    ASSERT_TRUE(other->writeString("Vendor", "Acme"));
    auto key =
        platform::createLocalMachineKey("Software\\PassThruSupport.04.04\\RI Divizezezuzi - KTA-Zelmo");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->writeString("FunctionLibrary", fakeLibraryPath()));
    ASSERT_TRUE(key->writeString("Name", "KTA-Zelmo"));
    ASSERT_TRUE(key->writeString("Vendor", "RI Divizezezuzi"));
    EXPECT_EQ(passThruLibraryPath(), fakeLibraryPath());
    // And construct loads it from there.
    EXPECT_EQ(PDUConstruct(nullptr, nullptr), PDU_STATUS_NOERROR);
    EXPECT_EQ(fake().calls("PassThruOpen").size(), 1u);
}

TEST_F(LibraryPath, FallsBackToAFullPathBesideThisLibrary) {
    const auto path = passThruLibraryPath();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.filename(), platform::sharedLibraryFileName("hxKTAZelmo32"));
    // The objects of the library are linked into this test program, in the build's bin folder.
    EXPECT_EQ(std::filesystem::canonical(path.parent_path()), std::filesystem::canonical(HX_BIN_DIR));
}

} // namespace
} // namespace hx::dpdu::test
