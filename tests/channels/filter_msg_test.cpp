// The filter set against a fake device: what it asks the device for, which frames it passes, and
// that the reader thread's matching never waits for a device request.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "fake_device.h"
#include "hx/passthru/channels/filter_msg.h"
#include "hx/passthru/last_error.h"

namespace hx::passthru::test {
namespace {

using namespace std::chrono_literals;

// Owns its bytes, so DataBuffer stays valid as long as this Msg does. TxFlags and RxStatus both
// get flags, so one object serves as a filter argument and as a received frame.
struct Msg {
    std::vector<uint8_t> data;
    PASSTHRU_MSG msg{};
    explicit Msg(std::vector<uint8_t> bytes, uint32_t flags = 0, uint32_t protocol = CAN)
        : data(std::move(bytes)) {
        msg.ProtocolID = protocol;
        msg.TxFlags = flags;
        msg.RxStatus = flags;
        msg.DataSize = static_cast<uint32_t>(data.size());
        msg.DataBuffer = data.data();
        msg.DataBufferSize = msg.DataSize;
    }
};

// The device channel the filter set is bound to; the device files each filter under it.
constexpr uint32_t kSlot = 3;

class FilterSetTest : public ::testing::Test {
protected:
    void TearDown() override { device.releaseRequests(); }
    // Mask and pattern get the same flags, so the flag-equality check passes. The flow-control
    // message is null, which limits this helper to pass and block filters.
    uint32_t start(uint32_t type, std::vector<uint8_t> mask, std::vector<uint8_t> pattern,
                   uint32_t flags = 0) {
        Msg m(std::move(mask), flags);
        Msg p(std::move(pattern), flags);
        uint32_t id = 0;
        return filters.startFilter(type, &m.msg, &p.msg, nullptr, &id);
    }
    // Asks as the reader thread would, with usePass true and the other two flags fixed at true and
    // false.
    bool required(std::vector<uint8_t> frame, uint32_t rxStatus = 0, uint32_t protocol = CAN) {
        Msg f(std::move(frame), rxStatus, protocol);
        return filters.isMsgRequired(f.msg, true, true, false);
    }

    FakeDevice device;
    CFilterMsg filters{ChannelSetContext{&device, kSlot, nullptr}};
};

TEST_F(FilterSetTest, FramesPassOnlyThroughAMatchingPassFilterAndNoBlockFilter) {
    EXPECT_FALSE(required({0, 0, 7, 0xE8})) << "no filter passes nothing";
    // The mask keeps only the low three bits of byte 2 and all of byte 3, so a frame passes when
    // its first four bytes, masked, give 00 00 07 E8.
    ASSERT_EQ(start(PASS_FILTER, {0, 0, 7, 0xFF}, {0, 0, 7, 0xE8}), STATUS_NOERROR);
    ASSERT_EQ(start(PASS_FILTER, {0x1F, 0xFF, 0xFF, 0xFF}, {0x18, 0xDA, 0xF1, 0x10}, CAN_29BIT_ID),
              STATUS_NOERROR);
    // One byte longer than the pass filter, so it also needs byte 4 to be 0x7F. For example,
    // {0,0,7,E8,7F,1} matches both filters and is dropped, while {0,0,7,E8,02} escapes the block.
    ASSERT_EQ(start(BLOCK_FILTER, {0, 0, 7, 0xFF, 0xFF}, {0, 0, 7, 0xE8, 0x7F}), STATUS_NOERROR);
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        uint32_t rxStatus;
        uint32_t protocol;
        bool passes;
    };
    // On CAN the frame's CAN_29BIT_ID status must agree with the filter's flags; the ISO9141 case
    // passes the 11-bit filter despite a 29-bit status.
    const Case cases[] = {
        {"11-bit identifier of the pass filter", {0, 0, 7, 0xE8, 0x02}, 0, CAN, true},
        {"another identifier", {0, 0, 7, 0xE0, 0x02}, 0, CAN, false},
        {"a frame shorter than the pattern", {0, 0, 7}, 0, CAN, false},
        {"the same bytes as a 29-bit frame", {0, 0, 7, 0xE8, 0x02}, CAN_29BIT_ID, CAN, false},
        {"29-bit identifier of the 29-bit pass filter", {0x18, 0xDA, 0xF1, 0x10, 1}, CAN_29BIT_ID, CAN, true},
        {"its bytes as an 11-bit frame", {0x18, 0xDA, 0xF1, 0x10, 1}, 0, CAN, false},
        {"block beats pass", {0, 0, 7, 0xE8, 0x7F, 1}, 0, CAN, false},
        {"width not compared outside the CAN group", {0, 0, 7, 0xE8, 0x02}, CAN_29BIT_ID, ISO9141, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(required(c.frame, c.rxStatus, c.protocol), c.passes) << c.what;
    }
}

TEST_F(FilterSetTest, MalformedRequestsAreRefusedBeforeTheDeviceIsAsked) {
    struct Case {
        const char* what;
        std::vector<uint8_t> mask;
        std::vector<uint8_t> pattern;
        uint32_t maskFlags;
        uint32_t expected;
    };
    // Patterns of 0 and 13 bytes are refused here, while 1-byte and 4-byte patterns are accepted
    // elsewhere in this file.
    const Case cases[] = {
        {"13 pattern bytes", std::vector<uint8_t>(13, 0xFF), std::vector<uint8_t>(13, 0), 0, ERR_INVALID_MSG},
        {"no pattern bytes", {}, {}, 0, ERR_INVALID_MSG},
        {"sizes differ", {0, 0, 7}, {0, 0, 7, 0xE8}, 0, ERR_INVALID_MSG},
        {"flags differ", {0, 0, 7, 0xFF}, {0, 0, 7, 0xE8}, CAN_29BIT_ID, ERR_INVALID_MSG},
    };
    for (const Case& c : cases) {
        Msg m(c.mask, c.maskFlags);
        Msg p(c.pattern);
        uint32_t id = 0;
        EXPECT_EQ(filters.startFilter(PASS_FILTER, &m.msg, &p.msg, nullptr, &id), c.expected) << c.what;
    }
    Msg m({0, 0, 7, 0xFF});
    uint32_t id = 0;
    // A missing pattern is a null parameter. A flow-control filter without its third message is
    // one too, and a pass filter that carries a third message is invalid.
    EXPECT_EQ(filters.startFilter(PASS_FILTER, &m.msg, nullptr, nullptr, &id), ERR_NULL_PARAMETER);
    EXPECT_EQ(filters.startFilter(FLOW_CONTROL_FILTER, &m.msg, &m.msg, nullptr, &id), ERR_NULL_PARAMETER);
    EXPECT_EQ(filters.startFilter(PASS_FILTER, &m.msg, &m.msg, &m.msg, &id), ERR_INVALID_MSG);
    // None of the refused starts reached the device, so validation runs before any device request.
    EXPECT_TRUE(device.filters().empty());
}

TEST_F(FilterSetTest, FlowControlFiltersMustBeUniqueByIdentifier) {
    Msg mask({0xFF, 0xFF, 0xFF, 0xFF});
    Msg pattern({0, 0, 7, 0xE8});
    Msg flow({0, 0, 7, 0xE0});
    Msg otherPattern({0, 0, 7, 0xE9});
    Msg otherFlow({0, 0, 7, 0xE1});
    uint32_t id = 0;
    ASSERT_EQ(filters.startFilter(FLOW_CONTROL_FILTER, &mask.msg, &pattern.msg, &flow.msg, &id),
              STATUS_NOERROR);
    // Reusing the flow id with a new pattern is refused, and so is reusing the pattern with a new
    // flow id. Only a start where both differ is accepted.
    EXPECT_EQ(filters.startFilter(FLOW_CONTROL_FILTER, &mask.msg, &otherPattern.msg, &flow.msg, &id),
              ERR_NOT_UNIQUE);
    EXPECT_EQ(filters.startFilter(FLOW_CONTROL_FILTER, &mask.msg, &pattern.msg, &otherFlow.msg, &id),
              ERR_NOT_UNIQUE);
    EXPECT_EQ(filters.startFilter(FLOW_CONTROL_FILTER, &mask.msg, &otherPattern.msg, &otherFlow.msg, &id),
              STATUS_NOERROR);
    // Three bytes are refused for a flow-control filter, where four were accepted above.
    Msg shortPattern({0, 0, 7});
    EXPECT_EQ(filters.startFilter(FLOW_CONTROL_FILTER, &shortPattern.msg, &shortPattern.msg,
                                  &shortPattern.msg, &id),
              ERR_INVALID_MSG);
}

TEST_F(FilterSetTest, The66thFilterIsRefused) {
    for (uint32_t i = 0; i < kMaxFilters; ++i) {
        // Each filter gets a distinct one-byte pattern, so every one is stored on the device.
        ASSERT_EQ(start(PASS_FILTER, {0xFF}, {static_cast<uint8_t>(i)}), STATUS_NOERROR) << i;
    }
    EXPECT_EQ(start(PASS_FILTER, {0xFF}, {0xEE}), ERR_EXCEEDED_LIMIT);
    // The refused start never reached the device, which still holds exactly kMaxFilters filters.
    EXPECT_EQ(device.filters().size(), kMaxFilters);
}

TEST_F(FilterSetTest, TheFilterIdIsTheDevicesAndStopFollowsTheDevice) {
    Msg m({0, 0, 7, 0xFF});
    Msg p({0, 0, 7, 0xE8});
    uint32_t id = 0;
    ASSERT_EQ(filters.startFilter(PASS_FILTER, &m.msg, &p.msg, nullptr, &id), STATUS_NOERROR);
    ASSERT_EQ(device.filters().count(id), 1u);
    // The id handed back is the device's key, and the device filed the filter under kSlot with its
    // type.
    EXPECT_EQ(device.filters().at(id), std::make_pair(kSlot, PASS_FILTER));
    EXPECT_EQ(filters.stopFilter(id + 1), ERR_INVALID_FILTER_ID);

    // A refusal leaves the filter in force, so the application can try again.
    device.stopFilterResult = ERR_FAILED;
    EXPECT_EQ(filters.stopFilter(id), ERR_FAILED);
    EXPECT_TRUE(required({0, 0, 7, 0xE8}));
    device.stopFilterResult = STATUS_NOERROR;
    EXPECT_EQ(filters.stopFilter(id), STATUS_NOERROR);
    EXPECT_FALSE(required({0, 0, 7, 0xE8}));
    EXPECT_TRUE(device.filters().empty());
    EXPECT_EQ(filters.stopFilter(id), ERR_INVALID_FILTER_ID);

    // A device refusal of start comes back to the caller unchanged.
    device.filterResult = ERR_NOT_SUPPORTED;
    EXPECT_EQ(filters.startFilter(PASS_FILTER, &m.msg, &p.msg, nullptr, &id), ERR_NOT_SUPPORTED);
    EXPECT_FALSE(required({0, 0, 7, 0xE8})) << "a refused filter is not stored";
}

TEST_F(FilterSetTest, StopAllEmptiesTheSetOnTheDeviceToo) {
    ASSERT_EQ(start(PASS_FILTER, {0xFF}, {1}), STATUS_NOERROR);
    ASSERT_EQ(start(BLOCK_FILTER, {0xFF}, {2}), STATUS_NOERROR);
    filters.stopAll();
    EXPECT_TRUE(device.filters().empty());
    EXPECT_FALSE(required({1}));
    // A start right after stopAll succeeds.
    EXPECT_EQ(start(PASS_FILTER, {0xFF}, {1}), STATUS_NOERROR);
}

// Matching runs on the device reader thread: it must go on while a start or stop waits for the device.
TEST_F(FilterSetTest, MatchingGoesOnWhileARequestWaitsForTheDevice) {
    ASSERT_EQ(start(PASS_FILTER, {0xFF}, {1}), STATUS_NOERROR);
    // The id of the byte-1 filter, which the second half stops while the device holds its request.
    const uint32_t firstId = device.filters().begin()->first;
    device.holdRequests();
    std::future<uint32_t> starting =
        std::async(std::launch::async, [&] { return start(PASS_FILTER, {0xFF}, {2}); });
    // The device's count of filter requests includes the earlier start, so 2 means the new start
    // is now held inside the device. The match below therefore overlaps a pending request.
    ASSERT_TRUE(device.waitForFilterRequestsEntered(2));
    std::future<bool> matched = std::async(std::launch::async, [&] { return required({1}); });
    EXPECT_EQ(matched.wait_for(2s), std::future_status::ready) << "matching waited for the device";
    device.releaseRequests();
    EXPECT_EQ(starting.get(), STATUS_NOERROR);
    // The byte-1 filter stayed in force while the second start was pending.
    EXPECT_TRUE(matched.get());

    device.holdRequests();
    std::future<uint32_t> stopping =
        std::async(std::launch::async, [&] { return filters.stopFilter(firstId); });
    // 3 means the stop request is now held in the device.
    ASSERT_TRUE(device.waitForFilterRequestsEntered(3));
    std::future<bool> during = std::async(std::launch::async, [&] { return required({2}); });
    EXPECT_EQ(during.wait_for(2s), std::future_status::ready) << "matching waited for the device";
    device.releaseRequests();
    EXPECT_EQ(stopping.get(), STATUS_NOERROR);
    // The frame checked belongs to the byte-2 filter, which the pending stop does not touch, so it
    // matches both during and after the stop.
    EXPECT_TRUE(during.get());
}

} // namespace
} // namespace hx::passthru::test
