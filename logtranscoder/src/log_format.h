#pragma once

#include "frame_record.h"
#include "line_reader.h"
#include "output_file.h"
#include "recording_time.h"
#include "result_code.h"

#include <cstdint>
#include <string_view>

namespace hx::lt {

// What the header and footer writers need beside the frames: the recording start and the
// frames written (the time stamps of the first and last and how many).
struct OutputContext {
    RecordingTime start;
    bool haveFirst = false;
    uint64_t frameCount = 0;

    void note(const FrameRecord& frame) {
        if (!haveFirst) {
            haveFirst = true;
            first_ = frame;
        }
        last_ = frame;
        ++frameCount;
    }
    void clearFirst() { haveFirst = false; }
    // Whole microseconds from the first frame to `frame` (0 before any frame or for earlier
    // time stamps), as the rounding of the difference of their seconds gives them.
    uint64_t elapsedMicros(const FrameRecord& frame) const;
    // The same for the last frame noted.
    uint64_t lastElapsedMicros() const { return haveFirst ? elapsedMicros(last_) : 0; }

private:
    FrameRecord first_;
    FrameRecord last_;
};

// The recording start plus the elapsed time of the last frame.
RecordingTime endTime(const OutputContext& context, uint64_t* millisecondsOut = nullptr);

// A text input format. `readHeader` consumes the header lines; `parseFrame` turns one further
// line into a frame or answers kTrigger, kSkipLine, kEndOfInput or a result code.
class LogReader {
public:
    virtual ~LogReader() = default;
    virtual int readHeader(LineReader& input, RecordingTime& start) = 0;
    virtual int parseFrame(std::string_view line, FrameRecord& frame) = 0;
};

// An output format.
class LogWriter {
public:
    virtual ~LogWriter() = default;
    virtual void writeHeader(OutputFile& out, const OutputContext& context) = 0;
    virtual void writeFrame(OutputFile& out, const FrameRecord& frame, const OutputContext& context) = 0;
    virtual void writeFooter(OutputFile& out, const OutputContext& context) = 0;
    // A comment line carrying `text`, where the format has comments.
    virtual void writeComment(OutputFile& /*out*/, std::string_view /*text*/) {}
};

// Header lines are few; a reader takes them one at a time and fails on the end of the input.
bool nextHeaderLine(LineReader& input, std::string_view& line);

void putDataBytes(OutputFile& out, const FrameRecord& frame, bool upper);
void putDirection(OutputFile& out, Direction direction);

} // namespace hx::lt

#include "text_parse.h"

namespace hx::lt {

// Result code of a byte list: more than allowed is an oversized frame, anything unreadable a
// malformed one.
inline int byteListCode(ByteListResult result) {
    switch (result) {
    case ByteListResult::TooMany:
        return LT_BAD_FRAME;
    case ByteListResult::Malformed:
        return LT_MALFORMED_FRAME;
    case ByteListResult::Ok:
        break;
    }
    return LT_OK;
}

} // namespace hx::lt
