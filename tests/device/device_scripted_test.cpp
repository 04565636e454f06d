// CDeviceZelmo on a VNI link to a scripted engine: what each operation puts on the wire, what it
// makes of the replies, and the device shared between threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "hx/passthru/device/device_zelmo.h"
#include "hx/wire/codes.h"
#include "scripted_peer.h"

namespace hx::passthru {
namespace {

using namespace std::chrono_literals;
using test::ReceivedMessage;
using test::ScriptedPeer;

// Client id the scripted engine hands out on register; every later request from the device must
// carry it as its source.
constexpr uint8_t kClient = 9;
// Module id the scripted engine answers a server open with; programming voltage requests are
// addressed to it and close names it again.
constexpr uint8_t kAnalogModule = 0x21;

// Puts the device on a VNI link to a ScriptedPeer whose handler answers each numbered request at
// once, so each test sees exactly the frames an operation sends and controls what comes back.
class ScriptedDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler goes in before the link opens, because opening itself waits for the register
        // and server open replies.
        peer.setHandler([this](const ReceivedMessage& m, ScriptedPeer& p) { answer(m, p); });
        ASSERT_EQ(device.openVniLinkForTest(peer.port(), true), STATUS_NOERROR);
    }
    // Some tests have already closed the device; a second close still returns STATUS_NOERROR, as
    // the end-to-end tests show.
    void TearDown() override { device.vCloseDevice(); }

    // The reply data for a control code: the code repeated, then what the test set (or a short text).
    void setControlReply(uint8_t code, wire::Bytes reply) {
        std::lock_guard lock(mutex);
        controlReplies[code] = std::move(reply);
    }

    // Builds the reply data by command: the client id for register, the module id for server open,
    // and for a control request a stored or default reply keyed on its first data byte; any other
    // command gets an empty reply.
    void answer(const ReceivedMessage& m, ScriptedPeer& p) {
        // Messages with sequence 0 expect no answer, like the unregister sent on close, so none is
        // sent.
        if (m.header.sequence == 0)
            return;
        wire::Bytes data;
        switch (m.header.command) {
        case wire::cmd::kClientRegister:
            data = {kClient};
            break;
        case wire::cmd::kServerOpen:
            data = {kAnalogModule};
            break;
        case wire::cmd::kSysMngrIoControl: {
            const uint8_t code = m.data.at(0);
            // setControlReply takes the same mutex, so the handler never reads the table while a
            // test is replacing an entry.
            std::lock_guard lock(mutex);
            const auto it = controlReplies.find(code);
            if (it != controlReplies.end())
                data = it->second;
            else if (code == wire::ctl::kReadSelfTestCodes)
                data = {code, 0};
            else
                data = {code, 'T', 0};
            break;
        }
        default:
            break;
        }
        // Commands with no known reply code are answered with 255; the request's sequence is
        // echoed so the device can match the reply to its waiting call.
        const auto reply = wire::replyCodeFor(m.header.command);
        p.send(reply ? *reply : 255, m.header.sequence, m.header.destination, m.header.source, data);
    }

    // The messages the device sent from the given position on.
    std::vector<ReceivedMessage> sentSince(size_t mark) {
        // The min clamps a mark past the end to an empty result instead of an out-of-range
        // iterator.
        auto all = peer.received();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
    }

    std::mutex mutex;
    std::map<uint8_t, wire::Bytes> controlReplies;
    ScriptedPeer peer;
    // Built with a null log pointer, unlike DeviceWorld, which passes its own DebugLog.
    CDeviceZelmo device{nullptr};
};

// Every setting sends exactly one control request to the system manager, from kClient, whose data
// is the control code followed by the flag byte, or the code alone for reset.
TEST_F(ScriptedDeviceTest, SettingsSendTheirControlCodeAndFlag) {
    struct Case {
        const char* what;
        std::function<uint32_t(CDeviceZelmo&)> operation;
        wire::Bytes request;
    };
    const Case cases[] = {
        {"enable Bluetooth discovery",
         [](CDeviceZelmo& d) { return d.vEnableBluetoothDiscovery(); },
         {25, 1}},
        {"disable Bluetooth discovery",
         [](CDeviceZelmo& d) { return d.vDisableBluetoothDiscovery(); },
         {25, 0}},
        {"session Bluetooth discovery",
         [](CDeviceZelmo& d) { return d.vSetSessionBluetoothDiscovery(); },
         {28, 1}},
        {"Bluetooth discovery off", [](CDeviceZelmo& d) { return d.vBTDiscovery(false); }, {25, 0}},
        {"ping on", [](CDeviceZelmo& d) { return d.vPingBT(true); }, {24, 1}},
        {"ping off", [](CDeviceZelmo& d) { return d.vPingBT(false); }, {24, 0}},
        {"AVL on", [](CDeviceZelmo& d) { return d.vAVLSetting(true); }, {31, 1}},
        {"reset", [](CDeviceZelmo& d) { return d.vReset(); }, {13}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The mark is taken per case so only this operation's frames are compared.
        const size_t mark = peer.received().size();
        EXPECT_EQ(c.operation(device), STATUS_NOERROR);
        const auto sent = sentSince(mark);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].header.command, wire::cmd::kSysMngrIoControl);
        EXPECT_EQ(sent[0].header.destination, wire::kSystemManagerId);
        EXPECT_EQ(sent[0].header.source, kClient);
        EXPECT_EQ(sent[0].data, c.request);
    }
}

// The voltage goes as a module initialize message with a leading 1, the pin and then the 32-bit
// value big-endian: 15000 is 0x00003A98, giving 00 00 3A 98.
TEST_F(ScriptedDeviceTest, ProgrammingVoltageGoesToTheAnalogModuleMostSignificantByteFirst) {
    struct Case {
        uint32_t pin;
        uint32_t millivolts;
        wire::Bytes request;
    };
    const Case cases[] = {
        {12, 15000, {1, 12, 0x00, 0x00, 0x3A, 0x98}},
        {12, 0xFFFFFFFF, {1, 12, 0xFF, 0xFF, 0xFF, 0xFF}},
        {9, 0xFFFFFFFE, {1, 9, 0xFF, 0xFF, 0xFF, 0xFE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pin " << c.pin << " value " << c.millivolts);
        const size_t mark = peer.received().size();
        EXPECT_EQ(device.vProgrammingVoltage(0, c.pin, c.millivolts), STATUS_NOERROR);
        const auto sent = sentSince(mark);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].header.command, wire::modcmd::kInitialize);
        EXPECT_EQ(sent[0].header.destination, kAnalogModule);
        EXPECT_EQ(sent[0].data, c.request);
    }
}

// The count in the reply is capped by the bytes that follow it: a count of 5 over two codes yields
// two, a count of 1 over two yields one.
TEST_F(ScriptedDeviceTest, SelfTestCodesNeverExceedWhatTheReplyHolds) {
    struct Case {
        wire::Bytes reply;
        std::vector<uint8_t> codes;
    };
    const Case cases[] = {
        {{29, 2, 0x11, 0x22}, {0x11, 0x22}},
        {{29, 5, 0x11, 0x22}, {0x11, 0x22}}, // announces more than it carries
        {{29, 1, 0x11, 0x22}, {0x11}},
        {{29, 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.reply));
        setControlReply(wire::ctl::kReadSelfTestCodes, c.reply);
        // 0xEE is a sentinel, so a count the device forgot to write would show up as a huge slice
        // and fail the comparison.
        uint8_t count = 0xEE;
        uint8_t codes[kSelfTestCodeCapacity] = {};
        ASSERT_EQ(device.vGetSelfTestErrorCode(&count, codes), STATUS_NOERROR);
        EXPECT_EQ(std::vector<uint8_t>(codes, codes + count), c.codes);
    }
    // A reply holding only the code and no count byte makes the call fail rather than report zero
    // codes.
    setControlReply(wire::ctl::kReadSelfTestCodes, {29});
    uint8_t count = 0;
    uint8_t codes[kSelfTestCodeCapacity] = {};
    EXPECT_EQ(device.vGetSelfTestErrorCode(&count, codes), ERR_FAILED);
}

// The reply text is split on commas and each part read as hex; an unreadable part or one wider
// than 32 bits becomes 0, and slots past the last part are zeroed, not left at 7.
TEST_F(ScriptedDeviceTest, DataStorageReadBranchesOnTheTextAndReadsBadPartsAsZero) {
    struct Case {
        const char* what;
        wire::Bytes reply;
        std::vector<uint32_t> values;
        std::optional<std::string> written; // the text of a write that follows, if any
    };
    // Builds the code, the text and a terminating zero; for example text("1a,") is {code, '1',
    // 'a', ',', 0}.
    const auto text = [](const std::string& t) {
        wire::Bytes b(t.size() + 2, 0);
        b[0] = wire::ctl::kReadDataStorage;
        std::copy(t.begin(), t.end(), b.begin() + 1);
        return b;
    };
    // "1ffffffff" needs 33 bits, so it reads as 0 while the next part still gives 5.
    const Case cases[] = {
        {"a list", text("1a,2b,"), {0x1a, 0x2b, 0, 0}, std::nullopt},
        {"a malformed part", text("1a,zz,3"), {0x1a, 0, 3, 0}, std::nullopt},
        {"a part too large", text("1ffffffff,5,"), {0, 5, 0, 0}, std::nullopt},
        {"only a comma", text(","), {0, 0, 0, 0}, std::nullopt},
        {"an empty text", text(""), {0, 0, 0, 0}, std::string("0,0,0,0,")},
        {"the code alone", {wire::ctl::kReadDataStorage}, {0, 0, 0, 0}, std::string("0,0,0,0,")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setControlReply(wire::ctl::kReadDataStorage, c.reply);
        const size_t mark = peer.received().size();
        uint32_t values[4] = {7, 7, 7, 7};
        ASSERT_EQ(device.vDataStorage(0x8007, values, 4), STATUS_NOERROR);
        EXPECT_EQ(std::vector<uint32_t>(values, values + 4), c.values);
        const auto sent = sentSince(mark);
        // Only an empty text, or a reply with no text at all, makes the device follow the read
        // with a write of four zeros as "0,0,0,0," with a terminating zero.
        ASSERT_EQ(sent.size(), c.written ? 2u : 1u);
        EXPECT_EQ(sent[0].data, wire::Bytes{wire::ctl::kReadDataStorage});
        if (c.written) {
            wire::Bytes expected{wire::ctl::kWriteDataStorage};
            expected.insert(expected.end(), c.written->begin(), c.written->end());
            expected.push_back(0);
            EXPECT_EQ(sent[1].data, expected);
        }
    }
    // A caller that asks for no values still never overwrites a store that holds some.
    setControlReply(wire::ctl::kReadDataStorage, text("1a,"));
    const size_t mark = peer.received().size();
    uint32_t none[1] = {7};
    // With a count of 0 nothing is written back and the caller's array is untouched, though the
    // read still goes out.
    EXPECT_EQ(device.vDataStorage(0x8007, none, 0), STATUS_NOERROR);
    EXPECT_EQ(sentSince(mark).size(), 1u);
    EXPECT_EQ(none[0], 7u);
}

// Close sends three messages in a fixed order: server close naming the analog module, a control
// setting ELM mode to 1, then an unregister with sequence 0 and no data.
TEST_F(ScriptedDeviceTest, CloseClosesTheAnalogModuleLeavesElmModeAndUnregisters) {
    const size_t mark = peer.received().size();
    ASSERT_EQ(device.vCloseDevice(), STATUS_NOERROR);
    // The unregister goes out without a reply to wait for: the peer may still be reading it.
    ASSERT_TRUE(peer.waitForMessages(mark + 3, 2000ms));
    const auto sent = sentSince(mark);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].header.command, wire::cmd::kServerClose);
    EXPECT_EQ(sent[0].data, wire::Bytes{kAnalogModule});
    EXPECT_EQ(sent[1].data, (wire::Bytes{wire::ctl::kSetElmMode, 1}));
    EXPECT_EQ(sent[2].header.command, wire::cmd::kServerUnregister);
    EXPECT_EQ(sent[2].header.sequence, 0);
    EXPECT_EQ(sent[2].header.source, kClient);
    EXPECT_EQ(sent[2].header.destination, wire::kSystemManagerId);
    EXPECT_TRUE(sent[2].data.empty());
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(device.vni(), nullptr);
}

// Runs a reader thread and a watcher thread against the device while the peer pushes frames and
// the test rebinds slots, then closes it under them; the reader must stop on ERR_FAILED and the
// watcher must see the client id reset.
TEST_F(ScriptedDeviceTest, OtherThreadsMayUseTheDeviceWhileItCloses) {
    // A thread that keeps reading, as the write pump keeps writing; frames from the device keep
    // arriving on the reader while the slots change.
    std::atomic<int> reads{0};
    std::promise<void> someReadsDone;
    auto reader = std::async(std::launch::async, [&] {
        for (;;) {
            char serial[kDeviceTextSize];
            if (device.vGetSerialNum(0, serial) != STATUS_NOERROR)
                return;
            // Compared with == so the promise is fulfilled exactly once; a second set_value on the
            // same promise would throw.
            if (++reads == 20)
                someReadsDone.set_value();
        }
    });
    // And one that only looks at the device's facts, as the API front end does.
    std::atomic<bool> closed{false};
    std::promise<void> watching;
    auto watcher = std::async(std::launch::async, [&] {
        int looks = 0;
        while (!closed.load()) {
            (void)device.clientId();
            // The first look fulfils the promise, so the close cannot start before the watcher is
            // actually running.
            if (++looks == 1)
                watching.set_value();
        }
        return looks;
    });
    // Sent with sequence 0 as unsolicited notifications; the loop rebinds slots 1 to 5 to three
    // module ids in turn, so frames arrive while bindings change.
    const wire::Bytes frame{0, 0, 0, 0, 0x12, 0x34};
    for (int i = 0; i < 50; ++i) {
        peer.send(wire::notify::kRxCallBack, 0, kAnalogModule, kClient, frame);
        device.bindSlotForTest(static_cast<uint32_t>(1 + i % 5), 5,
                               static_cast<uint8_t>(kAnalogModule + i % 3));
    }
    ASSERT_EQ(someReadsDone.get_future().wait_for(10s), std::future_status::ready);
    // The close must meet a watcher that is looking, not one the scheduler has not started yet.
    ASSERT_EQ(watching.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(device.vCloseDevice(), STATUS_NOERROR);
    closed.store(true);
    EXPECT_GT(watcher.get(), 0);
    // After close the client id reads as unassigned even to a thread that was reading it during
    // the close.
    EXPECT_EQ(device.clientId(), wire::kUnassignedClientId);
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    reader.get();
    EXPECT_GE(reads.load(), 20);
    char serial[kDeviceTextSize];
    EXPECT_EQ(device.vGetSerialNum(0, serial), ERR_FAILED);
}

} // namespace
} // namespace hx::passthru
