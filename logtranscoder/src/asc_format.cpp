/*
 * Reads and writes ASC text logs: a date line and a base line as header, one line per CAN data
 * frame, then an end marker. A frame line first goes through parsePaddedAscFrame, one pass over
 * the exact layout AscWriter prints that keeps whole microseconds, and only when that fails
 * through parseAscFrameGeneral, which splits words, skips lines that are not data frames and
 * returns the result codes. AscWriter prints each frame line into a slot reserved in the output,
 * sized from the longest line plus the eight-byte stores of the number formats.
 */
#include "asc_format.h"

#include "result_code.h"
#include "text_format.h"
#include "text_parse.h"
#include "text_scan.h"

#include <cmath>
#include <cstring>

namespace hx::lt {

namespace {

// The second header line must contain this text; writeHeader prints it.
constexpr std::string_view kBaseLine = "base hex  timestamps absolute";
// parseAscFrameGeneral ends the input when a line, after its leading spaces, equals this exactly;
// writeFooter prints it.
constexpr std::string_view kEndMarker = "End TriggerBlock";
// Time stamp, channel, identifier, direction, length and data with their separators.
constexpr size_t kMaxAscLine = 21 + 7 + 1 + 10 + 2 + 9 + 1 + 8 + 2 + 5 + 1 + 1 + 23 + 1;

// ASCII-only case folding, used to take "pm" in any case.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y) {
            return false;
        }
    }
    return true;
}

// Seconds may carry a fraction ("42.123", as python-can writes them): the whole seconds count.
bool parseWholeSeconds(std::string_view word, int& second) {
    // For "42.123" the fraction "123" must be all digits (an empty one, as in "42.", passes) and
    // only 42 is kept, at most 99 before validClock checks it.
    const size_t dot = word.find('.');
    if (dot != std::string_view::npos) {
        const std::string_view fraction = word.substr(dot + 1);
        uint64_t ignored = 0;
        if (!fraction.empty() && !parseDecimal(fraction, ignored)) {
            return false;
        }
        word = word.substr(0, dot);
    }
    return parseDecimalInt(word, second, 99);
}

} // namespace

// Splitting at spaces and colons must give exactly nine words: date, weekday, month, day, hour,
// minute, second, am or pm, year.
int parseAscDateLine(std::string_view line, RecordingTime& start) {
    std::string_view w[10];
    const size_t count = splitWords(line, " :", w, 10);
    if (count != 9 || w[0] != "date") {
        // A line starting with "date" in any other layout still makes a valid header with the
        // fixed fallback time; anything else is LT_BAD_HEADER.
        if (line.substr(0, 4) == "date") {
            // A date line of another layout: the fixed fallback date.
            start = RecordingTime{2000, 1, 1, weekdayOf(2000, 1, 1), 13, 1, 1};
            return LT_OK;
        }
        return LT_BAD_HEADER;
    }
    const auto weekday = weekdayFromName(w[1]);
    const auto month = monthFromName(w[2]);
    RecordingTime t;
    if (!weekday || !month || !parseDecimalInt(w[3], t.day, 99) || !parseDecimalInt(w[4], t.hour, 99) ||
        !parseDecimalInt(w[5], t.minute, 99) || !parseWholeSeconds(w[6], t.second) ||
        !parseDecimalInt(w[8], t.year, 99999)) {
        return LT_BAD_HEADER;
    }
    t.weekday = *weekday;
    t.month = *month;
    // The clock is checked on the hour as written, before hourFrom12 applies the am or pm word.
    if (!validClock(t.hour, t.minute, t.second) || !validDate(t.year, t.month, t.day)) {
        return LT_BAD_HEADER;
    }
    // Any word but "pm", ignoring case, counts as am.
    t.hour = hourFrom12(t.hour, equalsNoCase(w[7], "pm"));
    start = t;
    return LT_OK;
}

// The header is two lines: the date line, whose own code is passed on, then a line that must
// contain kBaseLine.
int AscReader::readHeader(LineReader& input, RecordingTime& start) {
    std::string_view line;
    if (!nextHeaderLine(input, line)) {
        return LT_BAD_HEADER;
    }
    const int dated = parseAscDateLine(line, start);
    if (dated != LT_OK) {
        return dated;
    }
    if (!nextHeaderLine(input, line) || line.find(kBaseLine) == std::string_view::npos) {
        return LT_BAD_HEADER;
    }
    return LT_OK;
}

// p moves forward field by field; the padding after end keeps reads such as load8 and p[1] inside
// the buffer, and its first byte, never a digit or space, stops each field at the line's end.
bool parsePaddedAscFrame(const char* p, const char* end, FrameRecord& frame) {
    // "0.123450 1  7E8         Rx   d 3 02 41 00"
    uint64_t seconds = 0;
    // Up to 10^9 s with six decimals: microseconds stay below kExactMicrosLimit.
    if (!scan::decimal(p, 9, seconds) || *p != '.') {
        return false;
    }
    ++p;
    // load8 reads eight bytes from the fraction; exactly six leading digits are required, so
    // "0.123450 1" gives fraction 123450 and five or seven digits fail.
    const uint64_t fractionText = scan::load8(p);
    if (scan::leadingDigits(fractionText) != 6) {
        return false;
    }
    const uint64_t fraction = scan::digitsValue(fractionText, 6);
    p += 6;
    uint64_t channel = 0;
    if (!scan::spaces(p) || !scan::decimal(p, 10, channel) || channel > 0x7FFFFFFF || !scan::spaces(p)) {
        return false;
    }
    uint32_t identifier = 0;
    unsigned digits = 0;
    // A ninth hex digit is read and then refused by the check below.
    for (; digits <= 8; ++p, ++digits) {
        const int d = scan::hexValue(*p);
        if (d < 0) {
            break;
        }
        identifier = identifier << 4 | static_cast<uint32_t>(d);
    }
    if (digits == 0 || digits > 8) {
        return false;
    }
    IdKind kind = IdKind::Standard;
    if (*p == 'x' || *p == 'X') {
        kind = IdKind::Extended;
        ++p;
    }
    if (!scan::spaces(p) || (p[0] != 'R' && p[0] != 'T') || p[1] != 'x') {
        return false;
    }
    const Direction direction = p[0] == 'R' ? Direction::Rx : Direction::Tx;
    p += 2;
    if (!scan::spaces(p) || *p != 'd') {
        return false;
    }
    ++p;
    // The length is one digit from 0 to 8 followed by a space or the end, so "d 10" fails here and
    // the general parser returns LT_BAD_FRAME for it.
    if (!scan::spaces(p) || *p < '0' || *p > '8') {
        return false;
    }
    const unsigned length = static_cast<unsigned>(*p++ - '0');
    if (*p != ' ' && p != end) {
        return false;
    }
    // Each byte is spaces, then exactly two hex digits, then a space or the end; a one-digit byte
    // such as "2" leaves it to the general parser.
    for (unsigned i = 0; i < length; ++i) {
        if (!scan::spaces(p)) {
            return false;
        }
        const int byte = scan::hexPair(p);
        if (byte < 0) {
            return false;
        }
        frame.data[i] = static_cast<uint8_t>(byte);
        p += 2;
        if (*p != ' ' && p != end) {
            return false;
        }
    }
    // Only trailing spaces may follow.
    if (scan::skipSpaces(p) != end) {
        return false;
    }
    // Time and identifier fields are stored only after the whole line passed: "0.123450" gives 0 *
    // 1000000 + 123450 microseconds.
    frame.micros = seconds * 1000000 + fraction;
    frame.exactMicros = true;
    frame.channel = static_cast<uint32_t>(channel);
    frame.identifier = identifier;
    frame.kind = kind;
    frame.direction = direction;
    frame.length = static_cast<uint8_t>(length);
    return true;
}

// When PaddedLine refuses the line, false sends the caller to the general parser.
bool parseStandardAscFrame(std::string_view line, FrameRecord& frame) {
    scan::PaddedLine padded;
    return padded.assign(line) && parsePaddedAscFrame(padded.begin(), padded.end(), frame);
}

// Any line the fast parser refuses still gets the general parser's result, so both paths accept
// the same lines.
int AscReader::parseFrame(std::string_view line, FrameRecord& frame) {
    return parseStandardAscFrame(line, frame) ? LT_OK : parseAscFrameGeneral(line, frame);
}

int AscReader::parsePaddedFrame(const char* p, const char* end, FrameRecord& frame) {
    return parsePaddedAscFrame(p, end, frame)
               ? LT_OK
               : parseAscFrameGeneral(std::string_view(p, static_cast<size_t>(end - p)), frame);
}

int parseAscFrameGeneral(std::string_view line, FrameRecord& frame) {
    line = trimLeadingSpaces(line);
    if (line.empty()) {
        return kSkipLine;
    }
    if (line == kEndMarker) {
        return kEndOfInput;
    }
    std::string_view w[16];
    // Sixteen views hold the six fixed words and all eight data bytes; count still counts every
    // word.
    const size_t count = splitWords(line, " \t", w, 16);
    // Comments, events, remote and error frames: not a data frame.
    if (count < 6 || (w[3] != "Rx" && w[3] != "Tx") || w[4] != "d") {
        return kSkipLine;
    }
    uint64_t channel = 0;
    // The time is kept as seconds with exactMicros false, so writers round it rather than copy
    // whole microseconds.
    if (!parseSeconds(w[0], frame.time) || !parseDecimal(w[1], channel, 0x7FFFFFFF)) {
        return LT_MALFORMED_FRAME;
    }
    frame.exactMicros = false;
    frame.channel = static_cast<uint32_t>(channel);
    std::string_view id = w[2];
    frame.kind = IdKind::Standard;
    if (!id.empty() && (id.back() == 'x' || id.back() == 'X')) {
        frame.kind = IdKind::Extended;
        id.remove_suffix(1);
    }
    // The identifier's width against its kind is not checked here.
    if (!parseHex32(id, frame.identifier)) {
        return LT_MALFORMED_FRAME;
    }
    frame.direction = w[3] == "Rx" ? Direction::Rx : Direction::Tx;
    uint64_t length = 0;
    if (!parseDecimal(w[5], length)) {
        return LT_MALFORMED_FRAME;
    }
    // A length over 8 is LT_BAD_FRAME, while a line holding fewer bytes than its length is
    // LT_MALFORMED_FRAME; extra words after the bytes are ignored.
    if (length > kMaxDataBytes) {
        return LT_BAD_FRAME;
    }
    // The line must hold every byte its length announces.
    if (count - 6 < length) {
        return LT_MALFORMED_FRAME;
    }
    for (size_t i = 0; i < length; ++i) {
        if (!parseHexByte(w[6 + i], frame.data[i])) {
            return LT_MALFORMED_FRAME;
        }
    }
    frame.length = static_cast<uint8_t>(length);
    return LT_OK;
}

// Prints the date in 12-hour form with two-digit minutes and seconds, in the nine-word layout
// parseAscDateLine reads back, then the base and begin lines.
void AscWriter::writeHeader(OutputFile& out, const OutputContext& context) {
    const RecordingTime& t = context.start;
    out.put("date ");
    out.put(weekdayName(t.weekday));
    out.put(' ');
    out.put(monthName(t.month));
    out.put(' ');
    out.putUnsigned(static_cast<uint64_t>(t.day));
    out.put(' ');
    out.putUnsigned(static_cast<uint64_t>(hour12(t.hour)));
    out.put(':');
    out.putUnsigned(static_cast<uint64_t>(t.minute), 2, '0');
    out.put(':');
    out.putUnsigned(static_cast<uint64_t>(t.second), 2, '0');
    out.put(isPm(t.hour) ? " pm " : " am ");
    out.putUnsigned(static_cast<uint64_t>(t.year));
    out.put('\n');
    out.put(kBaseLine);
    out.put("\nBegin Triggerblock\n");
}

void AscWriter::writeFrame(OutputFile& out, const FrameRecord& frame, const OutputContext&) {
    // Microseconds parsed exactly are copied; otherwise the seconds are rounded to the nearest
    // microsecond, so 1.0000004 s gives 1000000.
    const uint64_t micros =
        frame.exactMicros ? frame.micros : static_cast<uint64_t>(std::llround(frame.seconds() * 1e6));
    // Room for the eight-character stores of the number formats.
    char* p = out.slot(kMaxAscLine + 8);
    p = text::decimalWide(p, micros / 1000000);
    *p++ = '.';
    p = text::sixDigits(p, static_cast<uint32_t>(micros % 1000000));
    *p++ = ' ';
    p = text::decimalWide(p, frame.channel);
    p = text::literal(p, "  ");
    const char* digits = p;
    p = text::hex32(p, frame.identifier, true);
    const bool extended = frame.kind == IdKind::Extended;
    // A standard identifier under four digits, or an extended one under eight, gets one more space
    // after it: "7E8" is followed by an extra space.
    const bool short_ = static_cast<unsigned>(p - digits) < (extended ? 8u : 4u);
    if (extended) {
        *p++ = 'x';
    }
    if (short_) {
        *p++ = ' ';
    }
    p = text::literal(p, frame.direction == Direction::Rx ? "        Rx   d " : "        Tx   d ");
    *p++ = static_cast<char>('0' + frame.length);
    *p++ = ' ';
    p = text::hexBytes8(p, frame.data, frame.length, true);
    *p++ = '\n';
    // Commits the line's characters up to p to the output.
    out.endSlot(p);
}

// Ends in a line feed so that a live log opened again for appending keeps its line structure.
void AscWriter::writeFooter(OutputFile& out, const OutputContext&) {
    // kEndMarker is the line parseAscFrameGeneral reads as the end of input.
    out.put(kEndMarker);
    out.put('\n');
}

// A comment line "//" plus text, used for trigger text between frame lines.
void AscWriter::writeComment(OutputFile& out, std::string_view text) {
    out.put("//");
    out.put(text);
    out.put('\n');
}

} // namespace hx::lt
