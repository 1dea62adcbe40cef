#pragma once
// Several programs in one multiplex, each with its own PMT and PCR PID, as
// a broadcaster's transport stream carries them; one of them may be spliced.

#include <cstdint>
#include <vector>

#include "tsgen/tsgen.h"

namespace tsgen {

/// One program of a multiplex: its own stream (`options.pcr_pids[0]` its PCR
/// PID, `pmt_pid`, `program_number`, its share of the rate as `byte_rate`).
struct Program {
  Options options;
  /// A splice: after this many seconds its clock steps by `splice_step_s`
  /// (back when negative), its first PCR after with the discontinuity_indicator.
  double splice_at_s = -1.0;
  double splice_step_s = 0.0;
};

/// The programs' packets interleaved by their time into one stream at the sum
/// of their rates, with one PAT that lists them all. All share one packet
/// size and duration, and none a PID with another. With `packed_pmts`, every
/// PMT goes out on the first program's PMT PID, the sections (grown to span
/// packets) back to back: several in a packet, one continued over several.
/// Throws std::invalid_argument for impossible programs.
std::vector<std::uint8_t> Multiplex(const std::vector<Program>& programs,
                                    bool packed_pmts = false);

/// `count` broadcast-like programs sharing `byte_rate` (program k: PCR and
/// video PID 0x100 + 0x100 k, audio the next two, PMT 0x1000 + k), program
/// `spliced` (0-based; -1 none) with its clock stepping by `splice_step_s`
/// half-way through.
std::vector<Program> BroadcastPrograms(int count, double byte_rate, double duration_s, int spliced,
                                       double splice_step_s);

}  // namespace tsgen
