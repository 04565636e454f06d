#pragma once
// The device object of the KTA-Zelmo interface: 138 channel slots, the router link that discovers,
// opens and closes the device, and the VNI link that carries every command once it is open.
//
// vIoctl still answers as the base does (ERR_NOT_SUPPORTED); the ioctl code builds on the block
// of operations marked for it below.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hx/passthru/device/device_base.h"
#include "hx/passthru/device/device_ioctl_state.h"
#include "hx/passthru/device/router_link.h"
#include "hx/passthru/device/vni_driver.h"
#include "hx/passthru/timed_lock.h"
#include "hx/platform/sync.h"
#include "hx/wire/bytes.h"

namespace hx::passthru {

class CDeviceZelmo : public CDeviceBase {
public:
    // Model words by device-model selector, and how they name a port type.
    static constexpr std::array<const char*, 4> kModelWords = {"KTA-Zelmo", "Pelt XL", "Marrow", "Quell"};

    explicit CDeviceZelmo(DebugLog* log, void* context = nullptr);
    ~CDeviceZelmo() override;

    uint32_t vOpenDevice(const DeviceLegacyOpenRecord* record) override;
    uint32_t vOpenDevice(const DeviceOpenRecord* record) override;
    uint32_t vCloseDevice() override;

    uint32_t vGetRevision(uint32_t deviceId, char* firmwareVersion, char* dllVersion,
                          char* apiVersion) override;
    uint32_t vGetSerialNum(uint32_t deviceId, char* serialNumber) override;
    uint32_t vGetBLVersion(uint32_t deviceId, char* text) override;
    uint32_t vGetHWVersion(uint32_t deviceId, char* text) override;
    uint32_t vGetSelfTestErrorCode(uint8_t* count, uint8_t* codes) override;
    uint32_t vGetSelfTestErrorDesc(uint8_t code, char* text) override;
    uint32_t vReset() override;
    uint32_t vSetSessionBluetoothDiscovery() override;
    uint32_t vEnableBluetoothDiscovery() override;
    uint32_t vDisableBluetoothDiscovery() override;

    uint32_t vIoctl(uint32_t channelIndex, uint32_t ioctlId, void* input, void* output) override;
    uint32_t vProgrammingVoltage(uint32_t deviceId, uint32_t pin, uint32_t voltage) override;
    bool vIsDeviceConnected(bool logWhenNot) override;
    bool vSetDataLogging(bool on) override;
    uint32_t vPingBT(bool on) override;
    uint32_t vBTDiscovery(bool on) override;
    uint32_t vAVLSetting(bool on) override;
    uint32_t vDataStorage(uint32_t mode, uint32_t* values, uint32_t count) override;
    uint32_t vDiscoverDevices(uint32_t modelSelector, uint32_t portTypeFilter,
                              std::vector<DiscoveredDevice>* devices) override;

    // Operations of this device only, in their fixed order.
    virtual bool IsResourceInfoProtocol(uint32_t protocolId);
    virtual bool IsProtocolInfoProtocol(uint32_t protocolId);
    // The slot whose module identifier is moduleId; 0 when none (0 is never a handed-out slot).
    virtual uint32_t GetChannelID(uint8_t moduleId);
    virtual uint32_t ConfigProtocol(uint32_t channelIndex);
    virtual uint32_t vMakePhysicalConnection(uint32_t channelIndex, uint32_t parameterId, uint32_t pins);
    virtual uint32_t vMakePhysicalConnectionJ1939(uint32_t channelIndex, uint32_t parameterId, uint32_t pins);
    virtual uint32_t vMakePhysicalConnectionJ1708(uint32_t channelIndex, uint32_t parameterId, uint32_t pins);
    virtual uint32_t vMakeMultiPurposeConnection(uint32_t channelIndex, uint32_t value);

    // ---- For the device ioctl code (vIoctl and its helpers) ----
    // What a slot is connected to. Read under the slot lock; a copy, stale once the slot changes.
    struct SlotFacts {
        uint32_t protocolId = 0;   // device protocol of the slot
        uint8_t moduleId = 0;      // 0 while a pin-selected slot has no pins (no module)
        uint8_t moduleType = 0;    // module type of the slot's protocol, known before pins are set
        uint8_t resource = 0;      // resource index of the module, 0 until known
        bool pinSelected = false;  // a pin-selected protocol: pins come from SET_CONFIG
        uint32_t connectFlags = 0; // as given at connect
        uint32_t baudRate = 0;     // as connected, the rate the device detected, or the last DATA_RATE
        uint32_t dataPhaseRate = 0; // CAN FD rows: the data-phase rate sent at Initialize
        uint32_t pinWord = 0;      // the pin word of the physical connection (GET_CONFIG of the pins)
        uint32_t j1962Pins = 0;    // J1962 pins the slot occupies, bit n-1 for pin n
        uint32_t j1939Pins = 0;    // J1939-connector pins the slot occupies
    };
    // False (and *facts untouched) when the index is out of range or the slot is free.
    bool ioctlSlotFacts(uint32_t channelIndex, SlotFacts* facts) const;
    // Sends one module command (IO control 19, five-baud 23, fast initialisation 25, ...) to the
    // slot's module with that module's time-out for the code (UART echo byte codes on its module)
    // and waits for the reply; the reply data goes to *reply (may be null). InvalidArgument when
    // the slot is free or has no module; never call it on the VNI reader thread.
    VniResult ioctlModuleCommand(uint32_t channelIndex, uint8_t code, wire::ByteView data, wire::Bytes* reply);
    // The device handle of the slot's current flow-control filter (ISO 15765 families).
    std::optional<uint8_t> ioctlFlowControlHandle(uint32_t channelIndex) const;
    // Records the rate a DATA_RATE change set on the device.
    void ioctlSetBaudRate(uint32_t channelIndex, uint32_t baudRate);
    // J1939 address protection: the outcome the slot waits for. The dispatch sets the slot's
    // address event when a claimed (release false) or lost (release true) indication for address
    // with this NAME arrives; ioctlWaitJ1939Address waits for it (after ioctlExpectJ1939Address
    // reset the event). nullopt stops waiting. Disconnect sets the event too.
    struct J1939AddressWait {
        uint8_t address = 0;
        std::array<uint8_t, 8> name{};
        bool release = false;
    };
    void ioctlExpectJ1939Address(uint32_t channelIndex, std::optional<J1939AddressWait> wait);
    // True when the event was set within timeout (also by a disconnect: check the slot afterwards).
    bool ioctlWaitJ1939Address(uint32_t channelIndex, std::chrono::milliseconds timeout);
    // The NAME the slot protects at address (nullopt clears the entry).
    void ioctlProtectJ1939Name(uint32_t channelIndex, uint8_t address, std::optional<std::array<uint8_t, 8>> name);
    // ---- end of the block for the ioctl code ----

    // Facts for tests and the API front end.
    bool isOpen() const { return open_.load(); }
    bool openedOverUsb() const { return usb_.load(); }
    uint8_t clientId() const;
    uint8_t analogModuleId() const { return analogModule_.load(); }
    const char* firmwareVersionAtOpen() const { return firmwareVersion_; }
    const char* hardwareVersionAtOpen() const { return hardwareVersion_; }
    const char* bootVersionAtOpen() const { return bootVersion_; }
    // The VNI driver while the device is open; a caller keeps it alive while it uses it, even
    // across a close on another thread.
    std::shared_ptr<VniDriver> vni() const;
    // Binds a module identifier to a slot, as opening a protocol module does.
    void bindSlotForTest(uint32_t channelIndex, uint32_t protocolId, uint8_t moduleId);
    // Opens the device on a VNI link at vniPort without the router link (a test peer plays the
    // engine): the registration and the rest of the open, as after a router-link open.
    uint32_t openVniLinkForTest(uint16_t vniPort, bool overUsb);

protected:
    const char* logSourceName() const override { return "DeviceZelmo"; }

private:
    // Slot fields are written by application threads and read by the VNI reader (GetChannelID,
    // dispatch): guarded by slotsMutex_.
    struct Slot {
        uint32_t protocolId = 0;
        uint8_t moduleId = 0;
        DeviceRxCallback callback = nullptr;
        void* callbackContext = nullptr;
        std::unique_ptr<platform::Event> addressEvent; // manual reset
    };

    // Opening, shared by both forms.
    enum class OpenForm { Api, Legacy };
    bool ensureRouterServer();
    uint32_t bringRouterLinkUp(const char* function);
    // nullptr on success, else the last-error text of the failure.
    const char* discoverPorts(const char* function, uint8_t portTypeFilter, uint32_t modelSelector,
                              wire::DiscoveryResult* found);
    enum class PortOpen { Opened, Refused, Failed };
    PortOpen openPort(const char* function, wire::PortType type, const std::string& name, uint32_t* status);
    uint32_t startVniLink(const char* function);
    uint32_t registerClient(const char* function);
    uint32_t openLegacy(const char* function, const DeviceLegacyOpenRecord& record);
    uint32_t openAnalogModule(const char* function, const char* failureFormat);
    void setErrorLogTime(const char* function);
    void readErrorLog(const char* function);
    void readVersionsAtOpen();
    uint32_t readSelfTestAtOpen(const char* function);
    void closeRouterLink();
    void keepVersions(const char* apiVersion, const char* dllVersion);
    void clearSlots();
    // "returned 0x%02X" of an operation that logs no "Start" (the legacy open).
    uint32_t returnedFrom(const char* function, uint32_t code);
    // Closes the links, logs and stores the cause, logs "returned" and answers code.
    uint32_t fail(const char* function, uint32_t code, const char* lastError);
    uint32_t fail(const Call& call, uint32_t code, const char* lastError);
    // After discovery: the reader stops and the socket closes; nothing is asked of the engine.
    void dropRouterLink();
    uint32_t finishOpen(const char* function, const char* apiVersion, const char* dllVersion, bool fullOpen);

    // Commands.
    VniResult controlCode(uint8_t code, wire::ByteView extra, wire::Bytes* reply);
    VniResult readControlText(uint8_t code, char* out, size_t outSize, std::string* text = nullptr);
    uint32_t readTextOperation(const char* function, uint8_t code, char* out, const char* passText,
                               const char* failText);
    uint32_t setFlag(const char* function, uint8_t code, uint8_t value, const char* passText,
                     const char* failText);
    VniResult unregisterClient();

    // Receive dispatch of the VNI link (runs on its reader thread).
    bool onVniMessage(uint8_t code, uint8_t source, wire::ByteView data, wire::Bytes* reply);
    void logFirmwareReport(uint32_t level, const char* what, uint8_t code, uint8_t source,
                           wire::ByteView data);
    LinkLogSink linkLog(const char* sourceFile);

    mutable std::mutex slotsMutex_;
    std::array<Slot, kDeviceChannelSlots> slots_;
    std::unique_ptr<RouterLink> router_;
    // Taken by copy under vniMutex_ by every user, so a close never frees it under another thread.
    mutable std::mutex vniMutex_;
    std::shared_ptr<VniDriver> vni_;
    std::atomic<bool> open_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> usb_{false};
    uint16_t vniPort_ = 0;
    std::atomic<uint8_t> analogModule_{0};
    char dllVersion_[41] = {};
    char apiVersion_[41] = {};
    char bootVersion_[32] = {};
    char hardwareVersion_[32] = {};
    char firmwareVersion_[32] = {};

    // Programming voltage bookkeeping, per pin 0..24.
    static constexpr size_t kPins = 25;
    std::array<uint32_t, kPins> pinVoltage_{};
    uint32_t pin9State_ = 2; // 1 short, 2 off, 3 voltage
    uint32_t pin15State_ = 2;

    // Block copies and J1939 NAMEs of the ioctls; a connect resets them with onConnect().
    devioctl::DeviceIoctlState ioctlState_;
    TimedLock loggingMutex_;
    bool dataLogging_ = false;
};

} // namespace hx::passthru
