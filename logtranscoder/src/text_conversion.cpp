/*
 * Converts one text log into another format: it checks both file names, opens the input as lines,
 * opens a staged output and picks a reader and a writer for the two formats. runConversion then
 * reads the header, writes the output header and frames, and writes the footer. For X15 it first
 * runs a counting pass and seeks back to the frames; for line-by-line writers it may hand large
 * inputs to blocks::convertInBlocks. Any failure discards the staged output; success commits it
 * and only then reports 100 percent.
 */
#include "text_conversion.h"

#include "block_conversion.h"
#include "format_dispatch.h"
#include "progress.h"

#include <filesystem>
#include <string>
#include <type_traits>

namespace hx::lt {

namespace {

// When both paths exist, they are compared by file identity, which also catches links and
// different spellings. Otherwise the weakly canonical forms are compared, so "./a.log" and "a.log"
// still match.
bool namesSameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    const std::filesystem::path pa(a), pb(b);
    if (std::filesystem::exists(pa, ec) && std::filesystem::exists(pb, ec)) {
        return std::filesystem::equivalent(pa, pb, ec);
    }
    return std::filesystem::weakly_canonical(pa, ec) == std::filesystem::weakly_canonical(pb, ec);
}

} // namespace

int checkOutputName(const char* output, const ConversionType& conversion,
                    const std::vector<std::string>& inputs) {
    if (const int code = checkFileName(output, conversion.outputExtension, true, LT_OUTPUT_UNAVAILABLE);
        code != LT_OK) {
        return code;
    }
    // An output that names any input is refused, since writing would replace a file still being
    // read.
    for (const std::string& input : inputs) {
        if (namesSameFile(output, input)) {
            return LT_OUTPUT_UNAVAILABLE;
        }
    }
    return LT_OK;
}

namespace {

// Reads frames until the end of the input. `onFrame` sees each frame, `onTrigger` each trigger.
template <typename Reader, typename OnFrame, typename OnTrigger>
int forEachFrame(LineReader& input, Reader& reader, Progress* progress, OnFrame onFrame,
                 OnTrigger onTrigger) {
    FrameRecord frame;
    std::string_view line;
    while (true) {
        switch (input.next(line)) {
        case LineReader::Next::End:
            return LT_OK;
        // An overlong line and a read error both end the conversion as a malformed frame.
        case LineReader::Next::TooLong:
        case LineReader::Next::Error:
            return LT_MALFORMED_FRAME;
        case LineReader::Next::Line:
            break;
        }
        // kEndOfInput stops with success and kSkipLine is passed over; any other code except a
        // frame or a trigger is returned as it stands.
        const int code = reader.parseFrame(line, frame);
        if (code == LT_OK) {
            if (const int written = onFrame(frame); written != LT_OK) {
                return written;
            }
        } else if (code == kTrigger) {
            onTrigger();
        } else if (code == kEndOfInput) {
            return LT_OK;
        } else if (code != kSkipLine) {
            return code;
        }
        // Progress is also updated after skipped lines and triggers, so a run of non-frame lines
        // still moves it forward.
        if (progress != nullptr) {
            progress->update(input.position());
        }
    }
}

// Output formats whose frame lines depend on nothing but their own frame.
template <typename Writer>
constexpr bool kLineByLine = std::is_same_v<Writer, AscWriter> || std::is_same_v<Writer, VarkelWriter>;

template <typename Reader, typename Writer>
int runConversion(const ConversionType& conversion, Reader& reader, Writer& writer, LineReader& input,
                  OutputFile& out, Progress& progress, bool allowThreads) {
    OutputContext context;
    if (const int code = reader.readHeader(input, context.start); code != LT_OK) {
        return code;
    }
    if (conversion.output == OutputFormat::X15) {
        // The header states the frame count and the end time: a first pass gathers them.
        const uint64_t framesStart = input.position();
        // A position of 0 means the header consumed nothing, so there would be no frame start to
        // seek back to.
        if (framesStart == 0) {
            return LT_BAD_HEADER;
        }
        // The counting pass reports no progress and ignores triggers; it only feeds frames to
        // context.note.
        const int counted = forEachFrame(
            input, reader, nullptr,
            [&](const FrameRecord& frame) {
                context.note(frame);
                return LT_OK;
            },
            [] {});
        if (counted != LT_OK) {
            return counted;
        }
        writer.writeHeader(out, context);
        if (!input.seek(framesStart)) {
            return LT_HEADER_WRITE_FAILED;
        }
        // clearFirst() runs before the second pass, which notes every frame again.
        context.clearFirst();
    } else {
        writer.writeHeader(out, context);
    }
    // failed_ stays set, so a single check after the header covers all of its puts.
    if (!out.good()) {
        return LT_HEADER_WRITE_FAILED;
    }
    if constexpr (kLineByLine<Writer>) {
        // Two threads pay from a few blocks on.
        if (allowThreads && input.size() - input.position() >= 4 * blocks::kBlockSize) {
            const int result =
                blocks::convertInBlocks<Reader, Writer>(input, conversion.triggerText, out, progress);
            // A negative result means the block path did not run, and the single-threaded loop
            // below handles the input.
            if (result >= 0) {
                if (result != LT_OK) {
                    return result;
                }
                writer.writeFooter(out, context);
                return out.flush() ? LT_OK : LT_FOOTER_WRITE_FAILED;
            }
        }
    }
    const int result = forEachFrame(
        input, reader, &progress,
        [&](const FrameRecord& frame) {
            context.note(frame);
            writer.writeFrame(out, frame, context);
            return out.good() ? LT_OK : LT_FRAME_WRITE_FAILED;
        },
        [&] {
            if (!conversion.triggerText.empty()) {
                writer.writeComment(out, conversion.triggerText);
            }
        });
    if (result != LT_OK) {
        return result;
    }
    // Trigger comments are not checked inside the loop, so the output is checked once more here.
    if (!out.good()) {
        return LT_FRAME_WRITE_FAILED;
    }
    writer.writeFooter(out, context);
    if (!out.flush()) {
        return LT_FOOTER_WRITE_FAILED;
    }
    return LT_OK;
}

} // namespace

int convertTextLog(const ConversionType& conversion, const char* input, const char* output,
                   LT_PROGRESS_CALLBACK callback, void* user, bool allowThreads) {
    if (const int code = checkFileName(input, conversion.inputExtension, false, LT_BAD_FILE_NAME);
        code != LT_OK) {
        return code;
    }
    LineReader lines;
    // An empty input is refused as unreadable.
    if (!lines.open(input) || lines.size() == 0) {
        return LT_INPUT_UNREADABLE;
    }
    if (const int code = checkOutputName(output, conversion, {std::string(input)}); code != LT_OK) {
        return code;
    }
    OutputFile out;
    if (!out.openStaged(output)) {
        return LT_OUTPUT_UNAVAILABLE;
    }
    Progress progress(callback, user, lines.size());
    const int result = withReader(conversion.input, [&](auto& reader) {
        return withWriter(conversion.output, [&](auto& writer) {
            return runConversion(conversion, reader, writer, lines, out, progress, allowThreads);
        });
    });
    // Discarding drops the staged file, so an existing file with the output's name is left as it
    // was.
    if (result != LT_OK) {
        out.discard();
        return result;
    }
    // A failed commit is reported as a footer write failure.
    if (!out.commit()) {
        return LT_FOOTER_WRITE_FAILED;
    }
    progress.finish();
    return LT_OK;
}

} // namespace hx::lt
