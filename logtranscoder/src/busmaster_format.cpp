#include "busmaster_format.h"

namespace hx::lt {

namespace {

// "day:month:year hour:MM:SS"
void putDateAndTime(OutputFile& out, const RecordingTime& t) {
    out.putUnsigned(static_cast<uint64_t>(t.day));
    out.put(':');
    out.putUnsigned(static_cast<uint64_t>(t.month));
    out.put(':');
    out.putUnsigned(static_cast<uint64_t>(t.year));
    out.put(' ');
    out.putUnsigned(static_cast<uint64_t>(t.hour));
    out.put(':');
    out.putUnsigned(static_cast<uint64_t>(t.minute), 2, '0');
    out.put(':');
    out.putUnsigned(static_cast<uint64_t>(t.second), 2, '0');
    out.put(':');
}

} // namespace

void BusmasterWriter::writeHeader(OutputFile& out, const OutputContext& context) {
    out.put("***BUSMASTER Ver 2.6.0***\n"
            "***PROTOCOL CAN***\n"
            "***NOTE: PLEASE DO NOT EDIT THIS DOCUMENT***\n"
            "***[START LOGGING SESSION]***\n"
            "***START DATE AND TIME ");
    putDateAndTime(out, context.start);
    out.put("000***\n"
            "***HEX***\n"
            "***ABSOLUTE MODE***\n"
            "***START DATABASE FILES (DBF/DBC)***\n"
            "***END OF DATABASE FILES (DBF/DBC)***\n"
            "***<Time><Tx/Rx><Channel><CAN ID><Type><DLC><DataBytes>***\n");
}

void BusmasterWriter::writeFrame(OutputFile& out, const FrameRecord& frame, const OutputContext& context) {
    const uint64_t micros = context.elapsedMicros(frame);
    const uint64_t seconds = micros / 1000000;
    out.putUnsigned(seconds / 3600);
    out.put(':');
    out.putUnsigned(seconds / 60 % 60, 2, '0');
    out.put(':');
    out.putUnsigned(seconds % 60, 2, '0');
    out.put(':');
    out.putUnsigned(micros / 100 % 10000, 4, '0');
    out.put(' ');
    putDirection(out, frame.direction);
    out.put(' ');
    out.putUnsigned(frame.channel);
    out.put(' ');
    out.putHex(frame.identifier, true);
    out.put(frame.kind == IdKind::Extended ? " x " : " s ");
    out.putUnsigned(frame.length);
    out.put(' ');
    putDataBytes(out, frame, true);
    out.put('\n');
}

void BusmasterWriter::writeFooter(OutputFile& out, const OutputContext& context) {
    uint64_t milliseconds = 0;
    const RecordingTime end = endTime(context, &milliseconds);
    out.put("***END DATE AND TIME ");
    putDateAndTime(out, end);
    out.putUnsigned(milliseconds, 3, '0');
    out.put("***\n***[STOP LOGGING SESSION]***\n");
}

void BusmasterWriter::writeComment(OutputFile& out, std::string_view text) {
    out.put("***");
    out.put(text);
    out.put("***\n");
}

} // namespace hx::lt
