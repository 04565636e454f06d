// Fuzzes the reader of the x15 text log.

#include "fuzz_conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzlog::convert(5, "in.txt", data, size);
    return 0;
}
