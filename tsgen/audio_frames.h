#pragma once
// Audio frame headers the generator writes: MPEG-1 Layer II, AAC in ADTS,
// AC-3. The bytes after each header are the generator's own filler.

#include <cstdint>

#include "tsgen/tsgen.h"

namespace tsgen {

/// Samples one frame of `codec` plays.
int AudioFrameSamples(AudioCodec codec);

/// The largest frame of `codec` at `sample_rate` of at most `bytes` bytes
/// (at least the smallest one the codec has).
int AudioFrameBytes(AudioCodec codec, int sample_rate, int bytes);

/// Whether the generator can write `codec` at `sample_rate`.
bool AudioRateSupported(AudioCodec codec, int sample_rate);

/// Writes the header of a frame of `frame_bytes` bytes at `p`.
void WriteAudioHeader(AudioCodec codec, int sample_rate, std::uint8_t* p, int frame_bytes);

}  // namespace tsgen
