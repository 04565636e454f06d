#pragma once

#include "log_format.h"

namespace hx::lt {

class AscReader final : public LogReader {
public:
    int readHeader(LineReader& input, RecordingTime& start) override;
    int parseFrame(std::string_view line, FrameRecord& frame) override;
    // parseFrame for a line followed by scan::kPadding readable bytes, the first of them a NUL,
    // a carriage return or a line feed: no copy of the line.
    int parsePaddedFrame(const char* p, const char* end, FrameRecord& frame);
};

class AscWriter final : public LogWriter {
public:
    void writeHeader(OutputFile& out, const OutputContext& context) override;
    void writeFrame(OutputFile& out, const FrameRecord& frame, const OutputContext& context) override;
    void writeFooter(OutputFile& out, const OutputContext& context) override;
    void writeComment(OutputFile& out, std::string_view text) override;
};

// The frame layout AscWriter prints, read in one pass: true with `frame` filled, or false
// (frame partly written) for any other line, which parseAscFrameGeneral then reads.
bool parseStandardAscFrame(std::string_view line, FrameRecord& frame);
// The same for a line [p, end) followed by scan::kPadding readable bytes, the first of them a
// NUL, a carriage return or a line feed.
bool parsePaddedAscFrame(const char* p, const char* end, FrameRecord& frame);
// Every line an ASC reader accepts, and the codes of those it refuses.
int parseAscFrameGeneral(std::string_view line, FrameRecord& frame);

// Parses the first ASC header line ("date ..."); exposed for the fuzz target.
int parseAscDateLine(std::string_view line, RecordingTime& start);

} // namespace hx::lt
