// Fuzzes the reader of the Varkel text log, to each output format.

#include "fuzz_conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every output format: the x15 writer takes a first pass and rewinds.
    fuzzlog::convert(1 + static_cast<int>(size % 3), "in.log", data, size);
    return 0;
}
