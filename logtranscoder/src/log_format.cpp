#include "log_format.h"

#include <cmath>

namespace hx::lt {

uint64_t OutputContext::elapsedMicros(const FrameRecord& frame) const {
    if (!haveFirst) {
        return 0;
    }
    if (frame.exactMicros && first_.exactMicros) {
        // Below kExactMicrosLimit both seconds are within 0.06 us of the exact values and
        // distinct microseconds give distinct doubles, so the rounded difference of the doubles
        // is the difference of the integers.
        return frame.micros > first_.micros ? frame.micros - first_.micros : 0;
    }
    const double time = frame.seconds();
    const double first = first_.seconds();
    return time > first ? static_cast<uint64_t>(std::llround((time - first) * 1e6)) : 0;
}

RecordingTime endTime(const OutputContext& context, uint64_t* millisecondsOut) {
    const uint64_t micros = context.lastElapsedMicros();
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
