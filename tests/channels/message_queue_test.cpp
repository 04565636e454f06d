/*
 * Checks CMessageQueue as a bounded FIFO of PASSTHRU_MSG copies: fill flags, overflow that drops
 * the oldest and is reported once by the next read, reads that truncate to the caller's buffer,
 * refusal of inconsistent records, waits with deadlines, and sequence numbers in write order.
 * record builds a CAN message over a vector the caller owns, so that vector must outlive the
 * message until it is written.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hx/passthru/channels/message_queue.h"

namespace hx::passthru {
namespace {

using namespace std::chrono_literals;

// DataBufferSize equals DataSize, so the record is consistent; tests change one of them to provoke
// a refusal.
PASSTHRU_MSG record(std::vector<uint8_t>& data, uint32_t handle = 0) {
    PASSTHRU_MSG msg{};
    msg.ProtocolID = CAN;
    msg.MsgHandle = handle;
    msg.DataSize = static_cast<uint32_t>(data.size());
    msg.DataBuffer = data.data();
    msg.DataBufferSize = static_cast<uint32_t>(data.size());
    return msg;
}

TEST(MessageQueue, FlagsFollowTheFillLevel) {
    CMessageQueue queue(2);
    std::vector<uint8_t> data{1, 2, 3, 4};
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_FALSE(queue.isFull());

    ASSERT_EQ(queue.write(record(data)).status, QueueStatus::Ok);
    EXPECT_FALSE(queue.isEmpty());
    EXPECT_FALSE(queue.isFull());
    ASSERT_EQ(queue.write(record(data)).status, QueueStatus::Ok);
    EXPECT_TRUE(queue.isFull());
    EXPECT_FALSE(queue.hasOverflowed());

    // A write to a full queue still returns Ok; it drops the oldest record and sets hasOverflowed.
    ASSERT_EQ(queue.write(record(data)).status, QueueStatus::Ok);
    EXPECT_TRUE(queue.hasOverflowed());
    EXPECT_EQ(queue.size(), 2u);

    // clear yields the last written sequence, which is present after writes, and it also resets
    // the overflow flag.
    ASSERT_TRUE(queue.clear());
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_FALSE(queue.isFull());
    EXPECT_FALSE(queue.hasOverflowed());
}

TEST(MessageQueue, OverflowDropsTheOldestAndIsReportedOnceByTheNextRead) {
    CMessageQueue queue; // the channels' capacity
    ASSERT_EQ(queue.capacity(), 4128u);
    std::vector<uint8_t> data{0, 0, 0, 0};
    // 4129 writes into 4128 slots give exactly one overflow, which drops handle 1.
    for (uint32_t i = 1; i <= 4129; ++i) {
        ASSERT_EQ(queue.write(record(data, i)).status, QueueStatus::Ok);
    }
    EXPECT_EQ(queue.size(), 4128u);

    std::vector<PASSTHRU_MSG> out(4128);
    QueueReadResult first = queue.read(out.data(), 10);
    EXPECT_EQ(first.taken, 10u);
    EXPECT_TRUE(first.overflowed);
    EXPECT_EQ(out[0].MsgHandle, 2u); // message 1 was dropped
    EXPECT_EQ(out[9].MsgHandle, 11u);

    // 4128 - 10 = 4118 records remain. The first read already reported the overflow, so this one
    // does not.
    QueueReadResult second = queue.read(out.data(), 4128);
    EXPECT_FALSE(second.overflowed);
    EXPECT_EQ(second.taken, 4118u);
    EXPECT_EQ(out[4117].MsgHandle, 4129u); // the newest survived
}

TEST(MessageQueue, ReadCopiesWhatFitsAndKeepsTheReceivedLength) {
    CMessageQueue queue;
    std::vector<uint8_t> data{0x00, 0x00, 0x07, 0xE8, 0x02, 0x01, 0x00};
    PASSTHRU_MSG in = record(data, 7);
    in.RxStatus = 0x100;
    in.Timestamp = 1234;
    ASSERT_EQ(queue.write(in).status, QueueStatus::Ok);

    uint8_t small[5] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    PASSTHRU_MSG out{};
    out.DataBuffer = small;
    // A 4-byte buffer inside a 5-byte array: the fifth byte staying 0xAA shows that read copies
    // only DataBufferSize bytes, while DataSize still reports all 7.
    out.DataBufferSize = 4;
    ASSERT_EQ(queue.read(&out, 1).taken, 1u);
    EXPECT_EQ(out.DataSize, 7u);
    EXPECT_EQ(out.DataBufferSize, 4u);
    EXPECT_EQ(out.RxStatus, 0x100u);
    EXPECT_EQ(out.Timestamp, 1234u);
    EXPECT_EQ(out.MsgHandle, 7u);
    EXPECT_EQ(std::vector<uint8_t>(small, small + 5), (std::vector<uint8_t>{0x00, 0x00, 0x07, 0xE8, 0xAA}));
}

TEST(MessageQueue, RefusesARecordThatClaimsMoreDataThanItsBufferHolds) {
    CMessageQueue queue;
    std::vector<uint8_t> data(11);
    PASSTHRU_MSG msg = record(data);
    // Twelve bytes claimed over an 11-byte buffer, then a null buffer with size 1. Both are
    // refused and nothing is stored.
    msg.DataSize = 12;
    EXPECT_EQ(queue.write(msg).status, QueueStatus::InvalidMessage);
    msg.DataBuffer = nullptr;
    msg.DataSize = 1;
    EXPECT_EQ(queue.write(msg).status, QueueStatus::InvalidMessage);
    EXPECT_TRUE(queue.isEmpty());
}

TEST(MessageQueue, WaitForDataWakesOnArrivalAndOtherwiseEndsAtTheDeadline) {
    CMessageQueue queue;
    const auto start = std::chrono::steady_clock::now();
    // On an empty queue, waitForData returns false only once the deadline has passed.
    EXPECT_FALSE(queue.waitForData(start + 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

    std::vector<uint8_t> data{1};
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        queue.write(record(data));
    });
    // Returns true once the writer's record arrives about 20 ms in; the 30 s deadline only bounds
    // a failing run.
    EXPECT_TRUE(queue.waitForData(std::chrono::steady_clock::now() + 30s));
    writer.join();
}

TEST(MessageQueue, SequencesFollowTheWriteOrderAndClearReportsTheLast) {
    CMessageQueue queue;
    std::vector<uint8_t> data{1};
    EXPECT_EQ(queue.write(record(data)).sequence, 1u);
    EXPECT_EQ(queue.write(record(data)).sequence, 2u);
    // takeOne removes the oldest record. clear then reports 2, the last sequence written, even
    // though record 2 was still queued.
    std::optional<StoredMsg> first = queue.takeOne();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sequence, 1u);
    EXPECT_EQ(queue.clear(), std::optional<uint64_t>(2));
    EXPECT_FALSE(queue.takeOne());
}

} // namespace
} // namespace hx::passthru
