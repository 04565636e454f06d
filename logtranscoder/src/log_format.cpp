#include "log_format.h"

#include <cmath>

namespace hx::lt {

uint64_t elapsedMicros(double seconds) {
    if (!(seconds > 0.0)) {
        return 0;
    }
    return static_cast<uint64_t>(std::llround(seconds * 1e6));
}

RecordingTime endTime(const OutputContext& context, uint64_t* millisecondsOut) {
    const uint64_t micros = context.haveFirst ? elapsedMicros(context.lastTime() - context.firstTime) : 0;
    if (millisecondsOut != nullptr) {
        *millisecondsOut = micros / 1000 % 1000;
    }
    return addSeconds(context.start, micros / 1000000);
}

bool nextHeaderLine(LineReader& input, std::string_view& line) {
    return input.next(line) == LineReader::Next::Line;
}

void putDataBytes(OutputFile& out, const FrameRecord& frame, bool upper) {
    for (unsigned i = 0; i < frame.length; ++i) {
        if (i > 0) {
            out.put(' ');
        }
        out.putHexByte(frame.data[i], upper);
    }
}

void putDirection(OutputFile& out, Direction direction) {
    out.put(direction == Direction::Rx ? "Rx" : "Tx");
}

} // namespace hx::lt
