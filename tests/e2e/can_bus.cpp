/*
 * Shared helpers for the CAN end-to-end tests. Message keeps a PASSTHRU_MSG whose DataBuffer
 * points into the message's own byte vector, so the struct can go straight to PassThru calls.
 * CanChannel stores the device from open or useDevice and the protocol and channel from connect.
 * Every later send, filter, config and read uses these, so the device must be set before connect,
 * and connect must come before the rest. The journal helpers select engine journal entries by
 * direction, link and destination. journalMark and settle use a ReadHWVersion round trip as an
 * ordering marker.
 */
#include "can_bus.h"

#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "hx/wire/codes.h"

namespace hx::e2e {

namespace {
// Four identifier bytes plus the 64-byte CAN FD maximum payload; each read buffer has this size,
// so readOnce stores at most this much of any message.
constexpr uint32_t kLargestCanFdMessage = 4 + 64;
} // namespace

bool ranInChild(Stack& stack) {
    if (!stack.isParent())
        return false;
    EXPECT_EQ(stack.run("main"), 0) << stack.output("main");
    return true;
}

// Example: id 0x7E0 with payload {0x02, 0x01} gives data 00 00 07 E0 02 01 and DataSize 6.
Message Message::can(uint32_t id, const Bytes& payload, uint32_t txFlags, uint32_t protocol) {
    Bytes data{static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
               static_cast<uint8_t>(id)};
    data.insert(data.end(), payload.begin(), payload.end());
    return raw(data, txFlags, protocol);
}

Message Message::raw(const Bytes& data, uint32_t txFlags, uint32_t protocol) {
    Message m;
    m.bytes_ = data;
    m.msg_.ProtocolID = protocol;
    m.msg_.TxFlags = txFlags;
    m.msg_.DataSize = static_cast<uint32_t>(data.size());
    // DataBuffer points into this object's bytes_. Because Message declares a copy constructor, it
    // has no implicit move, so this return is either elided or goes through the copy constructor,
    // which re-points the buffer.
    m.msg_.DataBuffer = m.bytes_.data();
    m.msg_.DataBufferSize = static_cast<uint32_t>(data.size());
    return m;
}

// The copied msg_ still points at other's bytes; re-pointing it keeps each copy usable after the
// original is destroyed, which matters because send and filter take Message by value.
Message::Message(const Message& other) : bytes_(other.bytes_), msg_(other.msg_) {
    msg_.DataBuffer = bytes_.data();
}

Bytes join(const Bytes& a, const Bytes& b) {
    Bytes out(a.size() + b.size());
    std::copy(a.begin(), a.end(), out.begin());
    std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(a.size()));
    return out;
}

std::string hex(const Bytes& bytes) {
    std::string out;
    // two holds two hex digits and the terminator; each byte becomes two uppercase digits, e.g.
    // {0x02, 0x0D} gives "020D".
    char two[4];
    for (const uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        out += two;
    }
    return out;
}

std::string describe(const Received& r) {
    char head[96];
    // snprintf cuts the head at 95 characters; the hex payload is appended afterwards, so it is
    // not limited by this buffer.
    std::snprintf(head, sizeof head, "{proto 0x%X rx 0x%X t %u id 0x%X [%u] ", r.protocol, r.rxStatus,
                  r.timestamp, r.id, r.dataSize);
    return head + hex(r.payload) + "}";
}

std::string describe(const std::vector<Received>& list) {
    std::string out;
    for (const auto& r : list)
        out += describe(r) + "\n";
    return out;
}

uint32_t CanChannel::open() {
    device_ = pt_.scanAndOpen();
    // A device id of 0 is taken as no device found.
    return device_ != 0 ? STATUS_NOERROR : ERR_DEVICE_NOT_CONNECTED;
}

uint32_t CanChannel::connect(uint32_t protocol, uint32_t pinA, uint32_t pinB, uint32_t rate, uint32_t flags,
                             std::optional<uint32_t> dataRate) {
    // The pins always fill the first two resources. A data rate, when given, goes third, and the
    // count 3 instead of 2 includes it.
    uint32_t resources[3] = {pinA, pinB, dataRate.value_or(0)};
    const RESOURCE_STRUCT pins{J1962_CONNECTOR, dataRate ? 3u : 2u, resources};
    // protocol_ is set before Connect, even when Connect fails; passAll and readOnce build their
    // messages with it.
    protocol_ = protocol;
    uint32_t id = 0;
    const uint32_t code = pt_.Connect(device_, protocol, flags, rate, pins, &id);
    // channel_ changes only on success, so a failed connect leaves any earlier channel in place.
    if (code == STATUS_NOERROR)
        channel_ = id;
    return code;
}

uint32_t CanChannel::send(Message message) {
    // one is the in/out message count, so each call queues a single message.
    uint32_t one = 1;
    return pt_.QueueMsgs(channel_, message.get(), &one);
}

uint32_t CanChannel::filter(uint32_t type, Message mask, Message pattern, uint32_t* id) {
    uint32_t filterId = 0;
    const uint32_t code = pt_.StartMsgFilter(channel_, type, mask.get(), pattern.get(), &filterId);
    if (id)
        *id = filterId;
    return code;
}

uint32_t CanChannel::passAll() {
    // Mask and pattern both carry identifier 0 and no payload; a zero mask compares no bits, so
    // every identifier passes. The filter is installed once with flags 0 for 11-bit frames and
    // once for 29-bit frames, and the first failing code is returned without trying the second.
    for (const uint32_t width : {0u, CAN_29BIT_ID}) {
        if (const uint32_t code = filter(PASS_FILTER, Message::can(0, {}, width, protocol_),
                                         Message::can(0, {}, width, protocol_)))
            return code;
    }
    return STATUS_NOERROR;
}

uint32_t setConfigPair(PassThru& pt, uint32_t channel, uint32_t parameter, uint32_t value) {
    // A one-entry parameter list; Ioctl gets nullptr as its output argument.
    SCONFIG pair{parameter, value};
    SCONFIG_LIST list{1, &pair};
    return pt.Ioctl(channel, SET_CONFIG, &list, nullptr);
}

uint32_t getConfigPair(PassThru& pt, uint32_t channel, uint32_t parameter, uint32_t& value) {
    SCONFIG pair{parameter, 0};
    SCONFIG_LIST list{1, &pair};
    const uint32_t code = pt.Ioctl(channel, GET_CONFIG, &list, nullptr);
    // value is assigned from the pair whatever code Ioctl returned, so callers must check the code
    // before using it.
    value = pair.Value;
    return code;
}

uint32_t CanChannel::setConfig(uint32_t parameter, uint32_t value) {
    return setConfigPair(pt_, channel_, parameter, value);
}

uint32_t CanChannel::getConfig(uint32_t parameter, uint32_t& value) {
    return getConfigPair(pt_, channel_, parameter, value);
}

uint32_t CanChannel::readOnce(std::vector<Received>& out, uint32_t count, uint32_t timeoutMs) {
    // Each slot gets its own kLargestCanFdMessage-byte buffer and the channel's protocol before
    // the read. got goes in as the number of slots and comes back as the number filled.
    std::vector<PASSTHRU_MSG> msgs(count);
    std::vector<Bytes> buffers(count, Bytes(kLargestCanFdMessage));
    for (uint32_t i = 0; i < count; ++i) {
        msgs[i].ProtocolID = protocol_;
        msgs[i].DataBuffer = buffers[i].data();
        msgs[i].DataBufferSize = kLargestCanFdMessage;
    }
    uint32_t got = count;
    const uint32_t code = pt_.ReadMsgs(channel_, msgs.data(), &got, timeoutMs);
    EXPECT_LE(got, count);
    // The loop is also bounded by count, so a got above count, which the EXPECT already flags,
    // never indexes past msgs.
    for (uint32_t i = 0; i < got && i < count; ++i) {
        const PASSTHRU_MSG& m = msgs[i];
        Received r{m.ProtocolID, m.RxStatus, m.Timestamp, m.DataSize, 0, {}};
        // dataSize keeps the reported length while only the stored bytes are decoded. Example:
        // DataSize 7 with bytes 00 00 07 E8 42 01 0D gives id 0x7E8 and payload 42 01 0D. A
        // message under 4 bytes keeps id 0 and an empty payload.
        const uint32_t stored = std::min(m.DataSize, kLargestCanFdMessage);
        if (stored >= 4) {
            r.id = uint32_t{m.DataBuffer[0]} << 24 | uint32_t{m.DataBuffer[1]} << 16 |
                   uint32_t{m.DataBuffer[2]} << 8 | m.DataBuffer[3];
            r.payload.assign(m.DataBuffer + 4, m.DataBuffer + stored);
        }
        out.push_back(std::move(r));
    }
    return code;
}

std::vector<Received> CanChannel::read(size_t count, std::chrono::milliseconds bound,
                                       std::vector<uint32_t>* codes) {
    std::vector<Received> out;
    // One deadline covers the whole call, and each readOnce asks for the messages still missing
    // with the milliseconds still left. Example: count 2, bound 5 s, and one message arriving
    // after 100 ms; the next read asks for 1 message with about 4900 ms.
    const auto until = std::chrono::steady_clock::now() + bound;
    while (out.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // Less than 1 ms left truncates to 0 here, which ends the loop instead of passing a zero
        // time-out.
        if (left.count() <= 0)
            break;
        const uint32_t code =
            readOnce(out, static_cast<uint32_t>(count - out.size()), static_cast<uint32_t>(left.count()));
        if (codes)
            codes->push_back(code);
        // An empty buffer, a time-out or an overflow counts as an ordinary outcome, and the loop
        // tries again. Any other code ends the loop and returns what was read so far.
        if (code != STATUS_NOERROR && code != ERR_BUFFER_EMPTY && code != ERR_TIMEOUT &&
            code != ERR_BUFFER_OVERFLOW)
            break;
    }
    return out;
}

std::vector<hx::test::JournalEntry> vniRequests(const hx::test::EngineJournal& journal, size_t from) {
    std::vector<hx::test::JournalEntry> out;
    for (const auto& e : journal.since(from)) {
        // received() entries are what the engine got from the library, that is, the library's
        // requests on the VNI link.
        if (e.isVni() && e.received())
            out.push_back(e);
    }
    return out;
}

std::vector<hx::test::JournalEntry> moduleRequests(const hx::test::EngineJournal& journal, size_t from) {
    std::vector<hx::test::JournalEntry> out;
    for (const auto& e : vniRequests(journal, from)) {
        // Entries without a destination are dropped together with the system-manager ones.
        if (e.destination() && *e.destination() != hx::wire::kSystemManagerId)
            out.push_back(e);
    }
    return out;
}

std::optional<hx::test::JournalEntry> firstModuleRequest(const hx::test::EngineJournal& journal, size_t from,
                                                         uint8_t code) {
    for (const auto& e : moduleRequests(journal, from)) {
        if (e.code == code)
            return e;
    }
    return std::nullopt;
}

std::optional<size_t> journalMark(PassThru& pt, uint32_t device, const hx::test::EngineJournal& journal) {
    // The size before the marker request; the search below starts there, and the returned index
    // counts from the start of the journal.
    const size_t before = journal.size();
    char text[HX_VERSION_TEXT_SIZE] = {};
    if (pt.ReadHWVersion(device, text) != STATUS_NOERROR)
        return std::nullopt;
    // Waits up to 10 s for the engine's reply. Only then is the matching received request searched
    // for, and the first one at or after before is returned.
    const auto reply = journal.waitFor(
        [](const hx::test::JournalEntry& e) {
            return e.isVni() && e.sent() && e.controlCode() == hx::wire::ctl::kReadHwVersion;
        },
        std::chrono::seconds(10), before);
    if (!reply)
        return std::nullopt;
    const auto entries = journal.since(before);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].isVni() && entries[i].received() &&
            entries[i].controlCode() == hx::wire::ctl::kReadHwVersion)
            return before + i;
    }
    return std::nullopt;
}

std::vector<hx::test::JournalEntry> frameNotifications(const hx::test::EngineJournal& journal, size_t from) {
    std::vector<hx::test::JournalEntry> out;
    for (const auto& e : journal.since(from)) {
        if (e.isVni() && e.sent() && e.code == hx::wire::notify::kRxCallBack)
            out.push_back(e);
    }
    return out;
}

bool settle(PassThru& pt, uint32_t device, const hx::test::EngineJournal& journal, size_t from,
            size_t count) {
    // Polls every 10 ms for up to 20 s. A successful ReadHWVersion afterwards means its reply,
    // which follows the counted notifications, has come back.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The journal is a file another process appends to: look again until enough lines came.
    while (frameNotifications(journal, from).size() < count) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    char text[HX_VERSION_TEXT_SIZE] = {};
    return pt.ReadHWVersion(device, text) == STATUS_NOERROR;
}

} // namespace hx::e2e
