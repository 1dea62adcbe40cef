// The timing analysis of any bytes as a cached file, and the sender's use of
// its results: every restamp entry must land inside the packet that holds it,
// and two passes through the loop must read only the file.
//
// Input: one control byte, then the file. Bit 0 of the control byte ends the
// reading early, after the share of the file given by the other bits, as a
// file that shrinks while it is cached does.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/stream.h"
#include "ts/analysis.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckTables(const t_stream_timing& t) {
  const std::int64_t size = t.packet_size;
  for (const t_pid_info& info : t.pids) {
    Check(info.count >= 0 && info.count <= info.capacity);
    for (std::int64_t i = 0; i < info.count; ++i) {
      const t_restamp& e = info.restamps[i];
      if (i > 0) Check(info.restamps[i - 1].offset <= e.offset);
      Check(e.offset >= t.loop_start && e.offset <= t.loop_end);
      // Where in its packet the value lies: a PCR needs its six bytes.
      const std::int64_t in_packet = (e.offset - t.loop_start) % size;
      Check(e.kind >= 0 && e.kind <= 5);
      Check(in_packet + (e.kind == 0 ? 6 : 1) <= kTsPacketBytes);
    }
  }
}

// The file's bytes go out in order and the fill only after the last of them:
// past the loop's end the next byte read is always the loop's first.
void CheckPlace(const t_stream_job& job) {
  const t_pace_map& map = job.analysis->pace;
  const std::int64_t pos = job.bytes_sent % map.cycle_bytes();
  Check(pos % job.packet_size == 0);
  Check(job.send_offset - job.loop_start == std::min(pos, map.loop_bytes));
  Check(job.send_offset <= job.loop_end || map.fill_bytes > 0);
}

// Two passes through the loop, as a sender makes them. Each datagram's due
// time is a number that never goes back: a sender waits for it.
void Send(const std::shared_ptr<const t_file_analysis>& analysis, const t_mem_handler* cache,
          std::uint64_t file_size, PaceMode mode) {
  t_stream_job job;
  job.cache = const_cast<t_mem_handler*>(cache);
  job.file_size = file_size;
  Check(Stream_ShareAnalysis(job, analysis) == 1);
  job.send_offset = job.loop_start;
  job.pacing = mode;
  const std::int64_t packets = (job.loop_end - job.loop_start + 1) / job.packet_size;
  Check(packets > 0);
  std::vector<std::uint8_t> datagram(kDatagramBytes);
  std::int64_t due = 0;
  for (std::int64_t sent = 0; sent < 2 * packets + kPacketsPerDatagram;
       sent += kPacketsPerDatagram) {
    const std::int64_t next = Stream_NextDue(job);
    Check(next >= due);
    due = next;
    Stream_FillDatagram(job, datagram.data());
    CheckPlace(job);
  }
  job.cache = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
  if (length < 1) return 0;
  const std::uint8_t control = data[0];
  const std::uint64_t size = length - 1;

  t_mem_handler* cache = nullptr;
  Check(MemHandler_Allocate(&cache, size) == 1);
  if (size > 0) MemHandler_Transfer(cache, 0, const_cast<std::uint8_t*>(data + 1), size, 1);

  t_fill_state fill;
  t_chunk_view view = cache->View();
  if (control & 1) {
    fill.Publish(size * (control >> 1) / 128);
    fill.End();
    view.filling = &fill;
  }

  t_stream_job job;
  job.row = 1;
  job.alias = "fuzz";
  job.file_size = size;
  SilentAnalysisHost host;
  if (Stream_AnalyseFile(job, view, host)) {
    Check(host.error_title.empty());
    const auto& t = job.analysis->timing;
    Check(t.packet_size == 188 || t.packet_size == 204 || t.packet_size == 208 ||
          t.packet_size == 192);
    Check(t.loop_start >= 0 && t.loop_start < t.loop_end);
    // The last packet's 188 bytes are in the file; its spacing bytes need not be.
    Check(static_cast<std::uint64_t>(t.loop_end) < size + t.packet_size - kTsPacketBytes);
    Check((t.loop_end - t.loop_start + 1) % t.packet_size == 0);
    Check(t.byte_rate >= kMinByteRate && t.byte_rate <= kMaxByteRate);
    CheckTables(t);
    for (const PaceMode mode : {PaceMode::kAuto, PaceMode::kPcr, PaceMode::kConstant})
      Send(job.analysis, cache, size, mode);
  }
  MemHandler_Free(&cache);
  return 0;
}
