// Analysis throughput on a broadcast-shaped stream held in the file cache,
// the extra memory the analysis keeps, the peak memory on a file made to
// fill the analysis' lists, the time of a file of thousands of clocks, and
// the cost of one 188-byte transfer.
//
//   build/release/bench/bench_analysis --benchmark_repetitions=5
//   TAVREL_BENCH_MIB=512 (default) sets the stream size.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/mem_handler.h"
#include "platform/system.h"
#include "ts/analysis.h"
#include "ts/clocks.h"
#include "ts/packet.h"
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

// A file in memory as the cache's chunks.
std::vector<const std::uint8_t*> Chunks(const std::vector<std::uint8_t>& bytes) {
  std::vector<const std::uint8_t*> chunks;
  for (std::uint64_t at = 0; at < bytes.size(); at += kCacheChunkBytes) chunks.push_back(bytes.data() + at);
  return chunks;
}

// Peak resident memory of analysing a file made to hold as much as it can:
// 2000 PIDs, each with 4100 minimal PES headers (00 00 01 E0 00 00 80 00 00),
// about 72 MiB. Reported per file byte (the file itself not counted).
void BM_HeaderFloodPeakMemory(benchmark::State& state) {
  const std::vector<std::uint8_t> header = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00};
  const std::vector<std::uint8_t> bytes = tsgen::HeaderFlood(2000, tsgen::Repeated(header, 4100));
  const std::vector<const std::uint8_t*> chunks = Chunks(bytes);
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

// A file made to test the lookup of each PID's clock: a PAT of 253 programs,
// each PMT naming 15 or 16 of 3,900 PCR PIDs, each PCR PID's packets twice
// round, between them 3,500 PIDs no PMT names (about 2.2 MB). Each PID's
// clock is looked up by PID: searched per program and per PCR PID instead,
// the file took 725 ms on the release build (2 loaded cores), 5 ms since,
// about what an ordinary stream of 6.8 MiB takes (3 ms).
std::vector<std::uint8_t> ManyClocks() {
  constexpr int kPrograms = 253;
  constexpr int kPcrPids = 3900;
  constexpr int kFirstPcrPid = 0x100;
  constexpr int kFirstPmtPid = 0x1100;
  constexpr int kFirstOtherPid = 0x1200;
  constexpr int kOtherPids = 3500;
  std::vector<std::uint8_t> out;
  auto packet = [&out](int pid, bool start) {
    const std::size_t at = out.size();
    out.resize(at + 188, 0xFF);
    std::uint8_t* p = out.data() + at;
    p[0] = 0x47;
    p[1] = static_cast<std::uint8_t>((start ? 0x40 : 0) | (pid >> 8));
    p[2] = static_cast<std::uint8_t>(pid & 0xFF);
    return p;
  };
  auto section = [&](int pid, std::vector<std::uint8_t> s) {
    const std::size_t length = s.size() - 3 + 4;
    s[1] = static_cast<std::uint8_t>(0xB0 | (length >> 8));
    s[2] = static_cast<std::uint8_t>(length & 0xFF);
    const std::uint32_t crc = Psi_Crc32(s.data(), s.size());
    for (int k = 0; k < 4; ++k) s.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * k)));
    s.insert(s.begin(), 0);  // pointer_field
    for (std::size_t at = 0; at < s.size(); at += 184) {
      std::uint8_t* p = packet(pid, at == 0);
      p[3] = static_cast<std::uint8_t>(0x10 | (at / 184 % 16));
      std::copy(s.begin() + static_cast<std::ptrdiff_t>(at),
                s.begin() + static_cast<std::ptrdiff_t>(std::min(at + 184, s.size())), p + 4);
    }
  };
  std::vector<std::uint8_t> pat = {0x00, 0, 0, 0x00, 0x01, 0xC1, 0, 0};
  for (int k = 0; k < kPrograms; ++k) {
    const int number = k + 1;
    const int pmt = kFirstPmtPid + k;
    pat.insert(pat.end(), {static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number),
                           static_cast<std::uint8_t>(0xE0 | (pmt >> 8)), static_cast<std::uint8_t>(pmt)});
  }
  section(0, pat);
  for (int k = 0; k < kPrograms; ++k) {
    const int first = kFirstPcrPid + k * kPcrPids / kPrograms;
    const int last = kFirstPcrPid + (k + 1) * kPcrPids / kPrograms;
    std::vector<std::uint8_t> pmt = {0x02, 0, 0, 0x00, static_cast<std::uint8_t>(k + 1), 0xC1, 0, 0,
                                     static_cast<std::uint8_t>(0xE0 | (first >> 8)),
                                     static_cast<std::uint8_t>(first), 0xF0, 0x00};
    for (int pid = first; pid < last; ++pid)
      pmt.insert(pmt.end(), {0x06, static_cast<std::uint8_t>(0xE0 | (pid >> 8)),
                             static_cast<std::uint8_t>(pid), 0xF0, 0x00});
    section(kFirstPmtPid + k, pmt);
  }
  // At 20 Mbit/s: a packet every 75.2 us; PIDs no PMT names in between.
  std::int64_t ticks = 0;
  for (int round = 0; round < 2; ++round) {
    for (int pid = kFirstPcrPid; pid < kFirstPcrPid + kPcrPids; ++pid, ticks += 2030) {
      if (round == 1 && pid - kFirstPcrPid < kOtherPids) {
        packet(kFirstOtherPid + pid - kFirstPcrPid, false)[3] = 0x10;
        ticks += 2030;
      }
      std::uint8_t* p = packet(pid, false);
      p[3] = static_cast<std::uint8_t>(0x20 | round);
      p[4] = 183;
      p[5] = 0x10;
      Stream_SetPcrBits(p + 6, ticks);
    }
  }
  return out;
}

void BM_AnalyseManyClocks(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = ManyClocks();
  const std::vector<const std::uint8_t*> chunks = Chunks(bytes);
  SilentAnalysisHost host;
  std::size_t clocks = 0;
  for (auto _ : state) {
    auto job = std::make_unique<t_stream_timing>();
    job->file_size = bytes.size();
    if (!Stream_AnalyseTimings(*job, {chunks, bytes.size()}, host)) state.SkipWithError("failed");
    clocks = job->clocks.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["file_MiB"] = static_cast<double>(bytes.size()) / 1048576.0;
  state.counters["clocks"] = static_cast<double>(clocks);
}
BENCHMARK(BM_AnalyseManyClocks)->Unit(benchmark::kMillisecond)->UseRealTime();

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
