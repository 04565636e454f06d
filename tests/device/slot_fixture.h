#pragma once
// A device open on a scripted engine that plays protocol modules: it opens modules with fresh ids,
// answers Initialize, hands out filter and periodic handles, and can be told to refuse any command
// (error reply 255) or to stay silent. Received messages reach a recording callback.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "hx/passthru/device/device_zelmo.h"
#include "hx/wire/codes.h"
#include "scripted_peer.h"

namespace hx::passthru::test {

using namespace std::chrono_literals;
using hx::test::ReceivedMessage;
using hx::test::ScriptedPeer;

inline constexpr uint8_t kClient = 9;
inline constexpr uint8_t kAnalogModule = 0x21;
inline constexpr uint8_t kFirstModule = 0x40;

// One message a channel callback received (a copy of it).
struct Delivery {
    void* context = nullptr;
    uint32_t protocolId = 0;
    uint32_t rxStatus = 0;
    uint32_t txFlags = 0;
    uint32_t timestamp = 0;
    uint32_t extraDataIndex = 0;
    wire::Bytes data;
};

class SlotFixture : public ::testing::Test {
protected:
    void SetUp() override {
        peer.setHandler([this](const ReceivedMessage& m, ScriptedPeer& p) { answer(m, p); });
        ASSERT_EQ(device.openVniLinkForTest(peer.port(), true), STATUS_NOERROR);
    }
    void TearDown() override { device.vCloseDevice(); }

    // Commands the engine refuses with the error reply; commands it never answers.
    void refuse(uint8_t code) {
        std::lock_guard lock(mutex);
        refused.insert(code);
    }
    void allow(uint8_t code) {
        std::lock_guard lock(mutex);
        refused.erase(code);
    }
    void silence(uint8_t code) {
        std::lock_guard lock(mutex);
        silent.insert(code);
    }
    void setInitializeReply(wire::Bytes reply) {
        std::lock_guard lock(mutex);
        initializeReply = std::move(reply);
    }

    // The handle the engine handed out last.
    uint8_t lastHandle() {
        std::lock_guard lock(mutex);
        return static_cast<uint8_t>(nextHandle - 1);
    }

    size_t mark() { return peer.received().size(); }
    // The messages the device sent from mark on (waits briefly for n of them when asked).
    std::vector<ReceivedMessage> sentSince(size_t from, size_t atLeast = 0) {
        if (atLeast != 0)
            peer.waitForMessages(from + atLeast, 2000ms);
        auto all = peer.received();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }

    // Connects protocol on the default resources; the callback records into deliveries.
    uint32_t connect(uint32_t protocol, uint32_t flags, uint32_t baud, uint32_t* slot,
                     std::vector<uint32_t> resources = {}, uint32_t extra = 0) {
        return device.vConnectProtocol(protocol, flags, baud, 1, static_cast<uint32_t>(resources.size()),
                                       resources.empty() ? nullptr : resources.data(), &SlotFixture::record,
                                       this, slot, extra);
    }

    static void record(PASSTHRU_MSG* msg, void* context) {
        auto* self = static_cast<SlotFixture*>(context);
        Delivery d{context,
                   msg->ProtocolID,
                   msg->RxStatus,
                   msg->TxFlags,
                   msg->Timestamp,
                   msg->ExtraDataIndex,
                   wire::Bytes(msg->DataBuffer, msg->DataBuffer + msg->DataSize)};
        // A callback may change the data it was given: the next channel must not see that.
        if (msg->DataSize > 0)
            msg->DataBuffer[0] ^= 0xFF;
        {
            std::lock_guard lock(self->mutex);
            self->deliveries.push_back(std::move(d));
        }
        self->delivered.notify_all();
        if (self->onDelivery)
            self->onDelivery();
    }

    bool waitForDeliveries(size_t n, std::chrono::milliseconds timeout = 2000ms) {
        std::unique_lock lock(mutex);
        return delivered.wait_for(lock, timeout, [&] { return deliveries.size() >= n; });
    }
    std::vector<Delivery> takeDeliveries() {
        std::lock_guard lock(mutex);
        return std::exchange(deliveries, {});
    }

    // A message from the engine to the library, as the module with the given id reports it, and a
    // marker notification behind it: once the marker arrives, everything before it was dispatched.
    void notify(uint8_t module, const wire::Bytes& data, uint8_t code = wire::notify::kRxCallBack) {
        peer.send(code, 0, module, kClient, data);
    }
    void settle() {
        // The device reads its time stamp ... any awaited request works as a barrier: the reader
        // handled everything the engine sent before its reply.
        char serial[kDeviceTextSize];
        ASSERT_EQ(device.vGetSerialNum(0, serial), STATUS_NOERROR);
    }

    std::mutex mutex;
    std::condition_variable delivered;
    std::vector<Delivery> deliveries;
    std::function<void()> onDelivery;
    std::set<uint8_t> refused;
    std::set<uint8_t> silent;
    wire::Bytes initializeReply;
    uint8_t nextModule = kFirstModule;
    uint8_t nextHandle = 1;
    ScriptedPeer peer;
    CDeviceZelmo device{nullptr};

private:
    void answer(const ReceivedMessage& m, ScriptedPeer& p) {
        if (m.header.sequence == 0)
            return;
        wire::Bytes data;
        bool error = false;
        {
            std::lock_guard lock(mutex);
            if (silent.count(m.header.command) != 0)
                return;
            error = refused.count(m.header.command) != 0;
            switch (m.header.command) {
            case wire::cmd::kClientRegister:
                data = {kClient};
                break;
            case wire::cmd::kServerOpen:
                data = {m.data.at(0) == wire::module::kAnalog ? kAnalogModule : nextModule++};
                break;
            case wire::cmd::kSysMngrIoControl: {
                const uint8_t code = m.data.at(0);
                data =
                    code == wire::ctl::kReadSelfTestCodes ? wire::Bytes{code, 0} : wire::Bytes{code, 'T', 0};
                break;
            }
            case wire::modcmd::kInitialize:
                if (m.header.destination != kAnalogModule)
                    data = initializeReply;
                break;
            case wire::modcmd::kStartFilter:
            case wire::modcmd::kStartPeriodic:
                data = {nextHandle++};
                break;
            default:
                break;
            }
        }
        const auto reply = wire::replyCodeFor(m.header.command);
        p.send(error || !reply ? 255 : *reply, m.header.sequence, m.header.destination, m.header.source,
               error ? wire::Bytes{} : data);
    }
};

} // namespace hx::passthru::test
