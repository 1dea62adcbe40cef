/*
 * Tests the transport stream generator by generating streams in memory and parsing them back, with
 * the expected sizes, clocks and checksums worked out here. CheckStream is the core: it generates
 * bytes from one Options, checks the raw layout, cuts the bytes into Packet views, then checks
 * continuity counters and PCRs. It next joins the payloads by PID for the PSI and PES checks. The
 * order matters, because later steps index into data whose size or presence earlier ones have
 * proved. The parameterized suite runs this over a table of option sets, and the separate tests
 * cover fault positions, bandwidth shares, repeatability, file output and refused options.
 */
#include "tsgen/tsgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ts/packet.h"

namespace {

using tsgen::Options;
using tsgen::PesPid;

// PTS and DTS are 33-bit counters at 90 kHz, so they start again from 0 after about 26.5 hours.
constexpr std::int64_t kPtsWrap = std::int64_t{1} << 33;

// --- a small reader, independent of the generator ---------------------------

struct Packet {
  std::int64_t index = 0;
  // This and `payload` point into the byte vector given to ReadPackets, so they are valid only
  // while that vector lives. The other fields are copies.
  const std::uint8_t* p = nullptr;
  int pid = 0;
  bool pusi = false;
  int afc = 0;
  int cc = 0;
  int af_bytes = 0;  // adaptation field including its length byte
  bool has_pcr = false;
  const std::uint8_t* payload = nullptr;
  int payload_bytes = 0;
};

// Steps by the full packet size from the end of the garbage prefix, and drops a trailing partial
// packet because it no longer fits. The sync byte is not looked at, so a packet with a damaged one
// still gets its index and is parsed like the rest.
std::vector<Packet> ReadPackets(const std::vector<std::uint8_t>& bytes, const Options& o) {
  std::vector<Packet> v;
  const std::size_t ps = static_cast<std::size_t>(o.packet_size);
  for (std::size_t off = o.garbage_prefix; off + ps <= bytes.size(); off += ps) {
    Packet k;
    k.index = static_cast<std::int64_t>(v.size());
    k.p = &bytes[off];
    k.pid = Stream_GetPid(k.p + 1);
    k.pusi = (k.p[1] & 0x40) != 0;
    k.afc = (k.p[3] >> 4) & 3;
    k.cc = k.p[3] & 0x0F;
    int q = 4;
    if (k.afc & 2) {
      // The length byte does not count itself. A length of 183 gives 184 bytes, which fills the
      // packet after its 4-byte header and leaves no payload.
      k.af_bytes = 1 + k.p[4];
      // With length 0 there is no flags byte, and p[5] would already be payload or the next field,
      // so the length is tested first.
      k.has_pcr = k.p[4] > 0 && (k.p[5] & 0x10);
      q += k.af_bytes;
    }
    if (k.afc & 1) {
      // This has to be a non-fatal check, since a fatal gtest assertion can only be used in a
      // function that returns void.
      EXPECT_LT(q, kTsPacketBytes) << "payload flag without payload, packet " << k.index;
      k.payload = k.p + q;
      k.payload_bytes = kTsPacketBytes - q;
    }
    v.push_back(k);
  }
  return v;
}

struct PidPayload {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> starts;  // offsets in `bytes` of payload_unit_start packets
};

// Joins the payload bytes of each PID in stream order, so that sections and PES packets can be
// read across packet borders. Null packets and packets without payload add nothing.
std::map<int, PidPayload> ReadPayloads(const std::vector<Packet>& packets) {
  std::map<int, PidPayload> m;
  for (const Packet& k : packets) {
    if (!k.payload || k.pid == kNullPid) continue;
    PidPayload& pl = m[k.pid];
    // The offset is taken before the payload is appended, so it names the first byte of the new
    // unit. The first start on a PID that opens with one is 0.
    if (k.pusi) pl.starts.push_back(pl.bytes.size());
    pl.bytes.insert(pl.bytes.end(), k.payload, k.payload + k.payload_bytes);
  }
  return m;
}

// Reads the five bytes of a PTS or DTS, numbering them from 1 and collecting the bits in `acc`.
// Each byte must be accepted with a return value of 1.
std::uint64_t ReadStamp(const std::uint8_t* b) {
  std::uint64_t acc = 0;
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(Stream_GetPtsDtsBits(b + k - 1, &acc, k), 1);
  return acc;
}

// Bitwise CRC, highest bit first, starting from all ones and without a final inversion. In this
// form, running it over a section together with its stored CRC gives 0, which is what CheckPsi
// relies on.
std::uint32_t Crc32(const std::uint8_t* d, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFF;
  for (std::size_t i = 0; i < n; ++i)
    for (int b = 7; b >= 0; --b) c = (c << 1) ^ ((((c >> 31) ^ (d[i] >> b)) & 1) ? 0x04C11DB7 : 0);
  return c;
}

std::uint16_t Crc16(const std::uint8_t* d, std::size_t n) {
  std::uint16_t c = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i)
    for (int b = 7; b >= 0; --b)
      c = static_cast<std::uint16_t>((c << 1) ^ ((((c >> 15) ^ (d[i] >> b)) & 1) ? 0x1021 : 0));
  return c;
}

std::int64_t WholePackets(const Options& o) {
  // Very short durations round to 0 packets, and the floor of 7 then applies.
  return std::max<std::int64_t>(7, std::llround(o.duration_s * o.byte_rate / o.packet_size));
}

std::int64_t ExpectedPcr(const Options& o, std::int64_t i) {
  // The time comes from the packet's index and not from adding up steps, so rounding errors do not
  // build up. Spacing bytes count, the garbage prefix does not. At 300,000 bytes/s, packet 100 of
  // 188 bytes starts at byte 18,800, which is 1,692,000 ticks after the start.
  return (o.pcr_start_ticks +
          std::llround(static_cast<double>(i * o.packet_size) * 27e6 / o.byte_rate)) %
         kPcrWrapTicks;
}

std::int64_t ExpectedPts(const Options& o, const PesPid& p, std::int64_t frame) {
  // A start of 0 means "derive it": the first PCR, divided by 300 to get from 27 MHz to 90 kHz,
  // plus 45,000 ticks or half a second. If the PCR starts 13,500,000 ticks before its wrap, the
  // sum lands exactly on the PTS wrap and frame 0 gets PTS 0.
  const std::int64_t start = o.pts_start_ticks != 0
                                 ? o.pts_start_ticks
                                 : (o.pcr_start_ticks % kPcrWrapTicks) / 300 + 45000;
  return (start + std::llround(static_cast<double>(frame) * p.interval_s * 90000.0)) % kPtsWrap;
}

bool IsAudio(const PesPid& p) {
  return p.stream_id >= 0xC0 && p.stream_id < 0xE0;
}

// MPEG-1 Layer II bit rates. The header's 4-bit rate index counts from 1, so entry 0 here belongs
// to index 1.
constexpr int kLayer2Kbps[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};

bool IsPesPid(const Options& o, int pid) {
  for (const PesPid& p : o.pes)
    if (p.pid == pid) return true;
  return false;
}

// --- whole-stream checks -----------------------------------------------------

void CheckLayout(const std::vector<std::uint8_t>& bytes, const Options& o) {
  const std::int64_t n = WholePackets(o);
  const std::size_t ps = static_cast<std::size_t>(o.packet_size);
  ASSERT_EQ(bytes.size(), o.garbage_prefix + n * ps + o.trailing_partial);
  // A sync byte inside the garbage could give a reader a false place to lock on, so none may occur
  // there.
  for (std::size_t i = 0; i < o.garbage_prefix; ++i) ASSERT_NE(bytes[i], kTsSyncByte) << i;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &bytes[o.garbage_prefix + i * ps];
    ASSERT_EQ(p[0], i == o.lost_sync_packet ? 0x48 : kTsSyncByte) << "packet " << i;
    // Packets wider than 188 bytes carry zeros in the extra bytes.
    for (std::size_t k = kTsPacketBytes; k < ps; ++k) ASSERT_EQ(p[k], 0) << "packet " << i;
  }
  if (o.trailing_partial > 0) {
    EXPECT_EQ(bytes[o.garbage_prefix + n * ps], kTsSyncByte);
  }
}

void CheckContinuity(const std::vector<Packet>& packets) {
  std::map<int, int> last;
  for (const Packet& k : packets) {
    if (k.pid == kNullPid) continue;
    auto it = last.find(k.pid);
    if (it != last.end()) {
      // The counter moves on only with payload, modulo 16: 15 is followed by 0, and a packet with
      // only an adaptation field repeats the last value. The first packet of a PID may have any
      // value.
      const int want = k.payload ? (it->second + 1) & 0x0F : it->second;
      ASSERT_EQ(k.cc, want) << "PID " << k.pid << " packet " << k.index;
    }
    last[k.pid] = k.cc;
  }
}

void CheckPcrs(const std::vector<Packet>& packets, const Options& o) {
  // Packets per PCR interval. With 0.03 s, 600,000 bytes/s and 192-byte packets it is 93.75, so
  // the check below allows PCRs up to 94 + 4 = 98 packets apart.
  const double slots_per_interval = o.pcr_interval_s * o.byte_rate / o.packet_size;
  bool wrapped = false;
  std::int64_t last_value = -1;
  for (int pid : o.pcr_pids) {
    std::int64_t last = -1;
    for (const Packet& k : packets) {
      if (k.pid != pid || !k.has_pcr) continue;
      const std::int64_t v = Stream_GetPcrBits(k.p + 6);
      ASSERT_EQ(v, ExpectedPcr(o, k.index)) << "PID " << pid << " packet " << k.index;
      // A PCR PID without a PES stream sends adaptation fields only. After the header, length,
      // flags and six PCR bytes, stuffing of 0xFF runs from byte 12 to the end.
      if (!IsPesPid(o, pid)) {
        ASSERT_EQ(k.afc, 2) << "PCR-only packets carry no payload";
        EXPECT_EQ(k.af_bytes, kTsPacketBytes - 4);
        for (int q = 12; q < kTsPacketBytes; ++q) ASSERT_EQ(k.p[q], 0xFF);
      }
      if (last >= 0) {
        EXPECT_LE(k.index - last, std::ceil(slots_per_interval) + 4);
      }
      // Only the first PCR PID is watched for a wrap. The initial -1 keeps its first PCR from
      // counting as a fall.
      if (pid == o.pcr_pids[0] && v < last_value) wrapped = true;
      if (pid == o.pcr_pids[0]) last_value = v;
      last = k.index;
    }
    EXPECT_GE(last, 0) << "no PCR on PID " << pid;
  }
  for (const Packet& k : packets)
    if (k.has_pcr) {
      EXPECT_NE(std::find(o.pcr_pids.begin(), o.pcr_pids.end(), k.pid), o.pcr_pids.end());
    }
  if (!o.pcr_pids.empty()) {
    EXPECT_TRUE(packets[0].has_pcr && packets[0].pid == o.pcr_pids[0]);
    const std::int64_t end_ticks =
        std::llround(packets.size() * o.packet_size * 27e6 / o.byte_rate);
    // A wrap must be seen exactly when the stream's end lies past it. Starting 13,500,000 ticks
    // before the wrap, a stream of one second (about 27,000,000 ticks) has to cross it.
    EXPECT_EQ(wrapped, o.pcr_start_ticks % kPcrWrapTicks + end_ticks > kPcrWrapTicks);
  }
}

void CheckPsi(const std::map<int, PidPayload>& payloads, const Options& o) {
  if (!o.psi) {
    EXPECT_EQ(payloads.count(0), 0u);
    return;
  }
  ASSERT_EQ(payloads.count(0), 1u);
  ASSERT_EQ(payloads.count(0x1000), 1u);
  // The payload starts with a pointer_field byte. Skipping just that byte expects the section to
  // follow at once.
  const std::uint8_t* pat = payloads.at(0).bytes.data() + 1;
  const int pat_length = ((pat[1] & 0x0F) << 8) | pat[2];
  EXPECT_EQ(pat[0], 0x00);
  EXPECT_EQ(Crc32(pat, 3 + pat_length), 0u);
  EXPECT_EQ(((pat[10] & 0x1F) << 8) | pat[11], 0x1000);

  const std::uint8_t* pmt = payloads.at(0x1000).bytes.data() + 1;
  const int pmt_length = ((pmt[1] & 0x0F) << 8) | pmt[2];
  EXPECT_EQ(pmt[0], 0x02);
  EXPECT_EQ(Crc32(pmt, 3 + pmt_length), 0u);
  const int pcr_pid = ((pmt[8] & 0x1F) << 8) | pmt[9];
  EXPECT_EQ(pcr_pid, o.pcr_pids.empty() ? kNullPid : o.pcr_pids[0]);
  // Nine bytes of fixed fields after the length and four of CRC make 13. Each stream adds five, so
  // there is no room for descriptors; two streams give 23.
  ASSERT_EQ(pmt_length, 13 + 5 * static_cast<int>(o.pes.size()));
  for (std::size_t i = 0; i < o.pes.size(); ++i) {
    const std::uint8_t* e = pmt + 12 + 5 * i;
    EXPECT_EQ(e[0], o.pes[i].stream_id >= 0xE0 ? 0x02 : 0x04);
    EXPECT_EQ(((e[1] & 0x1F) << 8) | e[2], o.pes[i].pid);
  }
  // Counts PAT packets by their size, which works because each fills all 184 payload bytes. A
  // stream of 1.0 s needs at least 10.
  const std::size_t pat_packets = payloads.at(0).bytes.size() / 184;
  EXPECT_GE(pat_packets, std::floor(o.duration_s / 0.1));
}

void CheckPes(const std::map<int, PidPayload>& payloads, const Options& o, double seconds) {
  for (const PesPid& pp : o.pes) {
    SCOPED_TRACE("PES PID " + std::to_string(pp.pid));
    ASSERT_EQ(payloads.count(pp.pid), 1u);
    const PidPayload& pl = payloads.at(pp.pid);
    const auto frames_due = static_cast<std::size_t>(std::ceil(seconds / pp.interval_s));
    // One PES start fewer than the duration calls for is tolerated.
    EXPECT_GE(pl.starts.size() + 1, frames_due);
    // Optional header bytes after the nine fixed ones: five per stamp and two for the CRC, so PTS,
    // DTS and CRC together give 12.
    const int header_data = (pp.with_dts ? 10 : 5) + (pp.pes_crc ? 2 : 0);
    for (std::size_t f = 0; f < pl.starts.size(); ++f) {
      const std::size_t s = pl.starts[f];
      if (s + 9 + header_data > pl.bytes.size()) break;  // cut off by the end of the file
      const std::uint8_t* h = &pl.bytes[s];
      ASSERT_TRUE(h[0] == 0 && h[1] == 0 && h[2] == 1 && h[3] == pp.stream_id) << "PES " << f;
      const int length = (h[4] << 8) | h[5];
      const std::size_t end = f + 1 < pl.starts.size() ? pl.starts[f + 1] : pl.bytes.size();
      if (pp.unbounded) {
        EXPECT_EQ(length, 0);
      } else {
        ASSERT_GT(length, 3 + header_data);
        // The length field counts from the byte after itself, hence the 6 added. The last PES is
        // exempt, since the end of the stream may cut it short.
        if (f + 1 < pl.starts.size()) {
          ASSERT_EQ(s + length + 6, end) << "PES " << f;
        }
      }
      EXPECT_EQ(h[7] & 0xC0, pp.with_dts ? 0xC0 : 0x80);
      EXPECT_EQ((h[7] & 0x02) != 0, pp.pes_crc);
      ASSERT_EQ(h[8], header_data);
      const auto pts = static_cast<std::int64_t>(ReadStamp(h + 9));
      EXPECT_EQ(h[9] >> 4, pp.with_dts ? 0x3 : 0x2);
      EXPECT_EQ(pts, ExpectedPts(o, pp, static_cast<std::int64_t>(f))) << "PES " << f;
      if (pp.with_dts) {
        EXPECT_EQ(h[14] >> 4, 0x1);
        const auto dts = static_cast<std::int64_t>(ReadStamp(h + 14));
        EXPECT_NE(dts, pts);
        // The DTS lies 3600 ticks, or 40 ms, before the PTS. The modulo covers a PTS just past the
        // wrap: for PTS 0 the DTS is 2^33 - 3600.
        EXPECT_EQ((dts + 3600) % kPtsWrap, pts);
      }
      const std::size_t data = s + 9 + header_data;
      // The CRC field covers the data bytes of the previous PES packet on the PID, without its
      // header, so the first one has nothing to compare with. It occupies the last two header
      // bytes: with a 12-byte optional header these are h[19] and h[20].
      if (pp.pes_crc && f > 0) {
        const std::size_t prev = pl.starts[f - 1] + 9 + header_data;
        EXPECT_EQ((h[9 + header_data - 2] << 8) | h[9 + header_data - 1],
                  Crc16(&pl.bytes[prev], pl.starts[f] - prev));
      }
      // Start codes only where ES framing puts them: headers and slices,
      // closed by the user data that carries the random filler.
      std::vector<std::uint8_t> codes;
      for (std::size_t i = data; i + 3 < end; ++i) {
        if (pl.bytes[i] || pl.bytes[i + 1] || pl.bytes[i + 2] != 1) continue;
        // Once 0xB2 has been seen, any further start code in this PES fails, as does any in audio
        // or in a stream without ES framing.
        ASSERT_TRUE(pp.es_start_codes && !IsAudio(pp) && (codes.empty() || codes.back() != 0xB2))
            << "start code at payload byte " << i - data << " of PES " << f;
        if (codes.empty()) {
          EXPECT_EQ(i, data);
        }
        codes.push_back(pl.bytes[i + 3]);
      }
      // A short PES, such as one cut by the end of the stream, may not hold the whole series of
      // codes, so only longer ones are held to it.
      if (pp.es_start_codes && !IsAudio(pp) && end - data > 600) {
        ASSERT_GE(codes.size(), 5u);
        EXPECT_EQ(codes[0], 0xB3);
        EXPECT_EQ(codes[1], 0xB8);
        EXPECT_EQ(codes[2], 0x00);
        EXPECT_EQ(codes[3], 0x01);
        EXPECT_EQ(codes.back(), 0xB2);
      }
      if (pp.es_start_codes && IsAudio(pp) && end - data > 4) {
        EXPECT_EQ(pl.bytes[data], 0xFF);
        EXPECT_EQ(pl.bytes[data + 1], 0xFD);
        // A Layer II frame at 48 kHz takes 3 bytes per kbit/s. Rate index 10 picks 192 from the
        // table, giving 576-byte frames, and a bounded PES must hold a whole number of them.
        const int frame_bytes = 3 * kLayer2Kbps[(pl.bytes[data + 2] >> 4) - 1];
        if (!pp.unbounded) {
          EXPECT_EQ((length - 3 - header_data) % frame_bytes, 0);
        }
      }
    }
  }
}

void CheckStream(const Options& o) {
  const std::vector<std::uint8_t> bytes = tsgen::Generate(o);
  // A fatal assertion leaves only the function it stands in, so each helper is wrapped to stop
  // here too. The layout check proves at least seven packets, and CheckPcrs reads packets[0]
  // without asking.
  ASSERT_NO_FATAL_FAILURE(CheckLayout(bytes, o));
  const std::vector<Packet> packets = ReadPackets(bytes, o);
  ASSERT_NO_FATAL_FAILURE(CheckContinuity(packets));
  ASSERT_NO_FATAL_FAILURE(CheckPcrs(packets, o));
  const auto payloads = ReadPayloads(packets);
  ASSERT_NO_FATAL_FAILURE(CheckPsi(payloads, o));
  // Taken from the packets really present, because the seven-packet floor can make a stream longer
  // than duration_s.
  const double seconds = packets.size() * o.packet_size / o.byte_rate;
  ASSERT_NO_FATAL_FAILURE(CheckPes(payloads, o, seconds));
  int scrambled = 0;
  for (const Packet& k : packets) scrambled += (k.p[3] & 0xC0) != 0;
  EXPECT_EQ(scrambled, o.scrambled_packet >= 0 ? 1 : 0);
}

PesPid Audio(int pid, std::uint8_t stream_id) { return tsgen::AudioPes(pid, stream_id, 600); }

PesPid Video(int pid) { return tsgen::VideoPes(pid, 0.6); }

struct Case {
  // Becomes part of the gtest name, so it must be unique and made of letters and digits.
  const char* name;
  std::function<void(Options&)> set;
};

const Case kCases[] = {
    {"AudioOnlyWithPcrOnlyPid", [](Options& o) { o.pes = {Audio(0x101, 0xC0)}; }},
    {"BroadcastGarbageAndPartial204",
     [](Options& o) {
       // This assignment replaces all options, so it has to come before the single settings below.
       o = tsgen::BroadcastLike(400'000, 1.5);
       o.packet_size = 204;
       o.garbage_prefix = 1000;
       o.trailing_partial = 100;
     }},
    {"PcrAndPtsWrap208",
     [](Options& o) {
       o = tsgen::BroadcastLike(500'000, 1.0);
       o.packet_size = 208;
       o.pcr_start_ticks = kPcrWrapTicks - 13'500'000;  // wraps after 0.5 s
     }},
    {"TwoPcrPidsCrcAndDts192",
     [](Options& o) {
       o.packet_size = 192;
       o.byte_rate = 600'000;
       // Covers both kinds of PCR PID: 0x100 also carries the video, while 0x200 has no PES and
       // sends PCR-only packets.
       o.pcr_pids = {0x100, 0x200};
       o.pcr_interval_s = 0.03;
       PesPid a = Audio(0x101, 0xC0);
       a.with_dts = true;
       a.pes_crc = true;
       PesPid v = Video(0x100);
       v.pes_crc = true;
       o.pes = {v, a};
       o.trailing_partial = 191;
     }},
    {"NoPsiExplicitPtsNearWrap",
     [](Options& o) {
       o.psi = false;
       // 20,000 ticks are about 0.22 s, so the PTS wraps early in the stream.
       o.pts_start_ticks = kPtsWrap - 20'000;
       o.pcr_pids = {0x101};
       o.pes = {Audio(0x101, 0xC0), Audio(0x102, 0xC1)};
       o.seed = 77;
     }},
    {"TinyDurationGivesSevenPackets",
     [](Options& o) {
       o.duration_s = 1e-6;
       o.garbage_prefix = 5;
     }},
    {"FaultsKeepTheRestValid",
     [](Options& o) {
       o = tsgen::BroadcastLike(300'000, 1.0);
       o.straddle_header = true;
       o.scrambled_packet = 300;
       o.lost_sync_packet = 500;
     }},
};

class GeneratedStream : public testing::TestWithParam<Case> {};

TEST_P(GeneratedStream, IsValidTransportStream) {
  Options o;
  GetParam().set(o);
  CheckStream(o);
}

INSTANTIATE_TEST_SUITE_P(Tsgen, GeneratedStream, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

// --- features that the whole-stream check only tolerates --------------------

TEST(TsgenFaults, StraddleScrambleAndLostSyncAreWhereAsked) {
  Options o = tsgen::BroadcastLike(300'000, 1.0);
  o.straddle_header = true;
  o.scrambled_packet = 300;
  o.lost_sync_packet = 500;
  const auto bytes = tsgen::Generate(o);
  const auto packets = ReadPackets(bytes, o);

  // straddle: the second PES start of the first PES PID carries only the
  // beginning of its header, and another PID sends before the header goes on
  const int pid = o.pes[0].pid;
  int starts = 0;
  for (const Packet& k : packets) {
    // The order of the tests matters: `starts` is raised only for unit starts on this PID, and the
    // loop goes on until the second one.
    if (k.pid != pid || !k.pusi || ++starts != 2) continue;
    EXPECT_LT(k.payload_bytes, 9 + 10);
    EXPECT_GE(k.payload_bytes, 9);
    // The index equals the position in `packets`, so this is the very next packet in the stream.
    const Packet& next = packets[k.index + 1];
    EXPECT_NE(next.pid, pid);
    break;
  }
  EXPECT_EQ(starts, 2);

  int scrambled = 0;
  for (const Packet& k : packets) {
    if ((k.p[3] & 0xC0) == 0) continue;
    ++scrambled;
    EXPECT_EQ(k.p[3] & 0xC0, 0x80);
    EXPECT_TRUE(IsPesPid(o, k.pid));
    EXPECT_TRUE(k.payload != nullptr);
    // Only a packet with PES payload can be scrambled, so the one chosen may lie up to eight
    // packets from the index asked for.
    EXPECT_LE(std::abs(k.index - o.scrambled_packet), 8);
  }
  EXPECT_EQ(scrambled, 1);
  EXPECT_EQ(bytes[o.lost_sync_packet * o.packet_size], 0x48);
}

TEST(TsgenShares, BroadcastLikeSplitsTheBytes) {
  for (int ps : {188, 204}) {
    for (double rate : {300'000.0, 2'500'000.0}) {
      SCOPED_TRACE(std::to_string(ps) + " bytes at " + std::to_string(rate));
      Options o = tsgen::BroadcastLike(rate, 2.0);
      o.packet_size = ps;
      // The generated bytes are a temporary that is gone after this statement. The loop below may
      // use copied fields such as `pid`, but not `p` or `payload`.
      const auto packets = ReadPackets(tsgen::Generate(o), o);
      std::map<int, double> count;
      // Each packet adds its fraction of the total, so the entries are shares of 1. A PID that
      // never occurs reads as 0 and fails its check below.
      for (const Packet& k : packets) count[k.pid] += 1.0 / packets.size();
      EXPECT_NEAR(count[0x100], 0.85, 0.04);
      EXPECT_NEAR(count[0x101], 0.03, 0.011);
      EXPECT_NEAR(count[0x102], 0.03, 0.011);
      EXPECT_GT(count[kNullPid], 0.0);
    }
  }
}

TEST(TsgenOutput, SameSeedSameBytesAndFileMatches) {
  Options o = tsgen::BroadcastLike(200'000, 0.5);
  const auto bytes = tsgen::Generate(o);
  EXPECT_EQ(bytes, tsgen::Generate(o));
  o.seed = 2;
  EXPECT_NE(bytes, tsgen::Generate(o));
  o.seed = 1;

  const auto dir =
      std::filesystem::temp_directory_path() /
      ("tsgen_test_" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) + "_" +
       std::to_string(reinterpret_cast<std::uintptr_t>(&o)));
  std::filesystem::create_directories(dir);
  const auto path = (dir / "out.trp").string();
  ASSERT_TRUE(tsgen::WriteFile(path, o));
  EXPECT_EQ(std::filesystem::file_size(path), bytes.size());
  // The parent directory does not exist, and this must be reported as false, not thrown.
  EXPECT_FALSE(tsgen::WriteFile((dir / "missing" / "out.trp").string(), o));
  std::filesystem::remove_all(dir);
}

TEST(TsgenErrors, ImpossibleOptionsAreRefusedWithAReason) {
  const struct {
    const char* word;  // expected in the message
    std::function<void(Options&)> set;
  } cases[] = {
      {"packet size", [](Options& o) { o.packet_size = 190; }},
      {"byte rate", [](Options& o) { o.byte_rate = 0; }},
      {"partial", [](Options& o) { o.trailing_partial = 188; }},
      {"unbounded",
       [](Options& o) {
         o.pes = {Audio(0x101, 0xC0)};
         // Transport streams allow a PES length of 0 only for video, so an unbounded audio PES is
         // refused.
         o.pes[0].unbounded = true;
       }},
      {"reserved", [](Options& o) { o.pes = {Audio(0x1000, 0xC0)}; }},
      {"twice",
       [](Options& o) {
         o.pes = {Audio(0x101, 0xC0), Audio(0x101, 0xC1)};
       }},
      {"packets/s",
       [](Options& o) {
         o.pes = {Video(0x100)};
         o.pes[0].share = 0;
         o.pes[0].payload_bytes = 50'000;
       }},
      {"65535",
       [](Options& o) {
         // The high rate leaves ample room for 70,000 bytes a second, so the refusal must come
         // from the 16-bit PES length field.
         o.byte_rate = 1e7;
         o.pes = {Audio(0x101, 0xC0)};
         o.pes[0].payload_bytes = 70'000;
         o.pes[0].interval_s = 1;
       }},
      {"beyond", [](Options& o) { o.scrambled_packet = 1'000'000; }},
      {"straddle",
       [](Options& o) {
         o.duration_s = 0.01;
         o.pes = {Audio(0x101, 0xC0)};
         o.straddle_header = true;
       }},
  };
  for (const auto& c : cases) {
    Options o;
    c.set(o);
    try {
      tsgen::Generate(o);
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted; expected a message with '" << c.word << "'";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.word), std::string::npos) << e.what();
    }
  }
}

}  // namespace
