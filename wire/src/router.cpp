/*
 * Encodes and decodes the payloads of discovery, open and close requests and their results, each
 * wrapped in a link frame by encodeFrame. Port names travel as zero-terminated text and are
 * checked on both sides: isPlainName before encoding, nameAt while parsing. Request parsers reject
 * any payload whose sizes do not add up exactly, while the open and close result parsers ignore
 * bytes after the fields they read.
 */
#include "hx/wire/router.h"

#include "hx/wire/frame.h"

namespace hx::wire {

namespace {

// A router-link frame is always small; an encoder input that cannot fit is a caller error.
Bytes frameOf(uint8_t type, const Bytes& payload) {
    auto f = encodeFrame(type, payload);
    // An encoding failure yields an empty byte string rather than an error, and encodeFrame's
    // default maxPayload applies.
    return f ? std::move(*f) : Bytes{};
}

bool isPlainName(std::string_view name) {
    // A zero inside the name would end it early on the wire, where names are zero-terminated.
    return !name.empty() && name.size() <= kMaxPortNameLength && name.find('\0') == std::string_view::npos;
}

// A zero-terminated name at the front of b; its length, or nullopt when it has no terminator
// or breaks the name rules.
std::optional<size_t> nameAt(ByteView b) {
    // Index kMaxPortNameLength is checked too, so a terminator right after a maximum-length name
    // is found; "COM1" followed by a zero gives 4, and a leading zero gives nullopt.
    for (size_t i = 0; i < b.size() && i <= kMaxPortNameLength; ++i) {
        if (b[i] == 0) {
            if (i == 0) {
                return std::nullopt;
            }
            return i;
        }
    }
    return std::nullopt;
}

} // namespace

bool isDevicePortType(uint8_t v) {
    return v >= 1 && v <= 3;
}
bool isPortTypeFilter(uint8_t v) {
    return v <= 3;
}

std::optional<Bytes> encodeDiscoveryRequest(uint8_t portTypeFilter, std::string_view productId,
                                            std::string_view vendorId) {
    if (!isPortTypeFilter(portTypeFilter) || productId.size() != 4 || vendorId.size() != 4) {
        return std::nullopt;
    }
    Bytes p;
    p.push_back(portTypeFilter);
    putText(p, vendorId, true);
    putText(p, productId, false);
    return frameOf(frame::kDiscoveryRequest, p);
}

std::optional<Bytes> encodeOpenRequest(PortType type, std::string_view portName) {
    if (!isDevicePortType(static_cast<uint8_t>(type)) || !isPlainName(portName)) {
        return std::nullopt;
    }
    Bytes p;
    p.push_back(static_cast<uint8_t>(type));
    putText(p, portName, true);
    return frameOf(frame::kOpenRequest, p);
}

Bytes encodeCloseRequest() {
    return frameOf(frame::kCloseRequest, {});
}

std::optional<DiscoveryRequest> parseDiscoveryRequest(ByteView p) {
    // Layout read here: the filter at 0, a four-byte vendor id at 1, a zero at 5 and a four-byte
    // product id at 6.
    if (p.size() != kDiscoveryRequestSize || !isPortTypeFilter(p[0]) || p[5] != 0) {
        return std::nullopt;
    }
    DiscoveryRequest r;
    r.portTypeFilter = p[0];
    r.vendorId.assign(reinterpret_cast<const char*>(p.data() + 1), 4);
    r.productId.assign(reinterpret_cast<const char*>(p.data() + 6), 4);
    return r;
}

std::optional<OpenRequest> parseOpenRequest(ByteView p) {
    if (p.size() < 3 || !isDevicePortType(p[0])) {
        return std::nullopt;
    }
    const auto len = nameAt(p.subspan(1));
    // The payload must be the type byte, the name and its terminator and nothing more:
    // "\x01COM1\0" is 6 bytes, len is 4, and 4 + 2 = 6.
    if (!len || *len + 2 != p.size()) {
        return std::nullopt;
    }
    return OpenRequest{static_cast<PortType>(p[0]),
                       std::string(reinterpret_cast<const char*>(p.data() + 1), *len)};
}

bool parseCloseRequest(ByteView p) {
    return p.empty();
}

std::optional<Bytes> encodeDiscoveryResult(uint8_t status, const std::vector<DiscoveredPort>& ports) {
    Bytes p;
    p.push_back(status);
    for (const auto& port : ports) {
        if (!isPlainName(port.name)) {
            return std::nullopt;
        }
        p.push_back(static_cast<uint8_t>(port.type));
        putText(p, port.name, true);
    }
    // Calls encodeFrame directly, so a port list too long for one frame returns nullopt instead of
    // an empty frame.
    return encodeFrame(frame::kDiscoveryResult, p);
}

Bytes encodeOpenResult(uint8_t status, uint16_t vniPort) {
    Bytes p;
    p.push_back(status);
    // The port number is sent only on success, and parseOpenResult reads it only then.
    if (status == kStatusSuccess) {
        putU16(p, vniPort);
    }
    return frameOf(frame::kOpenResult, p);
}

Bytes encodeCloseResult(uint8_t status) {
    return frameOf(frame::kCloseResult, Bytes{status});
}

std::optional<DiscoveryResult> parseDiscoveryResult(ByteView p) {
    if (p.empty()) {
        return std::nullopt;
    }
    DiscoveryResult r;
    r.status = p[0];
    size_t at = 1;
    while (at < p.size()) {
        // A type byte as the final payload byte leaves an empty view, which nameAt rejects.
        const uint8_t type = p[at++];
        const auto len = nameAt(p.subspan(at));
        if (!len) {
            return std::nullopt;
        }
        // The raw byte is kept because the type is not range-checked before the cast below.
        r.rawTypes.push_back(type);
        r.ports.push_back(
            {static_cast<PortType>(type), std::string(reinterpret_cast<const char*>(p.data() + at), *len)});
        at += *len + 1;
    }
    return r;
}

std::optional<OpenResult> parseOpenResult(ByteView p) {
    if (p.empty()) {
        return std::nullopt;
    }
    OpenResult r;
    r.status = p[0];
    if (r.status == kStatusSuccess) {
        if (p.size() < 3) {
            return std::nullopt;
        }
        r.vniPort = getU16(p, 1);
        // A success that reports port 0 is rejected.
        if (r.vniPort == 0) {
            return std::nullopt;
        }
    }
    return r;
}

std::optional<uint8_t> parseCloseResult(ByteView p) {
    if (p.empty()) {
        return std::nullopt;
    }
    return p[0];
}

} // namespace hx::wire
