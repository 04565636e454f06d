#pragma once
// Names of the kernel objects behind named events, mutexes and flags.
#include <string>
#include <string_view>

namespace hx::platform::detail {

// The kernel object name for an object of a kind ("event", "mutex", "flag"). Events and mutexes
// keep their own name, so other programs find them by it; a flag has a name of its own kind so it
// can never meet an event of the same name. With $HX_RUNTIME_DIR set, every name is scoped to
// that folder, so that separate runs (parallel tests) never meet each other's objects, as the
// Linux objects, files in that folder, never do. A backslash, which the kernel reads as a
// namespace separator, is replaced.
std::wstring kernelObjectName(std::string_view kind, std::string_view name);

} // namespace hx::platform::detail
