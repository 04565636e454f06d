#pragma once
// What the library learns from the outside recording program's settings file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace hx::passthru {

inline constexpr const char* kTraceKeeperIni = "TraceKeeper.ini";
inline constexpr const char* kTraceKeeperDefaultDirectory = "C:\\Halvern Group Products\\Trace Keeper";
inline constexpr const char* kTraceKeeperProgram = "TraceKeeper.exe";
inline constexpr uint32_t kDataLogDefaultMaxKB = 1024;

// True when [Installation] Directory is set and the command line contains that folder followed by
// the recording program's file name.
bool isInsideTraceKeeper(std::string_view commandLine);

struct DataLogSettings {
    std::filesystem::path fileName;
    uint32_t maxKB = kDataLogDefaultMaxKB;
    bool append = false;
};
// The data-log file, size limit and append choice for this device (defaults when the settings
// file has no section for it).
DataLogSettings readDataLogSettings();

} // namespace hx::passthru
