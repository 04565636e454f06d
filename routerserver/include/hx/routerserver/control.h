#pragma once
// The activation channel of the router server: a local socket in the runtime folder. A client sends
// one command per line and reads one answer line. The connection itself is the client's reference:
// the server ends once its last connection is gone (after a short grace period).
#include <chrono>
#include <cstddef>
#include <string_view>

namespace hx::routerserver {

inline constexpr std::string_view kControlSocketName = "HX_RouterServer.ctl";
// The server's messages and the engine's, in the runtime folder beside the control socket.
inline constexpr std::string_view kLogFileName = "HX_RouterServer.log";
// The longest path a local socket can be bound to (the socket address holds 108 bytes with the
// terminator); a runtime folder whose control socket path is longer cannot host the server.
inline constexpr size_t kMaxLocalSocketPath = 107;
inline constexpr std::string_view kServerProgramName = "HX_RouterServer";
inline constexpr std::string_view kEngineLibraryName = "VNI_Relay_Core";
inline constexpr std::string_view kEngineMutexName = "DUZMutex";
// An int the engine module exports: the router-link port it listens on, 0 when it could not listen.
inline constexpr std::string_view kEngineRouterPortSymbol = "VNI_Relay_Core_RouterPort";

// Commands and answers, each terminated by '\n'.
inline constexpr std::string_view kStartCommand = "Start"; // waits for the engine, then OK
inline constexpr std::string_view kStopCommand = "Stop";   // does nothing, OK
inline constexpr std::string_view kQuitCommand = "Quit";   // ends the server (stopping it by hand)
inline constexpr std::string_view kOkAnswer = "OK";
inline constexpr std::string_view kErrorAnswer = "ERROR"; // "ERROR <why>" when Start fails
inline constexpr size_t kMaxCommandLine = 64;
inline constexpr size_t kMaxAnswerLine = 256;

// Exit codes of the server.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitNoControlSocket = 1; // the control socket cannot be listened on
inline constexpr int kExitMutexUnusable = 3;   // the engine mutex cannot be taken at all
inline constexpr int kExitMutexHeld = 4;       // another server held the engine mutex too long

// Start waits this long for the engine to be loaded.
inline constexpr std::chrono::milliseconds kEngineReadyWait{20000};
// A server waits this long for another that holds the engine mutex, then ends: longer would be of no
// use to the client that started it, which waits no longer for Start.
inline constexpr std::chrono::milliseconds kEngineMutexWait = kEngineReadyWait;
// A server without clients yet waits this long for its first one (the library that started it
// connects as soon as it listens).
inline constexpr std::chrono::milliseconds kFirstClientWait{10000};
// After the last client leaves, the server waits this long for a new one before it ends.
inline constexpr std::chrono::milliseconds kDefaultIdleGrace{2000};

} // namespace hx::routerserver
