#include "system_manager.h"

#include <algorithm>
#include <initializer_list>

#include "hx/wire/codes.h"
#include "hx/wire/sysmngr.h"
#include "simulated_device.h"

namespace hx::engine {

namespace {

using wire::Bytes;
namespace ctl = wire::ctl;

// The leading bytes, then the text with its terminator. Sized once: growing a one-byte vector by an
// insert makes GCC 12 at -O3 report a false array-bounds error.
Bytes withText(std::initializer_list<uint8_t> head, std::string_view text) {
    Bytes out(head.size() + text.size() + 1, 0);
    std::copy(head.begin(), head.end(), out.begin());
    std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(head.size()));
    return out;
}

// Control codes whose request is the code and one flag byte.
std::optional<uint8_t>* flagField(DeviceState& s, uint8_t code) {
    switch (code) {
    case ctl::kSetElmMode:
        return &s.elmMode;
    case ctl::kPingBluetooth:
        return &s.bluetoothPing;
    case ctl::kBluetoothDiscovery:
        return &s.bluetoothDiscovery;
    case ctl::kSessionBluetoothDiscovery:
        return &s.sessionBluetoothDiscovery;
    case ctl::kAvlSetting:
        return &s.avlSetting;
    default:
        return nullptr;
    }
}

// The text of a request (after the code): up to its terminator, which must be there.
std::optional<std::string> requestText(wire::ByteView rest, size_t maxLength) {
    for (size_t i = 0; i < rest.size() && i <= maxLength; ++i) {
        if (rest[i] == 0) {
            return std::string(reinterpret_cast<const char*>(rest.data()), i);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<Bytes> handleControlCode(SimulatedDevice& device, wire::ByteView data,
                                       uint32_t deviceTimeMicros) {
    if (data.empty()) {
        return std::nullopt;
    }
    const uint8_t code = data[0];
    const auto rest = data.subspan(1);
    const DeviceFacts& facts = device.facts();
    switch (code) {
    case ctl::kReadHwVersion:
        return withText({code}, facts.hwVersion);
    case ctl::kReadBootVersion:
        return withText({code}, facts.blVersion);
    case ctl::kReadFwVersion:
        return withText({code}, facts.fwVersion);
    case ctl::kReadSerialNumber:
        return withText({code}, facts.serial);
    case ctl::kReset:
        device.withState([](DeviceState& s) { ++s.resets; });
        return Bytes{code};
    case ctl::kSetErrorLogTime: {
        const auto text = requestText(rest, 63);
        if (!text) {
            return std::nullopt;
        }
        device.withState([&](DeviceState& s) { s.errorLogTime = *text; });
        return Bytes{code};
    }
    case ctl::kReadErrorLog:
        return withText({code}, facts.errorLog);
    case ctl::kWriteDataStorage: {
        const auto text = requestText(rest, wire::kMaxDataStorageText);
        if (!text || !wire::parseDataStorage(*text, 1000)) {
            return std::nullopt;
        }
        device.withState([&](DeviceState& s) { s.dataStorage = *text; });
        return Bytes{code};
    }
    case ctl::kReadDataStorage:
        return withText({code}, device.withState([](DeviceState& s) { return s.dataStorage; }));
    case ctl::kReadDeviceTimeStamp: {
        Bytes out{code};
        wire::putU32(out, deviceTimeMicros);
        return out;
    }
    case ctl::kReadSelfTestCodes: {
        Bytes out{code, static_cast<uint8_t>(facts.selfTests.size())};
        for (const auto& t : facts.selfTests) {
            out.push_back(t.code);
        }
        return out;
    }
    case ctl::kReadSelfTestDescription: {
        if (rest.size() != 1) {
            return std::nullopt;
        }
        for (const auto& t : facts.selfTests) {
            if (t.code == rest[0]) {
                return withText({code, t.code}, t.description);
            }
        }
        return std::nullopt;
    }
    default:
        break;
    }
    // The flag settings: exactly one byte, 0 or 1.
    if (rest.size() != 1 || rest[0] > 1) {
        return std::nullopt;
    }
    const bool known = device.withState([&](DeviceState& s) {
        auto* field = flagField(s, code);
        if (field == nullptr) {
            return false;
        }
        *field = rest[0];
        return true;
    });
    return known ? std::optional<Bytes>(Bytes{code}) : std::nullopt;
}

} // namespace hx::engine
