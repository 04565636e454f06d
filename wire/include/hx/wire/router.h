#pragma once
// Router-link frames: discovery (0x00 -> 0x10), open (0x01 -> 0x11), close (0x03 -> 0x13).
// Encoders build whole frames; parsers take a frame's payload (see parseFrame).
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hx/wire/bytes.h"

namespace hx::wire {

enum class PortType : uint8_t { All = 0, Usb = 1, Bluetooth = 2, BluetoothLe = 3 };
bool isDevicePortType(uint8_t v); // 1..3
bool isPortTypeFilter(uint8_t v); // 0..3

// Where the engine's router-link port is configured.
inline constexpr std::string_view kRouterProfileFile = "VNI_Relay_Core32.ini";
inline constexpr std::string_view kRouterProfileSection = "TCP";
inline constexpr std::string_view kRouterProfileKey = "Port";
inline constexpr uint16_t kDefaultRouterPort = 7501;

inline constexpr std::string_view kUsbVendorId = "1FC9";
// USB product ids by device-model selector (0..3).
inline constexpr std::array<std::string_view, 4> kUsbProductIds = {"8139", "813A", "82BE", "82BF"};
inline constexpr size_t kDiscoveryRequestSize = 10; // payload
inline constexpr size_t kDiscoveryRequestFrameSize = 14;

// Longest port name accepted from the wire: "\\.\" + name + terminator fits a 1024-byte field.
inline constexpr size_t kMaxPortNameLength = 1019;

// Router-link time-outs of the library's cycles.
inline constexpr std::chrono::milliseconds kDiscoveryTimeout{5000};
inline constexpr std::chrono::milliseconds kOpenUsbTimeout{5000};
inline constexpr std::chrono::milliseconds kOpenBluetoothTimeout{25000};
inline constexpr std::chrono::milliseconds kCloseTimeout{5000};
// The engine accepts the VNI link within this time of the open result.
inline constexpr std::chrono::milliseconds kVniAcceptWindow{1000};

inline constexpr uint8_t kStatusSuccess = 0;

struct DiscoveryRequest {
    uint8_t portTypeFilter = 0; // 0..3
    std::string vendorId;       // 4 characters
    std::string productId;      // 4 characters
};

struct DiscoveredPort {
    PortType type = PortType::Usb;
    std::string name;
};

struct DiscoveryResult {
    uint8_t status = kStatusSuccess;
    std::vector<DiscoveredPort> ports; // in wire order; entry types are not checked here
    std::vector<uint8_t> rawTypes;     // the type byte of each entry as sent
};

struct OpenRequest {
    PortType type = PortType::Usb;
    std::string name;
};

struct OpenResult {
    uint8_t status = kStatusSuccess;
    uint16_t vniPort = 0; // set only when status is 0
};

// Requests (library to engine). nullopt when a field does not fit the wire.
std::optional<Bytes> encodeDiscoveryRequest(uint8_t portTypeFilter, std::string_view productId,
                                            std::string_view vendorId = kUsbVendorId);
std::optional<Bytes> encodeOpenRequest(PortType type, std::string_view portName);
Bytes encodeCloseRequest(); // exactly 03 00 00 03

std::optional<DiscoveryRequest> parseDiscoveryRequest(ByteView payload);
std::optional<OpenRequest> parseOpenRequest(ByteView payload);
bool parseCloseRequest(ByteView payload); // true when empty

// Results (engine to library).
std::optional<Bytes> encodeDiscoveryResult(uint8_t status, const std::vector<DiscoveredPort>& ports);
Bytes encodeOpenResult(uint8_t status, uint16_t vniPort);
Bytes encodeCloseResult(uint8_t status);

// nullopt when malformed: empty payload, an entry without its terminator, a name that is empty or
// longer than kMaxPortNameLength.
std::optional<DiscoveryResult> parseDiscoveryResult(ByteView payload);
// nullopt when empty, or when a success lacks its port or the port is 0.
std::optional<OpenResult> parseOpenResult(ByteView payload);
std::optional<uint8_t> parseCloseResult(ByteView payload);

} // namespace hx::wire
