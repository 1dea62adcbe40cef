#include "tests/ts/reference_analysis.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "ts/packet.h"

// Written for obviousness, not speed: every byte is fetched on its own and
// every list entry is visited for every examined byte. Do not optimise this
// file; its worth is that it follows the rules one step at a time.

namespace {

constexpr std::int32_t kBudget = 262'156;
constexpr double kProgressIntervalSeconds = 0.5;

struct RefPesHeader {
  std::int64_t start = 0;
  std::int64_t file_offset = 0;
  std::uint8_t stream_id = 0;
  std::int32_t length = 0;
  std::int32_t has_pts = 0;
  std::int32_t has_dts = 0;
  std::int32_t has_crc = 0;
  std::uint64_t pts = 0;
  std::uint64_t dts = 0;
  std::int32_t complete = 0;
  // Where each PTS byte (0..4) and DTS byte (5..9) was met in the file.
  std::int64_t stamp_at[10] = {};
};

struct RefPesParser {
  std::int32_t skip = -1;
  std::int32_t budget = kBudget;
  std::int64_t position = 0;
  std::uint8_t window[3] = {2, 2, 2};
  std::vector<RefPesHeader> packets;
  // Headers the list has room for: 16 at first, doubling, none once emptied.
  std::int64_t storage = 0;
  std::int64_t stamps = 0;  // PTS/DTS entries put in the PID's table
};

// One run of the PCR PID's clock.
struct RefSegment {
  std::int64_t firstOffset = 0;
  std::int64_t lastOffset = 0;  // of the last PCR that moved the clock
  std::int64_t ticks = 0;       // from the first to the last, unwrapped
  std::int64_t step = 0;        // from the previous segment's last PCR, as the file has it
};

enum class Verdict { kKeep, kFail, kGiveUp, kNoMemory };

class Reference {
 public:
  Reference(t_stream_timing& job, const t_chunk_view& cache, AnalysisHost& host)
      : job_(job), cache_(cache), host_(host) {}

  int Run() {
    try {
      parsers_.resize(kPidCount);
    } catch (const std::bad_alloc&) {
      return Fail(kAnalysisMemoryErrorTitle, kMemoryText);
    }
    const std::int64_t fileSize = static_cast<std::int64_t>(job_.file_size);
    double lastReport = 0.0;
    int pcrPid = -1;
    std::int64_t previousTicks = 0;
    std::vector<RefSegment> segments;
    maxLive_ = std::max<std::int64_t>(65536, fileSize / 128);

    if (!FindSync(fileSize)) return Fail(kSyncErrorTitle, kSyncText);

    job_.not_seamless_reason = kSeamless;
    for (int pid = 0; pid < kPidCount; ++pid) {
      job_.pids[pid].Clear();
      parsers_[pid] = RefPesParser{};
    }

    std::int64_t p = job_.loop_start;
    while (p + 188 <= fileSize) {
      std::uint8_t header[6];
      cache_.CopyOut(static_cast<std::uint64_t>(p), header, 6);
      if (header[0] != kTsSyncByte) return Fail(kSyncErrorTitle, kSyncText);
      const int pid = Stream_GetPid(header + 1);
      int payloadStart = 4;
      int payloadLength = 184;
      if (job_.pids[pid].state == PidState::kAbsent) job_.pids[pid].state = PidState::kPresent;
      if ((header[3] & 0xC0) != 0) job_.not_seamless_reason = kNotSeamlessScrambled;

      if (header[3] & 0x20) {
        payloadStart += header[4] + 1;
        payloadLength -= header[4] + 1;
        // Flags byte and six PCR bytes: a shorter field holds no PCR.
        if (header[4] >= 7 && (header[5] & 0x10)) {
          std::uint8_t field[6];
          cache_.CopyOut(static_cast<std::uint64_t>(p + 6), field, 6);
          const std::int64_t ticks = Stream_GetPcrBits(field);
          if (!Stream_AddRestamp(job_, pid, t_restamp{p + 6, 0, ticks}, 0)) {
            return Fail(kAnalysisMemoryErrorTitle, kMemoryText);
          }
          if (pcrPid < 0) pcrPid = pid;
          if (pid == pcrPid) {
            // Forward distance on the wrapping clock; more than a second, or
            // the discontinuity_indicator, starts a new segment.
            std::int64_t forward = ticks - previousTicks;
            if (forward < 0) forward += kPcrWrapTicks;
            const bool discontinuity = (header[5] & 0x80) != 0;
            if (segments.empty() || discontinuity || forward > 27'000'000) {
              RefSegment next;
              next.firstOffset = p;
              next.lastOffset = p;
              if (!segments.empty()) next.step = forward > kPcrWrapTicks / 2 ? forward - kPcrWrapTicks : forward;
              segments.push_back(next);
            } else if (forward > 0) {
              segments.back().ticks += forward;
              segments.back().lastOffset = p;
            }
            previousTicks = ticks;
          }
        }
      }

      if (Accepts(pid)) {
        const std::int64_t before = parsers_[pid].storage;
        if (!Feed(pid, p, payloadStart, payloadLength)) {
          return Fail(kAnalysisMemoryErrorTitle, kMemoryText);
        }
        live_ += parsers_[pid].storage - before;
      }

      p += job_.packet_size;

      const double now = host_.NowSeconds();
      if (now - lastReport > kProgressIntervalSeconds) {
        const int percent = static_cast<int>(static_cast<double>(p) * 100.0 /
                                             static_cast<double>(fileSize - job_.packet_size));
        char text[100];
        std::snprintf(text, sizeof text, "Analyzing %d%%...", percent);
        host_.SetStatusText(job_.row, text);
        lastReport = now;
        if (host_.StopRequested()) {
          FreeLists();
          return 0;
        }
      }
    }

    for (int pid = 0; pid < kPidCount; ++pid) {
      if (parsers_[pid].budget > 0 && !Select(pid)) {
        return Fail(kAnalysisMemoryErrorTitle, kMemoryText);
      }
    }
    FreeLists();

    job_.loop_end = p - 1;
    if (pcrPid < 0) return Fail(kNoPcrErrorTitle, kNoPcrText);
    return Timeline(segments);
  }

 private:
  // Rates, played times and the clock's run over a loop, segment by segment.
  int Timeline(const std::vector<RefSegment>& segments) {
    const std::size_t n = segments.size();
    std::vector<std::int64_t> bytes(n, 0);
    std::vector<std::int64_t> ticks(n, 0);
    for (std::size_t j = 0; j < n; ++j) {
      if (segments[j].ticks > 0 && segments[j].lastOffset > segments[j].firstOffset) {
        bytes[j] = segments[j].lastOffset - segments[j].firstOffset;
        ticks[j] = segments[j].ticks;
        const double rate = static_cast<double>(bytes[j]) * 27'000'000.0 / static_cast<double>(ticks[j]);
        if (rate < 125.0 || rate > 125'000'000.0) {
          char text[1000];
          std::snprintf(text, sizeof text,
                        "The PCRs inside TS file of '%s' (row %d) give %.6lf MBit/s; rates from "
                        "0.001 to 1000 MBit/s can be sent.",
                        job_.alias.c_str(), job_.row, rate / 125'000.0);
          return FailWith(kRateErrorTitle, text);
        }
      }
    }
    // A segment without a rate of its own takes the one before it, or the
    // first after it when none comes before.
    for (std::size_t j = 0; j < n; ++j) {
      if (ticks[j] > 0) continue;
      for (std::size_t k = j; k-- > 0;) {
        if (ticks[k] > 0) {
          bytes[j] = bytes[k];
          ticks[j] = ticks[k];
          break;
        }
      }
      for (std::size_t k = j + 1; k < n && ticks[j] == 0; ++k) {
        if (segments[k].ticks > 0 && segments[k].lastOffset > segments[k].firstOffset) {
          bytes[j] = bytes[k];
          ticks[j] = ticks[k];
        }
      }
    }
    if (n == 0 || ticks[0] == 0) return Fail(kNoPcrErrorTitle, kNoPcrText);
    auto at_rate = [&](std::int64_t b, std::size_t j) {
      const __int128 t2 = static_cast<__int128>(b) * ticks[j] * 2 + bytes[j];
      return static_cast<std::int64_t>(t2 / (2 * static_cast<__int128>(bytes[j])));
    };
    std::int64_t played = 0;
    __int128 clock = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const std::int64_t end = j + 1 < n ? segments[j + 1].firstOffset : job_.loop_end + 1;
      const std::int64_t head = j == 0 ? at_rate(segments[0].firstOffset - job_.loop_start, 0) : 0;
      const std::int64_t tail = at_rate(end - segments[j].lastOffset, j);
      played += head + segments[j].ticks + tail;
      clock += head + segments[j].ticks + segments[j].step + (j + 1 == n ? tail : 0);
    }
    job_.loop_ticks = played;
    job_.clock_step_ticks = static_cast<std::int64_t>(((clock % kPcrWrapTicks) + kPcrWrapTicks) % kPcrWrapTicks);
    job_.byte_rate = n == 1 ? static_cast<double>(bytes[0]) * 27'000'000.0 / static_cast<double>(ticks[0])
                            : static_cast<double>(job_.loop_end + 1 - job_.loop_start) * 27'000'000.0 /
                                  static_cast<double>(played);
    job_.restamp_offset = 0;
    return 1;
  }

 private:
  static constexpr const char* kSyncText = "MPEG packet sync error inside TS file of '%s' (row %d).";
  static constexpr const char* kNoPcrText =
      "No PCR information found inside TS file of '%s' (row %d).";
  static constexpr const char* kMemoryText =
      "Not enough memory to analyse the TS file of '%s' (row %d).";

  std::uint8_t ByteAt(std::int64_t offset) const {
    std::uint8_t b = 0;
    cache_.CopyOut(static_cast<std::uint64_t>(offset), &b, 1);
    return b;
  }

  bool FindSync(std::int64_t fileSize) {
    for (const int size : {188, 204, 208, 192}) {
      for (int start = 0; start < 2 * size; ++start) {
        bool all = true;
        for (int i = 0; i < 7 && all; ++i) {
          const std::int64_t at = start + std::int64_t{i} * size;
          all = at < fileSize && ByteAt(at) == kTsSyncByte;
        }
        if (all) {
          job_.packet_size = size;
          job_.loop_start = start;
          return true;
        }
      }
    }
    return false;
  }

  int Fail(const char* title, const char* format) {
    char text[1000];
    std::snprintf(text, sizeof text, format, job_.alias.c_str(), job_.row);
    return FailWith(title, text);
  }

  int FailWith(const char* title, const char* text) {
    FreeLists();
    host_.ShowTableError(title, text, TableCell{kColumnTsFile, job_.row}, TableCell{0, 0});
    host_.FreeRessources();
    return 0;
  }

  void FreeLists() {
    for (RefPesParser& parser : parsers_) Release(parser);
  }

  static void Release(RefPesParser& parser) {
    parser.packets.clear();
    parser.packets.shrink_to_fit();
    parser.storage = 0;
  }

  // A PID whose time stamps are no longer trusted; with dropStamps its table
  // keeps its PCRs alone.
  void GiveUp(int pid, bool dropStamps) {
    job_.pids[pid].state = PidState::kUnusable;
    Release(parsers_[pid]);
    if (!dropStamps) return;
    t_pid_info& info = job_.pids[pid];
    std::vector<t_restamp> pcrs;
    for (std::int64_t i = 0; i < info.count; ++i) {
      if (info.restamps[i].kind == 0) pcrs.push_back(info.restamps[i]);
    }
    info.Clear();
    info.state = PidState::kUnusable;
    for (const t_restamp& e : pcrs) Stream_AddRestamp(job_, pid, e, 0);
  }

  // PTS/DTS entries of a PID stay below one per 8 of its payload bytes, plus 100.
  static bool StampsFit(const RefPesParser& parser, std::int64_t more) {
    return parser.stamps + more <= 100 + parser.position / 8;
  }

  static std::int64_t StampCount(const RefPesHeader& e) { return (e.has_pts ? 5 : 0) + (e.has_dts ? 5 : 0); }

  bool Accepts(int pid) const {
    if (job_.not_seamless_reason != kSeamless) return false;
    const RefPesParser& parser = parsers_[pid];
    const PidState state = job_.pids[pid].state;
    return (state == PidState::kPresent && parser.budget != 0) ||
           (state == PidState::kRestamped && parser.budget == 0);
  }

  void DeletePacket(RefPesParser& parser, std::size_t index) {
    parser.packets.erase(parser.packets.begin() + static_cast<std::ptrdiff_t>(index));
    if (parser.packets.empty()) Release(parser);
  }

  bool AddPesRestamp(int pid, const RefPesHeader& e, int sorted) {
    if (e.has_pts) {
      for (int j = 0; j < 5; ++j) {
        if (!Stream_AddRestamp(job_, pid,
                               t_restamp{e.stamp_at[j], j + 1, static_cast<std::int64_t>(e.pts)},
                               sorted)) {
          return false;
        }
      }
    }
    if (e.has_dts) {
      for (int j = 0; j < 5; ++j) {
        if (!Stream_AddRestamp(
                job_, pid,
                t_restamp{e.stamp_at[5 + j], j + 1, static_cast<std::int64_t>(e.dts)}, sorted)) {
          return false;
        }
      }
    }
    return true;
  }

  // One packet's payload: n bytes from byte q of the packet at file offset P.
  bool Feed(int pid, std::int64_t P, int q, int n) {
    RefPesParser& ps = parsers_[pid];
    listStart_ = ps.storage;
    while (n > 0) {
      // A selection or a tracking failure in the middle of a payload ends the
      // PID's parsing there, as it would at the next packet.
      if (!Accepts(pid)) return true;

      if (ps.skip >= 1) {
        if (ps.skip > 1) ps.window[0] = ps.window[1] = ps.window[2] = 2;
        const int m = std::min(ps.skip, n);
        q += m;
        ps.position += m;
        n -= m;
        ps.skip -= m;
        if (ps.budget > 0) {
          ps.budget -= m;
          if (ps.budget <= 0) {
            ps.budget = 0;
            if (!Select(pid)) return false;
            if (!ps.packets.empty() && ps.packets[0].complete && ps.packets[0].length > 0) {
              const RefPesHeader& e = ps.packets[0];
              ps.skip = static_cast<std::int32_t>(e.start + e.length + 6 - ps.position);
            }
          }
        }
        continue;
      }

      const std::int64_t at = P + q;
      const std::uint8_t b = ByteAt(at);
      ps.window[0] = ps.window[1];
      ps.window[1] = ps.window[2];
      ps.window[2] = b;
      const bool tracking = ps.budget == 0;

      if (ps.window[0] == 0 && ps.window[1] == 0 && ps.window[2] == 1) {
        RefPesHeader* e = nullptr;
        if (!tracking) {
          // A list may have room for 4096 headers, and all lists together for
          // one per 128 file bytes (at least 65536), counted as the room each
          // list had when its payload began; a full list doubles its room
          // (16 at first). A PID that needs more is given up.
          const auto held = static_cast<std::int64_t>(ps.packets.size());
          if (held == ps.storage) {
            const std::int64_t most =
                std::min<std::int64_t>(4096, listStart_ + std::max<std::int64_t>(0, maxLive_ - live_));
            const std::int64_t grown = std::min(most, std::max<std::int64_t>(16, 2 * ps.storage));
            if (grown <= held) {
              GiveUp(pid, false);
              return true;
            }
            ps.storage = grown;
          }
          try {
            ps.packets.push_back(RefPesHeader{});
          } catch (const std::bad_alloc&) {
            return false;
          }
          e = &ps.packets.back();
        } else {
          if (ps.packets.empty() ||
              (ps.packets[0].length > 0 &&
               ps.position != ps.packets[0].start + ps.packets[0].length + 8)) {
            GiveUp(pid, false);
            return true;
          }
          e = &ps.packets[0];
        }
        e->start = ps.position - 2;
        e->file_offset = at - 2;
      }

      ps.skip = 0;
      for (std::size_t i = 0; i < ps.packets.size(); ++i) {
        const Verdict verdict = Examine(pid, ps, ps.packets[i], b, at, tracking);
        if (verdict == Verdict::kNoMemory) return false;
        if (verdict == Verdict::kGiveUp) {
          GiveUp(pid, true);
          break;
        }
        if (verdict == Verdict::kFail) {
          if (tracking) {
            GiveUp(pid, false);
            break;
          }
          // The entry that moves into this place does not see this byte.
          DeletePacket(ps, i);
        }
      }
      if (ps.skip < 1) ps.skip = 1;
    }
    return true;
  }

  // Byte b at file offset `at`, given to one list entry.
  Verdict Examine(int pid, RefPesParser& ps, RefPesHeader& e, std::uint8_t b, std::int64_t at,
                  bool tracking) {
    const std::int64_t d = ps.position - e.start;
    if (d < 3 || d > 18) return Verdict::kKeep;
    switch (d) {
      case 3:
        if (!tracking) {
          e.stream_id = b;
        } else if (b != e.stream_id) {
          if (e.length <= 0) {
            e.start -= 20;  // another stream inside an unbounded one: not ours
          } else {
            return Verdict::kFail;
          }
        }
        return Verdict::kKeep;
      case 4:
        e.length = b * 256;
        return Verdict::kKeep;
      case 5:
        e.length += b;
        if (e.stream_id < 0xE0 && e.length == 0) return Verdict::kFail;
        return Verdict::kKeep;
      case 6:
        if ((b & 0xC0) != 0x80) return Verdict::kFail;
        return Verdict::kKeep;
      case 7:
        e.has_pts = (b >> 7) & 1;
        e.has_dts = (b >> 6) & 1;
        e.has_crc = (b >> 1) & 1;
        if (!e.has_pts) {
          e.pts = 0;
          e.complete = 1;
          if (e.has_dts) return Verdict::kFail;
          if (tracking && e.length > 0) ps.skip = e.length - 1;
        }
        if (!e.has_dts) e.dts = 0;
        return Verdict::kKeep;
      case 8:
        // Stamps outside the header, or a header longer than its packet: the
        // stamp places would hold other bytes.
        if (e.has_pts) {
          if (b < (e.has_dts ? 10 : 5)) return Verdict::kFail;
          if (e.length > 0 && e.length < 3 + b) return Verdict::kFail;
        }
        return Verdict::kKeep;
      default:
        break;
    }

    const bool isPts = d <= 13;
    const int k = static_cast<int>(isPts ? d - 8 : d - 13);
    if (!(isPts ? e.has_pts : e.has_dts)) return Verdict::kKeep;
    e.stamp_at[(isPts ? 0 : 5) + k - 1] = at;
    const int valid = Stream_GetPtsDtsBits(&b, isPts ? &e.pts : &e.dts, k);
    if (!valid) return Verdict::kFail;
    if (k != 5) return Verdict::kKeep;
    if (isPts && e.has_dts) return Verdict::kKeep;
    e.complete = 1;
    if (tracking) {
      if (!StampsFit(ps, StampCount(e))) return Verdict::kGiveUp;
      // Sorted, since a straddling header's first bytes may precede a PCR
      // that is already in the table.
      if (!AddPesRestamp(pid, e, 1)) return Verdict::kNoMemory;
      ps.stamps += StampCount(e);
      if (e.length > 0) ps.skip = e.length - (isPts ? 7 : 12);
    }
    return Verdict::kKeep;
  }

  // Picks the PID's PES stream from the collected headers.
  bool Select(int pid) {
    RefPesParser& ps = parsers_[pid];
    if (ps.packets.empty()) return true;

    std::array<std::int64_t, 256> next{};
    std::array<std::int32_t, 256> chain{};
    for (const RefPesHeader& e : ps.packets) {
      const int s = e.stream_id;
      if (next[s] > 0) {
        if (chain[s] > 0) {
          if (e.start == next[s] && e.length > 0) {
            next[s] += e.length + 6;
            chain[s] += 1;
          } else {
            chain[s] = 0;
          }
        }
      } else {
        if (e.length > 0) next[s] = e.start + e.length + 6;
        chain[s] = 1;
      }
    }

    int bounded = -1;
    int unbounded = -1;
    bool ambiguous = false;
    for (int s = 0; s < 256; ++s) {
      if (next[s] > 0 && chain[s] > 3) {
        if (bounded < 0) {
          bounded = s;
        } else {
          job_.pids[pid].state = PidState::kAmbiguousBounded;
          Release(ps);  // an undecided PID holds nothing
          return true;
        }
      }
      if (next[s] <= 0 && s >= 0xE0 && chain[s] == 1) {
        if (unbounded < 0) {
          unbounded = s;
        } else {
          ambiguous = true;
        }
      }
    }

    int chosen = -1;
    if (bounded > 0) {
      chosen = bounded;
    } else if (unbounded >= 0 && !ambiguous && ps.budget == 0) {
      chosen = unbounded;
    } else {
      job_.pids[pid].state = ambiguous ? PidState::kAmbiguousUnbounded : PidState::kUnusable;
      Release(ps);
      return true;
    }
    job_.pids[pid].state = PidState::kRestamped;

    // The stamps to take, newest first, up to a header with PES CRC: more
    // than the payload's share, and the PID is no stream to restamp.
    std::int64_t taking = 0;
    for (std::size_t i = ps.packets.size(); i-- > 0;) {
      const RefPesHeader& e = ps.packets[i];
      if (e.stream_id != chosen || !e.complete) continue;
      if (e.has_crc) break;
      taking += StampCount(e);
    }

    int newest = -1;
    for (std::size_t i = 0; i < ps.packets.size(); ++i) {
      if (ps.packets[i].stream_id == chosen) newest = static_cast<int>(i);
    }
    std::vector<RefPesHeader> taken;
    for (int i = static_cast<int>(ps.packets.size()) - 1; i >= 0; --i) {
      const RefPesHeader e = ps.packets[static_cast<std::size_t>(i)];
      if (e.stream_id == chosen && e.complete) {
        if (e.has_crc) {
          job_.not_seamless_reason = kNotSeamlessPesCrc;
          break;
        }
        taken.push_back(e);
      }
      if (!(ps.budget == 0 && i == newest)) DeletePacket(ps, static_cast<std::size_t>(i));
    }
    if (!StampsFit(ps, taking)) {
      job_.pids[pid].state = PidState::kUnusable;
      Release(ps);
      return true;
    }
    for (const RefPesHeader& e : taken) {
      if (!AddPesRestamp(pid, e, 1)) return false;
    }
    ps.stamps += taking;
    ps.storage = static_cast<std::int64_t>(ps.packets.size());
    return true;
  }

  t_stream_timing& job_;
  const t_chunk_view& cache_;
  AnalysisHost& host_;
  std::vector<RefPesParser> parsers_;
  std::int64_t live_ = 0;      // headers held by all lists before the current payload
  std::int64_t listStart_ = 0;  // the current PID's list size before its payload
  std::int64_t maxLive_ = 0;
};

}  // namespace

int ReferenceAnalyseTimings(t_stream_timing& job, const t_chunk_view& cache, AnalysisHost& host) {
  return Reference(job, cache, host).Run();
}
