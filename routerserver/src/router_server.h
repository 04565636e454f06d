#pragma once
// The router server process: owns the engine mutex, hosts the engine library, and serves Start and
// Stop over the control socket until its last client has gone.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "hx/platform/module.h"
#include "hx/platform/named.h"
#include "hx/platform/socket.h"
#include "hx/platform/sync.h"

namespace hx::routerserver {

class RouterServer {
public:
    struct Options {
        std::filesystem::path engineFolder; // the engine is loaded from here by full path
        std::filesystem::path controlSocket;
        std::chrono::milliseconds idleGrace;
        bool keepRunning = false; // do not end when the last client leaves (started by hand)
    };

    explicit RouterServer(Options options);
    ~RouterServer();

    // Takes the engine mutex (waiting while another server holds it), loads the engine, serves
    // until idle or told to quit, then unloads. Returns the process exit code.
    int run();

private:
    struct Client {
        std::unique_ptr<platform::StreamSocket> socket;
        std::thread thread;
        bool finished = false;
    };

    void acceptLoop();
    void serveClient(Client* client);
    void reapFinishedLocked();
    void waitUntilIdleOrQuit();
    void stopClients();

    Options options_;
    std::unique_ptr<platform::NamedMutex> engineMutex_;
    std::unique_ptr<platform::DynamicLibrary> engine_;
    platform::Event engineReady_{true};
    std::unique_ptr<platform::StreamListener> listener_;
    std::thread acceptor_;

    std::mutex mutex_; // guards clients_, active_, quit_; also the object's lock for Start and Stop
    std::condition_variable changed_;
    std::list<Client> clients_;
    unsigned active_ = 0;
    bool quit_ = false;
};

} // namespace hx::routerserver
