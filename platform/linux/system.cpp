// Facts about the process and the machine, and starting programs detached from this one.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "../common/system_facts.h"
#include "hx/platform/system.h"
#include "spawn.h"

namespace hx::platform {

namespace {

// The value of the first "key<sep>value" line of a text file whose key matches.
std::optional<std::string> fileField(const char* path, std::string_view key, char separator) {
    // A missing or unreadable file reads as no lines, so the result is nullopt. Only the first
    // separator splits a line, so the value may itself contain the separator. Both sides go
    // through detail::trimBlanks before the key is compared and the value returned.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find(separator);
        if (at != std::string::npos && detail::trimBlanks(line.substr(0, at)) == key) {
            return detail::trimBlanks(line.substr(at + 1));
        }
    }
    return std::nullopt;
}

// Strips one pair of matching quotes, single or double, from both ends. A one-character text or
// ends that differ, as in "abc', come back unchanged.
std::string unquote(std::string text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

} // namespace

// /proc/self/cmdline ends each argument with a NUL. Trailing NULs are dropped and the inner ones
// become spaces, so "prog\0-v\0" reads "prog -v". An argument that itself holds spaces can no
// longer be told apart.
std::string processCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!raw.empty() && raw.back() == '\0') {
        raw.pop_back();
    }
    for (char& c : raw) {
        if (c == '\0') {
            c = ' ';
        }
    }
    return raw;
}

uint32_t processId() {
    return static_cast<uint32_t>(::getpid());
}

std::string osName() {
    // The first PRETTY_NAME line wins, with its quotes removed; without the file or the key the
    // name is "Linux".
    if (auto pretty = fileField("/etc/os-release", "PRETTY_NAME", '=')) {
        return unquote(*pretty);
    }
    return "Linux";
}

namespace detail {

std::string cpuBrandFromOs() {
    // Only the first "model name" line is read; when there is none the brand is empty.
    return fileField("/proc/cpuinfo", "model name", ':').value_or("");
}

std::optional<double> cpuGHzFromOs() {
    // Both cpufreq files are tried in this order and hold kHz, so 2400000 becomes 2.4 GHz. A
    // missing file, unparsable text or zero moves on to the next source.
    for (const char* path : {"/sys/devices/system/cpu/cpu0/cpufreq/base_frequency",
                             "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"}) {
        std::ifstream in(path);
        double kHz = 0;
        if (in >> kHz && kHz > 0) {
            return kHz / 1e6;
        }
    }
    if (auto mhz = fileField("/proc/cpuinfo", "cpu MHz", ':')) {
        char* end = nullptr;
        const double value = std::strtod(mhz->c_str(), &end);
        // A text strtod cannot parse leaves end at the start and is refused. Otherwise MHz are
        // scaled, so 3600.000 gives 3.6.
        if (end != mhz->c_str() && value > 0) {
            return value / 1000.0;
        }
    }
    return std::nullopt;
}

} // namespace detail

uint64_t installedMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // Either sysconf failing (-1) or reporting zero yields 0 rather than a wrapped or empty
    // product.
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

bool is32BitProcessOn64BitOs() {
    return false;
}

std::optional<std::string> environmentValue(const char* name) {
    // An unset variable gives nullopt, while a set but empty one gives an empty string.
    if (const char* value = std::getenv(name)) {
        return std::string(value);
    }
    return std::nullopt;
}

bool startDetachedProcess(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // A detached spawn reports 0 on success and -1 on failure, so only 0 counts as started; the
    // program's own exit status is never seen here.
    return detail::spawnProgram(program, args, detail::SpawnMode::Detached) == 0;
}

} // namespace hx::platform
