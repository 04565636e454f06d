// CCAN and CCAN_FD beyond their profile rows: identifier rules, the receive callback (data log,
// width filter, other clients' echoes, loopback, repeat responses, filters), the CAN FD data-phase
// rate and the parameters with their own rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "bus_fixture.h"
#include "hx/passthru/data_log.h"
#include "hx/passthru/last_error.h"
#include "hx/passthru/protocols/can.h"
#include "hx/passthru/protocols/can_fd.h"
#include "hx/passthru/protocols/config_ids.h"

namespace hx::passthru::test {
namespace {

namespace fs = std::filesystem;

// Exercises CCAN and CCAN_FD through the fixture's simulated device: channels are connected on
// pins 6 and 14, and frames are pushed into each channel's receive callback with device.deliver().
// Results are then read back with readAll() or checked against what the device recorded in
// connects(), configs() and periodics(). The helpers return the channel's status code unchanged,
// so each test compares codes directly. A channel made by can() or fd() is created and connected
// before every other call in a test. Tests that loop over cases build a fresh channel per case, so
// no filter, loopback setting or rate carries over between cases.
class CanTest : public ::testing::Test, public BusFixture {
protected:
    // Connects with the given flags and rate on a J1962 connector. The result is only checked with
    // EXPECT, so the channel is returned even when the connect fails and later checks still run
    // and report.
    std::unique_ptr<CCAN> can(uint32_t flags = CAN_ID_BOTH, uint32_t rate = 500000) {
        auto channel = std::make_unique<CCAN>(context());
        uint32_t pins[] = {6, 14};
        EXPECT_EQ(channel->vConnect(CAN, flags, rate, J1962_CONNECTOR, 2, pins, nullptr, nullptr, 0),
                  STATUS_NOERROR);
        return channel;
    }
    // The count is separate from the vector, so a test can pass fewer resources than the vector
    // holds. The copy stays alive for the whole call, so data() stays valid.
    uint32_t connectFd(CCAN_FD& channel, uint32_t rate, std::vector<uint32_t> resources, uint32_t count) {
        return channel.vConnect(FD_CAN_PS, 0, rate, J1962_CONNECTOR, count, resources.data(), nullptr,
                                nullptr, 0);
    }
    // Connects with a 500000 nominal rate and a 2000000 data-phase rate passed as the third
    // resource.
    std::unique_ptr<CCAN_FD> fd() {
        auto channel = std::make_unique<CCAN_FD>(context());
        EXPECT_EQ(connectFd(*channel, 500000, {6, 14, 2000000}, 3), STATUS_NOERROR);
        return channel;
    }
    // Mask and pattern share one protocol and one flag set. Both Frames outlive the call, so their
    // msg pointers stay valid. The new filter's id is dropped and only the status is returned.
    static uint32_t passFilter(CProtocolBase& channel, uint32_t protocol, std::vector<uint8_t> mask,
                               std::vector<uint8_t> pattern, uint32_t flags = 0) {
        Frame m(protocol, std::move(mask), flags);
        Frame p(protocol, std::move(pattern), flags);
        uint32_t id = 0;
        return channel.vStartMsgFilter(PASS_FILTER, &m.msg, &p.msg, nullptr, &id);
    }
    static uint32_t setConfig(CProtocolBase& channel, std::vector<SCONFIG>& pairs) {
        // The list points into the caller's vector, so the channel can rewrite entries in place;
        // the alias test relies on this.
        SCONFIG_LIST list{static_cast<uint32_t>(pairs.size()), pairs.data()};
        return channel.vIoctl(SET_CONFIG, &list, nullptr);
    }
    static uint32_t getConfig(CProtocolBase& channel, uint32_t id) {
        // Value is preset to 0xDEAD so that a GET_CONFIG which never writes it shows up as a
        // mismatch.
        SCONFIG pair{id, 0xDEAD};
        SCONFIG_LIST list{1, &pair};
        EXPECT_EQ(channel.vIoctl(GET_CONFIG, &list, nullptr), STATUS_NOERROR) << id;
        return pair.Value;
    }
    // Sends one message with timeout 0 and returns only the status; the count written back is
    // ignored.
    uint32_t write(CProtocolBase& channel, Frame f) {
        uint32_t count = 1;
        return channel.vWriteMsgs(&f.msg, &count, 0);
    }
};

TEST_F(CanTest, StrictChecksOfCanMessages) {
    auto ch11 = can(0);
    auto ch29 = can(CAN_29BIT_ID);
    auto both = can(CAN_ID_BOTH);
    struct Case {
        const char* what;
        CProtocolBase* channel;
        std::vector<uint8_t> data;
        uint32_t flags;
        uint32_t expected;
    };
    // The first four bytes are the identifier, most significant first, and the rest is data. For
    // example, {0,0,7,0xE0,1} is identifier 0x7E0 with one data byte, and 13 bytes mean nine data
    // bytes, one more than classic CAN carries.
    const Case cases[] = {
        {"11-bit 0x7E0", ch11.get(), {0, 0, 7, 0xE0, 1}, 0, STATUS_NOERROR},
        {"11-bit 0x800", ch11.get(), {0, 0, 8, 0}, 0, ERR_INVALID_MSG},
        {"11-bit with a high byte", ch11.get(), {1, 0, 7, 0xE0}, 0, ERR_INVALID_MSG},
        {"TxFlags 0x40", ch11.get(), {0, 0, 7, 0xE0}, ISO15765_FRAME_PAD, ERR_INVALID_MSG},
        {"29-bit on an 11-bit channel", ch11.get(), {0x18, 0xDA, 0xF1, 0x10}, CAN_29BIT_ID, ERR_INVALID_MSG},
        {"11-bit on a 29-bit channel", ch29.get(), {0, 0, 7, 0xE0}, 0, ERR_INVALID_MSG},
        {"29-bit identifier",
         ch29.get(),
         {0x18, 0xDA, 0xF1, 0x10, 1, 2, 3, 4, 5, 6, 7, 8},
         CAN_29BIT_ID,
         STATUS_NOERROR},
        {"29-bit above 0x1FFFFFFF", ch29.get(), {0x20, 0, 0, 0}, CAN_29BIT_ID, ERR_INVALID_MSG},
        {"both widths: 29-bit", both.get(), {0x18, 0xDA, 0xF1, 0x10}, CAN_29BIT_ID, STATUS_NOERROR},
        {"both widths: 11-bit", both.get(), {0, 0, 7, 0xDF}, 0, STATUS_NOERROR},
        {"FD flag on CAN", both.get(), {0, 0, 7, 0xDF}, CAN_FD_FORMAT, ERR_INVALID_MSG},
        {"nine data bytes", both.get(), std::vector<uint8_t>(13, 0), 0, ERR_INVALID_MSG},
    };
    // Each case uses its own channel, and its label is printed on failure.
    for (const Case& c : cases) {
        EXPECT_EQ(write(*c.channel, Frame(CAN, c.data, c.flags)), c.expected) << c.what;
    }
}

TEST_F(CanTest, CanFdSizesFlagsAndPeriodicLimit) {
    auto channel = fd();
    struct Case {
        uint32_t size;
        uint32_t flags;
        uint32_t expected;
    };
    // Sizes include the four identifier bytes. 12 is eight data bytes, allowed without the FD
    // flag, while 16 needs CAN_FD_FORMAT. 68 is 64 data bytes, 36 is 32 data bytes (an FD length),
    // and 37 is 33 data bytes, which is not one.
    const Case cases[] = {
        {12, 0, STATUS_NOERROR},
        {16, 0, ERR_INVALID_MSG},
        {68, CAN_FD_FORMAT | CAN_FD_BRS, STATUS_NOERROR},
        {68, CAN_FD_FORMAT | CAN_FD_BRS | CAN_29BIT_ID, ERR_INVALID_MSG}, // 29-bit on an 11-bit channel
        {36, CAN_FD_FORMAT, STATUS_NOERROR},
        {37, CAN_FD_FORMAT, ERR_INVALID_MSG},
        {8, 0x200000, ERR_INVALID_MSG},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data(c.size, 0);
        // Sets the identifier to 0x700, a valid 11-bit value, so only the size and flags decide
        // each case.
        data[2] = 7;
        EXPECT_EQ(write(*channel, Frame(FD_CAN_PS, data, c.flags)), c.expected) << c.size << " " << c.flags;
    }
    // A CAN protocol id on an FD channel is refused by protocol, not by content.
    Frame wrongProtocol(CAN, {0, 0, 7, 0xDF});
    EXPECT_EQ(write(*channel, wrongProtocol), ERR_MSG_PROTOCOL_ID);
    // Sixteen bytes with CAN_FD_FORMAT would pass as a write, yet the periodic path refuses it, so
    // periodic messages have a narrower size limit.
    Frame longPeriodic(FD_CAN_PS, std::vector<uint8_t>(16, 0), CAN_FD_FORMAT);
    uint32_t id = 0;
    EXPECT_EQ(channel->vStartPeriodicMsg(&longPeriodic.msg, &id, 100, 1), ERR_INVALID_MSG);
    // Filters take the CAN flag pair only.
    EXPECT_EQ(passFilter(*channel, FD_CAN_PS, {0, 0, 7, 0xFF}, {0, 0, 7, 0xE8}, CAN_FD_FORMAT),
              ERR_INVALID_MSG);
    // The same mask and pattern with no flags are accepted.
    EXPECT_EQ(passFilter(*channel, FD_CAN_PS, {0, 0, 7, 0xFF}, {0, 0, 7, 0xE8}), STATUS_NOERROR);
}

// Only the resources the caller passed are read: two pins carry no data-phase rate, even when the
// caller's array happens to hold one more element.
TEST_F(CanTest, CanFdReadsTheDataPhaseRateOnlyWhenPassed) {
    struct Case {
        const char* what;
        uint32_t rate;
        std::vector<uint32_t> resources;
        uint32_t count;
        uint32_t expected;
    };
    // In "pins first" the rate 95238 is also refused when pins are in order, yet the reversed pins
    // produce the pin error, so pins are checked before the nominal rate.
    const Case cases[] = {
        {"1 Mbit/s and 2 Mbit/s", 1000000, {6, 14, 2000000}, 3, STATUS_NOERROR},
        {"data phase below nominal", 1000000, {6, 14, 500000}, 3, ERR_CHANNEL_IN_USE},
        {"data phase not a rate", 500000, {6, 14, 3000000}, 3, ERR_CHANNEL_IN_USE},
        {"two pins only", 500000, {6, 14, 2000000}, 2, ERR_CHANNEL_IN_USE},
        {"nominal not a rate", 95238, {6, 14, 2000000}, 3, ERR_INVALID_BAUDRATE},
        {"pins first", 95238, {14, 6, 2000000}, 3, ERR_PIN_INVALID},
    };
    for (const Case& c : cases) {
        // A new channel per case, so a refused connect leaves nothing behind for the next case.
        CCAN_FD channel(context());
        EXPECT_EQ(connectFd(channel, c.rate, c.resources, c.count), c.expected) << c.what;
        if (c.expected == STATUS_NOERROR) {
            // On success the rate stays on the host side, and the device receives only the two
            // pins.
            EXPECT_EQ(channel.dataPhaseRate(), c.resources[2]);
            EXPECT_EQ(device.connects().back().resources, (std::vector<uint32_t>{6, 14}));
        }
    }
    // Only the first case succeeds, so refused connects never reach the device.
    EXPECT_EQ(device.connects().size(), 1u);
    CCAN plain(context());
    uint32_t pins[] = {6, 14};
    // Plain CAN refuses a 1000000 nominal rate that CAN FD accepted above.
    EXPECT_EQ(plain.vConnect(CAN, 0, 1000000, J1962_CONNECTOR, 2, pins, nullptr, nullptr, 0),
              ERR_INVALID_BAUDRATE);
}

TEST_F(CanTest, ReceivedFramesByKindFilterAndLoopback) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        uint32_t rxStatus;
        bool withFilter;
        bool loopback;
        bool queued;
    };
    // The all-zero filter passes any 11-bit identifier. An echo is queued only when loopback is
    // on, even with no filter. Another client's echo is dropped despite both loopback and the
    // filter. Three bytes cannot hold an identifier.
    const Case cases[] = {
        {"no filter set", {0, 0, 7, 0xE8, 1}, 0, false, false, false},
        {"passes the filter", {0, 0, 7, 0xE8, 1}, 0, true, false, true},
        {"29-bit on an 11-bit channel", {0, 0, 7, 0xE8, 1}, CAN_29BIT_ID, true, false, false},
        {"echo, loopback off", {0, 0, 7, 0xDF, 1}, TX_MSG_TYPE, true, false, false},
        {"echo, loopback on, no filter", {0, 0, 7, 0xDF, 1}, TX_MSG_TYPE, false, true, true},
        {"another client's echo", {0, 0, 7, 0xE8, 1}, HX_RX_OTHER_CLIENT_ECHO, true, true, false},
        {"three bytes", {0, 0, 7}, 0, true, true, false},
        {"nine data bytes", std::vector<uint8_t>(13, 0), 0, true, false, false},
    };
    for (const Case& c : cases) {
        // Each case disconnects at the end, so its filter and loopback do not leak into the next
        // case.
        auto channel = can(0);
        if (c.withFilter) {
            ASSERT_EQ(passFilter(*channel, CAN, {0, 0, 0, 0}, {0, 0, 0, 0}), STATUS_NOERROR);
        }
        // Loopback is set explicitly in every case, so the default value never decides a case.
        std::vector<SCONFIG> loop{{kParamLoopback, c.loopback ? 1u : 0u}};
        ASSERT_EQ(setConfig(*channel, loop), STATUS_NOERROR);
        device.deliver(channel->deviceChannel(), c.data, c.rxStatus);
        std::vector<std::vector<uint8_t>> data;
        // readAll returns the queued messages and fills data with each message's bytes.
        const std::vector<PASSTHRU_MSG> got = readAll(*channel, &data);
        ASSERT_EQ(got.size(), c.queued ? 1u : 0u) << c.what;
        if (c.queued) {
            EXPECT_EQ(got[0].ProtocolID, CAN) << c.what;
            EXPECT_EQ(got[0].RxStatus, c.rxStatus) << c.what;
            EXPECT_EQ(data[0], c.data) << c.what;
        }
        ASSERT_EQ(channel->vDisconnect(false), STATUS_NOERROR);
    }
}

TEST_F(CanTest, BothWidthsPass29BitFramesThroughA29BitFilter) {
    auto channel = can(CAN_ID_BOTH);
    // A 29-bit filter on a channel accepting both widths. Only the frame delivered with
    // CAN_29BIT_ID matches it; the same bytes flagged as 11-bit do not, which is why the one
    // result ends in 0x62.
    ASSERT_EQ(passFilter(*channel, CAN, {0x1F, 0xFF, 0xFF, 0xFF}, {0x18, 0xDA, 0xF1, 0x10}, CAN_29BIT_ID),
              STATUS_NOERROR);
    device.deliver(channel->deviceChannel(), {0x18, 0xDA, 0xF1, 0x10, 0x62}, CAN_29BIT_ID);
    device.deliver(channel->deviceChannel(), {0x18, 0xDA, 0xF1, 0x10, 0x63}, 0);
    std::vector<std::vector<uint8_t>> data;
    ASSERT_EQ(readAll(*channel, &data).size(), 1u);
    EXPECT_EQ(data[0].back(), 0x62);
}

// The data log gets one record per frame that reached the callback, before any filtering; a frame
// too short to hold an identifier gets none (it is never read past its end).
TEST_F(CanTest, DataLogRecordsFramesAndSkipsShortOnes) {
    std::random_device random;
    // A random folder name keeps concurrent runs from sharing one log file.
    const fs::path folder = fs::temp_directory_path() / ("hx-can-" + std::to_string(random()));
    fs::create_directories(folder);
    DataLog log;
    ASSERT_TRUE(log.open(folder / "data.log", 0xFF, folder / "lib.so", 1024));
    // The fixture hands this log to channels, and their receive callbacks write to it.
    dataLog = &log;
    {
        // The channel goes out of scope before log.close(), so every record is written before the
        // file is read.
        auto channel = can(0);
        const uint32_t slot = channel->deviceChannel();
        // The channel has no filter and is 11-bit only, yet the echo and the 29-bit frame below
        // are still logged, which shows logging happens before filtering.
        device.deliver(slot, {0, 0, 7, 0xE8, 0x01, 0x02});
        device.deliver(slot, {0, 0, 7, 0xDF, 0x3E}, TX_MSG_TYPE);
        device.deliver(slot, {0x18, 0xDA, 0xF1, 0x10, 0x09}, CAN_29BIT_ID);
        device.deliver(slot, {0, 0, 7});
        // Delivered on device channel CAN_CH1 + 2, so the record shows "Channel 3".
        device.deliver(slot, {0, 0, 7, 0xE8}, 0, CAN_CH1 + 2);
    }
    log.close();
    std::ifstream in(folder / "data.log");
    std::vector<std::string> records;
    // Only lines naming DWCAN are frame records; other log lines are ignored.
    for (std::string line; std::getline(in, line);) {
        if (line.find("DWCAN") != std::string::npos) {
            records.push_back(line);
        }
    }
    // The folder is removed before the asserts, so a failing assert does not leave it behind.
    fs::remove_all(folder);
    // Five frames were delivered and only the three-byte one gets no record.
    ASSERT_EQ(records.size(), 4u);
    const auto has = [](const std::string& line, std::initializer_list<const char*> parts) {
        for (const char* part : parts) {
            if (line.find(part) == std::string::npos) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(has(records[0], {"Channel 1 ", "Rx", "07 E8 ", "01 02 "})) << records[0];
    EXPECT_TRUE(has(records[1], {"Tx", "07 DF ", "3E "})) << records[1];
    EXPECT_TRUE(has(records[2], {"18 DA F1 10 ", "09 "})) << records[2];
    EXPECT_TRUE(has(records[3], {"Channel 3 "})) << records[3];
}

TEST_F(CanTest, ARepeatStopsWhenItsResponseArrivesThroughTheCallback) {
    auto channel = can();
    // Mask and pattern pass the same checks as the message: an 11-bit mask is 00 00 07 FF.
    std::vector<uint8_t> bytes[3] = {{0, 0, 7, 0xDF, 0x3E}, {0, 0, 7, 0xFF}, {0, 0, 7, 0xE8}};
    // Interval 50 ms with condition 0; the repeat stops once a response matches.
    REPEAT_MSG_SETUP setup{};
    setup.TimeInterval = 50;
    setup.Condition = 0;
    for (int i = 0; i < 3; ++i) {
        // Takes the header fields from a CAN Frame, then points the buffer at bytes[i], which must
        // outlive setup because the message only borrows it.
        setup.RepeatMsgData[i] = Frame(CAN, {}).msg;
        setup.RepeatMsgData[i].DataBuffer = bytes[i].data();
        setup.RepeatMsgData[i].DataSize = setup.RepeatMsgData[i].DataBufferSize =
            static_cast<uint32_t>(bytes[i].size());
    }
    uint32_t repeatId = 0;
    ASSERT_EQ(channel->vIoctl(START_REPEAT_MESSAGE, &setup, &repeatId), STATUS_NOERROR);
    // Only the message bytes reach the device as one periodic; mask and pattern stay on the host.
    ASSERT_EQ(device.periodics().size(), 1u);
    const uint32_t periodicId = device.periodics().begin()->first;
    EXPECT_EQ(device.periodics().begin()->second.data, bytes[0]);
    // 0x7E8 matches pattern 07 E8 under mask 07 FF, so the callback stops the periodic.
    device.deliver(channel->deviceChannel(), {0, 0, 7, 0xE8, 0x7E});
    ASSERT_TRUE(device.waitForPeriodicStopped(periodicId));
    // status is preset to 1 so the query must write 0 to pass.
    uint32_t status = 1;
    EXPECT_EQ(channel->vIoctl(QUERY_REPEAT_MESSAGE, &repeatId, &status), STATUS_NOERROR);
    EXPECT_EQ(status, 0u);

    // An 11-bit repeat message with a 29-bit identifier is refused before anything starts.
    bytes[0] = {0x18, 0xDA, 0xF1, 0x10};
    // Only the message entry changes; mask and pattern remain valid, so the identifier width alone
    // causes the refusal.
    setup.RepeatMsgData[0].DataBuffer = bytes[0].data();
    setup.RepeatMsgData[0].DataSize = 4;
    EXPECT_EQ(channel->vIoctl(START_REPEAT_MESSAGE, &setup, &repeatId), ERR_INVALID_MSG);
}

TEST_F(CanTest, SetConfigAppliesPairsInOrderUntilTheFirstRefusal) {
    auto channel = can();
    // Loopback is applied, the unknown 0xDEAD stops the list, and the kParamHx805E pair is never
    // reached.
    std::vector<SCONFIG> pairs{{kParamLoopback, 1}, {0xDEAD, 1}, {kParamHx805E, 3}};
    EXPECT_EQ(setConfig(*channel, pairs), ERR_NOT_SUPPORTED);
    EXPECT_TRUE(static_cast<CCAN&>(*channel).loopback());
    // The device saw just the first pair, and 805E reads back 0, not 3.
    ASSERT_EQ(device.configs().size(), 1u);
    EXPECT_EQ(device.configs()[0].Parameter, kParamLoopback);
    EXPECT_EQ(getConfig(*channel, kParamHx805E), 0u);

    struct Case {
        uint32_t param;
        uint32_t value;
        uint32_t expected;
    };
    // On this CAN channel, 1000000 is refused as unsupported, 4 and 1000001 as bad values, and
    // 250000 is accepted. The recorder and the FD data-phase rate are refused here.
    for (const Case& c :
         {Case{kParamDataRate, 1000000, ERR_NOT_SUPPORTED}, Case{kParamDataRate, 4, ERR_INVALID_IOCTL_VALUE},
          Case{kParamDataRate, 1000001, ERR_INVALID_IOCTL_VALUE},
          Case{kParamDataRate, 250000, STATUS_NOERROR}, Case{kParamHxRecorder, 1, ERR_NOT_SUPPORTED},
          Case{kParamFdDataPhaseRate, 2000000, ERR_NOT_SUPPORTED}}) {
        std::vector<SCONFIG> one{{c.param, c.value}};
        EXPECT_EQ(setConfig(*channel, one), c.expected) << c.param << "=" << c.value;
    }
    // The accepted rate is read back from the host and was the last pair sent to the device.
    EXPECT_EQ(getConfig(*channel, kParamDataRate), 250000u);
    EXPECT_EQ(device.configs().back().Value, 250000u);

    // With this fixture flag set, a newly connected channel accepts the recorder parameter that
    // was refused above.
    insideTraceKeeper = true;
    auto recorder = can();
    std::vector<SCONFIG> vendor{{kParamHxRecorder, 1}};
    EXPECT_EQ(setConfig(*recorder, vendor), STATUS_NOERROR);
}

TEST_F(CanTest, ARateTheDeviceChoseIsAskedOfTheDevice) {
    // With 0xFFFFFFFF passed as the connect rate, GET_CONFIG returns the device's reported value,
    // not the connect argument.
    auto channel = can(CAN_ID_BOTH, 0xFFFFFFFF);
    device.reportedConfigValue = 250000;
    EXPECT_EQ(getConfig(*channel, kParamDataRate), 250000u);
}

TEST_F(CanTest, CanFdParametersAndAliases) {
    auto channel = fd();
    std::vector<SCONFIG> alias{{kParamAliasDataPhaseRate, 4000000}};
    EXPECT_EQ(setConfig(*channel, alias), STATUS_NOERROR);
    // The alias is rewritten in the caller's list, forwarded under its target id, and read back
    // under that id.
    EXPECT_EQ(alias[0].Parameter, kParamFdDataPhaseRate) << "the caller's list names the target";
    EXPECT_EQ(device.configs().back().Parameter, kParamFdDataPhaseRate);
    EXPECT_EQ(getConfig(*channel, kParamFdDataPhaseRate), 4000000u);

    std::vector<SCONFIG> refused{{kParamAlias805D, 1}};
    EXPECT_EQ(setConfig(*channel, refused), ERR_NOT_SUPPORTED);
    // The rewrite happens even when the target is then refused.
    EXPECT_EQ(refused[0].Parameter, kParamHx805D);

    const size_t forwarded = device.configs().size();
    std::vector<SCONFIG> kept{{kParamAlias2B, 77}};
    EXPECT_EQ(setConfig(*channel, kept), STATUS_NOERROR);
    // The 0x2B alias is accepted but never forwarded to the device.
    EXPECT_EQ(device.configs().size(), forwarded) << "0x2B stays on the host";

    struct Case {
        uint32_t param;
        uint32_t value;
        uint32_t expected;
    };
    // Once the nominal rate is 1000000, a 500000 data phase is below it and unsupported. 3000000
    // and 6000000 are bad values, while an equal 1000000 is accepted.
    for (const Case& c :
         {Case{kParamDataRate, 1000000, STATUS_NOERROR},
          Case{kParamFdDataPhaseRate, 500000, ERR_NOT_SUPPORTED},
          Case{kParamFdDataPhaseRate, 3000000, ERR_INVALID_IOCTL_VALUE},
          Case{kParamFdDataPhaseRate, 6000000, ERR_INVALID_IOCTL_VALUE},
          Case{kParamFdDataPhaseRate, 1000000, STATUS_NOERROR},
          Case{kParamDataRate, 95238, ERR_NOT_SUPPORTED}, Case{kParamHxRecorder, 1, ERR_NOT_SUPPORTED}}) {
        std::vector<SCONFIG> one{{c.param, c.value}};
        EXPECT_EQ(setConfig(*channel, one), c.expected) << c.param << "=" << c.value;
    }
    // The nominal rate may not pass the data-phase rate.
    std::vector<SCONFIG> down{{kParamFdDataPhaseRate, 500000}};
    // The data phase stays 1000000, so 500000 is still below the 1000000 nominal rate.
    EXPECT_EQ(setConfig(*channel, down), ERR_NOT_SUPPORTED);
    SCONFIG_LIST none{0, nullptr};
    // An empty list fails and leaves a last-error text.
    EXPECT_EQ(channel->vIoctl(SET_CONFIG, &none, nullptr), ERR_FAILED);
    EXPECT_EQ(lastErrorText(), "CAN_FD : Invalid NumOfParams value");
}

} // namespace
} // namespace hx::passthru::test
