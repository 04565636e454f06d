#include "hx/engine/engine.h"

#include "router_link.h"
#include "world.h"

namespace hx::engine {

struct Engine::Impl {
    explicit Impl(const Scenario& scenario) : world(scenario, ModuleRegistry::builtIn()), router(world) {}
    World world;
    RouterLinkServer router;
    bool started = false;
};

Engine::Engine(Scenario scenario) : impl_(std::make_unique<Impl>(scenario)) {}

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

} // namespace hx::engine
