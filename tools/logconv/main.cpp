// logconv: converts one CAN log file into another format and shows the progress.

#include "messages.h"

#include "hx/logtranscoder/log_transcoder.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Set once a progress line has been printed; main then starts its error message on a fresh line
// after the '\r'-rewritten one.
bool progressShown = false;
// Set by -q; it silences the progress and the final "written" line, but not the warnings or
// errors.
bool quiet = false;
// The library reports 100 only once the output is in place.
bool outputWritten = false;

void usage(std::FILE* to) {
    std::fprintf(to, "usage: logconv [-q] <conversion> <input> <output>\n"
                     "       logconv --list\n\n"
                     "Converts a recorded CAN log. <conversion> is a number or a name:\n");
    int count = 0;
    const logconv::ConversionName* list = logconv::conversions(count);
    for (int i = 0; i < count; ++i) {
        // The name and description are string_views, so their lengths are passed to %.*s.
        std::fprintf(to, "  %2d  %-22.*s %.*s\n", list[i].type, static_cast<int>(list[i].name.size()),
                     list[i].name.data(), static_cast<int>(list[i].description.size()),
                     list[i].description.data());
    }
    std::fprintf(to, "\nThe output appears only when the conversion succeeds; -q hides the progress.\n");
}

// Called by ConvertLogFileFormat with a percentage. The 100 is recorded even under -q, since main
// needs it to tell a partial merge, whose output exists, from a total failure.
void LT_CALL showProgress(int percent, void*) {
    if (percent == 100) {
        outputWritten = true;
    }
    if (quiet) {
        return;
    }
    progressShown = true;
    // '\r' rewrites the same line each time; the newline at 100 ends it.
    std::fprintf(stderr, "\rconverting... %3d%%", percent);
    if (percent == 100) {
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    int first = 1;
    // -q is recognised only as the first argument.
    if (argc > 1 && std::strcmp(argv[1], "-q") == 0) {
        quiet = true;
        first = 2;
    }
    const int rest = argc - first;
    // A help request alone prints to stdout with exit 0; any wrong argument count prints the usage
    // to stderr with exit 2.
    if (rest == 1 && (std::strcmp(argv[first], "--list") == 0 || std::strcmp(argv[first], "--help") == 0 ||
                      std::strcmp(argv[first], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (rest != 3) {
        usage(stderr);
        return 2;
    }
    const int type = logconv::conversionFromText(argv[first]);
    if (type == 0) {
        std::fprintf(stderr, "logconv: unknown conversion \"%s\" (logconv --list shows them)\n", argv[first]);
        return 2;
    }
    const char* input = argv[first + 1];
    const char* output = argv[first + 2];
    const int result = ConvertLogFileFormat(type, input, output, showProgress, nullptr);
    // A channel-file failure after the 100 report means the merged output was written without some
    // channels, so it is a warning, though still exit 1.
    if (result == LT_CHANNEL_FILE_FAILED && outputWritten) {
        std::fprintf(stderr, "logconv: warning: %s written, but %.*s (result %d)\n", output,
                     static_cast<int>(logconv::partialMergeText().size()), logconv::partialMergeText().data(),
                     result);
        return 1;
    }
    if (result != LT_OK) {
        // The leading newline ends a progress line left open by the failure.
        std::fprintf(stderr, "%slogconv: %s -> %s: %.*s (result %d)\n", progressShown ? "\n" : "", input,
                     output, static_cast<int>(logconv::resultText(result).size()),
                     logconv::resultText(result).data(), result);
        return 1;
    }
    if (!quiet) {
        std::printf("%s written\n", output);
    }
    return 0;
}
