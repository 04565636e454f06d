#include "hx/passthru/device/device_base.h"

#include <cstdio>

#include "hx/passthru/debug_log.h"

namespace hx::passthru {

namespace {
constexpr const char* kBaseSource = "DeviceBase";
} // namespace

CDeviceBase::CDeviceBase(DebugLog* log, void* context) : log_(log), context_(context) {
    LogWithSource(kBaseSource, "CDeviceBase()", kSeverityComment, "Start");
    LogWithSource(kBaseSource, "CDeviceBase()", kSeverityComment, "End");
}

CDeviceBase::~CDeviceBase() {
    LogWithSource(kBaseSource, "~CDeviceBase()", kSeverityComment, "Start");
    LogWithSource(kBaseSource, "~CDeviceBase()", kSeverityComment, "End");
}

void CDeviceBase::logLine(const char* sourceFile, const char* function, uint32_t level, const char* format,
                          va_list args) {
    if (log_ == nullptr || !log_->isOpen())
        return;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    log_->writeText(sourceFile, function, level, text);
}

void CDeviceBase::LogWithSource(const char* sourceFile, const char* function, uint32_t level,
                                const char* format, ...) {
    va_list args;
    va_start(args, format);
    logLine(sourceFile, function, level, format, args);
    va_end(args);
}

void CDeviceBase::Log(const char* function, uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logLine(logSourceName(), function, level, format, args);
    va_end(args);
}

uint32_t CDeviceBase::notSupported(const char* function) {
    return call(function).returned(ERR_NOT_SUPPORTED);
}

void CDeviceBase::logUnchecked(const char* function, uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logLine(logSourceName(), function, level, format, args);
    va_end(args);
}

bool CDeviceBase::IsValidDeviceId(uint32_t) {
    return true;
}

uint32_t CDeviceBase::vOpenDevice(const DeviceLegacyOpenRecord*) {
    return notSupported("vOpenDevice()");
}
uint32_t CDeviceBase::vOpenDevice(const DeviceOpenRecord*) {
    return notSupported("vOpenDevice()");
}
uint32_t CDeviceBase::vCloseDevice() {
    return notSupported("vCloseDevice()");
}
uint32_t CDeviceBase::vConnectProtocol(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const uint32_t*,
                                       DeviceRxCallback, void*, uint32_t*, uint32_t) {
    return notSupported("vConnectProtocol()");
}
uint32_t CDeviceBase::vStartAllPassFilter(uint32_t, uint32_t) {
    return notSupported("vStartAllPassFilter()");
}
uint32_t CDeviceBase::vStopAllPassFilter(uint32_t) {
    return notSupported("vStopAllPassFilter()");
}
uint32_t CDeviceBase::vDisconnectProtocol(uint32_t) {
    return notSupported("vDisconnectProtocol()");
}
uint32_t CDeviceBase::vGetRevision(uint32_t, char*, char*, char*) {
    return notSupported("vGetRevision()");
}
uint32_t CDeviceBase::vGetSerialNum(uint32_t, char*) {
    return notSupported("vGetSerialNum()");
}
uint32_t CDeviceBase::vGetBLVersion(uint32_t, char*) {
    return notSupported("vGetBLVersion()");
}
uint32_t CDeviceBase::vGetHWVersion(uint32_t, char*) {
    return notSupported("vGetHWVersion()");
}
uint32_t CDeviceBase::vGetSelfTestErrorCode(uint8_t*, uint8_t*) {
    return notSupported("vGetSelfTestErrorCode()");
}
uint32_t CDeviceBase::vGetSelfTestErrorDesc(uint8_t, char*) {
    return notSupported("vGetSelfTestErrorDesc()");
}
uint32_t CDeviceBase::vReset() {
    return notSupported("vReset()");
}
uint32_t CDeviceBase::vSetSessionBluetoothDiscovery() {
    return notSupported("vSetSessionBluetoothDiscovery()");
}
uint32_t CDeviceBase::vEnableBluetoothDiscovery() {
    return notSupported("vEnableBluetoothDiscovery()");
}
uint32_t CDeviceBase::vDisableBluetoothDiscovery() {
    return notSupported("vDisableBluetoothDiscovery()");
}
uint32_t CDeviceBase::vWriteZRString(uint32_t, char*) {
    return notSupported("vWriteZRString()");
}
uint32_t CDeviceBase::vReadZRString(uint32_t, char*) {
    return notSupported("vReadZRString()");
}
uint32_t CDeviceBase::vWriteMsgs(uint32_t, PASSTHRU_MSG*, uint32_t) {
    return notSupported("vWriteMsgs()");
}
uint32_t CDeviceBase::vStartPeriodic(uint32_t, const PASSTHRU_MSG*, uint32_t, uint32_t*) {
    return notSupported("vStartPeriodic()");
}
uint32_t CDeviceBase::vStopPeriodic(uint32_t, uint32_t) {
    return notSupported("vStopPeriodic()");
}
uint32_t CDeviceBase::vStopAllPeriodic(uint32_t) {
    return notSupported("vStopAllPeriodic()");
}
uint32_t CDeviceBase::vStartFilter(uint32_t, uint32_t, const PASSTHRU_MSG*, const PASSTHRU_MSG*,
                                   const PASSTHRU_MSG*, uint32_t*) {
    return notSupported("vStartFilter()");
}
uint32_t CDeviceBase::vStopFilter(uint32_t, uint32_t, uint32_t) {
    return notSupported("vStopFilter()");
}
uint32_t CDeviceBase::vStopAllFilter(uint32_t) {
    return notSupported("vStopAllFilter()");
}
uint32_t CDeviceBase::vIoctl(uint32_t, uint32_t, void*, void*) {
    return notSupported("vIoctl()");
}
uint32_t CDeviceBase::vProgrammingVoltage(uint32_t, uint32_t, uint32_t) {
    return notSupported("vProgrammingVoltage()");
}
// The base has no link: never connected, and logging cannot be switched.
bool CDeviceBase::vIsDeviceConnected(bool) {
    return false;
}
bool CDeviceBase::vSetDataLogging(bool) {
    return false;
}
uint32_t CDeviceBase::vPingBT(bool) {
    return notSupported("vPingBT()");
}
uint32_t CDeviceBase::vBTDiscovery(bool) {
    return notSupported("vBTDiscovery()");
}
uint32_t CDeviceBase::vAVLSetting(bool) {
    return notSupported("vAVLSetting()");
}
uint32_t CDeviceBase::vDataStorage(uint32_t, uint32_t*, uint32_t) {
    return notSupported("vDataStorage()");
}
uint32_t CDeviceBase::vDiscoverDevices(uint32_t, uint32_t, std::vector<DiscoveredDevice>*) {
    return notSupported("vDiscoverDevices()");
}

} // namespace hx::passthru
