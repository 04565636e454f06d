/*
 * Declares a LogWriter that emits star-framed CAN text logs: a header with the start date, one hex
 * line per frame, and a footer with the end time.
 */
#pragma once

#include "log_format.h"

namespace hx::lt {

class BusmasterWriter final : public LogWriter {
public:
    void writeHeader(OutputFile& out, const OutputContext& context) override;
    void writeFrame(OutputFile& out, const FrameRecord& frame, const OutputContext& context) override;
    void writeFooter(OutputFile& out, const OutputContext& context) override;
    void writeComment(OutputFile& out, std::string_view text) override;
};

} // namespace hx::lt
