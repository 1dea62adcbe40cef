#pragma once
// Readers and writers of single transport-packet fields, in place on raw bytes.
// Fields are always located from the sync byte; bytes after the first 188 of a
// 192/204/208-byte slot are never interpreted.

#include <cstdint>

inline constexpr int kTsPacketBytes = 188;
inline constexpr std::uint8_t kTsSyncByte = 0x47;
inline constexpr int kPidCount = 8192;
inline constexpr int kNullPid = 0x1FFF;
/// The PCR clock wraps at 2^33 * 300 ticks of 27 MHz.
inline constexpr std::int64_t kPcrWrapTicks = (std::int64_t{1} << 33) * 300;
inline constexpr double kPcrHz = 27'000'000.0;

/// `byte1` points at byte 1 of a packet; the PID's 13 bits.
inline int Stream_GetPid(const std::uint8_t* byte1) {
  return ((byte1[0] << 8) | byte1[1]) & 0x1FFF;
}

/// `pcr` points at the 6-byte PCR field (packet byte 6); 27 MHz ticks.
inline std::int64_t Stream_GetPcrBits(const std::uint8_t* pcr) {
  const std::int64_t base = (std::int64_t{pcr[0]} << 25) | (std::int64_t{pcr[1]} << 17) |
                            (std::int64_t{pcr[2]} << 9) | (std::int64_t{pcr[3]} << 1) |
                            (pcr[4] >> 7);
  const std::int64_t extension = ((pcr[4] & 1) << 8) | pcr[5];
  return base * 300 + extension;
}

/// The same PCR in seconds; every intermediate is exact in a double.
inline double Stream_GetPcrSeconds(const std::uint8_t* pcr) {
  const double base =
      (((static_cast<double>(pcr[0]) * 256 + pcr[1]) * 256 + pcr[2]) * 256 + pcr[3]) * 2 +
      (pcr[4] >> 7);
  return (base * 300 + (pcr[4] & 1) * 256 + pcr[5]) / kPcrHz;
}

/// Rewrites the whole PCR field with `ticks` modulo the PCR wrap (`ticks` >= 0).
inline void Stream_SetPcrBits(std::uint8_t* pcr, std::int64_t ticks) {
  const std::int64_t v = ticks % kPcrWrapTicks;
  const std::int64_t extension = v % 300;
  const std::int64_t base = v / 300;
  pcr[0] = static_cast<std::uint8_t>(base >> 25);
  pcr[1] = static_cast<std::uint8_t>(base >> 17);
  pcr[2] = static_cast<std::uint8_t>(base >> 9);
  pcr[3] = static_cast<std::uint8_t>(base >> 1);
  pcr[4] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | (extension >> 8));
  pcr[5] = static_cast<std::uint8_t>(extension & 0xFF);
}

/// Feeds byte `k` (1..5) of a PTS/DTS field into `acc`; returns 1 when the byte is valid.
inline int Stream_GetPtsDtsBits(const std::uint8_t* byte, std::uint64_t* acc, int k) {
  const std::uint8_t b = *byte;
  switch (k) {
    case 1:
      *acc = (b & 0x0E) >> 1;
      return (b & 0xC0) == 0 ? 1 : 0;
    case 2:
    case 4:
      *acc = *acc * 256 + b;
      return 1;
    case 3:
    case 5:
      *acc = *acc * 128 + ((b & 0xFE) >> 1);
      return b & 1;
    default:
      return 1;
  }
}

/// Rewrites byte `k` (1..5) of a PTS/DTS field from `value` (90 kHz ticks, modulo 2^33).
inline void Stream_SetPtsDtsBits(std::uint8_t* byte, std::int64_t value, int k) {
  const auto v = static_cast<std::uint64_t>(value);
  switch (k) {
    case 1:
      *byte = static_cast<std::uint8_t>((*byte & 0xF1) | ((v & 0x1C0000000ULL) >> 29));
      break;
    case 2:
      *byte = static_cast<std::uint8_t>((v & 0x3FC00000ULL) >> 22);
      break;
    case 3:
      *byte = static_cast<std::uint8_t>((*byte & 0x01) | ((v & 0x3F8000ULL) >> 14));
      break;
    case 4:
      *byte = static_cast<std::uint8_t>((v & 0x7F80ULL) >> 7);
      break;
    case 5:
      *byte = static_cast<std::uint8_t>((*byte & 0x01) | ((v & 0x7FULL) << 1));
      break;
    default:
      break;
  }
}

/// Renumbers the packet's continuity counter from the PID's output counter `cc`.
/// Only packets with payload advance it, as the standard requires.
inline void Stream_SetCc(std::uint8_t* packet, std::uint8_t* cc) {
  if (packet[3] & 0x10) *cc = static_cast<std::uint8_t>((*cc + 1) & 0x0F);
  packet[3] = static_cast<std::uint8_t>((packet[3] & 0xF0) | *cc);
}
