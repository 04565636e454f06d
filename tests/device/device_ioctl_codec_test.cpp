// The device ioctl layouts on their own: IO-control data by module family, the kept blocks, the
// protocol ioctls, the initialisations' input and reply checks and the information tables.
#include <gtest/gtest.h>

#include <vector>

#include "hx/passthru/device/device_ioctl_config.h"
#include "hx/passthru/device/device_ioctl_info.h"
#include "hx/passthru/device/device_ioctl_ops.h"

namespace hx::passthru::devioctl {
namespace {

using wire::Bytes;

// One table row for the family test: the ConfigContext family, the parameter and value given to
// planSetConfig, and the bytes planSetConfig must produce.
struct ConfigCase {
    const char* what;
    Family family;
    uint32_t parameter;
    uint32_t value;
    std::optional<Bytes> data; // nullopt: accepted without traffic
    // Row 19 is the IO-control command byte that most rows expect. Only the UartEchoByte row sets
    // 13 in its own column.
    uint8_t command = 19;
};

// Each row runs on fresh DeviceCopies and J1939Block, so no row depends on an earlier one.
// Multi-byte values go out big-endian after the code byte: 500000 is 0x0007A120 and becomes {1,
// 0x00, 0x07, 0xA1, 0x20}. In the two SingleWireCan speed rows, value 1 and value 0 send the
// stored default rates, 83333 (0x014585) and 33333 (0x008235).
TEST(DeviceIoctlConfig, EachFamilySendsItsCodeAndValueBytes) {
    const ConfigCase cases[] = {
        {"CAN rate", Family::Can, param::kDataRate, 500000, Bytes{1, 0x00, 0x07, 0xA1, 0x20}},
        {"CAN loopback", Family::Can, param::kLoopback, 1, Bytes{2, 1}},
        {"CAN sample point", Family::Can, param::kBitSamplePoint, 80, Bytes{3, 80}},
        {"CAN jump width", Family::Can, param::kSyncJumpWidth, 2, Bytes{4, 2}},
        {"CAN 805E", Family::Can, param::kVendor805E, 3, Bytes{8, 3}},
        {"CAN 10003", Family::Can, param::kCanVendor10003, 1, Bytes{9, 1}},
        {"FT CAN has no 10003", Family::FaultTolerantCan, param::kCanVendor10003, 1, std::nullopt},
        {"CAN unknown", Family::Can, param::kFdDataPhaseRate, 2000000, std::nullopt},
        {"FD rate", Family::CanFd, param::kDataRate, 1000000, Bytes{1, 0x00, 0x0F, 0x42, 0x40}},
        {"FD data phase", Family::CanFd, param::kFdDataPhaseRate, 2000000, Bytes{7, 0x00, 0x1E, 0x84, 0x80}},
        {"FD 805E", Family::CanFd, param::kVendor805E, 3, Bytes{8, 3}},
        {"VPW loopback", Family::J1850Vpw, param::kLoopback, 0, Bytes{2, 0}},
        {"PWM node", Family::J1850Pwm, param::kNodeAddress, 0xF1, Bytes{3, 0xF1}},
        {"PWM network line", Family::J1850Pwm, param::kNetworkLine, 1, std::nullopt},
        {"K-line loopback", Family::Iso9141, param::kLoopback, 1, Bytes{4, 1}},
        {"K-line five-baud mode", Family::Iso14230, param::kFiveBaudMod, 2, Bytes{7, 2}},
        {"K-line parity", Family::Iso9141, param::kParity, 1, Bytes{6, 1, 0}},
        {"SCI loopback", Family::Sci, param::kLoopback, 1, Bytes{3, 1}},
        {"GM UART loopback", Family::GmUart, param::kLoopback, 1, Bytes{3, 1}},
        {"GM UART rate", Family::GmUart, param::kDataRate, 8192, Bytes{1, 0, 0, 0x20, 0}},
        {"J1708 loopback", Family::J1708, param::kLoopback, 1, Bytes{2, 1}},
        {"UEB rate on its own command", Family::UartEchoByte, param::kDataRate, 9600,
         Bytes{1, 0, 0, 0x25, 0x80}, 13},
        {"ISO 15765 BS", Family::Iso15765, param::kIso15765Bs, 8, Bytes{5, 8, 0x44}},
        {"ISO 15765 STmin", Family::Iso15765, param::kIso15765StMin, 20, Bytes{6, 20, 0x44}},
        {"ISO 15765 BS_TX", Family::Iso15765, param::kBsTx, 0x1234, Bytes{7, 0x12, 0x34, 0x44}},
        {"ISO 15765 STMIN_TX", Family::Iso15765, param::kStMinTx, 0xFFFF, Bytes{8, 0xFF, 0xFF, 0x44}},
        {"ISO 15765 WFT", Family::Iso15765, param::kIso15765WftMax, 3, Bytes{9, 3, 0x44}},
        {"ISO 15765 mixed", Family::Iso15765, param::kCanMixedFormat, 1, Bytes{10, 1}},
        {"ISO 15765 805E", Family::Iso15765, param::kVendor805E, 3, Bytes{14, 3}},
        {"SW ISO 15765 resistor", Family::SingleWireIso15765, param::kSwCanResSwitch, 1, Bytes{12, 1}},
        {"plain ISO 15765 has no resistor", Family::Iso15765, param::kSwCanResSwitch, 1, std::nullopt},
        {"FD ISO 15765 2B", Family::Iso15765Fd, param::kFd2B, 1, Bytes{17, 1, 0x44}},
        {"FD ISO 15765 data phase", Family::Iso15765Fd, param::kFdDataPhaseRate, 2000000,
         Bytes{13, 0x00, 0x1E, 0x84, 0x80}},
        {"FD ISO 15765 805D", Family::Iso15765Fd, param::kFd805D, 1, Bytes{15, 1}},
        {"J1939 805E", Family::J1939, param::kVendor805E, 3, Bytes{7, 3}},
        {"SW CAN resistor", Family::SingleWireCan, param::kSwCanResSwitch, 1, Bytes{6, 1}},
        {"SW CAN high rate stored only", Family::SingleWireCan, param::kSwCanHsDataRate, 83333, std::nullopt},
        {"SW CAN high speed", Family::SingleWireCan, param::kSwCanSpeed, 1, Bytes{1, 0, 1, 0x45, 0x85}},
        {"SW CAN normal speed", Family::SingleWireCan, param::kSwCanSpeed, 0, Bytes{1, 0, 0, 0x82, 0x35}},
        {"no module", Family::None, param::kDataRate, 500000, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The second field, 0x44, is the byte the ISO 15765 rows expect at the end for BS, STmin,
        // BS_TX, STMIN_TX, WFT and 2B. The false flag is the data-logging switch that
        // SingleWireRatesAndMixedFormatUnderDataLogging turns on.
        const ConfigContext context{c.family, 0x44, false};
        const auto plan = planSetConfig(context, DeviceCopies{}, J1939Block{}, c.parameter, c.value);
        // A row with nullopt data checks that planSetConfig accepts the pair but plans no request.
        // The comparison is ASSERT rather than EXPECT so that dereferencing plan.request below is
        // only reached when a request exists.
        ASSERT_EQ(plan.request.has_value(), c.data.has_value());
        if (!c.data)
            continue;
        EXPECT_EQ(plan.request->data, *c.data);
        EXPECT_EQ(plan.request->command, c.command);
    }
}

TEST(DeviceIoctlConfig, BlocksGoOutWholeWithTheNewValueInItsPlace) {
    // For the ISO 9141 block the code byte is 2, followed by twelve big-endian 16-bit values.
    // Tracing the first plan gives 40, 110, 10, 300, 300, 20, 20, 45, 300, 300, 25 and 50. W4 is
    // the eighth of these, at data bytes 15 and 16.
    const ConfigContext iso9141{Family::Iso9141};
    // W4 = 50 goes out as 45, the copy keeps 50; W4 = 29 goes out unchanged.
    auto plan = planSetConfig(iso9141, DeviceCopies{}, J1939Block{}, param::kW4, 50);
    ASSERT_TRUE(plan.request);
    EXPECT_EQ(plan.request->data, (Bytes{2, 0,  40, 0,  110, 0,  10, 1,  44, 1,  44, 0, 20,
                                         0, 20, 0,  45, 1,   44, 1,  44, 0,  25, 0,  50}));
    // kLine keeps the value exactly as the caller gave it. The reduction to 45 happens only when
    // the block is encoded.
    EXPECT_EQ(plan.device.kLine[7], 50);
    // Feeding plan.device back in carries the stored W4 of 50 into the next block. data[2] is the
    // low byte of the first value, P1_MAX.
    plan = planSetConfig(iso9141, plan.device, J1939Block{}, param::kP1Max, 30);
    ASSERT_TRUE(plan.request);
    EXPECT_EQ(plan.request->data[2], 30);
    EXPECT_EQ(plan.request->data[16], 45); // the stored W4 still sent with its adjustment
    plan = planSetConfig(iso9141, DeviceCopies{}, J1939Block{}, param::kW4, 29);
    EXPECT_EQ(plan.request->data[16], 29);
    // ISO 9141 has no W5, ISO 14230 no W0: accepted, nothing sent, nothing kept.
    EXPECT_FALSE(planSetConfig(iso9141, DeviceCopies{}, J1939Block{}, param::kW5, 1).request);
    // Both refused parameters produce no request. W0 on ISO 14230 also leaves kLine[3] at its
    // default of 300, the 1, 44 pair in the ISO 9141 block.
    const auto w0 = planSetConfig({Family::Iso14230}, DeviceCopies{}, J1939Block{}, param::kW0, 1);
    EXPECT_FALSE(w0.request);
    EXPECT_EQ(w0.device.kLine[3], 300);

    // Parity and data bits travel together.
    auto serial = planSetConfig(iso9141, DeviceCopies{}, J1939Block{}, param::kDataBits, 1);
    // The DATA_BITS value of 1 kept by the first call is sent behind the new parity. The result is
    // code 6, parity 2, data bits 1.
    serial = planSetConfig(iso9141, serial.device, J1939Block{}, param::kParity, 2);
    EXPECT_EQ(serial.request->data, (Bytes{6, 2, 1}));

    // T3_MAX lands in the third place of the SCI block.
    const auto sci = planSetConfig({Family::Sci}, DeviceCopies{}, J1939Block{}, param::kT3Max, 0x0102);
    // The SCI block is code 2 followed by five 16-bit values: 20, 100, 0x0102, 20 and 100.
    EXPECT_EQ(sci.request->data, (Bytes{2, 0, 20, 0, 100, 1, 2, 0, 20, 0, 100}));
    // The DiagH block is code 2 followed by three 16-bit values. P4_MIN is the third, so 5 lands
    // in the last byte.
    const auto diagH = planSetConfig({Family::DiagH}, DeviceCopies{}, J1939Block{}, param::kP4Min, 5);
    EXPECT_EQ(diagH.request->data, (Bytes{2, 0, 40, 0, 110, 0, 5}));
    const auto ueb =
        planSetConfig({Family::UartEchoByte}, DeviceCopies{}, J1939Block{}, param::kUebT0Min + 9, 7);
    // kUebT0Min + 9 selects the tenth of the ten 16-bit values in the UartEchoByte block. That is
    // where 7 appears, after defaults such as 0x03E8 (1000).
    EXPECT_EQ(ueb.request->data,
              (Bytes{2, 0, 10, 0, 40, 0, 200, 0, 200, 0, 1, 0x03, 0xE8, 0, 200, 0, 1, 0, 40, 0, 7}));
    EXPECT_EQ(ueb.request->command, 13);

    // The J1939 block: five 16-bit values and the one-byte parameter.
    auto j = planSetConfig({Family::J1939}, DeviceCopies{}, J1939Block{}, param::kJ1939Extra, 1);
    // j.j1939 is passed on so the Extra byte of 1 set by the first call survives. kJ1939T1 + 1
    // places 1000 (0x03E8) in the second of the five 16-bit values: 750, 1000, 1250, 1050 and 50,
    // followed by the byte 1.
    j = planSetConfig({Family::J1939}, j.device, j.j1939, param::kJ1939T1 + 1, 1000);
    EXPECT_EQ(j.request->data, (Bytes{6, 0x02, 0xEE, 0x03, 0xE8, 0x04, 0xE2, 0x04, 0x1A, 0, 50, 1}));
}

TEST(DeviceIoctlConfig, SingleWireRatesAndMixedFormatUnderDataLogging) {
    // A new high-speed rate is stored, then the switch to high speed sends it.
    auto plan =
        planSetConfig({Family::SingleWireCan}, DeviceCopies{}, J1939Block{}, param::kSwCanHighRate, 100000);
    // On SingleWireCan, SW_CAN_HIGH_RATE only updates the copy and sends nothing. The rate goes
    // out on the next switch to high speed.
    EXPECT_FALSE(plan.request);
    auto hs = planProtocolIoctl(Family::SingleWireCan, plan.device, ioctlid::kSwCanHighSpeed, nullptr);
    ASSERT_TRUE(hs.handled && hs.request);
    // The rate 100000 is 0x000186A0. It goes out after code 1, the same code that DATA_RATE uses.
    EXPECT_EQ(hs.request->data, (Bytes{1, 0, 1, 0x86, 0xA0}));
    // DATA_RATE becomes the current rate, which the normal-speed ioctl sends.
    plan = planSetConfig({Family::SingleWireCan}, plan.device, J1939Block{}, param::kDataRate, 33000);
    EXPECT_EQ(plan.device.swCurrentRate, 33000u);
    const auto ns =
        planProtocolIoctl(Family::SingleWireCan, plan.device, ioctlid::kSwCanNormalSpeed, nullptr);
    // The rate 33000 is 0x80E8. The normal-speed ioctl reads swCurrentRate, not a separate stored
    // normal rate.
    EXPECT_EQ(ns.request->data, (Bytes{1, 0, 0, 0x80, 0xE8}));

    const ConfigContext logging{Family::Iso15765, 0, true};
    // With the logging flag set, CAN_MIXED_FORMAT 1 is sent as 2. Without the flag, the family
    // table sends {10, 1}.
    EXPECT_EQ(planSetConfig(logging, DeviceCopies{}, J1939Block{}, param::kCanMixedFormat, 1).request->data,
              (Bytes{10, 2}));

    // Connecting a K-line module brings its block back to the defaults.
    DeviceCopies changed =
        planSetConfig({Family::Iso9141}, DeviceCopies{}, J1939Block{}, param::kW1, 1).device;
    // resetOnConnect works on the caller's DeviceCopies in place. After it runs, kLine compares
    // equal to a default-constructed copy, so the earlier W1 change is gone.
    resetOnConnect(Family::Iso9141, changed);
    EXPECT_EQ(changed.kLine, DeviceCopies{}.kLine);
}

TEST(DeviceIoctlOps, PwmTableHoldsAtMost32DistinctEntries) {
    std::vector<uint8_t> bytes(32);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(0x10 + i);
    // Thirty-two distinct entries, 0x10 through 0x2F, fill the table in one call.
    SBYTE_ARRAY input{32, bytes.data()};
    auto add = planProtocolIoctl(Family::J1850Pwm, DeviceCopies{}, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &input);
    ASSERT_EQ(add.status, STATUS_NOERROR);
    // The request is code 6 followed by every table entry, not only the newly added ones. That
    // gives 1 + 32 bytes.
    ASSERT_EQ(add.request->data.size(), 33u);
    EXPECT_EQ(add.request->data[0], 6);
    // Entries already present are not added again; one more new entry would not fit.
    uint8_t again[2] = {0x10, 0x11};
    input = {2, again};
    // Re-adding entries that are already present succeeds even on a full table, because duplicates
    // do not take new room.
    EXPECT_EQ(planProtocolIoctl(Family::J1850Pwm, add.device, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &input).status,
              STATUS_NOERROR);
    uint8_t one[2] = {0x10, 0x99};
    input = {2, one};
    // Only 0x99 is new here, yet the whole call is refused. No request is planned and add.device
    // is left as the baseline for the next steps.
    const auto full = planProtocolIoctl(Family::J1850Pwm, add.device, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &input);
    EXPECT_EQ(full.status, ERR_EXCEEDED_LIMIT);
    EXPECT_FALSE(full.request);
    // Delete sends what is left; clear sends code 5 alone.
    uint8_t gone[3] = {0x10, 0x2F, 0x77};
    input = {3, gone};
    // 0x10 and 0x2F are both in the table, and 0x77 is not. The missing entry is ignored rather
    // than refused.
    const auto del =
        planProtocolIoctl(Family::J1850Pwm, add.device, DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, &input);
    // Thirty entries remain, so the request is code 7 plus 30 bytes. The first remaining entry is
    // 0x11.
    ASSERT_EQ(del.request->data.size(), 31u);
    EXPECT_EQ(del.request->data[0], 7);
    EXPECT_EQ(del.request->data[1], 0x11);
    const auto clear = planProtocolIoctl(Family::J1850Pwm, del.device, CLEAR_FUNCT_MSG_LOOKUP_TABLE, nullptr);
    EXPECT_EQ(clear.request->data, Bytes{5});
    EXPECT_TRUE(clear.device.pwmTable.empty());
    // Unreadable inputs.
    EXPECT_EQ(planProtocolIoctl(Family::J1850Pwm, {}, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, nullptr).status,
              ERR_NULL_PARAMETER);
    // A count with a null byte pointer is refused the same way as a null SBYTE_ARRAY.
    input = {1, nullptr};
    EXPECT_EQ(planProtocolIoctl(Family::J1850Pwm, {}, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &input).status,
              ERR_NULL_PARAMETER);
    // Other families do not have the table.
    EXPECT_FALSE(planProtocolIoctl(Family::Can, {}, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &input).handled);
}

// kGmUartPollResponse sends code 2, the byte count and then every byte. kGmUartBecomeMaster sends
// code 3 and only the first byte.
TEST(DeviceIoctlOps, GmUartPollResponseAndMaster) {
    uint8_t poll[3] = {0xA1, 0xB2, 0xC3};
    SBYTE_ARRAY input{3, poll};
    const auto p = planProtocolIoctl(Family::GmUart, {}, ioctlid::kGmUartPollResponse, &input);
    EXPECT_EQ(p.request->data, (Bytes{2, 3, 0xA1, 0xB2, 0xC3}));
    const auto m = planProtocolIoctl(Family::GmUart, {}, ioctlid::kGmUartBecomeMaster, &input);
    EXPECT_EQ(m.request->data, (Bytes{3, 0xA1}));
    // BecomeMaster needs at least one byte. A zero count gives ERR_INVALID_IOCTL_VALUE instead of
    // a request.
    input.NumOfBytes = 0;
    EXPECT_EQ(planProtocolIoctl(Family::GmUart, {}, ioctlid::kGmUartBecomeMaster, &input).status,
              ERR_INVALID_IOCTL_VALUE);
}

TEST(DeviceIoctlOps, FastInitChecksItsMessagesAndTheReply) {
    uint8_t in[3] = {0xC1, 0x33, 0xF1};
    uint8_t out[4] = {};
    PASSTHRU_MSG input{};
    input.DataBuffer = in;
    input.DataSize = 3;
    input.DataBufferSize = 3;
    PASSTHRU_MSG output{};
    output.DataBuffer = out;
    output.DataBufferSize = 4;
    EXPECT_EQ(checkFastInit(nullptr, &output), ERR_NULL_PARAMETER);
    EXPECT_EQ(checkFastInit(&input, nullptr), ERR_NULL_PARAMETER);
    PASSTHRU_MSG noBuffer = input;
    noBuffer.DataBuffer = nullptr;
    EXPECT_EQ(checkFastInit(&noBuffer, &output), ERR_NULL_PARAMETER);
    PASSTHRU_MSG overlong = input;
    // A DataSize larger than DataBufferSize (4 against 3) makes the message invalid. This differs
    // from the null checks above it.
    overlong.DataSize = 4;
    EXPECT_EQ(checkFastInit(&overlong, &output), ERR_INVALID_MSG);
    ASSERT_EQ(checkFastInit(&input, &output), STATUS_NOERROR);
    // fastInitRequest is called only after checkFastInit has passed. It copies the message bytes
    // unchanged under command 25.
    const auto request = fastInitRequest(input);
    EXPECT_EQ(request.command, 25);
    EXPECT_EQ(request.data, (Bytes{0xC1, 0x33, 0xF1}));

    // The reply: time stamp, then the response bytes.
    const Bytes reply{0x00, 0x01, 0x02, 0x03, 0xC1, 0xEF, 0x8F};
    ASSERT_EQ(storeFastInitReply(reply, &output), STATUS_NOERROR);
    EXPECT_EQ(output.Timestamp, 0x00010203u);
    EXPECT_EQ(output.DataSize, 3u);
    // ExtraDataIndex is set equal to DataSize, which here is 3.
    EXPECT_EQ(output.ExtraDataIndex, 3u);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0xC1, 0xEF, 0x8F}));
    // Under four bytes there is no time stamp: refused, output untouched.
    for (const Bytes& shortReply : {Bytes{}, Bytes{1, 2, 3}}) {
        PASSTHRU_MSG untouched{};
        // A default PASSTHRU_MSG with no buffer works here because the length check refuses the
        // reply before anything is written.
        EXPECT_EQ(storeFastInitReply(shortReply, &untouched), ERR_FAILED);
        EXPECT_EQ(untouched.DataSize, 0u);
    }
    // More data than the buffer holds: what fits, and the size received.
    uint8_t small[2] = {};
    PASSTHRU_MSG tight{};
    tight.DataBuffer = small;
    tight.DataBufferSize = 2;
    EXPECT_EQ(storeFastInitReply(reply, &tight), ERR_BUFFER_TOO_SMALL);
    // DataSize reports the full 3 response bytes even though only 2 fit. The caller can compare it
    // against DataBufferSize to see how much was lost.
    EXPECT_EQ(tight.DataSize, 3u);
    EXPECT_EQ(Bytes(small, small + 2), (Bytes{0xC1, 0xEF}));
}

// For checkFiveBaudInit, the input needs at least one byte and both pointers must be non-null. The
// request command depends on the family: 23 for Iso9141 and 17 for UartEchoByte.
TEST(DeviceIoctlOps, FiveBaudInitKeepsToTheCallersCapacity) {
    uint8_t address = 0x33;
    uint8_t keys[2] = {0xEE, 0xEE};
    SBYTE_ARRAY input{1, &address};
    SBYTE_ARRAY output{2, keys};
    EXPECT_EQ(checkFiveBaudInit(nullptr, &output), ERR_NULL_PARAMETER);
    EXPECT_EQ(checkFiveBaudInit(&input, nullptr), ERR_NULL_PARAMETER);
    SBYTE_ARRAY empty{0, &address};
    EXPECT_EQ(checkFiveBaudInit(&empty, &output), ERR_INVALID_IOCTL_VALUE);
    ASSERT_EQ(checkFiveBaudInit(&input, &output), STATUS_NOERROR);
    EXPECT_EQ(fiveBaudInitRequest(Family::Iso9141, input).command, 23);
    EXPECT_EQ(fiveBaudInitRequest(Family::UartEchoByte, input).command, 17);
    EXPECT_EQ(fiveBaudInitRequest(Family::Iso9141, input).data, Bytes{0x33});

    // Three reply bytes into a capacity of 2: the first two are copied and NumOfBytes is set to 3
    // along with ERR_BUFFER_TOO_SMALL.
    EXPECT_EQ(storeFiveBaudReply(Bytes{0x55, 0x08, 0x08}, &output), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(output.NumOfBytes, 3u);
    EXPECT_EQ(Bytes(keys, keys + 2), (Bytes{0x55, 0x08}));
    // NumOfBytes doubles as the capacity on input, so it has to be restored before reusing output.
    output.NumOfBytes = 2;
    EXPECT_EQ(storeFiveBaudReply(Bytes{0x08, 0x08}, &output), STATUS_NOERROR);
    EXPECT_EQ(output.NumOfBytes, 2u);
}

TEST(DeviceIoctlOps, J1939AddressProtectionLayout) {
    // The nine bytes are the address, 0x80, followed by an eight-byte NAME. Exactly nine are
    // required, and the eight-byte input below is refused.
    uint8_t claim[9] = {0x80, 1, 2, 3, 4, 5, 6, 7, 8};
    SBYTE_ARRAY input{9, claim};
    const auto p = parseProtectJ1939(&input);
    ASSERT_EQ(p.status, STATUS_NOERROR);
    EXPECT_FALSE(p.release);
    // A claim is sent as code 8, then the address and the caller's NAME. The second argument, the
    // stored NAME, is not used for a claim.
    EXPECT_EQ(protectJ1939Request(p, {}).data, (Bytes{8, 0x80, 1, 2, 3, 4, 5, 6, 7, 8}));
    // An all-zero NAME releases with the NAME stored for the address.
    uint8_t release[9] = {0x80};
    input = {9, release};
    const auto r = parseProtectJ1939(&input);
    EXPECT_TRUE(r.release);
    // A release is sent as code 9, with the stored NAME in place of the caller's zeros.
    EXPECT_EQ(protectJ1939Request(r, {1, 2, 3, 4, 5, 6, 7, 8}).data,
              (Bytes{9, 0x80, 1, 2, 3, 4, 5, 6, 7, 8}));
    input = {8, claim};
    EXPECT_EQ(parseProtectJ1939(&input).status, ERR_INVALID_IOCTL_VALUE);
    EXPECT_EQ(parseProtectJ1939(nullptr).status, ERR_NULL_PARAMETER);
}

TEST(DeviceIoctlOps, ReadsNameTheirPinAndCheckTheTimestampReply) {
    // READ_PIN_VOLTAGE and kVoltageVehicle both map to pin 16. GET_CONFIG has no pin, so it yields
    // an empty optional.
    EXPECT_EQ(voltagePin(READ_PIN_VOLTAGE), 16);
    EXPECT_EQ(voltagePin(ioctlid::kVoltageWallJack), 21);
    EXPECT_EQ(voltagePin(ioctlid::kVoltageVehicle), 16);
    EXPECT_EQ(voltagePin(ioctlid::kVoltageIgnition), 1);
    EXPECT_FALSE(voltagePin(GET_CONFIG));
    // A reply of code 21 followed by a four-byte big-endian count is accepted: 0x000F4240 is
    // 1000000. A missing byte or any other code yields nothing.
    EXPECT_EQ(parseTimestampReply(Bytes{21, 0x00, 0x0F, 0x42, 0x40}), 1000000u);
    EXPECT_FALSE(parseTimestampReply(Bytes{21, 0x00, 0x0F, 0x42}));
    EXPECT_FALSE(parseTimestampReply(Bytes{7, 0x00, 0x0F, 0x42, 0x40}));
}

TEST(DeviceIoctlInfo, DeviceInfoAnswersByConnector) {
    // The starting third field of 9 checks that Supported is overwritten in every entry. Parameter
    // 18 keeps its input value of 5 and gets Supported 0, while parameter 1 takes its value from
    // the callback.
    SPARAM entries[] = {{2, 1, 9}, {6, 0x10003, 9}, {20, 0x10000, 9}, {76, 1, 9}, {18, 5, 9}, {1, 0, 9}};
    SPARAM_LIST list{6, entries};
    // The callback supplies the serial number returned for parameter 1. The calls below pass an
    // empty callback and never reach parameter 1.
    const auto r = fillDeviceInfo(&list, [] { return std::optional<uint32_t>(0x123456); });
    ASSERT_EQ(r.status, STATUS_NOERROR);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0x10001, 1}, {0x40004, 1}, {0x10000, 1},
                                                                 {0x20003, 1}, {5, 0},       {0x123456, 1}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].Value, expected[i].first) << i;
        EXPECT_EQ(entries[i].Supported, expected[i].second) << i;
    }
    // Connector value 7 on parameter 2 is refused with an error text, not just a status.
    SPARAM badConnector[] = {{2, 7, 0}};
    list = {1, badConnector};
    EXPECT_STREQ(fillDeviceInfo(&list, {}).error, "GET_DEVICE_INFO: Invalid Connector");
    SPARAM badParameter[] = {{99, 1, 0}};
    list = {1, badParameter};
    EXPECT_EQ(fillDeviceInfo(&list, {}).status, ERR_NOT_SUPPORTED);
    // A count of 1 with no entry array is refused as ERR_NULL_PARAMETER.
    list = {1, nullptr};
    EXPECT_EQ(fillDeviceInfo(&list, {}).status, ERR_NULL_PARAMETER);
}

TEST(DeviceIoctlInfo, ProtocolInfoAndResourceInfo) {
    uint32_t can = CAN;
    // For CAN, parameter 7 answers per entry. The rate 500000 is supported and 1000000 is not, so
    // each entry gets its own verdict.
    SPARAM entries[] = {{2, 0, 9}, {4, 0, 9}, {6, 0, 9}, {7, 500000, 9}, {7, 1000000, 9}, {27, 0, 9}};
    SPARAM_LIST list{6, entries};
    ASSERT_EQ(fillProtocolInfo(&can, &list).status, STATUS_NOERROR);
    EXPECT_EQ(entries[0].Value, 65u);
    EXPECT_EQ(entries[1].Value, 12u);
    EXPECT_EQ(entries[2].Value, 12u);
    EXPECT_EQ(entries[3].Supported, 1u);
    EXPECT_EQ(entries[4].Supported, 0u);
    EXPECT_EQ(entries[5].Value, 125u);
    // Protocol 0x200 gets its own answers: parameter 2 is unsupported, 6 gives 11 and 19 gives
    // 255.
    uint32_t iso = 0x200;
    SPARAM isoEntries[] = {{2, 0, 9}, {6, 0, 9}, {19, 0, 9}};
    list = {3, isoEntries};
    ASSERT_EQ(fillProtocolInfo(&iso, &list).status, STATUS_NOERROR);
    EXPECT_EQ(isoEntries[0].Supported, 0u);
    EXPECT_EQ(isoEntries[1].Value, 11u);
    EXPECT_EQ(isoEntries[2].Value, 255u);
    // Parameter 17 is refused for CAN with an error text. The same list sent for J1850PWM gives
    // ERR_NOT_SUPPORTED instead.
    SPARAM invalid[] = {{17, 0, 0}};
    list = {1, invalid};
    EXPECT_STREQ(fillProtocolInfo(&can, &list).error, "GET_PROTOCOL_INFO: Invalid Parameter");
    uint32_t pwm = J1850PWM;
    EXPECT_EQ(fillProtocolInfo(&pwm, &list).status, ERR_NOT_SUPPORTED);

    uint32_t pins[2] = {6, 14};
    // Selector 0 checks the pin list for the protocol in order. 6 then 14 is valid, and the
    // reversed order sets Valid to 0 without failing the call.
    ResourceInfo info{CAN, {J1962_CONNECTOR, 2, pins}, 9};
    uint32_t selector = 0;
    ASSERT_EQ(checkResourceInfo(&selector, &info).status, STATUS_NOERROR);
    EXPECT_EQ(info.Valid, 1u);
    pins[0] = 14;
    pins[1] = 6; // the order matters
    checkResourceInfo(&selector, &info);
    EXPECT_EQ(info.Valid, 0u);
    // Protocol 0x200 is refused outright with ERR_LOG_CHAN_NOT_ALLOWED under selector 0.
    info.ProtocolID = 0x200;
    EXPECT_EQ(checkResourceInfo(&selector, &info).status, ERR_LOG_CHAN_NOT_ALLOWED);
    uint32_t battery = 16;
    // Selectors 1 and 2 give opposite verdicts for the same single pin 16. Selector 4 is not
    // supported, and a null resource list is refused.
    info = {0, {J1962_CONNECTOR, 1, &battery}, 9};
    selector = 1;
    checkResourceInfo(&selector, &info);
    EXPECT_EQ(info.Valid, 1u);
    selector = 2;
    checkResourceInfo(&selector, &info);
    EXPECT_EQ(info.Valid, 0u);
    selector = 4;
    EXPECT_EQ(checkResourceInfo(&selector, &info).status, ERR_IOCTL_PARAM_ID_NOT_SUPPORTED);
    info.Resource.ResourceListPtr = nullptr;
    selector = 1;
    EXPECT_EQ(checkResourceInfo(&selector, &info).status, ERR_NULL_PARAMETER);
}

} // namespace
} // namespace hx::passthru::devioctl
