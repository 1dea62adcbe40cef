#include "engine/pacing.h"

#include <algorithm>
#include <cmath>

#include "ts/analysis.h"
#include "ts/packet.h"

namespace {

// Offset of the PCR field in its packet: the restamp entry points at the field.
constexpr std::int64_t kPcrFieldOffset = 6;

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0.0;
  const auto k = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

}  // namespace

t_pace_map Pace_Build(const t_stream_timing& timing) {
  t_pace_map map;
  map.loop_start = timing.loop_start;
  map.loop_bytes = timing.loop_end + 1 - timing.loop_start;
  map.byte_rate = timing.byte_rate;
  map.loop_seconds = static_cast<double>(map.loop_bytes) / timing.byte_rate;
  if (timing.pcr_pid < 0 || map.loop_bytes <= 0 || !(timing.byte_rate > 0)) return map;

  const t_pid_info& info = timing.pids[timing.pcr_pid];
  std::int64_t elapsed = 0;  // ticks since the first PCR, unwrapped
  std::int64_t previous = 0;
  bool drivable = true;
  std::vector<double> deviations;
  for (std::int64_t i = 0; i < info.count; ++i) {
    const t_restamp& e = info.restamps[i];
    if (e.kind != 0) continue;
    const std::int64_t offset = e.offset - kPcrFieldOffset;
    if (map.points.empty()) {
      map.points.push_back(
          {offset, static_cast<double>(offset - map.loop_start) / timing.byte_rate});
    } else {
      // A repeated PCR (a duplicate packet, which the standard allows) says
      // nothing new about the clock: it is passed over, not followed.
      if (e.value == previous) continue;
      elapsed += ((e.value - previous) % kPcrWrapTicks + kPcrWrapTicks) % kPcrWrapTicks;
      const t_pace_point& last = map.points.back();
      const double seconds = map.points.front().seconds + static_cast<double>(elapsed) / kPcrHz;
      // A step faster than any stream cannot be followed; the file keeps the
      // average rate, and its deviation is still measured.
      if (static_cast<double>(offset - last.offset) / (seconds - last.seconds) > kMaxByteRate)
        drivable = false;
      map.points.push_back({offset, seconds});
    }
    previous = e.value;
    const t_pace_point& p = map.points.back();
    const double constant = static_cast<double>(p.offset - map.loop_start) / timing.byte_rate;
    deviations.push_back(std::abs(p.seconds - constant) * 1e3);
  }
  if (!deviations.empty()) {
    map.max_deviation_ms = *std::max_element(deviations.begin(), deviations.end());
    map.p99_deviation_ms = Percentile(deviations, 0.99);
  }
  if (map.points.size() < 2 || !drivable) {
    map.points.clear();
    return map;
  }
  map.follows_pcrs = true;
  return map;
}

double Pace_SecondsAt(const t_pace_map& map, t_pace_cursor& cursor, std::int64_t bytes) {
  if (!map.follows_pcrs) return static_cast<double>(bytes) / map.byte_rate;
  const std::int64_t loop = bytes / map.loop_bytes;
  const std::int64_t position = map.loop_start + bytes % map.loop_bytes;
  if (loop != cursor.loop) {
    cursor.loop = loop;
    cursor.segment = 0;
  }
  const std::vector<t_pace_point>& points = map.points;
  while (cursor.segment < points.size() && points[cursor.segment].offset <= position)
    ++cursor.segment;
  double within = 0.0;
  if (cursor.segment == 0) {
    within = static_cast<double>(position - map.loop_start) / map.byte_rate;
  } else if (cursor.segment == points.size()) {
    const t_pace_point& last = points.back();
    within = last.seconds + static_cast<double>(position - last.offset) / map.byte_rate;
  } else {
    const t_pace_point& a = points[cursor.segment - 1];
    const t_pace_point& b = points[cursor.segment];
    within = a.seconds + (b.seconds - a.seconds) * static_cast<double>(position - a.offset) /
                             static_cast<double>(b.offset - a.offset);
  }
  return static_cast<double>(loop) * map.loop_seconds + within;
}

const char* Pace_Note(const t_pace_map& map) {
  return map.follows_pcrs ? "Paced by its PCRs." : "Paced at its average rate.";
}
