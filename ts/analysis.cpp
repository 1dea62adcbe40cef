#include "ts/analysis.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <vector>

#include "ts/clocks.h"
#include "ts/packet.h"
#include "ts/pes_parser.h"
#include "ts/played_duration.h"
#include "platform/text_limits.h"

double AnalysisHost::NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

constexpr double kProgressIntervalSeconds = 0.5;
// The clock is read every this many packets (about 0.1 ms of scanning): far
// more often than the progress interval, far less often than every packet.
constexpr std::uint32_t kClockEveryPackets = 1024;

/// Header bytes up to the end of a PCR field: adaptation_field_length must
/// cover the flags byte and the six PCR bytes.
constexpr int kMinPcrAdaptationLength = 7;
/// Storage for PES headers of all PIDs together: a floor, and one header per
/// this many file bytes.
constexpr std::int64_t kMinLiveEntries = 1 << 16;
constexpr std::int64_t kFileBytesPerLiveEntry = 128;

std::uint8_t ByteAt(const t_chunk_view& cache, std::uint64_t offset) {
  std::uint8_t b = 0;
  if (offset < cache.size) cache.CopyOut(offset, &b, 1);
  return b;
}

bool FindSync(t_stream_timing& job, const t_chunk_view& cache) {
  for (const int size : kPacketSizes) {
    for (int start = 0; start < 2 * size; ++start) {
      int k = 0;
      // A position at or beyond the end of the file never reads as a sync byte.
      while (k < kSyncPackets &&
             ByteAt(cache, static_cast<std::uint64_t>(start) + k * size) == kTsSyncByte) {
        ++k;
      }
      if (k == kSyncPackets) {
        job.packet_size = size;
        job.loop_start = start;
        return true;
      }
    }
  }
  return false;
}

class Analysis {
 public:
  Analysis(t_stream_timing& job, const t_chunk_view& cache, AnalysisHost& host)
      : job_(job), cache_(cache), host_(host) {}

  int Run();

 private:
  enum class Outcome { kDone, kSyncError, kNoMemory, kStopped };

  Outcome Scan();
  /// Follows each PCR PID's clock; a discontinuity starts a segment.
  void UpdatePcrTiming(int pid, std::int64_t p, const std::uint8_t* pcr_field, bool discontinuity);
  /// Byte rate and timeline from the PCR PID's segments; 0 when they give no
  /// rate, -1 when a rate cannot be sent (`bad_rate` holds it).
  int FinishTiming(double& bad_rate);
  /// The other clocks' timelines, and the clock each PID follows.
  void FinishClocks();
  std::string RateMessage(double rate) const;
  bool Progress(std::int64_t p);
  int Fail(const char* title, const std::string& message);
  int Stopped();

  t_stream_timing& job_;
  const t_chunk_view& cache_;
  AnalysisHost& host_;
  std::vector<t_pes_parser> parsers_;
  double last_report_ = 0.0;
  int pcr_pid_ = -1;
  PsiCollector psi_;
  std::vector<std::int16_t> clock_index_;      ///< per PID: its clock, -1 when it carries no PCR
  std::vector<std::int64_t> previous_ticks_;  ///< per clock: its last PCR as read
  std::int64_t live_entries_ = 0;    ///< PES headers held by all PIDs
  std::int64_t max_live_entries_ = 0;
};

int Analysis::Fail(const char* title, const std::string& message) {
  Stream_FreePesParserPackets(parsers_);
  host_.ShowTableError(title, message, {kColumnTsFile, job_.row}, {});
  host_.FreeRessources();  // the job may be gone from here on
  return 0;
}

int Analysis::Stopped() {
  Stream_FreePesParserPackets(parsers_);
  return 0;
}

int Analysis::Run() {
  last_report_ = 0.0;
  pcr_pid_ = -1;
  job_.pcr_pid = -1;
  job_.segments.clear();
  job_.clocks.clear();
  job_.programs.clear();
  const std::string& alias = job_.alias;
  const int row = job_.row;
  const std::string sync_error =
      FormatCut(kMessageChars, "MPEG packet sync error inside TS file of '%s' (row %d).",
                alias.c_str(), row);
  const std::string memory_error = FormatCut(
      kMessageChars, "Not enough memory to analyse the TS file of '%s' (row %d).", alias.c_str(),
      row);

  // The sync search looks at most this far, and a file still being read must have it.
  const std::uint64_t sync_window = std::min<std::uint64_t>(
      job_.file_size, static_cast<std::uint64_t>(2 + kSyncPackets) * kPacketSizes[2]);
  if (job_.file_size > 0 && cache_.Await(sync_window) == 0) return Stopped();
  if (!FindSync(job_, cache_)) return Fail(kSyncErrorTitle, sync_error);
  job_.not_seamless_reason = kSeamless;
  for (t_pid_info& info : job_.pids) info.Clear();
  try {
    parsers_.resize(kPidCount);
    clock_index_.assign(kPidCount, -1);
  } catch (const std::bad_alloc&) {
    return Fail(kAnalysisMemoryErrorTitle, memory_error);
  }

  Outcome outcome = Outcome::kNoMemory;
  try {
    outcome = Scan();
  } catch (const std::bad_alloc&) {  // a segment more than memory holds
  }
  switch (outcome) {
    case Outcome::kSyncError:
      return Fail(kSyncErrorTitle, sync_error);
    case Outcome::kNoMemory:
      return Fail(kAnalysisMemoryErrorTitle, memory_error);
    case Outcome::kStopped:
      return Stopped();
    case Outcome::kDone:
      break;
  }
  Stream_FreePesParserPackets(parsers_);

  double bad_rate = 0.0;
  switch (FinishTiming(bad_rate)) {
    case 1:
      FinishClocks();
      Stream_FindPlayedDuration(job_, cache_, parsers_);
      job_.restamp_offset = 0;
      return 1;
    case -1:
      return Fail(kRateErrorTitle, RateMessage(bad_rate));
    default:
      return Fail(kNoPcrErrorTitle,
                  FormatCut(kMessageChars,
                            "No PCR information found inside TS file of '%s' (row %d).",
                            alias.c_str(), row));
  }
}

int Analysis::FinishTiming(double& bad_rate) {
  std::vector<t_pcr_segment>& segments = job_.segments;
  if (pcr_pid_ < 0 || !Stream_SegmentTimeline(segments, job_.loop_start, job_.loop_end,
                                              job_.loop_ticks, job_.clock_step_ticks)) {
    return 0;
  }
  for (const t_pcr_segment& s : segments) {
    if (!s.HasOwnRate()) continue;
    const double rate = static_cast<double>(s.rate_bytes) * kPcrHz / static_cast<double>(s.rate_ticks);
    if (rate < kMinByteRate || rate > kMaxByteRate) {
      bad_rate = rate;
      return -1;
    }
  }
  if (segments.size() == 1) {
    // Between the first and the last PCR, as it always was.
    const t_pcr_segment& s = segments.front();
    job_.byte_rate = static_cast<double>(s.rate_bytes) * kPcrHz / static_cast<double>(s.rate_ticks);
  } else {
    job_.byte_rate = static_cast<double>(job_.loop_end + 1 - job_.loop_start) * kPcrHz /
                     static_cast<double>(job_.loop_ticks);
  }
  return 1;
}

Analysis::Outcome Analysis::Scan() {
  const std::int64_t size = job_.packet_size;
  const std::int64_t last_start = static_cast<std::int64_t>(job_.file_size) - kTsPacketBytes;
  std::uint8_t copy[kTsPacketBytes];
  std::uint32_t packets = 0;
  std::int64_t p = job_.loop_start;
  live_entries_ = 0;
  max_live_entries_ = std::max(kMinLiveEntries, static_cast<std::int64_t>(job_.file_size) /
                                                    kFileBytesPerLiveEntry);
  std::uint64_t ready = 0;  // bytes of a file still being read that are there
  // Every whole packet: its 188 bytes, whatever the spacing after them.
  for (; p <= last_start; p += size) {
    if (static_cast<std::uint64_t>(p) + kTsPacketBytes > ready) {
      ready = cache_.Await(static_cast<std::uint64_t>(p) + kTsPacketBytes);
      if (ready == 0) return Outcome::kStopped;
    }
    const std::uint8_t* packet = cache_.Contiguous(p, kTsPacketBytes);
    if (!packet) {  // straddles two chunks
      cache_.CopyOut(p, copy, kTsPacketBytes);
      packet = copy;
    }
    if (packet[0] != kTsSyncByte) return Outcome::kSyncError;
    const int pid = Stream_GetPid(packet + 1);
    t_pid_info& info = job_.pids[pid];
    if (info.state == PidState::kAbsent) info.state = PidState::kPresent;
    if (psi_.Wants(pid)) psi_.Feed(pid, packet);
    // Scrambled payload cannot be parsed, so no clock can be restamped.
    if (packet[3] & 0xC0) job_.not_seamless_reason = kNotSeamlessScrambled;

    int payload_start = 4;
    int payload_length = kTsPacketBytes - 4;
    if (packet[3] & 0x20) {
      const int adaptation_length = packet[4];
      payload_start += adaptation_length + 1;
      payload_length -= adaptation_length + 1;
      if (adaptation_length >= kMinPcrAdaptationLength && (packet[5] & 0x10)) {
        const std::int64_t pcr = Stream_GetPcrBits(packet + 6);
        if (!Stream_AddRestamp(job_, pid, {p + 6, 0, pcr}, 0)) return Outcome::kNoMemory;
        UpdatePcrTiming(pid, p, packet + 6, (packet[5] & 0x80) != 0);
      }
    }
    if (payload_length > 0) {
      t_pes_parser& parser = parsers_[pid];
      if (Stream_PesParserAccepts(job_, parser, info.state)) {
        // Storage counts, not length: a list keeps what it once grew to.
        const auto held = static_cast<std::int64_t>(parser.packets.capacity());
        const std::int64_t room = held + std::max<std::int64_t>(0, max_live_entries_ - live_entries_);
        const auto max_entries =
            static_cast<std::size_t>(std::min<std::int64_t>(kPesMaxEntriesPerPid, room));
        if (!Stream_FeedPesParser(job_, pid, parser, p, payload_start, packet + payload_start,
                                  payload_length, max_entries)) {
          return Outcome::kNoMemory;
        }
        live_entries_ += static_cast<std::int64_t>(parser.packets.capacity()) - held;
      }
    }
    if (packets++ % kClockEveryPackets == 0 && !Progress(p + size)) return Outcome::kStopped;
  }

  for (int pid = 0; pid < kPidCount; ++pid) {
    t_pes_parser& parser = parsers_[pid];
    if (parser.budget > 0 && !parser.packets.empty() &&
        !Stream_ProcessPesPacketList(job_, pid, parser)) {
      return Outcome::kNoMemory;
    }
  }
  job_.loop_end = p - 1;
  return Outcome::kDone;
}

void Analysis::UpdatePcrTiming(int pid, std::int64_t p, const std::uint8_t* pcr_field,
                               bool discontinuity) {
  const std::int64_t ticks = Stream_GetPcrBits(pcr_field);
  if (pcr_pid_ < 0) {
    pcr_pid_ = pid;
    job_.pcr_pid = pid;
  }
  std::int16_t& index = clock_index_[static_cast<std::size_t>(pid)];
  if (index < 0) {
    index = static_cast<std::int16_t>(job_.clocks.size());
    job_.clocks.emplace_back().pcr_pid = pid;
    previous_ticks_.push_back(0);
  }
  // The first clock's segments are the job's own, for the pacing.
  std::vector<t_pcr_segment>& segments =
      index == 0 ? job_.segments : job_.clocks[static_cast<std::size_t>(index)].segments;
  std::int64_t& previous = previous_ticks_[static_cast<std::size_t>(index)];
  // A fall is a wrap only where the clock wraps: from near its top to near 0.
  const std::int64_t step = ticks - previous;
  const std::int64_t forward = step >= 0 ? step : step + kPcrWrapTicks;
  previous = ticks;
  if (segments.empty() || discontinuity || forward > kMaxPcrStepTicks) {
    t_pcr_segment s;
    s.first_offset = s.last_offset = p;
    s.first_pcr = s.last_pcr = ticks;
    s.pcrs = 1;
    if (!segments.empty()) {
      // As the file has it: back when the clock fell by less than half its wrap.
      s.step_ticks = forward > kPcrWrapTicks / 2 ? forward - kPcrWrapTicks : forward;
    }
    segments.push_back(s);
    return;
  }
  t_pcr_segment& s = segments.back();
  ++s.pcrs;
  if (forward == 0) return;  // a repeat (a duplicate packet) does not move the clock
  s.span_ticks += forward;
  s.last_offset = p;
  s.last_pcr = ticks;
}

void Analysis::FinishClocks() {
  t_pcr_clock& pacing = job_.clocks.front();
  pacing.loop_ticks = job_.loop_ticks;
  pacing.clock_step_ticks = job_.clock_step_ticks;
  const t_pcr_segment& last = job_.segments.back();
  pacing.end_ticks = (last.last_pcr + last.tail_ticks) % kPcrWrapTicks;
  for (std::size_t k = 1; k < job_.clocks.size(); ++k)
    Clock_Finish(job_.clocks[k], job_.loop_start, job_.loop_end, job_.loop_ticks);
  job_.programs = psi_.TakePrograms();
  if (job_.clocks.size() < 2) return;  // every PID follows the one clock

  std::vector<std::int32_t> pcr_pids;
  for (const t_pcr_clock& c : job_.clocks) pcr_pids.push_back(c.pcr_pid);
  const ClockIndex clocks(job_.programs, pcr_pids);
  t_pes_start start;
  for (int pid = 0; pid < kPidCount; ++pid) {
    t_pid_info& info = job_.pids[pid];
    if (info.state == PidState::kAbsent) continue;
    int followed = clocks.Named(pid);
    if (followed < 0) {
      // Where its first stamp lies: its table's first PTS/DTS entry.
      const t_restamp* first = info.restamps.get();
      const t_restamp* end = first + info.count;
      while (first != end && first->kind == 0) ++first;
      start.decode = first != end ? parsers_[static_cast<std::size_t>(pid)].clock.first : -1;
      start.pcrs.clear();
      for (std::size_t k = 0; start.decode >= 0 && k < job_.clocks.size(); ++k)
        start.pcrs.push_back(Clock_At(Stream_ClockSegments(job_, k), first->offset));
      followed = clocks.Nearest(start);
    }
    info.clock = static_cast<std::uint16_t>(clock_index_[static_cast<std::size_t>(followed)]);
  }
}

std::string Analysis::RateMessage(double rate) const {
  return FormatCut(kMessageChars,
                   "The PCRs inside TS file of '%s' (row %d) give %.6lf MBit/s; rates from %.3lf "
                   "to %.0lf MBit/s can be sent.",
                   job_.alias.c_str(), job_.row, rate / 125'000.0, kMinByteRate / 125'000.0,
                   kMaxByteRate / 125'000.0);
}

// Shows the progress at most twice a second and tells whether to go on.
bool Analysis::Progress(std::int64_t p) {
  const double now = host_.NowSeconds();
  if (now - last_report_ <= kProgressIntervalSeconds) return true;
  const auto percent = static_cast<int>(
      static_cast<double>(p) * 100.0 / static_cast<double>(job_.file_size - job_.packet_size));
  host_.SetStatusText(job_.row, FormatCut(kShortTextChars, "Analyzing %d%%...", percent));
  last_report_ = now;
  return !host_.StopRequested();
}

}  // namespace

int Stream_AnalyseTimings(t_stream_timing& job, const t_chunk_view& cache, AnalysisHost& host) {
  return Analysis(job, cache, host).Run();
}

std::string Stream_SeamlessNote(const t_stream_timing& job) {
  if (job.not_seamless_reason == kNotSeamlessScrambled)
    return "PCR/PTS/DTS not seamless, because PES is scrambled.";
  if (job.not_seamless_reason == kNotSeamlessPesCrc)
    return "PCR/PTS/DTS not seamless, because PES uses CRC.";
  if (job.not_seamless_reason != kSeamless) return {};
  std::string text;
  std::string line;
  int listed = 0;
  for (int pid = 0; pid < kPidCount; ++pid) {
    if (job.pids[pid].state != PidState::kRestamped) continue;
    if (listed == 0) text = "PCR/PTS/DTS seamless for the following PES PIDs:\n";
    line += FormatCut(kMessageChars, "0x%04X (%d)", pid, pid);
    if (++listed % 5 == 0) {
      text += line + "\n";
      line.clear();
    } else {
      line += ", ";
    }
  }
  if (listed == 0) return "PCR seamless.";
  if (!line.empty()) text += line.substr(0, line.size() - 2);
  return text;
}
