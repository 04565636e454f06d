#include <gtest/gtest.h>

#include "hx/wire/frame.h"
#include "hx/wire/router.h"

using namespace hx::wire;

namespace {
ByteView payloadOf(const Bytes& frame) {
    const auto r = parseFrame(frame);
    EXPECT_EQ(r.status, ParseStatus::Ok);
    return r.frame.payload;
}
} // namespace

TEST(RouterFrames, CloseRequestIsExactlyFourBytes) {
    EXPECT_EQ(encodeCloseRequest(), (Bytes{0x03, 0x00, 0x00, 0x03}));
    EXPECT_TRUE(parseCloseRequest({}));
}

TEST(RouterFrames, DiscoveryRequestLayoutAndRoundTrip) {
    const auto f = encodeDiscoveryRequest(1, kUsbProductIds[0]);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->size(), kDiscoveryRequestFrameSize);
    const Bytes expectedPayload{1, '1', 'F', 'C', '9', 0, '8', '1', '3', '9'};
    const auto p = payloadOf(*f);
    EXPECT_EQ(Bytes(p.begin(), p.end()), expectedPayload);
    const auto back = parseDiscoveryRequest(p);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->portTypeFilter, 1);
    EXPECT_EQ(back->vendorId, "1FC9");
    EXPECT_EQ(back->productId, "8139");
    EXPECT_FALSE(encodeDiscoveryRequest(4, "8139"));
    EXPECT_FALSE(encodeDiscoveryRequest(0, "813"));
    EXPECT_FALSE(parseDiscoveryRequest(ByteView(expectedPayload).first(9)));
}

TEST(RouterFrames, DiscoveryResultRoundTripsEntriesInOrder) {
    const std::vector<DiscoveredPort> ports{
        {PortType::Usb, "usb0"}, {PortType::Bluetooth, "COM7"}, {PortType::BluetoothLe, "Zelmo BLE"}};
    const auto f = encodeDiscoveryResult(0, ports);
    ASSERT_TRUE(f);
    const auto r = parseDiscoveryResult(payloadOf(*f));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 0);
    ASSERT_EQ(r->ports.size(), 3u);
    for (size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(r->ports[i].type, ports[i].type);
        EXPECT_EQ(r->ports[i].name, ports[i].name);
    }
    const auto empty = parseDiscoveryResult(Bytes{0});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->ports.empty());
}

TEST(RouterFrames, MalformedDiscoveryResultsAreRefused) {
    const std::vector<Bytes> cases{
        {},                    // no status
        {0, 1, 'u', 's', 'b'}, // name without terminator
        {0, 1, 0},             // empty name
        {0, 1, 'a', 0, 2},     // second entry cut after its type
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parseDiscoveryResult(c)) << c.size();
    }
    Bytes longName{0, 1};
    longName.insert(longName.end(), kMaxPortNameLength + 1, 'x');
    longName.push_back(0);
    EXPECT_FALSE(parseDiscoveryResult(longName));
}

TEST(RouterFrames, OpenRequestCarriesTypeAndTerminatedName) {
    const auto f = encodeOpenRequest(PortType::Bluetooth, "\\\\.\\COM7");
    ASSERT_TRUE(f);
    const auto p = payloadOf(*f);
    EXPECT_EQ(p.size(), std::string_view("\\\\.\\COM7").size() + 2);
    const auto r = parseOpenRequest(p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, PortType::Bluetooth);
    EXPECT_EQ(r->name, "\\\\.\\COM7");
    EXPECT_FALSE(encodeOpenRequest(PortType::All, "x"));
    EXPECT_FALSE(encodeOpenRequest(PortType::Usb, ""));
    EXPECT_FALSE(parseOpenRequest(Bytes{1, 'a', 'b'}));    // no terminator
    EXPECT_FALSE(parseOpenRequest(Bytes{1, 'a', 0, 'b'})); // bytes after the name
    EXPECT_FALSE(parseOpenRequest(Bytes{0, 'a', 0}));      // port type 0 cannot be opened
}

TEST(RouterFrames, OpenResultNeedsAPortOnlyOnSuccess) {
    const auto ok = parseOpenResult(payloadOf(encodeOpenResult(0, 0x1D4C)));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->vniPort, 0x1D4C);
    const auto refused = parseOpenResult(payloadOf(encodeOpenResult(3, 0)));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 3);
    EXPECT_FALSE(parseOpenResult(Bytes{0, 0x1D})); // success without a whole port
    EXPECT_FALSE(parseOpenResult(Bytes{0, 0, 0})); // port 0
    EXPECT_FALSE(parseOpenResult(Bytes{}));
    EXPECT_EQ(parseCloseResult(payloadOf(encodeCloseResult(0))), 0);
    EXPECT_FALSE(parseCloseResult(Bytes{}));
}
