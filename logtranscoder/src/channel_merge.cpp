/*
 * Merges a recorder's per-channel file sets into one output file. findChannelFiles groups the
 * files beside the input by the two characters after "chan". ChannelMerger keeps one reader per
 * channel and repeatedly yields the pending record with the smallest time stamp, moving on to a
 * channel's next file when one ends. runMerge writes either recorder-style channel lines or
 * converted frames through the chosen writer. mergeChannelFiles checks the names, stages the
 * output, and commits it only when the merge succeeded and at least one channel opened.
 */
#include "channel_merge.h"

#include "channel_file.h"
#include "format_dispatch.h"
#include "progress.h"
#include "text_conversion.h"
#include "varkel_format.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

namespace hx::lt {

namespace fs = std::filesystem;

// The prefix is the input name up to its last dot, or the whole name if it has no dot. For input
// "dir/log.txt", the file "dir/log_chan03.dat" joins group "03". A directory error ends the scan
// early. std::map orders the channels by key, and each channel's files are sorted by name.
std::vector<std::vector<std::string>> findChannelFiles(const std::string& input) {
    const fs::path path(input);
    const std::string name = path.filename().string();
    const std::string prefix = name.substr(0, name.rfind('.'));
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::map<std::string, std::vector<std::string>> groups;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) {
            continue;
        }
        const std::string file = it->path().filename().string();
        const size_t chan = file.find("chan");
        if (file.compare(0, prefix.size(), prefix) != 0 || chan == std::string::npos ||
            chan + 6 > file.size()) {
            continue;
        }
        groups[file.substr(chan + 4, 2)].push_back(it->path().string());
    }
    std::vector<std::vector<std::string>> channels;
    for (auto& [key, files] : groups) {
        std::sort(files.begin(), files.end());
        channels.push_back(std::move(files));
    }
    return channels;
}

namespace {

// Yields the records of every channel in time-stamp order.
class ChannelMerger {
public:
    // Holds pointers to the caller's file lists, so `channels` must outlive the merger.
    explicit ChannelMerger(const std::vector<std::vector<std::string>>& channels) {
        for (const auto& files : channels) {
            sources_.push_back(Source{&files});
        }
    }

    // Opens each channel's first file and reads its first record. A channel whose first file
    // cannot be read is dropped (droppedAny()); a bad record is returned as its code.
    int start() {
        for (Source& s : sources_) {
            // The first file that opens supplies firstHeader_. allCan_ reflects only the first
            // file of each channel. A record error from advance aborts the whole start.
            if (s.reader.open((*s.files)[0]) != LT_OK) {
                droppedAny_ = true;
                s.finished = true;
                continue;
            }
            consumed_ += kChannelHeaderSize;
            if (!firstHeader_) {
                firstHeader_ = s.reader.header();
            }
            s.header = s.reader.header();
            if (!s.header.isCan) {
                allCan_ = false;
            }
            ++opened_;
            if (const int code = advance(s); code != LT_OK) {
                return code;
            }
        }
        return LT_OK;
    }

    // The next record in time order; kEndOfInput when every channel is done.
    int next(ChannelRecord& record, ChannelFileHeader& header) {
        // This is a linear scan over the channels. Because the comparison is strict, equal time
        // stamps go to the earlier channel. Raw record times are compared directly, without each
        // file's startTime.
        Source* earliest = nullptr;
        for (Source& s : sources_) {
            if (!s.finished && (earliest == nullptr || s.record.time < earliest->record.time)) {
                earliest = &s;
            }
        }
        if (earliest == nullptr) {
            return kEndOfInput;
        }
        // The swap hands over the record's buffer without copying, and advance then refills the
        // source.
        std::swap(record, earliest->record);
        header = earliest->header;
        // The returned code comes from reading the channel's following record. A bad following
        // record therefore ends the callers' loops before the swapped-out record is used.
        return advance(*earliest);
    }

    bool droppedAny() const { return droppedAny_; }
    unsigned opened() const { return opened_; }
    bool allCan() const { return allCan_; }
    const std::optional<ChannelFileHeader>& firstHeader() const { return firstHeader_; }
    uint64_t consumed() const { return consumed_; }

private:
    struct Source {
        const std::vector<std::string>* files;
        size_t fileIndex = 0;
        ChannelFileReader reader;
        ChannelFileHeader header;
        ChannelRecord record;
        bool finished = false;
    };

    // Loops through a channel's files until one yields a record or an error. The position
    // difference is added to consumed_ even when reading fails. If a later file fails to open, the
    // channel ends there and its remaining files are skipped.
    int advance(Source& s) {
        while (true) {
            const uint64_t before = s.reader.position();
            const int code = s.reader.next(s.record);
            consumed_ += s.reader.position() - before;
            if (code != kEndOfInput) {
                return code;
            }
            // This file is done: the channel continues in its next file.
            if (++s.fileIndex >= s.files->size()) {
                s.finished = true;
                return LT_OK;
            }
            if (s.reader.open((*s.files)[s.fileIndex]) != LT_OK) {
                droppedAny_ = true;
                s.finished = true;
                return LT_OK;
            }
            consumed_ += kChannelHeaderSize;
            s.header = s.reader.header();
        }
    }

    std::vector<Source> sources_;
    std::optional<ChannelFileHeader> firstHeader_;
    bool droppedAny_ = false;
    bool allCan_ = true;
    unsigned opened_ = 0;
    uint64_t consumed_ = 0;
};

// The denominator for progress; a file whose size cannot be read counts as 0.
uint64_t totalSize(const std::vector<std::vector<std::string>>& channels) {
    uint64_t total = 0;
    for (const auto& files : channels) {
        for (const auto& f : files) {
            std::error_code ec;
            const auto size = fs::file_size(f, ec);
            total += ec ? 0 : size;
        }
    }
    return total;
}

// Frame count and time stamps of the CAN output, for headers that state them.
int countFrames(const std::vector<std::vector<std::string>>& channels, OutputContext& context) {
    ChannelMerger merger(channels);
    if (const int code = merger.start(); code != LT_OK) {
        return code;
    }
    ChannelRecord record;
    ChannelFileHeader header;
    int code = LT_OK;
    while ((code = merger.next(record, header)) == LT_OK) {
        context.note(toFrameRecord(record, header.channel));
    }
    return code == kEndOfInput ? LT_OK : code;
}

// Starts the merge, writes the header, writes one line per merged record, then writes the footer
// after a clean end.
template <typename Writer>
int runMerge(const ConversionType& conversion, const std::vector<std::vector<std::string>>& channels,
             Writer& writer, OutputFile& out, Progress& progress, bool& anyChannel, bool& droppedAny) {
    ChannelMerger merger(channels);
    if (const int code = merger.start(); code != LT_OK) {
        return code;
    }
    anyChannel = merger.opened() > 0;
    droppedAny = merger.droppedAny();
    OutputContext context;
    // With no channel opened, this falls back to a zero header, so the start time is the Unix
    // epoch.
    const ChannelFileHeader first = merger.firstHeader().value_or(ChannelFileHeader{});
    context.start = fromUnixTimeUtc(first.startTime);
    // GPS and other non-CAN channels have no frame record: such merges keep the recorder's own
    // line layout whatever the output.
    const bool channelLines = conversion.output == OutputFormat::Varkel || !merger.allCan();
    // The trigger header is written before any writer header.
    if (conversion.output == OutputFormat::Varkel) {
        writeVarkelTriggerHeader(out, context.start, first.triggerTime);
    }
    if (!channelLines) {
        // The header comes first even when frames precede the trigger: they belong to the log.
        if (conversion.output == OutputFormat::X15) {
            // This output's header needs frame counts and times, so an extra full merge pass over
            // every file runs first.
            if (const int code = countFrames(channels, context); code != LT_OK) {
                return code;
            }
            context.clearFirst();
        }
        writer.writeHeader(out, context);
    }
    if (!out.good()) {
        return LT_HEADER_WRITE_FAILED;
    }
    bool triggerMarked = false;
    ChannelRecord record;
    ChannelFileHeader header;
    int code = LT_OK;
    while ((code = merger.next(record, header)) == LT_OK) {
        if (channelLines) {
            // The marker is written once, before the first record at or after the trigger time
            // (both in 10 µs units). If every record is earlier, no marker appears.
            if (!triggerMarked && record.time >= first.triggerTime) {
                writeVarkelTriggerMarker(out, first.triggerTime);
                triggerMarked = true;
            }
            if (header.isGps) {
                writeVarkelChannelText(out, header.channel, record.time, record.received, gpsText(record));
            } else {
                writeVarkelChannelLine(out, header.channel, record.time, record.received, record.header(),
                                       record.data(), record.extra());
            }
        } else {
            const FrameRecord frame = toFrameRecord(record, header.channel);
            context.note(frame);
            writer.writeFrame(out, frame, context);
        }
        if (!out.good()) {
            return LT_FRAME_WRITE_FAILED;
        }
        // Progress is reported in input bytes consumed, matching the totalSize denominator.
        progress.update(merger.consumed());
    }
    // Read again because later files can fail to open during the loop.
    droppedAny = merger.droppedAny();
    if (code != kEndOfInput) {
        return code;
    }
    writer.writeFooter(out, context);
    return out.flush() ? LT_OK : LT_FOOTER_WRITE_FAILED;
}

} // namespace

// Returns LT_BAD_HEADER when no channel files are found. If nothing could be opened, the staged
// output is discarded with LT_CHANNEL_FILE_FAILED.
int mergeChannelFiles(const ConversionType& conversion, const char* input, const char* output,
                      LT_PROGRESS_CALLBACK callback, void* user) {
    if (const int code = checkFileName(input, conversion.inputExtension, false, LT_BAD_FILE_NAME);
        code != LT_OK) {
        return code;
    }
    const auto channels = findChannelFiles(input);
    if (channels.empty()) {
        return LT_BAD_HEADER;
    }
    // The input and every channel file are passed so that the output name is checked against every
    // file that is read.
    std::vector<std::string> inputs{input};
    for (const auto& files : channels) {
        inputs.insert(inputs.end(), files.begin(), files.end());
    }
    if (const int code = checkOutputName(output, conversion, inputs); code != LT_OK) {
        return code;
    }
    OutputFile out;
    if (!out.openStaged(output)) {
        return LT_OUTPUT_UNAVAILABLE;
    }
    Progress progress(callback, user, totalSize(channels));
    bool anyChannel = false;
    bool droppedAny = false;
    const int result = withWriter(conversion.output, [&](auto& writer) {
        return runMerge(conversion, channels, writer, out, progress, anyChannel, droppedAny);
    });
    // Any failure, or having no readable channel, leaves no output file.
    if (result != LT_OK || !anyChannel) {
        out.discard();
        return result != LT_OK ? result : LT_CHANNEL_FILE_FAILED;
    }
    if (!out.commit()) {
        return LT_FOOTER_WRITE_FAILED;
    }
    progress.finish();
    // The other channels are written; the result still tells that one was missing.
    return droppedAny ? LT_CHANNEL_FILE_FAILED : LT_OK;
}

} // namespace hx::lt
