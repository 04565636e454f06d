/*
 * Reads the pass-thru library's CSV data log: a header line giving the local start time, then
 * comma-separated frame lines with channel, protocol, direction, microsecond time stamp,
 * identifier bytes and data bytes. readHeader must run first and consumes two lines. parseFrame
 * then takes each further line, skipping title rows, wrong field counts and non-CAN protocols, and
 * reporting any line containing "Opening" as a trigger.
 */
#include "data_log_format.h"

#include "result_code.h"
#include "text_parse.h"

#include <array>

namespace hx::lt {

namespace {

// Compared after trimming; only a line matching all six titles is the column header row and is
// skipped.
constexpr std::array<std::string_view, 6> kColumnTitles{"Channel/Pins",   "Protocol", "Rx/Tx",
                                                        "Timestamp (us)", "ID",       "Data"};

struct PinPair {
    std::string_view connector;
    std::string_view pins;
    uint32_t channel;
};
// Each connector's pin code maps to CAN channel 1 or 2; any other pin code on these connectors is
// skipped rather than rejected.
constexpr std::array<PinPair, 4> kPinChannels{{{"J1962 Pins", "0x060E", 1},
                                               {"J1962 Pins", "0x030B", 2},
                                               {"J1939 Pins", "0x0304", 1},
                                               {"J1939 Pins", "0x0809", 2}}};

// 0 with `channel` set, kSkipLine for a pin code that names no CAN channel, or a result code.
int parseChannel(std::string_view field, uint32_t& channel) {
    std::string_view w[4];
    const size_t count = splitWords(field, " ", w, 4);
    // "Channel 3" gives channel 3; a number above 0x7FFFFFFF is malformed, the same channel limit
    // the live log applies.
    if (count == 2 && w[0] == "Channel") {
        uint64_t n = 0;
        if (!parseDecimal(w[1], n, 0x7FFFFFFF)) {
            return LT_MALFORMED_FRAME;
        }
        channel = static_cast<uint32_t>(n);
        return LT_OK;
    }
    // "J1962 Pins 0x060E" gives channel 1 and "J1962 Pins 0x0102" is skipped; any other shape of
    // field is malformed.
    if (count == 3 && w[1] == "Pins" && (w[0] == "J1962" || w[0] == "J1939")) {
        const std::string_view connector = w[0] == "J1962" ? "J1962 Pins" : "J1939 Pins";
        for (const PinPair& p : kPinChannels) {
            if (p.connector == connector && p.pins == w[2]) {
                channel = p.channel;
                return LT_OK;
            }
        }
        return kSkipLine;
    }
    return LT_MALFORMED_FRAME;
}

} // namespace

int DataLogReader::readHeader(LineReader& input, RecordingTime& start) {
    std::string_view line;
    if (!nextHeaderLine(input, line)) {
        return LT_BAD_HEADER;
    }
    // "Opening Log File. Current time is H:MM:SS AM - MM/DD/YYYY"
    std::string_view w[15];
    // Splitting on space, colon and slash gives exactly 14 words for the expected form: the clock
    // lands in words 6 to 8, AM or PM in word 9 and the date in words 11 to 13.
    if (splitWords(line, " :/", w, 15) != 14 || w[0] != "Opening" || w[1] != "Log" || w[2] != "File." ||
        w[3] != "Current" || w[4] != "time" || w[5] != "is" || (w[9] != "AM" && w[9] != "PM") ||
        w[10] != "-") {
        return LT_BAD_HEADER;
    }
    RecordingTime t;
    if (!parseDecimalInt(w[6], t.hour, 99) || !parseDecimalInt(w[7], t.minute, 99) ||
        !parseDecimalInt(w[8], t.second, 99) || !parseDecimalInt(w[11], t.month, 99) ||
        !parseDecimalInt(w[12], t.day, 99) || !parseDecimalInt(w[13], t.year, 99999) ||
        !validClock(t.hour, t.minute, t.second) || !validDate(t.year, t.month, t.day)) {
        return LT_BAD_HEADER;
    }
    // The hour is checked as a clock value while still in 12-hour form, then converted with the PM
    // flag; the weekday is computed because the header does not carry one.
    t.hour = hourFrom12(t.hour, w[9] == "PM");
    t.weekday = weekdayOf(t.year, t.month, t.day);
    start = t;
    // The line after the start time is consumed without looking at it, and its result is ignored,
    // so a file ending after the first line still succeeds.
    nextHeaderLine(input, line);
    return LT_OK;
}

int DataLogReader::parseFrame(std::string_view line, FrameRecord& frame) {
    // Checked before any field parsing: a line containing "Opening" anywhere is a trigger,
    // whatever else it holds.
    if (line.find("Opening") != std::string_view::npos) {
        return kTrigger;
    }
    std::string_view f[7];
    // Seven slots let an extra field show up as a seventh: any line with other than six fields is
    // skipped, not rejected.
    if (splitFields(line, ',', f, 7) != 6) {
        return kSkipLine;
    }
    bool titles = true;
    for (size_t i = 0; i < 6; ++i) {
        f[i] = trimSpaces(f[i]);
        titles = titles && f[i] == kColumnTitles[i];
    }
    if (titles) {
        return kSkipLine;
    }
    const int channel = parseChannel(f[0], frame.channel);
    if (channel != LT_OK) {
        return channel;
    }
    if (f[1] != "DWCAN" && f[1] != "SWCAN") {
        return kSkipLine;
    }
    if (f[2] == "Rx") {
        frame.direction = Direction::Rx;
    } else if (f[2] == "Tx") {
        frame.direction = Direction::Tx;
    } else {
        return LT_MALFORMED_FRAME;
    }
    uint64_t micros = 0;
    // The bound is kMaxTimeSeconds in microseconds; values under kExactMicrosLimit are marked
    // exact so writers can print them without going through the double.
    if (!parseDecimal(f[3], micros, static_cast<uint64_t>(kMaxTimeSeconds) * 1000000)) {
        return LT_MALFORMED_FRAME;
    }
    frame.time = static_cast<double>(micros) / 1000000.0;
    frame.micros = micros;
    frame.exactMicros = micros < kExactMicrosLimit;
    uint8_t id[4];
    size_t idBytes = 0;
    if (const int code = byteListCode(parseByteList(f[4], id, 4, idBytes)); code != LT_OK) {
        return code;
    }
    // Two bytes give a standard identifier and four an extended one, most significant first: "01
    // 23" becomes 0x0123; one or three bytes are rejected.
    if (idBytes != 2 && idBytes != 4) {
        return LT_BAD_FRAME;
    }
    frame.identifier = 0;
    for (size_t i = 0; i < idBytes; ++i) {
        frame.identifier = frame.identifier << 8 | id[i];
    }
    frame.kind = idBytes == 4 ? IdKind::Extended : IdKind::Standard;
    size_t length = 0;
    if (const int code = byteListCode(parseByteList(f[5], frame.data, kMaxDataBytes, length));
        code != LT_OK) {
        return code;
    }
    frame.length = static_cast<uint8_t>(length);
    return LT_OK;
}

} // namespace hx::lt
