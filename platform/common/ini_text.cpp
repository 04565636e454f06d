/*
 * Parses INI text line by line into string views over the caller's text, then either looks a key
 * up or rebuilds the text with one key set. findIniValue and setIniValue share the same helpers:
 * splitLines cuts the text at LF and drops one trailing CR, sectionOf recognises headers, and
 * keyValueOf recognises entries and skips ';' comments, so both read a line the same way. Only the
 * first section with a matching name is searched or changed. setIniValue copies the lines into
 * owned strings because it edits and inserts them, then joins them with the line ending the input
 * already used.
 */
#include "ini_text.h"

#include <vector>

#include "ascii_case.h"

namespace hx::platform::detail {

namespace {

// Strips spaces, tabs and CRs but not LF; a line of only blanks becomes empty, which later code
// treats as a blank line.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The views point into text, so they live only as long as it does. A final line without LF is
// kept, and a trailing LF adds no empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
    }
    return lines;
}

// A header needs '[' first and some ']' after it; anything after the first ']' is ignored, so
// "[Main] ; note" names Main.
std::optional<std::string_view> sectionOf(std::string_view line) {
    const auto body = trimmed(line);
    if (body.size() < 2 || body.front() != '[') {
        return std::nullopt;
    }
    const auto close = body.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return trimmed(body.substr(1, close - 1));
}

struct KeyValue {
    std::string_view key;
    std::string_view value;
};

// Lines starting with ';' or '[' are never entries; the key ends at the first '=', so a value may
// itself contain '='.
std::optional<KeyValue> keyValueOf(std::string_view line) {
    const auto body = trimmed(line);
    if (body.empty() || body.front() == ';' || body.front() == '[') {
        return std::nullopt;
    }
    const auto equals = body.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    const auto key = trimmed(body.substr(0, equals));
    if (key.empty()) {
        return std::nullopt;
    }
    return KeyValue{key, trimmed(body.substr(equals + 1))};
}

// Removes one pair of matching quotes only: a value wrapped in double quotes loses them, while one
// opening with a double quote and ending with a single quote is kept whole.
std::string unquoted(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

// A CR or LF inside a name or value would split the entry into several lines on the next read.
bool writableText(std::string_view text) {
    return text.find_first_of("\r\n") == std::string_view::npos;
}

} // namespace

std::optional<std::string> findIniValue(std::string_view text, std::string_view section,
                                        std::string_view key) {
    section = trimmed(section);
    key = trimmed(key);
    bool inSection = false;
    bool sectionSeen = false;
    // Lines before the first header belong to no section and are never matched.
    for (const auto line : splitLines(text)) {
        if (const auto name = sectionOf(line)) {
            // Only the first section of a name counts, as with the Windows profile functions.
            if (inSection) {
                // Reaching the next header after the wanted section means the key is not in it.
                return std::nullopt;
            }
            inSection = !sectionSeen && equalsIgnoringCase(*name, section);
            sectionSeen = sectionSeen || inSection;
            continue;
        }
        if (inSection) {
            // The first matching key wins; later duplicates in the same section are never read.
            if (const auto entry = keyValueOf(line); entry && equalsIgnoringCase(entry->key, key)) {
                return unquoted(entry->value);
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> setIniValue(std::string_view text, std::string_view section, std::string_view key,
                                       std::string_view value) {
    const auto cleanKey = trimmed(key);
    const auto cleanSection = trimmed(section);
    // Rejects a key that would read back as a different key, as a comment or as a header, and a
    // section name that would end its header early.
    if (cleanKey.empty() || cleanKey.find('=') != std::string_view::npos || cleanKey.front() == ';' ||
        cleanKey.front() == '[' || cleanSection.find(']') != std::string_view::npos || !writableText(key) ||
        !writableText(section) || !writableText(value)) {
        return std::nullopt;
    }
    // One CRLF anywhere makes every line, changed or not, end in CRLF.
    const std::string newline = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    std::vector<std::string> lines;
    for (const auto line : splitLines(text)) {
        lines.emplace_back(line);
    }

    // Where the first section of that name starts and where its last non-blank line is.
    std::optional<size_t> header;
    // Starting at the header puts the key right after the header when the section has no entries.
    size_t lastInSection = 0;
    bool replaced = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = sectionOf(lines[i])) {
            if (header) {
                break;
            }
            if (equalsIgnoringCase(*name, cleanSection)) {
                header = i;
                lastInSection = i;
            }
            continue;
        }
        if (!header) {
            continue;
        }
        if (const auto entry = keyValueOf(lines[i]); entry && equalsIgnoringCase(entry->key, cleanKey)) {
            // Keep the key's own spelling; only the value changes.
            lines[i] = std::string(entry->key) + "=" + std::string(value);
            replaced = true;
            break;
        }
        // Blank lines after the section's last entry stay after the new key, which keeps the
        // spacing before the next header.
        if (!trimmed(lines[i]).empty()) {
            lastInSection = i;
        }
    }
    if (!replaced) {
        const std::string entry = std::string(cleanKey) + "=" + std::string(value);
        if (header) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastInSection) + 1, entry);
        } else {
            // A blank line separates a new section from the text before it; empty text gets the
            // header as its first line.
            if (!lines.empty() && !trimmed(lines.back()).empty()) {
                lines.emplace_back();
            }
            lines.push_back("[" + std::string(cleanSection) + "]");
            lines.push_back(entry);
        }
    }
    std::string out;
    for (const auto& line : lines) {
        out += line;
        out += newline;
    }
    return out;
}

} // namespace hx::platform::detail
