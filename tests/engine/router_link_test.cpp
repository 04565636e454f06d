#include <thread>

#include "engine_fixture.h"

using namespace hx::engine;
using namespace hx::engine::test;
using hx::wire::PortType;

namespace {
constexpr std::string_view kThreeDevices = R"(
[device]
type = usb
port = USB0
[device]
type = bluetooth
port = COM7
open_status = 6
[device]
type = ble
port = Zelmo BLE
[device]
type = usb
port = USB1
product_id = 82BE
)";
} // namespace

class RouterLink : public EngineTest {};

TEST_F(RouterLink, DiscoveryListsTheScenarioDevicesByFilter) {
    startWith(kThreeDevices);
    struct Case {
        uint8_t filter;
        const char* product;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {0, "8139", {"USB0", "COM7", "Zelmo BLE"}},
        {1, "8139", {"USB0"}},
        {1, "82BE", {"USB1"}},
        {2, "8139", {"COM7"}},
        {3, "82BE", {"Zelmo BLE"}},
    };
    for (const auto& c : cases) {
        RouterClient router(port);
        const auto r = router.discover(c.filter, c.product);
        ASSERT_TRUE(r) << int(c.filter);
        EXPECT_EQ(r->status, 0);
        std::vector<std::string> names;
        for (const auto& p : r->ports) {
            names.push_back(p.name);
        }
        EXPECT_EQ(names, c.names) << int(c.filter) << " " << c.product;
    }
}

TEST_F(RouterLink, DiscoveryStatusAndAnEmptyWorld) {
    startWith("[engine]\ndiscovery_status = 4\n[device]\n");
    RouterClient router(port);
    const auto r = router.discover(0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 4);
    EXPECT_TRUE(r->ports.empty());
}

TEST_F(RouterLink, OpenGivesAVniPortThatAcceptsOneConnection) {
    startWith(kThreeDevices);
    RouterClient router(port);
    const auto opened = router.open(PortType::Usb, "\\\\.\\USB0");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 0);
    ASSERT_NE(opened->vniPort, 0);
    VniClient vni(opened->vniPort);
    ASSERT_TRUE(vni.connected());
    EXPECT_TRUE(vni.registerClient());
    // The link serves one connection per open.
    VniClient second(opened->vniPort);
    EXPECT_FALSE(second.connected() && second.registerClient());
    EXPECT_EQ(engine->deviceState("USB0")->opens, 1u);
}

TEST_F(RouterLink, OpenRefusalsCarryTheirStatus) {
    startWith(kThreeDevices);
    struct Case {
        PortType type;
        const char* name;
        uint8_t status;
    };
    const Case cases[] = {
        {PortType::Bluetooth, "\\\\.\\COM7", 6}, // the scenario's open status
        {PortType::Usb, "\\\\.\\USB9", 1},       // no such device
        {PortType::Bluetooth, "\\\\.\\USB0", 1}, // a USB device is not a Bluetooth port
        // USB and Bluetooth ports go by their device path, Bluetooth LE devices by their bare name.
        {PortType::Usb, "USB0", 1},
        {PortType::Bluetooth, "COM7", 1},
        {PortType::BluetoothLe, "\\\\.\\Zelmo BLE", 1},
    };
    for (const auto& c : cases) {
        RouterClient router(port);
        const auto r = router.open(c.type, c.name);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name;
        EXPECT_EQ(r->vniPort, 0);
    }
    // A Bluetooth LE device goes by its bare name.
    RouterClient ble(port);
    const auto r = ble.open(PortType::BluetoothLe, "zelmo ble");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 0);
}

TEST_F(RouterLink, ADeviceIsOpenedByOneSessionAtATimeAndCloseReleasesIt) {
    startWith(kOneUsbDevice);
    auto first = openDevice(port, PortType::Usb, "\\\\.\\USB0");
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->vni->registerClient());

    RouterClient other(port);
    EXPECT_EQ(other.open(PortType::Usb, "\\\\.\\USB0")->status, 2);          // busy
    EXPECT_EQ(first->router->open(PortType::Usb, "\\\\.\\USB0")->status, 3); // this session has it open

    EXPECT_EQ(first->router->close(), 0);
    // Closing the device ends its VNI link.
    EXPECT_EQ(first->vni->link().receive(2000ms).kind, RawFrame::Kind::Closed);
    const auto again = other.open(PortType::Usb, "\\\\.\\USB0");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 0);
}

TEST_F(RouterLink, ADroppedRouterConnectionReleasesTheDevice) {
    startWith(kOneUsbDevice);
    {
        auto d = openDevice(port, PortType::Usb, "\\\\.\\USB0");
        ASSERT_TRUE(d);
    } // both connections closed without a close request
    // The session notices the close on its own thread; try until it has (bounded).
    std::optional<hx::wire::OpenResult> r;
    for (int i = 0; i < 250; ++i) {
        RouterClient router(port);
        r = router.open(PortType::Usb, "\\\\.\\USB0");
        if (r && r->status == 0) {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 0);
}

TEST_F(RouterLink, MalformedAndForeignFramesAreDroppedAndTheSessionGoesOn) {
    startWith(kOneUsbDevice);
    RouterClient router(port);
    auto bad = hx::wire::encodeOpenRequest(PortType::Usb, "\\\\.\\USB0");
    bad->back() ^= 0xFF; // wrong checksum: dropped
    ASSERT_TRUE(router.link().send(*bad));
    ASSERT_TRUE(router.link().send(*hx::wire::encodeFrame(0x55, hx::wire::Bytes{1, 2, 3}))); // unknown type
    // An open request whose name lacks its terminator is refused, not trusted.
    ASSERT_TRUE(
        router.link().send(*hx::wire::encodeFrame(hx::wire::frame::kOpenRequest, hx::wire::Bytes{1, 'U'})));
    const auto refused = router.link().receive(2000ms);
    ASSERT_EQ(refused.kind, RawFrame::Kind::Whole);
    EXPECT_EQ(hx::wire::parseOpenResult(refused.payload())->status, 1);
    // So is a discovery request whose vendor id lacks its terminator: nothing is listed.
    const hx::wire::Bytes unterminated{0, '1', 'F', 'C', '9', 'X', '8', '1', '3', '9'};
    ASSERT_TRUE(router.link().send(*hx::wire::encodeFrame(hx::wire::frame::kDiscoveryRequest, unterminated)));
    const auto noList = router.link().receive(2000ms);
    ASSERT_EQ(noList.kind, RawFrame::Kind::Whole);
    const auto listed = hx::wire::parseDiscoveryResult(noList.payload());
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->status, 0);
    EXPECT_TRUE(listed->ports.empty());
    const auto r = router.discover(1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ports.size(), 1u);
}

TEST_F(RouterLink, ALengthBeyondTheLimitDropsTheConnection) {
    startWith(kOneUsbDevice);
    RouterClient router(port);
    ASSERT_TRUE(router.link().send(hx::wire::Bytes{0x00, 0xFF, 0xFF}));
    EXPECT_EQ(router.link().receive(2000ms).kind, RawFrame::Kind::Closed);
}
