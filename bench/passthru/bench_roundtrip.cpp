// The cost of entry points that reach the device through the whole stack: library, VNI link,
// router engine stand-in and back.
#include <benchmark/benchmark.h>

#include "bench_session.h"

namespace {

hx::bench::BenchSession& session() {
    static hx::bench::BenchSession s;
    return s;
}

void BM_PassThruReadVersion(benchmark::State& state) {
    auto& s = session();
    if (!s.problem().empty()) {
        state.SkipWithError(s.problem().c_str());
        return;
    }
    char firmware[80], dll[80], api[80];
    for (auto _ : state) {
        if (s.ReadVersion(s.deviceId(), firmware, dll, api) != STATUS_NOERROR) {
            state.SkipWithError("PassThruReadVersion failed");
            break;
        }
    }
}
BENCHMARK(BM_PassThruReadVersion)->UseRealTime();

void BM_PassThruReadHWVersion(benchmark::State& state) {
    auto& s = session();
    if (!s.problem().empty()) {
        state.SkipWithError(s.problem().c_str());
        return;
    }
    char text[80];
    for (auto _ : state) {
        if (s.ReadHWVersion(s.deviceId(), text) != STATUS_NOERROR) {
            state.SkipWithError("PassThruReadHWVersion failed");
            break;
        }
    }
}
BENCHMARK(BM_PassThruReadHWVersion)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
