#include "router_server.h"

#include <iostream>
#include <string>

#include "hx/platform/clock.h"
#include "hx/routerserver/control.h"

namespace hx::routerserver {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kMutexRetry{1000};
constexpr milliseconds kAnswerTimeout{2000};
// After unloading, give the engine's sockets a moment before the mutex lets the next server in.
constexpr uint32_t kAfterUnloadMs = 100;

bool sendLine(platform::StreamSocket& socket, std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    return socket.sendAll(std::as_bytes(std::span(line.data(), line.size())), kAnswerTimeout).status ==
           platform::IoStatus::Ok;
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
    // One server at a time owns the engine; a second one waits here until the first has ended.
    while (!(engineMutex_ = platform::acquireNamedMutex(kEngineMutexName, kMutexRetry))) {
    }
    const auto enginePath = options_.engineFolder / platform::sharedLibraryFileName(kEngineLibraryName);
    std::string error;
    engine_ = platform::loadLibrary(enginePath, &error);
    if (!engine_)
        std::cerr << "HX_RouterServer: cannot load " << enginePath.string() << ": " << error << "\n";
    // Ready even without an engine: clients then fail on the router-link connection, not here.
    engineReady_.set();

    listener_ = platform::listenLocal(options_.controlSocket);
    if (!listener_) {
        std::cerr << "HX_RouterServer: cannot listen on " << options_.controlSocket.string() << "\n";
        return 1;
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
    waitUntilIdleOrQuit();
    return 0;
}

void RouterServer::waitUntilIdleOrQuit() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (quit_)
            return;
        if (active_ > 0 || options_.keepRunning) {
            changed_.wait(lock, [&] { return quit_ || (active_ == 0 && !options_.keepRunning); });
            continue;
        }
        // Nobody connected: wait a little for a client that re-opens at once.
        if (!changed_.wait_for(lock, options_.idleGrace, [&] { return quit_ || active_ > 0; }))
            return;
    }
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
        std::lock_guard lock(mutex_);
        reapFinishedLocked();
        if (quit_)
            return;
        auto& client = clients_.emplace_back();
        client.socket = std::move(socket);
        ++active_;
        client.thread = std::thread([this, c = &client] { serveClient(c); });
        changed_.notify_all();
    }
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
            // Waits for the engine outside the lock so Stop and other clients are not held up.
            engineReady_.wait(kEngineReadyWait);
            std::lock_guard lock(mutex_);
            sendLine(socket, kOkAnswer);
        } else if (line == kStopCommand) {
            // The engine stays loaded until the process ends.
            std::lock_guard lock(mutex_);
            sendLine(socket, kOkAnswer);
        } else if (line == kQuitCommand) {
            sendLine(socket, kOkAnswer);
            std::lock_guard lock(mutex_);
            quit_ = true;
            changed_.notify_all();
        } else {
            sendLine(socket, kErrorAnswer);
        }
        line.clear();
    }
    std::lock_guard lock(mutex_);
    --active_;
    client->finished = true;
    changed_.notify_all();
}

void RouterServer::stopClients() {
    std::unique_lock lock(mutex_);
    for (auto& client : clients_)
        client.socket->shutdown();
    std::list<Client> clients = std::move(clients_);
    lock.unlock();
    for (auto& client : clients)
        if (client.thread.joinable())
            client.thread.join();
}

} // namespace hx::routerserver
