#pragma once

#include "frame_record.h"
#include "line_reader.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hx::lt {

// Header of a recorder channel file (20 bytes, little-endian numbers).
struct ChannelFileHeader {
    uint32_t startTime = 0;   // seconds since 1970-01-01 UTC
    uint32_t triggerTime = 0; // 10 us units
    uint8_t channel = 0;
    bool isCan = false;
    bool isGps = false;
};

inline constexpr size_t kChannelHeaderSize = 20;
inline constexpr size_t kRecordFixedSize = 16;
// The largest record its own length fields can describe.
inline constexpr size_t kMaxRecordSize = kRecordFixedSize + 255 + 65535 + 255;
// A GPS record without header bytes holds a fix: doubles and an integer up to offset 80.
inline constexpr size_t kGpsFixSize = 80;

// One record of a channel file, checked against its length word.
struct ChannelRecord {
    std::vector<uint8_t> bytes; // the whole record, fixed part first
    uint8_t headerLength = 0;
    uint16_t dataLength = 0;
    uint8_t extraLength = 0;
    bool received = false;
    uint32_t time = 0; // 10 us units

    std::span<const uint8_t> header() const { return {bytes.data() + kRecordFixedSize, headerLength}; }
    std::span<const uint8_t> data() const {
        return {bytes.data() + kRecordFixedSize + headerLength, dataLength};
    }
    std::span<const uint8_t> extra() const {
        return {bytes.data() + kRecordFixedSize + headerLength + dataLength, extraLength};
    }
};

int parseChannelFileHeader(std::span<const uint8_t> bytes, ChannelFileHeader& header);

// Checks a record body (without its length word) and fills `record`. CAN records need a 2- or
// 4-byte header and at most 8 data bytes (else LT_BAD_FRAME); every record must hold the bytes
// its lengths announce, and a GPS fix the bytes it is printed from (else LT_MALFORMED_FRAME).
int parseChannelRecord(std::span<const uint8_t> body, const ChannelFileHeader& file, ChannelRecord& record);

// A CAN record as a frame record: the header bytes are the identifier, 4 bytes extended.
FrameRecord toFrameRecord(const ChannelRecord& record, unsigned channel);

// The text a GPS record prints in place of its bytes.
std::string gpsText(const ChannelRecord& record);

// Reads one channel file record by record.
class ChannelFileReader {
public:
    // LT_OK, or LT_CHANNEL_FILE_FAILED when the file cannot be opened or has no whole header.
    int open(const std::string& path);
    const ChannelFileHeader& header() const { return header_; }
    // LT_OK, kEndOfInput at a clean end, or a result code for a bad or truncated record.
    int next(ChannelRecord& record);
    uint64_t position() const { return position_; }

private:
    FilePtr file_;
    ChannelFileHeader header_;
    uint64_t position_ = 0;
};

} // namespace hx::lt
