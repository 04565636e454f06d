// Fuzzes the reader of the recorder channel file, merged into CAN and recorder-line outputs.

#include "fuzz_conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The channel file of run "in"; type 7 prints CAN frames, type 6 the recorder lines.
    fuzzlog::convert(size % 2 == 0 ? 7 : 6, "inchan01.log", data, size);
    return 0;
}
