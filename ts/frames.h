#pragma once
// How long the frames in a PES packet's payload play: audio frames read from
// their headers (MPEG audio, AAC in ADTS or LATM, AC-3, E-AC-3).

#include <cstddef>
#include <cstdint>

/// One audio frame header: its length in bytes and what it plays.
struct t_audio_frame {
  std::int32_t bytes = 0;
  std::int32_t samples = 0;
  std::int32_t rate = 0;  ///< samples per second
};

/// Reads the frame header at `data` (`n` bytes available). False when no
/// known header starts there or its fields are reserved values.
bool Audio_ParseFrame(const std::uint8_t* data, std::size_t n, t_audio_frame& frame);

/// 27 MHz ticks that the whole frames of `es` play, from the first frame
/// header on, each followed by the next; 0 when there is no whole frame.
/// A frame cut off at the end does not count.
std::int64_t Audio_WholeFramesTicks(const std::uint8_t* es, std::size_t n);
