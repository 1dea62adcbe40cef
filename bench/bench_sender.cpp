// The sender's work per datagram without the system call: seven 188-byte
// copies out of the cache, continuity counters, restamping and the loop wrap;
// then with it, for each kind of destination.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/stream.h"
#include "platform/net.h"
#include "tsgen/tsgen.h"

namespace {

// A job of `bytes` as the start prepares it: cached, analysed, at its loop's start.
std::unique_ptr<t_stream_job> PreparedJob(const std::vector<std::uint8_t>& bytes) {
  auto job = std::make_unique<t_stream_job>();
  if (!MemHandler_Allocate(&job->cache, bytes.size())) std::abort();
  MemHandler_Transfer(job->cache, 0, const_cast<std::uint8_t*>(bytes.data()), bytes.size(), 1);
  job->file_size = bytes.size();
  auto analysis = std::make_shared<t_file_analysis>();
  analysis->timing.file_size = job->file_size;
  SilentAnalysisHost host;
  if (!Stream_AnalyseTimings(analysis->timing, job->cache->View(), host)) std::abort();
  Stream_IndexPids(*analysis);
  analysis->pace = Pace_Build(analysis->timing);
  if (!Stream_ShareAnalysis(*job, analysis)) std::abort();
  job->send_offset = job->loop_start;
  return job;
}

void BM_FillDatagram(benchmark::State& state) {
  // A 38 Mbit/s programme of 4 s: restamping on every PID, a wrap every 4 s of data.
  const std::vector<std::uint8_t> bytes = tsgen::Generate(tsgen::BroadcastLike(4'750'000, 4.0));
  const std::unique_ptr<t_stream_job> job = PreparedJob(bytes);
  std::uint8_t datagram[kDatagramBytes];
  for (auto _ : state) {
    Stream_FillDatagram(*job, datagram);
    benchmark::DoNotOptimize(datagram);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["wraps"] = static_cast<double>(job->bytes_sent) /
                            static_cast<double>(job->loop_end + 1 - job->loop_start);
  MemHandler_Free(&job->cache);
}
BENCHMARK(BM_FillDatagram)->MinTime(2.0);

// A datagram's work and its pacing: fill, then when the next one is due, in
// each pacing mode (0 auto, 1 pcr, 2 constant), on a file whose clock swings
// 100 ms around its average rate, so that pcr follows every PCR.
void BM_FillAndPace(benchmark::State& state) {
  tsgen::Options o = tsgen::BroadcastLike(4'750'000, 4.0);
  o.pcr_swing_s = 0.1;
  const std::vector<std::uint8_t> bytes = tsgen::Generate(o);
  const std::unique_ptr<t_stream_job> job = PreparedJob(bytes);
  job->pacing = static_cast<PaceMode>(state.range(0));
  std::uint8_t datagram[kDatagramBytes];
  std::int64_t due = 0;
  for (auto _ : state) {
    Stream_FillDatagram(*job, datagram);
    due = Stream_NextDue(*job);
    benchmark::DoNotOptimize(datagram);
    benchmark::DoNotOptimize(due);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(Pace_ModeName(job->pacing));
  MemHandler_Free(&job->cache);
}
BENCHMARK(BM_FillAndPace)->Arg(0)->Arg(1)->Arg(2)->MinTime(2.0);

// The floor of sending: bare system calls of 1316 bytes to a loopback port,
// one datagram a call and sixteen a call.
void BM_SendFloor(benchmark::State& state) {
  Net_Startup();
  std::uint16_t port = 0;
  const t_socket sink = Net_BindLoopback(&port, 1 << 20);  // never read: the kernel drops
  const t_socket socket = Net_OpenUdp();
  const sockaddr_in to = Net_Ipv4Address("127.0.0.1", port);
  const int batch = static_cast<int>(state.range(0));
  std::vector<std::uint8_t> data(static_cast<std::size_t>(batch) * kDatagramBytes, 0x47);
  for (auto _ : state) {
    if (batch == 1) {
      Net_SendTo(socket, data.data(), kDatagramBytes, to);
    } else {
      Net_SendMany(socket, data.data(), kDatagramBytes, batch, to);
    }
  }
  state.SetItemsProcessed(state.iterations() * batch);
  Net_Close(socket);
  Net_Close(sink);
}
BENCHMARK(BM_SendFloor)->Arg(1)->Arg(16)->MinTime(1.0);

// The sender's work per datagram with the system call, sixteen a call as a
// job that has fallen behind sends them: fill, RTP header where the row asks
// for one, send. Arg 0: plain UDP to the box's address; 1: UDP to the row's
// own address; 2: RTP to it.
void BM_SendDue(benchmark::State& state) {
  Net_Startup();
  std::uint16_t port = 0;
  const t_socket sink = Net_BindLoopback(&port, 1 << 20);  // never read: the kernel drops
  const std::vector<std::uint8_t> bytes = tsgen::Generate(tsgen::BroadcastLike(4'750'000, 4.0));
  const std::unique_ptr<t_stream_job> job = PreparedJob(bytes);
  std::vector<t_row_values> values;
  const char* cells[] = {"PORT", "127.0.0.1:PORT", "rtp://127.0.0.1:PORT"};
  std::string cell = cells[state.range(0)];
  cell.replace(cell.find("PORT"), 4, std::to_string(port));
  if (Stream_CheckRows({{1, 0, "A", "a.trp", 0, cell, {}}}, "127.0.0.1", {}, values)) std::abort();
  job->sender.destination = values[0].destination;
  if (!Udp_Open(&job->sender, kSendTimeoutMs)) std::abort();
  constexpr int kBatch = 16;
  constexpr std::size_t kSlot = kRtpHeaderBytes + kDatagramBytes;
  std::vector<std::uint8_t> slots(kBatch * kSlot);
  std::int64_t due = 0;
  for (auto _ : state) {
    for (int k = 0; k < kBatch; ++k) {
      std::uint8_t* slot = slots.data() + k * kSlot;
      if (job->sender.destination.rtp) Udp_WriteRtpHeader(job->sender, due, slot);
      Stream_FillDatagram(*job, slot + kRtpHeaderBytes);
      due += 27'000;
    }
    Udp_SendSlots(job->sender, slots.data(), kDatagramBytes, kBatch);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  Net_Close(job->sender.socket);
  Net_Close(sink);
  MemHandler_Free(&job->cache);
}
BENCHMARK(BM_SendDue)->Arg(0)->Arg(1)->Arg(2)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
