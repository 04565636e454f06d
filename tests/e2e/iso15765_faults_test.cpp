// Transfers that cannot finish end, rather than hang: an ECU that stops sending consecutive frames
// or never sends flow control, and a device that goes away in the middle of a long answer.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hx/wire/codes.h"
#include "iso15765_channel.h"

namespace hx::e2e {
namespace {

using namespace std::chrono_literals;

// The engine ECU stops its segmented answers after two consecutive frames; the gearbox ECU never
// answers at all, not even with flow control. The device gives both transfers up after 200 ms.
TEST(E2E, IsoTransfersWithAnEcuThatStopsEndAndTheChannelGoesOn) {
    Stack stack({.scenario = deviceScenario("iso15765_timeout_ms = 200\n"
                                            "ecu = 6/14 engine stall_after 2\n" +
                                            didLine(0x0106, counting(97, 0x40)) +
                                            "ecu = 6/14 gearbox request 0x7E1 response 0x7E9 silent\n")});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel can(pt);
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
    BusMonitor bus(can);
    ASSERT_EQ(bus.listen(), STATUS_NOERROR) << pt.lastError();
    IsoChannel engine(pt);
    ASSERT_EQ(engine.connect(can.channel(), Descriptor::engineEcu()), STATUS_NOERROR) << pt.lastError();
    IsoChannel gearbox(pt);
    ASSERT_EQ(gearbox.connect(can.channel(), Descriptor::normal(0x7E9, 0x7E1)), STATUS_NOERROR)
        << pt.lastError();

    // Receiving: the first frame is reported, the message never comes, the read ends with no
    // message, and the next request is answered (by a single frame).
    ASSERT_EQ(engine.send(isoMessage({kEcuRequest, {}}, {0x22, 0x01, 0x06}, ISO15765_FRAME_PAD)),
              STATUS_NOERROR)
        << pt.lastError();
    std::vector<IsoRecord> seen;
    const auto started = [&] {
        for (const IsoRecord& r : seen) {
            if (r.startOfMessage())
                return true;
        }
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!started() && std::chrono::steady_clock::now() < until)
        engine.readOnce(seen, 1, 500);
    ASSERT_TRUE(started()) << describe(seen);
    uint32_t code = STATUS_NOERROR;
    // Well past the device's 200 ms: the partial message is not delivered.
    EXPECT_FALSE(engine.nextReceived(1s, &seen, &code)) << describe(seen);
    EXPECT_TRUE(code == ERR_BUFFER_EMPTY || code == ERR_TIMEOUT) << code;
    const auto heard = bus.until(
        [](const std::vector<Received>& h) { return transportOn(h, kEcuResponse).frames.size() >= 3; });
    EXPECT_EQ(transportOn(heard, kEcuResponse).frames.size(), 3u) << "first frame and two consecutive frames";
    const auto next = engine.exchange({0x3E, 0x00});
    ASSERT_TRUE(next);
    EXPECT_EQ(hex(*next), "7E00");

    // Sending: a segmented request to the silent ECU gets no flow control and ends without an
    // indication; the single frame queued after it goes out and is the one indicated.
    ASSERT_EQ(gearbox.queue({isoMessage({0x7E1, {}}, counting(30, 0x22), ISO15765_FRAME_PAD, 7),
                             isoMessage({0x7E1, {}}, {0x3E, 0x00}, ISO15765_FRAME_PAD, 8)}),
              STATUS_NOERROR)
        << pt.lastError();
    const auto indications = gearbox.read(1, 10s);
    ASSERT_EQ(indications.size(), 1u);
    EXPECT_TRUE(indications[0].indication()) << describe(indications[0]);
    EXPECT_EQ(indications[0].msgHandle, 8u) << describe(indications[0]);
    const auto sent = bus.untilMessages(0x7E1, 1);
    const Transport toGearbox = transportOn(sent, 0x7E1);
    ASSERT_EQ(toGearbox.messages.size(), 1u);
    EXPECT_EQ(hex(toGearbox.messages[0]), "3E00");
    ASSERT_GE(toGearbox.frames.size(), 2u);
    EXPECT_EQ(toGearbox.frames[0].payload[0] >> 4, 1) << "the first frame, then nothing of that message";
    EXPECT_EQ(toGearbox.frames.size(), 2u);
    EXPECT_EQ(pt.Close(can.device()), STATUS_NOERROR);
}

// A slow bus makes the 4095-byte answer take seconds; the device goes away three seconds after the
// open, in the middle of it. The waiting read ends with the device gone, not with a time-out.
TEST(E2E, IsoTransferInterruptedByTheDeviceGoingAwayEndsWithAnError) {
    const LongAnswer largest = longAnswer(4095);
    Stack stack({.scenario = deviceScenario("bus = 6/14 10000 wire\nfault = disconnect after 3000\n"
                                            "ecu = 6/14 engine\n" +
                                            largest.lines)});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel can(pt);
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
    IsoChannel iso(pt);
    ASSERT_EQ(iso.connect(can.channel(), Descriptor::engineEcu()), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(iso.send(isoMessage({kEcuRequest, {}}, largest.request, ISO15765_FRAME_PAD)), STATUS_NOERROR)
        << pt.lastError();
    std::vector<IsoRecord> seen;
    uint32_t code = STATUS_NOERROR;
    for (int i = 0; i < 60 && code != ERR_DEVICE_NOT_CONNECTED; ++i) {
        const auto answer = iso.nextReceived(500ms, &seen, &code);
        ASSERT_FALSE(answer) << "the whole answer came before the device went: " << describe(*answer);
    }
    EXPECT_EQ(code, ERR_DEVICE_NOT_CONNECTED);
    bool started = false;
    for (const IsoRecord& r : seen)
        started = started || r.startOfMessage();
    EXPECT_TRUE(started) << "the answer had begun: " << describe(seen);
    const auto journal = stack.journal();
    EXPECT_TRUE(journal.waitFor(
        [](const hx::test::JournalEntry& e) {
            return e.isVni() && e.sent() && e.code == hx::wire::notify::kDeviceDisconnected;
        },
        1s));
    // The channel's calls end at once with the same code.
    EXPECT_EQ(iso.send(isoMessage({kEcuRequest, {}}, {0x3E, 0x00})), ERR_DEVICE_NOT_CONNECTED);
    std::vector<PASSTHRU_MSG> buffers(4);
    uint32_t count = static_cast<uint32_t>(buffers.size());
    EXPECT_EQ(pt.ReadMsgs(iso.channel(), buffers.data(), &count, 0), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(count, 0u) << "a refused read reports no message read";
    EXPECT_EQ(pt.Close(can.device()), ERR_DEVICE_NOT_CONNECTED);
}

} // namespace
} // namespace hx::e2e
