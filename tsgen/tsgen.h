#pragma once
// Writes valid MPEG-2 transport streams with chosen features, for tests,
// benchmarks and the demo.

#include <cstdint>
#include <string>
#include <vector>

namespace tsgen {

/// How framed audio is coded (with `es_start_codes`).
enum class AudioCodec {
  kLayer2,  ///< MPEG-1 Layer II, 1152 samples at 48 kHz
  kAdts,    ///< AAC LC in ADTS, 1024 samples at 48 or 44.1 kHz
  kAc3,     ///< AC-3, 1536 samples at 48 kHz (stream_id 0xBD)
};

/// An elementary stream carried in PES packets.
struct PesPid {
  int pid = 0x101;
  std::uint8_t stream_id = 0xC0;  ///< 0xC0 audio (bounded), 0xE0 video (unbounded)
  bool unbounded = false;         ///< PES_packet_length 0 (only for stream_id >= 0xE0)
  bool with_dts = false;          ///< PTS and DTS (DTS = PTS - dts_lead_ticks)
  int payload_bytes = 2000;       ///< ES bytes per PES packet (bounded) or per frame (unbounded)
  double interval_s = 0.024;      ///< time between PES packets (one PES per frame)
  double share = 0.0;             ///< share of the multiplex bytes; 0 = just enough for its PES
  bool pes_crc = false;           ///< set PES_CRC_flag (and carry the 2 CRC bytes)
  /// Frame the ES like a real one: video gets sequence (00 00 01 B3), GOP and
  /// picture (00 00 01 00) headers, grey slices and user data; audio gets whole
  /// MPEG-1 Layer II frames (payload_bytes rounded down to them).
  bool es_start_codes = false;
  AudioCodec codec = AudioCodec::kLayer2;
  int sample_rate = 48000;
  /// Audio frames per PES packet; 0: as many as `payload_bytes` needs.
  int frames_per_pes = 0;
};

struct Options {
  int packet_size = 188;           ///< 188, 192, 204 or 208 bytes between packets
  double byte_rate = 1'000'000.0;  ///< constant transport rate, bytes per second
  double duration_s = 1.0;         ///< play time of the whole packets
  std::uint64_t garbage_prefix = 0;    ///< bytes before the first packet
  std::uint64_t trailing_partial = 0;  ///< bytes of a cut-off packet at the end (< packet_size)
  std::vector<int> pcr_pids = {0x100};  ///< first one is the PMT's PCR PID; each gets PCRs
  double pcr_interval_s = 0.04;
  /// A variable-rate file: its clock (PCRs and PES schedule) runs up to this
  /// far (seconds) ahead of and behind the constant rate, in a sine of
  /// `pcr_swing_period_s`.
  double pcr_swing_s = 0.0;
  double pcr_swing_period_s = 1.0;
  /// Jitter put on purpose on the PCRs alone (a clock-recovery test file):
  /// each PCR up to this far (seconds) off, at random, around its time.
  double pcr_jitter_s = 0.0;
  std::int64_t pcr_start_ticks = 0;  ///< first PCR (27 MHz); near 2^33*300 to wrap in the file
  std::int64_t pts_start_ticks = 0;  ///< first PTS (90 kHz); defaults to the first PCR / 300 + 0.5 s
  std::vector<PesPid> pes;           ///< elementary streams (PAT/PMT list them)
  bool psi = true;                   ///< PAT on PID 0 and PMT on `pmt_pid`, every 0.1 s
  int pmt_pid = 0x1000;
  int program_number = 1;
  std::int64_t scrambled_packet = -1;  ///< index of a packet whose scrambling bits are set
  std::int64_t lost_sync_packet = -1;  ///< index of a packet whose sync byte is not 0x47
  bool straddle_header = false;  ///< one PES header split across two packets of its PID
  int straddle_frame = 1;        ///< which PES packet of the first PES PID is split (from 0)
  /// The packet that continues the split header carries a PCR (the first PES
  /// PID must then be a PCR PID).
  bool straddle_with_pcr = false;
  std::uint32_t seed = 1;        ///< payload bytes are pseudo-random from this seed
};

/// A bounded audio stream: one PES of `payload_bytes` every 24 ms, PTS only.
PesPid AudioPes(int pid, std::uint8_t stream_id, int payload_bytes);

/// Framed audio whose PES packets follow one another without a gap:
/// `frames_per_pes` frames of about `frame_bytes` each, a PES packet every
/// `frames_per_pes` frame durations.
PesPid FramedAudioPes(int pid, AudioCodec codec, int sample_rate, int frames_per_pes,
                      int frame_bytes);

/// An unbounded video stream at 25 frames/s with PTS and DTS and real ES
/// framing, carrying `share` of the multiplex bytes.
PesPid VideoPes(int pid, double share);

/// The stream's bytes.
std::vector<std::uint8_t> Generate(const Options& options);

/// Writes the stream to `path`; returns false (with errno set) when the file
/// cannot be written. Both throw std::invalid_argument for impossible options.
bool WriteFile(const std::string& path, const Options& options);

/// Recordings joined one after the other (files put end to end, an ad
/// splice): each part from its own options (its own rate, its own PCR start),
/// all with one packet size and PCR PID. With `indicator`, the first PCR of
/// every part after the first carries the discontinuity_indicator.
std::vector<std::uint8_t> Splice(const std::vector<Options>& parts, bool indicator);

/// `payload` (headers, mostly) as the payload of each of `pids` PIDs, one
/// packet of each in turn, timed by PCRs at 80 Mbit/s: a file made for the
/// analysis to hold as much as it can.
std::vector<std::uint8_t> HeaderFlood(int pids, const std::vector<std::uint8_t>& payload);

/// `count` copies of `bytes`, back to back.
std::vector<std::uint8_t> Repeated(const std::vector<std::uint8_t>& bytes, int count);

/// A typical broadcast programme: video ~85 % of the bytes, two audio PIDs,
/// PAT/PMT, PCR every 40 ms.
Options BroadcastLike(double byte_rate, double duration_s);

}  // namespace tsgen
