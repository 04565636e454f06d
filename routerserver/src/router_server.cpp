#include "router_server.h"

#include <string>

#include "hx/platform/clock.h"
#include "hx/routerserver/control.h"
#include "server_log.h"

namespace hx::routerserver {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kAnswerTimeout{2000};
// After unloading, give the engine's sockets a moment before the mutex lets the next server in.
constexpr uint32_t kAfterUnloadMs = 100;

bool sendLine(platform::StreamSocket& socket, std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    return socket.sendAll(std::as_bytes(std::span(line.data(), line.size())), kAnswerTimeout).status ==
           platform::IoStatus::Ok;
}

std::string millisText(milliseconds ms) {
    return std::to_string(ms.count()) + " ms";
}

} // namespace

RouterServer::RouterServer(Options options) : options_(std::move(options)) {}

RouterServer::~RouterServer() {
    if (listener_)
        listener_->shutdown();
    if (acceptor_.joinable())
        acceptor_.join();
    stopClients();
    if (engine_) {
        engine_.reset();
        platform::sleepMillis(kAfterUnloadMs);
    }
}

int RouterServer::run() {
    // One server at a time owns the engine.
    if (const int failed = takeEngineMutex(); failed != kExitNormal)
        return failed;
    loadEngine();
    // Ready even without an engine: clients then fail on the router-link connection, not here.
    engineReady_.set();

    listener_ = platform::listenLocal(options_.controlSocket);
    if (!listener_) {
        message("cannot listen on " + options_.controlSocket.string() + "; ending");
        return kExitNoControlSocket;
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
    waitUntilEnd();
    return kExitNormal;
}

int RouterServer::takeEngineMutex() {
    const auto name = std::string(kEngineMutexName);
    auto attempt = platform::tryAcquireNamedMutex(kEngineMutexName);
    if (attempt.failure == platform::NamedLockFailure::HeldByAnother) {
        // Another server holds the engine; it may be ending. Waiting longer than a client waits for
        // Start would serve nobody.
        message("waiting up to " + millisText(options_.mutexWait) + " for the router server that holds " +
                name);
        attempt = platform::tryAcquireNamedMutex(kEngineMutexName, options_.mutexWait);
    }
    switch (attempt.failure) {
    case platform::NamedLockFailure::None:
        engineMutex_ = std::move(attempt.mutex);
        return kExitNormal;
    case platform::NamedLockFailure::Unusable:
        message("cannot take the engine mutex " + name + ": " + attempt.reason + "; ending");
        return kExitMutexUnusable;
    case platform::NamedLockFailure::HeldByAnother:
        break;
    }
    message("another router server held " + name + " for " + millisText(options_.mutexWait) + "; ending");
    return kExitMutexHeld;
}

void RouterServer::loadEngine() {
    const auto enginePath = options_.engineFolder / platform::sharedLibraryFileName(kEngineLibraryName);
    std::string error;
    engine_ = platform::loadLibrary(enginePath, &error);
    if (!engine_) {
        message("cannot load " + enginePath.string() + ": " + error);
        return;
    }
    // The engine starts listening while it is loaded; if its port was taken (another session's
    // engine, say), clients would reach the wrong engine or none: Start must fail instead.
    const auto* port = static_cast<const int*>(engine_->symbol(kEngineRouterPortSymbol));
    if (port != nullptr && *port == 0) {
        engineFailure_ =
            "engine not listening on its router-link port (see " + std::string(kLogFileName) + ")";
        message("engine loaded from " + enginePath.string() + ", but it is not listening; Start will fail");
    } else if (port != nullptr) {
        message("engine loaded from " + enginePath.string() +
                "; router link on 127.0.0.1:" + std::to_string(*port));
    }
}

void RouterServer::waitUntilEnd() {
    platform::MutexLock lock(mutex_);
    // The client that started this server connects as soon as it listens: stay for it (bounded).
    const bool someoneCame =
        options_.keepRunning || lock.waitFor(changed_, options_.firstClientWait,
                                             [&]() HX_REQUIRES(mutex_) { return quit_ || served_ > 0; });
    if (!someoneCame)
        message("no client came within " + millisText(options_.firstClientWait) + "; ending");
    while (someoneCame && !quit_) {
        if (active_ > 0 || options_.keepRunning) {
            lock.wait(changed_,
                      [&]() HX_REQUIRES(mutex_) { return quit_ || (active_ == 0 && !options_.keepRunning); });
            continue;
        }
        // Nobody connected: wait a little for a client that re-opens at once (not after a refused Start).
        const auto grace = startFailed_ ? milliseconds{0} : options_.idleGrace;
        if (!lock.waitFor(changed_, grace, [&]() HX_REQUIRES(mutex_) { return quit_ || active_ > 0; }))
            break;
    }
    // Decided: from here on a connection is closed unanswered, so its client starts a new server.
    ending_ = true;
    listener_->shutdown();
}

void RouterServer::reapFinishedLocked() {
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (it->finished) {
            it->thread.join();
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void RouterServer::acceptLoop() {
    for (;;) {
        auto socket = listener_->accept(std::nullopt);
        if (!socket)
            return;
        platform::MutexLock lock(mutex_);
        reapFinishedLocked();
        if (ending_ || quit_)
            continue; // refused: the socket closes unanswered
        auto& client = clients_.emplace_back();
        client.socket = std::move(socket);
        ++active_;
        ++served_;
        client.thread = std::thread([this, c = &client] { serveClient(c); });
        changed_.notify_all();
    }
}

void RouterServer::answerStart(platform::StreamSocket& socket) {
    // Waits for the engine outside the lock so Stop and other clients are not held up.
    engineReady_.wait(kEngineReadyWait);
    platform::MutexLock lock(mutex_);
    if (engineFailure_.empty()) {
        sendLine(socket, kOkAnswer);
        return;
    }
    startFailed_ = true;
    message("Start refused: " + engineFailure_);
    sendLine(socket, std::string(kErrorAnswer) + " " + engineFailure_);
}

void RouterServer::serveClient(Client* client) {
    auto& socket = *client->socket;
    std::string line;
    for (;;) {
        std::byte c{};
        if (socket.recvSome({&c, 1}, std::nullopt).status != platform::IoStatus::Ok)
            break;
        if (static_cast<char>(c) != '\n') {
            line.push_back(static_cast<char>(c));
            if (line.size() > kMaxCommandLine) {
                sendLine(socket, kErrorAnswer);
                break;
            }
            continue;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == kStartCommand) {
            answerStart(socket);
        } else if (line == kStopCommand) {
            // The engine stays loaded until the process ends.
            platform::MutexLock lock(mutex_);
            sendLine(socket, kOkAnswer);
        } else if (line == kQuitCommand) {
            // Answered first: ending shuts every client connection down.
            sendLine(socket, kOkAnswer);
            platform::MutexLock lock(mutex_);
            quit_ = true;
            changed_.notify_all();
        } else {
            sendLine(socket, kErrorAnswer);
        }
        line.clear();
    }
    platform::MutexLock lock(mutex_);
    --active_;
    client->finished = true;
    changed_.notify_all();
}

void RouterServer::stopClients() {
    platform::MutexLock lock(mutex_);
    for (auto& client : clients_)
        client.socket->shutdown();
    std::list<Client> clients = std::move(clients_);
    lock.unlock();
    for (auto& client : clients)
        if (client.thread.joinable())
            client.thread.join();
}

} // namespace hx::routerserver
