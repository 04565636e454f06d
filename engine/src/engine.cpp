#include "hx/engine/engine.h"

#include "hx/platform/system.h"

#include "router_link.h"
#include "world.h"

namespace hx::engine {

EngineOptions EngineOptions::fromEnvironment() {
    EngineOptions options;
    if (const auto file = platform::environmentValue("HX_ENGINE_JOURNAL"); file && !file->empty()) {
        options.journalFile = *file;
    }
    return options;
}

struct Engine::Impl {
    Impl(const Scenario& scenario, const EngineOptions& options)
        : world(scenario, ModuleRegistry::builtIn(), options.journalFile, options.memoryJournal),
          router(world) {}
    World world;
    RouterLinkServer router;
    bool started = false;
};

Engine::Engine(Scenario scenario, EngineOptions options) : impl_(std::make_unique<Impl>(scenario, options)) {}

Engine::~Engine() {
    stop();
}

bool Engine::start(uint16_t routerPort) {
    if (impl_->started || !impl_->router.listen(routerPort)) {
        return false;
    }
    impl_->started = true;
    impl_->router.start();
    return true;
}

uint16_t Engine::routerPort() const {
    return impl_->router.port();
}

void Engine::stop() {
    impl_->router.stop();
}

std::optional<DeviceState> Engine::deviceState(std::string_view port) const {
    for (const auto& d : impl_->world.devices) {
        if (d->facts().port == port) {
            return d->snapshot();
        }
    }
    return std::nullopt;
}

std::vector<JournalEntry> Engine::journal() const {
    return impl_->world.journal.entries();
}

size_t Engine::journalSize() const {
    return impl_->world.journal.recorded();
}

std::optional<JournalEntry> Engine::waitForJournal(const std::function<bool(const JournalEntry&)>& match,
                                                   std::chrono::milliseconds bound, size_t from) const {
    return impl_->world.journal.waitFor(match, bound, from);
}

bool Engine::journalFileOk() const {
    return impl_->world.journal.fileOk();
}

} // namespace hx::engine
