#pragma once
// The router server process: owns the engine mutex, hosts the engine library, and serves Start and
// Stop over the control socket from its first client until its last client has gone.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "hx/platform/module.h"
#include "hx/platform/mutex.h"
#include "hx/platform/named.h"
#include "hx/platform/socket.h"
#include "hx/platform/sync.h"
#include "hx/routerserver/control.h"

namespace hx::routerserver {

class RouterServer {
public:
    struct Options {
        std::filesystem::path engineFolder; // the engine is loaded from here by full path
        std::filesystem::path controlSocket;
        std::chrono::milliseconds idleGrace;
        std::chrono::milliseconds mutexWait;       // for another server that holds the engine mutex
        std::chrono::milliseconds firstClientWait; // for the first client, once listening
        bool keepRunning = false;                  // do not end when the last client leaves (started by hand)
    };

    explicit RouterServer(Options options);
    ~RouterServer();

    // Takes the engine mutex (waiting, bounded, while another server holds it), loads the engine,
    // serves until idle or told to quit, then unloads. Returns the process exit code.
    int run();

private:
    struct Client {
        std::unique_ptr<platform::StreamSocket> socket;
        std::thread thread;
        bool finished = false;
    };

    int takeEngineMutex();
    void loadEngine();
    void acceptLoop();
    void serveClient(Client* client);
    void answerStart(platform::StreamSocket& socket);
    void reapFinishedLocked() HX_REQUIRES(mutex_);
    void waitUntilEnd();
    void stopClients();

    Options options_;
    std::unique_ptr<platform::NamedMutex> engineMutex_;
    std::unique_ptr<platform::DynamicLibrary> engine_;
    std::string engineFailure_; // set before listening: why Start cannot succeed
    platform::Event engineReady_{true};
    std::unique_ptr<platform::StreamListener> listener_;
    std::thread acceptor_;

    platform::Mutex mutex_; // guards what follows; also the object's lock for Start and Stop
    std::condition_variable changed_;
    std::list<Client> clients_ HX_GUARDED_BY(mutex_);
    unsigned active_ HX_GUARDED_BY(mutex_) = 0;
    unsigned served_ HX_GUARDED_BY(mutex_) = 0; // clients accepted so far
    bool quit_ HX_GUARDED_BY(mutex_) = false;
    bool ending_ HX_GUARDED_BY(mutex_) = false;      // decided to end: new connections are closed unanswered
    bool startFailed_ HX_GUARDED_BY(mutex_) = false; // a Start was refused: end as soon as no client is left
};

} // namespace hx::routerserver
