// Analysis throughput on a broadcast-shaped stream held in the file cache,
// the extra memory the analysis keeps, the peak memory on a file made to
// fill the analysis' lists, and the cost of one 188-byte transfer.
//
//   build/release/bench/bench_analysis --benchmark_repetitions=5
//   TAVREL_BENCH_MIB=512 (default) sets the stream size.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/mem_handler.h"
#include "platform/system.h"
#include "ts/analysis.h"
#include "tests/ts/reference_analysis.h"
#include "ts/pes_parser.h"
#include "tsgen/tsgen.h"

namespace {

constexpr double kByteRate = 5'000'000.0;  // 40 Mbit/s

struct Stream {
  t_mem_handler* cache = nullptr;
  std::uint64_t size = 0;
  ~Stream() { MemHandler_Free(&cache); }
};

const Stream& BroadcastStream() {
  static const Stream* stream = [] {
    const char* env = std::getenv("TAVREL_BENCH_MIB");
    const double mib = env ? std::atof(env) : 512.0;
    const double seconds = mib * 1048576.0 / kByteRate + 1.0;
    std::vector<std::uint8_t> bytes = tsgen::Generate(tsgen::BroadcastLike(kByteRate, seconds));
    auto* s = new Stream;
    s->size = bytes.size();
    if (!MemHandler_Allocate(&s->cache, s->size)) std::abort();
    MemHandler_Transfer(s->cache, 0, bytes.data(), bytes.size(), 1);
    return s;
  }();
  return *stream;
}

std::int64_t TableBytes(const t_stream_timing& job) {
  std::int64_t bytes = 0;
  for (const t_pid_info& info : job.pids) bytes += info.capacity * sizeof(t_restamp);
  return bytes;
}

void BM_AnalyseTimings(benchmark::State& state) {
  const Stream& stream = BroadcastStream();
  SilentAnalysisHost host;
  std::int64_t tables = 0;
  for (auto _ : state) {
    auto job = std::make_unique<t_stream_timing>();
    job->row = 1;
    job->file_size = stream.size;
    if (!Stream_AnalyseTimings(*job, stream.cache->View(), host)) state.SkipWithError("failed");
    tables = TableBytes(*job);
    benchmark::DoNotOptimize(job->byte_rate);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size));
  // Extra memory beyond the cache: the restamp tables kept in the job, and the
  // per-PID parser states of the run.
  const double parser_bytes = kPidCount * sizeof(t_pes_parser);
  state.counters["file_MiB"] = static_cast<double>(stream.size) / 1048576.0;
  state.counters["tables_KiB"] = static_cast<double>(tables) / 1024.0;
  state.counters["parsers_KiB"] = parser_bytes / 1024.0;
  state.counters["extra_pct"] = (static_cast<double>(tables) + parser_bytes) * 100.0 /
                                static_cast<double>(stream.size);
}
BENCHMARK(BM_AnalyseTimings)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The step-by-step reference on the first 64 MiB: what reading the cache one
// byte at a time costs.
void BM_ReferenceAnalyseTimings(benchmark::State& state) {
  const Stream& stream = BroadcastStream();
  const std::uint64_t size = std::min<std::uint64_t>(stream.size, 64ull << 20);
  SilentAnalysisHost host;
  for (auto _ : state) {
    auto job = std::make_unique<t_stream_timing>();
    job->row = 1;
    job->file_size = size;
    if (!ReferenceAnalyseTimings(*job, {stream.cache->chunk_table, size}, host))
      state.SkipWithError("failed");
    benchmark::DoNotOptimize(job->byte_rate);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ReferenceAnalyseTimings)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak resident memory of analysing a file made to hold as much as it can:
// 2000 PIDs, each with 4100 minimal PES headers (00 00 01 E0 00 00 80 00 00),
// about 72 MiB. Reported per file byte (the file itself not counted).
void BM_HeaderFloodPeakMemory(benchmark::State& state) {
  const std::vector<std::uint8_t> header = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00};
  const std::vector<std::uint8_t> bytes = tsgen::HeaderFlood(2000, tsgen::Repeated(header, 4100));
  std::vector<const std::uint8_t*> chunks;
  for (std::uint64_t at = 0; at < bytes.size(); at += kCacheChunkBytes) chunks.push_back(bytes.data() + at);
  SilentAnalysisHost host;
  std::int64_t peak = 0;
  for (auto _ : state) {
    auto job = std::make_unique<t_stream_timing>();
    job->file_size = bytes.size();
    if (!Memory_ResetPeakResident()) state.SkipWithError("the peak resident set cannot be reset");
    const std::int64_t before = Memory_ResidentBytes();
    if (!Stream_AnalyseTimings(*job, {chunks, bytes.size()}, host)) state.SkipWithError("failed");
    peak = std::max(peak, Memory_PeakResidentBytes() - before);
  }
  state.counters["file_MiB"] = static_cast<double>(bytes.size()) / 1048576.0;
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1048576.0;
  state.counters["peak_per_file_byte"] = static_cast<double>(peak) / static_cast<double>(bytes.size());
}
BENCHMARK(BM_HeaderFloodPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_MemHandlerTransfer188(benchmark::State& state) {
  const Stream& stream = BroadcastStream();
  std::uint8_t packet[188];
  std::uint64_t offset = kCacheChunkBytes - 1000;  // crosses a chunk boundary now and then
  for (auto _ : state) {
    MemHandler_Transfer(stream.cache, offset, packet, sizeof packet, 0);
    benchmark::DoNotOptimize(packet);
    offset += 188;
    if (offset + 188 > stream.size) offset = 0;
  }
}
BENCHMARK(BM_MemHandlerTransfer188);

}  // namespace

BENCHMARK_MAIN();
