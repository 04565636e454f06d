#pragma once

#include "log_format.h"

namespace hx::lt {

class X15Reader final : public LogReader {
public:
    int readHeader(LineReader& input, RecordingTime& start) override;
    int parseFrame(std::string_view line, FrameRecord& frame) override;
};

// The header states the frame count and the end time: the caller fills the context by a first
// pass over the input before writing it.
class X15Writer final : public LogWriter {
public:
    void writeHeader(OutputFile& out, const OutputContext& context) override;
    void writeFrame(OutputFile& out, const FrameRecord& frame, const OutputContext& context) override;
    void writeFooter(OutputFile& out, const OutputContext& context) override;
};

} // namespace hx::lt
