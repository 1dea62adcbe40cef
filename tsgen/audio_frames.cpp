#include "tsgen/audio_frames.h"

#include <cstddef>

namespace tsgen {

namespace {

// MPEG-1 Layer II at 48 kHz: 1152 samples = 24 ms per frame, 3 bytes per kbit/s.
constexpr int kLayer2Kbps[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
// AC-3 at 48 kHz: 1536 samples = 32 ms per frame, 4 bytes per kbit/s.
constexpr int kAc3Kbps[] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                            192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr int kAdtsHeaderBytes = 7;
constexpr int kAdtsMaxFrameBytes = 8191;

template <std::size_t N>
int Largest(const int (&kbps)[N], int bytes_per_kbps, int bytes) {
  int best = bytes_per_kbps * kbps[0];
  for (int k : kbps)
    if (bytes_per_kbps * k <= bytes) best = bytes_per_kbps * k;
  return best;
}

template <std::size_t N>
int IndexOf(const int (&kbps)[N], int value) {
  for (std::size_t k = 0; k < N; ++k)
    if (kbps[k] == value) return static_cast<int>(k);
  return 0;
}

}  // namespace

int AudioFrameSamples(AudioCodec codec) {
  switch (codec) {
    case AudioCodec::kAdts:
      return 1024;
    case AudioCodec::kAc3:
      return 1536;
    case AudioCodec::kLayer2:
      break;
  }
  return 1152;
}

bool AudioRateSupported(AudioCodec codec, int sample_rate) {
  return sample_rate == 48000 || (codec == AudioCodec::kAdts && sample_rate == 44100);
}

int AudioFrameBytes(AudioCodec codec, int, int bytes) {
  switch (codec) {
    case AudioCodec::kAdts:
      return bytes < kAdtsHeaderBytes ? kAdtsHeaderBytes : bytes > kAdtsMaxFrameBytes ? kAdtsMaxFrameBytes : bytes;
    case AudioCodec::kAc3:
      return Largest(kAc3Kbps, 4, bytes);
    case AudioCodec::kLayer2:
      break;
  }
  return Largest(kLayer2Kbps, 3, bytes);
}

void WriteAudioHeader(AudioCodec codec, int sample_rate, std::uint8_t* p, int frame_bytes) {
  switch (codec) {
    case AudioCodec::kAdts: {
      const int rate_index = sample_rate == 44100 ? 4 : 3;
      p[0] = 0xFF;
      p[1] = 0xF1;  // MPEG-4, no CRC
      p[2] = static_cast<std::uint8_t>(0x40 | (rate_index << 2));  // AAC LC
      p[3] = static_cast<std::uint8_t>(0x80 | (frame_bytes >> 11));  // stereo
      p[4] = static_cast<std::uint8_t>(frame_bytes >> 3);
      p[5] = static_cast<std::uint8_t>(((frame_bytes & 7) << 5) | 0x1F);  // buffer fullness: variable
      p[6] = 0xFC;  // one raw data block
      return;
    }
    case AudioCodec::kAc3:
      p[0] = 0x0B;
      p[1] = 0x77;
      p[2] = 0;
      p[3] = 0;
      p[4] = static_cast<std::uint8_t>(2 * IndexOf(kAc3Kbps, frame_bytes / 4));  // 48 kHz
      p[5] = 8 << 3;  // bsid 8, bsmod 0
      p[6] = 2 << 5;  // stereo
      return;
    case AudioCodec::kLayer2:
      break;
  }
  const int index = IndexOf(kLayer2Kbps, frame_bytes / 3) + 1;
  p[0] = 0xFF;
  p[1] = 0xFD;                                            // MPEG-1, Layer II, no CRC
  p[2] = static_cast<std::uint8_t>((index << 4) | 0x04);  // 48 kHz, no padding
  // Layer II allows up to 192 kbit/s in mono and from 64 kbit/s in stereo.
  p[3] = frame_bytes <= 3 * 192 ? 0xC4 : 0x04;
}

}  // namespace tsgen
