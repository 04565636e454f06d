// Byte vectors written out by hand from the link's byte tables, checked against the encoders and the
// parsers. Library and engine share this code, so a layout error both sides make shows only here.
#include <gtest/gtest.h>

#include "hx/wire/analog.h"
#include "hx/wire/codes.h"
#include "hx/wire/frame.h"
#include "hx/wire/router.h"
#include "hx/wire/segment.h"
#include "hx/wire/sysmngr.h"
#include "hx/wire/vni.h"

using namespace hx::wire;

namespace {
ByteView payloadOf(const Bytes& frame) {
    return ByteView(frame).subspan(3, frame.size() - 4);
}
} // namespace

TEST(GoldenBytes, RouterLinkRequests) {
    // Discovery: filter, "1FC9", a zero byte, "8139"; checksum = sum of the 13 bytes before it.
    const Bytes discoveryAll{0x00, 0x00, 0x0A, 0x00, 0x31, 0x46, 0x43,
                             0x39, 0x00, 0x38, 0x31, 0x33, 0x39, 0xD2};
    const Bytes discoveryBle{0x00, 0x00, 0x0A, 0x03, 0x31, 0x46, 0x43,
                             0x39, 0x00, 0x38, 0x32, 0x42, 0x46, 0xF2};
    EXPECT_EQ(encodeDiscoveryRequest(0, "8139"), discoveryAll);
    EXPECT_EQ(encodeDiscoveryRequest(3, "82BF"), discoveryBle);
    const auto parsed = parseDiscoveryRequest(payloadOf(discoveryBle));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->portTypeFilter, 3);
    EXPECT_EQ(parsed->vendorId, "1FC9");
    EXPECT_EQ(parsed->productId, "82BF");

    // Open "\\.\COM7" over Bluetooth: type 2, the name and its terminator (N = 8 + 2).
    const Bytes openCom7{0x01, 0x00, 0x0A, 0x02, 0x5C, 0x5C, 0x2E, 0x5C, 0x43, 0x4F, 0x4D, 0x37, 0x00, 0x65};
    EXPECT_EQ(encodeOpenRequest(PortType::Bluetooth, "\\\\.\\COM7"), openCom7);
    const auto open = parseOpenRequest(payloadOf(openCom7));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->type, PortType::Bluetooth);
    EXPECT_EQ(open->name, "\\\\.\\COM7");

    EXPECT_EQ(encodeCloseRequest(), (Bytes{0x03, 0x00, 0x00, 0x03}));
}

TEST(GoldenBytes, RouterLinkRefusesAVendorIdWithoutItsTerminator) {
    // The byte after "1FC9" must be zero; anything else is not a discovery request.
    for (uint8_t separator : {uint8_t{'X'}, uint8_t{0x01}, uint8_t{0xFF}}) {
        const Bytes payload{0x00, 0x31, 0x46, 0x43, 0x39, separator, 0x38, 0x31, 0x33, 0x39};
        EXPECT_FALSE(parseDiscoveryRequest(payload)) << int{separator};
    }
}

TEST(GoldenBytes, RouterLinkResults) {
    // Discovery result: status 0, then USB "USB0" and Bluetooth "COM7", each type + name + zero.
    const Bytes discovery{0x10, 0x00, 0x0D, 0x00, 0x01, 0x55, 0x53, 0x42, 0x30,
                          0x00, 0x02, 0x43, 0x4F, 0x4D, 0x37, 0x00, 0x50};
    EXPECT_EQ(encodeDiscoveryResult(0, {{PortType::Usb, "USB0"}, {PortType::Bluetooth, "COM7"}}), discovery);
    const auto found = parseDiscoveryResult(payloadOf(discovery));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, 0);
    ASSERT_EQ(found->ports.size(), 2u);
    EXPECT_EQ(found->rawTypes, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(found->ports[0].name, "USB0");
    EXPECT_EQ(found->ports[1].name, "COM7");

    // Open result: success and port 8001 (0x1F41, high byte first); a refusal carries no port.
    const Bytes opened{0x11, 0x00, 0x03, 0x00, 0x1F, 0x41, 0x74};
    const Bytes refused{0x11, 0x00, 0x01, 0x05, 0x17};
    EXPECT_EQ(encodeOpenResult(0, 8001), opened);
    EXPECT_EQ(encodeOpenResult(5, 8001), refused);
    const auto ok = parseOpenResult(payloadOf(opened));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 0);
    EXPECT_EQ(ok->vniPort, 8001);
    const auto no = parseOpenResult(payloadOf(refused));
    ASSERT_TRUE(no);
    EXPECT_EQ(no->status, 5);

    const Bytes closed{0x13, 0x00, 0x01, 0x00, 0x14};
    EXPECT_EQ(encodeCloseResult(0), closed);
    EXPECT_EQ(parseCloseResult(payloadOf(closed)), 0);
}

TEST(GoldenBytes, VniMessageInItsFrame) {
    // Read the self-test codes: command 5, sequence 1, client 7 to the system manager 254, one data
    // byte (29), in a frame of type 0x02.
    const Bytes frame{0x02, 0x00, 0x07, 0x05, 0x01, 0x07, 0xFE, 0x00, 0x01, 0x1D, 0x32};
    const uint8_t data[] = {ctl::kReadSelfTestCodes};
    EXPECT_EQ(encodeVniFrame(frame::kVniToEngine, {cmd::kSysMngrIoControl, 1, 7, kSystemManagerId, 0}, data),
              frame);

    // The reply from the engine: command 6, sequence 1, 254 to client 7, a data size of 300 (01 2C).
    Bytes reply{0x06, 0x01, 0xFE, 0x07, 0x01, 0x2C};
    reply.resize(6 + 300, 0xAA);
    const auto parsed = parseVniMessage(reply);
    ASSERT_EQ(parsed.status, ParseStatus::Ok);
    EXPECT_EQ(parsed.message.header.command, 6);
    EXPECT_EQ(parsed.message.header.sequence, 1);
    EXPECT_EQ(parsed.message.header.source, 0xFE);
    EXPECT_EQ(parsed.message.header.destination, 7);
    EXPECT_EQ(parsed.message.header.inputSize, 300);
    EXPECT_EQ(parsed.message.data.size(), 300u);
    const auto encoded = encodeVniMessage({6, 1, 0xFE, 7, 0}, parsed.message.data);
    EXPECT_EQ(encoded, reply);

    // A frame whose checksum is one off is refused, the stream stays in step.
    Bytes bad = frame;
    bad.back() = 0x33;
    const auto r = parseFrame(bad);
    EXPECT_EQ(r.fault, FrameFault::BadChecksum);
    EXPECT_EQ(r.consumed, bad.size());
}

TEST(GoldenBytes, ControlCodeRequestsAndReplies) {
    struct Case {
        uint8_t code;
        Bytes extra;
        Bytes request;
    };
    const Case cases[] = {
        {ctl::kReadHwVersion, {}, {0x02}},
        {ctl::kReadBootVersion, {}, {0x04}},
        {ctl::kReadFwVersion, {}, {0x05}},
        {ctl::kReadSerialNumber, {}, {0x07}},
        {ctl::kReset, {}, {0x0D}},
        {ctl::kReadErrorLog, {}, {0x0F}},
        {ctl::kReadDataStorage, {}, {0x14}},
        {ctl::kReadDeviceTimeStamp, {}, {0x15}},
        {ctl::kSetElmMode, {1}, {0x17, 0x01}},
        {ctl::kPingBluetooth, {1}, {0x18, 0x01}},
        {ctl::kBluetoothDiscovery, {0}, {0x19, 0x00}},
        {ctl::kSessionBluetoothDiscovery, {1}, {0x1C, 0x01}},
        {ctl::kReadSelfTestCodes, {}, {0x1D}},
        {ctl::kReadSelfTestDescription, {0x21}, {0x1E, 0x21}},
        {ctl::kAvlSetting, {1}, {0x1F, 0x01}},
        {ctl::kWriteDataStorage, {'1', 'a', ',', 0}, {0x13, 0x31, 0x61, 0x2C, 0x00}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(controlRequest(c.code, c.extra), c.request) << int{c.code};

    // Text replies repeat the code in byte 0.
    EXPECT_EQ(controlReplyText(ctl::kReadSerialNumber, Bytes{0x07, 0x5A, 0x4C, 0x31, 0x00}, 80), "ZL1");
    EXPECT_EQ(formatDataStorage(std::vector<uint32_t>{0x1A, 0, 0xFFFFFFFF}), "1a,0,ffffffff,");
    EXPECT_EQ(readDataStorage("1a,zz,ffffffff", 8), (std::vector<uint32_t>{0x1A, 0, 0xFFFFFFFF}));
    EXPECT_EQ(formatErrorLogTime(12, 13, 2026, 14, 5, 9), "12/13/2026  2:05:09 PM");
}

TEST(GoldenBytes, AnalogOperations) {
    // Set pin 12 to 12000 mV (0x00002EE0), then short pin 9 to ground (0xFFFFFFFE).
    EXPECT_EQ(encodeSetPinVoltage(12, 12000), (Bytes{0x01, 0x0C, 0x00, 0x00, 0x2E, 0xE0}));
    EXPECT_EQ(encodeSetPinVoltage(9, analog::kShortToGround), (Bytes{0x01, 0x09, 0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(encodeSetPinVoltage(13, 0x01020304), (Bytes{0x01, 0x0D, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(encodeReadPinVoltage(16), (Bytes{0x02, 0x10}));
    EXPECT_EQ(parsePinVoltageReply(Bytes{0x00, 0x00, 0x2E, 0xE0}), 12000u);
    EXPECT_FALSE(parsePinVoltageReply(Bytes{0x2E, 0xE0}));
}

TEST(GoldenBytes, SegmentAnnouncements) {
    SegmentSlots slots;
    const auto allocated = slots.feed(Bytes{0x02});
    ASSERT_EQ(allocated.outcome, SlotOutcome::Allocated);
    ASSERT_EQ(allocated.slot, 0);
    // Slot 0, total 256 (00 00 01 00), segment size 64 (00 40): four segments.
    EXPECT_EQ(slots.feed(Bytes{0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x40}).outcome,
              SlotOutcome::Announced);
    for (uint8_t n = 0; n < 4; ++n) {
        Bytes segment{0x04, 0x00, 0x00, n};
        segment.resize(4 + 64, n);
        const auto r = slots.feed(segment);
        EXPECT_EQ(r.outcome, n == 3 ? SlotOutcome::LastSegment : SlotOutcome::Segment) << int{n};
        EXPECT_EQ(r.data.size(), 64u);
    }

    // Notification 239: start transfer 5 of 3 bytes (00 00 00 03), then segment 0 (00 00) with them.
    InboundReassembler inbound;
    EXPECT_EQ(inbound.feed(4, Bytes{0x02, 0x05, 0x00, 0x00, 0x00, 0x03}).outcome, SegmentOutcome::Started);
    const auto done = inbound.feed(4, Bytes{0x03, 0x05, 0x00, 0x00, 0xA1, 0xA2, 0xA3});
    EXPECT_EQ(done.outcome, SegmentOutcome::Complete);
    EXPECT_EQ(done.message, (Bytes{0xA1, 0xA2, 0xA3}));
}
