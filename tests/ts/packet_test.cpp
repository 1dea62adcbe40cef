/*
 * Checks the bit-level readers and writers of transport packet fields (PID, PCR, PTS/DTS and
 * continuity counter) against byte patterns worked out by hand. Writers are tested on buffers that
 * already hold data, so bits they must keep and stale bits they must replace both show up. Time
 * stamps go through one byte per call, with ReadStamp gathering the five results.
 */
#include "ts/packet.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using Field6 = std::array<std::uint8_t, 6>;

TEST(PacketFields, PidIgnoresFlagBits) {
  const std::uint8_t null_packet[] = {0x1F, 0xFF};
  const std::uint8_t with_pusi[] = {0x5F, 0xFF};
  const std::uint8_t all_flags[] = {0xE1, 0x00};
  EXPECT_EQ(Stream_GetPid(null_packet), 8191);
  EXPECT_EQ(Stream_GetPid(with_pusi), 8191);
  // 0xE1 keeps only its low five bits, 0x01, so the two bytes give 0x0100.
  EXPECT_EQ(Stream_GetPid(all_flags), 0x100);
}

TEST(PacketFields, PcrReadsZeroAndMaximum) {
  const Field6 zero = {0, 0, 0, 0, 0x7E, 0};
  EXPECT_EQ(Stream_GetPcrBits(zero.data()), 0);
  EXPECT_EQ(Stream_GetPcrSeconds(zero.data()), 0.0);
  // every base bit set, extension 299
  const Field6 max = {0xFF, 0xFF, 0xFF, 0xFF, 0x80 | 0x7E | 0x01, 299 - 256};
  // The largest value is (2^33 - 1) * 300 + 299, one tick below the wrap.
  EXPECT_EQ(Stream_GetPcrBits(max.data()), kPcrWrapTicks - 1);
  EXPECT_NEAR(Stream_GetPcrSeconds(max.data()), 95443.717689, 1e-6);
}

TEST(PacketFields, PcrReservedBitsAndLargeExtensionAreNotInterpreted) {
  const Field6 reserved_set = {0x12, 0x34, 0x56, 0x78, 0xFF, 0x22};
  // 0xFF and 0x81 differ only in the six reserved bits, 0x7E; the lowest base bit and the top
  // extension bit are set in both.
  const Field6 reserved_clear = {0x12, 0x34, 0x56, 0x78, 0x81, 0x22};
  EXPECT_EQ(Stream_GetPcrBits(reserved_set.data()), Stream_GetPcrBits(reserved_clear.data()));
  const Field6 ext_400 = {0, 0, 0, 0, 0x7F, 400 - 256};  // extension 400 is added as it stands
  EXPECT_EQ(Stream_GetPcrBits(ext_400.data()), 400);
}

TEST(PacketFields, PcrWriteWrapsAndRoundTrips) {
  Field6 f{};
  Stream_SetPcrBits(f.data(), kPcrWrapTicks);
  EXPECT_EQ(f, (Field6{0, 0, 0, 0, 0x7E, 0}));
  Stream_SetPcrBits(f.data(), kPcrWrapTicks + 5);
  EXPECT_EQ(f, (Field6{0, 0, 0, 0, 0x7E, 5}));
  for (std::int64_t v : {std::int64_t{1}, std::int64_t{299}, std::int64_t{300},
                         std::int64_t{123456789012}, kPcrWrapTicks - 1, 3 * kPcrWrapTicks + 77}) {
    // Stale ones and zeros in every byte make a bit the writer fails to set or clear spoil the
    // round trip.
    f.fill(0xAA);
    Stream_SetPcrBits(f.data(), v);
    EXPECT_EQ(Stream_GetPcrBits(f.data()), v % kPcrWrapTicks) << v;
    EXPECT_EQ(Stream_GetPcrSeconds(f.data()), static_cast<double>(v % kPcrWrapTicks) / 27e6) << v;
  }
}

std::uint64_t ReadStamp(const std::array<std::uint8_t, 5>& bytes, int* valid) {
  // A nonzero start shows that the call for byte 1 discards what the accumulator held.
  std::uint64_t acc = 12345;
  *valid = 1;
  // k counts from 1, and the AND lets a single rejected byte make the whole stamp invalid.
  for (int k = 1; k <= 5; ++k) *valid &= Stream_GetPtsDtsBits(&bytes[k - 1], &acc, k);
  return acc;
}

TEST(PacketFields, PtsDtsValidity) {
  struct Case {
    std::array<std::uint8_t, 5> bytes;
    int valid;
  };
  const Case cases[] = {
      {{0x21, 0x00, 0x01, 0x00, 0x01}, 1},  // PTS only
      {{0x31, 0x00, 0x01, 0x00, 0x01}, 1},  // PTS of PTS+DTS
      {{0x11, 0x00, 0x01, 0x00, 0x01}, 1},  // DTS
      {{0x41, 0x00, 0x01, 0x00, 0x01}, 0},
      {{0x81, 0x00, 0x01, 0x00, 0x01}, 0},
      {{0x21, 0x00, 0x00, 0x00, 0x01}, 0},  // third byte marker clear
      {{0x21, 0x00, 0x01, 0x00, 0x00}, 0},  // fifth byte marker clear
      {{0x20, 0x00, 0x01, 0x00, 0x01}, 1},  // first marker is not examined
  };
  for (const Case& c : cases) {
    int valid = 0;
    const std::uint64_t value = ReadStamp(c.bytes, &valid);
    EXPECT_EQ(valid, c.valid) << int{c.bytes[0]};
    // The accumulator is compared only for accepted stamps, which here all encode 0.
    if (c.valid) {
      EXPECT_EQ(value, 0u);
    }
  }
}

TEST(PacketFields, PtsDtsWriteKeepsPrefixAndMarkersAndWraps) {
  for (std::int64_t v : {std::int64_t{0}, std::int64_t{1}, std::int64_t{0x1FFFFFFFF},
                         std::int64_t{0x123456789}, std::int64_t{900000}}) {
    std::array<std::uint8_t, 5> f = {0x31, 0x00, 0x01, 0x00, 0x01};
    for (int k = 1; k <= 5; ++k) Stream_SetPtsDtsBits(&f[k - 1], v, k);
    // 0xF1 covers the prefix and the marker, leaving out the three stamp bits in 0x0E.
    EXPECT_EQ(f[0] & 0xF1, 0x31);
    EXPECT_EQ(f[2] & 1, 1);
    EXPECT_EQ(f[4] & 1, 1);
    int valid = 0;
    EXPECT_EQ(ReadStamp(f, &valid), static_cast<std::uint64_t>(v));
    EXPECT_EQ(valid, 1);
  }
  std::array<std::uint8_t, 5> a = {0x21, 0, 1, 0, 1}, b = a;
  for (int k = 1; k <= 5; ++k) {
    // Stamps have 33 bits, so 2^33 + 7 must produce the same bytes as 7.
    Stream_SetPtsDtsBits(&a[k - 1], (std::int64_t{1} << 33) + 7, k);
    Stream_SetPtsDtsBits(&b[k - 1], 7, k);
  }
  EXPECT_EQ(a, b);
  std::uint8_t untouched = 0x5A;
  // A byte index outside 1 to 5 must leave the byte alone.
  Stream_SetPtsDtsBits(&untouched, 0x1FFFFFFFF, 6);
  EXPECT_EQ(untouched, 0x5A);
}

TEST(PacketFields, ContinuityCounterCountsPayloadPacketsOnly) {
  std::uint8_t cc = 0;
  std::uint8_t packet[4] = {0x47, 0x01, 0x00, 0x1A};  // payload only, stored CC 10
  for (int i = 1; i <= 17; ++i) {
    Stream_SetCc(packet, &cc);
    // The counter advances before it is written: the first packet gets 1, the sixteenth 0 and the
    // seventeenth 1, whatever the packet held.
    EXPECT_EQ(packet[3], 0x10 | (i % 16));
  }
  std::uint8_t adaptation_only[4] = {0x47, 0x01, 0x00, 0xE7};  // scrambled bits kept
  Stream_SetCc(adaptation_only, &cc);
  // Without payload the counter stays at 1, and that value replaces the stored 7.
  EXPECT_EQ(cc, 1);
  EXPECT_EQ(adaptation_only[3], 0xE1);
}

}  // namespace
