// The ISO 15765 logical channel classes over a fake device: what they let through to the device,
// their parameters, and what they make of the records the device delivers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "hx/passthru/channels/library_sets.h"
#include "hx/passthru/channels/write_pump.h"
#include "hx/passthru/data_log.h"
#include "hx/passthru/logical/iso15765_fd_logical.h"
#include "hx/passthru/logical/iso15765_logical.h"
#include "logical_fixture.h"

namespace hx::passthru::test {
namespace {

using namespace iso15765;

constexpr uint32_t kLocal = 0x7E8;
constexpr uint32_t kRemote = 0x7E0;

struct Read {
    PASSTHRU_MSG msg;
    std::vector<uint8_t> data;
};

class Iso15765Test : public ::testing::Test {
protected:
    ~Iso15765Test() override { device.releaseWrites(); }

    ChannelContext context() {
        ChannelContext c;
        c.device = &device;
        c.pump = &pump;
        c.sets = &sets;
        c.dataLog = dataLog;
        return c;
    }
    template <class Channel>
    std::unique_ptr<Channel> connect(uint32_t protocol, const ISO15765_CHANNEL_DESCRIPTOR& d,
                                     uint32_t flags = 0, uint32_t extra = 0) {
        auto channel = std::make_unique<Channel>(context());
        uint32_t pins[] = {6, 14};
        EXPECT_EQ(
            channel->vConnect(protocol, flags, 500000, J1962_CONNECTOR, 2, pins, nullptr, nullptr, extra),
            STATUS_NOERROR);
        channel->vLogicalChannelFlowControl(&d);
        return channel;
    }
    std::unique_ptr<CISO15765_LOGICAL>
    classic(const ISO15765_CHANNEL_DESCRIPTOR& d = descriptor(kLocal, kRemote), uint32_t flags = 0) {
        return connect<CISO15765_LOGICAL>(0x9281, d, flags);
    }
    std::unique_ptr<CISO15765_FD_LOGICAL> fd(const ISO15765_CHANNEL_DESCRIPTOR& d = descriptor(kLocal,
                                                                                               kRemote)) {
        return connect<CISO15765_FD_LOGICAL>(0x9900, d, 0, 2000000);
    }

    static uint32_t queue(CProtocolBase& channel, std::vector<Msg*> msgs) {
        std::vector<PASSTHRU_MSG> batch;
        for (Msg* m : msgs) {
            batch.push_back(m->msg);
        }
        uint32_t count = static_cast<uint32_t>(batch.size());
        return channel.vWriteMsgs(batch.data(), &count, 0);
    }
    static uint32_t config(CProtocolBase& channel, uint32_t ioctl, std::vector<SCONFIG> pairs) {
        SCONFIG_LIST list{static_cast<uint32_t>(pairs.size()), pairs.data()};
        return channel.vIoctl(ioctl, &list, nullptr);
    }
    static uint32_t get(CProtocolBase& channel, uint32_t parameter, uint32_t* value) {
        SCONFIG pair{parameter, 0xDEAD};
        SCONFIG_LIST list{1, &pair};
        const uint32_t status = channel.vIoctl(GET_CONFIG, &list, nullptr);
        *value = pair.Value;
        return status;
    }
    static std::vector<Read> readAll(CProtocolBase& channel) {
        std::vector<Read> out;
        for (;;) {
            std::vector<uint8_t> buffer(4200);
            PASSTHRU_MSG msg{};
            msg.DataBuffer = buffer.data();
            msg.DataBufferSize = static_cast<uint32_t>(buffer.size());
            uint32_t count = 1;
            if (channel.vReadMsgs(&msg, &count, 0) != STATUS_NOERROR || count != 1) {
                return out;
            }
            buffer.resize(msg.DataSize);
            msg.DataBuffer = nullptr;
            out.push_back({msg, buffer});
        }
    }
    uint32_t slotOf(const CProtocolBase& channel) const { return channel.deviceChannel(); }

    FilterDevice device;
    CWritePump pump{std::chrono::seconds(60), std::chrono::seconds(60)};
    ChannelSetFactories sets = librarySetFactories();
    DataLog* dataLog = nullptr;
};

TEST_F(Iso15765Test, WhatMayBeQueued) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        uint32_t txFlags;
        uint32_t expected;
        uint32_t protocol = 0x200;
    };
    const Case cases[] = {
        {"20 bytes to the remote address", idAndLength(kRemote, 16), 0, STATUS_NOERROR},
        {"20 bytes elsewhere: no flow control there", idAndLength(0x7E1, 16), 0, ERR_NO_FLOW_CONTROL},
        {"a single frame goes anywhere", idAndLength(0x7E1, 7), 0, STATUS_NOERROR},
        {"one byte too many for a single frame", idAndLength(0x7E1, 8), 0, ERR_NO_FLOW_CONTROL},
        {"padding asked for", idAndLength(0x7DF, 2), ISO15765_FRAME_PAD, STATUS_NOERROR},
        {"the largest message", idAndLength(kRemote, 4095), 0, STATUS_NOERROR},
        {"one byte beyond it", idAndLength(kRemote, 4096), 0, ERR_INVALID_MSG},
        {"an identifier alone", idAndLength(kRemote, 0), 0, ERR_INVALID_MSG},
        {"TxFlags outside the list", idAndLength(kRemote, 2), 0x1000, ERR_INVALID_MSG},
        {"29-bit on an 11-bit channel", idAndLength(kRemote, 2), CAN_29BIT_ID, ERR_INVALID_MSG},
        {"an 11-bit identifier above 0x7FF", idAndLength(0x800, 2), 0, ERR_INVALID_MSG},
        {"a CAN message", idAndLength(kRemote, 2), 0, ERR_MSG_PROTOCOL_ID, CAN},
    };
    auto channel = classic();
    size_t accepted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Msg m(c.data, c.txFlags, c.protocol);
        EXPECT_EQ(queue(*channel, {&m}), c.expected);
        accepted += c.expected == STATUS_NOERROR ? 1 : 0;
    }
    ASSERT_TRUE(device.waitForSent(accepted));
    // A batch with one bad message queues none of it.
    Msg good(idAndLength(kRemote, 2)), bad(idAndLength(0x7E1, 9));
    EXPECT_EQ(queue(*channel, {&good, &bad}), ERR_NO_FLOW_CONTROL);
    EXPECT_EQ(device.sent().size(), accepted);
    EXPECT_EQ(channel->pendingTransmits(), accepted);
}

TEST_F(Iso15765Test, ExtendedAddressingAndCanFdSizes) {
    auto ext = classic(descriptor(kLocal, kRemote, 0x80, 0x80, 0xF1, 0x10));
    Msg full(idAnd(kRemote,
                   [] {
                       std::vector<uint8_t> p(4096, 0x55);
                       p[0] = 0x10;
                       return p;
                   }()),
             ISO15765_ADDR_TYPE);
    EXPECT_EQ(queue(*ext, {&full}), STATUS_NOERROR);
    Msg fullWithoutExt(full.data);
    EXPECT_EQ(queue(*ext, {&fullWithoutExt}), ERR_INVALID_MSG);
    Msg otherExtAddress(idAnd(kRemote, std::vector<uint8_t>(20, 0x11)), ISO15765_ADDR_TYPE);
    EXPECT_EQ(queue(*ext, {&otherExtAddress}), ERR_NO_FLOW_CONTROL);

    auto canFd = fd(descriptor(0x7E9, 0x7E1));
    struct Case {
        const char* what;
        uint32_t id;
        size_t payload;
        uint32_t txFlags;
        uint32_t expected;
    };
    const Case cases[] = {
        {"CAN FD frames: the largest message", 0x7E1, 4124, CAN_FD_FORMAT, STATUS_NOERROR},
        {"CAN FD frames: one byte more", 0x7E1, 4125, CAN_FD_FORMAT, ERR_INVALID_MSG},
        {"classic frames keep the classic limit", 0x7E1, 4096, 0, ERR_INVALID_MSG},
        {"a CAN FD single frame of 64 bytes goes anywhere", 0x7DF, 62, CAN_FD_FORMAT, STATUS_NOERROR},
        {"one byte more needs flow control", 0x7DF, 63, CAN_FD_FORMAT, ERR_NO_FLOW_CONTROL},
        {"classic frames: a single frame stays small", 0x7DF, 8, 0, ERR_NO_FLOW_CONTROL},
        {"flags the classic class refuses", 0x7DF, 2, 0x1000, STATUS_NOERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Msg m(idAndLength(c.id, c.payload), c.txFlags);
        EXPECT_EQ(queue(*canFd, {&m}), c.expected);
    }
    // A smaller transmit data length makes smaller single frames.
    ASSERT_EQ(config(*canFd, SET_CONFIG, {{kParamFdTxDataLength, 8}}), STATUS_NOERROR);
    Msg twelve(idAndLength(0x7DF, 8), CAN_FD_FORMAT), eleven(idAndLength(0x7DF, 7), CAN_FD_FORMAT);
    EXPECT_EQ(queue(*canFd, {&twelve}), ERR_NO_FLOW_CONTROL);
    EXPECT_EQ(queue(*canFd, {&eleven}), STATUS_NOERROR);
}

TEST_F(Iso15765Test, PeriodicMessagesAndFilters) {
    auto channel = classic();
    uint32_t id = 0;
    Msg twelve(idAndLength(0x7DF, 8)), eleven(idAnd(0x7DF, {0x02, 0x3E, 0x80, 0, 0, 0, 0})),
        can(idAndLength(0x7DF, 2), 0, CAN);
    EXPECT_EQ(channel->vStartPeriodicMsg(&twelve.msg, &id, 100, 2), ERR_INVALID_MSG);
    EXPECT_EQ(channel->vStartPeriodicMsg(&can.msg, &id, 100, 2), ERR_MSG_PROTOCOL_ID);
    EXPECT_EQ(channel->vStartPeriodicMsg(&eleven.msg, &id, 100, 2), STATUS_NOERROR);
    EXPECT_EQ(device.periodics().size(), 1u);
    uint32_t filter = 0;
    EXPECT_EQ(channel->vStartMsgFilter(PASS_FILTER, &eleven.msg, &eleven.msg, nullptr, &filter),
              ERR_NOT_SUPPORTED);
    EXPECT_EQ(channel->vStopMsgFilter(1), ERR_INVALID_FILTER_ID);
}

TEST_F(Iso15765Test, ParametersAreCheckedStoredAndForwardedOneByOne) {
    auto channel = classic();
    const std::pair<uint32_t, uint32_t> initial[] = {{kParamBs, 0},        {kParamStMin, 0},
                                                     {kParamBsTx, 0xFFFF}, {kParamStMinTx, 0xFFFF},
                                                     {kParamWftMax, 0},    {kParamPadValue, 0}};
    for (const auto& [parameter, value] : initial) {
        uint32_t got = 0;
        EXPECT_EQ(get(*channel, parameter, &got), STATUS_NOERROR) << parameter;
        EXPECT_EQ(got, value) << parameter;
    }
    struct Case {
        uint32_t parameter;
        uint32_t value;
        uint32_t expected;
    };
    const Case cases[] = {
        {kParamBs, 255, STATUS_NOERROR},
        {kParamBs, 256, ERR_INVALID_IOCTL_VALUE},
        {kParamBsTx, 0xFFFF, STATUS_NOERROR},
        {kParamBsTx, 0x100, ERR_INVALID_IOCTL_VALUE},
        {kParamStMinTx, 0x80F1, STATUS_NOERROR},
        {kParamStMinTx, 0x100, ERR_INVALID_IOCTL_VALUE},
        {kParamWftMax, 5, STATUS_NOERROR},
        {kParamPadValue, 0xAA, STATUS_NOERROR},
        {kParamLoopback, 1, ERR_NOT_SUPPORTED},
        {1 /* DATA_RATE */, 500000, ERR_NOT_SUPPORTED},
        {kParamFdTxDataLength, 8, ERR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        const size_t forwarded = device.configs().size();
        EXPECT_EQ(config(*channel, SET_CONFIG, {{c.parameter, c.value}}), c.expected) << c.parameter;
        EXPECT_EQ(device.configs().size(), forwarded + (c.expected == STATUS_NOERROR ? 1 : 0)) << c.parameter;
    }
    // Pairs in order until the first refusal; the ones before it stay applied on both sides.
    const size_t before = device.configs().size();
    EXPECT_EQ(config(*channel, SET_CONFIG, {{kParamBs, 8}, {kParamStMinTx, 0x8100}, {kParamStMin, 9}}),
              ERR_INVALID_IOCTL_VALUE);
    ASSERT_EQ(device.configs().size(), before + 1);
    EXPECT_EQ(device.configs().back().Parameter, kParamBs);
    EXPECT_EQ(device.configs().back().Value, 8u);
    uint32_t value = 0;
    EXPECT_EQ(get(*channel, kParamBs, &value), STATUS_NOERROR);
    EXPECT_EQ(value, 8u);
    EXPECT_EQ(get(*channel, kParamStMin, &value), STATUS_NOERROR);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(get(*channel, kParamLoopback, &value), ERR_NOT_SUPPORTED);
    EXPECT_EQ(config(*channel, SET_CONFIG, {}), ERR_FAILED);
    EXPECT_EQ(channel->vIoctl(GET_CONFIG, nullptr, nullptr), ERR_NULL_PARAMETER);

    // The class over CAN FD: its transmit data length, and BS_TX that can be set but not read.
    auto canFd = fd(descriptor(0x7E9, 0x7E1));
    EXPECT_EQ(get(*canFd, kParamFdTxDataLength, &value), STATUS_NOERROR);
    EXPECT_EQ(value, 64u);
    EXPECT_EQ(config(*canFd, SET_CONFIG, {{kParamFdTxDataLength, 10}}), ERR_INVALID_IOCTL_VALUE);
    EXPECT_EQ(config(*canFd, SET_CONFIG, {{kParamFdTxDataLength, 48}}), STATUS_NOERROR);
    EXPECT_EQ(get(*canFd, kParamFdTxDataLength, &value), STATUS_NOERROR);
    EXPECT_EQ(value, 48u);
    EXPECT_EQ(config(*canFd, SET_CONFIG, {{kParamBsTx, 4}}), STATUS_NOERROR);
    EXPECT_EQ(get(*canFd, kParamBsTx, &value), ERR_NOT_SUPPORTED);
}

TEST_F(Iso15765Test, TheParentsConfigurationReachesTheLogicalChannel) {
    auto channel = classic();
    auto canFd = fd(descriptor(0x7E9, 0x7E1));
    struct Case {
        const char* what;
        bool fdClass;
        SCONFIG pair;
        uint32_t expected;
        bool forwarded;
    };
    const Case cases[] = {
        {"loopback on", false, {kParamLoopback, 1}, STATUS_NOERROR, true},
        {"loopback 2", false, {kParamLoopback, 2}, ERR_INVALID_IOCTL_VALUE, false},
        {"0x805E 3", false, {kParam805E, 3}, STATUS_NOERROR, true},
        {"0x805E 1", false, {kParam805E, 1}, ERR_INVALID_IOCTL_VALUE, false},
        {"a data-phase rate means nothing over classic CAN",
         false,
         {kParamDataPhaseRate, 2000000},
         STATUS_NOERROR,
         false},
        {"a parameter of the CAN channel alone", false, {1, 250000}, STATUS_NOERROR, false},
        {"data-phase rate below the nominal rate",
         true,
         {kParamDataPhaseRate, 250000},
         ERR_NOT_SUPPORTED,
         false},
        {"data-phase rate not in the list",
         true,
         {kParamDataPhaseRate, 3000000},
         ERR_INVALID_IOCTL_VALUE,
         false},
        {"data-phase rate above the range",
         true,
         {kParamDataPhaseRate, 8000000},
         ERR_INVALID_IOCTL_VALUE,
         false},
        {"data-phase rate", true, {kParamDataPhaseRate, 4000000}, STATUS_NOERROR, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t forwarded = device.configs().size();
        CProtocolBase& target = c.fdClass ? static_cast<CProtocolBase&>(*canFd) : *channel;
        EXPECT_EQ(config(target, HX_IOCTL_LOGICAL_SET_CONFIG, {c.pair}), c.expected);
        ASSERT_EQ(device.configs().size(), forwarded + (c.forwarded ? 1 : 0));
        if (c.forwarded) {
            EXPECT_EQ(device.configs().back().Parameter, c.pair.Parameter);
            EXPECT_EQ(device.configs().back().Value, c.pair.Value);
        }
    }
    EXPECT_TRUE(channel->loopback());
    EXPECT_EQ(canFd->dataPhaseRate(), 4000000u);
}

TEST_F(Iso15765Test, OnlyMessagesForTheLocalAddressAreDelivered) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        uint32_t rxStatus;
        uint32_t protocol; // 0: the channel's own
        bool delivered;
    };
    const Case cases[] = {
        {"a message from the local address", idAnd(kLocal, {0x62, 0xF1, 0x90}), 0, 0, true},
        {"a message for another address", idAnd(0x7E9, {0x62, 0xF1, 0x90}), 0, 0, false},
        {"a raw frame", idAnd(kLocal, {0x02, 0x50, 0x03}), 0, 0x9001, false},
        {"a 29-bit message on an 11-bit channel", idAnd(kLocal, {0x50}), CAN_29BIT_ID, 0, false},
        {"an extended address the channel does not use", idAnd(kLocal, {0xF1, 0x50}), ISO15765_ADDR_TYPE, 0,
         false},
        {"the identifier alone", idAndLength(kLocal, 0), 0, 0, false},
        {"a first frame from the local address", idAndLength(kLocal, 0), START_OF_MESSAGE, 0, true},
        {"a first frame for another address", idAndLength(0x7E9, 0), START_OF_MESSAGE, 0, false},
        {"a first frame with data", idAndLength(kLocal, 2), START_OF_MESSAGE, 0, false},
    };
    auto channel = classic();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device.deliver(slotOf(*channel), c.data, c.rxStatus, c.protocol);
        const std::vector<Read> got = readAll(*channel);
        ASSERT_EQ(got.size(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            EXPECT_EQ(got[0].msg.ProtocolID, 0x200u);
            EXPECT_EQ(got[0].msg.RxStatus, c.rxStatus);
            EXPECT_EQ(got[0].data, c.data);
        }
    }

    // Extended addressing: the fifth byte is part of the address.
    auto ext = classic(descriptor(0x7E9, 0x7E1, 0x80, 0x80, 0xF1, 0x10));
    device.deliver(slotOf(*ext), idAnd(0x7E9, {0xF2, 0x50}), ISO15765_ADDR_TYPE);
    device.deliver(slotOf(*ext), idAnd(0x7E9, {0xF1}), START_OF_MESSAGE | ISO15765_ADDR_TYPE);
    device.deliver(slotOf(*ext), idAnd(0x7E9, {0xF1, 0x50}), ISO15765_ADDR_TYPE);
    const std::vector<Read> got = readAll(*ext);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].msg.RxStatus, START_OF_MESSAGE | ISO15765_ADDR_TYPE);
    EXPECT_EQ(got[0].data.size(), 5u);
    EXPECT_EQ(got[1].data, idAnd(0x7E9, {0xF1, 0x50}));

    // Both widths: a 29-bit message on a channel that takes both.
    auto both = classic(descriptor(0x18DAF110, 0x18DA10F1, 0x100, 0x100), CAN_ID_BOTH);
    device.deliver(slotOf(*both), idAnd(0x18DAF110, {0x50, 0x03}), CAN_29BIT_ID);
    EXPECT_EQ(readAll(*both).size(), 1u);

    // Over CAN FD, raw CAN FD frames stay with the CAN FD channel.
    auto canFd = fd();
    device.deliver(slotOf(*canFd), idAnd(kLocal, {0x02, 0x50, 0x03}), 0, 0x9880);
    device.deliver(slotOf(*canFd), idAnd(kLocal, {0x02, 0x50, 0x03}));
    EXPECT_EQ(readAll(*canFd).size(), 1u);
}

TEST_F(Iso15765Test, EachTransmitReportCarriesTheHandleOfTheMessageItReports) {
    for (const bool loopback : {false, true}) {
        SCOPED_TRACE(loopback ? "loopback on" : "loopback off");
        auto channel = classic();
        ASSERT_EQ(config(*channel, HX_IOCTL_LOGICAL_SET_CONFIG, {{kParamLoopback, loopback ? 1u : 0u}}),
                  STATUS_NOERROR);
        Msg first(idAnd(kRemote, {0x22, 0xF1, 0x90}), 0, 0x200, 11);
        Msg second(idAndLength(kRemote, 20), 0, 0x200, 12);
        // Both are queued before the device reports the first one sent.
        ASSERT_EQ(queue(*channel, {&first}), STATUS_NOERROR);
        ASSERT_EQ(queue(*channel, {&second}), STATUS_NOERROR);
        const uint32_t done = TX_MSG_TYPE | TX_INDICATION;
        device.deliver(slotOf(*channel), first.data, done);
        device.deliver(slotOf(*channel), second.data, done);
        // Reported again, or a report of a message this channel never sent: no indication.
        device.deliver(slotOf(*channel), first.data, done);
        device.deliver(slotOf(*channel), idAnd(kRemote, {0x3E, 0x00}), done);

        const std::vector<Read> got = readAll(*channel);
        std::vector<std::pair<uint32_t, uint32_t>> indications; // handle, size
        std::vector<std::vector<uint8_t>> echoes;
        for (const Read& r : got) {
            EXPECT_EQ(r.msg.ProtocolID, 0x200u);
            if (r.msg.RxStatus == TX_INDICATION) {
                indications.emplace_back(r.msg.MsgHandle, r.msg.DataSize);
            } else {
                EXPECT_EQ(r.msg.RxStatus, TX_MSG_TYPE);
                echoes.push_back(r.data);
            }
        }
        EXPECT_EQ(indications, (std::vector<std::pair<uint32_t, uint32_t>>{{11, 0}, {12, 0}}));
        if (loopback) {
            EXPECT_EQ(echoes, (std::vector<std::vector<uint8_t>>{first.data, second.data, first.data,
                                                                 idAnd(kRemote, {0x3E, 0x00})}));
        } else {
            EXPECT_TRUE(echoes.empty());
        }
        EXPECT_EQ(channel->pendingTransmits(), 0u);
    }
}

TEST_F(Iso15765Test, AMessageLostOnTheWayGivesUpItsHandle) {
    for (const bool fdClass : {false, true}) {
        SCOPED_TRACE(fdClass ? "over CAN FD" : "over CAN");
        std::unique_ptr<CIso15765Channel> channel;
        if (fdClass) {
            channel = fd();
        } else {
            channel = classic();
        }
        Msg lost(idAndLength(kRemote, 30), 0, 0x200, 1);
        Msg sent(idAndLength(kRemote, 31), 0, 0x200, 2);
        Msg next(idAndLength(kRemote, 30), 0, 0x200, 3);
        ASSERT_EQ(queue(*channel, {&lost, &sent}), STATUS_NOERROR);
        // The device ends a failed transfer without a report; the next one is reported.
        device.deliver(slotOf(*channel), sent.data, TX_MSG_TYPE | TX_INDICATION);
        ASSERT_EQ(queue(*channel, {&next}), STATUS_NOERROR);
        device.deliver(slotOf(*channel), next.data, TX_MSG_TYPE | TX_INDICATION);
        std::vector<uint32_t> handles;
        for (const Read& r : readAll(*channel)) {
            handles.push_back(r.msg.MsgHandle);
        }
        EXPECT_EQ(handles, (std::vector<uint32_t>{2, 3}));
    }
}

TEST_F(Iso15765Test, TheDataLogNamesTheBusOfEachRecord) {
    namespace fs = std::filesystem;
    std::random_device random;
    const fs::path folder = fs::temp_directory_path() / ("hx-iso-" + std::to_string(random()));
    fs::create_directories(folder);
    DataLog log;
    ASSERT_TRUE(log.open(folder / "data.log", 0xFF, folder / "lib.so", 1024));
    dataLog = &log;
    {
        auto channel = classic();
        const uint32_t slot = slotOf(*channel);
        device.deliver(slot, idAnd(kLocal, {0x50, 0x01}));
        device.deliver(slot, idAnd(0x7DF, {0x02, 0x3E, 0x00}), 0, 0x9001);
        // Neither a first-frame report nor a transmit report is a record of its own.
        device.deliver(slot, idAndLength(kLocal, 0), START_OF_MESSAGE);
        device.deliver(slot, idAnd(kRemote, {0x3E, 0x00}), TX_MSG_TYPE | TX_INDICATION);
        auto canFd = fd(descriptor(0x7E9, 0x7E1));
        device.deliver(slotOf(*canFd), idAnd(0x7E9, {0x62}));
    }
    log.close();
    std::ifstream in(folder / "data.log");
    std::vector<std::string> records;
    for (std::string line; std::getline(in, line);) {
        if (line.find(" DW") != std::string::npos) {
            records.push_back(line);
        }
    }
    fs::remove_all(folder);
    const auto has = [](const std::string& line, std::initializer_list<const char*> parts) {
        for (const char* part : parts) {
            if (line.find(part) == std::string::npos) {
                return false;
            }
        }
        return true;
    };
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(has(records[0], {"Channel 2 ", "DWISO15765,", "Rx", "07 E8 ", "50 01 "})) << records[0];
    EXPECT_TRUE(has(records[1], {"Channel 2 ", "DWCAN ", "07 DF ", "02 3E 00 "})) << records[1];
    EXPECT_TRUE(has(records[2], {"Channel 1 ", "DWISO15765_FD", "07 E9 ", "62 "})) << records[2];
}

} // namespace
} // namespace hx::passthru::test
