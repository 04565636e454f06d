#pragma once

#include "log_format.h"

#include <cstdint>
#include <span>

namespace hx::lt {

class VarkelReader final : public LogReader {
public:
    int readHeader(LineReader& input, RecordingTime& start) override;
    int parseFrame(std::string_view line, FrameRecord& frame) override;
    // parseFrame for a line followed by scan::kPadding readable bytes, the first of them a NUL,
    // a carriage return or a line feed: no copy of the line.
    int parsePaddedFrame(const char* p, const char* end, FrameRecord& frame);
};

// The layout VarkelWriter prints, read in one pass: true with `frame` filled, or false (frame
// partly written) for any other line, which parseVarkelFrameGeneral then reads.
bool parseStandardVarkelFrame(std::string_view line, FrameRecord& frame);
// The same for a line [p, end) followed by scan::kPadding readable bytes, the first of them a
// NUL, a carriage return or a line feed.
bool parsePaddedVarkelFrame(const char* p, const char* end, FrameRecord& frame);
// Every line a Varkel reader accepts, and the codes of those it refuses.
int parseVarkelFrameGeneral(std::string_view line, FrameRecord& frame);

class VarkelWriter final : public LogWriter {
public:
    void writeHeader(OutputFile& out, const OutputContext& context) override;
    void writeFrame(OutputFile& out, const FrameRecord& frame, const OutputContext& context) override;
    void writeFooter(OutputFile& out, const OutputContext& context) override;
};

// Lines the recorder-file merge writes in the Varkel text layout.
void writeVarkelTriggerHeader(OutputFile& out, const RecordingTime& startUtc, uint32_t triggerTime);
void writeVarkelTriggerMarker(OutputFile& out, uint32_t triggerTime);
void writeVarkelChannelLine(OutputFile& out, unsigned channel, uint32_t time, bool received,
                            std::span<const uint8_t> header, std::span<const uint8_t> data,
                            std::span<const uint8_t> extra);
void writeVarkelChannelText(OutputFile& out, unsigned channel, uint32_t time, bool received,
                            std::string_view text);

} // namespace hx::lt
