// Facts about the process and the machine, and starting programs detached from this one.
#include <windows.h>

#include "../common/system_facts.h"
#include "hx/platform/registry.h"
#include "hx/platform/system.h"
#include "spawn.h"
#include "wide_text.h"

namespace hx::platform {

std::string processCommandLine() {
    // The whole command line as one string, converted from UTF-16 to UTF-8.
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
    // ntdll.dll is loaded in every process, so no load is needed. If the lookup fails, the result
    // is plain "Windows".
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
        const auto query = reinterpret_cast<RtlGetVersionFn>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
        // RtlGetVersion returns 0 on success. For example, major 10, minor 0 and build 22631 give
        // "Windows 10.0 (build 22631)".
        if (query != nullptr && query(&version) == 0) {
            return "Windows " + std::to_string(version.dwMajorVersion) + "." +
                   std::to_string(version.dwMinorVersion) + " (build " +
                   std::to_string(version.dwBuildNumber) + ")";
        }
    }
    return "Windows";
}

namespace detail {

std::string cpuBrandFromOs() {
    // Reads the first processor's key. A missing key or value gives an empty string, and
    // trimBlanks strips the padding around the name.
    if (auto key = openLocalMachineKey("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0")) {
        return trimBlanks(key->readString("ProcessorNameString").value_or(""));
    }
    return {};
}

std::optional<double> cpuGHzFromOs() {
    if (auto key = openLocalMachineKey("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0")) {
        // The value is in MHz, e.g. 3600 gives 3.6. A missing value or zero gives nullopt.
        if (auto mhz = key->readDword("~MHz"); mhz && *mhz > 0) {
            return *mhz / 1000.0;
        }
    }
    return std::nullopt;
}

} // namespace detail

uint64_t installedMemoryBytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    // 0 when the query fails.
    return ::GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

bool is32BitProcessOn64BitOs() {
    BOOL wow64 = FALSE;
    // A failed call and a native process both give false.
    return ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
}

std::optional<std::string> environmentValue(const char* name) {
    const std::wstring wideName = detail::widen(name);
    // With no buffer, the size returned includes the terminator. 0 means the variable is unset or
    // the call failed, while a variable set to an empty string returns 1 and yields "".
    const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    // If the value grew between the two calls, the second call returns the larger size it needs,
    // and the result is nullopt rather than a retry.
    if (length >= size) {
        return std::nullopt;
    }
    value.resize(length);
    return detail::narrow(value);
}

bool startDetachedProcess(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // True only means the process started. Its handle is closed when the Spawned is dropped, and
    // nothing waits for it.
    return detail::spawnProgram(program, args, detail::SpawnMode::Detached).process.valid();
}

} // namespace hx::platform
