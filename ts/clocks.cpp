/*
 * Ties each PID of a transport stream to a PCR clock and works out that clock's value at a file
 * offset. PsiCollector joins packets into checked sections: the PAT yields the PMT PIDs to watch,
 * and their PMTs complete the programs. ClockIndex turns those programs into a lookup, with the
 * nearest clock as fallback. Clock_Finish has to run before Clock_At, as it fills the timeline
 * that Clock_At reads.
 */
#include "ts/clocks.h"

#include <algorithm>
#include <utility>

#include "ts/packet.h"

namespace {

constexpr int kPatPid = 0;
constexpr std::uint8_t kPatTableId = 0x00;
constexpr std::uint8_t kPmtTableId = 0x02;
/// The longest PAT or PMT section: section_length is at most 1021.
constexpr std::size_t kMaxSectionBytes = 3 + 1021;
constexpr std::size_t kCrcBytes = 4;

int Pid13(const std::uint8_t* b) {
  return ((b[0] & 0x1F) << 8) | b[1];
}
int Length12(const std::uint8_t* b) {
  return ((b[0] & 0x0F) << 8) | b[1];
}

}  // namespace

// Works bit by bit, top bit first, with no final inversion; so a section run through with its
// stored CRC leaves 0, which Append tests for.
std::uint32_t Psi_Crc32(const std::uint8_t* data, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= static_cast<std::uint32_t>(data[i]) << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

ClockIndex::ClockIndex(std::span<const t_program> programs, std::span<const std::int32_t> pcr_pids)
    : pcr_pids_(pcr_pids.begin(), pcr_pids.end()) {
  // These go in first because emplace never replaces an entry: a PID with PCRs of its own keeps
  // its own clock whatever a PMT lists.
  for (const std::int32_t pid : pcr_pids) named_.emplace(pid, pid);
  // A PID of several programs follows the first of them that has a clock.
  for (const t_program& program : programs) {
    // Skips a program whose PCR PID is not among the file's. The second test catches a PID that is
    // in the map only because an earlier program listed it, and so points at another clock.
    if (!named_.count(program.pcr_pid) || named_.at(program.pcr_pid) != program.pcr_pid) continue;
    named_.emplace(program.pmt_pid, program.pcr_pid);
    for (const std::int32_t pid : program.pids) named_.emplace(pid, program.pcr_pid);
  }
}

int ClockIndex::Named(int pid) const {
  const auto found = named_.find(pid);
  return found == named_.end() ? -1 : found->second;
}

int ClockIndex::Nearest(const t_pes_start& pes) const {
  if (pcr_pids_.empty()) return -1;
  int nearest = -1;
  std::int64_t nearest_distance = 0;
  for (std::size_t k = 0; pes.decode >= 0 && k < pes.pcrs.size() && k < pcr_pids_.size(); ++k) {
    if (pes.pcrs[k] < 0) continue;
    // Either way round the wrap: a PTS leads its PCR, a stale one may trail it.
    std::int64_t d =
        ((pes.decode * 300 - pes.pcrs[k]) % kPcrWrapTicks + kPcrWrapTicks) % kPcrWrapTicks;
    // The shorter way round: a PCR 1,000 ticks ahead of the decode time first gives the wrap less
    // 1,000, which this turns into 1,000.
    d = std::min(d, kPcrWrapTicks - d);
    if (nearest < 0 || d < nearest_distance) {
      nearest = pcr_pids_[k];
      nearest_distance = d;
    }
  }
  return nearest >= 0 ? nearest : pcr_pids_.front();
}

int ClockIndex::Followed(int pid, const t_pes_start& pes) const {
  if (pcr_pids_.empty()) return -1;
  const int named = Named(pid);
  return named >= 0 ? named : Nearest(pes);
}

std::int64_t Clock_At(std::span<const t_pcr_segment> segments, std::int64_t offset) {
  if (segments.empty()) return 0;
  auto after =
      std::upper_bound(segments.begin(), segments.end(), offset,
                       [](std::int64_t x, const t_pcr_segment& s) { return x < s.first_offset; });
  // The last segment starting at or before the offset, so segments must be sorted by first_offset.
  // An earlier offset is reckoned backwards from the first segment.
  const t_pcr_segment& s = after == segments.begin() ? segments.front() : *(after - 1);
  std::int64_t ticks = 0;
  if (s.rate_bytes > 0) {
    const std::int64_t bytes = offset - s.first_offset;
    ticks = bytes >= 0 ? Segment_Ticks(bytes, s.rate_bytes, s.rate_ticks)
                       : -Segment_Ticks(-bytes, s.rate_bytes, s.rate_ticks);
  }
  return ((s.first_pcr + ticks) % kPcrWrapTicks + kPcrWrapTicks) % kPcrWrapTicks;
}

void Clock_Finish(t_pcr_clock& clock, std::int64_t loop_start, std::int64_t loop_end,
                  std::int64_t loop_ticks) {
  if (clock.segments.empty()) return;
  Stream_SegmentTimeline(clock.segments, loop_start, loop_end, clock.loop_ticks,
                         clock.clock_step_ticks, loop_end + 1 - loop_start, loop_ticks);
  const t_pcr_segment& last = clock.segments.back();
  clock.end_ticks = (last.last_pcr + last.tail_ticks) % kPcrWrapTicks;
}

PsiCollector::PsiCollector() : wanted_(kPidCount, 0) {
  wanted_[kPatPid] = 1;
}

// The reference holds only until the next push_back, which may move the vector. Feed can keep it
// because neither Append nor Complete adds a Section.
PsiCollector::Section& PsiCollector::SectionOf(int pid) {
  for (Section& s : sections_) {
    if (s.pid == pid) return s;
  }
  sections_.push_back({pid, {}});
  return sections_.back();
}

void PsiCollector::Feed(int pid, const std::uint8_t* packet) {
  if (!(packet[3] & 0x10)) return;  // no payload
  // The adaptation field is its length byte plus the length stated there: with 7, the payload
  // starts at byte 12.
  const std::uint8_t* p = packet + 4 + ((packet[3] & 0x20) ? packet[4] + 1u : 0u);
  const std::uint8_t* const end = packet + kTsPacketBytes;
  if (p >= end) return;
  Section& s = SectionOf(pid);
  if (!(packet[1] & 0x40)) {
    // The rest of an open section; a new one may only start where a pointer_field says.
    if (!s.bytes.empty()) Append(pid, s, p, end);
    return;
  }
  const std::size_t pointer = *p++;
  if (pointer >= static_cast<std::size_t>(end - p)) {
    s.bytes.clear();
    return;
  }
  // The bytes before the first new section end the one that was open.
  if (!s.bytes.empty()) Append(pid, s, p, p + pointer);
  // A section still short here has lost bytes; left in place, it would take the new section's
  // bytes as its own.
  s.bytes.clear();
  p += pointer;
  // Sections back to back until the packet ends or stuffing begins.
  while (p < end && *p != 0xFF) p = Append(pid, s, p, end);
}

// Takes three bytes first to learn section_length, then the rest: a length of 13 makes want 16. An
// unfinished section stays in `s` for the next packet.
const std::uint8_t* PsiCollector::Append(int pid, Section& s, const std::uint8_t* p,
                                         const std::uint8_t* end) {
  while (p < end) {
    std::size_t want = 3;
    if (s.bytes.size() >= 3) {
      want = 3u + static_cast<std::size_t>(Length12(&s.bytes[1]));
      if (want > kMaxSectionBytes || want < 8 + kCrcBytes) {
        s.bytes.clear();
        return end;
      }
    }
    const std::size_t n = std::min(want - s.bytes.size(), static_cast<std::size_t>(end - p));
    s.bytes.insert(s.bytes.end(), p, p + n);
    p += n;
    if (s.bytes.size() == want && want > 3) {
      const std::vector<std::uint8_t> section = std::move(s.bytes);
      s.bytes.clear();
      // A section that fails the CRC is dropped while its PID stays wanted, so a later repeat can
      // still be read.
      if (Psi_Crc32(section.data(), section.size()) == 0) Complete(pid, section);
      return p;
    }
  }
  return p;
}

void PsiCollector::Complete(int pid, const std::vector<std::uint8_t>& section) {
  const std::uint8_t* b = section.data();
  const std::size_t end = section.size() - kCrcBytes;
  if (pid == kPatPid && b[0] == kPatTableId && !pat_read_) {
    for (std::size_t i = 8; i + 4 <= end; i += 4) {
      const int number = (b[i] << 8) | b[i + 1];
      if (number == 0) continue;  // the network PID
      t_program program;
      program.number = number;
      program.pmt_pid = Pid13(b + i + 2);
      wanted_[static_cast<std::size_t>(program.pmt_pid)] = 1;
      programs_.push_back(std::move(program));
    }
    pat_read_ = true;
    wanted_[kPatPid] = 0;
    return;
  }
  if (b[0] != kPmtTableId || end < 12) return;
  const int number = (b[3] << 8) | b[4];
  bool unread = false;  // programs on this PMT PID still to come
  for (t_program& program : programs_) {
    if (program.pmt_pid != pid) continue;
    if (program.number == number && program.pcr_pid < 0) {
      program.pcr_pid = Pid13(b + 8);
      // Steps over the program descriptors, then by 5 bytes plus each stream's own descriptors:
      // with lengths 6 and 4, entries start at 18 and 27.
      for (std::size_t i = 12 + static_cast<std::size_t>(Length12(b + 10)); i + 5 <= end;
           i += 5 + static_cast<std::size_t>(Length12(b + i + 3)))
        program.pids.push_back(Pid13(b + i + 1));
    }
    unread = unread || program.pcr_pid < 0;
  }
  if (!unread) wanted_[static_cast<std::size_t>(pid)] = 0;
}
