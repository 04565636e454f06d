// The byte-bus modules behind the VNI link: each type opens on its resources and not on others,
// and answers in its own command numbering.
#include "byte_port.h"
#include "can_fixture.h"

using namespace hx::engine::test;
using hx::wire::Bytes;

namespace {

Bytes byteInitData(uint32_t rate, uint8_t flags = 0) {
    Bytes b{0, 0, 0, flags};
    hx::wire::putU32(b, rate);
    return b;
}

constexpr std::string_view kScenario = "[device]\ntype = usb\nport = USB0\nbus_statistics_ms = 0\n";

struct Opened {
    const char* name;
    uint8_t type;
    uint8_t resource;
    Bytes init;
    Bytes write;
    uint8_t writeCommand = 5;
};

// The VNI-link client of the CAN module tests serves any module.
class ByteLink : public CanTest {};

TEST_F(ByteLink, EveryByteBusModuleOpensOnItsResourceAndConfirmsAWrite) {
    open(kScenario);
    const Opened cases[] = {
        {"ISO 9141", 1, 1, byteInitData(10400), {0, 0x68, 0x6A, 0xF1, 0x01, 0x00}},
        {"ISO 14230", 2, 2, byteInitData(10400), {1, 0xC1, 0x33, 0xF1, 0x81}},
        {"J1850 VPW", 11, 0, byteInitData(10400), {0, 0x68, 0x6A, 0xF1, 0x01, 0x00}},
        {"J1850 PWM", 12, 0, byteInitData(41600), {0, 0x61, 0x6A, 0xF0, 0x01, 0x00}},
        {"SCI A engine", 18, 0, byteInitData(7812), {0, 0x12}},
        {"SCI B engine", 19, 0, byteInitData(7812), {0, 0x12}},
        {"SCI A transmission", 20, 0, byteInitData(7812), {0, 0x12}},
        {"SCI B transmission", 21, 0, byteInitData(7813), {3, 0x12}},
        {"UART echo byte", 24, 0, {0, 0, 0x25, 0x80}, {0x81, 0x12, 0xF1, 0x81}},
        {"DIAG-H", 25, 2, byteInitData(9600, 2), {0, 0x20, 0x05, 0x00}},
        {"GM UART", 26, 3, byteInitData(8192), {0, 0xF4, 0x56, 0x01}},
        {"J1708", 27, 0, byteInitData(9600), {5, 0x80, 0x54}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = vni().openModule(c.type, c.resource);
        ASSERT_TRUE(id);
        ok(1, *id, c.init);
        ok(c.writeCommand, *id, c.write);
        const auto r = nextRecord(*id);
        ASSERT_TRUE(r);
        ASSERT_GE(r->raw.size(), 6u);
        EXPECT_EQ(r->raw[1], 0x01) << "confirmed";
        const size_t prefix = c.type == 24 ? 0 : 1;
        EXPECT_EQ(Bytes(r->raw.begin() + 6, r->raw.end()),
                  Bytes(c.write.begin() + static_cast<std::ptrdiff_t>(prefix), c.write.end()));
        const auto closed = request(hx::wire::cmd::kServerClose, hx::wire::kSystemManagerId, Bytes{*id});
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->header.command, hx::wire::cmd::kServerCloseReply);
    }
    for (const auto& [type, resource] : {std::pair{11, 1}, {12, 2}, {1, 0}, {25, 0}, {26, 4}, {27, 1}}) {
        EXPECT_FALSE(vni().openModule(static_cast<uint8_t>(type), static_cast<uint8_t>(resource)))
            << "type " << type << " resource " << resource;
    }
}

} // namespace
