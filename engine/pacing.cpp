#include "engine/pacing.h"

#include <algorithm>
#include <cmath>

#include "ts/analysis.h"
#include "ts/packet.h"

namespace {

// Offset of the PCR field in its packet: the restamp entry points at the field.
constexpr std::int64_t kPcrFieldOffset = 6;
constexpr double kTicksPerMs = kPcrHz / 1000.0;

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0.0;
  const auto k = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

// The segment's PCRs as points, repeats left out; whether they can drive the
// pacing, and how far they stray from the segment's average rate.
void AddPoints(t_pace_map& map, t_pace_segment& s, const t_pcr_segment& pcr_segment,
               const t_pid_info& info, std::int64_t& entry, std::vector<double>& deviations) {
  s.first_point = map.points.size();
  s.drivable = true;
  std::int64_t previous = 0;
  for (; entry < info.count; ++entry) {
    const t_restamp& e = info.restamps[entry];
    if (e.kind != 0) continue;  // the PCR PID's own PTS and DTS
    const std::int64_t offset = e.offset - kPcrFieldOffset;
    if (offset > pcr_segment.last_offset) break;
    if (map.points.size() == s.first_point) {
      map.points.push_back({offset, 0});
    } else {
      // A repeated PCR (a duplicate packet, as the standard allows) says
      // nothing new about the clock.
      if (e.value == previous) continue;
      const t_pace_point& last = map.points.back();
      const std::int64_t step = ((e.value - previous) % kPcrWrapTicks + kPcrWrapTicks) % kPcrWrapTicks;
      // A step faster than any stream cannot be followed.
      if (static_cast<double>(offset - last.offset) * kPcrHz > kMaxByteRate * static_cast<double>(step))
        s.drivable = false;
      map.points.push_back({offset, last.ticks + step});
    }
    previous = e.value;
    const t_pace_point& p = map.points.back();
    const std::int64_t line = Segment_Ticks(p.offset - pcr_segment.first_offset, s.rate_bytes, s.rate_ticks);
    const double deviation = static_cast<double>(std::abs(p.ticks - line)) / kTicksPerMs;
    s.max_deviation_ms = std::max(s.max_deviation_ms, deviation);
    deviations.push_back(deviation);
  }
  s.point_count = map.points.size() - s.first_point;
  if (s.point_count < 2) s.drivable = false;
  s.auto_pcr = s.drivable && s.max_deviation_ms > kAutoPcrDeviationMs;
}

// Ticks from the segment's start to position x in it.
std::int64_t WithinSegment(const t_pace_map& map, const t_pace_segment& s, PaceMode mode,
                           t_pace_cursor& cursor, std::int64_t x) {
  if (!Pace_SegmentFollowsPcrs(s, mode))
    return Segment_Ticks(x - s.begin, s.end - s.begin, s.played_ticks);
  const std::size_t first = s.first_point;
  const std::size_t last = first + s.point_count - 1;
  if (x < map.points[first].offset)  // the loop's first bytes, before any PCR
    return Segment_Ticks(x - s.begin, s.rate_bytes, s.rate_ticks);
  if (cursor.point < first) cursor.point = first;
  while (cursor.point < last && map.points[cursor.point + 1].offset <= x) ++cursor.point;
  const t_pace_point& a = map.points[cursor.point];
  std::int64_t ticks = s.head_ticks + a.ticks;
  if (cursor.point < last) {
    const t_pace_point& b = map.points[cursor.point + 1];
    return ticks + Segment_Ticks(x - a.offset, b.offset - a.offset, b.ticks - a.ticks);
  }
  return ticks + Segment_Ticks(x - a.offset, s.rate_bytes, s.rate_ticks);
}

// Whether some clock would go longer between its last PCR of a loop and its
// first of the next than between any two of its own in the file (which keep
// within the 100 ms a receiver allows).
bool SeamOutrunsPcrs(const t_stream_timing& timing) {
  constexpr std::int64_t kMaxIntervalTicks = 100 * 27'000;
  constexpr std::int64_t kSpliceTicks = 27'000'000;
  for (const t_pcr_clock& c : timing.clocks) {
    const t_pid_info& info = timing.pids[c.pcr_pid];
    std::int64_t first = -1;
    std::int64_t last = -1;
    std::int64_t longest = 0;
    for (std::int64_t i = 0; i < info.count; ++i) {
      const t_restamp& e = info.restamps[i];
      if (e.kind != 0) continue;
      if (last < 0) first = e.value;
      const std::int64_t step = ((e.value - last) % kPcrWrapTicks + kPcrWrapTicks) % kPcrWrapTicks;
      // A step back or of more than a second is a splice, not an interval.
      if (last >= 0 && step <= kSpliceTicks) longest = std::max(longest, step);
      last = e.value;
    }
    // A file whose PCRs lie further apart than a receiver allows gains
    // nothing from one PCR more.
    if (longest == 0 || longest > kMaxIntervalTicks) continue;
    const std::int64_t seam =
        ((c.clock_step_ticks - (last - first)) % kPcrWrapTicks + kPcrWrapTicks) % kPcrWrapTicks;
    if (seam > longest) return true;
  }
  return false;
}

// The overhang rounded up to whole packets at the last segment's rate, so the
// rate holds through it; its PCRs 20 ms apart. Without an overhang, a seam
// that would hold too long an interval still gets each clock's PCR packet,
// played at the rate: the loop lasts as much longer.
void AddFill(t_pace_map& map, const t_stream_timing& timing) {
  if (map.segments.empty()) return;
  if (timing.overhang_ticks <= 0 && !SeamOutrunsPcrs(timing)) return;
  const t_pace_segment& last = map.segments.back();
  const std::int64_t size = timing.packet_size;
  const std::int64_t bytes =
      Segment_Ticks(std::max<std::int64_t>(0, timing.overhang_ticks), last.rate_ticks, last.rate_bytes);
  const auto clocks = 1 + static_cast<std::int64_t>(map.other_clocks.size());
  map.fill_bytes = std::max(clocks, (bytes + size - 1) / size) * size;
  map.fill_ticks = std::max(timing.overhang_ticks, Segment_Ticks(map.fill_bytes, last.rate_bytes, last.rate_ticks));
  // Room for every clock's PCR packet in a row.
  map.fill_pcr_every =
      std::max(clocks, Segment_Ticks(kFillPcrIntervalTicks, last.rate_ticks, last.rate_bytes) / size);
  map.fill_clock = Pace_ClockAt(map, map.loop_start + map.loop_bytes);
  map.loop_ticks = timing.loop_ticks + map.fill_ticks;
  map.clock_step_ticks = (timing.clock_step_ticks + map.fill_ticks) % kPcrWrapTicks;
  for (t_pace_clock& c : map.other_clocks)
    c.step_ticks = (c.step_ticks + map.fill_ticks) % kPcrWrapTicks;
}

// Each other clock runs on by its own span over the loop, its splices
// included, while the loop plays for the pacing clock's time.
void AddOtherClocks(t_pace_map& map, const t_stream_timing& timing) {
  for (std::size_t k = 1; k < timing.clocks.size(); ++k) {
    const t_pcr_clock& c = timing.clocks[k];
    map.other_clocks.push_back({c.pcr_pid, c.clock_step_ticks, c.end_ticks});
  }
}

}  // namespace

const char* Pace_ModeName(PaceMode mode) {
  switch (mode) {
    case PaceMode::kPcr:
      return "pcr";
    case PaceMode::kConstant:
      return "constant";
    case PaceMode::kAuto:
      break;
  }
  return "auto";
}

bool Pace_ModeFromText(std::string_view text, PaceMode& mode) {
  for (const PaceMode m : {PaceMode::kAuto, PaceMode::kPcr, PaceMode::kConstant}) {
    if (text == Pace_ModeName(m)) {
      mode = m;
      return true;
    }
  }
  return false;
}

t_pace_map Pace_Build(const t_stream_timing& timing) {
  t_pace_map map;
  map.loop_start = timing.loop_start;
  map.loop_bytes = timing.loop_end + 1 - timing.loop_start;
  // A loop plays until every restamped PID's last frame has ended (AddFill),
  // and every clock of the next loop moves on by as much.
  map.loop_ticks = timing.loop_ticks;
  map.clock_step_ticks = timing.clock_step_ticks;
  if (timing.pcr_pid < 0 || timing.segments.empty() || map.loop_bytes <= 0) return map;

  const t_pid_info& info = timing.pids[timing.pcr_pid];
  std::int64_t entry = 0;
  std::vector<double> deviations;
  map.segments.reserve(timing.segments.size());
  for (const t_pcr_segment& p : timing.segments) {
    t_pace_segment& s = map.segments.emplace_back();
    s.begin = p.begin;
    s.end = p.end;
    s.start_ticks = p.start_ticks;
    s.played_ticks = p.played_ticks;
    s.head_ticks = p.head_ticks;
    s.rate_bytes = p.rate_bytes;
    s.rate_ticks = p.rate_ticks;
    s.first_pcr = p.first_pcr;
    AddPoints(map, s, p, info, entry, deviations);
  }
  AddOtherClocks(map, timing);
  AddFill(map, timing);
  if (!deviations.empty()) {
    map.max_deviation_ms = *std::max_element(deviations.begin(), deviations.end());
    map.p99_deviation_ms = Percentile(std::move(deviations), 0.99);
  }
  return map;
}

bool Pace_FollowsPcrs(const t_pace_map& map, PaceMode mode) {
  return std::any_of(map.segments.begin(), map.segments.end(),
                     [mode](const t_pace_segment& s) { return Pace_SegmentFollowsPcrs(s, mode); });
}

std::int64_t Pace_TicksAt(const t_pace_map& map, PaceMode mode, t_pace_cursor& cursor,
                          std::int64_t bytes) {
  const std::int64_t loop = bytes / map.cycle_bytes();
  const std::int64_t pos = bytes % map.cycle_bytes();
  if (pos >= map.loop_bytes) {  // the fill, at its own even rate
    return loop * map.loop_ticks + map.loop_ticks - map.fill_ticks +
           Segment_Ticks(pos - map.loop_bytes, map.fill_bytes, map.fill_ticks);
  }
  const std::int64_t x = map.loop_start + pos;
  if (loop != cursor.loop) {
    cursor = t_pace_cursor{};
    cursor.loop = loop;
  }
  const std::size_t n = map.segments.size();
  while (cursor.segment + 1 < n && map.segments[cursor.segment + 1].begin <= x) ++cursor.segment;
  const t_pace_segment& s = map.segments[cursor.segment];
  return loop * map.loop_ticks + s.start_ticks + WithinSegment(map, s, mode, cursor, x);
}

std::int64_t Pace_TicksAtAny(const t_pace_map& map, PaceMode mode, std::int64_t bytes) {
  t_pace_cursor cursor;
  cursor.loop = bytes / map.cycle_bytes();
  const std::int64_t x = map.loop_start + std::min(bytes % map.cycle_bytes(), map.loop_bytes - 1);
  const auto segment = std::upper_bound(map.segments.begin(), map.segments.end(), x,
                                        [](std::int64_t v, const t_pace_segment& s) { return v < s.begin; });
  cursor.segment = segment == map.segments.begin()
                       ? 0
                       : static_cast<std::size_t>(segment - map.segments.begin()) - 1;
  const auto point = std::upper_bound(map.points.begin(), map.points.end(), x,
                                      [](std::int64_t v, const t_pace_point& p) { return v < p.offset; });
  cursor.point = point == map.points.begin() ? 0 : static_cast<std::size_t>(point - map.points.begin()) - 1;
  return Pace_TicksAt(map, mode, cursor, bytes);
}

std::int64_t Pace_DatagramDue(const t_pace_map& map, PaceMode mode, t_pace_cursor& cursor,
                              std::int64_t bytes, std::int32_t packet_size) {
  const std::int64_t datagram = std::int64_t{7} * packet_size;
  const std::int64_t pos = bytes % map.cycle_bytes();
  const std::int64_t x = map.loop_start + pos;
  const std::int64_t loop_end = map.loop_start + map.loop_bytes;  // one past the last byte
  const std::vector<t_pace_point>& points = map.points;
  // The first PCR at or after the datagram's first packet, in this loop.
  if (bytes / map.cycle_bytes() != cursor.loop) {
    cursor = t_pace_cursor{};
    cursor.loop = bytes / map.cycle_bytes();
  }
  while (cursor.pcr < points.size() && points[cursor.pcr].offset < x) ++cursor.pcr;
  // Set after the lookup, which starts its cursor anew in the next loop.
  const auto at_pcr = [&cursor](std::int64_t due) {
    cursor.due_at_pcr = true;
    return due;
  };
  if (cursor.pcr < points.size() && points[cursor.pcr].offset < std::min(x + datagram, loop_end))
    return at_pcr(Pace_TicksAt(map, mode, cursor, bytes + (points[cursor.pcr].offset - x)));
  // Or a PCR of the fill: its first packet, then every fill_pcr_every-th.
  if (map.fill_bytes > 0 && pos + datagram > map.loop_bytes) {
    const std::int64_t index = (std::max(pos, map.loop_bytes) - map.loop_bytes) / packet_size;
    const std::int64_t pcr = (index + map.fill_pcr_every - 1) / map.fill_pcr_every * map.fill_pcr_every;
    const std::int64_t at = map.loop_bytes + pcr * packet_size;
    if (at < std::min(pos + datagram, map.cycle_bytes()))
      return at_pcr(Pace_TicksAt(map, mode, cursor, bytes + (at - pos)));
  }
  // A datagram across the wrap may carry the loop's first PCR.
  const std::int64_t wrapped = pos + datagram - map.cycle_bytes();
  if (wrapped > 0 && !points.empty() && points.front().offset < map.loop_start + wrapped)
    return at_pcr(Pace_TicksAt(map, mode, cursor, bytes + (map.cycle_bytes() - pos) +
                                                     (points.front().offset - map.loop_start)));
  const std::int64_t due = Pace_TicksAt(map, mode, cursor, bytes + datagram);
  cursor.due_at_pcr = false;
  return due;
}

std::int64_t Pace_ClockAt(const t_pace_map& map, std::int64_t position) {
  if (map.segments.empty()) return 0;
  auto after = std::upper_bound(map.segments.begin(), map.segments.end(), position,
                                [](std::int64_t x, const t_pace_segment& s) { return x < s.begin; });
  const t_pace_segment& s = after == map.segments.begin() ? map.segments.front() : *(after - 1);
  const auto first = map.points.begin() + static_cast<std::ptrdiff_t>(s.first_point);
  const auto last = first + static_cast<std::ptrdiff_t>(s.point_count);
  std::int64_t ticks = 0;
  if (first == last) {
    ticks = Segment_Ticks(position - s.begin, s.rate_bytes, s.rate_ticks);
  } else if (position < first->offset) {
    ticks = -Segment_Ticks(first->offset - position, s.rate_bytes, s.rate_ticks);
  } else {
    const auto b = std::upper_bound(first, last, position,
                                    [](std::int64_t x, const t_pace_point& p) { return x < p.offset; });
    const t_pace_point& a = *(b - 1);
    ticks = a.ticks + (b == last ? Segment_Ticks(position - a.offset, s.rate_bytes, s.rate_ticks)
                                 : Segment_Ticks(position - a.offset, b->offset - a.offset, b->ticks - a.ticks));
  }
  return ((s.first_pcr + ticks) % kPcrWrapTicks + kPcrWrapTicks) % kPcrWrapTicks;
}

std::int64_t Pace_ClockAtLoopByte(const t_pace_map& map, std::int64_t pos) {
  if (pos < map.loop_bytes || map.fill_bytes == 0) return Pace_ClockAt(map, map.loop_start + pos);
  const std::int64_t into = Segment_Ticks(pos - map.loop_bytes, map.fill_bytes, map.fill_ticks);
  return (map.fill_clock + into) % kPcrWrapTicks;
}

std::string Pace_Note(const t_pace_map& map, PaceMode mode) {
  std::string note = Pace_FollowsPcrs(map, mode) ? "Paced by its PCRs." : "Paced at its average rate.";
  return note + (mode == PaceMode::kAuto ? " (auto)" : " (chosen)");
}
