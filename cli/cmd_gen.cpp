/*
 * Turns command-line options into synthetic transport-stream files. The parser fills one GenArgs,
 * which RunGen checks and then routes to a demo set, a single stream or a multiplex of several
 * programs. A single stream goes through BuildOptions, which translates the arguments into
 * tsgen::Options, while a multiplex is built whole in memory before it is written. Failures travel
 * upwards as strings, with empty meaning success, and RunGen alone prints them and sets the exit
 * code.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "table/stream_set.h"
#include "ts/packet.h"
#include "tsgen/multiplex.h"
#include "tsgen/tsgen.h"

namespace {

struct GenArgs {
  std::string output;
  std::string demo_dir;
  int packet_size = 188;
  double rate_mbps = 8.0;
  double seconds = 2.0;
  std::uint64_t garbage = 0;
  std::uint64_t partial = 0;
  std::vector<int> pcr_pids;
  double pcr_interval_ms = 40.0;
  bool pcr_wrap = false;
  double swing_ms = 0.0;
  double swing_period_s = 1.0;
  double jitter_ms = 0.0;
  bool audio = false;
  std::string audio_codec;  ///< framed audio instead: "mp2", "aac" (ADTS) or "ac3"
  int sample_rate = 48000;
  int frames_per_pes = 1;
  bool video = false;
  bool broadcast = false;
  bool no_psi = false;
  std::int64_t scrambled = -1;
  std::int64_t lost_sync = -1;
  bool pes_crc = false;
  bool straddle = false;
  std::uint32_t seed = 1;
  int programs = 1;
  int splice_program = 0;  ///< 1-based; 0 none
  double splice_step_s = -81.5;
};

tsgen::Options BuildOptions(const GenArgs& a) {
  // Megabits per second become bytes per second: the default 8.0 gives 8.0 * 1e6 / 8 = 1,000,000.
  const double byte_rate = a.rate_mbps * 1e6 / 8;
  tsgen::Options o;
  // --audio-codec does not count as a choice here: given alone it adds its PID to the
  // broadcast-like preset. --broadcast wins over --audio and --video.
  if (a.broadcast || (!a.audio && !a.video)) {
    o = tsgen::BroadcastLike(byte_rate, a.seconds);
  } else {
    o.byte_rate = byte_rate;
    o.duration_s = a.seconds;
    if (a.video) o.pes.push_back(tsgen::VideoPes(0x100, a.audio ? 0.7 : 0.8));
    // Naming a codec replaces the plain audio, so --audio --audio-codec aac gives PID 0x103 and no
    // 0x101.
    if (a.audio && a.audio_codec.empty()) o.pes.push_back(tsgen::AudioPes(0x101, 0xC0, 384));  // 128 kbit/s
  }
  if (!a.audio_codec.empty()) {
    // The option check admits three names only, so what is neither aac nor ac3 here is mp2.
    const tsgen::AudioCodec codec = a.audio_codec == "aac"   ? tsgen::AudioCodec::kAdts
                                    : a.audio_codec == "ac3" ? tsgen::AudioCodec::kAc3
                                                             : tsgen::AudioCodec::kLayer2;
    // About 128 kbit/s whatever the codec.
    const int frame_bytes = static_cast<int>(16'000.0 * tsgen::FramedAudioPes(0, codec, a.sample_rate, 1, 1).interval_s);
    // The stream built for frame_bytes is a probe, made only to read the interval of one frame.
    // 128 kbit/s is 16,000 bytes a second, so an AAC frame of 1024 samples at 48000 Hz lasts 21.33
    // ms and gets 341 bytes, the fraction being cut.
    o.pes.push_back(tsgen::FramedAudioPes(0x103, codec, a.sample_rate, a.frames_per_pes, frame_bytes));
  }
  // The settings from here on go over whichever base was chosen. They must follow the branch
  // above, since assigning the preset replaces the whole of o.
  o.packet_size = a.packet_size;
  o.garbage_prefix = a.garbage;
  o.trailing_partial = a.partial;
  // Without --pcr-pid the PIDs already in o stay as they are.
  if (!a.pcr_pids.empty()) o.pcr_pids = a.pcr_pids;
  o.pcr_interval_s = a.pcr_interval_ms / 1000;
  if (a.pcr_wrap) {
    // Half-way through the file the PCR passes 2^33 * 300.
    const double half = std::min(a.seconds * kPcrHz / 2, static_cast<double>(kPcrWrapTicks - 1));
    // Starts half the play time before the wrap: at 27 MHz, 2 s of play start 27,000,000 ticks
    // below it. The two clamps keep the distance between 1 and kPcrWrapTicks - 1, so the start is
    // a valid PCR, neither negative nor the wrap value itself, however short or long the file.
    o.pcr_start_ticks = kPcrWrapTicks - std::llround(std::max(half, 1.0));
  }
  o.pcr_swing_s = a.swing_ms / 1000;
  o.pcr_swing_period_s = a.swing_period_s;
  o.pcr_jitter_s = a.jitter_ms / 1000;
  o.psi = !a.no_psi;
  o.scrambled_packet = a.scrambled;
  o.lost_sync_packet = a.lost_sync;
  o.straddle_header = a.straddle;
  o.seed = a.seed;
  // Runs after the last push_back so that the preset's PIDs and the framed audio get the flag too.
  for (tsgen::PesPid& p : o.pes) p.pes_crc = a.pes_crc;
  return o;
}

// Several broadcast-like programs, one of them spliced.
std::vector<std::uint8_t> MultiplexBytes(const GenArgs& a) {
  // The option counts programs from 1 and the generator from 0, so program 1 becomes index 0 and
  // "none" becomes -1.
  std::vector<tsgen::Program> programs = tsgen::BroadcastPrograms(
      a.programs, a.rate_mbps * 1e6 / 8, a.seconds, a.splice_program - 1, a.splice_step_s);
  for (tsgen::Program& p : programs) {
    p.options.packet_size = a.packet_size;
    // Shifts the seeds instead of setting them, so programs that differ in seed still do. The
    // default seed 1 adds nothing; seed 5 adds 4 to each.
    p.options.seed += a.seed - 1;
  }
  return tsgen::Multiplex(programs);
}

// The flush is checked here because the deleter drops the result of fclose, and a full disk may
// show only when buffered bytes go out. A failed fopen leaves f null, which ends the test at once
// and is not passed to fclose.
bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  return f && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size() &&
         std::fflush(f.get()) == 0;
}

// Returns an error message, empty on success.
std::string Write(const std::string& path, const tsgen::Options& o,
                  const GenArgs* multiplex = nullptr) {
  try {
    // Cleared first, so that a value left by some earlier call is not reported as the cause. If it
    // is still 0 after a failure, the message falls back to "write failed".
    errno = 0;
    const bool written =
        multiplex ? WriteBytes(path, MultiplexBytes(*multiplex)) : tsgen::WriteFile(path, o);
    if (!written)
      return "cannot write " + path + ": " + (errno ? std::strerror(errno) : "write failed");
  } catch (const std::invalid_argument& e) {
    return e.what();
  } catch (const std::bad_alloc&) {
    // Chiefly for the multiplex, which is held in memory as one vector: 100 Mbit/s for an hour is
    // 45 GB.
    return "not enough memory for a stream this large";
  }
  return {};
}

// Writes one file per packet size, then a stream set that lists them. The first error ends the
// run, and files written before it stay on disk.
std::string RunDemo(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "cannot create " + dir + ": " + ec.message();
  struct Demo {
    int packet_size;
    double mbps;
  };
  // Order of the sizes is the order an analyser tries them.
  const Demo demos[] = {{188, 3.0}, {204, 2.5}, {208, 3.5}, {192, 2.0}};
  // Counts up with each file, so the four demos get seeds 1 to 4 and each run uses the same ones.
  std::uint32_t seed = 1;
  std::vector<t_main_gui_table_row> rows;
  for (const Demo& d : demos) {
    const double seconds = 3.0;
    tsgen::Options o = tsgen::BroadcastLike(d.mbps * 1e6 / 8, seconds);
    o.packet_size = d.packet_size;
    o.seed = seed++;
    const std::string path =
        (std::filesystem::path(dir) / ("demo_" + std::to_string(d.packet_size) + ".trp")).string();
    if (std::string error = Write(path, o); !error.empty()) return error;
    std::printf("wrote %s: %d-byte packets, %.1f Mbit/s, %.1f s, %ju bytes\n", path.c_str(),
                d.packet_size, d.mbps, seconds,
                static_cast<std::uintmax_t>(std::filesystem::file_size(path, ec)));
    t_main_gui_table_row row;
    // Taken before the push_back, hence the + 1: the first row is 1. The port below follows from
    // it, 10001 for the first demo to 10004 for the last.
    row.row = static_cast<std::int32_t>(rows.size()) + 1;
    row.alias = "Demo " + std::to_string(d.packet_size);
    // An absolute path keeps the set usable from another working directory.
    row.ts_file = std::filesystem::absolute(path, ec).string();
    row.port = std::to_string(10000 + row.row);
    rows.push_back(row);
  }
  // A stream set of the demo streams, sent to this machine.
  const std::filesystem::path set = std::filesystem::path(dir) / "demo.brn";
  std::string error;
  if (!StreamSet_WriteFile(set, "127.0.0.1", rows, error)) return error;
  std::printf("wrote %s: %zu streams to 127.0.0.1\n", set.string().c_str(), rows.size());
  return {};
}

// The demo is tried first and brings its own rates and lengths, so the checks below apply only to
// a file named with -o.
void RunGen(const GenArgs& a) {
  std::string error;
  if (!a.demo_dir.empty()) {
    error = RunDemo(a.demo_dir);
  } else if (a.output.empty()) {
    error = "give -o FILE or --demo DIR";
  } else if (!(a.rate_mbps > 0) || !(a.seconds > 0) || !(a.pcr_interval_ms > 0)) {
    // Written as !(x > 0) and not as x <= 0, so that NaN, which fails every comparison, is refused
    // as well.
    error = "--rate-mbps, --seconds and --pcr-interval-ms must be positive";
  } else if (a.splice_program > a.programs) {
    // The option's own range check cannot see --programs, so the two are compared here: program 3
    // of 2 is refused, while the default 0 passes.
    error = "--splice-program names a program beyond --programs";
  } else {
    // A splice needs the multiplex path even with a single program. When the pointer is set, Write
    // takes everything from the arguments and leaves the built options unused.
    error = Write(a.output, BuildOptions(a), a.programs > 1 || a.splice_program > 0 ? &a : nullptr);
    if (error.empty()) std::printf("wrote %s\n", a.output.c_str());
  }
  if (!error.empty()) {
    std::fprintf(stderr, "tavrel-cli gen: %s\n", error.c_str());
    // Touched only on failure, so a successful run leaves the exit code as it was.
    CliExitCode() = 1;
  }
}

}  // namespace

// The options are bound to fields of args, which are filled only when the command line is parsed,
// after this function has returned. The callback's copy of the shared pointer keeps them alive
// until then.
void AddGenCommand(CLI::App& app) {
  auto args = std::make_shared<GenArgs>();
  auto* cmd = app.add_subcommand("gen", "Write test transport streams");
  auto* out = cmd->add_option("-o,--output", args->output, "File to write");
  cmd->add_option("--demo", args->demo_dir, "Write the demo streams into this directory")
      ->excludes(out);
  cmd->add_option("--packet-size", args->packet_size, "188, 192, 204 or 208")
      ->capture_default_str();
  cmd->add_option("--rate-mbps", args->rate_mbps, "Transport rate, Mbit/s")->capture_default_str();
  cmd->add_option("--seconds", args->seconds, "Play time")->capture_default_str();
  cmd->add_option("--garbage", args->garbage, "Junk bytes before the first packet");
  cmd->add_option("--partial", args->partial, "Bytes of a cut-off packet at the end");
  cmd->add_option("--pcr-pid", args->pcr_pids,
                  "PID carrying PCRs (repeatable; first is the PMT's)");
  cmd->add_option("--pcr-interval-ms", args->pcr_interval_ms, "Time between PCRs")
      ->capture_default_str();
  cmd->add_flag("--pcr-wrap", args->pcr_wrap, "Let the PCR wrap half-way through the file");
  cmd->add_option("--swing-ms", args->swing_ms,
                  "A variable rate: the stream's clock swings this far around the constant rate");
  cmd->add_option("--swing-period", args->swing_period_s, "Seconds of one swing")
      ->capture_default_str();
  cmd->add_option("--jitter-ms", args->jitter_ms,
                  "Jitter on the PCRs alone, at random up to this far (a clock-recovery test file)");
  cmd->add_flag("--audio", args->audio, "An audio PID (0x101, bounded PES)");
  cmd->add_option("--audio-codec", args->audio_codec,
                  "A framed audio PID (0x103) of this codec: mp2, aac (ADTS) or ac3")
      ->check(CLI::IsMember({"mp2", "aac", "ac3"}));
  cmd->add_option("--sample-rate", args->sample_rate, "Of the framed audio: 48000, or 44100 for aac")
      ->capture_default_str();
  cmd->add_option("--frames-per-pes", args->frames_per_pes, "Audio frames in each PES packet")
      ->check(CLI::Range(1, 50))
      ->capture_default_str();
  cmd->add_flag("--video", args->video, "A video PID (0x100, unbounded PES with PTS and DTS)");
  cmd->add_flag("--broadcast", args->broadcast,
                "Video and two audio PIDs (the default without --audio/--video)");
  cmd->add_flag("--no-psi", args->no_psi, "Leave out PAT and PMT");
  cmd->add_option("--scrambled", args->scrambled,
                  "Mark the PES packet nearest this index scrambled");
  cmd->add_option("--lost-sync", args->lost_sync, "Break the sync byte of this packet index");
  cmd->add_flag("--pes-crc", args->pes_crc, "Carry the PES CRC field");
  cmd->add_flag("--straddle", args->straddle, "Split one PES header across two packets");
  cmd->add_option("--programs", args->programs,
                  "Broadcast-like programs side by side, each with its own PMT and PCR PID")
      ->check(CLI::Range(1, 15))  // the 16th program's PIDs would meet the PMTs at 0x1000
      ->capture_default_str();
  // The range starts at 1, so 0 cannot be typed and means only that the option was left out.
  cmd->add_option("--splice-program", args->splice_program,
                  "Splice this program (from 1) half-way: its PCR steps, with the "
                  "discontinuity_indicator")
      ->check(CLI::Range(1, 15));
  cmd->add_option("--splice-step-s", args->splice_step_s,
                  "How far the spliced program's clock steps")
      ->capture_default_str();
  cmd->add_option("--seed", args->seed, "Seed of the payload bytes")->capture_default_str();
  cmd->callback([args] { RunGen(*args); });
}
