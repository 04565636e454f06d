#pragma once

#include "log_format.h"

namespace hx::lt {

// The pass-thru library's CSV data log.
class DataLogReader final : public LogReader {
public:
    int readHeader(LineReader& input, RecordingTime& start) override;
    int parseFrame(std::string_view line, FrameRecord& frame) override;
};

} // namespace hx::lt
