#pragma once
// A protocol module opened on the simulated device with VNI_Server_Open. Each module type lives
// in its own file and registers a factory with the ModuleRegistry; the VNI link routes every
// command addressed to a module id to that module.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "hx/wire/bytes.h"
#include "scheduler.h"

namespace hx::engine {

class SimulatedDevice;

// Where a module sends what it reports on its own (received frames, events); the VNI link
// delivers it to the registered client with sequence number 0.
class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    // May gather notifications and send them together at the next flush or when enough are
    // waiting; safe from any thread.
    virtual void notify(uint8_t code, uint8_t moduleId, wire::ByteView data) = 0;
    virtual void flush() {}
    // Journals something a module noticed that sends nothing (a transport message ended on the
    // wire); event is one word.
    virtual void note(uint8_t /*moduleId*/, std::string_view /*event*/) {}
};

struct ModuleContext {
    SimulatedDevice& device;
    NotificationSink& sink;
    uint8_t moduleId;
    uint8_t resource;
    Scheduler& scheduler; // the link's timer thread (periodic messages, statistics)
    std::chrono::steady_clock::time_point deviceEpoch; // time stamps count from here
};

class DeviceModule {
public:
    virtual ~DeviceModule() = default;
    // The reply data of a module request, or nullopt to answer with the error reply.
    virtual std::optional<wire::Bytes> handle(uint8_t command, wire::ByteView data) = 0;
};

using ModuleFactory = std::function<std::unique_ptr<DeviceModule>(const ModuleContext&)>;

class ModuleRegistry {
public:
    void add(uint8_t moduleType, ModuleFactory factory);
    // nullptr when no module of that type exists (the open is refused).
    std::unique_ptr<DeviceModule> create(uint8_t moduleType, const ModuleContext& context) const;
    // Every module type this build simulates.
    static const ModuleRegistry& builtIn();

private:
    std::map<uint8_t, ModuleFactory> factories_;
};

// Registration hooks of the module files.
void registerAnalogModule(ModuleRegistry& registry);
void registerCanModules(ModuleRegistry& registry);
void registerIso15765Modules(ModuleRegistry& registry);

} // namespace hx::engine
