#include "hx/passthru/api/tracekeeper.h"

#include <string>

#include "hx/passthru/api/settings.h"
#include "hx/platform/profile.h"

namespace hx::passthru {

namespace fs = std::filesystem;
using hx::platform::readProfileInt;
using hx::platform::readProfileString;

bool isInsideTraceKeeper(std::string_view commandLine) {
    const auto directory = readProfileString("Installation", "Directory", kTraceKeeperIni);
    if (!directory || directory->empty())
        return false;
    const std::string program = (fs::path(*directory) / kTraceKeeperProgram).string();
    return commandLine.find(program) != std::string_view::npos;
}

DataLogSettings readDataLogSettings() {
    const std::string directory = readProfileString("Installation", "Directory", kTraceKeeperIni)
                                      .value_or(kTraceKeeperDefaultDirectory);
    DataLogSettings settings;
    settings.fileName = fs::path(directory) / "Logs" / (std::string("TraceKeeper-") + kDeviceName + ".csv");

    const int devices = readProfileInt("Devices", "NumDevices", 0, kTraceKeeperIni);
    for (int i = 0; i < devices; ++i) {
        const std::string section = "Device" + std::to_string(i);
        if (readProfileString(section, "Name", kTraceKeeperIni) != std::optional<std::string>(kDeviceName))
            continue;
        if (auto file = readProfileString(section, "FileName", kTraceKeeperIni); file && !file->empty())
            settings.fileName = *file;
        const int maxKB =
            readProfileInt(section, "MaxKB", static_cast<int>(kDataLogDefaultMaxKB), kTraceKeeperIni);
        settings.maxKB = maxKB < 1 ? kDataLogDefaultMaxKB : static_cast<uint32_t>(maxKB);
        settings.append = readProfileInt(section, "Append", 0, kTraceKeeperIni) != 0;
        break;
    }
    return settings;
}

} // namespace hx::passthru
