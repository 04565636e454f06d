// Requests from a tester are whatever the bus carries: any sequence must get well-formed answers
// that fit the transport, and never crash the ECU's services.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "uds_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace hx::engine;
    EcuSetup setup;
    setup.dtcs = {{0x0301, 0, 0x2F}, {0x0420, 0, 0x08}};
    uds::Server server(setup);
    auto now = uds::Clock::now();
    // [flags][length][request bytes]...: flag bit 0 functional, bit 1 CAN FD, bits 2..7 the time
    // that passes before the request (100 ms steps).
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t flags = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        now += std::chrono::milliseconds(100 * (flags >> 2));
        uds::Request r;
        r.bytes = hx::wire::ByteView(data + at + 2, length);
        r.functional = (flags & 1) != 0;
        r.maxMessage = (flags & 2) != 0 ? 4124 : 4095;
        r.now = now;
        for (const auto& a : server.handle(r)) {
            const bool negative = !a.bytes.empty() && a.bytes[0] == uds::sid::kNegative;
            if (a.bytes.empty() || a.bytes.size() > r.maxMessage || (negative && a.bytes.size() != 3) ||
                (!negative && a.bytes[0] != static_cast<uint8_t>(r.bytes[0] + 0x40))) {
                std::abort();
            }
        }
        at += 2 + length;
    }
    return 0;
}
