#include "bench_session.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "hx/platform/socket.h"

namespace hx::bench {

namespace fs = std::filesystem;

namespace {
// The kernel's clock tick for /proc times (USER_HZ, 100 on Linux).
constexpr double kTicksPerSecond = 100.0;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

template <typename Fn> bool BenchSession::resolve(const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(library_->symbol(name));
    if (!out)
        problem_ = std::string("entry point ") + name + " missing";
    return out != nullptr;
}

BenchSession::BenchSession(const std::string& scenario) {
    std::random_device random;
    folder_ = fs::temp_directory_path() / ("hx-bench-" + std::to_string(random()));
    for (const char* sub : {"registry", "profile", "runtime", "logs"})
        fs::create_directories(folder_ / sub);
    uint16_t port = 0;
    if (auto listener = hx::platform::listenLoopback(0))
        port = listener->port();
    std::ofstream(folder_ / "profile" / "VNI_Relay_Core32.ini") << "[TCP]\nPort=" << port << "\n";
    ::setenv("HX_REGISTRY_ROOT", (folder_ / "registry").c_str(), 1);
    ::setenv("HX_PROFILE_DIR", (folder_ / "profile").c_str(), 1);
    ::setenv("HX_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);
    ::setenv("HX_ROUTERSERVER_IDLE_MS", "300", 1);
    if (!scenario.empty()) {
        std::ofstream(folder_ / "scenario.txt") << scenario;
        ::setenv("HX_ENGINE_SCENARIO", (folder_ / "scenario.txt").c_str(), 1);
    } else {
        ::unsetenv("HX_ENGINE_SCENARIO");
    }
    // Registered with the debug log off: the figures are those of the calls, not of the log.
    const std::string command = "'" + (fs::path(HX_BIN_DIR) / "hx-register").string() + "' --log-dir '" +
                                (folder_ / "logs").string() + "' --logging 0 > /dev/null";
    if (std::system(command.c_str()) != 0) {
        problem_ = "hx-register failed";
        return;
    }
    const fs::path path = fs::path(HX_BIN_DIR) / hx::platform::sharedLibraryFileName("hxKTAZelmo050032");
    library_ = hx::platform::loadLibrary(path, &problem_);
    if (!library_)
        return;
    uint32_t (*scan)(uint32_t*) = nullptr;
    uint32_t (*next)(SDEVICE*) = nullptr;
    uint32_t (*open)(const char*, uint32_t*) = nullptr;
    if (!resolve("PassThruScanForDevices", scan) || !resolve("PassThruGetNextDevice", next) ||
        !resolve("PassThruOpen", open) || !resolve("PassThruClose", Close_) ||
        !resolve("PassThruReadVersion", ReadVersion) || !resolve("PassThruReadHWVersion", ReadHWVersion) ||
        !resolve("PassThruGetLastError", GetLastError) || !resolve("PassThruConnect", Connect) ||
        !resolve("PassThruDisconnect", Disconnect) || !resolve("PassThruReadMsgs", ReadMsgs) ||
        !resolve("PassThruQueueMsgs", QueueMsgs) || !resolve("PassThruStartMsgFilter", StartMsgFilter) ||
        !resolve("PassThruIoctl", Ioctl))
        return;
    uint32_t count = 0;
    SDEVICE device{};
    if (scan(&count) != STATUS_NOERROR || count == 0 || next(&device) != STATUS_NOERROR ||
        open(device.DeviceName, &deviceId_) != STATUS_NOERROR) {
        char text[HX_LAST_ERROR_SIZE] = {};
        GetLastError(text);
        problem_ = std::string("no device opened: ") + text;
        deviceId_ = 0;
    }
}

BenchSession::~BenchSession() {
    if (deviceId_ != 0)
        Close_(deviceId_);
    library_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::string BenchSession::lastError() const {
    char text[HX_LAST_ERROR_SIZE] = {};
    if (GetLastError)
        GetLastError(text);
    return text;
}

std::optional<uint32_t> BenchSession::routerServerPid() const {
    const std::string server = (fs::path(HX_BIN_DIR) / "HX_RouterServer").string();
    const std::string runtime = "HX_RUNTIME_DIR=" + (folder_ / "runtime").string();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string commandLine = readText(entry.path() / "cmdline");
        if (commandLine.rfind(server, 0) != 0)
            continue;
        // Ours is the one started with this session's runtime folder.
        if (readText(entry.path() / "environ").find(runtime) != std::string::npos)
            return static_cast<uint32_t>(std::stoul(name));
    }
    return std::nullopt;
}

namespace {
std::optional<double> cpuSecondsOf(const fs::path& statFile) {
    const std::string stat = readText(statFile);
    // Fields after the command name (which may hold blanks) start after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f;
    for (std::string word; fields >> word;)
        f.push_back(word);
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    if (f.size() < 13)
        return std::nullopt;
    return (std::stod(f[11]) + std::stod(f[12])) / kTicksPerSecond;
}
} // namespace

std::optional<double> processCpuSeconds(uint32_t pid) {
    return cpuSecondsOf(fs::path("/proc") / std::to_string(pid) / "stat");
}

std::optional<double> ownCpuSeconds() {
    return cpuSecondsOf("/proc/self/stat");
}

} // namespace hx::bench
