// CDeviceZelmo: the receive dispatch of the VNI link. It runs on the link's reader thread, decodes
// what the device reports and hands each message to every channel slot of the reporting module.
// It trusts no count or length from the device, and never waits for a reply itself.
#include <algorithm>
#include <cstring>

#include "hx/passthru/device/device_worker.h"
#include "hx/passthru/device/device_zelmo.h"
#include "hx/wire/codes.h"

namespace hx::passthru {

namespace {

// Function name under which the receive path (dispatchReceived, deliverRecord,
// noteJ1939Indication) logs.
constexpr const char* kRxFn = "RxMsgCallBkRoutine()";

// Width of a bus-statistics value by its type byte (0: unknown type).
size_t statisticWidth(uint8_t type) {
    // Types 1, 2, 15 and 16 are one byte wide, 17 to 19 two bytes, 3 to 14, 20 and 21 four bytes.
    // Any other type returns 0, and busStatistics stops parsing at that entry.
    if (type == 1 || type == 2 || type == 15 || type == 16)
        return 1;
    if (type >= 17 && type <= 19)
        return 2;
    if ((type >= 3 && type <= 14) || type == 20 || type == 21)
        return 4;
    return 0;
}

} // namespace

// Stores the calling thread's id in dispatchThread_ for every message, before the code is looked
// at. Handled codes return true and unknown codes return false. The reply pointer is never
// written, so no reply is produced from here. Both receive codes take the same path.
bool CDeviceZelmo::onVniMessage(uint8_t code, uint8_t source, wire::ByteView data, wire::Bytes*) {
    dispatchThread_.store(std::this_thread::get_id());
    switch (code) {
    case wire::notify::kDeviceDisconnected:
        // connected_ is cleared before anything is logged, so other threads see the link as down
        // as early as possible.
        connected_.store(false);
        Log("VNI_CallBack()", kSeverityFwError,
            "DEVICE DISCONNECTED u1_VNI_Command 0x%X u1_Source_Id 0x%X u2_Input_Size 0x%X", code, source,
            static_cast<unsigned>(data.size()));
        return true;
    case wire::notify::kFirmwareError:
        logFirmwareReport(kSeverityFwError, "FIRMWARE ERROR", code, source, data);
        return true;
    case wire::notify::kFirmwareEvent:
        logFirmwareReport(kSeverityData, "FIRMWARE EVENT", code, source, data);
        return true;
    case wire::notify::kBusStatistics:
        busStatistics(code, source, data);
        return true;
    case wire::notify::kRxCallBack:
    case wire::notify::kRxCallBackSegmented:
        dispatchReceived(code, source, data);
        return true;
    default:
        // Requests from the engine that this device does not serve are refused.
        return false;
    }
}

void CDeviceZelmo::logFirmwareReport(uint32_t level, const char* what, uint8_t code, uint8_t source,
                                     wire::ByteView data) {
    Log("VNI_CallBack()", level, "%s u1_VNI_Command 0x%X u1_Source_Id 0x%X u2_Input_Size 0x%X", what, code,
        source, static_cast<unsigned>(data.size()));
    std::string dump;
    // At most 30 bytes are dumped. The first five appear as hex and the rest as printable
    // characters, with '.' for anything else. A 40-byte payload gives 5 hex bytes, 25 characters
    // and "...".
    const size_t shown = std::min<size_t>(data.size(), 30);
    for (size_t i = 0; i < shown; ++i) {
        const uint8_t b = data[i];
        if (i < 5)
            dump += formatLogText("%02X ", b);
        else
            dump += formatLogText("%c ", (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.');
    }
    if (data.size() > 30)
        dump += "...";
    Log("VNI_CallBack()", level, "%s", dump.c_str());
}

void CDeviceZelmo::busStatistics(uint8_t code, uint8_t source, wire::ByteView data) {
    static constexpr const char* kFn = "VNI_CallBack()";
    Log(kFn, kSeverityData, "BUS STATISTICS u1_VNI_Command 0x%X u1_Source_Id 0x%X u2_Input_Size 0x%X", code,
        source, static_cast<unsigned>(data.size()));
    std::string dump;
    for (size_t i = 0; i < std::min<size_t>(data.size(), 30); ++i)
        dump += formatLogText("%02X ", data[i]);
    if (data.size() > 30)
        dump += "...";
    Log(kFn, kSeverityData, "%s", dump.c_str());
    for (size_t at = 0; at < data.size();) {
        const uint8_t type = data[at];
        const size_t width = statisticWidth(type);
        if (width == 0 || data.size() - at - 1 < width) {
            Log(kFn, kSeverityError, "bus statistics entry of type %u at %zu does not fit: rest dropped",
                type, at);
            return;
        }
        uint32_t value = 0;
        for (size_t i = 0; i < width; ++i)
            value = (value << 8) | data[at + 1 + i];
        Log(kFn, kSeverityData, "statistic %u = %lu", type, static_cast<unsigned long>(value));
        at += 1 + width;
    }
}

void CDeviceZelmo::dispatchReceived(uint8_t, uint8_t source, wire::ByteView data) {
    // Messages whose source is the analog module are never delivered to channels.
    if (source == analogModule_.load())
        return;
    Log(kRxFn, kSeverityComment, "Rx CallBack");
    // A result of 0 from GetChannelID ends dispatch, so nothing is delivered.
    const uint32_t first = GetChannelID(source);
    if (first == 0)
        return;
    uint32_t protocolId = 0;
    {
        platform::MutexLock lock(slotsMutex_);
        // Only the first slot's protocol decides the family row. The row in turn decides whether
        // the payload is one record or a batch.
        protocolId = slots_[first].protocolId;
    }
    const auto& family = devtab::familyRowOf(protocolId);
    if (!family.batch) {
        deliverRecord(source, first, protocolId, family, data);
        return;
    }
    std::vector<wire::ByteView> records;
    // When the batch is inconsistent, the records split off before the fault are still delivered.
    if (!devtab::splitBatch(data, &records))
        Log(kRxFn, kSeverityError, "batch of %zu bytes does not hold what it announces: %zu records kept",
            data.size(), records.size());
    for (const auto& record : records)
        deliverRecord(source, first, protocolId, family, record);
}

void CDeviceZelmo::deliverRecord(uint8_t source, uint32_t first, uint32_t protocolId,
                                 const devtab::FamilyRow& family, wire::ByteView record) {
    const auto decoded = devtab::decodeRecord(family, record);
    if (!decoded) {
        Log(kRxFn, kSeverityError, "record of %zu bytes is shorter than its header: dropped", record.size());
        return;
    }
    // A confirmation that is not a transmit echo concerns nobody.
    if (decoded->transmitDone && (decoded->rxStatus & TX_MSG_TYPE) == 0)
        return;
    // An ISO 15765 family record with transport 0 reaches callbacks under the raw CAN protocol id
    // that rawCanProtocolFor returns.
    uint32_t reported = protocolId;
    if (devtab::isIso15765Family(family.family) && decoded->transport == 0)
        reported = devtab::rawCanProtocolFor(protocolId);

    bool startFilter = false;
    bool stopFilter = false;
    uint8_t address = 0;
    // Only J1939 records carrying a claimed or lost bit reach noteJ1939Indication. When it returns
    // false, the record goes to no slot at all.
    if (devtab::isJ1939Family(family.family) &&
        (decoded->rxStatus & (J1939_ADDRESS_CLAIMED | J1939_ADDRESS_LOST)) != 0 &&
        !noteJ1939Indication(first, *decoded, &startFilter, &stopFilter, &address))
        return;

    struct Target {
        uint32_t index;
        DeviceRxCallback callback;
        void* context;
    };
    // Targets are gathered under slotsMutex_ and called after it is released. Every slot of the
    // reporting module that has a callback is included, not only the first. Each target's
    // deliveries count is raised while its callback is pending.
    std::array<Target, kDeviceChannelSlots> targets;
    size_t count = 0;
    {
        platform::MutexLock lock(slotsMutex_);
        for (uint32_t i = 0; i < kDeviceChannelSlots; ++i) {
            Slot& slot = slots_[i];
            if (slot.moduleId != source || slot.callback == nullptr)
                continue;
            ++slot.deliveries;
            targets[count++] = Target{i, slot.callback, slot.callbackContext};
        }
    }
    for (size_t t = 0; t < count; ++t) {
        // Each channel gets its own copy: one that changes the data cannot affect the next.
        rxCopy_.assign(decoded->data.begin(), decoded->data.end());
        // DataBuffer points into the member rxCopy_, which is overwritten for the next target. The
        // data is therefore only valid during that one callback.
        PASSTHRU_MSG msg{};
        msg.ProtocolID = reported;
        msg.RxStatus = decoded->rxStatus;
        msg.TxFlags = decoded->txFlags;
        msg.Timestamp = decoded->timestamp;
        msg.DataSize = static_cast<uint32_t>(rxCopy_.size());
        msg.ExtraDataIndex = decoded->extraDataIndex;
        msg.DataBuffer = rxCopy_.data();
        msg.DataBufferSize = static_cast<uint32_t>(rxCopy_.size());
        targets[t].callback(&msg, targets[t].context);
    }
    if (count != 0) {
        {
            platform::MutexLock lock(slotsMutex_);
            for (size_t t = 0; t < count; ++t)
                --slots_[targets[t].index].deliveries;
        }
        deliveryDone_.notify_all();
    }

    // Filter work happens only for a J1939 indication that set startFilter or stopFilter.
    if (!startFilter && !stopFilter)
        return;
    // Starting or stopping the address filter waits for a reply: the worker does it, never the
    // reader (which is the thread that reads replies).
    uint8_t moduleId = 0;
    uint8_t moduleType = 0;
    {
        // Module id and type are read from the first slot now and captured by value, so the worker
        // does not depend on the record.
        platform::MutexLock lock(slotsMutex_);
        moduleId = slots_[first].moduleId;
        moduleType = slots_[first].moduleType;
    }
    // When startFilter is false the task stops the filter. stopFilter is then the only other flag
    // that can have been set.
    worker_->post([this, first, protocolId, moduleId, moduleType, address, startFilter] {
        j1939AddressFilter(first, protocolId, moduleId, moduleType, address, startFilter);
    });
}

// Returns false to suppress delivery. It needs at least 12 data bytes: byte 3 is the address and
// bytes 4 to 11 are the NAME. A slot without a J1939 book returns true with neither filter flag
// set. A claim wakes a waiter on addressEvent that expected that address and NAME for a claim, and
// asks for the filter to start. A loss is discarded when the book holds a different NAME at that
// address. Otherwise it forgets the stored NAME, wakes a waiter that expected a release, and asks
// for the filter to stop.
bool CDeviceZelmo::noteJ1939Indication(uint32_t channelIndex, const devtab::DecodedRecord& record,
                                       bool* startFilter, bool* stopFilter, uint8_t* address) {
    // Identifier (4 bytes, the sender's address last) and the 8-byte NAME.
    if (record.data.size() < 12) {
        Log(kRxFn, kSeverityError, "J1939 address indication of %zu bytes: dropped", record.data.size());
        return false;
    }
    const uint8_t addr = record.data[3];
    std::array<uint8_t, 8> name{};
    std::copy_n(record.data.begin() + 4, 8, name.begin());
    const bool claimed = (record.rxStatus & J1939_ADDRESS_CLAIMED) != 0;
    *address = addr;
    platform::MutexLock lock(slotsMutex_);
    Slot& slot = slots_[channelIndex];
    if (!slot.j1939)
        return true;
    J1939Book& book = *slot.j1939;
    const auto& waiting = book.waiting;
    const bool awaited = waiting && waiting->address == addr && waiting->name == name;
    if (claimed) {
        if (awaited && !waiting->release)
            slot.addressEvent->set();
        *startFilter = true;
        return true;
    }
    if (book.named[addr] && book.names[addr] != name) {
        // The lock is released first so the log call is not made while holding slotsMutex_.
        lock.unlock();
        Log(kRxFn, kSeverityComment, "J1939 Address Lost Indication Thrown Out");
        return false;
    }
    if (book.named[addr]) {
        book.named[addr] = false;
        book.names[addr] = {};
        Log(kRxFn, kSeverityComment, "J1939 Address Lost Indication Delete From Memory");
    }
    if (awaited && waiting->release)
        slot.addressEvent->set();
    *stopFilter = true;
    return true;
}

// Runs on the worker, because moduleRequest waits for a reply that the reader thread delivers.
// Starting sends kStartFilter and keeps reply[0] as the filter handle for that address. Stopping
// sends kStopFilter with the handle that was kept.
void CDeviceZelmo::j1939AddressFilter(uint32_t channelIndex, uint32_t protocolId, uint8_t moduleId,
                                      uint8_t moduleType, uint8_t address, bool start) {
    static constexpr const char* kFn = "J1939AddressFilter()";
    // The slot may have changed hands since the indication: only its own module is touched.
    const auto sameSlot = [&]() HX_REQUIRES(slotsMutex_) {
        const Slot& slot = slots_[channelIndex];
        // The slot still matches only if its protocol and module are unchanged and it still has a
        // J1939 book.
        return slot.protocolId == protocolId && slot.moduleId == moduleId && slot.j1939;
    };
    if (start) {
        wire::Bytes reply;
        const VniResult r = moduleRequest(moduleId, moduleType, wire::modcmd::kStartFilter,
                                          devtab::encodeJ1939AddressFilter(address), &reply);
        if (r != VniResult::Ok || reply.empty()) {
            Log(kFn, kSeverityError, "address 0x%02X filter: StartFilterFail returned 0x%02X", address,
                vniCode(r));
            return;
        }
        // The lock is taken only after the request has returned, so slotsMutex_ is never held
        // while waiting on the device.
        platform::MutexLock lock(slotsMutex_);
        if (sameSlot())
            slots_[channelIndex].j1939->addressFilters[address] = reply[0];
        return;
    }
    int16_t handle = -1;
    {
        platform::MutexLock lock(slotsMutex_);
        if (!sameSlot())
            return;
        handle = slots_[channelIndex].j1939->addressFilters[address];
        // The handle is cleared before kStopFilter is sent, even if that request then fails. A
        // repeated stop for the same address finds -1 and sends nothing.
        slots_[channelIndex].j1939->addressFilters[address] = -1;
    }
    if (handle < 0)
        return;
    const auto h = static_cast<uint8_t>(handle);
    const VniResult r = moduleRequest(moduleId, moduleType, wire::modcmd::kStopFilter, {&h, 1}, nullptr);
    if (r != VniResult::Ok)
        Log(kFn, kSeverityError, "address 0x%02X filter: StopFilterFail returned 0x%02X", address,
            vniCode(r));
}

} // namespace hx::passthru
