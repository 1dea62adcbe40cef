// tavrel-cli analyze: the timing analysis of transport-stream files, as the
// start sequence runs it, without pauses.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "table/json_text.h"
#include "engine/file_cache.h"
#include "engine/pacing.h"
#include "ts/analysis.h"
#include "platform/text_limits.h"

namespace {

// The switch has no default label, so a compiler that checks enum switches can point out a state
// added without a text here. A value outside the enum leaves the switch and gives "?". These words
// go to the text output only; PidsJson writes the state as a number.
const char* StateName(PidState state) {
  switch (state) {
    case PidState::kAbsent: return "absent";
    case PidState::kPresent: return "present";
    case PidState::kUnusable: return "PES time stamps unusable";
    case PidState::kAmbiguousBounded: return "several bounded PES streams";
    case PidState::kAmbiguousUnbounded: return "several unbounded PES streams";
    case PidState::kRestamped: return "PES restamped";
  }
  return "?";
}

// Frees the file cache on every way out of AnalyseFile, be it a failed load, a failed analysis or
// an exception. The loader fills `cache` through its address, so the owner has to be declared
// before the load and outlive the analysis that reads the view.
struct CacheOwner {
  t_mem_handler* cache = nullptr;
  ~CacheOwner() { MemHandler_Free(&cache); }
};

// Why a file could not be read, in a tool's words.
std::string LoadError(CacheResult result, const std::string& path) {
  switch (result) {
    // The reason is whatever errno holds at this moment, so this has to be called straight after
    // the failed load, before another system call replaces it.
    case CacheResult::kNotFound: return std::strerror(errno);
    case CacheResult::kNoSize: {
      std::error_code ec;
      // The overload with an error code does not throw. If the path cannot be examined it returns
      // false, and the text falls back to "not a regular file".
      return std::filesystem::is_directory(path, ec) ? "is a directory" : "not a regular file";
    }
    case CacheResult::kNoCache: return "not enough memory to hold the file";
    case CacheResult::kShortRead: return "read failed";
    // A result without words of its own gives an empty text. AnalyseFile still reports an error
    // then, because it puts the path in front.
    default: return {};
  }
}

// Outcome of one file. An empty `error` is the mark of success that PrintText, ResultJson and the
// exit code go by, and only then are the figures in `job` printed. The job lives on the heap and
// its address stays the same when the Result is moved.
struct Result {
  std::string file;
  std::string error_title;
  std::string error;
  std::unique_ptr<t_stream_timing> job = std::make_unique<t_stream_timing>();
};

Result AnalyseFile(const std::string& path) {
  Result r;
  r.file = path;
  CacheOwner owner;
  std::uint64_t size = 0;
  CacheObserver observer;
  // A reference to the heap object, so what the analysis writes here is already in the Result that
  // is returned.
  t_stream_timing& job = *r.job;
  job.row = 1;
  job.alias = std::filesystem::path(path).filename().string();
  SilentAnalysisHost host;
  int analysed = 0;
  // The analysis runs beside the reading.
  const CacheResult loaded = FileCache_Load(
      path, &owner.cache, &size, observer,
      [&](const t_chunk_view& view) {
        // `size` is captured by reference and read only when the loader calls back, so the job
        // gets the value the loader has stored by then, not the initial 0.
        job.file_size = size;
        return Stream_AnalyseTimings(job, view, host);
      },
      &analysed);
  // The load result is tested first: `analysed` starts at 0, so a file that could not be read
  // would otherwise be reported as a failed analysis with the host's texts.
  if (loaded != CacheResult::kCached) {
    r.error_title = "TS file read error";
    r.error = path + ": " + LoadError(loaded, path);
  } else if (!analysed) {
    r.error_title = host.error_title;
    r.error = host.error_message;
  }
  return r;
}

// PCR ticks run at 27 MHz, so a loop of 80,514,000 ticks is 2.982 s.
double LoopSeconds(const t_stream_timing& job) {
  return static_cast<double>(job.loop_ticks) / kPcrHz;
}

const char* FrameEndName(FrameEnd end) {
  switch (end) {
    case FrameEnd::kAudioFrames:
      return "audio frame";
    case FrameEnd::kFramePeriod:
      return "video frame";
    case FrameEnd::kTypicalStep:
      // Shares the text after the switch with values outside the enum: the end is then described
      // by a PES packet, not by a known frame.
      break;
  }
  return "PES packet";
}

// Linear search; null when the PID has no span, which callers must test. The pointer refers into
// `job.spans` and is valid only while that vector is unchanged.
const t_pid_span* SpanOf(const t_stream_timing& job, int pid) {
  for (const t_pid_span& s : job.spans)
    if (s.pid == pid) return &s;
  return nullptr;
}

// "2.982 s", or "2.982 s + 0.106 s (PID 0x0101's last audio frame)" when a
// PID's last frame ends after the PCR-derived loop.
std::string LoopDurationText(const t_stream_timing& job, const t_pace_map& pace) {
  std::string text = FormatCut(kMessageChars, "%.3f s", LoopSeconds(job));
  const t_pid_span* longest = SpanOf(job, job.overhang_pid);
  // Both conditions are needed: without fill there is nothing to add, and without a span there is
  // no frame kind to name. A fill of 2,862,000 ticks adds "+ 0.106 s".
  if (pace.fill_ticks == 0 || !longest) return text;
  return text + FormatCut(kMessageChars, " + %.3f s (PID 0x%04X's last %s)",
                          static_cast<double>(pace.fill_ticks) / kPcrHz, job.overhang_pid,
                          FrameEndName(longest->frame_end));
}

// How the PID's clocks go out: its span and overhang when restamped.
std::string PidClockText(const t_stream_timing& job, int pid) {
  const PidState state = job.pids[pid].state;
  // A span decides before the state does: a PID that has one gets its figures, and the states
  // below matter only for PIDs without a span.
  if (const t_pid_span* s = SpanOf(job, pid)) {
    return FormatCut(kMessageChars, ", span %.3f s to its last %s, %.3f s past the loop",
                     static_cast<double>(s->span_ticks) / kPcrHz, FrameEndName(s->frame_end),
                     static_cast<double>(s->overhang_ticks) / kPcrHz);
  }
  if (state == PidState::kUnusable || state == PidState::kAmbiguousBounded ||
      state == PidState::kAmbiguousUnbounded)
    return ", not restamped";
  // Other PIDs without a span get no remark; the state name printed before this text has to
  // suffice.
  return {};
}

// Bytes per tick times ticks per second gives bytes per second, and 125,000 of those are 1 Mbit/s.
// For example, 1,504 bytes in 81,216 ticks are 500,000 bytes/s, or 4 Mbit/s. `rate_ticks` must not
// be zero.
double SegmentMbps(const t_pcr_segment& s) {
  return static_cast<double>(s.rate_bytes) * kPcrHz / static_cast<double>(s.rate_ticks) / 125'000.0;
}

// Asks the pacing code itself, so the word shown follows the rule in Pace_SegmentFollowsPcrs. This
// is the choice for one segment; the "pacing" line asks Pace_FollowsPcrs about the whole map.
const char* AutoPick(const t_pace_segment& s) {
  return Pace_SegmentFollowsPcrs(s, PaceMode::kAuto) ? "pcr" : "constant";
}

// A clock's run over one loop, back when a splice took it back further.
double LoopStepSeconds(const t_pcr_clock& clock) {
  const std::int64_t step = clock.clock_step_ticks;
  // The step is held modulo the PCR wrap, so a value above half the wrap is read as a step back. A
  // step of the wrap less 2,700,000 ticks gives -0.1 s instead of more than 26 hours.
  return static_cast<double>(step > kPcrWrapTicks / 2 ? step - kPcrWrapTicks : step) / kPcrHz;
}

std::string SegmentText(const t_pcr_segment& s) {
  return FormatCut(kMessageChars, "from byte %lld: %.6f Mbit/s for %.3f s, step %+.3f s",
                   static_cast<long long>(s.begin), SegmentMbps(s),
                   static_cast<double>(s.played_ticks) / kPcrHz,
                   static_cast<double>(s.step_ticks) / kPcrHz);
}

// What runs on clock k: the programs whose PMT names its PCR PID, and the
// PIDs that follow it.
struct ClockUsers {
  std::vector<const t_program*> programs;
  std::vector<int> pids;
};

// `k` indexes `job.clocks`. Programs are matched by PCR PID, so several can share one clock; PIDs
// are matched by the clock index stored with them, and absent ones are left out. The program
// pointers refer into `job`, which must outlive the result.
ClockUsers UsersOf(const t_stream_timing& job, std::size_t k) {
  ClockUsers users;
  for (const t_program& program : job.programs)
    if (program.pcr_pid == job.clocks[k].pcr_pid) users.programs.push_back(&program);
  for (int pid = 0; pid < kPidCount; ++pid)
    if (job.pids[pid].state != PidState::kAbsent && job.pids[pid].clock == k)
      users.pids.push_back(pid);
  return users;
}

std::string ProgramsText(const ClockUsers& users) {
  if (users.programs.empty()) return "no program in the PSI";
  std::string text;
  for (const t_program* program : users.programs)
    text += FormatCut(kMessageChars, "%sprogram %d (PMT 0x%04X)", text.empty() ? "" : ", ",
                      program->number, program->pmt_pid);
  return text;
}

// Each PCR PID's clock: its programs, its segments where it has several, and
// the PIDs that follow it.
void PrintPrograms(const t_stream_timing& job) {
  std::cout << FormatCut(kMessageChars, "  programs:      %d PCR PID%s\n",
                         static_cast<int>(job.clocks.size()), job.clocks.size() == 1 ? "" : "s");
  for (std::size_t k = 0; k < job.clocks.size(); ++k) {
    const ClockUsers users = UsersOf(job, k);
    const std::vector<t_pcr_segment>& segments = Stream_ClockSegments(job, k);
    // Clock 0 is the one marked as pacing, here and in the JSON, so the order of `job.clocks`
    // carries meaning.
    std::cout << FormatCut(kMessageChars, "    PCR PID 0x%04X%s: ", job.clocks[k].pcr_pid,
                           k == 0 ? " (paces)" : "")
              << ProgramsText(users)
              << FormatCut(kMessageChars, ", %d segment%s, %.3f s a loop\n",
                           static_cast<int>(segments.size()), segments.size() == 1 ? "" : "s",
                           LoopStepSeconds(job.clocks[k]));
    // The segment count is part of the loop condition: a single segment is not listed, since the
    // line above already covers the whole loop.
    for (std::size_t j = 0; segments.size() > 1 && j < segments.size(); ++j)
      std::cout << "      " << SegmentText(segments[j]) << "\n";
    std::string pids = "      PIDs";
    for (const int pid : users.pids) pids += FormatCut(kMessageChars, " 0x%04X", pid);
    std::cout << pids << "\n";
  }
  // The loop above goes by clock, so a program whose PCR PID matches no clock has not been printed
  // yet. It is named here so that each program in the PSI appears.
  for (const t_program& program : job.programs) {
    const bool timed =
        std::any_of(job.clocks.begin(), job.clocks.end(),
                    [&program](const t_pcr_clock& c) { return c.pcr_pid == program.pcr_pid; });
    if (!timed)
      std::cout << FormatCut(kMessageChars, "    program %d (PMT 0x%04X): no PCRs on its PCR PID\n",
                             program.number, program.pmt_pid);
  }
}

void PrintText(const Result& r) {
  std::cout << r.file << "\n";
  if (!r.error.empty()) {
    // Only the title goes here; the command's callback writes the full message to stderr.
    std::cout << "  error: " << r.error_title << "\n";
    return;
  }
  const t_stream_timing& job = *r.job;
  // Built after the error check, since only a completed analysis gives a job to pace.
  const t_pace_map pace = Pace_Build(job);
  // `loop_end` is the last byte of the loop, not the one after it, hence the + 1: 0 .. 1879 is
  // 1880 bytes.
  std::cout << FormatCut(kMessageChars, "  packet size:   %d bytes\n", job.packet_size)
            << FormatCut(kMessageChars, "  loop:          %lld .. %lld (%lld bytes)\n",
                         static_cast<long long>(job.loop_start),
                         static_cast<long long>(job.loop_end),
                         static_cast<long long>(job.loop_end - job.loop_start + 1))
            << FormatCut(kMessageChars, "  byte rate:     %.3f Mbit/s (%.1f bytes/s)\n",
                         job.byte_rate / 125'000.0, job.byte_rate)
            << "  loop duration: " << LoopDurationText(job, pace) << "\n"
            << FormatCut(kMessageChars, "  PCR PID:       0x%04X (%d)\n", job.pcr_pid, job.pcr_pid);
  if (job.segments.size() > 1) {
    std::cout << FormatCut(kMessageChars, "  PCR segments:  %d\n", static_cast<int>(job.segments.size()));
    // The pace map's segments are read with the same index as the job's, so both lists must keep
    // the same order and length.
    for (std::size_t j = 0; j < job.segments.size(); ++j)
      std::cout << "    " << SegmentText(job.segments[j]) << ", auto "
                << AutoPick(pace.segments[j]) << "\n";
  }
  std::cout << FormatCut(kMessageChars,
                         "  PCR deviation: max %.3f ms, p99 %.3f ms from the average rate\n",
                         pace.max_deviation_ms, pace.p99_deviation_ms)
            << "  pacing:        auto picks " << (Pace_FollowsPcrs(pace, PaceMode::kAuto) ? "pcr" : "constant")
            << "\n";
  PrintPrograms(job);
  std::cout << "  PIDs:\n";
  for (int pid = 0; pid < kPidCount; ++pid) {
    const t_pid_info& info = job.pids[pid];
    if (info.state == PidState::kAbsent) continue;
    std::cout << FormatCut(kMessageChars, "    0x%04X (%d): %s, %lld restamp entries", pid, pid,
                           StateName(info.state), static_cast<long long>(info.count))
              << PidClockText(job, pid) << "\n";
  }
  std::string note = Stream_SeamlessNote(job);
  // Indents the note's further lines to match the first. The step of 3 passes the newline and the
  // two spaces just written; without it, find would return the same newline again and the loop
  // would not end.
  for (std::size_t at = 0; (at = note.find('\n', at)) != std::string::npos; at += 3)
    note.replace(at, 1, "\n  ");
  std::cout << "  " << note << "\n";
}

// Unlike the text output, this lists the segments even when there is just one, so a reader of the
// JSON needs no special case.
Json SegmentsJson(const t_stream_timing& job, const t_pace_map& pace) {
  Json segments = Json::array();
  for (std::size_t j = 0; j < job.segments.size(); ++j) {
    const t_pcr_segment& s = job.segments[j];
    Json segment;
    segment["begin"] = s.begin;
    segment["end"] = s.end;
    segment["mbit_per_s"] = Json_Rounded(SegmentMbps(s), 6);
    segment["played_s"] = Json_Rounded(static_cast<double>(s.played_ticks) / kPcrHz, 6);
    segment["step_s"] = Json_Rounded(static_cast<double>(s.step_ticks) / kPcrHz, 6);
    segment["pcrs"] = s.pcrs;
    segment["auto"] = AutoPick(pace.segments[j]);
    segments.push_back(std::move(segment));
  }
  return segments;
}

// Each PCR PID's clock with its programs, segments and the PIDs that follow it.
Json ProgramsJson(const t_stream_timing& job) {
  Json clocks = Json::array();
  for (std::size_t k = 0; k < job.clocks.size(); ++k) {
    const ClockUsers users = UsersOf(job, k);
    Json clock;
    clock["pcr_pid"] = job.clocks[k].pcr_pid;
    // A JSON boolean, true for the first clock alone.
    clock["paces"] = k == 0;
    Json numbers = Json::array();
    Json pmts = Json::array();
    for (const t_program* program : users.programs) {
      numbers.push_back(program->number);
      pmts.push_back(program->pmt_pid);
    }
    clock["program_numbers"] = std::move(numbers);
    clock["pmt_pids"] = std::move(pmts);
    clock["clock_step_s"] = Json_Rounded(LoopStepSeconds(job.clocks[k]), 6);
    Json segments = Json::array();
    for (const t_pcr_segment& s : Stream_ClockSegments(job, k)) {
      segments.push_back({{"begin", s.begin},
                          {"end", s.end},
                          {"step_s", Json_Rounded(static_cast<double>(s.step_ticks) / kPcrHz, 6)},
                          {"pcrs", s.pcrs}});
    }
    clock["segments"] = std::move(segments);
    clock["pids"] = users.pids;
    clocks.push_back(std::move(clock));
  }
  return clocks;
}

Json PidsJson(const t_stream_timing& job) {
  Json pids = Json::array();
  for (int pid = 0; pid < kPidCount; ++pid) {
    const t_pid_info& info = job.pids[pid];
    if (info.state == PidState::kAbsent) continue;
    std::int64_t pcrs = 0;
    // Entries of kind 0 are PCRs, and the comparison adds 1 for each. The rest are counted as
    // PTS/DTS entries by subtraction: 2 of kind 0 among 5 give 2 and 3.
    for (std::int64_t i = 0; i < info.count; ++i) pcrs += info.restamps[i].kind == 0;
    Json entry;
    entry["pid"] = pid;
    // Written as the enum's number, so reordering PidState changes the meaning of the output for
    // its readers.
    entry["state"] = static_cast<int>(info.state);
    entry["pcr_entries"] = pcrs;
    entry["pts_dts_entries"] = info.count - pcrs;
    // The two span fields are left out, not set to zero, for a PID without a span.
    if (const t_pid_span* s = SpanOf(job, pid)) {
      entry["span_s"] = Json_Rounded(static_cast<double>(s->span_ticks) / kPcrHz, 6);
      entry["overhang_s"] = Json_Rounded(static_cast<double>(s->overhang_ticks) / kPcrHz, 6);
    }
    pids.push_back(std::move(entry));
  }
  return pids;
}

Json ResultJson(const Result& r) {
  Json out;
  out["file"] = r.file;
  // A failed file yields only its name, ok = false and the two error texts, so a reader has to
  // test "ok" before using any figure.
  if (!r.error.empty()) {
    out["ok"] = false;
    out["error_title"] = r.error_title;
    out["error"] = r.error;
    return out;
  }
  const t_stream_timing& job = *r.job;
  const t_pace_map pace = Pace_Build(job);
  out["ok"] = true;
  out["packet_size"] = job.packet_size;
  out["loop_start"] = job.loop_start;
  out["loop_end"] = job.loop_end;
  out["byte_rate"] = job.byte_rate;
  out["mbit_per_s"] = Json_Rounded(job.byte_rate / 125'000.0, 6);
  out["loop_duration_s"] = Json_Rounded(LoopSeconds(job), 6);
  // Taken from the pace map, while loop_duration_s comes from the job's PCR-derived loop; the two
  // can differ.
  out["played_duration_s"] = Json_Rounded(static_cast<double>(pace.loop_ticks) / kPcrHz, 6);
  out["pcr_pid"] = job.pcr_pid;
  out["not_seamless_reason"] = job.not_seamless_reason;
  out["note"] = Stream_SeamlessNote(job);
  out["pcr_deviation_max_ms"] = Json_Rounded(pace.max_deviation_ms, 3);
  out["pcr_deviation_p99_ms"] = Json_Rounded(pace.p99_deviation_ms, 3);
  out["pacing"] = Pace_FollowsPcrs(pace, PaceMode::kAuto) ? "pcr" : "constant";
  out["segments"] = SegmentsJson(job, pace);
  out["pids"] = PidsJson(job);
  out["programs"] = ProgramsJson(job);
  return out;
}

}  // namespace

void AddAnalyzeCommand(CLI::App& app) {
  struct Args {
    std::vector<std::string> files;
    bool json = false;
  };
  // The option parser keeps references to these fields and fills them after this function has
  // returned. The callback's copy of the shared pointer keeps them alive until then.
  auto args = std::make_shared<Args>();
  auto* cmd = app.add_subcommand("analyze", "Analyse transport-stream files as a start would");
  cmd->add_option("files", args->files, "Transport-stream files")->required();
  cmd->add_flag("--json", args->json, "Machine-readable output");
  cmd->callback([args] {
    bool failed = false;
    Json json = Json::array();
    for (const std::string& file : args->files) {
      const Result r = AnalyseFile(file);
      // Accumulates over the files: one failure does not stop the rest from being analysed, but it
      // makes the exit code 1.
      failed |= !r.error.empty();
      if (args->json) {
        json.push_back(ResultJson(r));
      } else {
        PrintText(r);
      }
      // Empties stdout before the error goes to stderr, so that on a terminal the message follows
      // its own file's lines.
      std::cout << std::flush;
      // Sent in JSON mode too, where stdout then still holds nothing but the document.
      if (!r.error.empty()) std::cerr << r.error << std::endl;
    }
    // One array for the whole run, even for a single file, written after the last file so that it
    // is a complete document.
    if (args->json) std::cout << Json_Text(json) << "\n";
    CliExitCode() = failed ? 1 : 0;
  });
}
