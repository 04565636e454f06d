#pragma once
// The activation channel of the router server: a local socket in the runtime folder. A client sends
// one command per line and reads one answer line. The connection itself is the client's reference:
// the server ends once its last connection is gone (after a short grace period).
#include <chrono>
#include <string_view>

namespace hx::routerserver {

inline constexpr std::string_view kControlSocketName = "HX_RouterServer.ctl";
inline constexpr std::string_view kServerProgramName = "HX_RouterServer";
inline constexpr std::string_view kEngineLibraryName = "VNI_Relay_Core";
inline constexpr std::string_view kEngineMutexName = "DUZMutex";

// Commands and answers, each terminated by '\n'.
inline constexpr std::string_view kStartCommand = "Start"; // waits for the engine, then OK
inline constexpr std::string_view kStopCommand = "Stop";   // does nothing, OK
inline constexpr std::string_view kQuitCommand = "Quit";   // ends the server (stopping it by hand)
inline constexpr std::string_view kOkAnswer = "OK";
inline constexpr std::string_view kErrorAnswer = "ERROR";
inline constexpr size_t kMaxCommandLine = 64;

// Start waits this long for the engine to be loaded.
inline constexpr std::chrono::milliseconds kEngineReadyWait{20000};
// After the last client leaves, the server waits this long for a new one before it ends.
inline constexpr std::chrono::milliseconds kDefaultIdleGrace{2000};

} // namespace hx::routerserver
