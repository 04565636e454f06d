#pragma once
// Activation of the router server, once per loaded library: connect to its control socket (starting
// the server program from this library's own folder when nothing answers) and call Start. The
// connection is kept for the library's life; it is the library's reference on the server.
#include <filesystem>
#include <memory>
#include <mutex>

#include "hx/passthru/device/link_log.h"
#include "hx/platform/socket.h"

namespace hx::passthru {

class RouterServerClient {
public:
    static RouterServerClient& instance();

    // True while a live connection to the server is held.
    bool isStarted();
    // Connects (starting the server when needed) and calls Start. False only when the starting
    // machinery itself failed; a server that cannot be reached shows up later as a refused
    // router-link connection, so the next open tries again.
    bool start(const LinkLogSink& log);

    // Path of the server program this library starts.
    static std::filesystem::path serverProgramPath();

private:
    RouterServerClient() = default;
    bool aliveLocked();
    std::unique_ptr<platform::StreamSocket> connectOrLaunch(const LinkLogSink& log);

    std::mutex mutex_;
    std::unique_ptr<platform::StreamSocket> connection_;
    std::filesystem::path socketPath_;
};

} // namespace hx::passthru
