#pragma once
// Facts about the process and the machine (debug-log header) and process start-up.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hx::platform {

// The process command line, arguments separated by single blanks.
std::string processCommandLine();
uint32_t processId();
std::string osName();           // e.g. "Debian GNU/Linux 12 (bookworm)"
std::string cpuBrand();         // processor brand string
std::optional<double> cpuGHz(); // nominal frequency, when known
uint64_t installedMemoryBytes();
bool is32BitProcessOn64BitOs(); // WOW64 on Windows; false on Linux

std::optional<std::string> environmentValue(const char* name);

// Starts a program detached from this process (no wait, own session, standard streams to
// /dev/null); false when it could not be started.
bool startDetachedProcess(const std::filesystem::path& program, const std::vector<std::string>& args);

// Creates a folder and its parents; true when it exists afterwards.
bool ensureDirectory(const std::filesystem::path& dir);

} // namespace hx::platform
