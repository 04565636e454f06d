/*
 * Converts between the registry text format and lists of RegistryTextLine, so a file can be read,
 * edited and written back without losing hand-written lines. parseRegistryText splits at LF, tries
 * parseValueLine on each line and keeps any line it rejects in raw; formatRegistryText writes
 * values through formatRegistryValue and writes raw lines unchanged. takeQuoted reads exactly the
 * escapes that appendQuoted writes, and dwords are always written as the eight hex digits
 * parseValueLine requires, so a formatted value without a zero byte parses back to the same value.
 */
#include "registry_text.h"

#include <charconv>
#include <optional>

namespace hx::platform::detail {

namespace {

constexpr std::string_view hexDigits = "0123456789abcdef";

// Control bytes without a short escape become \x and two hex digits, so byte 0x01 becomes \x01;
// bytes 0x80 and above are copied unchanged.
void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                out += "\\x";
                out += hexDigits[byte >> 4];
                out += hexDigits[byte & 0x0f];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Returns -1 for anything that is not a hex digit; callers test for it before combining two
// digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads a quoted text at the start of `in` and moves `in` past it.
std::optional<std::string> takeQuoted(std::string_view& in) {
    if (in.empty() || in.front() != '"') {
        return std::nullopt;
    }
    std::string out;
    size_t i = 1;
    while (i < in.size()) {
        const char c = in[i++];
        // The first unescaped quote ends the text, and in then starts just past it, at the '='
        // when a name was read.
        if (c == '"') {
            in.remove_prefix(i);
            return out;
        }
        // A registry text cannot hold a zero byte: a reader would see it cut short there.
        if (c == '\0') {
            return std::nullopt;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character leaves the escape incomplete, so the line is
        // unreadable.
        if (i >= in.size()) {
            return std::nullopt;
        }
        const char escaped = in[i++];
        switch (escaped) {
        case '"':
        case '\\':
            out += escaped;
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'x': {
            // Both digits must be present: \x4 at the end of the line fails, while \x41 adds 'A'.
            if (i + 2 > in.size() || hexValue(in[i]) < 0 || hexValue(in[i + 1]) < 0) {
                return std::nullopt;
            }
            const char byte = static_cast<char>(hexValue(in[i]) * 16 + hexValue(in[i + 1]));
            if (byte == '\0') {
                return std::nullopt;
            }
            out += byte;
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    // Reaching the end with no closing quote makes the line unreadable.
    return std::nullopt;
}

bool takePrefix(std::string_view& in, std::string_view prefix) {
    if (in.substr(0, prefix.size()) != prefix) {
        return false;
    }
    in.remove_prefix(prefix.size());
    return true;
}

std::optional<RegistryValue> parseValueLine(std::string_view line) {
    auto name = takeQuoted(line);
    // No blanks are allowed around '=' or after the type prefix, which matches what
    // formatRegistryValue writes.
    if (!name || !takePrefix(line, "=")) {
        return std::nullopt;
    }
    if (takePrefix(line, "sz:")) {
        auto text = takeQuoted(line);
        // Anything after the closing quote makes the whole line unreadable.
        if (!text || !line.empty()) {
            return std::nullopt;
        }
        return RegistryValue{std::move(*name), std::move(*text)};
    }
    if (takePrefix(line, "dword:")) {
        // Exactly eight hex digits, as written; anything else is not ours to guess at.
        uint32_t number = 0;
        if (line.size() != 8) {
            return std::nullopt;
        }
        // Requiring end to be the line's end rejects a non-hex character among the eight, as in
        // 0000000g.
        const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number, 16);
        if (error != std::errc{} || end != line.data() + line.size()) {
            return std::nullopt;
        }
        return RegistryValue{std::move(*name), number};
    }
    // Unknown type prefixes give nullopt, so those lines stay raw.
    return std::nullopt;
}

} // namespace

std::string formatRegistryValue(const RegistryValue& value) {
    std::string out;
    appendQuoted(out, value.name);
    out += '=';
    if (const auto* text = std::get_if<std::string>(&value.data)) {
        out += "sz:";
        appendQuoted(out, *text);
    } else {
        const uint32_t number = std::get<uint32_t>(value.data);
        out += "dword:";
        // Takes nibbles from the highest down, so 10 becomes 0000000a with its leading zeros kept.
        for (int shift = 28; shift >= 0; shift -= 4) {
            out += hexDigits[(number >> shift) & 0x0f];
        }
    }
    return out;
}

std::vector<RegistryTextLine> parseRegistryText(std::string_view text) {
    std::vector<RegistryTextLine> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Every trailing CR goes, so reading what we wrote gives the same lines again.
        while (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        RegistryTextLine entry;
        // An unreadable line is kept as read, minus its CRs, and written back the same way.
        if (auto value = parseValueLine(line)) {
            entry.isValue = true;
            entry.value = std::move(*value);
        } else {
            entry.raw = std::string(line);
        }
        lines.push_back(std::move(entry));
    }
    return lines;
}

std::string formatRegistryText(const std::vector<RegistryTextLine>& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += line.isValue ? formatRegistryValue(line.value) : line.raw;
        // Each line ends in LF, so a file read without a final newline gets one when rewritten,
        // and CRLF line endings become LF.
        out += '\n';
    }
    return out;
}

} // namespace hx::platform::detail
