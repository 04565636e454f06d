// What an ISO 15765 logical channel reports besides the messages it receives: a transmit
// indication for every message it sent (DataSize 0, the MsgHandle of that message, in order), the
// loopback echo of the whole message only with loopback on, and START_OF_MESSAGE with the sender's
// address when a segmented message begins.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iso15765_channel.h"

namespace hx::e2e {
namespace {

using namespace std::chrono_literals;

TEST(E2E, IsoTransmitIndicationsCarryTheHandleOfEachMessageInOrder) {
    Stack stack({.scenario = deviceScenario("ecu = 6/14 engine\n")});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel can(pt);
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    const IsoAddress ecu{kEcuRequest, {}};

    struct Case {
        const char* what;
        bool loopbackBeforeConnect; // on the physical channel, taken over by the logical connect
        bool loopbackAfterConnect;  // on the physical channel, passed on to its logical channels
        bool oneRequest;            // the three messages in one queue request, else one each
    };
    const Case cases[] = {
        {"loopback off, one request", false, false, true},
        {"loopback off, three requests", false, false, false},
        {"loopback on at connect", true, false, true},
        {"loopback switched on afterwards", false, true, false},
    };
    uint32_t handle = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
        if (c.loopbackBeforeConnect) {
            ASSERT_EQ(can.setConfig(kLoopbackParameter, 1), STATUS_NOERROR) << pt.lastError();
        }
        IsoChannel iso(pt);
        ASSERT_EQ(iso.connect(can.channel(), Descriptor::engineEcu()), STATUS_NOERROR) << pt.lastError();
        if (c.loopbackAfterConnect) {
            ASSERT_EQ(can.setConfig(kLoopbackParameter, 1), STATUS_NOERROR) << pt.lastError();
        }
        const bool loopback = c.loopbackBeforeConnect || c.loopbackAfterConnect;

        // A segmented request, a single frame and another segmented one (tester present answers
        // 7E 00; the others are refused by the ECU with a negative answer).
        const std::vector<Bytes> payloads = {counting(20, 0xA0), {0x3E, 0x00}, counting(300, 0xB0)};
        std::vector<uint32_t> handles;
        std::vector<Message> messages;
        for (const Bytes& p : payloads) {
            handles.push_back(++handle);
            messages.push_back(isoMessage(ecu, p, ISO15765_FRAME_PAD, handles.back()));
        }
        if (c.oneRequest) {
            ASSERT_EQ(iso.queue(messages), STATUS_NOERROR) << pt.lastError();
        } else {
            for (Message& m : messages) {
                ASSERT_EQ(iso.send(m), STATUS_NOERROR) << pt.lastError();
            }
        }
        // Per message an indication, an echo with loopback, and the ECU's answer.
        const size_t expected = payloads.size() * (loopback ? 3 : 2);
        const auto records = iso.read(expected, 10s);
        ASSERT_EQ(records.size(), expected) << describe(records);
        std::vector<uint32_t> indicated;
        std::vector<Bytes> echoed;
        size_t answers = 0;
        for (const IsoRecord& r : records) {
            EXPECT_EQ(r.protocol, kIso15765Logical) << describe(r);
            if (r.indication()) {
                EXPECT_EQ(r.rxStatus & (TX_MSG_TYPE | START_OF_MESSAGE), 0u) << describe(r);
                indicated.push_back(r.msgHandle);
            } else if (r.echo()) {
                EXPECT_EQ(r.id(), kEcuRequest) << describe(r);
                echoed.push_back(r.payload());
            } else {
                EXPECT_TRUE(r.received()) << describe(r);
                EXPECT_EQ(r.id(), kEcuResponse) << describe(r);
                ++answers;
            }
        }
        EXPECT_EQ(indicated, handles) << describe(records);
        EXPECT_EQ(answers, payloads.size()) << describe(records);
        if (loopback) {
            ASSERT_EQ(echoed.size(), payloads.size()) << describe(records);
            for (size_t i = 0; i < payloads.size(); ++i) {
                EXPECT_EQ(hex(echoed[i]), hex(payloads[i])) << "echo " << i;
            }
        } else {
            EXPECT_TRUE(echoed.empty()) << describe(records);
        }
        // Nothing more: no second indication for any message.
        std::vector<IsoRecord> extra;
        iso.readOnce(extra, 4, 200);
        EXPECT_TRUE(extra.empty()) << describe(extra);
        ASSERT_EQ(pt.Disconnect(can.channel()), STATUS_NOERROR) << pt.lastError();
    }
    EXPECT_EQ(pt.Close(can.device()), STATUS_NOERROR);
}

TEST(E2E, IsoStartOfMessageComesBeforeASegmentedMessageOnly) {
    Stack stack({.scenario = deviceScenario("ecu = 6/14 engine\n")});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel can(pt);
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
    IsoChannel iso(pt);
    ASSERT_EQ(iso.connect(can.channel(), Descriptor::engineEcu()), STATUS_NOERROR) << pt.lastError();

    struct Case {
        const char* what;
        Bytes request;
        bool segmented;
    };
    const Case cases[] = {
        {"single-frame answer", {0x3E, 0x00}, false},
        {"segmented answer (the VIN)", {0x22, 0xF1, 0x90}, true},
        {"single-frame answer again", {0x10, 0x01}, false},
    };
    uint32_t previousTime = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(iso.send(isoMessage({kEcuRequest, {}}, c.request, ISO15765_FRAME_PAD)), STATUS_NOERROR)
            << pt.lastError();
        std::vector<IsoRecord> before;
        const auto answer = iso.nextReceived(10s, &before);
        ASSERT_TRUE(answer);
        EXPECT_GT(answer->dataSize, 4u);
        std::vector<IsoRecord> starts;
        for (const IsoRecord& r : before) {
            if (r.startOfMessage())
                starts.push_back(r);
            else {
                EXPECT_TRUE(r.indication()) << describe(r);
            }
        }
        if (!c.segmented) {
            EXPECT_TRUE(starts.empty()) << describe(starts);
            continue;
        }
        ASSERT_EQ(starts.size(), 1u) << describe(before);
        const IsoRecord& start = starts[0];
        EXPECT_EQ(start.protocol, kIso15765Logical);
        EXPECT_EQ(start.rxStatus & (START_OF_MESSAGE | TX_MSG_TYPE | TX_INDICATION), START_OF_MESSAGE)
            << describe(start);
        EXPECT_EQ(start.dataSize, 4u);
        EXPECT_EQ(hex(start.data), "000007E8");
        EXPECT_GE(start.timestamp, previousTime);
        EXPECT_LE(start.timestamp, answer->timestamp);
        previousTime = answer->timestamp;
    }
    EXPECT_EQ(pt.Close(can.device()), STATUS_NOERROR);
}

} // namespace
} // namespace hx::e2e
