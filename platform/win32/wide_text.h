#pragma once
// UTF-8 (what the interface speaks) to and from UTF-16 (what the wide Windows functions take).
#include <filesystem>
#include <string>
#include <string_view>

namespace hx::platform::detail {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);
// The text of the system's message for an error code, without its trailing line break.
std::string systemMessage(unsigned long error);

} // namespace hx::platform::detail
