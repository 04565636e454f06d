/*
 * Helpers for the ISO 15765 end-to-end tests: they build the logical-connect descriptor and
 * outgoing messages, read logical-channel records back, rebuild transport messages from raw frames
 * a CAN monitor heard, and script the start of a UDS download. IsoChannel wraps one logical
 * channel of a shared PassThru. connect must succeed first, since it stores the channel id and the
 * descriptor that exchange addresses. read, nextReceived and exchange all go through readOnce,
 * each against one deadline. BusMonitor installs match-all pass filters, then polls its CanChannel
 * until transportOn, run again over everything heard, is satisfied.
 */
#include "iso15765_channel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include <gtest/gtest.h>

namespace hx::e2e {

namespace {

// Big-endian, most significant byte first: 0x7E0 becomes 00 00 07 E0.
void putId(Bytes& out, uint32_t id) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(id >> shift));
}

void putU32(Bytes& out, uint32_t value) {
    // The descriptor is a C structure: its integers lie in the host's byte order.
    const size_t at = out.size();
    // The value's bytes are copied unchanged, so on a little-endian host 1 is stored as 01 00 00
    // 00.
    out.resize(at + 4);
    std::memcpy(out.data() + at, &value, 4);
}

// Five bytes per address: the big-endian identifier, then the extension byte, or 0 when there is
// none.
void putAddress(Bytes& out, const IsoAddress& a) {
    putId(out, a.id);
    out.push_back(a.extension.value_or(0));
}

// Matches only the three-byte answer 7F <service> 78; exchange skips these, while any other
// negative answer is returned to the caller.
bool responsePending(const Bytes& payload) {
    return payload.size() == 3 && payload[0] == 0x7F && payload[2] == 0x78;
}

} // namespace

// Only the remote flags get padding; localFlags stays 0 and neither address has an extension byte.
Descriptor Descriptor::normal(uint32_t local, uint32_t remote, bool padding) {
    Descriptor d;
    d.remoteFlags = padding ? ISO15765_FRAME_PAD : 0;
    d.local.id = local;
    d.remote.id = remote;
    return d;
}

// Two host-order flag words, then two five-byte addresses: 18 bytes in all, with no gaps.
Bytes Descriptor::bytes() const {
    Bytes out;
    putU32(out, localFlags);
    putU32(out, remoteFlags);
    putAddress(out, local);
    putAddress(out, remote);
    return out;
}

// A record too short to hold an identifier yields 0.
uint32_t IsoRecord::id() const {
    if (data.size() < 4)
        return 0;
    return uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
}

// With ISO15765_ADDR_TYPE in RxStatus the address byte is skipped too: 00 00 07 48 40 62 F1 90
// gives 62 F1 90.
Bytes IsoRecord::payload() const {
    const size_t skip = (rxStatus & ISO15765_ADDR_TYPE) ? 5 : 4;
    if (data.size() <= skip)
        return {};
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(skip), data.end());
}

// At most the first 24 data bytes are shown, with an ellipsis when more were delivered.
std::string describe(const IsoRecord& r) {
    char head[128];
    std::snprintf(head, sizeof head, "{proto 0x%X rx 0x%X handle %u t %u size %u extra %u ", r.protocol,
                  r.rxStatus, r.msgHandle, r.timestamp, r.dataSize, r.extraDataIndex);
    Bytes shown(r.data.begin(),
                r.data.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(r.data.size(), 24)));
    return head + hex(shown) + (r.data.size() > 24 ? "...}" : "}");
}

std::string describe(const std::vector<IsoRecord>& list) {
    std::string out;
    for (const auto& r : list)
        out += describe(r) + "\n";
    return out;
}

// The extension byte follows the identifier only when the address has one.
Message isoMessage(IsoAddress to, const Bytes& payload, uint32_t txFlags, uint32_t handle) {
    Bytes data;
    putId(data, to.id);
    if (to.extension)
        data.push_back(*to.extension);
    data.insert(data.end(), payload.begin(), payload.end());
    Message m = Message::raw(data, txFlags, kIso15765Logical);
    m->MsgHandle = handle;
    return m;
}

// raw holds the descriptor bytes for the whole call. The channel id and descriptor are stored only
// on success; on failure the object keeps its earlier channel.
uint32_t IsoChannel::connect(uint32_t physical, const Descriptor& descriptor, uint32_t flags) {
    Bytes raw = descriptor.bytes();
    uint32_t id = 0;
    const uint32_t code = pt_.LogicalConnect(physical, kIso15765Logical, flags, raw.data(), &id);
    if (code == STATUS_NOERROR) {
        channel_ = id;
        descriptor_ = descriptor;
    }
    return code;
}

uint32_t IsoChannel::disconnect() {
    const uint32_t code = pt_.LogicalDisconnect(channel_);
    if (code == STATUS_NOERROR)
        channel_ = 0;
    return code;
}

// Each message's PASSTHRU_MSG is copied into one contiguous array; messages is held by value and
// outlives the call. Only the code of QueueMsgs is returned, not the count it writes back.
uint32_t IsoChannel::queue(std::vector<Message> messages) {
    std::vector<PASSTHRU_MSG> records;
    for (Message& m : messages)
        records.push_back(*m);
    uint32_t count = static_cast<uint32_t>(records.size());
    return pt_.QueueMsgs(channel_, records.data(), &count);
}

uint32_t IsoChannel::setConfig(uint32_t parameter, uint32_t value) {
    return setConfigPair(pt_, channel_, parameter, value);
}

uint32_t IsoChannel::getConfig(uint32_t parameter, uint32_t& value) {
    return getConfigPair(pt_, channel_, parameter, value);
}

// Every slot gets its own buffer of kLargestIsoMessage bytes. got goes in as the number of slots
// and comes back as the number filled.
uint32_t IsoChannel::readOnce(std::vector<IsoRecord>& out, uint32_t count, uint32_t timeoutMs) {
    std::vector<PASSTHRU_MSG> msgs(count);
    std::vector<Bytes> buffers(count, Bytes(kLargestIsoMessage));
    for (uint32_t i = 0; i < count; ++i) {
        msgs[i].ProtocolID = kIso15765Logical;
        msgs[i].DataBuffer = buffers[i].data();
        msgs[i].DataBufferSize = kLargestIsoMessage;
    }
    uint32_t got = count;
    const uint32_t code = pt_.ReadMsgs(channel_, msgs.data(), &got, timeoutMs);
    // A call refused as a whole (device gone, say) delivers nothing, whatever the count says.
    if (code != STATUS_NOERROR && code != ERR_TIMEOUT && code != ERR_BUFFER_OVERFLOW)
        got = 0;
    EXPECT_LE(got, count);
    for (uint32_t i = 0; i < got && i < count; ++i) {
        const PASSTHRU_MSG& m = msgs[i];
        IsoRecord r{m.ProtocolID, m.MsgHandle, m.RxStatus, m.Timestamp, m.DataSize, m.ExtraDataIndex, {}};
        // Never copies past the buffer, even if DataSize claims more.
        r.data.assign(m.DataBuffer, m.DataBuffer + std::min(m.DataSize, kLargestIsoMessage));
        out.push_back(std::move(r));
    }
    return code;
}

// Each pass asks only for the records still missing, with the time left until the deadline. Any
// code other than no error, empty buffer or timeout ends the loop with what came so far.
std::vector<IsoRecord> IsoChannel::read(size_t count, std::chrono::milliseconds bound,
                                        std::vector<uint32_t>* codes) {
    std::vector<IsoRecord> out;
    const auto until = std::chrono::steady_clock::now() + bound;
    while (out.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        const uint32_t code =
            readOnce(out, static_cast<uint32_t>(count - out.size()), static_cast<uint32_t>(left.count()));
        if (codes)
            codes->push_back(code);
        if (code != STATUS_NOERROR && code != ERR_BUFFER_EMPTY && code != ERR_TIMEOUT)
            break;
    }
    return out;
}

// Reads one record per call, so nothing after the wanted message is taken from the channel.
// Records read before it go to others, or are dropped when others is null.
std::optional<IsoRecord> IsoChannel::nextReceived(std::chrono::milliseconds bound,
                                                  std::vector<IsoRecord>* others, uint32_t* code) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        std::vector<IsoRecord> got;
        const uint32_t status = readOnce(got, 1, static_cast<uint32_t>(left.count()));
        if (code)
            *code = status;
        for (IsoRecord& r : got) {
            if (r.received())
                return std::move(r);
            if (others)
                others->push_back(std::move(r));
        }
        // A timeout loops back, and the next pass then finds the deadline reached.
        if (status != STATUS_NOERROR && status != ERR_BUFFER_EMPTY && status != ERR_TIMEOUT)
            return std::nullopt;
    }
}

std::optional<Bytes> IsoChannel::exchange(const Bytes& request, std::chrono::milliseconds bound) {
    const uint32_t code =
        send(isoMessage(descriptor_.remote, request, descriptor_.remoteFlags | extraTxFlags_));
    if (code != STATUS_NOERROR) {
        ADD_FAILURE() << "request " << hex(request) << " refused with " << code << ": " << pt_.lastError();
        return std::nullopt;
    }
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // Each wait gets only what remains of bound, clamped at zero, so a run of response-pending
        // answers cannot stretch the total wait.
        auto answer = nextReceived(std::max(left, std::chrono::milliseconds(0)));
        if (!answer)
            return std::nullopt;
        Bytes payload = answer->payload();
        if (!responsePending(payload))
            return payload;
    }
}

// Keeps frames on id that are not echoes, and when address is given only those whose first byte is
// that address. Each kept frame is classed by the high nibble of its first transport byte. A first
// frame restarts reassembly; consecutive frames seen with no first frame in progress are ignored.
Transport transportOn(const std::vector<Received>& frames, uint32_t id, std::optional<uint8_t> address) {
    Transport t;
    Bytes building;
    size_t expected = 0;
    uint8_t nextSequence = 0;
    for (const Received& f : frames) {
        if (f.id != id || f.echo())
            continue;
        if (address && (f.payload.empty() || f.payload[0] != *address))
            continue;
        t.frames.push_back(f);
        std::span<const uint8_t> p(f.payload);
        if (address)
            p = p.subspan(1);
        if (p.empty())
            continue;
        switch (p[0] >> 4) {
        case 0: { // single frame; length 0 means the CAN FD form with the length in the next byte
            // 03 22 F1 90 gives 22 F1 90; 00 20 followed by 32 bytes gives a 32-byte message. A
            // frame whose length runs past its end yields no message.
            size_t length = p[0] & 0x0F;
            size_t at = 1;
            if (length == 0 && p.size() > 1) {
                length = p[1];
                at = 2;
            }
            if (at + length <= p.size())
                t.messages.emplace_back(p.begin() + static_cast<std::ptrdiff_t>(at),
                                        p.begin() + static_cast<std::ptrdiff_t>(at + length));
            break;
        }
        case 1: { // first frame; length 0 means the 32-bit length of the escape form
            if (p.size() < 2)
                break;
            // 10 14 announces 20 bytes; 10 00 takes the next four bytes as the length instead.
            expected = size_t(p[0] & 0x0F) << 8 | p[1];
            size_t at = 2;
            if (expected == 0 && p.size() >= 6) {
                expected = size_t(p[2]) << 24 | size_t(p[3]) << 16 | size_t(p[4]) << 8 | p[5];
                at = 6;
            }
            building.assign(p.begin() + static_cast<std::ptrdiff_t>(at), p.end());
            nextSequence = 1;
            break;
        }
        case 2: { // consecutive frame
            if (expected == 0)
                break;
            // After a first frame the sequence runs 1 … 15, 0, 1. A mismatch is counted, but the
            // data is still appended.
            if ((p[0] & 0x0F) != nextSequence)
                ++t.sequenceErrors;
            nextSequence = (nextSequence + 1) & 0x0F;
            building.insert(building.end(), p.begin() + 1, p.end());
            // The last frame may carry padding, so the message is cut to the announced length.
            if (building.size() >= expected) {
                building.resize(expected);
                t.messages.push_back(building);
                building.clear();
                expected = 0;
            }
            break;
        }
        case 3:
            t.flowControls.emplace_back(p.begin(), p.end());
            break;
        default:
            break;
        }
    }
    return t;
}

// For each chosen width, a pass filter is built with id 0 as both mask and pattern, so every frame
// of that width passes. The first refused filter's code is returned, and any remaining width is
// not tried.
uint32_t BusMonitor::listen(bool elevenBit, bool twentyNineBit) {
    for (const uint32_t width : {0u, CAN_29BIT_ID}) {
        if ((width == 0 && !elevenBit) || (width != 0 && !twentyNineBit))
            continue;
        if (const uint32_t code = can_.filter(PASS_FILTER, Message::can(0, {}, width, can_.protocol()),
                                              Message::can(0, {}, width, can_.protocol())))
            return code;
    }
    return STATUS_NOERROR;
}

std::vector<Received> BusMonitor::until(const std::function<bool(const std::vector<Received>&)>& done,
                                        std::chrono::milliseconds bound) {
    std::vector<Received> heard;
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done(heard)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // What is there already, else the next frame as soon as it comes.
        const size_t before = heard.size();
        // First drains up to 64 frames that are already waiting, without blocking. Only if that
        // found nothing does it wait for one frame, for at most 200 ms, so done is checked again
        // at least that often.
        uint32_t code = can_.readOnce(heard, 64, 0);
        if (heard.size() == before &&
            (code == STATUS_NOERROR || code == ERR_BUFFER_EMPTY || code == ERR_TIMEOUT))
            code = can_.readOnce(heard, 1, static_cast<uint32_t>(std::min<long long>(left.count(), 200)));
        if (code != STATUS_NOERROR && code != ERR_BUFFER_EMPTY && code != ERR_TIMEOUT) {
            ADD_FAILURE() << "bus monitor read failed with " << code;
            break;
        }
    }
    return heard;
}

std::vector<Received> BusMonitor::untilMessages(uint32_t id, size_t messages, std::optional<uint8_t> address,
                                                std::chrono::milliseconds bound) {
    // Parses the whole heard list each time, so a message split across several reads still counts.
    return until(
        [&](const std::vector<Received>& heard) {
            return transportOn(heard, id, address).messages.size() >= messages;
        },
        bound);
}

// With start 0, byte 255 is FF and byte 256 is 01 rather than 00.
Bytes counting(size_t length, uint8_t start) {
    Bytes out(length);
    // The block number goes into the value too, so a shift by 256 bytes shows.
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(start + i + i / 256);
    return out;
}

std::string deviceScenario(const std::string& lines) {
    return "[device]\ntype = usb\nport = USB0\nserial = ZL0000001\n" + lines;
}

std::string didLine(uint16_t id, const Bytes& data) {
    char head[16];
    std::snprintf(head, sizeof head, "did = %04X ", id);
    return head + hex(data) + "\n";
}

// left counts the answer bytes still to fill after 0x62; each identifier takes 2 id bytes plus its
// data, at most 452. For length 455: left is 454, and a 452-byte item would leave 2, so it takes
// 451 and the next identifier takes the last 3.
LongAnswer longAnswer(size_t length, uint16_t firstId) {
    constexpr size_t kLargestItem = 2 + 450;
    LongAnswer out;
    out.request = {0x22};
    out.answer = {0x62};
    size_t left = length - 1;
    for (uint16_t id = firstId; left > 0; ++id) {
        size_t item = std::min(left, kLargestItem);
        if (left - item > 0 && left - item < 3)
            item = left - 3; // leave enough for one more identifier with one byte
        const Bytes data = counting(item - 2, static_cast<uint8_t>(id * 37));
        out.lines += didLine(id, data);
        const Bytes idBytes{static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
        out.request.insert(out.request.end(), idBytes.begin(), idBytes.end());
        out.answer.insert(out.answer.end(), idBytes.begin(), idBytes.end());
        out.answer.insert(out.answer.end(), data.begin(), data.end());
        left -= item;
    }
    return out;
}

// Bitwise reflected CRC-32 with the register inverted at the start and at the end. 0u - (crc & 1u)
// is all ones when the low bit is set, so the polynomial is XORed in only then.
uint32_t crc32(const Bytes& data) {
    uint32_t crc = 0xFFFFFFFF;
    for (const uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

namespace {
constexpr uint32_t kDefaultSecurityMask = 0x5A17C3E9;

uint32_t be32(const Bytes& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
} // namespace

// Any answer not starting with the expected positive byte, or no answer, fails the test; the
// function then returns 0 and skips the later steps.
uint32_t startDownload(IsoChannel& iso, uint32_t size) {
    const auto expectStart = [&](const Bytes& request, uint8_t positive) -> std::optional<Bytes> {
        auto answer = iso.exchange(request);
        if (!answer || answer->empty() || (*answer)[0] != positive) {
            ADD_FAILURE() << "request " << hex(request) << " got " << (answer ? hex(*answer) : "nothing");
            return std::nullopt;
        }
        return answer;
    };
    if (!expectStart({0x10, 0x03}, 0x50) || !expectStart({0x10, 0x02}, 0x50))
        return 0;
    const auto seed = expectStart({0x27, 0x01}, 0x67);
    if (!seed || seed->size() != 6)
        return 0;
    // The key is the seed XOR the mask, rotated left by 7 bits: a mixed value of 0x80000000 gives
    // 0x00000040.
    const uint32_t mixed = be32(*seed, 2) ^ kDefaultSecurityMask;
    const uint32_t key = mixed << 7 | mixed >> 25;
    if (!expectStart({0x27, 0x02, uint8_t(key >> 24), uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)},
                     0x67))
        return 0;
    const auto granted = expectStart({0x34, 0x00, 0x44, 0, 0, 0, 0, uint8_t(size >> 24), uint8_t(size >> 16),
                                      uint8_t(size >> 8), uint8_t(size)},
                                     0x74);
    // Accepts only 74 20 xx yy, and returns xx yy read big-endian: 74 20 04 02 gives 1026.
    if (!granted || granted->size() != 4 || (*granted)[1] != 0x20)
        return 0;
    return uint32_t{(*granted)[2]} << 8 | (*granted)[3];
}

} // namespace hx::e2e
