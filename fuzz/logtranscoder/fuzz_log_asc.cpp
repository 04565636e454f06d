// Fuzzes the reader of the ASC log.

#include "fuzz_conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzlog::convert(4, "in.asc", data, size);
    return 0;
}
