#pragma once
// The engine's journal: one entry per frame the engine receives and per frame it sends, on the
// router link and on every VNI link, so that a test can see what went over the wire. The line form
// of the journal file is described in engine/README.md.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hx/wire/bytes.h"
#include "hx/wire/codes.h"
#include "hx/wire/frame.h"

namespace hx::engine {

enum class JournalDirection {
    Received, // "rx": the library sent it to the engine
    Sent,     // "tx": the engine sent it to the library
};

inline constexpr std::string_view kRouterJournalLink = "router";
inline constexpr std::string_view kVniJournalLinkPrefix = "vni:";

// "vni:<port name>" of the device whose VNI link it is.
inline std::string vniJournalLink(std::string_view port) {
    return std::string(kVniJournalLinkPrefix) + std::string(port);
}

struct JournalEntry {
    std::string link; // "router" or "vni:<port name>"
    JournalDirection direction = JournalDirection::Received;
    // Router link: the frame type. VNI link: the command, reply or notification code.
    uint8_t code = 0;
    // The frame's payload (what lies between its length and its checksum): a router-link request or
    // result, or one whole VNI message with its header.
    wire::Bytes bytes;
    // How a sent frame was spoiled on purpose by a fault ("bad_checksum", "truncated"); else empty.
    std::string note;

    bool isVni() const { return link.starts_with(kVniJournalLinkPrefix); }
    bool received() const { return direction == JournalDirection::Received; }
    bool sent() const { return direction == JournalDirection::Sent; }

    // VNI messages: the header fields and the data after the header (nullopt on the router link or
    // when the message is too short for its header).
    std::optional<uint8_t> sequence() const { return vniByte(1); }
    std::optional<uint8_t> source() const { return vniByte(2); }
    std::optional<uint8_t> destination() const { return vniByte(3); }
    std::optional<wire::Bytes> data() const {
        if (!isVni() || bytes.size() < kVniHeader) {
            return std::nullopt;
        }
        return wire::Bytes(bytes.begin() + kVniHeader, bytes.end());
    }
    // System-manager requests and replies (code 5 or 6): the control code in data byte 0.
    std::optional<uint8_t> controlCode() const {
        if ((code != wire::cmd::kSysMngrIoControl && code != wire::cmd::kSysMngrIoControlReply) || !isVni() ||
            bytes.size() <= kVniHeader) {
            return std::nullopt;
        }
        return bytes[kVniHeader];
    }

private:
    static constexpr size_t kVniHeader = wire::kVniHeaderSize;
    std::optional<uint8_t> vniByte(size_t at) const {
        if (!isVni() || bytes.size() < kVniHeader) {
            return std::nullopt;
        }
        return bytes[at];
    }
};

} // namespace hx::engine
