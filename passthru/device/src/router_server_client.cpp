#include "hx/passthru/device/router_server_client.h"
#include "hx/passthru/debug_log.h"

#include <chrono>
#include <string>
#include <thread>

#include "hx/platform/module.h"
#include "hx/platform/named.h"
#include "hx/platform/system.h"
#include "hx/routerserver/control.h"

namespace hx::passthru {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A started server binds its control socket within a fraction of a second; allow for a slow machine.
constexpr milliseconds kLaunchWindow{5000};
constexpr milliseconds kConnectAttempt{200};
constexpr milliseconds kRelaunchPause{20};
// Start waits up to 20 s for the engine; the answer gets a little more.
constexpr milliseconds kStartAnswerWait = routerserver::kEngineReadyWait + milliseconds{1000};

void note(const LinkLogSink& log, uint32_t level, const std::string& text) {
    if (log)
        log("StartRouterServer()", level, text);
}

// Reads one answer line (bounded) from the server.
std::string readAnswer(platform::StreamSocket& socket, milliseconds wait) {
    std::string line;
    const auto until = Clock::now() + wait;
    while (line.size() < routerserver::kMaxCommandLine) {
        const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
        if (left.count() <= 0)
            break;
        std::byte c{};
        const auto got = socket.recvSome({&c, 1}, left);
        if (got.status != platform::IoStatus::Ok)
            break;
        if (static_cast<char>(c) == '\n')
            return line;
        line.push_back(static_cast<char>(c));
    }
    return {};
}

} // namespace

RouterServerClient& RouterServerClient::instance() {
    static RouterServerClient client;
    return client;
}

std::filesystem::path RouterServerClient::serverProgramPath() {
    // Next to the module that holds this code: the library's own folder, never the search path.
    static const int anchor = 0;
    return platform::modulePathOf(&anchor).parent_path() /
           platform::executableFileName(routerserver::kServerProgramName);
}

bool RouterServerClient::aliveLocked() {
    if (!connection_)
        return false;
    if (socketPath_ != platform::runtimeDirectory() / routerserver::kControlSocketName) {
        connection_.reset();
        return false;
    }
    // The server never speaks unasked: anything but a time-out means it has gone away.
    std::byte probe{};
    const auto r = connection_->recvSome({&probe, 1}, milliseconds{0});
    if (r.status == platform::IoStatus::Timeout)
        return true;
    connection_.reset();
    return false;
}

bool RouterServerClient::isStarted() {
    std::lock_guard lock(mutex_);
    return aliveLocked();
}

std::unique_ptr<platform::StreamSocket> RouterServerClient::connectOrLaunch(const LinkLogSink& log) {
    if (auto socket = platform::connectLocal(socketPath_, kConnectAttempt))
        return socket;
    const auto program = serverProgramPath();
    note(log, kSeverityComment, formatLogText("starting %s", program.string().c_str()));
    if (!platform::startDetachedProcess(program, {})) {
        note(log, kSeverityError, formatLogText("cannot start %s", program.string().c_str()));
        return nullptr;
    }
    const auto until = Clock::now() + kLaunchWindow;
    while (Clock::now() < until) {
        if (auto socket = platform::connectLocal(socketPath_, kConnectAttempt))
            return socket;
        std::this_thread::sleep_for(kRelaunchPause);
    }
    note(log, kSeverityError, "router server did not answer");
    return nullptr;
}

bool RouterServerClient::start(const LinkLogSink& log) {
    std::lock_guard lock(mutex_);
    if (aliveLocked())
        return true;
    socketPath_ = platform::runtimeDirectory() / routerserver::kControlSocketName;
    auto socket = connectOrLaunch(log);
    if (!socket)
        return true; // reported by the router-link connection that follows
    std::string command(routerserver::kStartCommand);
    command.push_back('\n');
    const auto sent =
        socket->sendAll(std::as_bytes(std::span(command.data(), command.size())), kConnectAttempt);
    if (sent.status != platform::IoStatus::Ok) {
        note(log, kSeverityError, "Start not sent to router server");
        return true;
    }
    const auto answer = readAnswer(*socket, kStartAnswerWait);
    note(log, answer == routerserver::kOkAnswer ? kSeverityComment : kSeverityError,
         formatLogText("router server Start answered \"%s\"", answer.c_str()));
    connection_ = std::move(socket);
    return true;
}

} // namespace hx::passthru
