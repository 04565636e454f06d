#pragma once
// The device object of the KTA-Zelmo interface: 138 channel slots, the router link that discovers,
// opens and closes the device, and the VNI link that carries every command once it is open.
//
// The device ioctl code reaches the channel slots only through the block of operations marked
// for it below.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hx/passthru/device/device_base.h"
#include "hx/passthru/device/device_families.h"
#include "hx/passthru/device/device_ioctl_state.h"
#include "hx/passthru/device/router_link.h"
#include "hx/passthru/device/vni_driver.h"
#include "hx/passthru/timed_lock.h"
#include "hx/platform/mutex.h"
#include "hx/platform/sync.h"
#include "hx/platform/thread_annotations.h"
#include "hx/wire/bytes.h"

namespace hx::passthru {

class DeviceWorker;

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

    // Channel slots (connect, messages, filters, periodic messages).
    uint32_t vConnectProtocol(uint32_t protocolId, uint32_t flags, uint32_t baudRate, uint32_t connector,
                              uint32_t numResources, const uint32_t* resources, DeviceRxCallback callback,
                              void* callbackContext, uint32_t* channelIndex, uint32_t extra) override;
    uint32_t vStartAllPassFilter(uint32_t channelIndex, uint32_t connectFlags) override;
    uint32_t vStopAllPassFilter(uint32_t channelIndex) override;
    uint32_t vDisconnectProtocol(uint32_t channelIndex) override;
    uint32_t vWriteMsgs(uint32_t channelIndex, PASSTHRU_MSG* msg, uint32_t ignored) override;
    uint32_t vStartPeriodic(uint32_t channelIndex, const PASSTHRU_MSG* msg, uint32_t intervalMs,
                            uint32_t* periodicId) override;
    uint32_t vStopPeriodic(uint32_t channelIndex, uint32_t periodicId) override;
    uint32_t vStopAllPeriodic(uint32_t channelIndex) override;
    uint32_t vStartFilter(uint32_t channelIndex, uint32_t filterType, const PASSTHRU_MSG* mask,
                          const PASSTHRU_MSG* pattern, const PASSTHRU_MSG* flowControl,
                          uint32_t* filterId) override;
    uint32_t vStopFilter(uint32_t channelIndex, uint32_t filterId, uint32_t ignored) override;
    uint32_t vStopAllFilter(uint32_t channelIndex) override;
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
        uint32_t protocolId = 0;    // device protocol of the slot
        uint8_t moduleId = 0;       // 0 while a pin-selected slot has no pins (no module)
        uint8_t moduleType = 0;     // module type of the slot's protocol, known before pins are set
        uint8_t resource = 0;       // resource index of the module, 0 until known
        bool pinSelected = false;   // a pin-selected protocol: pins come from SET_CONFIG
        uint32_t connectFlags = 0;  // as given at connect
        uint32_t baudRate = 0;      // as connected, the rate the device detected, or the last DATA_RATE
        uint32_t dataPhaseRate = 0; // CAN FD rows: the data-phase rate sent at Initialize
        uint32_t pinWord = 0;       // the pin word of the physical connection (GET_CONFIG of the pins)
        uint32_t j1962Pins = 0;     // J1962 pins the slot occupies, bit n-1 for pin n
        uint32_t j1939Pins = 0;     // J1939-connector pins the slot occupies
    };
    // False (and *facts untouched) when the index is out of range or the slot is free.
    bool ioctlSlotFacts(uint32_t channelIndex, SlotFacts* facts) const;
    // Sends one module command (IO control 19, five-baud 23, fast initialisation 25, ...) to the
    // slot's module with that module's time-out for the code (UART echo byte codes on its module)
    // and waits for the reply; the reply data goes to *reply (may be null). InvalidArgument when
    // the slot is free or has no module; never call it on the VNI reader thread.
    VniResult ioctlModuleCommand(uint32_t channelIndex, uint8_t code, wire::ByteView data,
                                 wire::Bytes* reply);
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
    void ioctlProtectJ1939Name(uint32_t channelIndex, uint8_t address,
                               std::optional<std::array<uint8_t, 8>> name);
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
    // With a callback, frames of the module reach it as a connected channel's would.
    void bindSlotForTest(uint32_t channelIndex, uint32_t protocolId, uint8_t moduleId,
                         DeviceRxCallback callback = nullptr, void* callbackContext = nullptr);
    // Hands one message to the receive dispatch as the VNI reader would (fuzzing, tests).
    void receiveForTest(uint8_t code, uint8_t source, wire::ByteView data) {
        onVniMessage(code, source, data, nullptr);
    }
    // Opens the device on a VNI link at vniPort without the router link (a test peer plays the
    // engine): the registration and the rest of the open, as after a router-link open.
    uint32_t openVniLinkForTest(uint16_t vniPort, bool overUsb);

protected:
    const char* logSourceName() const override { return "DeviceZelmo"; }

private:
    // Filter and periodic entries of a slot: the entry index is the id handed to the caller.
    static constexpr size_t kSlotHandles = 65;
    using HandleTable = std::array<int16_t, kSlotHandles>; // -1 free, else the device's handle

    // J1939 address book of a slot: the NAME protected per address, the pass filter the dispatch
    // started for a claimed address, and the outcome a protect request waits for.
    struct J1939Book {
        std::array<std::array<uint8_t, 8>, 256> names{};
        std::array<bool, 256> named{};
        std::array<int16_t, 256> addressFilters;
        std::optional<J1939AddressWait> waiting;
        J1939Book() { addressFilters.fill(-1); }
    };

    // One channel slot: free (protocolId 0), reserved (pin-selected, no module yet) or connected.
    struct Slot {
        uint32_t protocolId = 0;
        uint8_t moduleId = 0;
        uint8_t moduleType = 0;
        uint8_t resource = 0;
        bool pinSelected = false;
        uint32_t connectFlags = 0;
        uint32_t baudRate = 0;
        uint32_t dataPhaseRate = 0;
        uint32_t pinWord = 0;
        uint16_t j1962Pins = 0;
        uint16_t j1939Pins = 0;
        DeviceRxCallback callback = nullptr;
        void* callbackContext = nullptr;
        unsigned deliveries = 0;                       // callbacks of this slot the reader runs right now
        std::unique_ptr<platform::Event> addressEvent; // manual reset; made once, never replaced
        HandleTable filters{};
        HandleTable periodics{};
        int16_t passAllHandle = -1;
        int16_t flowControlFilter = -1; // entry index of the current flow-control filter
        uint32_t patternTxFlags = 0;
        uint32_t passAllFlags = 0;
        int16_t logger11 = -1;
        int16_t logger29 = -1;
        int16_t loggerJ1708 = -1;
        std::unique_ptr<J1939Book> j1939;
    };

    // An open protocol module, by module type (1..29) and resource index (0..5).
    struct Module {
        uint8_t id = 0;       // 0: not open
        uint32_t users = 0;   // slots on the module
        bool loggers = false; // the data-logging filters run on it
    };
    static constexpr size_t kModuleTypes = 30;
    static constexpr size_t kResources = 6;

    // A module command's route: the slot's module, its type and whether the slot has one.
    struct SlotRoute {
        uint32_t protocolId = 0;
        uint8_t moduleId = 0;
        uint8_t moduleType = 0;
        bool pinSelected = false;
        uint32_t connectFlags = 0;
    };

    // Protocol connect (device_zelmo_connect.cpp).
    // The first free slot 1..137, reserved for protocolId; 0 when all are taken.
    uint32_t reserveSlot(uint32_t protocolId) HX_EXCLUDES(slotsMutex_);
    // Frees a slot after its callback stopped running; the caller stopped new deliveries before.
    void freeSlot(uint32_t channelIndex) HX_EXCLUDES(slotsMutex_);
    // Stops new deliveries to the slot and waits until none runs (at once on the reader itself).
    void stopDeliveries(uint32_t channelIndex) HX_EXCLUDES(slotsMutex_);
    struct ModuleUse {
        uint8_t id = 0;
        bool opened = false; // this call opened it (and closes it again on failure)
        std::optional<uint32_t> detectedRate;
    };
    // Opens and initialises the module of (type, resource), or finds it open.
    uint32_t useModule(const char* function, uint8_t type, uint8_t resource, devtab::InitLayout layout,
                       const char* word, uint32_t flags, uint32_t baudRate, uint32_t dataPhaseRate,
                       ModuleUse* use) HX_REQUIRES(connectMutex_) HX_EXCLUDES(slotsMutex_);
    // One slot leaves the module of (type, resource); the last one uninitialises and closes it.
    // False when a command failed (the module is forgotten all the same).
    bool leaveModule(uint8_t type, uint8_t resource, const char* word) HX_REQUIRES(connectMutex_)
        HX_EXCLUDES(slotsMutex_);
    // Puts an open module under a slot, configures it, and undoes all of it when that fails.
    uint32_t attachModule(const char* function, uint32_t channelIndex, uint8_t type, uint8_t resource,
                          devtab::InitLayout layout, const char* word, uint32_t flags, uint32_t baudRate,
                          uint32_t dataPhaseRate) HX_REQUIRES(connectMutex_) HX_EXCLUDES(slotsMutex_);
    uint32_t startLoggers(uint32_t channelIndex) HX_EXCLUDES(slotsMutex_);
    uint32_t physicalConnection(const char* function, uint32_t channelIndex, uint32_t pins,
                                bool j1939Connector);
    void logPinsInUse(const char* function, devtab::Family family) HX_EXCLUDES(slotsMutex_);
    uint16_t pinsInUseExcept(uint32_t channelIndex) const HX_REQUIRES(slotsMutex_);
    // A module command to moduleId with the module's time-out for the code.
    VniResult moduleRequest(uint8_t moduleId, uint8_t moduleType, uint8_t code, wire::ByteView data,
                            wire::Bytes* reply, VniDriver::Wait wait = VniDriver::Wait::Reply,
                            std::chrono::milliseconds supplied = std::chrono::milliseconds{0});
    bool slotRoute(uint32_t channelIndex, SlotRoute* route) const HX_EXCLUDES(slotsMutex_);
    void resetHandles(Slot& slot) HX_REQUIRES(slotsMutex_);

    // Messages, filters and periodic messages (device_zelmo_messages.cpp).
    // ERR_PIN_INVALID with its texts when a pin-selected slot has no pins yet.
    uint32_t refuseWithoutPins(const char* function, const SlotRoute& route, bool periodic);
    // Takes the first free entry of a table for handle; -1 when all are taken.
    int takeEntry(uint32_t channelIndex, bool filters, uint8_t handle) HX_EXCLUDES(slotsMutex_);

    // Receive dispatch (device_zelmo_dispatch.cpp), on the VNI reader thread.
    void dispatchReceived(uint8_t code, uint8_t source, wire::ByteView data) HX_EXCLUDES(slotsMutex_);
    // first is the module's first slot, whose protocol decodes the record.
    void deliverRecord(uint8_t source, uint32_t first, uint32_t protocolId, const devtab::FamilyRow& family,
                       wire::ByteView record) HX_EXCLUDES(slotsMutex_);
    // J1939 claimed/lost indications: false when the record is to be dropped.
    bool noteJ1939Indication(uint32_t channelIndex, const devtab::DecodedRecord& record, bool* startFilter,
                             bool* stopFilter, uint8_t* address) HX_EXCLUDES(slotsMutex_);
    void busStatistics(uint8_t code, uint8_t source, wire::ByteView data);
    // On the worker: starts (or stops) the pass filter of a claimed (or lost) J1939 address.
    void j1939AddressFilter(uint32_t channelIndex, uint32_t protocolId, uint8_t moduleId, uint8_t moduleType,
                            uint8_t address, bool start) HX_EXCLUDES(slotsMutex_);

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

    // Slots and modules are read by the VNI reader (dispatch) and written by application threads.
    // Never held across a device request.
    mutable platform::Mutex slotsMutex_;
    std::array<Slot, kDeviceChannelSlots> slots_ HX_GUARDED_BY(slotsMutex_);
    std::array<std::array<Module, kResources>, kModuleTypes> modules_ HX_GUARDED_BY(slotsMutex_);
    // A delivery of a slot's callback ended (disconnect waits for them).
    std::condition_variable deliveryDone_;
    // Serialises what opens and closes modules (connect, disconnect, pin selection); held across
    // device requests, never taken by the reader.
    platform::Mutex connectMutex_ HX_ACQUIRED_BEFORE(slotsMutex_);
    // The copy of a record's data each callback gets; used by the dispatch alone (one thread).
    wire::Bytes rxCopy_;
    // The thread running the receive dispatch (the VNI reader).
    std::atomic<std::thread::id> dispatchThread_{};
    std::unique_ptr<RouterLink> router_;
    // Taken by copy under vniMutex_ by every user, so a close never frees it under another thread.
    mutable platform::Mutex vniMutex_;
    std::shared_ptr<VniDriver> vni_ HX_GUARDED_BY(vniMutex_);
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
    bool dataLogging_ HX_GUARDED_BY(loggingMutex_) = false;

    // Work the reader hands on (J1939 address filters): it never waits for a reply itself.
    std::unique_ptr<DeviceWorker> worker_;
};

} // namespace hx::passthru
