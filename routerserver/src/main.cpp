// HX_RouterServer: hosts the router engine for every pass-thru library of this session.
//   HX_RouterServer                 run as the server (started by the library on demand)
//   HX_RouterServer --keep-running  run as the server and stay up without clients
//   HX_RouterServer --quit          ask a running server to end
//   HX_RouterServer /RegServer ...  accepted; prints what a Windows build would register
#include <iostream>
#include <string>
#include <string_view>

#include "hx/platform/module.h"
#include "hx/platform/named.h"
#include "hx/platform/socket.h"
#include "hx/platform/system.h"
#include "hx/routerserver/control.h"
#include "registration.h"
#include "router_server.h"
#include "server_log.h"

namespace {

using namespace hx;

int usage() {
    std::cerr
        << "usage: HX_RouterServer [--keep-running | --quit | /RegServer | /UnregServer | /RegServerPerUser "
           "| /UnregServerPerUser]\n";
    return 2;
}

std::filesystem::path controlSocketPath() {
    return platform::runtimeDirectory() / routerserver::kControlSocketName;
}

int askToQuit() {
    auto socket = platform::connectLocal(controlSocketPath(), std::chrono::milliseconds{1000});
    if (!socket) {
        std::cout << "no router server is running\n";
        return 0;
    }
    const std::string line = std::string(routerserver::kQuitCommand) + "\n";
    socket->sendAll(std::as_bytes(std::span(line.data(), line.size())), std::chrono::milliseconds{1000});
    char answer[8] = {};
    socket->recvSome(std::as_writable_bytes(std::span(answer, sizeof answer - 1)),
                     std::chrono::milliseconds{2000});
    std::cout << "router server asked to end\n";
    return 0;
}

// Tests may shorten the server's waits: HX_ROUTERSERVER_IDLE_MS for a returning client,
// HX_ROUTERSERVER_MUTEX_MS for another server that holds the engine mutex.
std::chrono::milliseconds waitFromEnvironment(const char* name, std::chrono::milliseconds fallback) {
    if (const auto text = platform::environmentValue(name)) {
        try {
            const long ms = std::stol(*text);
            if (ms >= 0 && ms <= 600000)
                return std::chrono::milliseconds{ms};
        } catch (const std::exception&) {
        }
    }
    return fallback;
}

// Runs as the server: its messages (and the engine's) go to the log in the runtime folder.
int serve(bool keepRunning, const std::filesystem::path& self) {
    // A folder that is not private cannot be trusted with the log nor the mutex: say so where the
    // server was started and end at once.
    if (const auto problem = platform::namedObjectsProblem()) {
        std::cerr << "HX_RouterServer: cannot run: " << *problem << "\n";
        return routerserver::kExitMutexUnusable;
    }
    const auto folder = platform::runtimeDirectory();
    const auto log = folder / routerserver::kLogFileName;
    if (!routerserver::sendMessagesTo(log))
        std::cerr << "HX_RouterServer: cannot write " << log.string() << "; messages stay here\n";
    const auto socketPath = controlSocketPath();
    if (socketPath.native().size() > routerserver::kMaxLocalSocketPath) {
        routerserver::message(
            "the runtime folder path " + folder.string() + " is too long for a local socket (" +
            std::to_string(socketPath.native().size()) + " bytes for the control socket, at most " +
            std::to_string(routerserver::kMaxLocalSocketPath) + "); ending");
        return routerserver::kExitNoControlSocket;
    }
    routerserver::message("starting");
    int code = 0;
    {
        routerserver::RouterServer server(
            {self.parent_path(), socketPath,
             waitFromEnvironment("HX_ROUTERSERVER_IDLE_MS", routerserver::kDefaultIdleGrace),
             waitFromEnvironment("HX_ROUTERSERVER_MUTEX_MS", routerserver::kEngineMutexWait),
             routerserver::kFirstClientWait, keepRunning});
        code = server.run();
    } // the engine is unloaded and the mutex released here
    routerserver::message("ended (" + std::to_string(code) + ")");
    return code;
}

} // namespace

int main(int argc, char** argv) {
    bool keepRunning = false;
    const auto self = platform::executablePath();
    // The command line decides first: registering must never take the engine mutex or load the engine.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (const auto which = routerserver::parseRegistrationSwitch(arg)) {
            routerserver::describeRegistration(*which, self.string(), std::cout);
            return 0;
        }
        if (arg == "--keep-running")
            keepRunning = true;
        else if (arg == "--quit")
            return askToQuit();
        else
            return usage();
    }
    return serve(keepRunning, self);
}
