#pragma once
// Activation of the router server, once per loaded library: connect to its control socket (starting
// the server program from this library's own folder when nothing answers) and call Start. The
// connection is kept for the library's life; it is the library's reference on the server.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "hx/passthru/device/link_log.h"
#include "hx/platform/mutex.h"
#include "hx/platform/socket.h"

namespace hx::passthru {

class RouterServerClient {
public:
    // Start waits up to 20 s for the engine, and the start as a whole gets the 1 s the library allows
    // its starting thread on top: after that the start has failed.
    static constexpr std::chrono::milliseconds kStartBudget{21000};
    // A started server binds its control socket within a fraction of a second; allow for a slow machine.
    static constexpr std::chrono::milliseconds kLaunchWindow{5000};
    // Servers started, or refusals taken, before the start is given up.
    static constexpr int kMaxAttempts = 3;

    static RouterServerClient& instance();

    // True while a live connection to the server is held.
    bool isStarted();
    // Connects (starting the server when needed) and calls Start, until "OK" comes. A server that
    // refuses, or ends without answering, is started again, within kStartBudget and kMaxAttempts.
    // False when no "OK" came: problem() then says why.
    bool start(const LinkLogSink& log);
    // Why the last start failed (empty after a success).
    std::string problem();

    // Path of the server program this library starts.
    static std::filesystem::path serverProgramPath();

private:
    RouterServerClient() = default;
    bool aliveLocked() HX_REQUIRES(mutex_);
    // A connection to a listening server, starting one when nothing listens; nullptr when none came.
    std::unique_ptr<platform::StreamSocket> connectOrLaunch(const LinkLogSink& log,
                                                            std::chrono::steady_clock::time_point until,
                                                            int* launches) HX_REQUIRES(mutex_);
    bool failLocked(const LinkLogSink& log, std::string why) HX_REQUIRES(mutex_);

    platform::Mutex mutex_;
    std::unique_ptr<platform::StreamSocket> connection_ HX_GUARDED_BY(mutex_);
    std::filesystem::path socketPath_ HX_GUARDED_BY(mutex_);
    std::string problem_ HX_GUARDED_BY(mutex_);
};

} // namespace hx::passthru
