#pragma once
// Where the server's messages go. The library starts the server with its standard streams closed, so
// the server sends its standard error (its own messages and the engine's) to HX_RouterServer.log in
// the runtime folder, where a user finds them.
#include <cstdint>
#include <filesystem>
#include <string>

namespace hx::routerserver {

// A log larger than this is moved to "<file>.1" when the next server starts.
inline constexpr std::uintmax_t kMaxLogBytes = std::uintmax_t{1} << 20;

// Appends standard error to the file from now on; false (standard error unchanged) when the file
// cannot be opened.
bool sendMessagesTo(const std::filesystem::path& file);

// One line "<local date and time> HX_RouterServer[<process id>]: <text>" on standard error.
void message(const std::string& text);

} // namespace hx::routerserver
