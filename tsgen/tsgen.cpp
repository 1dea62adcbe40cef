/*
 * Builds MPEG transport streams in memory from an Options value, for feeding to code that reads
 * them. Run in Generator validates the options, lets Prepare fix the PES sizes and the PSI
 * packets, then fills packet slots in ascending order, with time derived from the slot number.
 * WriteSlot gives a slot to a due PCR first, then to PAT or PMT, then to the PES with the earliest
 * due frame, and otherwise to a null packet. Slots share the continuity counters, the random
 * generator and the half-sent PES packets, so they can't be written out of order. The free
 * functions wrap Generate, join or repeat finished streams, and fill in common option sets.
 */
#include "tsgen/tsgen.h"

#include "tsgen/audio_frames.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "ts/clocks.h"
#include "ts/packet.h"

namespace tsgen {

namespace {

constexpr int kPatPid = 0;
// The bytes left after the 4-byte packet header, shared by adaptation field and payload.
constexpr int kPayloadRoom = kTsPacketBytes - 4;
constexpr int kPcrFieldBytes = 8;  // adaptation length, flags, 6 PCR bytes
// PTS and DTS are 33-bit counters at 90 kHz, so they wrap to zero after about 26.5 hours.
constexpr std::int64_t kPtsWrapTicks = std::int64_t{1} << 33;
constexpr std::int64_t kDtsLeadTicks = 3600;  // one 25 Hz frame of reordering
// Half a second at 90 kHz. Applies when the options leave the first PTS at zero and it is derived
// from the first PCR.
constexpr std::int64_t kPtsAfterPcrTicks = 45000;
constexpr double kPsiIntervalS = 0.1;
// Start code, stream_id, length, two flag bytes, header length and the first
// PTS byte: the rest of the time stamps fall into the PID's next packet.
constexpr int kStraddleHeadBytes = 10;
// Slack for comparing slot times with due times built by repeated addition.
constexpr double kTimeSlackS = 1e-9;
// Guards against options that would ask for more memory than a test machine has.
constexpr std::uint64_t kMaxOutputBytes = std::uint64_t{16} << 30;
// 32 entries of 5 bytes take 160 bytes; with the 12-byte head, the 4-byte CRC and the pointer byte
// that makes 177 of the 184 available.
constexpr std::size_t kMaxPesPids = 32;  // what one PMT section packet can list

// Setting the top bit of every other byte keeps two zero bytes from meeting,
// so random payload never holds a start code (nor starts with 0x00 or 0x01).
constexpr std::uint64_t kNoStartCodeMask =
    std::endian::native == std::endian::little ? 0x0080008000800080ULL : 0x8000800080008000ULL;

// Video frames open like a real elementary stream, so that probing tools
// decode them: a sequence header (176x144, 25 Hz), a GOP header, an I-picture
// of grey macroblocks, then user data that carries the random filler.
constexpr int kVideoMbColumns = 11;
// 11 by 9 macroblocks of 16 pixels give the 176x144 picture; change these together with the
// sequence header.
constexpr int kVideoMbRows = 9;
constexpr std::uint8_t kSequenceAndGop[] = {0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00, 0x90,
                                            0x13, 0xFF, 0xFF, 0xE0, 0xA0, 0x00, 0x00,
                                            0x01, 0xB8, 0x00, 0x08, 0x00, 0x40};
constexpr int kPictureHeaderBytes = 8;
constexpr std::uint8_t kUserDataStart[] = {0x00, 0x00, 0x01, 0xB2};

// Collects bits with the most significant first. While m_bit is 0, the next Put opens a new zero
// byte, so unused low bits of the last byte read as zero.
class BitWriter {
 public:
  // On an empty writer, Put(0b11, 2) leaves 0xC0; Put(0b10010, 5) after it turns that byte into
  // 0xE4.
  void Put(std::uint32_t value, int bits) {
    for (int b = bits - 1; b >= 0; --b) {
      if (m_bit == 0) m_bytes.push_back(0);
      if ((value >> b) & 1) m_bytes.back() |= static_cast<std::uint8_t>(0x80 >> m_bit);
      m_bit = (m_bit + 1) & 7;
    }
  }
  // Adds no byte by itself: the next Put sees m_bit at 0 and opens one. Calling it on a byte
  // boundary changes nothing.
  void Align() { m_bit = 0; }
  std::vector<std::uint8_t>& Bytes() { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
  int m_bit = 0;
};

// Every macroblock intra, every DC difference zero, every block empty.
std::vector<std::uint8_t> GreySlices() {
  BitWriter w;
  for (int row = 0; row < kVideoMbRows; ++row) {
    // The slice start code: 00 00 01 followed by the row counted from 1, so the codes run from 01
    // to 09.
    w.Put(0x00000100u | static_cast<std::uint32_t>(row + 1), 32);
    w.Put(8, 5);  // quantiser_scale
    w.Put(0, 1);  // extra_bit_slice
    for (int mb = 0; mb < kVideoMbColumns; ++mb) {
      w.Put(0b11, 2);                                 // address increment 1, type intra
      for (int y = 0; y < 4; ++y) w.Put(0b10010, 5);  // luma DC size 0, end of block
      for (int c = 0; c < 2; ++c) w.Put(0b0010, 4);   // chroma DC size 0, end of block
    }
    // Start codes must begin on a byte boundary. With 11 columns a slice takes 32 + 6 + 11 * 30 =
    // 368 bits, exactly 46 bytes, so this matters once the column count changes.
    w.Align();
  }
  // Bytes() returns a reference, so without the move the vector would be copied out of the local
  // writer.
  return std::move(w.Bytes());
}

// The fixed opening of a video frame, built on the first call and shared afterwards: 20 + 8 + 9 *
// 46 + 4 = 446 bytes. StartFrame copies it and then overwrites the picture header gap in its own
// copy.
const std::vector<std::uint8_t>& VideoFrameStart() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> v(std::begin(kSequenceAndGop), std::end(kSequenceAndGop));
    v.resize(v.size() + kPictureHeaderBytes);  // filled per frame
    const std::vector<std::uint8_t> slices = GreySlices();
    v.insert(v.end(), slices.begin(), slices.end());
    v.insert(v.end(), std::begin(kUserDataStart), std::end(kUserDataStart));
    return v;
  }();
  return bytes;
}

// Fills the 8 bytes that VideoFrameStart leaves open. The 10-bit temporal_reference is split 8 +
// 2: frame 5 gives p[4] = 0x01 and p[5] = 0x4F.
void WritePictureHeader(std::uint8_t* p, std::int64_t frame) {
  const auto temporal_reference = static_cast<unsigned>(frame % 1024);
  p[0] = 0;
  p[1] = 0;
  p[2] = 1;
  p[3] = 0x00;
  p[4] = static_cast<std::uint8_t>(temporal_reference >> 2);
  // I-picture, vbv_delay 0xFFFF, extra_bit_picture 0
  p[5] = static_cast<std::uint8_t>(((temporal_reference & 3) << 6) | 0x0F);
  p[6] = 0xFF;
  p[7] = 0xF8;
}

bool IsAudio(std::uint8_t stream_id) {
  return stream_id >= 0xC0 && stream_id < 0xE0;
}

// AC-3 travels under the private stream_id 0xBD, so the stream_id alone can't identify it and the
// codec is checked too. Without es_start_codes the payload stays random filler.
bool IsFramedAudio(const PesPid& p) {
  return p.es_start_codes && (IsAudio(p.stream_id) || p.codec == AudioCodec::kAc3);
}

// The same seed gives the same sequence, which makes streams reproducible. Values depend on the
// order of the draws, so an added or moved call to Next changes the bytes drawn after it.
class Xorshift {
 public:
  explicit Xorshift(std::uint64_t seed) : m_state(0x9E3779B97F4A7C15ULL ^ seed) {}
  std::uint64_t Next() {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 7;
    m_state ^= m_state << 17;
    return m_state;
  }

 private:
  std::uint64_t m_state;
};

// A tail shorter than 8 bytes still uses up a whole draw: 20 bytes take two full words and the
// first 4 bytes of a third. Words start at even offsets, so the masked pattern runs on unbroken
// across them.
void FillPayload(Xorshift& rng, std::uint8_t* dst, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t w = rng.Next() | kNoStartCodeMask;
    std::memcpy(dst + i, &w, 8);
  }
  if (i < n) {
    const std::uint64_t w = rng.Next() | kNoStartCodeMask;
    std::memcpy(dst + i, &w, n - i);
  }
}

// Polynomial 0x1021, start value 0xFFFF, most significant bit first, no final inversion. Zero
// bytes of input give 0xFFFF, the same value PesStream starts with.
std::uint16_t Crc16Ccitt(const std::uint8_t* data, std::size_t n) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
    for (int b = 0; b < 8; ++b)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// The codec tests must come first: ADTS audio uses a stream_id from the 0xC0 range and would
// otherwise be listed as MPEG-2 audio.
std::uint8_t StreamType(const PesPid& p) {
  const std::uint8_t stream_id = p.stream_id;
  if (p.es_start_codes && p.codec == AudioCodec::kAdts) return 0x0F;
  if (p.es_start_codes && p.codec == AudioCodec::kAc3) return 0x81;
  if (stream_id >= 0xE0) return 0x02;  // MPEG-2 video
  if (stream_id >= 0xC0) return 0x04;  // MPEG-2 audio
  return 0x06;                         // private data in PES
}

// Five bytes per time stamp and two for the CRC, so DTS plus CRC gives 12 and a 21-byte header.
// Prepare sizes the packet with this and StartFrame writes by it; if they disagree, the payload
// starts at the wrong offset.
int HeaderDataBytes(const PesPid& p) {
  return (p.with_dts ? 10 : 5) + (p.pes_crc ? 2 : 0);
}

std::string PidText(int pid) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(pid));
  return buf;
}

[[noreturn]] void Fail(const std::string& message) {
  throw std::invalid_argument(message);
}

// The sending state of one PES PID. When pos equals the size of `pes`, nothing is pending and the
// next frame may start; pos 0 with a filled `pes` means the next packet carries the payload unit
// start flag.
struct PesStream {
  PesPid cfg;
  int header_bytes = 0;  // 9 + header data
  int payload_bytes = 0;
  int es_frame_bytes = 0;       // audio frame size when the payload is framed
  std::int64_t next_frame = 0;  // frames started so far
  // Due time of the PES in `pes`, by which WriteSlot picks the most urgent stream.
  double current_due_s = 0.0;
  std::vector<std::uint8_t> pes;  // the PES being sent
  std::size_t pos = 0;            // bytes of `pes` already in packets
  // The first PES has no predecessor, so it carries this start value in its CRC field.
  std::uint16_t last_payload_crc = 0xFFFF;
  int split_at = 0;              // > 0: the next start packet carries only this many bytes
  std::int64_t quiet_slot = -1;  // slot in which this PID must stay silent
  bool pcr_on_continuation = false;  // the rest of a split header goes out with a PCR
};

// Good for one Run: the counters, due times and stream list are not reset. It keeps a reference to
// the options, which must outlive it.
class Generator {
 public:
  explicit Generator(const Options& o) : m_o(o), m_rng(o.seed) {}

  std::vector<std::uint8_t> Run();

 private:
  void Validate();
  void Prepare();
  void BuildPsi();
  double SlotSeconds(std::int64_t slot) const;
  std::int64_t PcrAt(std::int64_t slot) const;
  bool Ready(PesStream& s, double t);
  void StartFrame(PesStream& s);
  void WriteHeader(std::uint8_t* p, int pid, bool pusi, bool adaptation, bool payload);
  void WriteAdaptation(std::uint8_t* p, int size, bool with_pcr, std::int64_t slot);
  void WritePes(std::uint8_t* p, PesStream& s, std::int64_t slot, bool with_pcr);
  void WritePcrOnly(std::uint8_t* p, int pid, std::int64_t slot);
  void WriteSlot(std::uint8_t* p, std::int64_t slot);
  void Scramble(std::vector<std::uint8_t>& out) const;

  const Options& m_o;
  // Drawn from first for the garbage prefix, then for the payloads in the order frames start. PCR
  // jitter does not use it.
  Xorshift m_rng;
  std::int64_t m_packets = 0;
  std::int64_t m_pts_start = 0;
  std::vector<PesStream> m_streams;
  std::vector<int> m_pcr_stream;  // per PCR PID: index into m_streams or -1
  // Due time of the next PCR. Shares its index with m_pcr_stream and Options::pcr_pids.
  std::vector<double> m_next_pcr_s;
  double m_next_psi_s = 0.0;
  // Packets left of the current PSI pair: 2 means PAT next, 1 means PMT next, 0 means none
  // waiting.
  int m_psi_pending = 0;
  std::uint8_t m_pat[kTsPacketBytes] = {};
  std::uint8_t m_pmt[kTsPacketBytes] = {};
  // Continuity counters indexed by PID. PES, PCR-only and PSI packets go through the same table,
  // so packets of different kinds on one PID continue one count.
  std::vector<std::uint8_t> m_cc = std::vector<std::uint8_t>(kPidCount, 15);
  bool m_straddled = false;
};

// Throws on the first broken rule. It must run before Prepare, which divides by the rates and
// intervals checked here.
void Generator::Validate() {
  const Options& o = m_o;
  if (o.packet_size != 188 && o.packet_size != 192 && o.packet_size != 204 && o.packet_size != 208)
    Fail("packet size " + std::to_string(o.packet_size) + " is not one of 188, 192, 204, 208");
  // Written as !(x > 0) so that NaN is refused too; x <= 0 would let it through.
  if (!(o.byte_rate > 0) || !std::isfinite(o.byte_rate)) Fail("the byte rate must be positive");
  if (!(o.duration_s > 0) || !std::isfinite(o.duration_s)) Fail("the duration must be positive");
  if (o.trailing_partial >= static_cast<std::uint64_t>(o.packet_size))
    Fail("the trailing partial packet must be shorter than " + std::to_string(o.packet_size) +
         " bytes");
  if (o.pcr_start_ticks < 0) Fail("the first PCR must not be negative");
  // More would let a PCR fall behind the one before it.
  if (!(o.pcr_jitter_s >= 0) || !(o.pcr_jitter_s * 2 < o.pcr_interval_s))
    Fail("the PCR jitter must lie from 0 to below half the PCR interval");
  // A steeper swing would make the clock run backwards.
  if (!(o.pcr_swing_s >= 0) || !(o.pcr_swing_period_s > 0) ||
      o.pcr_swing_s * 2 * std::numbers::pi >= o.pcr_swing_period_s)
    Fail("the PCR swing must be below a sixth of its period");
  if (o.pts_start_ticks < 0) Fail("the first PTS must not be negative");
  if (o.psi && (o.pmt_pid < 0x10 || o.pmt_pid >= kNullPid || o.program_number < 1 ||
                o.program_number > 0xFFFF))
    Fail("the PMT PID or the program number is out of range");
  if (!o.pcr_pids.empty() && !(o.pcr_interval_s > 0)) Fail("the PCR interval must be positive");
  if (o.pes.size() > kMaxPesPids)
    Fail("at most " + std::to_string(kMaxPesPids) + " PES PIDs fit in the PMT");

  std::vector<bool> seen(kPidCount, false);
  // Has to run before a PID is used as an index into the kPidCount-sized tables, since it enforces
  // the range.
  auto check_pid = [&](int pid, const char* what) {
    if (pid < 0x10 || pid >= kNullPid || (o.psi && pid == o.pmt_pid))
      Fail(std::string(what) + " PID " + PidText(pid) + " is reserved or out of range");
  };
  for (const PesPid& p : o.pes) {
    check_pid(p.pid, "PES");
    if (seen[p.pid]) Fail("PES PID " + PidText(p.pid) + " is listed twice");
    seen[p.pid] = true;
    const bool known_id = p.stream_id == 0xBD || (p.stream_id >= 0xC0 && p.stream_id <= 0xEF);
    if (!known_id) Fail("stream_id " + PidText(p.stream_id) + " is not audio, video or private 1");
    if (p.unbounded && p.stream_id < 0xE0)
      Fail("PID " + PidText(p.pid) + ": only video (stream_id 0xE0..0xEF) may be unbounded");
    if (!(p.interval_s > 0) || !std::isfinite(p.interval_s))
      Fail("PID " + PidText(p.pid) + ": the PES interval must be positive");
    if (p.es_start_codes && !AudioRateSupported(p.codec, p.sample_rate))
      Fail("PID " + PidText(p.pid) + ": no frames of this codec at " + std::to_string(p.sample_rate) + " Hz");
    if (p.share < 0 || p.share >= 1) Fail("PID " + PidText(p.pid) + ": share must be in [0, 1)");
    if (p.share == 0 && p.payload_bytes <= 0)
      Fail("PID " + PidText(p.pid) + ": payload_bytes must be positive");
  }
  if (o.straddle_frame < 0) Fail("the straddled PES packet must not be negative");
  if (o.straddle_with_pcr &&
      (o.pes.empty() ||
       std::find(o.pcr_pids.begin(), o.pcr_pids.end(), o.pes.front().pid) == o.pcr_pids.end()))
    Fail("straddle_with_pcr needs the first PES PID among the PCR PIDs");
  // Kept apart from `seen` because a PID may carry both PES and PCR; the PCR then rides in that
  // PID's PES packets when one is ready.
  std::vector<bool> pcr_seen(kPidCount, false);
  for (int pid : o.pcr_pids) {
    check_pid(pid, "PCR");
    if (pcr_seen[pid]) Fail("PCR PID " + PidText(pid) + " is listed twice");
    pcr_seen[pid] = true;
  }
}

// Fixes the PES size of each stream for the whole run and adds up the packets per second they
// need, so that an overfull multiplex is refused before any output exists.
void Generator::Prepare() {
  const Options& o = m_o;
  const double slots_per_s = o.byte_rate / o.packet_size;
  // A PAT and a PMT every 0.1 s come to 20 packets per second.
  double needed_per_s = o.psi ? 2 / kPsiIntervalS : 0.0;
  for (const PesPid& p : o.pes) {
    PesStream s;
    s.cfg = p;
    s.header_bytes = 9 + HeaderDataBytes(p);
    if (p.share > 0) {
      // Whole packets per frame, less the room the PID's own PCRs take.
      const auto packets =
          std::max<std::int64_t>(1, std::llround(p.share * slots_per_s * p.interval_s));
      const bool carries_pcr =
          std::find(o.pcr_pids.begin(), o.pcr_pids.end(), p.pid) != o.pcr_pids.end();
      const double pcrs = carries_pcr ? std::ceil(p.interval_s / o.pcr_interval_s) : 0.0;
      const double room = static_cast<double>(packets * kPayloadRoom) - pcrs * kPcrFieldBytes;
      // With 10000 slots/s, share 0.5 and a 0.04 s interval, a frame gets 200 packets or 36800
      // bytes. One PCR takes 8 and a header with DTS 19, which leaves 36773. A share too small for
      // the header still yields 1 byte.
      s.payload_bytes = std::max(1, static_cast<int>(room) - s.header_bytes);
    } else {
      s.payload_bytes = p.payload_bytes;
    }
    if (IsFramedAudio(p)) {
      // Whole frames of one size; large payloads hold several.
      const int largest = AudioFrameBytes(p.codec, p.sample_rate, 1 << 30);
      // Without a fixed count, the payload is divided into as few frames as the largest size
      // permits, rounded up: 1000 bytes with a largest frame of 400 give 3 frames of about 333.
      // payload_bytes is then recomputed from the real frame size, so the configured value is a
      // target.
      const int frames = p.frames_per_pes > 0 ? p.frames_per_pes
                                              : (s.payload_bytes + largest - 1) / largest;
      s.es_frame_bytes = AudioFrameBytes(p.codec, p.sample_rate, s.payload_bytes / frames);
      s.payload_bytes = frames * s.es_frame_bytes;
    }
    // PES_packet_length leaves out the first 6 header bytes. A 14-byte header with 65527 payload
    // bytes gives 65535 and just fits.
    const std::int64_t pes_length = std::int64_t{s.header_bytes} - 6 + s.payload_bytes;
    if (!p.unbounded && pes_length > 0xFFFF)
      Fail("PID " + PidText(p.pid) + ": a bounded PES of " + std::to_string(s.payload_bytes) +
           " payload bytes exceeds PES_packet_length 65535");
    // Rounded up because a packet holds data of one PES at most: 14 + 576 = 590 bytes need 4
    // packets, the last of them mostly stuffing.
    const double packets = std::ceil(double(s.header_bytes + s.payload_bytes) / kPayloadRoom);
    needed_per_s += packets / p.interval_s;
    m_streams.push_back(std::move(s));
  }
  for (int pid : o.pcr_pids) {
    int index = -1;
    // PES PIDs are unique by now, so one stream at most matches; -1 stays for a PID that gets
    // PCR-only packets.
    for (std::size_t k = 0; k < m_streams.size(); ++k)
      if (m_streams[k].cfg.pid == pid) index = static_cast<int>(k);
    m_pcr_stream.push_back(index);
    m_next_pcr_s.push_back(0.0);
    needed_per_s += 1 / o.pcr_interval_s;  // a whole packet, or 8 bytes taken from one
  }
  // Compares averages over time. Clashes over a single slot are settled by the priorities in
  // WriteSlot.
  if (needed_per_s > slots_per_s) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "the PIDs need about %.0f packets/s but %.0f bytes/s in %d-byte packets "
                  "give only %.0f",
                  needed_per_s, o.byte_rate, o.packet_size, slots_per_s);
    Fail(buf);
  }
  // A PCR counts at 27 MHz, so dividing by 300 gives 90 kHz ticks. A first PCR of 27000000 becomes
  // 90000, and the PTS starts at 135000.
  m_pts_start =
      o.pts_start_ticks != 0
          ? o.pts_start_ticks % kPtsWrapTicks
          : ((o.pcr_start_ticks % kPcrWrapTicks) / 300 + kPtsAfterPcrTicks) % kPtsWrapTicks;
  // Must follow the loop above, because the PMT lists m_streams.
  if (o.psi) BuildPsi();
}

// Builds the PAT and PMT packets once. WriteSlot copies them and changes nothing but the
// continuity counter in the copy.
void Generator::BuildPsi() {
  auto start = [](std::uint8_t* p, int pid) {
    // The 0xFF fill also serves as the stuffing after the section's end.
    std::memset(p, 0xFF, kTsPacketBytes);
    p[0] = kTsSyncByte;
    p[1] = static_cast<std::uint8_t>(0x40 | (pid >> 8));
    p[2] = static_cast<std::uint8_t>(pid & 0xFF);
    p[3] = 0x10;
    p[4] = 0;  // pointer_field
  };
  auto finish = [](std::uint8_t* section, int body_bytes) {
    // section_length counts what follows its own field: the body less its first 3 bytes, plus 4
    // CRC bytes. The 12-byte PAT body gives 13.
    const int section_length = body_bytes - 3 + 4;
    section[1] = static_cast<std::uint8_t>(0xB0 | (section_length >> 8));
    section[2] = static_cast<std::uint8_t>(section_length & 0xFF);
    // The CRC covers the length bytes, so they have to be in place first.
    const std::uint32_t crc = Psi_Crc32(section, body_bytes);
    for (int k = 0; k < 4; ++k)
      section[body_bytes + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
  };

  start(m_pat, kPatPid);
  std::uint8_t* s = m_pat + 5;
  const std::uint8_t pat[] = {0x00,
                              0,
                              0,
                              0x00,
                              0x01,
                              0xC1,
                              0x00,
                              0x00,
                              static_cast<std::uint8_t>(m_o.program_number >> 8),
                              static_cast<std::uint8_t>(m_o.program_number & 0xFF),
                              static_cast<std::uint8_t>(0xE0 | (m_o.pmt_pid >> 8)),
                              static_cast<std::uint8_t>(m_o.pmt_pid & 0xFF)};
  std::memcpy(s, pat, sizeof pat);
  finish(s, sizeof pat);

  start(m_pmt, m_o.pmt_pid);
  s = m_pmt + 5;
  // A PMT names one PCR PID, so the first configured one is used; the null PID states that there
  // is none.
  const int pcr_pid = m_o.pcr_pids.empty() ? kNullPid : m_o.pcr_pids[0];
  const std::uint8_t head[] = {0x02,
                               0,
                               0,
                               static_cast<std::uint8_t>(m_o.program_number >> 8),
                               static_cast<std::uint8_t>(m_o.program_number & 0xFF),
                               0xC1,
                               0x00,
                               0x00,
                               static_cast<std::uint8_t>(0xE0 | (pcr_pid >> 8)),
                               static_cast<std::uint8_t>(pcr_pid & 0xFF),
                               0xF0,
                               0x00};
  std::memcpy(s, head, sizeof head);
  int n = sizeof head;
  for (const PesStream& st : m_streams) {
    s[n++] = StreamType(st.cfg);
    s[n++] = static_cast<std::uint8_t>(0xE0 | (st.cfg.pid >> 8));
    s[n++] = static_cast<std::uint8_t>(st.cfg.pid & 0xFF);
    // The 0xF0 0x00 pair is an ES_info_length of zero: the entry has no descriptors.
    s[n++] = 0xF0;
    s[n++] = 0x00;
  }
  finish(s, n);
}

// The time of a slot: the constant rate, or that rate swung to and fro. PCRs
// and the PES schedule both follow it, as in a real variable-rate file.
double Generator::SlotSeconds(std::int64_t slot) const {
  // Computed afresh from the slot number, so rounding errors don't add up over a long stream.
  const double seconds = static_cast<double>(slot * m_o.packet_size) / m_o.byte_rate;
  if (m_o.pcr_swing_s <= 0) return seconds;
  // The clock's speed varies by 2 * pi * swing / period around 1. A swing of 0.5 s over 10 s gives
  // 0.69 to 1.31; Validate keeps the ratio below 1, so time still moves forward.
  return seconds + m_o.pcr_swing_s * std::sin(2 * std::numbers::pi * seconds / m_o.pcr_swing_period_s);
}

std::int64_t Generator::PcrAt(std::int64_t slot) const {
  double seconds = SlotSeconds(slot);
  if (m_o.pcr_jitter_s > 0) {
    // The same slot always gets the same jitter, from the seed.
    std::uint64_t h = (static_cast<std::uint64_t>(slot) + 1) * 0x9E3779B97F4A7C15ULL ^ m_o.seed;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 29;
    // The top 53 bits fit a double exactly. The next line maps them to -jitter up to just below
    // +jitter; a unit of 0.25 gives minus half the jitter.
    const double unit = static_cast<double>(h >> 11) / static_cast<double>(1ULL << 53);  // [0, 1)
    seconds += m_o.pcr_jitter_s * (2 * unit - 1);
  }
  // Jitter can put slot 0 before time zero. Adding a full period ahead of the modulo keeps the
  // result non-negative: start 0 with -1 ms gives the wrap value less 27000.
  return (m_o.pcr_start_ticks + std::llround(seconds * 27e6) + kPcrWrapTicks) % kPcrWrapTicks;
}

// Not a pure query: when the previous PES is used up and the next is due, it builds that one.
// Frame f is due at f * interval_s, and a stream running late sends its frames one after another
// without dropping any.
bool Generator::Ready(PesStream& s, double t) {
  if (s.pos < s.pes.size()) return true;
  if (static_cast<double>(s.next_frame) * s.cfg.interval_s > t + kTimeSlackS) return false;
  StartFrame(s);
  return true;
}

// Builds a complete PES packet in s.pes for WritePes to cut up. The filler is written first and
// the codec headers go over it.
void Generator::StartFrame(PesStream& s) {
  const PesPid& c = s.cfg;
  const std::int64_t f = s.next_frame++;
  s.current_due_s = static_cast<double>(f) * c.interval_s;
  s.pes.resize(static_cast<std::size_t>(s.header_bytes + s.payload_bytes));
  s.pos = 0;
  std::uint8_t* h = s.pes.data();
  std::uint8_t* payload = h + s.header_bytes;
  FillPayload(m_rng, payload, s.payload_bytes);
  if (IsFramedAudio(c)) {
    // Prepare made the payload a whole number of frames, so the last frame ends exactly at the
    // payload's end.
    for (int q = 0; q + s.es_frame_bytes <= s.payload_bytes; q += s.es_frame_bytes)
      WriteAudioHeader(c.codec, c.sample_rate, payload + q, s.es_frame_bytes);
  } else if (c.es_start_codes && s.payload_bytes >= static_cast<int>(VideoFrameStart().size())) {
    // A payload below the 446 bytes of the frame start keeps plain filler.
    std::memcpy(payload, VideoFrameStart().data(), VideoFrameStart().size());
    WritePictureHeader(payload + sizeof kSequenceAndGop, f);
  }

  const int header_data = HeaderDataBytes(c);
  // The same sum that Prepare checked against 65535. Zero marks a length left open.
  const int length = c.unbounded ? 0 : 3 + header_data + s.payload_bytes;
  h[0] = 0;
  h[1] = 0;
  h[2] = 1;
  h[3] = c.stream_id;
  h[4] = static_cast<std::uint8_t>(length >> 8);
  h[5] = static_cast<std::uint8_t>(length & 0xFF);
  h[6] = 0x80;
  h[7] = static_cast<std::uint8_t>((c.with_dts ? 0xC0 : 0x80) | (c.pes_crc ? 0x02 : 0x00));
  h[8] = static_cast<std::uint8_t>(header_data);
  // Writes the prefix nibble and the marker bits, then leaves the value to five calls, one per
  // byte. Prefix 2 marks a lone PTS, 3 a PTS followed by a DTS, and 1 that DTS.
  auto stamp = [](std::uint8_t* b, std::uint8_t prefix, std::int64_t value) {
    b[0] = static_cast<std::uint8_t>((prefix << 4) | 1);
    b[2] = 1;
    b[4] = 1;
    for (int k = 1; k <= 5; ++k) Stream_SetPtsDtsBits(b + k - 1, value, k);
  };
  // Multiplied out from the frame number instead of summed, so there is no drift. Frame 3 at 0.024
  // s lies 6480 ticks after the start.
  const std::int64_t pts =
      (m_pts_start + std::llround(static_cast<double>(f) * c.interval_s * 90000.0)) % kPtsWrapTicks;
  int q = 9;
  if (c.with_dts) {
    stamp(h + q, 0x3, pts);
    // A PTS below 3600 would give a negative DTS, hence the added wrap period.
    stamp(h + q + 5, 0x1, (pts - kDtsLeadTicks + kPtsWrapTicks) % kPtsWrapTicks);
    q += 10;
  } else {
    stamp(h + q, 0x2, pts);
    q += 5;
  }
  if (c.pes_crc) {
    // The field covers the previous PES packet's data bytes.
    h[q] = static_cast<std::uint8_t>(s.last_payload_crc >> 8);
    h[q + 1] = static_cast<std::uint8_t>(s.last_payload_crc & 0xFF);
    // Must come after the old value has gone into the header, or the packet would carry its own
    // CRC.
    s.last_payload_crc = Crc16Ccitt(payload, s.payload_bytes);
  }
  // Arms the split for one chosen frame of the first stream; WritePes carries it out when it sends
  // that frame's first packet.
  if (m_o.straddle_header && &s == &m_streams.front() && f == m_o.straddle_frame)
    s.split_at = kStraddleHeadBytes;
}

void Generator::WriteHeader(std::uint8_t* p, int pid, bool pusi, bool adaptation, bool payload) {
  p[0] = kTsSyncByte;
  p[1] = static_cast<std::uint8_t>((pusi ? 0x40 : 0) | (pid >> 8));
  p[2] = static_cast<std::uint8_t>(pid & 0xFF);
  p[3] = static_cast<std::uint8_t>((adaptation ? 0x20 : 0) | (payload ? 0x10 : 0));
  // The counter occupies the low four bits of p[3], so it has to be set after that byte is
  // assigned.
  Stream_SetCc(p, &m_cc[pid]);
}

// `size` counts the adaptation_field_length byte itself.
void Generator::WriteAdaptation(std::uint8_t* p, int size, bool with_pcr, std::int64_t slot) {
  // Size 0 means no field. Size 1 is a lone length byte of 0, the way to stuff a single byte, with
  // no room for flags. A PCR needs 8, which WritePes reserves.
  if (size == 0) return;
  p[4] = static_cast<std::uint8_t>(size - 1);
  if (size == 1) return;
  p[5] = with_pcr ? 0x10 : 0x00;
  int q = 6;
  if (with_pcr) {
    Stream_SetPcrBits(p + 6, PcrAt(slot));
    q = 12;
  }
  // Stuffs up to the start of the payload. At size 8 with a PCR, q is 12 and nothing is left to
  // fill.
  std::memset(p + q, 0xFF, static_cast<std::size_t>(4 + size - q));
}

// Sends the next piece of s.pes. Bytes must be left to send, which Ready has ensured in the
// callers.
void Generator::WritePes(std::uint8_t* p, PesStream& s, std::int64_t slot, bool with_pcr) {
  const bool pusi = s.pos == 0;
  const std::size_t left = s.pes.size() - s.pos;
  int n =
      static_cast<int>(std::min<std::size_t>(left, kPayloadRoom - (with_pcr ? kPcrFieldBytes : 0)));
  if (pusi && s.split_at > 0) {
    n = std::min(n, s.split_at);
    s.split_at = 0;
    // Keeps the PID out of the following slot, so the two parts of the header don't end up in
    // adjacent packets.
    s.quiet_slot = slot + 1;
    s.pcr_on_continuation = m_o.straddle_with_pcr;
    m_straddled = true;
  }
  // Whatever the payload leaves free goes to the adaptation field. The last 38 bytes of a 590-byte
  // PES come with 146 bytes of it, so the payload ends flush with the packet.
  const int adaptation = kPayloadRoom - n;
  WriteHeader(p, s.cfg.pid, pusi, adaptation > 0, true);
  WriteAdaptation(p, adaptation, with_pcr, slot);
  std::memcpy(p + 4 + adaptation, s.pes.data() + s.pos, static_cast<std::size_t>(n));
  s.pos += static_cast<std::size_t>(n);
}

void Generator::WritePcrOnly(std::uint8_t* p, int pid, std::int64_t slot) {
  WriteHeader(p, pid, false, true, false);
  WriteAdaptation(p, kPayloadRoom, true, slot);
}

// Writes exactly one transport packet. With slots longer than that, the extra bytes keep the zeros
// Run allocated.
void Generator::WriteSlot(std::uint8_t* p, std::int64_t slot) {
  const double t = SlotSeconds(slot);
  // PCRs first: they keep their spacing, everything else can wait a slot.
  for (std::size_t j = 0; j < m_next_pcr_s.size(); ++j) {
    const int stream = m_pcr_stream[j];
    // True once the quiet slot after a split header has passed. The PCR is then forced out whether
    // due or not, so that it shares a packet with the rest of the header.
    const bool continuation = stream >= 0 && m_streams[stream].pcr_on_continuation &&
                              m_streams[stream].quiet_slot < slot;
    if (continuation) m_next_pcr_s[j] = t;  // this PCR now, the next ones after it
    if (m_next_pcr_s[j] > t + kTimeSlackS) continue;
    const int k = m_pcr_stream[j];
    // The due time is left as it is, so this PCR is tried again in the next slot.
    if (k >= 0 && m_streams[k].quiet_slot == slot) continue;
    // Advances from the due time, not from t, so a late PCR doesn't delay its successors: due at
    // 0.040 and sent at 0.041, the next is still due at 0.080.
    m_next_pcr_s[j] += m_o.pcr_interval_s;
    if (k >= 0 && Ready(m_streams[k], t)) {
      m_streams[k].pcr_on_continuation = false;
      WritePes(p, m_streams[k], slot, true);  // may split a header and ask again
    } else {
      WritePcrOnly(p, m_o.pcr_pids[j], slot);
    }
    return;
  }
  if (m_o.psi) {
    if (m_psi_pending == 0 && m_next_psi_s <= t + kTimeSlackS) {
      m_psi_pending = 2;
      m_next_psi_s += kPsiIntervalS;
    }
    if (m_psi_pending > 0) {
      // The post-decrement yields 2 and then 1, so the PAT goes first and the PMT takes the next
      // slot that no PCR claims.
      const bool pat = m_psi_pending-- == 2;
      std::memcpy(p, pat ? m_pat : m_pmt, kTsPacketBytes);
      Stream_SetCc(p, &m_cc[pat ? kPatPid : m_o.pmt_pid]);
      return;
    }
  }
  // Earliest due frame first, so that no PID falls behind its frame rate.
  PesStream* best = nullptr;
  for (PesStream& s : m_streams) {
    // Ready may start a frame here for a stream that then loses the slot. The frame stays in its
    // buffer and competes again with its original due time.
    if (s.quiet_slot == slot || !Ready(s, t)) continue;
    // On equal due times the stream listed first wins.
    if (!best || s.current_due_s < best->current_due_s) best = &s;
  }
  if (best) {
    WritePes(p, *best, slot, false);
    return;
  }
  // Nothing is due, so a null packet keeps the byte rate constant.
  p[0] = kTsSyncByte;
  p[1] = kNullPid >> 8;
  p[2] = kNullPid & 0xFF;
  p[3] = 0x10;
  std::memset(p + 4, 0xFF, kPayloadRoom);
}

// Marks the PES packet nearest to the requested index; one without a PES
// start, so that the headers stay readable.
void Generator::Scramble(std::vector<std::uint8_t>& out) const {
  const std::uint64_t ps = static_cast<std::uint64_t>(m_o.packet_size);
  auto is_pes_payload = [&](std::int64_t i) {
    const std::uint8_t* p = out.data() + m_o.garbage_prefix + static_cast<std::uint64_t>(i) * ps;
    // Skips packets that start a PES and packets without payload; the PID test below also rules
    // out PAT, PMT and null packets.
    if ((p[1] & 0x40) || !(p[3] & 0x10)) return false;
    const int pid = Stream_GetPid(p + 1);
    return std::any_of(m_streams.begin(), m_streams.end(),
                       [pid](const PesStream& s) { return s.cfg.pid == pid; });
  };
  const std::int64_t target = m_o.scrambled_packet;
  for (std::int64_t d = 0; d < m_packets; ++d) {
    // Searches outwards, trying the higher index first: for target 5 the order is 5, 6, 4, 7, 3.
    for (std::int64_t i : {target + d, target - d}) {
      if (i < 0 || i >= m_packets || !is_pes_payload(i)) continue;
      std::uint8_t* p = out.data() + m_o.garbage_prefix + static_cast<std::uint64_t>(i) * ps;
      // Sets the two scrambling control bits to 10 and keeps the other bits. The payload bytes
      // themselves are not changed.
      p[3] = static_cast<std::uint8_t>((p[3] & 0x3F) | 0x80);
      return;
    }
  }
  Fail("no PES packet to scramble");
}

// The size check comes before the cast and the allocation, and the marks on single packets come
// last because they edit finished output.
std::vector<std::uint8_t> Generator::Run() {
  Validate();
  const Options& o = m_o;
  const auto ps = static_cast<std::uint64_t>(o.packet_size);
  const double whole = std::round(o.duration_s * o.byte_rate / o.packet_size);
  // Computed in floating point, so an enormous duration is refused here before it could overflow
  // an integer. The extra packet allows for a trailing partial one.
  const double total = static_cast<double>(o.garbage_prefix) + (whole + 1) * o.packet_size;
  if (total > static_cast<double>(kMaxOutputBytes)) Fail("the stream would exceed 16 GiB");
  m_packets = std::max<std::int64_t>(7, static_cast<std::int64_t>(whole));
  // A trailing partial packet is generated as a full slot and cut to length by the resize below.
  const std::int64_t slots = m_packets + (o.trailing_partial > 0 ? 1 : 0);
  if (o.scrambled_packet >= m_packets)
    Fail("scrambled packet " + std::to_string(o.scrambled_packet) + " is beyond the last packet " +
         std::to_string(m_packets - 1));
  if (o.lost_sync_packet >= m_packets)
    Fail("lost-sync packet " + std::to_string(o.lost_sync_packet) + " is beyond the last packet " +
         std::to_string(m_packets - 1));
  Prepare();

  std::vector<std::uint8_t> out(o.garbage_prefix + static_cast<std::uint64_t>(slots) * ps);
  for (std::uint64_t i = 0; i < o.garbage_prefix; ++i) {
    const auto b = static_cast<std::uint8_t>(m_rng.Next() >> 56);
    out[i] = b == kTsSyncByte ? 0xB8 : b;  // no false sync ahead of the first packet
  }
  for (std::int64_t i = 0; i < slots; ++i)
    WriteSlot(out.data() + o.garbage_prefix + static_cast<std::uint64_t>(i) * ps, i);
  // Drops the unused end of the extra slot: with 188-byte packets and trailing_partial 100, its
  // last 88 bytes go.
  out.resize(o.garbage_prefix + static_cast<std::uint64_t>(m_packets) * ps + o.trailing_partial);

  // The chosen frame never came up, so the stream lacks the split header that was asked for.
  if (o.straddle_header && !m_straddled)
    Fail("straddle_header needs " + std::to_string(o.straddle_frame + 1) +
         " PES packets of PID " +
         PidText(o.pes.empty() ? 0 : o.pes.front().pid) + "; make the stream longer");
  if (o.scrambled_packet >= 0) Scramble(out);
  // Replaces the sync byte and leaves the rest of the packet intact. A negative index turns this
  // off.
  if (o.lost_sync_packet >= 0)
    out[o.garbage_prefix + static_cast<std::uint64_t>(o.lost_sync_packet) * ps] = 0x48;
  return out;
}

}  // namespace

std::vector<std::uint8_t> Generate(const Options& options) {
  return Generator(options).Run();
}

// Returns false when the file can't be opened, written or closed; bad options throw instead. A
// failed write can leave a partial file behind.
bool WriteFile(const std::string& path, const Options& options) {
  // Generated before the file is opened, so options that throw don't truncate an existing file.
  const std::vector<std::uint8_t> bytes = Generate(options);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!f) return false;
  if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) return false;
  // release() keeps the unique_ptr from closing the file a second time. The result matters because
  // buffered data may not reach the disk until the close.
  return std::fclose(f.release()) == 0;
}

// Joins independently generated parts, so clocks and continuity counters start over at each join.
// No parts give an empty result.
std::vector<std::uint8_t> Splice(const std::vector<Options>& parts, bool indicator) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Options& o = parts[i];
    // The first part is compared with itself, which proves its PCR list non-empty before later
    // parts rely on it. A partial packet is accepted at the very end, where it can't shift a
    // following part off the packet grid.
    if (o.packet_size != parts.front().packet_size || o.pcr_pids.empty() ||
        o.pcr_pids.front() != parts.front().pcr_pids.front() || o.garbage_prefix != 0 ||
        (i + 1 < parts.size() && o.trailing_partial != 0))
      throw std::invalid_argument("Splice: parts of one packet size and PCR PID, whole packets between them");
    std::vector<std::uint8_t> part = Generate(o);
    const int pid = o.pcr_pids.front();
    // Finds the first packet with a PCR on the shared PID in each part after the first. An
    // adaptation length of at least 7 covers the flags byte and the 6 PCR bytes.
    for (std::size_t at = 0; indicator && i > 0 && at + 188 <= part.size(); at += static_cast<std::size_t>(o.packet_size)) {
      std::uint8_t* p = part.data() + at;
      if (Stream_GetPid(p + 1) == pid && (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
        p[5] |= 0x80;  // discontinuity_indicator
        break;
      }
    }
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Sends the same payload on many PIDs, interleaved: the first 184 bytes on each PID, then the next
// 184 on each. The payload is copied as given, so a pointer_field, if needed, must already be in
// it.
std::vector<std::uint8_t> HeaderFlood(int pids, const std::vector<std::uint8_t>& payload) {
  constexpr int kFirstPid = 0x20;
  constexpr int kPcrPid = 0x1FF0;
  if (pids < 1 || kFirstPid + pids > kPcrPid || payload.empty())
    throw std::invalid_argument("HeaderFlood: 1 to " + std::to_string(kPcrPid - kFirstPid) +
                                " PIDs and a payload");
  // Rounded up: 185 bytes take two packets, the second ending in 183 bytes of 0xFF.
  const std::size_t per_pid = (payload.size() + 183) / 184;
  std::vector<std::uint8_t> out;
  // Room for one PCR packet per thousand plus the first and last, so the vector need not grow on
  // the way.
  out.reserve((per_pid * static_cast<std::size_t>(pids) * 1001 / 1000 + 2) * 188);
  auto pcr = [&](std::int64_t ticks) {
    const std::size_t at = out.size();
    out.resize(at + 188, 0xFF);
    // Taken after the resize, which may move the buffer.
    std::uint8_t* p = out.data() + at;
    p[0] = 0x47;
    p[1] = kPcrPid >> 8;
    p[2] = kPcrPid & 0xFF;
    p[3] = 0x20;  // adaptation field only
    p[4] = 183;
    p[5] = 0x10;
    // Only the 90 kHz base is written; the 27 MHz extension stays zero.
    const std::int64_t base = ticks / 300;
    p[6] = static_cast<std::uint8_t>(base >> 25);
    p[7] = static_cast<std::uint8_t>(base >> 17);
    p[8] = static_cast<std::uint8_t>(base >> 9);
    p[9] = static_cast<std::uint8_t>(base >> 1);
    p[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E);
    p[11] = 0;
  };
  // A PCR every 1000 packets, at 80 Mbit/s.
  constexpr int kPcrEvery = 1000;
  // 188 bytes at 80 Mbit/s last 18.8 microseconds, or 507.6 ticks of 27 MHz; the integer division
  // makes that 507.
  constexpr std::int64_t kTicksPerPacket = 188 * 27 / 10;
  std::int64_t packets = 0;
  for (std::size_t k = 0; k < per_pid; ++k) {
    for (int i = 0; i < pids; ++i) {
      // The increment happens before the argument is evaluated, so the first PCR carries 507
      // ticks, not 0. PCR packets are not counted in `packets`.
      if (packets++ % kPcrEvery == 0) pcr(packets * kTicksPerPacket);
      const std::size_t at = out.size();
      out.resize(at + 188);
      std::uint8_t* p = out.data() + at;
      const int pid = kFirstPid + i;
      p[0] = 0x47;
      p[1] = static_cast<std::uint8_t>((pid >> 8) | (k == 0 ? 0x40 : 0));
      p[2] = static_cast<std::uint8_t>(pid & 0xFF);
      // Each PID gets one packet per round, so the round number serves as its continuity counter.
      p[3] = static_cast<std::uint8_t>(0x10 | (k & 0x0F));
      for (std::size_t j = 0; j < 184; ++j) {
        const std::size_t at_payload = k * 184 + j;
        p[4 + j] = at_payload < payload.size() ? payload[at_payload] : 0xFF;
      }
    }
  }
  // A closing PCR, so that even a stream under 1000 packets has two to measure a rate from.
  pcr(packets * kTicksPerPacket);
  return out;
}

std::vector<std::uint8_t> Repeated(const std::vector<std::uint8_t>& bytes, int count) {
  std::vector<std::uint8_t> out;
  // A negative count would turn into a huge size in the cast, hence the max; the loop then adds
  // nothing. Copies are verbatim, with counters and clocks repeating.
  out.reserve(bytes.size() * static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

PesPid AudioPes(int pid, std::uint8_t stream_id, int payload_bytes) {
  PesPid p;
  p.pid = pid;
  p.stream_id = stream_id;
  p.payload_bytes = payload_bytes;
  p.interval_s = 0.024;
  return p;
}

PesPid FramedAudioPes(int pid, AudioCodec codec, int sample_rate, int frames_per_pes,
                      int frame_bytes) {
  PesPid p;
  p.pid = pid;
  p.stream_id = codec == AudioCodec::kAc3 ? 0xBD : 0xC0;
  p.codec = codec;
  p.sample_rate = sample_rate;
  p.frames_per_pes = frames_per_pes;
  // Prepare divides this by the frame count again, so frame_bytes is the size it asks
  // AudioFrameBytes for.
  p.payload_bytes = frames_per_pes * frame_bytes;
  // The playing time of the frames in one PES: one frame of 1152 samples at 48000 Hz would give
  // 0.024 s.
  p.interval_s = static_cast<double>(frames_per_pes) * AudioFrameSamples(codec) / sample_rate;
  p.es_start_codes = true;
  return p;
}

// The size follows from `share` in Prepare. With the length left open, a frame may exceed 65535
// bytes; 0.04 s matches the 25 Hz of the sequence header.
PesPid VideoPes(int pid, double share) {
  PesPid p;
  p.pid = pid;
  p.stream_id = 0xE0;
  p.unbounded = true;
  p.with_dts = true;
  p.interval_s = 0.04;
  p.share = share;
  p.es_start_codes = true;
  return p;
}

// One video PID that also carries the PCR, plus two audio PIDs with the same settings.
Options BroadcastLike(double byte_rate, double duration_s) {
  Options o;
  o.byte_rate = byte_rate;
  o.duration_s = duration_s;
  o.pcr_pids = {0x100};
  o.pcr_interval_s = 0.04;
  PesPid audio;
  audio.interval_s = 0.024;
  audio.share = 0.03;
  audio.es_start_codes = true;
  // Audio takes at least one packet per frame; at low rates the video gives way
  // so that the multiplex still fits (worst case: 208-byte slots).
  const double slots_per_s = byte_rate / 208;
  // Two audio PIDs, PSI and PCR need about 83 + 20 + 25 = 128 packets/s. At 208000 bytes/s that is
  // 0.128 of 1000 slots, so video gets about 0.82; at high rates the 0.85 cap applies.
  const double fixed_share = (2 / audio.interval_s + 2 / kPsiIntervalS + 1 / 0.04) / slots_per_s;
  const PesPid video =
      VideoPes(0x100, std::clamp(0.95 - std::max(fixed_share, 2 * audio.share), 0.05, 0.85));
  PesPid audio2 = audio;
  audio.pid = 0x101;
  audio.stream_id = 0xC0;
  audio2.pid = 0x102;
  audio2.stream_id = 0xC1;
  o.pes = {video, audio, audio2};
  return o;
}

}  // namespace tsgen
