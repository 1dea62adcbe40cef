#include "ts/pes_parser.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Header bytes that an entry takes, counted from its first start-code byte.
constexpr std::int64_t kFirstHeaderByte = 3;
constexpr std::int64_t kLastHeaderByte = 18;
// Payload bytes from a PES packet's start to the first byte after it: the six
// bytes up to and including PES_packet_length.
constexpr std::int64_t kPesLengthBase = 6;
constexpr std::int64_t kPtsWrap = std::int64_t{1} << 33;
// Storage a list starts with; it doubles from there up to its cap.
constexpr std::size_t kMinListCapacity = 16;

bool Tracking(const t_pes_parser& parser) { return parser.budget == 0; }

std::int64_t StampEntries(const t_pes_parser_packet& e) {
  return (e.has_pts ? 5 : 0) + (e.has_dts ? 5 : 0);
}

// Whether `more` entries keep the PID's table within its share of the payload.
bool StampsWithinBudget(const t_pes_parser& parser, std::int64_t more) {
  return parser.stamp_entries + more <=
         kPesStampFloor + parser.position / kPesPayloadBytesPerStamp;
}

enum class EntryResult { kKept, kRemoved, kStopped, kNoMemory };

// One PID's parser fed with one packet's payload.
class Feeder {
 public:
  Feeder(t_stream_timing& job, int pid, t_pes_parser& parser, std::size_t max_entries)
      : job_(job), pid_(pid), parser_(parser), info_(job.pids[pid]), max_entries_(max_entries) {}

  int Feed(std::int64_t payload_file_offset, const std::uint8_t* data, int n);

 private:
  bool Accepting() const { return Stream_PesParserAccepts(job_, parser_, info_.state); }
  int PassOver(int n);
  int FinishBudget();
  EntryResult Examine(std::uint8_t b, std::int64_t file_offset);
  EntryResult GiveByte(t_pes_parser_packet& e, std::uint8_t b, std::int64_t file_offset);
  EntryResult Fail(std::size_t index);
  EntryResult GiveUp(bool drop_stamps = false);
  int FindStartCode(const std::uint8_t* data, int n) const;

  t_stream_timing& job_;
  int pid_;
  t_pes_parser& parser_;
  t_pid_info& info_;
  std::size_t max_entries_;
  std::size_t walk_index_ = 0;
};

// The PID's time stamps are no longer trusted and nothing of its list is
// needed; with `drop_stamps` its table keeps only its PCRs.
EntryResult Feeder::GiveUp(bool drop_stamps) {
  info_.state = PidState::kUnusable;
  Stream_ReleasePesList(parser_);
  if (drop_stamps) Stream_DropPesRestamps(job_, pid_);
  return EntryResult::kStopped;
}

// Bytes passed over; runs the selection when the collecting budget is used up.
int Feeder::PassOver(int m) {
  parser_.position += m;
  parser_.skip -= m;
  if (parser_.budget > 0) {
    parser_.budget -= m;
    if (parser_.budget <= 0) return FinishBudget();
  }
  return 1;
}

int Feeder::FinishBudget() {
  parser_.budget = 0;
  if (!Stream_ProcessPesPacketList(job_, pid_, parser_)) return 0;
  if (!parser_.packets.empty()) {
    const t_pes_parser_packet& first = parser_.packets.front();
    if (first.complete && first.length > 0) {
      // Land on the first byte of the chosen stream's next PES packet.
      parser_.skip =
          static_cast<std::int32_t>(first.start + first.length + kPesLengthBase - parser_.position);
    }
  }
  return 1;
}

// Index of the first byte of `data` that completes a start code 00 00 01,
// counting the examined bytes before it; n when there is none.
int Feeder::FindStartCode(const std::uint8_t* data, int n) const {
  const std::uint8_t* w = parser_.window;
  if (n >= 1 && data[0] == 1 && w[1] == 0 && w[2] == 0) return 0;
  if (n >= 2 && data[1] == 1 && data[0] == 0 && w[2] == 0) return 1;
  int from = 2;
  while (from < n) {
    const void* hit = std::memchr(data + from, 1, static_cast<std::size_t>(n - from));
    if (!hit) break;
    const int j = static_cast<int>(static_cast<const std::uint8_t*>(hit) - data);
    if (data[j - 1] == 0 && data[j - 2] == 0) return j;
    from = j + 1;
  }
  return n;
}

int Feeder::Feed(std::int64_t payload_file_offset, const std::uint8_t* data, int n) {
  int i = 0;
  while (n > 0 && Accepting()) {
    if (parser_.skip >= 1) {
      // No start code can be formed across bytes that were not examined.
      if (parser_.skip > 1) std::memset(parser_.window, 2, sizeof parser_.window);
      const int m = std::min(parser_.skip, n);
      i += m;
      n -= m;
      if (!PassOver(m)) return 0;
      continue;
    }
    const auto& packets = parser_.packets;
    if (packets.empty() ||
        parser_.position - packets.back().start > kLastHeaderByte) {
      // No entry wants the coming bytes: only a start code matters, so jump
      // to it, treating the bytes before it as examined and passed over.
      int span = n;
      if (parser_.budget > 0) span = std::min(span, parser_.budget);
      const int j = FindStartCode(data + i, span);
      if (j > 0) {
        std::uint8_t* w = parser_.window;
        if (j >= 3) {
          std::memcpy(w, data + i + j - 3, 3);
        } else if (j == 2) {
          w[0] = w[2];
          w[1] = data[i];
          w[2] = data[i + 1];
        } else {
          w[0] = w[1];
          w[1] = w[2];
          w[2] = data[i];
        }
        parser_.skip = j;  // each of them examined, then passed over
        i += j;
        n -= j;
        if (!PassOver(j)) return 0;
        continue;
      }
    }
    const EntryResult r = Examine(data[i], payload_file_offset + i);
    if (r == EntryResult::kNoMemory) return 0;
    if (r == EntryResult::kStopped) return 1;  // the rest of this payload is dropped
    if (parser_.skip < 1) parser_.skip = 1;  // the examined byte is passed over next
  }
  return 1;
}

EntryResult Feeder::Examine(std::uint8_t b, std::int64_t file_offset) {
  std::uint8_t* w = parser_.window;
  w[0] = w[1];
  w[1] = w[2];
  w[2] = b;
  auto& packets = parser_.packets;
  if (w[0] == 0 && w[1] == 0 && w[2] == 1) {
    if (!Tracking(parser_)) {
      try {
        if (packets.size() == packets.capacity()) {
          // The list's storage, not its length, is what the cap holds down.
          const std::size_t grown =
              std::min(max_entries_, std::max(kMinListCapacity, 2 * packets.capacity()));
          if (grown <= packets.size()) return GiveUp();
          packets.reserve(grown);
        }
        packets.emplace_back();
      } catch (const std::bad_alloc&) {
        return EntryResult::kNoMemory;
      }
    } else if (packets.empty() ||
               (packets.front().length > 0 &&
                parser_.position != packets.front().start + packets.front().length + 8)) {
      // Not where the previous packet of the chosen stream ends.
      return GiveUp();
    }
    t_pes_parser_packet& e = Tracking(parser_) ? packets.front() : packets.back();
    e.start = parser_.position - 2;
    e.file_offset = file_offset - 2;
  }
  parser_.skip = 0;
  // Entries are in the order of their starts, so only a short tail of the
  // list can still be inside its header; the rest is passed over at a glance.
  std::size_t first = packets.size();
  while (first > 0 && parser_.position - packets[first - 1].start <= kLastHeaderByte) --first;
  for (walk_index_ = first; walk_index_ < packets.size(); ++walk_index_) {
    const EntryResult r = GiveByte(packets[walk_index_], b, file_offset);
    if (r == EntryResult::kStopped || r == EntryResult::kNoMemory) return r;
  }
  return EntryResult::kKept;
}

EntryResult Feeder::Fail(std::size_t index) {
  if (Tracking(parser_)) return GiveUp();
  Stream_DeletePesParserPacket(parser_, static_cast<int>(index));
  // The walk goes on with the next index: the entry that moved into this
  // place does not see the current byte.
  return EntryResult::kRemoved;
}

EntryResult Feeder::GiveByte(t_pes_parser_packet& e, std::uint8_t b, std::int64_t file_offset) {
  const std::int64_t d = parser_.position - e.start;
  if (d < kFirstHeaderByte || d > kLastHeaderByte) return EntryResult::kKept;
  const bool tracking = Tracking(parser_);
  const std::size_t index = walk_index_;
  switch (d) {
    case 3:
      if (!tracking) {
        e.stream_id = b;
      } else if (b != e.stream_id) {
        if (e.length > 0) return Fail(index);
        e.start -= 20;  // another stream inside an unbounded one: ignore this start code
      }
      return EntryResult::kKept;
    case 4:
      e.length = b * 256;
      return EntryResult::kKept;
    case 5:
      e.length += b;
      // Only video and higher stream_ids may be unbounded.
      if (e.stream_id < 0xE0 && e.length == 0) return Fail(index);
      return EntryResult::kKept;
    case 6:
      if ((b & 0xC0) != 0x80) return Fail(index);
      return EntryResult::kKept;
    case 7:
      e.has_pts = (b >> 7) & 1;
      e.has_dts = (b >> 6) & 1;
      e.has_crc = (b >> 1) & 1;
      if (!e.has_pts) {
        e.pts = 0;
        e.complete = 1;
        if (e.has_dts) return Fail(index);
        if (tracking && e.length > 0) parser_.skip = e.length - 1;
      }
      if (!e.has_dts) e.dts = 0;
      return EntryResult::kKept;
    case 8:
      // The time stamps must lie inside the header and the header inside the
      // packet; otherwise their places hold other bytes.
      if (e.has_pts && (b < (e.has_dts ? 10 : 5) || (e.length > 0 && e.length < 3 + b)))
        return Fail(index);
      return EntryResult::kKept;
    default:
      break;
  }
  const bool is_pts = d <= 13;
  if (!(is_pts ? e.has_pts : e.has_dts)) return EntryResult::kKept;
  const int k = static_cast<int>(is_pts ? d - 8 : d - 13);
  std::uint64_t& value = is_pts ? e.pts : e.dts;
  e.stamp_offsets[(is_pts ? 0 : 5) + k - 1] = file_offset;
  if (!Stream_GetPtsDtsBits(&b, &value, k)) return Fail(index);
  if (k < 5 || (is_pts && e.has_dts)) return EntryResult::kKept;
  e.complete = 1;
  if (tracking) {
    if (!StampsWithinBudget(parser_, StampEntries(e))) return GiveUp(true);
    if (!Stream_AddPesRestamp(job_, pid_, e, 0)) return EntryResult::kNoMemory;
    parser_.clock.Note(e);
    parser_.stamp_entries += StampEntries(e);
    if (e.length > 0) parser_.skip = e.length - (is_pts ? 7 : 12);
  }
  return EntryResult::kKept;
}

}  // namespace

void t_pes_clock::Note(const t_pes_parser_packet& header) {
  if (!header.has_pts) return;
  const auto decode = static_cast<std::int64_t>(header.has_dts ? header.dts : header.pts);
  last_header = header.file_offset;
  if (first < 0) {
    first = last = decode;
    return;
  }
  // Either way round the 33-bit wrap, whichever is nearer.
  std::int64_t step = (decode - last) & (kPtsWrap - 1);
  if (step > kPtsWrap / 2) step -= kPtsWrap;
  span += step;
  last = decode;
  if (step <= 0) return;
  for (int k = 0; k < 4; ++k) {
    if (step_counts[k] == 0) steps[k] = step;
    if (steps[k] == step) {
      ++step_counts[k];
      return;
    }
  }
}

std::int64_t t_pes_clock::TypicalStep() const {
  int best = 0;
  for (int k = 1; k < 4; ++k) {
    if (step_counts[k] > step_counts[best]) best = k;
  }
  return step_counts[best] > 0 ? steps[best] : 0;
}

void Stream_ResetPesParser(t_pes_parser& parser) { parser = t_pes_parser{}; }

void Stream_ReleasePesList(t_pes_parser& parser) {
  // Not `= {}`: that assigns an empty initializer list and keeps the storage.
  std::vector<t_pes_parser_packet>().swap(parser.packets);
}

int Stream_FeedPesParser(t_stream_timing& job, int pid, t_pes_parser& parser,
                         std::int64_t packet_offset, int q, const std::uint8_t* payload, int n,
                         std::size_t max_entries) {
  return Feeder(job, pid, parser, max_entries).Feed(packet_offset + q, payload, n);
}

int Stream_ProcessPesPacketList(t_stream_timing& job, int pid, t_pes_parser& parser) {
  auto& packets = parser.packets;
  if (packets.empty()) return 1;
  t_pid_info& info = job.pids[pid];

  // Chains: how many bounded packets of each stream abut from its first one on.
  std::int64_t next[256] = {};
  std::int32_t chain[256] = {};
  for (const t_pes_parser_packet& e : packets) {
    const int s = e.stream_id;
    if (next[s] > 0) {
      if (chain[s] > 0) {
        if (e.start == next[s] && e.length > 0) {
          next[s] += e.length + kPesLengthBase;
          ++chain[s];
        } else {
          chain[s] = 0;
        }
      }
    } else {
      if (e.length > 0) next[s] = e.start + e.length + kPesLengthBase;
      chain[s] = 1;
    }
  }

  int bounded = 0;
  int unbounded = 0;
  bool unbounded_ambiguous = false;
  bool have_bounded = false;
  bool have_unbounded = false;
  for (int s = 0; s < 256; ++s) {
    if (next[s] > 0 && chain[s] > 3) {
      if (have_bounded) {
        info.state = PidState::kAmbiguousBounded;
        Stream_ReleasePesList(parser);  // never parsed again
        return 1;
      }
      have_bounded = true;
      bounded = s;
    } else if (next[s] <= 0 && s >= 0xE0 && chain[s] == 1) {
      if (have_unbounded) unbounded_ambiguous = true;
      have_unbounded = true;
      unbounded = s;
    }
  }

  int chosen = 0;
  if (have_bounded && bounded > 0) {
    chosen = bounded;
  } else if (have_unbounded && !unbounded_ambiguous && parser.budget == 0) {
    // An unbounded stream is only trusted once its whole budget was seen.
    chosen = unbounded;
  } else {
    info.state = unbounded_ambiguous ? PidState::kAmbiguousUnbounded : PidState::kUnusable;
    Stream_ReleasePesList(parser);  // never parsed again
    return 1;
  }
  info.state = PidState::kRestamped;

  std::int64_t newest = -1;
  for (std::size_t i = packets.size(); i-- > 0;) {
    if (packets[i].stream_id == chosen) {
      newest = static_cast<std::int64_t>(i);
      break;
    }
  }
  for (const t_pes_parser_packet& e : packets) {
    if (e.stream_id == chosen && e.complete && !e.has_crc) parser.clock.Note(e);
  }
  // Newest first, as each header is inserted in offset order; done as one merge.
  std::vector<t_restamp> entries;
  int result = 1;
  for (std::int64_t i = static_cast<std::int64_t>(packets.size()) - 1; i >= 0; --i) {
    const t_pes_parser_packet& e = packets[static_cast<std::size_t>(i)];
    if (e.stream_id == chosen && e.complete) {
      if (e.has_crc) {
        job.not_seamless_reason = kNotSeamlessPesCrc;
        break;  // the rest of the list stays as it is
      }
      try {
        for (int j = 0; j < 5 && e.has_pts; ++j) entries.push_back({e.stamp_offsets[j], j + 1, static_cast<std::int64_t>(e.pts)});
        for (int j = 0; j < 5 && e.has_dts; ++j) entries.push_back({e.stamp_offsets[5 + j], j + 1, static_cast<std::int64_t>(e.dts)});
      } catch (const std::bad_alloc&) {
        result = 0;
        break;
      }
    }
    if (!(parser.budget == 0 && i == newest)) Stream_DeletePesParserPacket(parser, static_cast<int>(i));
  }
  if (!StampsWithinBudget(parser, static_cast<std::int64_t>(entries.size()))) {
    info.state = PidState::kUnusable;  // headers packed tighter than any stream's
    Stream_ReleasePesList(parser);
    return result;
  }
  if (!Stream_AddRestampsSorted(job, pid, entries)) result = 0;
  parser.stamp_entries += static_cast<std::int64_t>(entries.size());
  packets.shrink_to_fit();  // tracking needs the one header left
  return result;
}

void Stream_DeletePesParserPacket(t_pes_parser& parser, int index) {
  auto& packets = parser.packets;
  packets.erase(packets.begin() + index);
  if (packets.empty()) Stream_ReleasePesList(parser);  // an emptied list keeps no storage
}

void Stream_FreePesParserPackets(std::span<t_pes_parser> parsers) {
  for (t_pes_parser& parser : parsers) {
    Stream_ReleasePesList(parser);
  }
}

int Stream_AddPesRestamp(t_stream_timing& job, int pid, const t_pes_parser_packet& entry,
                         int sorted) {
  for (int j = 0; j < 5 && entry.has_pts; ++j) {
    if (!Stream_AddRestamp(job, pid, {entry.stamp_offsets[j], j + 1, static_cast<std::int64_t>(entry.pts)}, sorted))
      return 0;
  }
  for (int j = 0; j < 5 && entry.has_dts; ++j) {
    if (!Stream_AddRestamp(job, pid, {entry.stamp_offsets[5 + j], j + 1, static_cast<std::int64_t>(entry.dts)}, sorted))
      return 0;
  }
  return 1;
}

void Stream_SetContiguousStampOffsets(t_pes_parser_packet& entry) {
  for (int j = 0; j < 5; ++j) {
    entry.stamp_offsets[j] = entry.file_offset + 9 + j;
    entry.stamp_offsets[5 + j] = entry.file_offset + 14 + j;
  }
}
