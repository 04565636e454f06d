// Fuzzes the reader of the pass-thru CSV data log.

#include "fuzz_conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzlog::convert(10, "in.csv", data, size);
    return 0;
}
