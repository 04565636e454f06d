// Entry points that list the devices the router engine can see.
#include <cstring>

#include "hx/passthru/api/api_session.h"
#include "hx/passthru/api/entry_call.h"

using namespace hx::passthru;

namespace {
void logDevice(const char* function, uint32_t index, const SDEVICE& d) {
    entryLog(
        function, kSeverityComment,
        "i = %lu DeviceName %s DeviceAvailable %lu DeviceDLLFWStatus %lu DeviceConnectMedia %lu "
        "DeviceConnectSpeed %lu DeviceSignalQuality %lu DeviceSignalStrength %lu",
        static_cast<unsigned long>(index), d.DeviceName, static_cast<unsigned long>(d.DeviceAvailable),
        static_cast<unsigned long>(d.DeviceDLLFWStatus), static_cast<unsigned long>(d.DeviceConnectMedia),
        static_cast<unsigned long>(d.DeviceConnectSpeed), static_cast<unsigned long>(d.DeviceSignalQuality),
        static_cast<unsigned long>(d.DeviceSignalStrength));
}
} // namespace

HX_EXPORT uint32_t PassThruScanForDevices(uint32_t* pDeviceCount) {
    constexpr const char* fn = "PassThruScanForDevices()";
    theApp().openDebugLogIfConfigured();
    return runEntry(fn, [&]() -> EntryResult {
        ApiSession& s = ApiSession::current();
        // Reset under the lock: a refused concurrent call must not wipe another thread's results.
        s.resetScan();
        if (pDeviceCount == nullptr)
            return ERR_NULL_PARAMETER;
        std::unique_ptr<CDeviceBase> scanner = s.makeDevice();
        if (!scanner)
            return ERR_FAILED;
        std::vector<DiscoveredDevice> found;
        if (scanner->vDiscoverDevices(0, kPortAll, &found) != STATUS_NOERROR)
            return ERR_FAILED; // the device stored its own text
        scanner.reset();
        s.storeScan(std::move(found));
        for (uint32_t i = 0; i < s.scanCount(); ++i)
            logDevice(fn, i, s.scanEntry(i));
        *pDeviceCount = s.scanCount();
        entryLog(fn, kSeverityComment, "pDeviceCount %lu", static_cast<unsigned long>(*pDeviceCount));
        return STATUS_NOERROR;
    });
}

HX_EXPORT uint32_t PassThruGetNextDevice(SDEVICE* psDevice) {
    constexpr const char* fn = "PassThruGetNextDevice()";
    theApp().openDebugLogIfConfigured();
    return runEntry(fn, [&]() -> EntryResult {
        ApiSession& s = ApiSession::current();
        if (psDevice == nullptr)
            return ERR_NULL_PARAMETER;
        entryLog(fn, kSeverityComment, "j2534_device_count %lu j2534_device_count_traverse %lu",
                 static_cast<unsigned long>(s.scanCount()), static_cast<unsigned long>(s.traverseIndex()));
        if (s.scanCount() == 0)
            return ERR_BUFFER_EMPTY;
        if (s.traverseIndex() >= s.scanCount())
            return ERR_EXCEEDED_LIMIT;
        *psDevice = s.scanEntry(s.traverseIndex());
        logDevice(fn, s.traverseIndex(), *psDevice);
        s.advanceTraverse();
        return STATUS_NOERROR;
    });
}
