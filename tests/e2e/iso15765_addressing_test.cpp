// Addressing of ISO 15765 logical channels through the whole stack: normal and extended
// addressing, 11- and 29-bit identifiers, the bus of the physical channel's pins, functional
// requests answered by two ECUs, and answers for another address never delivered.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iso15765_channel.h"

namespace hx::e2e {
namespace {

using namespace std::chrono_literals;

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// One ECU on each CAN pin pair, each with its own addressing and VIN: a channel on those pins
// with that addressing gets that VIN, and its frames are on that bus only.
TEST(E2E, IsoChannelsReachTheEcuOfTheirBusWithItsAddressing) {
    Stack stack({.scenario = deviceScenario(
                     "ecu = 6/14 engine\nvin = WZL00000000000614\n"
                     "ecu = 3/11 body request 0x740 response 0x748 address 0x40\nvin = WZL00000000000311\n"
                     "ecu = 12/13 gateway ext request 0x18DA10F1 response 0x18DAF110 functional 0x18DB33F1\n"
                     "vin = WZL00000000001213\n"
                     "ecu = 2/10 brakes ext request 0x18DA28F1 response 0x18DAF128 address 0x28\n"
                     "vin = WZL00000000000210\n")});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel monitor614(pt);
    ASSERT_EQ(monitor614.open(), STATUS_NOERROR) << pt.lastError();

    struct Case {
        const char* what;
        uint32_t pinA, pinB;
        uint32_t connectFlags;
        IsoAddress local, remote;
        uint32_t flags; // addressing bits of both TxFlags
        const char* vin;
    };
    const Case cases[] = {
        {"11-bit, extended addressing, pins 3/11",
         3,
         11,
         0,
         {0x748, 0x40},
         {0x740, 0x40},
         ISO15765_ADDR_TYPE,
         "WZL00000000000311"},
        {"29-bit, pins 12/13",
         12,
         13,
         CAN_29BIT_ID,
         {0x18DAF110, {}},
         {0x18DA10F1, {}},
         CAN_29BIT_ID,
         "WZL00000000001213"},
        {"29-bit, extended addressing, pins 2/10",
         2,
         10,
         CAN_29BIT_ID,
         {0x18DAF128, 0x28},
         {0x18DA28F1, 0x28},
         CAN_29BIT_ID | ISO15765_ADDR_TYPE,
         "WZL00000000000210"},
    };
    // A channel on 6/14 hears that bus while the others talk on theirs.
    // CAN FD, since CAN itself goes to the bus of each case; it hears classic frames as well.
    ASSERT_EQ(monitor614.connect(FD_CAN_PS, 6, 14, 500000, CAN_ID_BOTH, 2000000), STATUS_NOERROR)
        << pt.lastError();
    BusMonitor on614(monitor614);
    ASSERT_EQ(on614.listen(true, true), STATUS_NOERROR) << pt.lastError();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CanChannel can(pt);
        can.useDevice(monitor614.device());
        ASSERT_EQ(can.connect(CAN, c.pinA, c.pinB, 500000, c.connectFlags), STATUS_NOERROR) << pt.lastError();
        BusMonitor bus(can);
        ASSERT_EQ(bus.listen(c.connectFlags == 0, c.connectFlags != 0), STATUS_NOERROR) << pt.lastError();
        Descriptor d;
        d.localFlags = c.flags;
        d.remoteFlags = c.flags | ISO15765_FRAME_PAD;
        d.local = c.local;
        d.remote = c.remote;
        IsoChannel iso(pt);
        ASSERT_EQ(iso.connect(can.channel(), d), STATUS_NOERROR) << pt.lastError();

        // The VIN answer is segmented; with extended addressing the first-frame report carries
        // the address byte too.
        ASSERT_EQ(iso.send(isoMessage(c.remote, {0x22, 0xF1, 0x90}, d.remoteFlags)), STATUS_NOERROR)
            << pt.lastError();
        std::vector<IsoRecord> before;
        const auto answer = iso.nextReceived(10s, &before);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->rxStatus & (CAN_29BIT_ID | ISO15765_ADDR_TYPE), c.flags) << describe(*answer);
        EXPECT_EQ(answer->id(), c.local.id);
        if (c.local.extension) {
            ASSERT_GE(answer->data.size(), 5u);
            EXPECT_EQ(answer->data[4], *c.local.extension);
        }
        EXPECT_EQ(hex(answer->payload()), hex(join({0x62, 0xF1, 0x90}, text(c.vin))));
        bool started = false;
        for (const IsoRecord& r : before) {
            if (!r.startOfMessage())
                continue;
            started = true;
            Bytes address{uint8_t(c.local.id >> 24), uint8_t(c.local.id >> 16), uint8_t(c.local.id >> 8),
                          uint8_t(c.local.id)};
            if (c.local.extension)
                address.push_back(*c.local.extension);
            EXPECT_EQ(hex(r.data), hex(address)) << describe(r);
            EXPECT_EQ(r.rxStatus & (CAN_29BIT_ID | ISO15765_ADDR_TYPE), c.flags) << describe(r);
        }
        EXPECT_TRUE(started) << describe(before);

        // On the wire: the request to the ECU's identifier (address byte first), the answer from
        // it, with the identifier width of the case.
        const auto heard = bus.untilMessages(c.local.id, 1, c.local.extension);
        const Transport device = transportOn(heard, c.remote.id, c.remote.extension);
        ASSERT_FALSE(device.messages.empty());
        EXPECT_EQ(hex(device.messages[0]), "22F190");
        for (const Received& f : device.frames) {
            EXPECT_EQ(f.rxStatus & CAN_29BIT_ID, c.connectFlags) << describe(f);
        }
        EXPECT_EQ(transportOn(heard, c.local.id, c.local.extension).messages.size(), 1u);
        ASSERT_EQ(pt.Disconnect(can.channel()), STATUS_NOERROR) << pt.lastError();
    }
    // The ECU of 6/14 answers a channel there; of all that went before, 6/14 carried nothing.
    IsoChannel iso614(pt);
    ASSERT_EQ(iso614.connect(monitor614.channel(), Descriptor::engineEcu()), STATUS_NOERROR)
        << pt.lastError();
    const auto vin = iso614.exchange({0x22, 0xF1, 0x90});
    ASSERT_TRUE(vin);
    EXPECT_EQ(hex(*vin), hex(join({0x62, 0xF1, 0x90}, text("WZL00000000000614"))));
    const auto heard614 = on614.untilMessages(kEcuResponse, 1);
    for (const Received& f : heard614) {
        EXPECT_TRUE(f.id == kEcuRequest || f.id == kEcuResponse) << describe(f);
    }
    EXPECT_EQ(pt.Close(monitor614.device()), STATUS_NOERROR);
}

// A functional request from one channel is answered by both ECUs; each answer reaches the channel
// of its address only, and an answer no channel is set up for reaches none.
TEST(E2E, IsoFunctionalRequestIsAnsweredByTwoEcusEachOnItsOwnChannel) {
    Stack stack({.scenario = deviceScenario("ecu = 6/14 engine\nvin = WZLENGINE00000001\n"
                                            "ecu = 6/14 transmission request 0x7E1 response 0x7E9\n"
                                            "vin = WZLGEARBOX0000002\n")});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel can(pt);
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
    IsoChannel engine(pt);
    ASSERT_EQ(engine.connect(can.channel(), Descriptor::engineEcu()), STATUS_NOERROR) << pt.lastError();
    const Bytes vinRequest{0x09, 0x02};
    const Bytes engineVin = join({0x49, 0x02, 0x01}, text("WZLENGINE00000001"));
    const Bytes gearboxVin = join({0x49, 0x02, 0x01}, text("WZLGEARBOX0000002"));

    struct Case {
        const char* what;
        bool gearboxChannel;
    };
    for (const Case c : {Case{"only the engine's pair set up", false}, Case{"both pairs set up", true}}) {
        SCOPED_TRACE(c.what);
        std::optional<IsoChannel> gearbox;
        if (c.gearboxChannel) {
            gearbox.emplace(pt);
            ASSERT_EQ(gearbox->connect(can.channel(), Descriptor::normal(0x7E9, 0x7E1)), STATUS_NOERROR)
                << pt.lastError();
        }
        // Segmented answers (20 bytes) from both at once: each needs the device's flow control.
        ASSERT_EQ(engine.send(isoMessage({kEcuFunctional, {}}, vinRequest, ISO15765_FRAME_PAD)),
                  STATUS_NOERROR)
            << pt.lastError();
        const auto answer = engine.nextReceived(10s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->id(), kEcuResponse);
        EXPECT_EQ(hex(answer->payload()), hex(engineVin));
        if (gearbox) {
            const auto other = gearbox->nextReceived(10s);
            ASSERT_TRUE(other);
            EXPECT_EQ(other->id(), 0x7E9u);
            EXPECT_EQ(hex(other->payload()), hex(gearboxVin));
        }
        // A physical request to the engine afterwards: its answer is the next thing the channel
        // receives, so nothing of the gearbox came in between.
        const auto next = engine.exchange({0x3E, 0x00});
        ASSERT_TRUE(next);
        EXPECT_EQ(hex(*next), "7E00");
        if (gearbox) {
            std::vector<IsoRecord> rest;
            gearbox->readOnce(rest, 4, 0);
            for (const IsoRecord& r : rest) {
                EXPECT_FALSE(r.received()) << describe(r);
            }
            ASSERT_EQ(gearbox->disconnect(), STATUS_NOERROR) << pt.lastError();
        }
    }
    EXPECT_EQ(pt.Close(can.device()), STATUS_NOERROR);
}

} // namespace
} // namespace hx::e2e
