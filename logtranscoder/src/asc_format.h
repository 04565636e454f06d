#pragma once

#include "log_format.h"

namespace hx::lt {

class AscReader final : public LogReader {
public:
    int readHeader(LineReader& input, RecordingTime& start) override;
    int parseFrame(std::string_view line, FrameRecord& frame) override;
};

class AscWriter final : public LogWriter {
public:
    void writeHeader(OutputFile& out, const OutputContext& context) override;
    void writeFrame(OutputFile& out, const FrameRecord& frame, const OutputContext& context) override;
    void writeFooter(OutputFile& out, const OutputContext& context) override;
    void writeComment(OutputFile& out, std::string_view text) override;
};

// Parses the first ASC header line ("date ..."); exposed for the fuzz target.
int parseAscDateLine(std::string_view line, RecordingTime& start);

} // namespace hx::lt
