/*
 * Reads and writes the Varkel text log. The log opens with a header line "Trigger occurred at
 * H:M:S on M/D/Y (n)" and an empty line. The body holds frame lines "Chan <channel> <time in 10 µs
 * units>  Rx|Tx  <two or four identifier bytes>   <data bytes>", trigger marker lines and the end
 * marker. Each frame line is first tried by parsePaddedVarkelFrame, a single pass over a
 * NUL-padded line that takes only a narrow layout; on any refusal parseVarkelFrameGeneral splits
 * the line into words and also sorts out blank, trigger and end lines. VarkelWriter formats each
 * frame into one reserved output slot, and the free writers at the end print the same layout for
 * the recorder-file merge.
 */
#include "varkel_format.h"

#include "result_code.h"
#include "text_format.h"
#include "text_parse.h"
#include "text_scan.h"

#include <cmath>
#include <cstring>

namespace hx::lt {

namespace {

// Compared with the whole line, so only a line holding exactly this text ends the input;
// writeFooter prints it with no line feed after it.
constexpr std::string_view kEndMarker = "End of log file";
// "Chan " + channel + time stamp + direction + identifier + gap + data + line feed.
constexpr size_t kMaxVarkelLine = 5 + 10 + 1 + 20 + 6 + 11 + 3 + 23 + 1;

// The match is exact and case-sensitive; for any other word `direction` is left as it was.
bool parseDirection(std::string_view word, Direction& direction) {
    if (word == "Rx") {
        direction = Direction::Rx;
        return true;
    }
    if (word == "Tx") {
        direction = Direction::Tx;
        return true;
    }
    return false;
}

// First run of three spaces at or after `from`: a direct scan, lines hold many single spaces.
size_t findThreeSpaces(std::string_view line, size_t from) {
    // `run` counts the spaces that end at i, so the run began two places back. In "e8   02"
    // searched from 0, the spaces at 2, 3 and 4 give 2. A longer run gives its first space, and
    // npos means no run of three exists.
    size_t run = 0;
    for (size_t i = from; i < line.size(); ++i) {
        run = line[i] == ' ' ? run + 1 : 0;
        if (run == 3) {
            return i - 2;
        }
    }
    return std::string_view::npos;
}

// Each byte is followed by one space, so a non-empty group ends in a space and the three spaces
// written after it make a gap of four; an empty group writes nothing.
void putByteGroup(OutputFile& out, std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
        out.putHexByte(b, false);
        out.put(' ');
    }
}

} // namespace

// Fills `start` only when the trigger line parses and its clock and date are valid; on
// LT_BAD_HEADER `start` is unchanged.
int VarkelReader::readHeader(LineReader& input, RecordingTime& start) {
    std::string_view line;
    if (!nextHeaderLine(input, line)) {
        return LT_BAD_HEADER;
    }
    // "Trigger occurred at H:M:S on M/D/Y (n)"
    std::string_view w[12];
    // Split at spaces, colons and slashes, the trigger line gives eleven words: Trigger, occurred,
    // at, hour, minute, second, on, month, day, year and the parenthesised number, which is not
    // checked.
    if (splitWords(line, " :/", w, 12) != 11 || w[0] != "Trigger" || w[1] != "occurred" || w[2] != "at" ||
        w[6] != "on") {
        return LT_BAD_HEADER;
    }
    RecordingTime t;
    if (!parseDecimalInt(w[3], t.hour, 99) || !parseDecimalInt(w[4], t.minute, 99) ||
        !parseDecimalInt(w[5], t.second, 99) || !parseDecimalInt(w[7], t.month, 99) ||
        !parseDecimalInt(w[8], t.day, 99) || !parseDecimalInt(w[9], t.year, 99999) ||
        !validClock(t.hour, t.minute, t.second) || !validDate(t.year, t.month, t.day)) {
        return LT_BAD_HEADER;
    }
    // The layout carries no weekday, so it is computed from the date.
    t.weekday = weekdayOf(t.year, t.month, t.day);
    start = t;
    // The empty line after it.
    nextHeaderLine(input, line);
    // The line after the trigger line was consumed whatever it held, even when none was left, so
    // the next line read is the first body line.
    return LT_OK;
}

// Reads up to eight bytes past the current position with scan::load8, which the padding behind
// `end` makes readable. A hex-pair or space test that runs into the padding fails on its first
// byte, so no position is compared with `end` before the data bytes. The fields of `frame` are
// written only at the end, except the data bytes.
bool parsePaddedVarkelFrame(const char* p, const char* end, FrameRecord& frame) {
    // "Chan 1      12345  Rx  07 e8   02 41 00"
    constexpr uint64_t kFive = 0xFFFFFFFFFF;
    // load8 puts the first character in the lowest byte, so the mask keeps the first five
    // characters for a single comparison with "Chan ".
    if ((scan::load8(p) & kFive) != scan::pack("Chan ")) {
        return false;
    }
    p += 5;
    uint64_t channel = 0;
    uint64_t units = 0;
    // Time stamps from 10^14 units on take the general path, which keeps them as doubles.
    if (!scan::decimal(p, 10, channel) || channel > 0x7FFFFFFF || !scan::spaces(p) ||
        !scan::decimal(p, 14, units)) {
        return false;
    }
    constexpr uint64_t kSix = 0xFFFFFFFFFFFF;
    // The direction needs exactly two spaces, Rx or Tx, then two spaces; any other spacing around
    // the direction falls back to the general parser.
    const uint64_t direction = scan::load8(p) & kSix;
    if (direction != scan::pack("  Rx  ") && direction != scan::pack("  Tx  ")) {
        return false;
    }
    const bool received = direction == scan::pack("  Rx  ");
    p += 6;
    // Two identifier bytes, or four; then three spaces.
    constexpr uint64_t kThree = 0xFFFFFF;
    uint32_t identifier = 0;
    unsigned idBytes = 0;
    // Hex pairs are separated by single spaces, and only after the second or fourth byte may three
    // spaces end the identifier. For "07 e8   02" the first pass reads 07 and steps over the
    // space; the second reads e8 and sees the gap, giving identifier 0x07E8 of two bytes. A gap
    // after three bytes is refused, because the next hexPair reads a space.
    while (true) {
        const int byte = scan::hexPair(p);
        if (byte < 0) {
            return false;
        }
        identifier = identifier << 8 | static_cast<uint32_t>(byte);
        p += 2;
        ++idBytes;
        if ((idBytes == 2 || idBytes == 4) && (scan::load8(p) & kThree) == scan::pack("   ")) {
            p += 3;
            break;
        }
        if (idBytes == 4 || *p != ' ') {
            return false;
        }
        ++p;
    }
    // Data bytes are pairs separated by exactly one space up to `end`. A trailing space (one
    // character left after a pair) or a wider gap refuses the line, and a line ending at the gap
    // gives length 0.
    unsigned length = 0;
    while (p < end) {
        // A further pair after kMaxDataBytes refuses the line, and parseByteList in the general
        // parser then reports it.
        if (length == kMaxDataBytes) {
            return false;
        }
        const int byte = scan::hexPair(p);
        if (byte < 0) {
            return false;
        }
        frame.data[length++] = static_cast<uint8_t>(byte);
        p += 2;
        if (p < end) {
            if (*p != ' ' || end - p == 1) {
                return false;
            }
            ++p;
        }
    }
    frame.channel = static_cast<uint32_t>(channel);
    // Units are 10 µs, so 12345 gives 123450 µs; the limit of 14 digits keeps the product below
    // 10^15.
    frame.micros = units * 10;
    frame.exactMicros = true;
    frame.direction = received ? Direction::Rx : Direction::Tx;
    frame.identifier = identifier;
    frame.kind = idBytes == 4 ? IdKind::Extended : IdKind::Standard;
    frame.length = static_cast<uint8_t>(length);
    return true;
}

// A line longer than PaddedLine::kCapacity fails the copy and goes to the general parser.
bool parseStandardVarkelFrame(std::string_view line, FrameRecord& frame) {
    scan::PaddedLine padded;
    return padded.assign(line) && parsePaddedVarkelFrame(padded.begin(), padded.end(), frame);
}

// The checks run in this order: a blank line is skipped, the exact end marker ends the input, and
// any line containing "Trigger" (header-like or marker) is a trigger line before frame syntax is
// tried.
int parseVarkelFrameGeneral(std::string_view line, FrameRecord& frame) {
    if (trimSpaces(line).empty()) {
        return kSkipLine;
    }
    if (line == kEndMarker) {
        return kEndOfInput;
    }
    if (line.find("Trigger") != std::string_view::npos) {
        return kTrigger;
    }
    // The gap is searched for from the 'x' of Rx or Tx onward, so the two-space runs around the
    // direction and any spacing after the channel are not taken for it. A line with no 'x' or no
    // gap is malformed.
    const size_t x = line.find('x');
    const size_t gap = x == std::string_view::npos ? x : findThreeSpaces(line, x);
    if (gap == std::string_view::npos) {
        return LT_MALFORMED_FRAME;
    }
    std::string_view w[9];
    // The words before the gap are Chan, channel, time, direction and the identifier bytes.
    // splitWords returns the full count even past the nine it stores, so five or more identifier
    // bytes reach the idBytes test, which refuses them before any unstored word is read.
    const size_t count = splitWords(line.substr(0, gap), " ", w, 9);
    if (count < 4 || w[0] != "Chan") {
        return LT_MALFORMED_FRAME;
    }
    uint64_t units = 0;
    if (!parseDecimal(w[1], units, 0x7FFFFFFF)) {
        return LT_MALFORMED_FRAME;
    }
    frame.channel = static_cast<uint32_t>(units);
    // The time is at most kMaxTimeSeconds in 10 µs units and is kept as seconds: 12345 units give
    // 0.12345 s, without exact microseconds.
    if (!parseDecimal(w[2], units, static_cast<uint64_t>(kMaxTimeSeconds) * 100000) ||
        !parseDirection(w[3], frame.direction)) {
        return LT_MALFORMED_FRAME;
    }
    frame.time = static_cast<double>(units) / 100000.0;
    frame.exactMicros = false;
    const size_t idBytes = count - 4;
    // A line that parses but holds neither two nor four identifier bytes is reported as
    // LT_BAD_FRAME rather than as malformed.
    if (idBytes != 2 && idBytes != 4) {
        return LT_BAD_FRAME;
    }
    uint32_t id = 0;
    for (size_t i = 0; i < idBytes; ++i) {
        uint8_t b = 0;
        if (!parseHexByte(w[4 + i], b)) {
            return LT_MALFORMED_FRAME;
        }
        id = id << 8 | b;
    }
    frame.identifier = id;
    frame.kind = idBytes == 4 ? IdKind::Extended : IdKind::Standard;
    size_t length = 0;
    // Data starts after the three gap spaces, with any further leading spaces dropped. The
    // byte-list outcome, including more than kMaxDataBytes bytes, becomes the result code.
    if (const int code = byteListCode(
            parseByteList(trimLeadingSpaces(line.substr(gap + 3)), frame.data, kMaxDataBytes, length));
        code != LT_OK) {
        return code;
    }
    frame.length = static_cast<uint8_t>(length);
    return LT_OK;
}

// A fast-path refusal may leave data bytes written; the general parser then reads the whole line
// again from its start.
int VarkelReader::parseFrame(std::string_view line, FrameRecord& frame) {
    return parseStandardVarkelFrame(line, frame) ? LT_OK : parseVarkelFrameGeneral(line, frame);
}

// Same order as parseFrame but without the copy; the caller provides the padding after `end`.
int VarkelReader::parsePaddedFrame(const char* p, const char* end, FrameRecord& frame) {
    return parsePaddedVarkelFrame(p, end, frame)
               ? LT_OK
               : parseVarkelFrameGeneral(std::string_view(p, static_cast<size_t>(end - p)), frame);
}

// Minute and second are printed without zero padding, and the trigger number is always 0. The
// marker line "Trigger  0" follows the empty line: readHeader consumes the first two lines, and
// the marker reaches parseFrame as kTrigger.
void VarkelWriter::writeHeader(OutputFile& out, const OutputContext& context) {
    const RecordingTime& t = context.start;
    out.put("Trigger occurred at ");
    out.putUnsigned(static_cast<uint64_t>(t.hour));
    out.put(':');
    out.putUnsigned(static_cast<uint64_t>(t.minute));
    out.put(':');
    out.putUnsigned(static_cast<uint64_t>(t.second));
    out.put(" on ");
    out.putUnsigned(static_cast<uint64_t>(t.month));
    out.put('/');
    out.putUnsigned(static_cast<uint64_t>(t.day));
    out.put('/');
    out.putUnsigned(static_cast<uint64_t>(t.year));
    out.put(" (0)\n\nTrigger  0\n");
}

void VarkelWriter::writeFrame(OutputFile& out, const FrameRecord& frame, const OutputContext&) {
    // When exactTenMicros gives a negative value, the time goes through seconds and rounding:
    // 0.123456 s gives llround(12345.6) = 12346 units.
    const int64_t exact = exactTenMicros(frame);
    // Units of 10 us as an unsigned 64-bit number: recordings longer than six hours fit.
    const uint64_t units = exact >= 0 ? static_cast<uint64_t>(exact)
                                      : static_cast<uint64_t>(std::llround(frame.seconds() * 100000.0));
    // Room for the eight-character stores of the number formats.
    char* p = out.slot(kMaxVarkelLine + 8);
    p = text::literal(p, "Chan ");
    p = text::decimalWide(p, frame.channel);
    *p++ = ' ';
    p = text::decimal10(p, units);
    p = text::literal(p, frame.direction == Direction::Rx ? "  Rx  " : "  Tx  ");
    // Four identifier bytes always, from two bytes further on for a standard identifier: no
    // branch on the kind; what follows a standard identifier's five characters is overwritten.
    const uint8_t id[6] = {static_cast<uint8_t>(frame.identifier >> 24),
                           static_cast<uint8_t>(frame.identifier >> 16),
                           static_cast<uint8_t>(frame.identifier >> 8),
                           static_cast<uint8_t>(frame.identifier),
                           0,
                           0};
    const bool extended = frame.kind == IdKind::Extended;
    // For an extended identifier, the four bytes print as eleven characters and p passes all of
    // them. For a standard one, printing starts at byte 2, so 0x7E8 prints the bytes 07 and E8 and
    // two zero bytes, and p passes only the first five characters.
    text::hexBytes(p, id + (extended ? 0 : 2), 4, false);
    p += extended ? 11 : 5;
    p = text::literal(p, "   ");
    p = text::hexBytes8(p, frame.data, frame.length, false);
    *p++ = '\n';
    // The line ends at p, after its line feed.
    out.endSlot(p);
}

void VarkelWriter::writeFooter(OutputFile& out, const OutputContext&) {
    out.put(kEndMarker);
}

// Unlike writeHeader, minute and second get two digits and the trigger number is the caller's; the
// empty line ends the header as readHeader expects.
void writeVarkelTriggerHeader(OutputFile& out, const RecordingTime& t, uint32_t triggerTime) {
    out.put("Trigger occurred at ");
    out.putUnsigned(static_cast<uint64_t>(t.hour));
    out.put(':');
    out.putUnsigned(static_cast<uint64_t>(t.minute), 2, '0');
    out.put(':');
    out.putUnsigned(static_cast<uint64_t>(t.second), 2, '0');
    out.put(" on ");
    out.putUnsigned(static_cast<uint64_t>(t.month));
    out.put('/');
    out.putUnsigned(static_cast<uint64_t>(t.day));
    out.put('/');
    out.putUnsigned(static_cast<uint64_t>(t.year));
    out.put(" (");
    out.putUnsigned(triggerTime);
    out.put(")\n\n");
}

// Uses the same spacing as the marker line from writeHeader, and parseVarkelFrameGeneral returns
// kTrigger for it.
void writeVarkelTriggerMarker(OutputFile& out, uint32_t triggerTime) {
    out.put("Trigger  ");
    out.putUnsigned(triggerTime);
    out.put('\n');
}

namespace {

// Two spaces after the channel, and two on each side of the direction, as the single-pass parser
// accepts.
void putChannelLineStart(OutputFile& out, unsigned channel, uint32_t time, bool received) {
    out.put("Chan ");
    out.putUnsigned(channel);
    out.put("  ");
    out.putUnsigned(time);
    out.put("  ");
    out.put(received ? "Rx" : "Tx");
    out.put("  ");
}

} // namespace

// Each group's own trailing space plus the three written spaces makes a gap of four. The
// single-pass parser refuses that after the identifier, so these lines are read by
// parseVarkelFrameGeneral.
void writeVarkelChannelLine(OutputFile& out, unsigned channel, uint32_t time, bool received,
                            std::span<const uint8_t> header, std::span<const uint8_t> data,
                            std::span<const uint8_t> extra) {
    putChannelLineStart(out, channel, time, received);
    putByteGroup(out, header);
    out.put("   ");
    putByteGroup(out, data);
    out.put("   ");
    putByteGroup(out, extra);
    out.put('\n');
}

// The text follows the direction as given, with no gap or byte formatting.
void writeVarkelChannelText(OutputFile& out, unsigned channel, uint32_t time, bool received,
                            std::string_view text) {
    putChannelLineStart(out, channel, time, received);
    out.put(text);
    out.put('\n');
}

} // namespace hx::lt
