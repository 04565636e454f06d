/*
 * Reads recorder channel files, which are a 20-byte header followed by records that each start
 * with a 4-byte little-endian length word. ChannelFileReader::open reads and parses the header,
 * and next reads one length word and its body. parseChannelRecord checks the record's own length
 * fields against the body size before copying the body into a ChannelRecord. toFrameRecord turns a
 * CAN record into a FrameRecord, and gpsText renders a GPS record as one printable line. The file
 * header and length word are little-endian, while fields in a record's fixed part are big-endian.
 */
#include "channel_file.h"

#include "result_code.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace hx::lt {

namespace {

// p[0] is the lowest byte, so the bytes 10 27 00 00 give 0x2710 = 10000.
uint32_t littleEndian32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Builds the 64-bit pattern with p[7] as its top byte, then copies that pattern into a double.
double littleEndianDouble(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) {
        bits = bits << 8 | p[i];
    }
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

// Start time is at bytes 0-3, trigger time at 4-7, the channel at byte 8, and the type text at
// bytes 9-19; strnlen keeps an unterminated type inside the header. The match is exact, so any
// other text leaves both flags false.
int parseChannelFileHeader(std::span<const uint8_t> bytes, ChannelFileHeader& header) {
    if (bytes.size() < kChannelHeaderSize) {
        return LT_CHANNEL_FILE_FAILED;
    }
    header.startTime = littleEndian32(bytes.data());
    header.triggerTime = littleEndian32(bytes.data() + 4);
    header.channel = bytes[8];
    const char* typeText = reinterpret_cast<const char*>(bytes.data() + 9);
    const std::string_view type(typeText, strnlen(typeText, 11));
    header.isCan = type == "can";
    header.isGps = type == "gps";
    return LT_OK;
}

int parseChannelRecord(std::span<const uint8_t> body, const ChannelFileHeader& file, ChannelRecord& record) {
    // The fixed part holds the header length at p[0], a big-endian data length at p[2..3], the
    // extra length at p[4], a direction bit 0x40 in p[5] and a big-endian time at p[8..11].
    if (body.size() < kRecordFixedSize || body.size() > kMaxRecordSize) {
        return LT_MALFORMED_FRAME;
    }
    const uint8_t* p = body.data();
    record.headerLength = p[0];
    record.dataLength = static_cast<uint16_t>(p[2] << 8 | p[3]);
    record.extraLength = p[4];
    record.received = (p[5] & 0x40) != 0;
    record.time = bigEndian32(p + 8);
    // For example, a 4-byte header, 8 data bytes and no extra need 16 + 4 + 8 = 28 bytes. Trailing
    // bytes beyond this are kept in record.bytes.
    const size_t needed = kRecordFixedSize + record.headerLength + record.dataLength + record.extraLength;
    if (body.size() < needed) {
        return LT_MALFORMED_FRAME;
    }
    // This runs after the size check, so the header(), data() and extra() spans used later stay
    // inside bytes.
    if (file.isCan && ((record.headerLength != 2 && record.headerLength != 4) || record.dataLength > 8)) {
        return LT_BAD_FRAME;
    }
    // gpsText reads its fix values at offsets up to 80 when there are no header bytes.
    if (file.isGps && record.headerLength == 0 && body.size() < kGpsFixSize) {
        return LT_MALFORMED_FRAME;
    }
    record.bytes.assign(body.begin(), body.end());
    return LT_OK;
}

// Time is in 10 µs units, so 250000 gives 2.5 s and 2500000 µs. Header bytes form the identifier
// most significant first: 01 23 gives 0x123, standard. The length is clamped to kMaxDataBytes.
FrameRecord toFrameRecord(const ChannelRecord& record, unsigned channel) {
    FrameRecord frame;
    frame.time = static_cast<double>(record.time) / 100000.0;
    frame.micros = uint64_t{record.time} * 10;
    frame.exactMicros = true;
    frame.channel = channel;
    const auto header = record.header();
    for (uint8_t b : header) {
        frame.identifier = frame.identifier << 8 | b;
    }
    frame.kind = header.size() == 4 ? IdKind::Extended : IdKind::Standard;
    frame.direction = record.received ? Direction::Rx : Direction::Tx;
    const auto data = record.data();
    frame.length = static_cast<uint8_t>(data.size() > kMaxDataBytes ? kMaxDataBytes : data.size());
    std::memcpy(frame.data, data.data(), frame.length);
    return frame;
}

// With header bytes, the record is text and is copied with unprintable bytes shown as '.'. Without
// them, it is a binary fix printed as comma-separated numbers.
std::string gpsText(const ChannelRecord& record) {
    std::string text;
    if (record.headerLength > 0) {
        // Text carried in the header and data bytes; anything unprintable would break the line.
        for (auto part : {record.header(), record.data()}) {
            for (uint8_t b : part) {
                text.push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
            }
        }
        return text;
    }
    const uint8_t* p = record.bytes.data();
    int32_t fixQuality = 0;
    const uint32_t raw = littleEndian32(p + 24);
    // The memcpy reads the unsigned bits as a signed value without a narrowing conversion.
    std::memcpy(&fixQuality, &raw, sizeof fixQuality);
    char buffer[512];
    const int n = std::snprintf(
        buffer, sizeof buffer, "%.0f,%d,%+.6f,%+.6f,%.1f,%.1f,%.1f,%.1f", littleEndianDouble(p + 16),
        fixQuality, littleEndianDouble(p + 32), littleEndianDouble(p + 40), littleEndianDouble(p + 48),
        littleEndianDouble(p + 56), littleEndianDouble(p + 64), littleEndianDouble(p + 72));
    // snprintf returns the untruncated length, so a longer result is cut to the buffer minus its
    // terminator. A negative return leaves the text empty.
    if (n > 0) {
        text.assign(buffer,
                    static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
    }
    return text;
}

// On a short header the file is closed, so a later next() reports kEndOfInput. position_ starts at
// 20 so that progress counts the header.
int ChannelFileReader::open(const std::string& path) {
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) {
        return LT_CHANNEL_FILE_FAILED;
    }
    uint8_t bytes[kChannelHeaderSize];
    if (std::fread(bytes, 1, sizeof bytes, file_.get()) != sizeof bytes) {
        file_.reset();
        return LT_CHANNEL_FILE_FAILED;
    }
    position_ = sizeof bytes;
    return parseChannelFileHeader(bytes, header_);
}

int ChannelFileReader::next(ChannelRecord& record) {
    if (!file_) {
        return kEndOfInput;
    }
    uint8_t lengthWord[4];
    const size_t got = std::fread(lengthWord, 1, sizeof lengthWord, file_.get());
    // Only a read of zero bytes at end of file is a clean end. A partial length word is a
    // malformed record.
    if (got == 0 && std::feof(file_.get()) != 0) {
        return kEndOfInput;
    }
    if (got != sizeof lengthWord) {
        return LT_MALFORMED_FRAME;
    }
    const uint32_t length = littleEndian32(lengthWord);
    // The length is bounded before allocating, so the body buffer never exceeds kMaxRecordSize.
    if (length < kRecordFixedSize || length > kMaxRecordSize) {
        return LT_MALFORMED_FRAME;
    }
    std::vector<uint8_t> body(length);
    if (std::fread(body.data(), 1, length, file_.get()) != length) {
        return LT_MALFORMED_FRAME;
    }
    // position_ grows only after a complete body read, and it grows even when the body fails to
    // parse.
    position_ += sizeof lengthWord + length;
    return parseChannelRecord(body, header_, record);
}

} // namespace hx::lt
