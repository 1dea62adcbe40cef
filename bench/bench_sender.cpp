// The sender's work per datagram without the system call: seven 188-byte
// copies out of the cache, continuity counters, restamping and the loop wrap.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/stream.h"
#include "tsgen/tsgen.h"

namespace {

void BM_FillDatagram(benchmark::State& state) {
  // A 38 Mbit/s programme of 4 s: restamping on every PID, a wrap every 4 s of data.
  const std::vector<std::uint8_t> bytes = tsgen::Generate(tsgen::BroadcastLike(4'750'000, 4.0));
  auto job = std::make_unique<t_stream_job>();
  if (!MemHandler_Allocate(&job->cache, bytes.size())) std::abort();
  MemHandler_Transfer(job->cache, 0, const_cast<std::uint8_t*>(bytes.data()), bytes.size(), 1);
  job->file_size = bytes.size();
  SilentAnalysisHost host;
  if (!Stream_AnalyseTimings(*job, job->cache->View(), host)) std::abort();
  job->send_offset = job->loop_start;
  std::uint8_t datagram[kDatagramBytes];
  for (auto _ : state) {
    Stream_FillDatagram(*job, datagram);
    benchmark::DoNotOptimize(datagram);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["wraps"] = static_cast<double>(job->bytes_sent) /
                            static_cast<double>(job->loop_end + 1 - job->loop_start);
  MemHandler_Free(&job->cache);
  Stream_FreePidInfos(*job);
}
BENCHMARK(BM_FillDatagram)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
