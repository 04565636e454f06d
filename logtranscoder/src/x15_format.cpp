/*
 * Reads and writes a dot-separated text log whose header carries a title, start and end date
 * lines, a frame count, a trigger line, a mode line and the column titles. The reader checks the
 * title, takes the third line as the start time, and reads seven more lines, the last of which
 * must hold the column titles. Each frame line is split at '.' into a time H:M:S:ms:µs, channel,
 * hex identifier, an acronym that is not read, protocol, data count, data bytes and direction. The
 * writer repeats the identifier in the acronym column and needs the frame count and end time in
 * the context before writing the header.
 */
#include "x15_format.h"

#include "result_code.h"
#include "text_parse.h"

namespace hx::lt {

namespace {

// Looked for anywhere in the first header line rather than compared with it whole.
constexpr std::string_view kTitle = "Halvern Group Format x15";
constexpr std::string_view kColumns =
    "Timestamp,Channel,Frame ID,Frame Acronym,Protocol,DataCount,Data,Tx/Rx";
// The protocol field is compared exactly with these two values; anything else makes the frame
// LT_BAD_FRAME.
constexpr std::string_view kExtended = "CAN - EXT";
constexpr std::string_view kStandard = "CAN - STD";

// Prints the seven words that readHeader splits at spaces and colons: weekday, month, day, hour,
// minute, second and year. The hour is not zero padded.
void putDateLine(OutputFile& out, const RecordingTime& t) {
    out.put(weekdayName(t.weekday));
    out.put(' ');
    out.put(monthName(t.month));
    out.put(' ');
    out.putUnsigned(static_cast<uint64_t>(t.day));
    out.put(' ');
    out.putUnsigned(static_cast<uint64_t>(t.hour));
    out.put(':');
    out.putUnsigned(static_cast<uint64_t>(t.minute), 2, '0');
    out.put(':');
    out.putUnsigned(static_cast<uint64_t>(t.second), 2, '0');
    out.put(' ');
    out.putUnsigned(static_cast<uint64_t>(t.year));
    out.put('\n');
}

// Extended identifiers are padded to eight hex digits; standard ones use at least one.
void putIdentifier(OutputFile& out, const FrameRecord& frame) {
    out.putHex(frame.identifier, true, frame.kind == IdKind::Extended ? 8 : 1);
}

} // namespace

int X15Reader::readHeader(LineReader& input, RecordingTime& start) {
    std::string_view line;
    if (!nextHeaderLine(input, line) || line.find(kTitle) == std::string_view::npos) {
        return LT_BAD_HEADER;
    }
    // The second line is skipped, and the third holds the start date.
    if (!nextHeaderLine(input, line) || !nextHeaderLine(input, line)) {
        return LT_BAD_HEADER;
    }
    std::string_view w[8];
    if (splitWords(line, " :/", w, 8) != 7) {
        return LT_BAD_HEADER;
    }
    const auto weekday = weekdayFromName(w[0]);
    const auto month = monthFromName(w[1]);
    RecordingTime t;
    if (!weekday || !month || !parseDecimalInt(w[2], t.day, 99) || !parseDecimalInt(w[3], t.hour, 99) ||
        !parseDecimalInt(w[4], t.minute, 99) || !parseDecimalInt(w[5], t.second, 99) ||
        !parseDecimalInt(w[6], t.year, 99999)) {
        return LT_BAD_HEADER;
    }
    t.weekday = *weekday;
    t.month = *month;
    if (!validClock(t.hour, t.minute, t.second) || !validDate(t.year, t.month, t.day)) {
        return LT_BAD_HEADER;
    }
    // Empty, end time, empty, count, trigger frame, mode, then the column titles.
    for (int i = 0; i < 7; ++i) {
        if (!nextHeaderLine(input, line)) {
            return LT_BAD_HEADER;
        }
    }
    if (line.find(kColumns) == std::string_view::npos) {
        return LT_BAD_HEADER;
    }
    start = t;
    return LT_OK;
}

// Each line the writer prints ends in '.', which gives a ninth, empty field; at least eight fields
// are required and at most ten are stored.
int X15Reader::parseFrame(std::string_view line, FrameRecord& frame) {
    if (trimSpaces(line).empty()) {
        return kSkipLine;
    }
    // Empty fields (an empty data field shows as "..") are kept as fields of their own.
    std::string_view f[10];
    if (splitFields(line, '.', f, 10) < 8) {
        return LT_MALFORMED_FRAME;
    }
    std::string_view clock[6];
    uint64_t parts[5] = {};
    if (splitFields(f[0], ':', clock, 6) != 5) {
        return LT_MALFORMED_FRAME;
    }
    // Hours may go up to kMaxTimeSeconds/3600, minutes and seconds up to 59, and milliseconds and
    // microseconds up to 999.
    const uint64_t limits[5] = {static_cast<uint64_t>(kMaxTimeSeconds / 3600), 59, 59, 999, 999};
    for (int i = 0; i < 5; ++i) {
        if (!parseDecimal(clock[i], parts[i], limits[i])) {
            return LT_MALFORMED_FRAME;
        }
    }
    uint64_t channel = 0;
    // Field 3 repeats the identifier and is not read.
    if (!parseDecimal(f[1], channel, 0x7FFFFFFF) || !parseHex32(f[2], frame.identifier)) {
        return LT_MALFORMED_FRAME;
    }
    frame.channel = static_cast<uint32_t>(channel);
    if (f[4] == kExtended) {
        frame.kind = IdKind::Extended;
    } else if (f[4] == kStandard) {
        frame.kind = IdKind::Standard;
    } else {
        return LT_BAD_FRAME;
    }
    uint64_t length = 0;
    if (!parseDecimal(f[5], length)) {
        return LT_MALFORMED_FRAME;
    }
    if (length > kMaxDataBytes) {
        return LT_BAD_FRAME;
    }
    // More data bytes than the count are allowed and ignored, while fewer are malformed. The bytes
    // pass through a local buffer, so `frame.data` changes only once the list and the count agree.
    size_t present = 0;
    uint8_t bytes[kMaxDataBytes];
    if (const int code = byteListCode(parseByteList(f[6], bytes, kMaxDataBytes, present)); code != LT_OK) {
        return code;
    }
    if (present < length) {
        return LT_MALFORMED_FRAME;
    }
    for (size_t i = 0; i < length; ++i) {
        frame.data[i] = bytes[i];
    }
    frame.length = static_cast<uint8_t>(length);
    // Any direction word other than "Rx" gives Tx.
    frame.direction = f[7] == "Rx" ? Direction::Rx : Direction::Tx;
    frame.exactMicros = false;
    // 01:02:03:004:005 gives 3723 + 0.004 + 0.000005 = 3723.004005 s.
    frame.time = static_cast<double>(parts[0] * 3600 + parts[1] * 60 + parts[2]) +
                 static_cast<double>(parts[3]) / 1000.0 + static_cast<double>(parts[4]) / 1000000.0;
    return LT_OK;
}

// Writes the ten lines readHeader reads: title, empty, start, empty, end, empty, count, trigger
// line, mode and columns. The count and the end time come from the context.
void X15Writer::writeHeader(OutputFile& out, const OutputContext& context) {
    out.put(kTitle);
    out.put("\n\n");
    putDateLine(out, context.start);
    out.put('\n');
    putDateLine(out, endTime(context));
    out.put('\n');
    out.putUnsigned(context.frameCount);
    out.put("\n Trigger Frame\nAbsolute\n");
    out.put(kColumns);
    out.put('\n');
}

void X15Writer::writeFrame(OutputFile& out, const FrameRecord& frame, const OutputContext& context) {
    // 3723004005 µs prints as 01:02:03:004:005; from 100 hours on, the hours take more than two
    // digits.
    const uint64_t micros = context.elapsedMicros(frame);
    const uint64_t seconds = micros / 1000000;
    out.putUnsigned(seconds / 3600, 2, '0');
    out.put(':');
    out.putUnsigned(seconds / 60 % 60, 2, '0');
    out.put(':');
    out.putUnsigned(seconds % 60, 2, '0');
    out.put(':');
    out.putUnsigned(micros / 1000 % 1000, 3, '0');
    out.put(':');
    out.putUnsigned(micros % 1000, 3, '0');
    out.put('.');
    out.putUnsigned(frame.channel);
    out.put('.');
    putIdentifier(out, frame);
    out.put('.');
    putIdentifier(out, frame);
    out.put('.');
    out.put(frame.kind == IdKind::Extended ? kExtended : kStandard);
    out.put('.');
    out.putUnsigned(frame.length);
    out.put('.');
    putDataBytes(out, frame, true);
    out.put('.');
    putDirection(out, frame.direction);
    // The closing '.' adds the empty last field that parseFrame allows.
    out.put(".\n");
}

// The layout has no footer.
void X15Writer::writeFooter(OutputFile&, const OutputContext&) {}

} // namespace hx::lt
