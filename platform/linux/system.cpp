// Facts about the process and the machine, and starting programs detached from this one.
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "hx/platform/system.h"
#include "spawn.h"

namespace hx::platform {

namespace {

std::string trim(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The value of the first "key<sep>value" line of a text file whose key matches.
std::optional<std::string> fileField(const char* path, std::string_view key, char separator) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find(separator);
        if (at != std::string::npos && trim(line.substr(0, at)) == key) {
            return trim(line.substr(at + 1));
        }
    }
    return std::nullopt;
}

std::string unquote(std::string text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

} // namespace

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
    if (auto pretty = fileField("/etc/os-release", "PRETTY_NAME", '=')) {
        return unquote(*pretty);
    }
    return "Linux";
}

std::string cpuBrand() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned int highest = __get_cpuid_max(0x80000000U, nullptr);
    if (highest >= 0x80000004U) {
        char brand[49] = {};
        for (unsigned int leaf = 0; leaf < 3; ++leaf) {
            unsigned int regs[4] = {};
            __get_cpuid(0x80000002U + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
            std::memcpy(brand + leaf * 16, regs, sizeof regs);
        }
        if (std::string text = trim(brand); !text.empty()) {
            return text;
        }
    }
#endif
    return fileField("/proc/cpuinfo", "model name", ':').value_or("");
}

std::optional<double> cpuGHz() {
    // The brand string carries the nominal frequency ("... @ 2.40GHz") on most x86 parts.
    const std::string brand = cpuBrand();
    if (const auto at = brand.rfind('@'); at != std::string::npos) {
        std::istringstream in(brand.substr(at + 1));
        double value = 0;
        std::string unit;
        if (in >> value && value > 0) {
            in >> unit;
            if (unit.rfind("MHz", 0) == 0) {
                return value / 1000.0;
            }
            return value;
        }
    }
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
        if (end != mhz->c_str() && value > 0) {
            return value / 1000.0;
        }
    }
    return std::nullopt;
}

uint64_t installedMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

bool is32BitProcessOn64BitOs() {
    return false;
}

std::optional<std::string> environmentValue(const char* name) {
    if (const char* value = std::getenv(name)) {
        return std::string(value);
    }
    return std::nullopt;
}

bool ensureDirectory(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    return std::filesystem::is_directory(dir, error);
}

bool startDetachedProcess(const std::filesystem::path& program, const std::vector<std::string>& args) {
    return detail::spawnProgram(program, args, detail::SpawnMode::Detached) == 0;
}

} // namespace hx::platform
