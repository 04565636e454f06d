// The commands a client sends a byte-bus module are whatever reaches the link: any sequence must
// be answered or refused without crashing, and every record the module reports must have its
// header. A node on the bus answers each message with a scrambled copy, so what the module hears
// goes through its checksum checks and filters too.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "byte_bus.h"
#include "device_module.h"
#include "simulated_device.h"
#include "vehicle.h"

namespace {
using namespace hx::engine;

class CheckingSink final : public NotificationSink {
public:
    void notify(uint8_t code, uint8_t, hx::wire::ByteView data) override {
        if (code != 6 || data.size() < 6 || data[0] != 0) {
            std::abort();
        }
    }
};

class Scrambler final : public ByteNode {
public:
    explicit Scrambler(ByteBus& bus) : bus_(bus) { bus_.attach(*this); }
    ~Scrambler() override { bus_.detach(*this); }
    void onMessage(const ByteMessage& m) override {
        if (m.kind != ByteMessage::Kind::Data || m.bytes.size() < 2 || ++answers_ > 64) {
            return;
        }
        ByteMessage answer{ByteMessage::Kind::Data, m.bytes, {}};
        answer.bytes[0] ^= 0x20;
        bus_.transmit(std::move(answer), this);
    }

private:
    ByteBus& bus_;
    std::atomic<int> answers_{0}; // periodic messages go out from the scheduler's thread
};

struct Target {
    uint8_t type;
    uint8_t resource;
    ByteBusKind kind;
    uint8_t pin;
};
constexpr Target kTargets[] = {
    {1, 1, ByteBusKind::KLine, 7},     {2, 1, ByteBusKind::KLine, 7},     {24, 0, ByteBusKind::KLine, 7},
    {11, 0, ByteBusKind::J1850Vpw, 2}, {12, 0, ByteBusKind::J1850Pwm, 2}, {18, 0, ByteBusKind::Sci, 7},
    {26, 1, ByteBusKind::GmUart, 9},   {25, 1, ByteBusKind::DiagH, 1},    {27, 0, ByteBusKind::J1708, 6},
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    static const DeviceFacts facts;
    SimulatedDevice device(facts);
    Scheduler scheduler;
    CheckingSink sink;
    const Target& t = kTargets[data[0] % std::size(kTargets)];
    Scrambler node(device.vehicle().byteBus(t.kind, t.pin));
    auto module = ModuleRegistry::builtIn().create(
        t.type, ModuleContext{device, sink, 1, t.resource, scheduler, BusClock::now()});
    if (!module) {
        std::abort();
    }
    // [command][length][data]... The initialisations wait for ECU answers (up to the windows the
    // input sets), so they are left out: they would only make the run slow.
    size_t at = 1;
    while (at + 2 <= size) {
        const uint8_t command = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        if (command != 23 && command != 25 && !(t.type == 24 && command == 17)) {
            module->handle(command, hx::wire::ByteView(data + at + 2, length));
        }
        at += 2 + length;
    }
    module.reset();
    scheduler.stop();
    return 0;
}
