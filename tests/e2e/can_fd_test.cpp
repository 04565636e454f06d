// CAN FD frames of every length code through the exported functions: written to the device with
// their FD options and reported back as sent (loopback) with the same bytes and flags.
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "can_bus.h"
#include "hx/wire/codes.h"

namespace hx::e2e {
namespace {

TEST(E2E, CanFdFramesOfEveryLengthCodeGoOutAndComeBack) {
    Stack stack({.scenario = kEchoScenario});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel fd(pt);
    ASSERT_EQ(fd.open(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(fd.connect(FD_CAN_PS, 6, 14, 500000, CAN_ID_BOTH, 2000000), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(fd.setConfig(kLoopbackParameter, 1), STATUS_NOERROR) << pt.lastError();
    uint32_t rate = 0;
    ASSERT_EQ(fd.getConfig(0x805C, rate), STATUS_NOERROR) << pt.lastError();
    EXPECT_EQ(rate, 2000000u);
    const hx::test::EngineJournal journal = stack.journal();

    // The payload lengths of the 16 length codes.
    const uint32_t lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    for (size_t code = 0; code < std::size(lengths); ++code) {
        const uint32_t length = lengths[code];
        SCOPED_TRACE("length code " + std::to_string(code));
        Bytes payload(length);
        for (uint32_t i = 0; i < length; ++i)
            payload[i] = static_cast<uint8_t>(code * 16 + i);
        // Bit-rate switch on every other code; a 29-bit identifier on every third.
        const uint32_t flags =
            CAN_FD_FORMAT | (code % 2 ? CAN_FD_BRS : 0) | (code % 3 == 0 ? CAN_29BIT_ID : 0);
        const uint32_t id = (flags & CAN_29BIT_ID) ? 0x18DA10F1 + code : 0x600 + code;
        const size_t from = journal.size();
        ASSERT_EQ(fd.send(Message::can(id, payload, flags, FD_CAN_PS)), STATUS_NOERROR) << pt.lastError();
        const auto got = fd.read(1, std::chrono::seconds(5));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].protocol, FD_CAN_PS);
        EXPECT_EQ(got[0].rxStatus, TX_MSG_TYPE | flags) << describe(got[0]);
        EXPECT_EQ(got[0].id, id);
        EXPECT_EQ(got[0].dataSize, 4 + length);
        EXPECT_EQ(hex(got[0].payload), hex(payload));

        // On the VNI link: Write with [no-wait bit cleared][29-bit | BRS << 1 | FD << 2], the frame.
        const auto write = firstModuleRequest(journal, from, hx::wire::modcmd::kWriteMessages);
        ASSERT_TRUE(write);
        const Bytes expected{
            0x00,
            static_cast<uint8_t>(((flags & CAN_29BIT_ID) ? 1 : 0) | ((flags & CAN_FD_BRS) ? 2 : 0) | 4),
            static_cast<uint8_t>(id >> 24),
            static_cast<uint8_t>(id >> 16),
            static_cast<uint8_t>(id >> 8),
            static_cast<uint8_t>(id)};
        EXPECT_EQ(hex(*write->data()), hex(join(expected, payload)));
    }

    // A classic frame on the FD channel is answered by the ECU like on CAN.
    ASSERT_EQ(fd.filter(PASS_FILTER, Message::can(0x7FF, {}, 0, FD_CAN_PS),
                        Message::can(kEcuResponse, {}, 0, FD_CAN_PS)),
              STATUS_NOERROR)
        << pt.lastError();
    ASSERT_EQ(fd.send(Message::can(kEcuRequest, {0x01, 0x0C}, 0, FD_CAN_PS)), STATUS_NOERROR)
        << pt.lastError();
    const auto got = fd.read(2, std::chrono::seconds(5));
    ASSERT_EQ(got.size(), 2u) << describe(got);
    const Received& answer = got[0].echo() ? got[1] : got[0];
    EXPECT_EQ(answer.rxStatus, 0u) << describe(got);
    EXPECT_EQ(answer.protocol, FD_CAN_PS);
    EXPECT_EQ(answer.payload, (Bytes{0x41, 0x0C}));
    EXPECT_EQ(pt.Close(fd.device()), STATUS_NOERROR);
}

} // namespace
} // namespace hx::e2e
