/*
 * Builds one transport stream out of several generated ones. Each program's stream is made in full
 * first; then one packet is copied per output slot, taken from the stream that is due next, and
 * rewritten in place where it carries tables. PAT packets turn into a shared PAT or into null
 * packets, and with packed PMTs the PMT packets are refilled from a carousel. Replacement is one
 * for one, so packet count and spacing survive. The programs are checked beforehand because the
 * interleaving relies on a common packet size, packets from byte 0 on and distinct PIDs.
 */
#include "tsgen/multiplex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>

#include "ts/clocks.h"
#include "ts/packet.h"

namespace tsgen {

namespace {

constexpr int kPatPid = 0;

// A program's own stream: generated whole, or as two recordings joined.
std::vector<std::uint8_t> ProgramBytes(const Program& program) {
  const Options& o = program.options;
  if (program.splice_at_s < 0) return Generate(o);
  if (!(program.splice_at_s > 0 && program.splice_at_s < o.duration_s))
    throw std::invalid_argument("Multiplex: a splice must lie inside its program");
  Options before = o;
  before.duration_s = program.splice_at_s;
  Options after = o;
  after.duration_s = o.duration_s - program.splice_at_s;
  // The second part starts where the first part's clock would have arrived, plus the step. A step
  // back can take this below zero: from 0, a splice at 5 s with a step of -10 s gives -135,000,000
  // ticks, and one wrap is added to bring it back into range.
  after.pcr_start_ticks =
      o.pcr_start_ticks + std::llround((program.splice_at_s + program.splice_step_s) * kPcrHz);
  if (after.pcr_start_ticks < 0) after.pcr_start_ticks += kPcrWrapTicks;
  after.pts_start_ticks = 0;  // half a second after its first PCR
  after.seed = o.seed + 1000;
  return Splice({before, after}, true);
}

// The one PAT of the multiplex, in a packet of its own (the counter is set
// where it goes out).
void WritePat(std::uint8_t* p, const std::vector<Program>& programs, bool packed_pmts) {
  std::memset(p, 0xFF, kTsPacketBytes);
  p[0] = kTsSyncByte;
  p[1] = 0x40;  // payload_unit_start, PID 0
  p[2] = 0x00;
  p[3] = 0x10;
  p[4] = 0;  // pointer_field
  std::uint8_t* s = p + 5;
  // Eight header bytes and four per program, CRC not counted. section_length leaves out the three
  // bytes up to its own end but includes the CRC: two programs give a body of 16 and a
  // section_length of 17.
  const int body = 8 + 4 * static_cast<int>(programs.size());
  const int section_length = body - 3 + 4;
  const std::uint8_t head[] = {0x00,
                               static_cast<std::uint8_t>(0xB0 | (section_length >> 8)),
                               static_cast<std::uint8_t>(section_length & 0xFF),
                               0x00,
                               0x01,
                               0xC1,
                               0x00,
                               0x00};
  std::memcpy(s, head, sizeof head);
  int n = sizeof head;
  for (const Program& program : programs) {
    const int number = program.options.program_number;
    const int pmt = (packed_pmts ? programs.front() : program).options.pmt_pid;
    s[n++] = static_cast<std::uint8_t>(number >> 8);
    s[n++] = static_cast<std::uint8_t>(number & 0xFF);
    s[n++] = static_cast<std::uint8_t>(0xE0 | (pmt >> 8));
    s[n++] = static_cast<std::uint8_t>(pmt & 0xFF);
  }
  // The CRC covers everything from the table id to the last program entry, so it comes after them;
  // it is stored high byte first.
  const std::uint32_t crc = Psi_Crc32(s, static_cast<std::size_t>(n));
  for (int k = 0; k < 4; ++k) s[n + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
}

// A program's PMT section from its own stream, grown by `pad` bytes of
// private program descriptors (50 bytes each) so that it spans packets.
std::vector<std::uint8_t> PaddedPmt(const std::vector<std::uint8_t>& stream, std::size_t size,
                                    int pmt_pid, int pad) {
  const std::uint8_t* s = nullptr;
  for (std::size_t at = 0; at + size <= stream.size() && !s; at += size) {
    const std::uint8_t* p = stream.data() + at;
    // Only a packet that starts a section right after a zero pointer_field will do. The section is
    // then read straight on from there, so it has to lie whole within that packet.
    if (Stream_GetPid(p + 1) == pmt_pid && (p[1] & 0x40) && p[4] == 0) s = p + 5;
  }
  if (!s) throw std::invalid_argument("Multiplex: a program without its PMT");
  const std::size_t length = 3u + (((s[1] & 0x0F) << 8) | s[2]);
  std::vector<std::uint8_t> out(s, s + 12);
  for (int n = 0; n < pad; n += 50) {
    out.push_back(0x80);
    out.push_back(48);
    out.insert(out.end(), 48, 0x5A);
  }
  // Leaves out the stream's own program descriptors, which the padding replaces, and its old CRC,
  // which no longer fits the changed bytes.
  out.insert(out.end(), s + 12 + (((s[10] & 0x0F) << 8) | s[11]), s + length - 4);
  // Rounds up just as the loop above does: a pad of 120 makes three descriptors, 150 bytes.
  const std::size_t info = static_cast<std::size_t>((pad + 49) / 50 * 50);
  out[10] = static_cast<std::uint8_t>(0xF0 | (info >> 8));
  out[11] = static_cast<std::uint8_t>(info & 0xFF);
  const std::size_t section_length = out.size() - 3 + 4;
  out[1] = static_cast<std::uint8_t>(0xB0 | (section_length >> 8));
  out[2] = static_cast<std::uint8_t>(section_length & 0xFF);
  // Both length fields must be final by now, since the CRC covers them.
  const std::uint32_t crc = Psi_Crc32(out.data(), out.size());
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * k)));
  return out;
}

// Every program's PMT section, one after the other without a gap, sent
// round and round as packets of one PID: a packet may end one section,
// hold another whole and begin a third.
class PmtCarousel {
 public:
  void Add(std::vector<std::uint8_t> section) {
    starts_.push_back(bytes_.size());
    bytes_.insert(bytes_.end(), section.begin(), section.end());
  }

  // The next packet (its first 188 bytes) on `pid`.
  void Write(std::uint8_t* p, int pid) {
    // Needs at least one section added before, as positions are taken modulo the total size.
    std::memset(p, 0xFF, kTsPacketBytes);
    p[0] = kTsSyncByte;
    p[1] = static_cast<std::uint8_t>(pid >> 8);
    p[2] = static_cast<std::uint8_t>(pid & 0xFF);
    p[3] = 0x10;
    Stream_SetCc(p, &cc_);
    std::size_t room = kTsPacketBytes - 4;
    std::uint8_t* out = p + 4;
    // With 184 payload bytes, a pointer_field leaves 183. A start up to 182 bytes ahead fits
    // behind one; at 183 it would land on the last byte of a packet without one, so that byte
    // stays 0xFF and the section opens the next packet. Further ahead, all 184 bytes continue the
    // current section.
    const std::size_t first = NextStart();
    if (first < room - 1) {
      p[1] |= 0x40;
      *out++ = static_cast<std::uint8_t>(first);
      --room;
    } else if (first == room - 1) {
      --room;  // no section may begin in a packet without a pointer_field: stuffing
    }
    for (std::size_t k = 0; k < room; ++k) out[k] = bytes_[(at_ + k) % bytes_.size()];
    at_ = (at_ + room) % bytes_.size();
  }

 private:
  // Bytes from here to the next section's start.
  std::size_t NextStart() const {
    std::size_t best = bytes_.size();
    // Adding the size first keeps the unsigned difference from going below zero. With 700 bytes,
    // starts at 0 and 300 and the position at 400, the distances are 300 and 600; a start at the
    // position itself gives 0.
    for (const std::size_t s : starts_) best = std::min(best, (s + bytes_.size() - at_) % bytes_.size());
    return best;
  }

  std::vector<std::uint8_t> bytes_;
  std::vector<std::size_t> starts_;
  std::size_t at_ = 0;
  std::uint8_t cc_ = 0;
};

void Check(const std::vector<Program>& programs) {
  if (programs.empty() || 5 + 12 + 4 * programs.size() > kTsPacketBytes)
    throw std::invalid_argument("Multiplex: one to 41 programs");
  std::set<int> pids;
  std::set<int> numbers;
  const Options& first = programs.front().options;
  for (const Program& program : programs) {
    const Options& o = program.options;
    if (o.packet_size != first.packet_size || o.duration_s != first.duration_s || !o.psi ||
        o.pcr_pids.empty() || o.garbage_prefix != 0 || o.trailing_partial != 0)
      throw std::invalid_argument(
          "Multiplex: programs of one packet size and duration, with PSI and a PCR PID");
    // Gathered per program first, so a PID that carries both PCRs and PES counts once, and only a
    // clash between programs throws.
    std::set<int> own = {o.pmt_pid};
    own.insert(o.pcr_pids.begin(), o.pcr_pids.end());
    for (const PesPid& p : o.pes) own.insert(p.pid);
    for (const int pid : own) {
      if (!pids.insert(pid).second) throw std::invalid_argument("Multiplex: programs share a PID");
    }
    if (!numbers.insert(o.program_number).second)
      throw std::invalid_argument("Multiplex: programs share a program number");
  }
}

}  // namespace

std::vector<std::uint8_t> Multiplex(const std::vector<Program>& programs, bool packed_pmts) {
  Check(programs);
  const auto size = static_cast<std::size_t>(programs.front().options.packet_size);
  std::vector<std::vector<std::uint8_t>> streams;
  std::set<int> pmt_pids;
  PmtCarousel carousel;
  std::size_t total = 0;
  for (const Program& program : programs) {
    streams.push_back(ProgramBytes(program));
    total += streams.back().size() / size;
    pmt_pids.insert(program.options.pmt_pid);
    // 100, 250, 400 and so on: the sections differ in length, so their borders fall at varying
    // places in the packets.
    const int pad = 100 + 150 * static_cast<int>(streams.size() - 1);
    if (packed_pmts) carousel.Add(PaddedPmt(streams.back(), size, program.options.pmt_pid, pad));
  }
  std::uint8_t pat[kTsPacketBytes];
  WritePat(pat, programs, packed_pmts);
  std::vector<std::uint8_t> out;
  out.reserve(total * size);
  std::vector<std::size_t> next(streams.size(), 0);
  std::uint8_t pat_cc = 0;
  for (std::size_t slot = 0; slot < total; ++slot) {
    // The stream whose next packet is due first, at its own rate.
    std::size_t pick = 0;
    // Above every due value, which stays below 1. The slots equal the packets of all streams
    // together, so some stream always has one left to pick.
    double earliest = 2.0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      const double packets = static_cast<double>(streams[i].size() / size);
      if (next[i] >= streams[i].size() / size) continue;
      // The middle of the packet's share of the common duration. Streams of 4 and 2 packets are
      // due at 0.125, 0.375, 0.625, 0.875 and at 0.25, 0.75, which interleaves them as A B A A B
      // A; on a tie the earlier program goes first.
      const double due = (static_cast<double>(next[i]) + 0.5) / packets;
      if (due < earliest) {
        earliest = due;
        pick = i;
      }
    }
    const std::uint8_t* from = streams[pick].data() + next[pick]++ * size;
    const std::size_t at = out.size();
    out.insert(out.end(), from, from + size);
    std::uint8_t* p = out.data() + at;
    if (packed_pmts && pmt_pids.count(Stream_GetPid(p + 1))) {
      carousel.Write(p, programs.front().options.pmt_pid);
      continue;
    }
    if (Stream_GetPid(p + 1) != kPatPid) continue;
    if (pick == 0) {  // the first program's PATs carry everyone's
      std::memcpy(p, pat, kTsPacketBytes);
      // Must follow the copy, which brings the template's own counter along.
      Stream_SetCc(p, &pat_cc);
    } else {
      // Turned into a null packet rather than dropped, so later packets keep their places.
      p[1] = kNullPid >> 8;
      p[2] = kNullPid & 0xFF;
      p[3] = 0x10;
      std::memset(p + 4, 0xFF, kTsPacketBytes - 4);
    }
  }
  return out;
}

std::vector<Program> BroadcastPrograms(int count, double byte_rate, double duration_s, int spliced,
                                       double splice_step_s) {
  std::vector<Program> programs;
  for (int k = 0; k < count; ++k) {
    Program program;
    Options& o = program.options;
    // Replaces all the options, so the settings below have to come after it.
    o = BroadcastLike(byte_rate / count, duration_s);
    // Up to 15 programs stay clear of the PMT PIDs; a sixteenth would get base 0x1000, the first
    // program's PMT PID, which the check in Multiplex refuses.
    const int base = 0x100 * (k + 1);
    o.pcr_pids = {base};
    for (std::size_t j = 0; j < o.pes.size(); ++j) o.pes[j].pid = base + static_cast<int>(j);
    o.pmt_pid = 0x1000 + k;
    o.program_number = k + 1;
    o.seed = static_cast<std::uint32_t>(k + 1);
    // Each program's clock starts where it will: programs are not in step.
    o.pcr_start_ticks = static_cast<std::int64_t>(k) * 1000 * 27'000'000LL;
    if (k == spliced) {
      program.splice_at_s = duration_s / 2;
      program.splice_step_s = splice_step_s;
    }
    programs.push_back(program);
  }
  return programs;
}

}  // namespace tsgen
