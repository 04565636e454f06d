/*
 * Starts the router server, or reuses one that is already running, through a local control socket.
 * It keeps the accepted connection as the sign that the server is up. One process-wide instance
 * guards its state with mutex_, and the Locked helpers expect the caller to hold it. start()
 * checks any kept connection, then rejects socket paths that are too long and platforms that
 * cannot run the server. It then loops: connect or launch, send the start command, and read one
 * bounded answer line. Only an exact OK answer keeps the socket. The last failure text is kept for
 * problem().
 */
#include "hx/passthru/device/router_server_client.h"
#include "hx/passthru/debug_log.h"

#include <algorithm>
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

// Caps a single connect try and the sending of the start command. The remaining overall time can
// shorten it further.
constexpr milliseconds kConnectAttempt{200};
// Spaces the connect polls after a launch, and the retry after a server closes without answering.
constexpr milliseconds kRetryPause{20};

// The sink may be empty. Every message is tagged as coming from StartRouterServer().
void note(const LinkLogSink& log, uint32_t level, const std::string& text) {
    if (log)
        log("StartRouterServer()", level, text);
}

// Clamped at zero, so a deadline that has passed gives a 0 ms wait rather than a negative one.
milliseconds left(Clock::time_point until) {
    return std::max(milliseconds{0}, std::chrono::duration_cast<milliseconds>(until - Clock::now()));
}

// complete stays false when reading stops on time-out, error, close or the length cap, so text may
// then be partial.
struct Answer {
    bool complete = false; // a whole line arrived
    std::string text;
};

// Reads one answer line (bounded) from the server.
Answer readAnswer(platform::StreamSocket& socket, Clock::time_point until) {
    Answer answer;
    // Reads byte by byte, so nothing after the newline is taken from the socket. Reaching
    // kMaxAnswerLine bytes without a newline ends the read with complete still false.
    while (answer.text.size() < routerserver::kMaxAnswerLine) {
        const auto wait = left(until);
        if (wait.count() <= 0)
            break;
        std::byte c{};
        // Each byte may wait only for what is left of the shared deadline.
        if (socket.recvSome({&c, 1}, wait).status != platform::IoStatus::Ok)
            break;
        if (static_cast<char>(c) == '\n') {
            answer.complete = true;
            break;
        }
        answer.text.push_back(static_cast<char>(c));
    }
    return answer;
}

} // namespace

RouterServerClient& RouterServerClient::instance() {
    // Function-local static: built on the first call and shared by every caller in the process.
    static RouterServerClient client;
    return client;
}

std::filesystem::path RouterServerClient::serverProgramPath() {
    // Next to the module that holds this code: the library's own folder, never the search path.
    static const int anchor = 0;
    return platform::modulePathOf(&anchor).parent_path() /
           platform::executableFileName(routerserver::kServerProgramName);
}

// A connection made for a different runtime directory counts as dead and is dropped. That way
// start() connects to the server for the current path.
bool RouterServerClient::aliveLocked() {
    if (!connection_)
        return false;
    if (socketPath_ != platform::runtimeDirectory() / routerserver::kControlSocketName) {
        connection_.reset();
        return false;
    }
    // The server never speaks unasked: anything but a time-out means it has gone away.
    std::byte probe{};
    // A zero-wait probe: Timeout means the peer is open and silent.
    const auto r = connection_->recvSome({&probe, 1}, milliseconds{0});
    if (r.status == platform::IoStatus::Timeout)
        return true;
    connection_.reset();
    return false;
}

bool RouterServerClient::isStarted() {
    platform::MutexLock lock(mutex_);
    return aliveLocked();
}

std::string RouterServerClient::problem() {
    platform::MutexLock lock(mutex_);
    return problem_;
}

// Returns false so that callers can return its result directly. The text stays available through
// problem() until the next start().
bool RouterServerClient::failLocked(const LinkLogSink& log, std::string why) {
    note(log, kSeverityError, why);
    problem_ = std::move(why);
    return false;
}

// Tries a running server first. Otherwise it launches one and polls the socket. Each launch raises
// *launches, which counts against start()'s attempt limit.
std::unique_ptr<platform::StreamSocket>
RouterServerClient::connectOrLaunch(const LinkLogSink& log, Clock::time_point until, int* launches) {
    if (auto socket = platform::connectLocal(socketPath_, std::min(kConnectAttempt, left(until))))
        return socket;
    const auto program = serverProgramPath();
    note(log, kSeverityComment, formatLogText("starting %s", program.string().c_str()));
    ++*launches;
    if (!platform::startDetachedProcess(program, {})) {
        note(log, kSeverityError, formatLogText("cannot start %s", program.string().c_str()));
        return nullptr;
    }
    // Polling stops at whichever comes first: the overall deadline, or kLaunchWindow after the
    // launch.
    const auto launchUntil = std::min(until, Clock::now() + kLaunchWindow);
    while (Clock::now() < launchUntil) {
        if (auto socket = platform::connectLocal(socketPath_, std::min(kConnectAttempt, left(launchUntil))))
            return socket;
        std::this_thread::sleep_for(kRetryPause);
    }
    return nullptr;
}

bool RouterServerClient::start(const LinkLogSink& log) {
    platform::MutexLock lock(mutex_);
    if (aliveLocked())
        return true;
    problem_.clear();
    const auto folder = platform::runtimeDirectory();
    const auto logFile = (folder / routerserver::kLogFileName).string();
    // Stored before the checks, so aliveLocked() and connectOrLaunch() use this path.
    socketPath_ = folder / routerserver::kControlSocketName;
    // Neither can be mended by waiting: say so at once.
    if (socketPath_.native().size() > routerserver::kMaxLocalSocketPath) {
        return failLocked(log, formatLogText("runtime folder path %s is too long for the router server's "
                                             "local socket (%zu bytes, at most %zu); choose a shorter "
                                             "HX_RUNTIME_DIR",
                                             folder.string().c_str(), socketPath_.native().size(),
                                             routerserver::kMaxLocalSocketPath));
    }
    if (const auto unusable = platform::namedObjectsProblem())
        return failLocked(log, "router server cannot run: " + *unusable);

    // attempts counts both launches and refusals. For example, one launch followed by one refusal
    // uses two.
    const auto until = Clock::now() + kStartBudget;
    int attempts = 0;
    std::string lastTrouble = "router server was not started";
    std::string refusal; // what a server said when it refused: the most telling of the troubles
    while (attempts < kMaxAttempts && Clock::now() < until) {
        auto socket = connectOrLaunch(log, until, &attempts);
        if (!socket) {
            // Started but silent: starting more of them would not help.
            return failLocked(log,
                              formatLogText("router server did not answer on %s (its messages are in %s)",
                                            socketPath_.string().c_str(), logFile.c_str()));
        }
        std::string command(routerserver::kStartCommand);
        command.push_back('\n');
        // If the send fails, control falls through to the closed-unanswered path below.
        if (socket->sendAll(std::as_bytes(std::span(command.data(), command.size())), kConnectAttempt)
                .status == platform::IoStatus::Ok) {
            const auto answer = readAnswer(*socket, until);
            // Only an exact, newline-terminated match succeeds. A cut-off line is handled like a
            // close.
            if (answer.complete && answer.text == routerserver::kOkAnswer) {
                note(log, kSeverityComment, "router server Start answered \"OK\"");
                // aliveLocked() later probes this kept connection to judge whether the server
                // still runs.
                connection_ = std::move(socket);
                return true;
            }
            if (answer.complete) {
                // A refusal: the server says why. Starting it again may help (it ends after refusing).
                ++attempts;
                refusal = formatLogText("router server Start answered \"%s\"", answer.text.c_str());
                note(log, kSeverityError, refusal);
                continue;
            }
        }
        // Closed unanswered: that server is ending. The next connection starts a new one.
        lastTrouble = "router server closed the connection without answering Start";
        note(log, kSeverityComment, lastTrouble);
        std::this_thread::sleep_for(kRetryPause);
    }
    // A refusal explains more than a silent close, so its text is reported when there was one.
    return failLocked(log,
                      (refusal.empty() ? lastTrouble : refusal) + " (its messages are in " + logFile + ")");
}

} // namespace hx::passthru
