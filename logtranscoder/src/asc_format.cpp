#include "asc_format.h"

#include "result_code.h"
#include "text_parse.h"

namespace hx::lt {

namespace {

constexpr std::string_view kBaseLine = "base hex  timestamps absolute";
constexpr std::string_view kEndMarker = "End TriggerBlock";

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

int parseAscDateLine(std::string_view line, RecordingTime& start) {
    std::string_view w[10];
    const size_t count = splitWords(line, " :", w, 10);
    if (count != 9 || w[0] != "date") {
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
    if (!validClock(t.hour, t.minute, t.second) || !validDate(t.year, t.month, t.day)) {
        return LT_BAD_HEADER;
    }
    t.hour = hourFrom12(t.hour, equalsNoCase(w[7], "pm"));
    start = t;
    return LT_OK;
}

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

int AscReader::parseFrame(std::string_view line, FrameRecord& frame) {
    line = trimLeadingSpaces(line);
    if (line.empty()) {
        return kSkipLine;
    }
    if (line == kEndMarker) {
        return kEndOfInput;
    }
    std::string_view w[16];
    const size_t count = splitWords(line, " \t", w, 16);
    // Comments, events, remote and error frames: not a data frame.
    if (count < 6 || (w[3] != "Rx" && w[3] != "Tx") || w[4] != "d") {
        return kSkipLine;
    }
    uint64_t channel = 0;
    if (!parseSeconds(w[0], frame.time) || !parseDecimal(w[1], channel, 0x7FFFFFFF)) {
        return LT_MALFORMED_FRAME;
    }
    frame.channel = static_cast<uint32_t>(channel);
    std::string_view id = w[2];
    frame.kind = IdKind::Standard;
    if (!id.empty() && (id.back() == 'x' || id.back() == 'X')) {
        frame.kind = IdKind::Extended;
        id.remove_suffix(1);
    }
    if (!parseHex32(id, frame.identifier)) {
        return LT_MALFORMED_FRAME;
    }
    frame.direction = w[3] == "Rx" ? Direction::Rx : Direction::Tx;
    uint64_t length = 0;
    if (!parseDecimal(w[5], length)) {
        return LT_MALFORMED_FRAME;
    }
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
    out.putFixed(frame.time, 6);
    out.put(' ');
    out.putUnsigned(frame.channel);
    out.put("  ");
    out.putHex(frame.identifier, true);
    unsigned digits = 1;
    for (uint32_t v = frame.identifier >> 4; v != 0; v >>= 4) {
        ++digits;
    }
    if (frame.kind == IdKind::Extended) {
        out.put('x');
    }
    if (digits < (frame.kind == IdKind::Extended ? 8u : 4u)) {
        out.put(' ');
    }
    out.put("        ");
    putDirection(out, frame.direction);
    out.put("   d ");
    out.putUnsigned(frame.length);
    out.put(' ');
    putDataBytes(out, frame, true);
    out.put('\n');
}

// Ends in a line feed so that a live log opened again for appending keeps its line structure.
void AscWriter::writeFooter(OutputFile& out, const OutputContext&) {
    out.put(kEndMarker);
    out.put('\n');
}

void AscWriter::writeComment(OutputFile& out, std::string_view text) {
    out.put("//");
    out.put(text);
    out.put('\n');
}

} // namespace hx::lt
