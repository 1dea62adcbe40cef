// How fast the test-stream generator fills memory; other benchmarks build
// their input with it.

#include <benchmark/benchmark.h>

#include "tsgen/tsgen.h"

namespace {

void BM_GenerateBroadcastLike(benchmark::State& state) {
  const double byte_rate = 5'000'000;  // 40 Mbit/s
  const double bytes = static_cast<double>(state.range(0)) * (1 << 20);
  const tsgen::Options o = tsgen::BroadcastLike(byte_rate, bytes / byte_rate);
  for (auto _ : state) {
    auto out = tsgen::Generate(o);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_GenerateBroadcastLike)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
