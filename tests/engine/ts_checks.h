#pragma once
// What a receiver checks of the transport stream it gets, whatever carried it.

#include <cstdint>
#include <map>
#include <vector>

#include "ts/packet.h"
#include "ts/restamp.h"

// What a receiver checks of the clocks: per PID, every PCR and every PES
// header's PTS moves forward by less than a second from the previous one.
struct ClockCheck {
  std::int64_t pcrs = 0;
  std::int64_t ptss = 0;
  std::int64_t steps_back = 0;
};

inline ClockCheck CheckClocks(const std::vector<std::vector<std::uint8_t>>& datagrams) {
  ClockCheck c;
  std::map<int, std::int64_t> last_pcr;
  std::map<int, std::int64_t> last_pts;
  std::map<int, std::vector<std::uint8_t>> pes;  // the current header's first bytes
  auto forward = [&](std::map<int, std::int64_t>& last, int pid, std::int64_t value,
                     std::int64_t wrap, std::int64_t second) {
    const auto it = last.find(pid);
    if (it != last.end()) {
      const std::int64_t step = ((value - it->second) % wrap + wrap) % wrap;
      if (step == 0 || step > second) ++c.steps_back;
    }
    last[pid] = value;
  };
  for (const auto& d : datagrams) {
    for (std::size_t at = 0; at + 188 <= d.size(); at += 188) {
      const std::uint8_t* p = d.data() + at;
      const int pid = Stream_GetPid(p + 1);
      int payload = 4;
      if (p[3] & 0x20) {
        payload += p[4] + 1;
        if (p[4] >= 7 && (p[5] & 0x10)) {
          forward(last_pcr, pid, Stream_GetPcrBits(p + 6), kPcrWrapTicks, 27'000'000);
          ++c.pcrs;
        }
      }
      if (!(p[3] & 0x10) || payload >= 188 || pid == kNullPid || pid < 0x20) continue;
      // A receiver that joins mid-stream reads headers from the first one that begins.
      if (!(p[1] & 0x40) && !pes.contains(pid)) continue;
      std::vector<std::uint8_t>& h = pes[pid];
      if (p[1] & 0x40) h.clear();
      const bool waiting = h.size() < 14;
      h.insert(h.end(), p + payload, p + 188);
      if (waiting && h.size() >= 14 && (h[7] & 0x80)) {
        std::uint64_t pts = 0;
        for (int k = 1; k <= 5; ++k) Stream_GetPtsDtsBits(&h[8 + k], &pts, k);
        forward(last_pts, pid, static_cast<std::int64_t>(pts), std::int64_t{1} << 33, 90'000);
        ++c.ptss;
      }
    }
  }
  return c;
}

/// Continuity errors as a receiver counts them: per PID, a packet with a
/// payload has the counter after the last one, a packet without one the same.
/// The first packet of each PID sets where it starts.
inline std::int64_t ContinuityErrors(const std::vector<std::vector<std::uint8_t>>& datagrams) {
  std::vector<int> last(kPidCount, -1);
  std::int64_t errors = 0;
  for (const auto& d : datagrams) {
    for (std::size_t at = 0; at + 188 <= d.size(); at += 188) {
      const std::uint8_t* p = d.data() + at;
      const int pid = Stream_GetPid(p + 1);
      const int cc = p[3] & 0x0F;
      if (last[pid] >= 0 && cc != ((p[3] & 0x10) ? (last[pid] + 1) % 16 : last[pid])) ++errors;
      last[pid] = cc;
    }
  }
  return errors;
}
