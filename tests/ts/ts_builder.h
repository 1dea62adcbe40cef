#pragma once
// Builds tiny transport streams byte by byte for the analysis tests.

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "ts/chunk_view.h"
#include "ts/packet.h"

namespace tsb {

using Bytes = std::vector<std::uint8_t>;

struct PacketOptions {
  std::int64_t pcr = -1;  ///< 27 MHz ticks; < 0 = no PCR
  bool scrambled = false;
  bool pusi = false;
  bool discontinuity = false;  ///< discontinuity_indicator (needs an adaptation field)
};

/// The five bytes of a PTS/DTS field with the given prefix nibble (2, 3 or 1).
inline Bytes StampField(int prefix, std::uint64_t v) {
  return {static_cast<std::uint8_t>((prefix << 4) | (((v >> 30) & 7) << 1) | 1),
          static_cast<std::uint8_t>(v >> 22), static_cast<std::uint8_t>(((v >> 15) & 0x7F) << 1 | 1),
          static_cast<std::uint8_t>(v >> 7), static_cast<std::uint8_t>((v & 0x7F) << 1 | 1)};
}

struct Pes {
  std::uint8_t stream_id = 0xC0;
  bool bounded = true;     ///< PES_packet_length from the body; false = 0
  std::int64_t pts = -1;   ///< < 0 = none
  std::int64_t dts = -1;   ///< < 0 = none (written only with a PTS unless dts_only)
  bool dts_only = false;   ///< PTS_DTS_flags '01'
  bool crc = false;        ///< PES_CRC_flag (2 CRC bytes follow the stamps)
  std::uint8_t first_flags = 0x80;
  int body = 100;          ///< elementary-stream bytes after the header
  std::uint8_t body_byte = 0xAA;
};

/// A whole PES packet: header, stamps, CRC bytes and body.
inline Bytes PesPacket(const Pes& p) {
  Bytes stamps;
  std::uint8_t flags = 0;
  if (p.dts_only) {
    flags = 0x40;
    auto f = StampField(1, static_cast<std::uint64_t>(p.dts));
    stamps.insert(stamps.end(), f.begin(), f.end());
  } else if (p.pts >= 0) {
    flags = p.dts >= 0 ? 0xC0 : 0x80;
    auto f = StampField(p.dts >= 0 ? 3 : 2, static_cast<std::uint64_t>(p.pts));
    stamps.insert(stamps.end(), f.begin(), f.end());
    if (p.dts >= 0) {
      auto g = StampField(1, static_cast<std::uint64_t>(p.dts));
      stamps.insert(stamps.end(), g.begin(), g.end());
    }
  }
  if (p.crc) {
    flags |= 0x02;
    stamps.push_back(0x12);
    stamps.push_back(0x34);
  }
  const int length = p.bounded ? 3 + static_cast<int>(stamps.size()) + p.body : 0;
  Bytes out;
  out.reserve(9 + stamps.size() + static_cast<std::size_t>(p.body));
  for (std::uint8_t b : {std::uint8_t{0x00}, std::uint8_t{0x00}, std::uint8_t{0x01}, p.stream_id,
                         static_cast<std::uint8_t>(length >> 8),
                         static_cast<std::uint8_t>(length & 0xFF), p.first_flags, flags,
                         static_cast<std::uint8_t>(stamps.size())}) {
    out.push_back(b);
  }
  for (std::uint8_t b : stamps) out.push_back(b);
  out.resize(out.size() + static_cast<std::size_t>(p.body), p.body_byte);
  return out;
}

/// Appends packets of any spacing; continuity counters run per PID.
class Writer {
 public:
  explicit Writer(int packet_size = 188) : packet_size_(packet_size) {}

  Bytes bytes;

  void Raw(std::span<const std::uint8_t> data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
  void Fill(std::size_t n, std::uint8_t value) { bytes.insert(bytes.end(), n, value); }

  /// One packet carrying `payload` (at most 184 bytes, fewer with a PCR);
  /// an adaptation field takes up whatever the payload leaves.
  void Packet(int pid, std::span<const std::uint8_t> payload, const PacketOptions& o = {}) {
    const std::size_t start = bytes.size();
    std::uint8_t& cc = cc_[pid];
    const bool withPayload = !payload.empty();
    const int afBytes = 184 - static_cast<int>(payload.size());  // length byte included
    const bool withAf = afBytes > 0 || o.pcr >= 0;
    bytes.push_back(0x47);
    bytes.push_back(static_cast<std::uint8_t>(((pid >> 8) & 0x1F) | (o.pusi ? 0x40 : 0)));
    bytes.push_back(static_cast<std::uint8_t>(pid & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((o.scrambled ? 0x80 : 0) | (withAf ? 0x20 : 0) |
                                              (withPayload ? 0x10 : 0) | cc));
    if (withPayload) cc = (cc + 1) & 0x0F;
    if (withAf) {
      bytes.push_back(static_cast<std::uint8_t>(afBytes - 1));
      if (afBytes > 1) {
        bytes.push_back(static_cast<std::uint8_t>((o.pcr >= 0 ? 0x10 : 0x00) | (o.discontinuity ? 0x80 : 0x00)));
        int used = 2;
        if (o.pcr >= 0) {
          const std::uint64_t base = static_cast<std::uint64_t>(o.pcr) / 300;
          const std::uint64_t ext = static_cast<std::uint64_t>(o.pcr) % 300;
          bytes.push_back(static_cast<std::uint8_t>(base >> 25));
          bytes.push_back(static_cast<std::uint8_t>(base >> 17));
          bytes.push_back(static_cast<std::uint8_t>(base >> 9));
          bytes.push_back(static_cast<std::uint8_t>(base >> 1));
          bytes.push_back(static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | (ext >> 8)));
          bytes.push_back(static_cast<std::uint8_t>(ext & 0xFF));
          used += 6;
        }
        bytes.insert(bytes.end(), static_cast<std::size_t>(afBytes - used), 0xFF);
      }
    }
    Raw(payload);
    bytes.resize(start + static_cast<std::size_t>(packet_size_), 0x00);  // parity / timecode
  }

  /// An adaptation-only packet with a PCR.
  void Pcr(int pid, std::int64_t ticks, bool discontinuity = false) {
    Packet(pid, {}, PacketOptions{.pcr = ticks, .discontinuity = discontinuity});
  }

  /// `data` cut into 184-byte payloads of the PID; the last one is padded
  /// with adaptation-field stuffing, never with payload bytes.
  void Stream(int pid, std::span<const std::uint8_t> data) {
    for (std::size_t at = 0; at < data.size(); at += 184) {
      Packet(pid, data.subspan(at, std::min<std::size_t>(184, data.size() - at)));
    }
  }

  std::size_t packets() const { return bytes.size() / static_cast<std::size_t>(packet_size_); }

 private:
  int packet_size_;
  std::map<int, std::uint8_t> cc_;
};

inline constexpr int kPcrPid = 0x100;
inline constexpr int kPesPid = 0x101;
inline constexpr std::int64_t kTicksPerMs = 27'000;

inline Bytes NullPayload() { return Bytes(184, 0xFF); }

/// PCR packets first and last, null packets between.
inline Bytes PcrFramed(int packet_size, int packets, std::int64_t last_pcr = 40 * kTicksPerMs) {
  Writer w(packet_size);
  w.Pcr(kPcrPid, 0);
  for (int i = 1; i < packets - 1; ++i) w.Packet(kNullPid, NullPayload());
  w.Pcr(kPcrPid, last_pcr);
  return w.bytes;
}

/// The PES bytes on kPesPid, framed by two PCRs 10 ms apart; null packets
/// make even a few PES bytes a file that syncs.
inline Bytes Programme(const Bytes& pes) {
  Writer w;
  w.Pcr(kPcrPid, 0);
  for (int i = 0; i < 5; ++i) w.Packet(kNullPid, NullPayload());
  w.Stream(kPesPid, pes);
  w.Pcr(kPcrPid, 10 * kTicksPerMs);
  return w.bytes;
}

/// `count` PES packets like `pes`, PTS rising by `pts_step` (DTS 3000 behind).
inline Bytes Chain(int count, Pes pes, std::int64_t pts_step) {
  Bytes out;
  const std::int64_t first = pes.pts;
  for (int i = 0; i < count; ++i) {
    pes.pts = first + i * pts_step;
    if (pes.dts >= 0) pes.dts = pes.pts - 3000;
    for (std::uint8_t b : PesPacket(pes)) out.push_back(b);
  }
  return out;
}

/// Abutting audio PES packets, each preceded by a stray start code 00 00 01
/// and `gap` filler bytes: the end of the previous packet's body (or, for the
/// first, bytes before it).
inline Bytes StrayCodeChain(int count, int gap) {
  Bytes stray = {0x00, 0x00, 0x01};
  stray.insert(stray.end(), static_cast<std::size_t>(gap), 0xFF);
  Bytes out = stray;
  for (int i = 0; i < count; ++i) {
    Bytes one = PesPacket({.stream_id = 0xC0, .pts = 1000 + i * 1800, .body = 200});
    if (i + 1 < count) {
      std::copy(stray.begin(), stray.end(), one.end() - static_cast<std::ptrdiff_t>(stray.size()));
    }
    for (std::uint8_t b : one) out.push_back(b);
  }
  return out;
}

inline Bytes Join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

/// A view of `bytes` as a one-chunk cache.
struct OneChunk {
  explicit OneChunk(const Bytes& bytes) : chunk(bytes.data()) {
    view.chunks = std::span<const std::uint8_t* const>(&chunk, 1);
    view.size = bytes.size();
  }
  OneChunk(const OneChunk&) = delete;
  OneChunk& operator=(const OneChunk&) = delete;
  const std::uint8_t* chunk;
  t_chunk_view view;
};

}  // namespace tsb
