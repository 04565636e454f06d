// Facts about the process and the machine, and starting programs detached from this one.
#include <windows.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstring>
#include <sstream>

#include "hx/platform/registry.h"
#include "hx/platform/system.h"
#include "spawn.h"
#include "wide_text.h"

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

} // namespace

std::string processCommandLine() {
    return detail::narrow(::GetCommandLineW());
}

uint32_t processId() {
    return ::GetCurrentProcessId();
}

std::string osName() {
    // GetVersionEx reports what the program's manifest claims to support; the kernel's own
    // function tells the truth.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
        const auto query = reinterpret_cast<RtlGetVersionFn>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
        if (query != nullptr && query(&version) == 0) {
            return "Windows " + std::to_string(version.dwMajorVersion) + "." +
                   std::to_string(version.dwMinorVersion) + " (build " +
                   std::to_string(version.dwBuildNumber) + ")";
        }
    }
    return "Windows";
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
    if (auto key = openLocalMachineKey("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0")) {
        return trim(key->readString("ProcessorNameString").value_or(""));
    }
    return {};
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
            return unit.rfind("MHz", 0) == 0 ? value / 1000.0 : value;
        }
    }
    if (auto key = openLocalMachineKey("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0")) {
        if (auto mhz = key->readDword("~MHz"); mhz && *mhz > 0) {
            return *mhz / 1000.0;
        }
    }
    return std::nullopt;
}

uint64_t installedMemoryBytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return ::GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

bool is32BitProcessOn64BitOs() {
    BOOL wow64 = FALSE;
    return ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
}

std::optional<std::string> environmentValue(const char* name) {
    const std::wstring wideName = detail::widen(name);
    const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    if (length >= size) {
        return std::nullopt;
    }
    value.resize(length);
    return detail::narrow(value);
}

bool ensureDirectory(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    return std::filesystem::is_directory(dir, error);
}

bool startDetachedProcess(const std::filesystem::path& program, const std::vector<std::string>& args) {
    return detail::spawnProgram(program, args, detail::SpawnMode::Detached).process.valid();
}

} // namespace hx::platform
