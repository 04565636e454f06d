// PassThruLogicalConnect and PassThruLogicalDisconnect in this process over a fake device, with the
// library's own CAN and CAN FD channel classes and its logical channel classes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hx/passthru/api/api_session.h"
#include "hx/passthru/api/bridge_app.h"
#include "hx/passthru/api/settings.h"
#include "hx/passthru/last_error.h"
#include "hx/platform/registry.h"
#include "logical_fixture.h"

extern "C" {
// The library's C entry points, called directly in this process rather than through a loaded
// module.
uint32_t PassThruScanForDevices(uint32_t* pDeviceCount);
uint32_t PassThruOpen(const char* pName, uint32_t* pDeviceID);
uint32_t PassThruClose(uint32_t DeviceID);
uint32_t PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags, uint32_t BaudRate,
                         RESOURCE_STRUCT ResourceStruct, uint32_t* pChannelID);
uint32_t PassThruDisconnect(uint32_t ChannelID);
uint32_t PassThruLogicalConnect(uint32_t PhysicalChannelID, uint32_t ProtocolID, uint32_t Flags,
                                void* pChannelDescriptor, uint32_t* pChannelID);
uint32_t PassThruLogicalDisconnect(uint32_t ChannelID);
uint32_t PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput);
}

namespace hx::passthru::test {
namespace {

namespace fs = std::filesystem;

// The name the fake discovery reports; PassThruOpen must be given the same name.
constexpr const char* kName = "KTA-Zelmo-USB-ZL0000001";
// Protocol ID passed for ISO 15765 logical channels. Other IDs over CAN are refused in
// RefusalsLeaveNothingBehind.
constexpr uint32_t kIsoLogical = 0x200;

// Discovery finds exactly one USB device, open and close succeed, and it always reports itself
// connected, so PassThruOpen can reach the filter-recording device.
class OpenableFilterDevice : public FilterDevice {
public:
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

class LogicalConnect : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // A random suffix keeps parallel or repeated runs from sharing a folder.
        folder_ = fs::temp_directory_path() / ("hx-logical-" + std::to_string(random()));
        for (const char* sub : {"registry", "runtime", "profile"}) {
            fs::create_directories(folder_ / sub);
        }
        ::setenv("HX_REGISTRY_ROOT", (folder_ / "registry").c_str(), 1);
        ::setenv("HX_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);
        ::setenv("HX_PROFILE_DIR", (folder_ / "profile").c_str(), 1);
        // The device's entry is written under the local machine key with logging set to 0, before
        // the session and scan run.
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
        session_ = std::make_unique<ApiSession>();
        app_ = std::make_unique<CJ2534BridgeApp>();
        // The session owns each device it makes; device keeps only a raw pointer to the latest
        // one.
        session_->setDeviceMaker([this] {
            auto made = std::make_unique<OpenableFilterDevice>();
            device = made.get();
            return made;
        });
        uint32_t count = 0;
        // Devices are scanned before PassThruOpen is called with the discovered name.
        ASSERT_EQ(PassThruScanForDevices(&count), STATUS_NOERROR);
        ASSERT_EQ(PassThruOpen(kName, &deviceId_), STATUS_NOERROR) << lastErrorText();
    }

    void TearDown() override {
        // The close is skipped when a test has already closed the device.
        if (session_ && session_->device()) {
            EXPECT_EQ(PassThruClose(deviceId_), STATUS_NOERROR);
        }
        app_.reset();
        session_.reset();
        std::error_code ignored;
        // Errors are ignored so a failed removal cannot fail the test.
        fs::remove_all(folder_, ignored);
    }

    uint32_t connect(uint32_t protocol, std::vector<uint32_t> resources, uint32_t rate = 500000) {
        uint32_t channel = 0;
        // The pins go in as a J1962 resource list. For CAN FD a third entry travels through as
        // well, and the device call reports it as extra. On failure the channel stays 0 and the
        // EXPECT records it.
        EXPECT_EQ(PassThruConnect(
                      deviceId_, protocol, 0, rate,
                      {J1962_CONNECTOR, static_cast<uint32_t>(resources.size()), resources.data()}, &channel),
                  STATUS_NOERROR)
            << lastErrorText();
        return channel;
    }
    // The descriptor is taken by value, so the pointer passed refers to a copy that lives for the
    // whole call.
    uint32_t logical(uint32_t physical, ISO15765_CHANNEL_DESCRIPTOR d, uint32_t* id) {
        return PassThruLogicalConnect(physical, kIsoLogical, 0, &d, id);
    }
    // The channel must exist, since the result of channel() is dereferenced without a check.
    uint32_t slotOf(uint32_t channelId) const { return session_->channel(channelId)->deviceChannel(); }
    size_t channelsOpen() const {
        size_t n = 0;
        // Counts every channel ID in the library's range that the session holds, physical and
        // logical alike.
        for (uint32_t id = kFirstChannelId; id <= kLastChannelId; ++id) {
            n += session_->channel(id) != nullptr ? 1 : 0;
        }
        return n;
    }
    void close() { ASSERT_EQ(PassThruClose(deviceId_), STATUS_NOERROR); }

    OpenableFilterDevice* device = nullptr; // owned by the session

private:
    uint32_t deviceId_ = 0;
    fs::path folder_;
    std::unique_ptr<ApiSession> session_;
    std::unique_ptr<CJ2534BridgeApp> app_;
};

// The logical channel runs on the bus its physical channel's pins chose.
TEST_F(LogicalConnect, TheLogicalChannelRunsOnThePinsOfItsPhysicalChannel) {
    struct Case {
        const char* what;
        uint32_t protocol;
        std::vector<uint32_t> resources;
        uint32_t deviceProtocol; // of the logical channel
        uint32_t extra;
    };
    // The pin pair picks the device protocol of the logical channel. Pins 6/14 give ISO15765 and
    // 3/11 give ISO15765_CH1 + 1; for CAN FD, 6/14 give FD_ISO15765_CH1 and 12/13 give
    // FD_ISO15765_CH1 + 1.
    const Case cases[] = {
        {"CAN on 6 and 14", CAN, {6, 14}, ISO15765, 0},
        {"CAN on 3 and 11", CAN, {3, 11}, ISO15765_CH1 + 1, 0},
        {"CAN on 1 and 9", CAN, {1, 9}, ISO15765_CH1 + 4, 0},
        {"CAN FD on 6 and 14", FD_CAN_PS, {6, 14, 2000000}, FD_ISO15765_CH1, 2000000},
        {"CAN FD on 12 and 13", FD_CAN_PS, {12, 13, 4000000}, FD_ISO15765_CH1 + 1, 4000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t physical = connect(c.protocol, c.resources);
        uint32_t id = 0;
        ASSERT_EQ(logical(physical, descriptor(0x7E8, 0x7E0), &id), STATUS_NOERROR) << lastErrorText();
        const ConnectCall call = device->connects().back();
        EXPECT_EQ(call.protocolId, c.deviceProtocol);
        // Only the two pins go to the device; the third CAN FD entry arrives as extra instead.
        EXPECT_EQ(call.resources, (std::vector<uint32_t>{c.resources[0], c.resources[1]}));
        EXPECT_EQ(call.extra, c.extra);
        // The logical channel takes its physical channel's rate, 500000.
        EXPECT_EQ(call.baudRate, 500000u);
        // The flow-control filter sits on the logical channel's own device channel.
        const StartedFilter filter = device->started().back();
        EXPECT_EQ(filter.slot, slotOf(id));
        EXPECT_NE(filter.slot, slotOf(physical));
        EXPECT_EQ(filter.pattern, (std::vector<uint8_t>{0, 0, 7, 0xE8}));
        EXPECT_EQ(filter.flowControl, (std::vector<uint8_t>{0, 0, 7, 0xE0}));
        // The logical channel answers GET_CONFIG for parameter 0x25 with 5.
        SCONFIG pair{0x25, 0};
        SCONFIG_LIST list{1, &pair};
        EXPECT_EQ(PassThruIoctl(id, GET_CONFIG, &list, nullptr), STATUS_NOERROR);
        EXPECT_EQ(pair.Value, 5u);
        // Disconnecting the physical channel also takes its logical channel, so each case starts
        // with no channels.
        ASSERT_EQ(PassThruDisconnect(physical), STATUS_NOERROR);
    }
}

TEST_F(LogicalConnect, TheApplicationsPinListIsNotReadAgain) {
    std::vector<uint32_t> pins = {3, 11};
    uint32_t physical = 0;
    ASSERT_EQ(PassThruConnect(1 + 100, CAN, 0, 500000, {J1962_CONNECTOR, 2, pins.data()}, &physical),
              STATUS_NOERROR);
    // The application's vector is overwritten and may be reallocated. A pin list reread through
    // the old pointer would now show 6 and 14, or freed memory.
    pins = {6, 14};
    pins.shrink_to_fit();
    uint32_t id = 0;
    ASSERT_EQ(logical(physical, descriptor(0x7E8, 0x7E0), &id), STATUS_NOERROR);
    EXPECT_EQ(device->connects().back().resources, (std::vector<uint32_t>{3, 11}));
    // The protocol also follows the original pins 3 and 11, as in the first test.
    EXPECT_EQ(device->connects().back().protocolId, ISO15765_CH1 + 1);
}

TEST_F(LogicalConnect, RefusalsLeaveNothingBehind) {
    const uint32_t physical = connect(CAN, {6, 14});
    uint32_t first = 0;
    ASSERT_EQ(logical(physical, descriptor(0x7E8, 0x7E0), &first), STATUS_NOERROR);
    struct Case {
        const char* what;
        uint32_t physical;
        uint32_t protocol;
        uint32_t flags;
        bool withDescriptor;
        ISO15765_CHANNEL_DESCRIPTOR d;
        uint32_t expected;
    };
    // Each case is refused after one logical channel exists. With the same unknown protocol, a
    // missing descriptor gives ERR_NULL_PARAMETER while a present one gives
    // ERR_INVALID_PROTOCOL_ID, so the null check comes first.
    const Case cases[] = {
        {"over a logical channel", first, kIsoLogical, 0, true, descriptor(0x7E9, 0x7E1),
         ERR_INVALID_CHANNEL_ID},
        {"J1939 with a descriptor", physical, 0x8200, 0, true, descriptor(0x7E9, 0x7E1), ERR_NULL_REQUIRED},
        {"flags 2", physical, kIsoLogical, 2, true, descriptor(0x7E9, 0x7E1), ERR_INVALID_FLAGS},
        {"an unknown protocol over CAN", physical, 0x1234, 0, true, descriptor(0x7E9, 0x7E1),
         ERR_INVALID_PROTOCOL_ID},
        {"no descriptor", physical, 0x1234, 0, false, {}, ERR_NULL_PARAMETER},
        {"local flags with padding", physical, kIsoLogical, 0, true, descriptor(0x7E9, 0x7E1, 0x40),
         ERR_INVALID_FLAGS},
        {"the same remote address", physical, kIsoLogical, 0, true, descriptor(0x7E9, 0x7E0), ERR_NOT_UNIQUE},
        {"the same pair", physical, kIsoLogical, 0, true, descriptor(0x7E8, 0x7E0), ERR_NOT_UNIQUE},
        {"no such channel", 42, kIsoLogical, 0, true, descriptor(0x7E9, 0x7E1), ERR_INVALID_CHANNEL_ID},
    };
    // Each case is copied so that &c.d is a non-const pointer.
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        const size_t channels = channelsOpen();
        const size_t slots = device->openSlots();
        const size_t filters = device->started().size();
        uint32_t id = 77;
        EXPECT_EQ(
            PassThruLogicalConnect(c.physical, c.protocol, c.flags, c.withDescriptor ? &c.d : nullptr, &id),
            c.expected);
        // A refusal opens no channel, no device slot, no filter and sends nothing.
        EXPECT_EQ(channelsOpen(), channels);
        EXPECT_EQ(device->openSlots(), slots);
        EXPECT_EQ(device->started().size(), filters);
        EXPECT_TRUE(device->sent().empty());
    }
    // Ten logical channels over one physical channel, not eleven.
    for (uint32_t n = 1; n < 10; ++n) {
        uint32_t id = 0;
        ASSERT_EQ(logical(physical, descriptor(0x700 + n, 0x600 + n), &id), STATUS_NOERROR) << n;
    }
    uint32_t eleventh = 0;
    EXPECT_EQ(logical(physical, descriptor(0x7F0, 0x6F0), &eleventh), ERR_EXCEEDED_LIMIT);
    // One physical channel plus ten logical ones.
    EXPECT_EQ(channelsOpen(), 11u);
}

TEST_F(LogicalConnect, FiltersAreStoppedWhereTheyWereStartedOnEveryPath) {
    const uint32_t physical = connect(CAN, {6, 14});
    uint32_t a = 0, b = 0, c = 0;
    ASSERT_EQ(logical(physical, descriptor(0x7E8, 0x7E0), &a), STATUS_NOERROR);
    ASSERT_EQ(logical(physical, descriptor(0x7E9, 0x7E1), &b), STATUS_NOERROR);
    ASSERT_EQ(logical(physical, descriptor(0x7EA, 0x7E2), &c), STATUS_NOERROR);
    const uint32_t slotA = slotOf(a), slotB = slotOf(b), slotC = slotOf(c);
    const auto started = device->started();
    std::vector<StoppedFilter> stops;
    // Stops are also logged into a vector owned by the test, which is read after close() instead
    // of going through device.
    device->stopLog = &stops;

    // A physical channel is no logical channel.
    EXPECT_EQ(PassThruLogicalDisconnect(physical), ERR_INVALID_CHANNEL_ID);
    ASSERT_EQ(PassThruLogicalDisconnect(a), STATUS_NOERROR);
    ASSERT_EQ(device->stopped().size(), 1u);
    EXPECT_EQ(device->stopped()[0].slot, slotA);
    EXPECT_EQ(device->stopped()[0].filterId, started[0].filterId);
    // A disconnected logical channel cannot be disconnected again.
    EXPECT_EQ(PassThruLogicalDisconnect(a), ERR_INVALID_CHANNEL_ID);

    // Closing the device takes the physical channel (the lowest ID) down first: its list stops the
    // filters still in force, on the logical channels' device channels, before those go.
    close();
    // The stop from the earlier disconnect comes first, then B and C at close, each on its own
    // device channel with its own filter ID.
    EXPECT_EQ(stops,
              (std::vector<StoppedFilter>{
                  {slotA, started[0].filterId}, {slotB, started[1].filterId}, {slotC, started[2].filterId}}));
}

TEST_F(LogicalConnect, DisconnectingThePhysicalChannelTakesItsLogicalChannels) {
    const uint32_t physical = connect(CAN, {6, 14});
    uint32_t a = 0, b = 0;
    ASSERT_EQ(logical(physical, descriptor(0x7E8, 0x7E0), &a), STATUS_NOERROR);
    ASSERT_EQ(logical(physical, descriptor(0x7E9, 0x7E1), &b), STATUS_NOERROR);
    const uint32_t slotA = slotOf(a), slotB = slotOf(b);
    ASSERT_EQ(PassThruDisconnect(physical), STATUS_NOERROR);
    // Both logical channels went with the physical one, and every device slot is released.
    EXPECT_EQ(channelsOpen(), 0u);
    EXPECT_EQ(device->openSlots(), 0u);
    EXPECT_EQ(PassThruLogicalDisconnect(a), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(PassThruLogicalDisconnect(b), ERR_INVALID_CHANNEL_ID);
    // Each filter is stopped on its logical channel's slot, A before B, and none is left on the
    // device.
    ASSERT_EQ(device->stopped().size(), 2u);
    EXPECT_EQ(device->stopped()[0].slot, slotA);
    EXPECT_EQ(device->stopped()[1].slot, slotB);
    EXPECT_TRUE(device->filters().empty());
}

} // namespace
} // namespace hx::passthru::test
