// VNI_Relay_Core: the engine stand-in as the router server loads it. Loading starts the router
// link on the port of "VNI_Relay_Core32.ini" [TCP] Port; unloading stops every thread and closes
// every socket. No function of it is called.
#include <cstdio>
#include <memory>

#include "hx/engine/engine.h"
#include "hx/platform/profile.h"
#include "hx/wire/router.h"

// The router-link port the engine listens on, 0 when it could not listen. The router server reads it
// after loading this module, to fail its start rather than let clients reach another session's engine
// (or none) on a port that was taken.
extern "C" {
__attribute__((visibility("default"))) int VNI_Relay_Core_RouterPort = 0;
}

namespace {

uint16_t configuredRouterPort() {
    const int port =
        hx::platform::readProfileInt(hx::wire::kRouterProfileSection, hx::wire::kRouterProfileKey,
                                     hx::wire::kDefaultRouterPort, hx::wire::kRouterProfileFile);
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "VNI_Relay_Core: port %d in %s is not a TCP port; using %u\n", port,
                     std::string(hx::wire::kRouterProfileFile).c_str(),
                     unsigned{hx::wire::kDefaultRouterPort});
        return hx::wire::kDefaultRouterPort;
    }
    return static_cast<uint16_t>(port);
}

class LoadedEngine {
public:
    LoadedEngine() {
        const uint16_t port = configuredRouterPort();
        auto options = hx::engine::EngineOptions::fromEnvironment();
        options.memoryJournal = false; // nobody in this process can read it
        engine_ = std::make_unique<hx::engine::Engine>(hx::engine::scenarioFromEnvironment(), options);
        if (!engine_->journalFileOk()) {
            std::fprintf(stderr, "VNI_Relay_Core: cannot append to the journal %s\n",
                         options.journalFile->string().c_str());
        }
        if (!engine_->start(port)) {
            std::fprintf(stderr,
                         "VNI_Relay_Core: cannot listen on 127.0.0.1:%u (is another engine running?)\n",
                         unsigned{port});
            engine_.reset();
            return;
        }
        VNI_Relay_Core_RouterPort = port;
    }
    ~LoadedEngine() {
        VNI_Relay_Core_RouterPort = 0;
        if (engine_) {
            engine_->stop();
        }
    }
    LoadedEngine(const LoadedEngine&) = delete;
    LoadedEngine& operator=(const LoadedEngine&) = delete;

private:
    std::unique_ptr<hx::engine::Engine> engine_;
};

// Constructed when the library is loaded, destroyed when it is unloaded.
const LoadedEngine loadedEngine;

} // namespace
