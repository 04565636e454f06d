// The entry points of the library run in this process over a fake device, with CAN channels that
// queue every received frame: what an application sees of the channel table, the transmit queue
// and the select wait, without a router server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "channel_fixture.h"
#include "hx/passthru/api/api_session.h"
#include "hx/passthru/api/bridge_app.h"
#include "hx/passthru/api/settings.h"
#include "hx/passthru/last_error.h"
#include "hx/passthru/protocols/bus_classes.h"
#include "hx/platform/registry.h"

extern "C" {
// The library's C entry points, called directly in this process.
uint32_t PassThruScanForDevices(uint32_t* pDeviceCount);
uint32_t PassThruGetNextDevice(SDEVICE* psDevice);
uint32_t PassThruOpen(const char* pName, uint32_t* pDeviceID);
uint32_t PassThruClose(uint32_t DeviceID);
uint32_t PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags, uint32_t BaudRate,
                         RESOURCE_STRUCT ResourceStruct, uint32_t* pChannelID);
uint32_t PassThruDisconnect(uint32_t ChannelID);
uint32_t PassThruQueueMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs);
uint32_t PassThruSelect(SCHANNELSET* pChannelSet, uint32_t SelectType, uint32_t Timeout);
uint32_t PassThruStartMsgFilter(uint32_t ChannelID, uint32_t FilterType, PASSTHRU_MSG* pMaskMsg,
                                PASSTHRU_MSG* pPatternMsg, uint32_t* pFilterID);
uint32_t PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout);
}

namespace hx::passthru::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The name the fake device reports from discovery, which PassThruOpen is then given.
constexpr const char* kName = "KTA-Zelmo-USB-ZL0000001";

// The fake device as the entry points need it: discoverable, openable, with its link up.
class OpenableDevice : public FakeDevice {
public:
    // Discovery always finds exactly this one USB device; snprintf cuts the name to the field's
    // size.
    uint32_t vDiscoverDevices(uint32_t, uint32_t, std::vector<DiscoveredDevice>* devices) override {
        DiscoveredDevice found;
        found.portType = kPortUsb;
        std::snprintf(found.name, sizeof found.name, "%s", kName);
        devices->push_back(found);
        return STATUS_NOERROR;
    }
    uint32_t vOpenDevice(const DeviceOpenRecord*) override { return STATUS_NOERROR; }
    uint32_t vCloseDevice() override { return STATUS_NOERROR; }
    bool vIsDeviceConnected(bool) override { return true; }
};

class Exports : public ::testing::Test {
protected:
    // Each run gets a folder with a random name under the system temp directory, and the three
    // environment variables point at its subfolders; TearDown removes the folder.
    void SetUp() override {
        std::random_device random;
        folder_ = fs::temp_directory_path() / ("hx-exports-" + std::to_string(random()));
        for (const char* sub : {"registry", "runtime", "profile"}) {
            fs::create_directories(folder_ / sub);
        }
        ::setenv("HX_REGISTRY_ROOT", (folder_ / "registry").c_str(), 1);
        ::setenv("HX_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);
        ::setenv("HX_PROFILE_DIR", (folder_ / "profile").c_str(), 1);
        // Fills the registry key with the listed strings and a Logging value of 0.
        auto key = hx::platform::createLocalMachineKey("Software\\PassThruSupport.05.00\\KTA-Zelmo");
        ASSERT_NE(key, nullptr);
        for (const auto& [name, value] : {std::pair{"Vendor", kVendorName},
                                          {"Name", kDeviceName},
                                          {"ConfigApplication", "utility"},
                                          {"LoggingDirectory", ""},
                                          {"FunctionLibrary", "library"},
                                          {"APIVersion", "05.00"},
                                          {"ProductVersion", "5.0.0"}}) {
            key->writeString(name, value);
        }
        key->writeDword("Logging", 0);

        // Made in the order the loaded library makes them.
        session_ = std::make_unique<ApiSession>();
        app_ = std::make_unique<CJ2534BridgeApp>();
        // The session owns the device it makes; device_ keeps a raw pointer to the last one made,
        // so tests can deliver frames and read what was sent.
        session_->setDeviceMaker([this] {
            auto made = std::make_unique<OpenableDevice>();
            device_ = made.get();
            return made;
        });
        // CAN and CAN_PS both give channels that queue every frame, so select tests get two
        // independent channels.
        session_->channelFactory().registerPhysical(CAN, [](const ChannelContext& context, uint32_t) {
            return std::make_unique<AcceptAllChannel>(context);
        });
        session_->channelFactory().registerPhysical(CAN_PS, [](const ChannelContext& context, uint32_t) {
            return std::make_unique<AcceptAllChannel>(context);
        });

        // Devices are scanned first, then opened by the name discovery reported.
        uint32_t count = 0;
        ASSERT_EQ(PassThruScanForDevices(&count), STATUS_NOERROR);
        ASSERT_EQ(PassThruOpen(kName, &deviceId_), STATUS_NOERROR) << lastErrorText();
    }

    // The device is closed only while the session still holds one, so a test that closed it and
    // failed to reopen does not close it twice.
    void TearDown() override {
        if (session_ && session_->device()) {
            EXPECT_EQ(PassThruClose(deviceId_), STATUS_NOERROR);
        }
        // The app is reset before the session, the reverse of the order they were made in. The
        // folder is removed through an error code, so a leftover file does not throw.
        app_.reset();
        session_.reset();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Connects on the J1962 connector with pins 6 and 14. If the connect fails it records the
    // failure and returns the channel ID as 0.
    uint32_t connect(uint32_t protocol = CAN) {
        uint32_t pins[] = {6, 14};
        uint32_t channel = 0;
        EXPECT_EQ(PassThruConnect(deviceId_, protocol, 0, 500000, {J1962_CONNECTOR, 2, pins}, &channel),
                  STATUS_NOERROR)
            << lastErrorText();
        return channel;
    }
    // Maps an API channel ID to the device slot that deliver needs.
    uint32_t slotOf(uint32_t channelId) const { return session_->channel(channelId)->deviceChannel(); }
    std::vector<uint8_t> sentTags() const {
        std::vector<uint8_t> tags;
        for (const SentMessage& m : device_->sent()) {
            tags.push_back(m.data.back());
        }
        return tags;
    }

    const fs::path& folder() const { return folder_; }
    ApiSession& session() { return *session_; }

    OpenableDevice* device_ = nullptr; // the open device, owned by the session
    uint32_t deviceId_ = 0;

private:
    fs::path folder_;
    std::unique_ptr<ApiSession> session_;
    std::unique_ptr<CJ2534BridgeApp> app_;
};

TEST_F(Exports, ABatchWithOneBadMessageQueuesNothing) {
    const uint32_t channel = connect();
    OwnedMsg good1({0, 0, 7, 0xE0, 1});
    OwnedMsg bad({0, 0, 7, 0xE0, 2});
    OwnedMsg good3({0, 0, 7, 0xE0, 3});
    OwnedMsg noBuffer({0, 0, 7, 0xE0, 4});
    // Two kinds of bad message: data larger than its buffer, and no buffer at all.
    bad.msg.DataSize = bad.msg.DataBufferSize + 1;
    noBuffer.msg.DataBuffer = nullptr;
    for (const PASSTHRU_MSG& wrong : {bad.msg, noBuffer.msg}) {
        PASSTHRU_MSG batch[] = {good1.msg, wrong, good3.msg};
        uint32_t count = 3;
        // Each batch holds a good message on either side of the bad one, and the whole batch must
        // be refused.
        EXPECT_EQ(PassThruQueueMsgs(channel, batch, &count), ERR_INVALID_MSG);
    }
    OwnedMsg after({0, 0, 7, 0xE0, 9});
    uint32_t one = 1;
    // If any good message of a refused batch had been queued, the device would have received tag 1
    // or 3 before 9.
    ASSERT_EQ(PassThruQueueMsgs(channel, &after.msg, &one), STATUS_NOERROR);
    ASSERT_TRUE(device_->waitForSent(1));
    // The message queued afterwards is the first the device got, and the only one.
    EXPECT_EQ(sentTags(), (std::vector<uint8_t>{9}));
}

TEST_F(Exports, DisconnectOfAChannelThatIsNotOpenIsRefused) {
    const uint32_t channel = connect();
    // IDs that are zero, one past the open channel, unused, or the largest value must all be
    // refused without closing the open slot.
    for (uint32_t id : {0u, channel + 1, 99u, 100u, 0xFFFFFFFFu}) {
        EXPECT_EQ(PassThruDisconnect(id), ERR_INVALID_CHANNEL_ID) << id;
    }
    EXPECT_EQ(device_->openSlots(), 1u);
    EXPECT_EQ(PassThruDisconnect(channel), STATUS_NOERROR);
    EXPECT_EQ(device_->openSlots(), 0u);
    EXPECT_EQ(PassThruDisconnect(channel), ERR_INVALID_CHANNEL_ID);
}

TEST_F(Exports, SelectReturnsAsSoonAsTheThresholdIsReached) {
    const uint32_t ready = connect(CAN);
    const uint32_t quiet = connect(CAN_PS);
    device_->deliver(slotOf(ready), {0, 0, 7, 0xE8, 1});
    uint32_t list[] = {quiet, ready};
    // Two channels with threshold 1. The ready channel already holds a frame, so the call should
    // return at once; on return ChannelCount and the front of the list describe only the ready
    // channels.
    SCHANNELSET set{2, 1, list};
    // The longest time-out allowed: only reaching the threshold ends this call early.
    std::future<uint32_t> select =
        std::async(std::launch::async, [&] { return PassThruSelect(&set, 1, 30000); });
    ASSERT_EQ(select.wait_for(15s), std::future_status::ready) << "select waited for its time-out";
    EXPECT_EQ(select.get(), STATUS_NOERROR);
    EXPECT_EQ(set.ChannelCount, 1u);
    EXPECT_EQ(list[0], ready);
}

// A CAN channel of the library's own class: frames arriving during the wait make it ready once they
// pass its filters, and the wait ends when the threshold is reached.
TEST_F(Exports, SelectWakesWhenFramesArriveThatPassTheFilters) {
    // Replaces the accept-all CAN class with the first bus class of the library, so this test's
    // CAN channel filters.
    session().channelFactory().registerPhysical(CAN, busClasses().front().create);
    const uint32_t can = connect(CAN);
    const uint32_t other = connect(CAN_PS);
    // Worked example: frame ID bytes 00 00 07 E0 under mask 00 00 07 FF give 07 E0, which differs
    // from pattern 07 E8, so the frame at 661 is blocked. 07 E8 passes.
    OwnedMsg mask({0, 0, 7, 0xFF});
    OwnedMsg pattern({0, 0, 7, 0xE8});
    uint32_t filterId = 0;
    ASSERT_EQ(PassThruStartMsgFilter(can, PASS_FILTER, &mask.msg, &pattern.msg, &filterId), STATUS_NOERROR)
        << lastErrorText();

    device_->deliver(slotOf(can), {0, 0, 7, 0xE0, 1}); // blocked: not ready
    uint32_t onlyCan[] = {can};
    SCHANNELSET blocked{1, 1, onlyCan};
    EXPECT_EQ(PassThruSelect(&blocked, 1, 0), ERR_BUFFER_EMPTY);

    uint32_t list[] = {can, other};
    // Threshold 2 can be reached only by frames that arrive during the wait, one on each channel.
    SCHANNELSET set{2, 2, list};
    std::future<uint32_t> select =
        std::async(std::launch::async, [&] { return PassThruSelect(&set, 1, 30000); });
    device_->deliver(slotOf(other), {0, 0, 7, 0xE8, 2});
    device_->deliver(slotOf(can), {0, 0, 7, 0xE8, 1});
    ASSERT_EQ(select.wait_for(15s), std::future_status::ready) << "select waited for its time-out";
    EXPECT_EQ(select.get(), STATUS_NOERROR);
    EXPECT_EQ(set.ChannelCount, 2u);
    EXPECT_EQ(std::set<uint32_t>(list, list + 2), (std::set<uint32_t>{can, other}));

    uint8_t data[16];
    PASSTHRU_MSG read[2] = {};
    for (PASSTHRU_MSG& m : read) {
        m.DataBuffer = data;
        m.DataBufferSize = sizeof data;
    }
    uint32_t count = 2;
    EXPECT_EQ(PassThruReadMsgs(can, read, &count, 0), STATUS_NOERROR);
    // The blocked frame delivered before the wait was never queued, so one message is read.
    EXPECT_EQ(count, 1u) << "only the frame the filter passes";
}

TEST_F(Exports, SelectBelowTheThresholdAtTheTimeoutReportsWhatWasReady) {
    const uint32_t ready = connect(CAN);
    const uint32_t quiet = connect(CAN_PS);
    device_->deliver(slotOf(ready), {0, 0, 7, 0xE8, 1});
    struct Case {
        uint32_t threshold;
        uint32_t timeout;
        uint32_t expected;
        uint32_t count;
    };
    for (const Case& c :
         {Case{2, 100, ERR_TIMEOUT, 1}, Case{2, 0, STATUS_NOERROR, 1}, Case{0, 100, STATUS_NOERROR, 1}}) {
        // list and set are rebuilt each round because select rewrites both.
        uint32_t list[] = {quiet, ready};
        SCHANNELSET set{2, c.threshold, list};
        EXPECT_EQ(PassThruSelect(&set, 1, c.timeout), c.expected) << c.threshold << " " << c.timeout;
        EXPECT_EQ(set.ChannelCount, c.count);
        if (c.count == 1) {
            EXPECT_EQ(list[0], ready);
        }
    }
    // A set with no channel ready reports ERR_BUFFER_EMPTY and a count of 0.
    uint32_t onlyQuiet[] = {quiet};
    SCHANNELSET none{1, 1, onlyQuiet};
    EXPECT_EQ(PassThruSelect(&none, 1, 50), ERR_BUFFER_EMPTY);
    EXPECT_EQ(none.ChannelCount, 0u);
}

} // namespace
// A runtime folder that cannot hold the device-open flag is reported as what it is, not as a device
// another process holds; once the folder is usable again the device opens.
TEST_F(Exports, AnUnusableRuntimeFolderIsNotReportedAsADeviceInUse) {
    // Closes the device opened in SetUp and points the runtime variable at a plain file, so the
    // runtime folder cannot be used.
    ASSERT_EQ(PassThruClose(deviceId_), STATUS_NOERROR);
    const fs::path notAFolder = folder() / "nf";
    std::ofstream(notAFolder) << "a file where the runtime folder should be";
    ::setenv("HX_RUNTIME_DIR", notAFolder.c_str(), 1);
    uint32_t id = 0;
    EXPECT_EQ(PassThruOpen(kName, &id), ERR_FAILED);
    const std::string text = lastErrorText();
    // rfind with position 0 checks that the text starts with the prefix.
    EXPECT_EQ(text.rfind("Main : ", 0), 0u) << text;
    EXPECT_EQ(text.find("currently open"), std::string::npos) << text;

    ::setenv("HX_RUNTIME_DIR", (folder() / "runtime").c_str(), 1);
    ASSERT_EQ(PassThruOpen(kName, &id), STATUS_NOERROR) << lastErrorText();
    // The new ID replaces the old one so TearDown closes the reopened device.
    deviceId_ = id;
}

} // namespace hx::passthru::test
