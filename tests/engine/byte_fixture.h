#pragma once
// Drives one byte-bus module of the simulated device directly (its module commands, as the VNI
// link hands them over), collects the records it reports, and puts a scripted node on its bus in
// the place of an ECU.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "byte_bus.h"
#include "device_module.h"
#include "hx/wire/codes.h"
#include "simulated_device.h"
#include "vehicle.h"

namespace hx::engine::test {

using namespace std::chrono_literals;
using wire::Bytes;

// One record of a byte-bus module, split into its fields.
struct ByteRecord {
    uint8_t module = 0;
    uint8_t flags = 0;
    uint32_t time = 0;
    Bytes data;
};

class RecordSink final : public NotificationSink {
public:
    void notify(uint8_t code, uint8_t moduleId, wire::ByteView data) override {
        if (code != wire::notify::kRxCallBack || data.size() < 6) {
            ADD_FAILURE() << "unexpected notification " << int(code) << " of " << data.size() << " bytes";
            return;
        }
        {
            std::lock_guard lock(mutex_);
            records_.push_back(
                {moduleId, data[1], wire::getU32(data, 2), Bytes(data.begin() + 6, data.end())});
        }
        changed_.notify_all();
    }
    // The next record, waiting at most the bound for it.
    std::optional<ByteRecord> next(std::chrono::milliseconds bound = 2000ms) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, bound, [&] { return !records_.empty(); })) {
            return std::nullopt;
        }
        auto r = std::move(records_.front());
        records_.pop_front();
        return r;
    }
    // What arrived so far (immediate timing delivers before the sending call returns).
    std::vector<ByteRecord> take() {
        std::lock_guard lock(mutex_);
        std::vector<ByteRecord> out(records_.begin(), records_.end());
        records_.clear();
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ByteRecord> records_;
};

// A node on the bus that stands for the ECUs: it remembers what it heard and answers as scripted.
class ScriptedNode final : public ByteNode {
public:
    using Script = std::function<std::vector<ByteMessage>(const ByteMessage&)>;
    explicit ScriptedNode(ByteBus& bus, Script script = {}) : bus_(bus), script_(std::move(script)) {
        bus_.attach(*this);
    }
    ~ScriptedNode() override { bus_.detach(*this); }
    ScriptedNode(const ScriptedNode&) = delete;
    ScriptedNode& operator=(const ScriptedNode&) = delete;

    void onMessage(const ByteMessage& m) override {
        {
            std::lock_guard lock(mutex_);
            heard_.push_back(m);
        }
        changed_.notify_all();
        if (script_) {
            for (auto& answer : script_(m)) {
                bus_.transmit(std::move(answer), this);
            }
        }
    }
    void onSent(const ByteMessage& m) override {
        {
            std::lock_guard lock(mutex_);
            sent_.push_back(m);
        }
        changed_.notify_all();
    }
    void send(Bytes bytes) { bus_.transmit({ByteMessage::Kind::Data, std::move(bytes), {}}, this); }
    void send(ByteMessage m) { bus_.transmit(std::move(m), this); }
    // The first n messages heard, waiting at most two seconds for them (fewer when they did not come).
    std::vector<ByteMessage> heard(size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 2s, [&] { return heard_.size() >= n; });
        return {heard_.begin(), heard_.begin() + static_cast<std::ptrdiff_t>(std::min(n, heard_.size()))};
    }
    std::vector<ByteMessage> heardSoFar() {
        std::lock_guard lock(mutex_);
        return heard_;
    }
    // Its first n messages as the bus sent them (with their time stamps), waiting at most two
    // seconds for them: the bus tells the other nodes first when they attached first.
    std::vector<ByteMessage> sent(size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 2s, [&] { return sent_.size() >= n; });
        return {sent_.begin(), sent_.begin() + static_cast<std::ptrdiff_t>(std::min(n, sent_.size()))};
    }

private:
    ByteBus& bus_;
    Script script_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ByteMessage> heard_;
    std::vector<ByteMessage> sent_;
};

inline ByteMessage data(Bytes bytes) {
    return {ByteMessage::Kind::Data, std::move(bytes), {}};
}

// Initialize data: three zero bytes, the flags byte, the rate (big-endian); rate alone for the
// UART echo byte module.
inline Bytes byteInit(uint32_t rate, uint8_t flags = 0) {
    Bytes b{0, 0, 0, flags};
    wire::putU32(b, rate);
    return b;
}

class ByteModuleTest : public ::testing::Test {
protected:
    static constexpr uint8_t kModuleId = 7;

    // Opens a module of the type on the resource and initialises it; the bus is the one of kind
    // and pin. Extra scenario lines may set the bus's timing.
    void open(uint8_t type, uint8_t resource, const Bytes& init, std::string_view lines = "") {
        module.reset(); // the last one goes before its device
        const auto parsed = parseScenario("[device]\n" + std::string(lines));
        ASSERT_TRUE(parsed.scenario) << (parsed.errors.empty() ? "" : parsed.errors[0]);
        device = std::make_unique<SimulatedDevice>(parsed.scenario->devices.at(0));
        module = ModuleRegistry::builtIn().create(
            type, ModuleContext{*device, sink, kModuleId, resource, scheduler, epoch});
        ASSERT_TRUE(module) << "module type " << int(type) << " resource " << int(resource);
        ASSERT_TRUE(ok(wire::modcmd::kInitialize, init)) << "Initialize refused";
    }
    ByteBus& bus(ByteBusKind kind, uint8_t pin) { return device->vehicle().byteBus(kind, pin); }

    std::optional<Bytes> command(uint8_t code, wire::ByteView payload = {}) {
        return module->handle(code, payload);
    }
    std::optional<Bytes> ok(uint8_t code, wire::ByteView payload = {}) {
        auto r = command(code, payload);
        EXPECT_TRUE(r) << "command " << int(code) << " refused";
        return r;
    }
    bool refused(uint8_t code, wire::ByteView payload = {}) { return !command(code, payload); }
    // A pass filter on the first byte with the pattern.
    uint8_t passFirst(uint8_t pattern, uint8_t mask = 0xFF) {
        const auto r = ok(wire::modcmd::kStartFilter, Bytes{1, 1, pattern, mask});
        return r && r->size() == 1 ? (*r)[0] : 0;
    }
    uint32_t micros(BusClock::time_point t) const {
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(t - epoch).count());
    }

    const BusClock::time_point epoch = BusClock::now();
    // Declared so that the module goes first, then the sink and scheduler it uses, then the device.
    std::unique_ptr<SimulatedDevice> device;
    Scheduler scheduler;
    RecordSink sink;
    std::unique_ptr<DeviceModule> module;

    void TearDown() override {
        module.reset();
        scheduler.stop();
    }
};

namespace mt = wire::module;
namespace mc = wire::modcmd;

} // namespace hx::engine::test
