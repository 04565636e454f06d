#include "passthru_loader.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "hx/platform/printf_format.h"
#include "hx/platform/registry.h"
#include "hx/platform/system.h"

namespace hx::dpdu {

// The 04.04 signatures, with fixed 32-bit arguments as the library's header has them.
struct PassThruLoader::EntryPoints {
    using Close = uint32_t (*)(uint32_t);
    using Open = uint32_t (*)(const void*, uint32_t*);
    using Connect = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*);
    using Disconnect = uint32_t (*)(uint32_t);
    using ReadMsgs = uint32_t (*)(uint32_t, PASSTHRU_MSG*, uint32_t*, uint32_t);
    using WriteMsgs = uint32_t (*)(uint32_t, const PASSTHRU_MSG*, uint32_t*, uint32_t);
    using StartPeriodic = uint32_t (*)(uint32_t, const PASSTHRU_MSG*, uint32_t*, uint32_t);
    using Stop = uint32_t (*)(uint32_t, uint32_t);
    using StartFilter = uint32_t (*)(uint32_t, uint32_t, const PASSTHRU_MSG*, const PASSTHRU_MSG*,
                                     const PASSTHRU_MSG*, uint32_t*);
    using Voltage = uint32_t (*)(uint32_t, uint32_t, uint32_t);
    using ReadVersion = uint32_t (*)(uint32_t, char*, char*, char*);
    using ReadText = uint32_t (*)(uint32_t, char*);
    using LastError = uint32_t (*)(char*);
    using Ioctl = uint32_t (*)(uint32_t, uint32_t, void*, void*);

    Close close = nullptr;
    Open open = nullptr;
    Connect connect = nullptr;
    Disconnect disconnect = nullptr;
    ReadMsgs readMsgs = nullptr;
    WriteMsgs writeMsgs = nullptr;
    StartPeriodic startPeriodic = nullptr;
    Stop stopPeriodic = nullptr;
    StartFilter startFilter = nullptr;
    Stop stopFilter = nullptr;
    Voltage setVoltage = nullptr;
    ReadVersion readVersion = nullptr;
    ReadText readHwVersion = nullptr;
    ReadText readSerialNum = nullptr;
    LastError getLastError = nullptr;
    Ioctl ioctl = nullptr;
};

namespace {

constexpr std::array<const char*, 22> kErrorNames = {
    "STATUS_NOERROR",          "ERR_NOT_SUPPORTED",  "ERR_INVALID_CHANNEL_ID",
    "ERR_INVALID_PROTOCOL_ID", "ERR_NULL_PARAMETER", "ERR_INVALID_IOCTL_VALUE",
    "ERR_INVALID_ulFlags",     "ERR_FAILED",         "ERR_DEVICE_NOT_CONNECTED",
    "ERR_ulTimeout",           "ERR_INVALID_MSG",    "ERR_INVALID_TIME_INTERVAL",
    "ERR_EXCEEDED_LIMIT",      "ERR_INVALID_MSG_ID", "ERR_INVALID_ERROR_ID",
    "ERR_INVALID_IOCTL_ID",    "ERR_BUFFER_EMPTY",   "ERR_BUFFER_FULL",
    "ERR_BUFFER_OVERFLOW",     "ERR_PIN_INVALID",    "ERR_CHANNEL_IN_USE",
    "ERR_MSG_PROTOCOL_ID"};

std::string format(const char* fmt, ...) HX_PRINTF_FORMAT(1, 2);
std::string format(const char* fmt, ...) {
    std::array<char, 1200> buffer{};
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
    va_end(args);
    return buffer.data();
}

} // namespace

const char* passThruErrorName(long status) {
    if (status < 0 || status >= static_cast<long>(kErrorNames.size()))
        return "(Unknown error code)";
    return kErrorNames[static_cast<size_t>(status)];
}

void debugOutput(const std::string& text) {
    static const bool enabled = platform::environmentValue("HX_DPDU_DEBUG").has_value();
    if (enabled)
        std::fputs(text.c_str(), stderr);
}

std::filesystem::path passThruLibraryPath() {
    if (auto forced = platform::environmentValue("HX_DPDU_PASSTHRU"); forced && !forced->empty())
        return std::filesystem::absolute(*forced);
    if (auto area = platform::openLocalMachineKey("Software\\PassThruSupport.04.04")) {
        for (uint32_t i = 0;; ++i) {
            const auto name = area->subkeyName(i);
            if (!name)
                break;
            // Only our own entry: another vendor's 04.04 library would speak to another device.
            const auto vendor = area->openSubkey(*name);
            if (!vendor || vendor->readString("Name") != "KTA-Zelmo" ||
                vendor->readString("Vendor") != "RI Divizezezuzi")
                continue;
            const auto library = vendor->readString("FunctionLibrary");
            if (library && std::filesystem::path(*library).is_absolute() && std::filesystem::exists(*library))
                return *library;
        }
    }
    // This library's own folder: found through an address inside it.
    static const int anchor = 0;
    return platform::modulePathOf(&anchor).parent_path() / platform::sharedLibraryFileName("hxKTAZelmo32");
}

PassThruLoader::PassThruLoader() : entries_(std::make_unique<EntryPoints>()) {}
PassThruLoader::~PassThruLoader() = default;

bool PassThruLoader::load(const std::filesystem::path& path) {
    unload();
    path_ = path;
    std::string why;
    library_ = platform::loadLibrary(path, &why);
    if (!library_) {
        lastError_ = format("J2534 dll '%s' not found", path.string().c_str());
        return false;
    }
    auto& lib = *library_;
    auto& e = *entries_;
    // Resolved in this order; the first missing name ends loading.
    const std::array<std::pair<const char*, void**>, 16> names = {{
        {"PassThruClose", reinterpret_cast<void**>(&e.close)},
        {"PassThruOpen", reinterpret_cast<void**>(&e.open)},
        {"PassThruConnect", reinterpret_cast<void**>(&e.connect)},
        {"PassThruDisconnect", reinterpret_cast<void**>(&e.disconnect)},
        {"PassThruReadMsgs", reinterpret_cast<void**>(&e.readMsgs)},
        {"PassThruWriteMsgs", reinterpret_cast<void**>(&e.writeMsgs)},
        {"PassThruStartPeriodicMsg", reinterpret_cast<void**>(&e.startPeriodic)},
        {"PassThruStopPeriodicMsg", reinterpret_cast<void**>(&e.stopPeriodic)},
        {"PassThruStartMsgFilter", reinterpret_cast<void**>(&e.startFilter)},
        {"PassThruStopMsgFilter", reinterpret_cast<void**>(&e.stopFilter)},
        {"PassThruSetProgrammingVoltage", reinterpret_cast<void**>(&e.setVoltage)},
        {"PassThruReadVersion", reinterpret_cast<void**>(&e.readVersion)},
        {"PassThruReadHWVersion", reinterpret_cast<void**>(&e.readHwVersion)},
        {"PassThruReadSerialNum", reinterpret_cast<void**>(&e.readSerialNum)},
        {"PassThruGetLastError", reinterpret_cast<void**>(&e.getLastError)},
        {"PassThruIoctl", reinterpret_cast<void**>(&e.ioctl)},
    }};
    for (const auto& [name, slot] : names) {
        *slot = lib.symbol(name);
        if (*slot == nullptr) {
            lastError_ = format("function: %s : %s( ) not found", path.string().c_str(), name);
            return false;
        }
    }
    ready_ = true;
    return true;
}

void PassThruLoader::unload() {
    ready_ = false;
    *entries_ = EntryPoints{};
    library_.reset();
}

bool PassThruLoader::usable(const char* operation, const void* entry) {
    if (!ready_) {
        lastError_ = format("J2534::%s: %s dll not initialized", operation, path_.string().c_str());
        return false;
    }
    if (entry == nullptr) {
        lastError_ = format("J2534::%s: invalid function pointer", operation);
        return false;
    }
    return true;
}

std::string PassThruLoader::passThruText() {
    if (!ready_ || entries_->getLastError == nullptr)
        return {};
    std::array<char, 1024> text{};
    if (entries_->getLastError(text.data()) != 0u)
        return {};
    text.back() = '\0';
    return text.data();
}

namespace {
// Keeps the status of a failed call with the pass-thru library's own text.
long failed(std::string& lastError, long status, const std::string& text) {
    if (status != 0)
        lastError = format("%ld - %s", status, text.c_str());
    return status;
}
} // namespace

long PassThruLoader::open(UNUM32* deviceId) {
    if (!usable("OpenDevice", reinterpret_cast<const void*>(entries_->open)))
        return -1;
    uint32_t id = 0;
    const long status = static_cast<long>(entries_->open(nullptr, &id));
    if (status == 0)
        *deviceId = id;
    return status == 0 ? 0 : failed(lastError_, status, passThruText());
}

long PassThruLoader::close(UNUM32 deviceId) {
    if (!usable("CloseDevice", reinterpret_cast<const void*>(entries_->close)))
        return -1;
    const long status = static_cast<long>(entries_->close(deviceId));
    return status == 0 ? 0 : failed(lastError_, status, passThruText());
}

long PassThruLoader::connect(UNUM32 deviceId, UNUM32 protocol, UNUM32 flags, UNUM32 baudRate,
                             UNUM32* channelId) {
    if (!usable("Connect", reinterpret_cast<const void*>(entries_->connect)))
        return -1;
    if (deviceId == 0) {
        lastError_ = "J2534::Invalid Device ID";
        return -1;
    }
    uint32_t id = 0;
    const long status = static_cast<long>(entries_->connect(deviceId, protocol, flags, baudRate, &id));
    if (status == 0)
        *channelId = id;
    return status; // a failed connect leaves the text as it was
}

long PassThruLoader::disconnect(UNUM32 channelId) {
    if (!usable("Disconnect", reinterpret_cast<const void*>(entries_->disconnect)))
        return -1;
    if (channelId == 0) {
        lastError_ = "J2534::Disconnect: invalid Channel ID";
        return -1;
    }
    const long status = static_cast<long>(entries_->disconnect(channelId));
    return status == 0 ? 0 : failed(lastError_, status, passThruText());
}

namespace {
bool channelZero(std::string& lastError, UNUM32 channelId) {
    if (channelId != 0)
        return false;
    lastError = "J2534::Invalid Device ID";
    return true;
}
} // namespace

long PassThruLoader::readMsgs(UNUM32 channelId, PASSTHRU_MSG* msgs, UNUM32* numMsgs, UNUM32 timeout) {
    if (!usable("ReadMsgs", reinterpret_cast<const void*>(entries_->readMsgs)) ||
        channelZero(lastError_, channelId))
        return -1;
    uint32_t num = *numMsgs;
    const long status = static_cast<long>(entries_->readMsgs(channelId, msgs, &num, timeout));
    *numMsgs = num;
    return status == 0 ? 0 : failed(lastError_, status, passThruText());
}

long PassThruLoader::writeMsgs(UNUM32 channelId, PASSTHRU_MSG* msgs, UNUM32* numMsgs, UNUM32 timeout) {
    if (!usable("WriteMsgs", reinterpret_cast<const void*>(entries_->writeMsgs)) ||
        channelZero(lastError_, channelId))
        return -1;
    uint32_t num = *numMsgs;
    const long status = static_cast<long>(entries_->writeMsgs(channelId, msgs, &num, timeout));
    *numMsgs = num;
    return status == 0 ? 0 : failed(lastError_, status, passThruText());
}

long PassThruLoader::startPeriodicMsg(UNUM32 channelId, PASSTHRU_MSG* msg, UNUM32* msgId, UNUM32 interval) {
    if (!usable("StartPeriodicMsg", reinterpret_cast<const void*>(entries_->startPeriodic)) ||
        channelZero(lastError_, channelId))
        return -1;
    uint32_t id = 0;
    const long status = static_cast<long>(entries_->startPeriodic(channelId, msg, &id, interval));
    if (status == 0)
        *msgId = id;
    return status == 0 ? 0 : failed(lastError_, status, passThruText());
}

long PassThruLoader::stopPeriodicMsg(UNUM32 channelId, UNUM32 msgId) {
    if (!usable("StopPeriodicMsg", reinterpret_cast<const void*>(entries_->stopPeriodic)))
        return -1;
    const long status = static_cast<long>(entries_->stopPeriodic(channelId, msgId));
    return status == 0 ? 0 : failed(lastError_, status, passThruText());
}

long PassThruLoader::startMsgFilter(UNUM32 channelId, UNUM32 filterType, PASSTHRU_MSG* mask,
                                    PASSTHRU_MSG* pattern, PASSTHRU_MSG* flowControl, UNUM32* filterId) {
    if (!usable("StartMsgFilter", reinterpret_cast<const void*>(entries_->startFilter)) ||
        channelZero(lastError_, channelId))
        return -1;
    uint32_t id = 0;
    const long status =
        static_cast<long>(entries_->startFilter(channelId, filterType, mask, pattern, flowControl, &id));
    if (status == 0)
        *filterId = id;
    return status == 0 ? 0 : failed(lastError_, status, passThruText());
}

long PassThruLoader::stopMsgFilter(UNUM32 channelId, UNUM32 filterId) {
    if (!usable("StopMsgFilter", reinterpret_cast<const void*>(entries_->stopFilter)) ||
        channelZero(lastError_, channelId))
        return -1;
    const long status = static_cast<long>(entries_->stopFilter(channelId, filterId));
    return status == 0 ? 0 : failed(lastError_, status, passThruText());
}

long PassThruLoader::setProgrammingVoltage(UNUM32 deviceId, UNUM32 pin, UNUM32 voltage) {
    if (!usable("SetProgrammingVoltage", reinterpret_cast<const void*>(entries_->setVoltage)))
        return -1;
    const long status = static_cast<long>(entries_->setVoltage(deviceId, pin, voltage));
    return status == 0 ? 0 : failed(lastError_, status, passThruText());
}

long PassThruLoader::readVersion(UNUM32 deviceId, char* firmware, char* dll, char* api) {
    if (!usable("ReadVersion", reinterpret_cast<const void*>(entries_->readVersion)))
        return -1;
    const long status = static_cast<long>(entries_->readVersion(deviceId, firmware, dll, api));
    return status == 0 ? 0 : failed(lastError_, status, passThruText());
}

long PassThruLoader::readHwVersion(UNUM32 deviceId, char* text) {
    if (!usable("ReadHWVersion", reinterpret_cast<const void*>(entries_->readHwVersion)))
        return -1;
    const long status = static_cast<long>(entries_->readHwVersion(deviceId, text));
    return status == 0 ? 0 : failed(lastError_, status, passThruText());
}

long PassThruLoader::readSerialNum(UNUM32 deviceId, char* text) {
    if (!usable("ReadSerialNum", reinterpret_cast<const void*>(entries_->readSerialNum)))
        return -1;
    const long status = static_cast<long>(entries_->readSerialNum(deviceId, text));
    return status == 0 ? 0 : failed(lastError_, status, passThruText());
}

long PassThruLoader::getLastError(char* text) {
    if (!usable("GetLastError", reinterpret_cast<const void*>(entries_->getLastError)))
        return -1;
    const long status = static_cast<long>(entries_->getLastError(text));
    if (status != 0)
        lastError_ = format("%ld - %s", status, passThruErrorName(status));
    return status;
}

long PassThruLoader::ioctl(UNUM32 id, UNUM32 ioctlId, void* input, void* output) {
    if (!usable("Ioctl", reinterpret_cast<const void*>(entries_->ioctl)))
        return -1;
    const long status = static_cast<long>(entries_->ioctl(id, ioctlId, input, output));
    if (status != 0)
        lastError_ = format("%ld - %s\n%s", status, passThruErrorName(status), passThruText().c_str());
    return status;
}

long PassThruLoader::setConfig(UNUM32 channelId, UNUM32 parameter, UNUM32 value) {
    SCONFIG config{};
    config.Parameter = parameter;
    config.Value = value;
    SCONFIG_LIST list{};
    list.NumOfParams = 1;
    list.ConfigPtr = &config;
    return ioctl(channelId, SET_CONFIG, &list, nullptr);
}

long PassThruLoader::getConfig(UNUM32 channelId, UNUM32 parameter, UNUM32* value) {
    SCONFIG config{};
    config.Parameter = parameter;
    SCONFIG_LIST list{};
    list.NumOfParams = 1;
    list.ConfigPtr = &config;
    const long status = ioctl(channelId, GET_CONFIG, &list, nullptr);
    if (status == 0)
        *value = config.Value;
    return status;
}

void PassThruLoader::report() {
    std::string text = "***J2534 service failed***\n";
    std::array<char, 1024> buffer{};
    if (ready_ && entries_->getLastError != nullptr && entries_->getLastError(buffer.data()) == 0) {
        buffer.back() = '\0';
        text += format(" LastError: '%s'\n", buffer.data());
    } else {
        text += " LastError: not available\n";
    }
    debugOutput(text);
}

} // namespace hx::dpdu
