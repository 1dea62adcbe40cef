#pragma once
// A file may carry several programs, each timed by a PCR PID of its own: an
// ad splice in one steps its clock and no other's. Each PCR PID keeps its
// own segments and its own growth per loop, and every PID follows the clock
// of its program: as the PAT and PMTs say, else as its time stamps show.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "ts/segments.h"

/// One program as its PMT gives it.
struct t_program {
  std::int32_t number = 0;
  std::int32_t pmt_pid = -1;
  std::int32_t pcr_pid = -1;       ///< -1 while its PMT is not seen; 0x1FFF: none
  std::vector<std::int32_t> pids;  ///< elementary PIDs, in PMT order
};

/// The clock of one PCR PID over the loop.
struct t_pcr_clock {
  std::int32_t pcr_pid = -1;
  std::vector<t_pcr_segment> segments;  ///< with their timeline
  std::int64_t loop_ticks = 0;          ///< the loop's time on this clock's rates
  /// How far this clock runs over one loop, its own splices included, modulo
  /// the PCR wrap: what its restamp offset grows by at each wrap.
  std::int64_t clock_step_ticks = 0;
  std::int64_t end_ticks = 0;  ///< the clock one past the loop's last byte, modulo the wrap
};

/// A PES PID's first decode time and, at the same place in the file, each
/// PCR PID's clock (in the order of the clocks; -1 where it has none).
struct t_pes_start {
  std::int64_t decode = -1;  ///< 90 kHz; -1 when the PID has no time stamps
  std::vector<std::int64_t> pcrs;
};

/// The PCR PID each PID follows, of `pcr_pids` (the file's, in the order
/// their first PCRs came): itself when it carries PCRs; its program's PCR PID
/// from the PMT; else the PCR PID whose clock its first decode time lies
/// nearest; else the first. -1 when the file has no PCR PID. Looked up by
/// PID, so that a file of many programs and clocks costs no more per PID.
class ClockIndex {
 public:
  ClockIndex(std::span<const t_program> programs, std::span<const std::int32_t> pcr_pids);
  int Followed(int pid, const t_pes_start& pes) const;
  /// As the PCRs and PMTs name it; -1 where they do not.
  int Named(int pid) const;
  /// By its first decode time alone.
  int Nearest(const t_pes_start& pes) const;

 private:
  std::vector<std::int32_t> pcr_pids_;
  std::unordered_map<std::int32_t, std::int32_t> named_;  ///< PID -> PCR PID
};

/// The clock at `offset` of the file (a packet's), from the segment it lies
/// in, at that segment's rate; modulo the PCR wrap. The segments must have
/// their timeline.
std::int64_t Clock_At(std::span<const t_pcr_segment> segments, std::int64_t offset);

/// Fills a clock's timeline over the loop; a clock without two PCRs of its
/// own runs at the loop's rate (`loop_bytes` per `loop_ticks`).
void Clock_Finish(t_pcr_clock& clock, std::int64_t loop_start, std::int64_t loop_end,
                  std::int64_t loop_ticks);

/// The CRC_32 of a PSI section (MPEG-2 polynomial); 0 over a whole section.
std::uint32_t Psi_Crc32(const std::uint8_t* data, std::size_t n);

/// Gathers the PAT and the PMTs from the scan: the first whole section of
/// each, sections packed several to a packet or continued over several.
class PsiCollector {
 public:
  PsiCollector();
  /// Whether the packets of `pid` are wanted: the PAT's and, once it is
  /// known, each PMT's until it is read.
  bool Wants(int pid) const { return wanted_[static_cast<std::size_t>(pid)] != 0; }
  /// One packet of a wanted PID (its first 188 bytes).
  void Feed(int pid, const std::uint8_t* packet);
  /// The programs of the PAT, each with its PMT where it was read.
  std::vector<t_program> TakePrograms() { return std::move(programs_); }

 private:
  struct Section {
    int pid = 0;
    std::vector<std::uint8_t> bytes;  ///< from table_id on; empty while none is open
  };
  Section& SectionOf(int pid);
  /// Adds the bytes from `p` to the open section of `s` until it is whole
  /// (and read) or `end`; returns where it stopped.
  const std::uint8_t* Append(int pid, Section& s, const std::uint8_t* p, const std::uint8_t* end);
  void Complete(int pid, const std::vector<std::uint8_t>& section);

  std::vector<std::uint8_t> wanted_;
  std::vector<Section> sections_;  ///< of the PIDs being read: the PAT's and a few PMTs'
  std::vector<t_program> programs_;
  bool pat_read_ = false;
};
