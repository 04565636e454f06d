/*
 * Maps the log transcoder's result codes and conversion types to the texts and names that logconv
 * prints and parses. kConversions is the one table behind both the usage list and
 * conversionFromText, so an entry added there can at once be listed and chosen by number or by
 * name. All texts are string literals, so the string_views returned stay valid for the whole run.
 */
#include "messages.h"

#include "hx/logtranscoder/log_transcoder.h"

#include <array>
#include <charconv>

namespace logconv {

namespace {

// The 10 must equal the number of entries: more do not compile, and fewer leave value-initialised
// entries with type 0 and empty names.
constexpr std::array<ConversionName, 10> kConversions{{
    {LT_VARKEL_TO_ASC, "varkel-to-asc", "Varkel text log (.log) to ASC log (.asc)"},
    {LT_VARKEL_TO_BUSMASTER, "varkel-to-busmaster", "Varkel text log (.log) to BUSMASTER log (.log)"},
    {LT_VARKEL_TO_X15, "varkel-to-x15", "Varkel text log (.log) to x15 text log (.txt)"},
    {LT_ASC_TO_VARKEL, "asc-to-varkel", "ASC log (.asc) to Varkel text log (.log)"},
    {LT_X15_TO_VARKEL, "x15-to-varkel", "x15 text log (.txt) to Varkel text log (.log)"},
    {LT_CHANNELS_TO_VARKEL, "channels-to-varkel",
     "recorder channel files <run>*chanNN* (name the run as <run>.log) to Varkel text log (.log)"},
    {LT_CHANNELS_TO_ASC, "channels-to-asc", "recorder channel files to ASC log (.asc)"},
    {LT_CHANNELS_TO_BUSMASTER, "channels-to-busmaster", "recorder channel files to BUSMASTER log (.log)"},
    {LT_CHANNELS_TO_X15, "channels-to-x15", "recorder channel files to x15 text log (.txt)"},
    {LT_DATALOG_TO_ASC, "datalog-to-asc", "pass-thru CSV data log (.csv) to ASC log (.asc)"},
}};

} // namespace

// Codes not listed give "unexpected result"; main prints the number beside the text.
std::string_view resultText(int code) {
    switch (code) {
    case LT_OK:
        return "done";
    case LT_UNKNOWN_TYPE:
        return "unknown conversion type";
    case LT_BAD_FILE_NAME:
        return "a file name is shorter than 5 characters, too long, or has the wrong extension";
    case LT_BAD_FRAME:
        return "the input holds a frame with more than 8 data bytes or an identifier neither 2 nor 4 bytes "
               "long";
    case LT_BAD_HEADER:
        return "the input header is not recognised (or no channel files were found)";
    case LT_MALFORMED_FRAME:
        return "the input holds a malformed, truncated or unreadable frame";
    case LT_HEADER_WRITE_FAILED:
        return "the output header could not be written";
    case LT_FRAME_WRITE_FAILED:
        return "an output frame could not be written";
    case LT_FOOTER_WRITE_FAILED:
        return "the output could not be finished";
    case LT_INPUT_UNREADABLE:
        return "the input file is missing, unreadable or empty";
    case LT_OUTPUT_UNAVAILABLE:
        return "the output file could not be created (or names the input)";
    case LT_CHANNEL_FILE_FAILED:
        return "no channel file could be opened or read (each is missing, unreadable or shorter than its "
               "header); nothing was written";
    case LT_CONVERSION_RUNNING:
        return "another conversion is running";
    default:
        return "unexpected result";
    }
}

// Used only when the output was written anyway, unlike the LT_CHANNEL_FILE_FAILED text, which says
// nothing was.
std::string_view partialMergeText() {
    return "a channel file could not be opened or read (missing, unreadable or shorter than its header): "
           "the frames it holds are missing from the output";
}

const ConversionName* conversions(int& count) {
    // The count goes back through the reference, and the pointer is to the static table.
    count = static_cast<int>(kConversions.size());
    return kConversions.data();
}

int conversionFromText(std::string_view text) {
    int number = 0;
    // A number counts only when the whole text is decimal digits, so "3x" matches no number,
    // though it is still compared with the names.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    for (const ConversionName& c : kConversions) {
        if ((ec == std::errc() && end == text.data() + text.size() && c.type == number) || c.name == text) {
            return c.type;
        }
    }
    // main reads 0 as unknown, so no listed conversion may have type 0.
    return 0;
}

} // namespace logconv
