/*
 * Reads the headers of MPEG audio, ADTS, AC-3, E-AC-3 and LATM frames and adds up the playing time
 * of the whole frames in a payload. Audio_ParseFrame picks a parser by sync pattern, which fills
 * in rate, samples and bytes; Audio_WholeFramesTicks uses the byte count to step to the next
 * header. Nothing is kept between calls, so a LATM frame can reuse only a config met earlier in
 * the same payload.
 */
#include "ts/frames.h"

#include <array>

namespace {

constexpr std::int64_t kTicksPerSecond = 27'000'000;

// kbit/s by bitrate_index 1..14: MPEG-1 layers I, II, III; MPEG-2/2.5 layer I, layers II and III.
constexpr std::array<std::array<int, 14>, 5> kMpegKbps = {{
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
}};
constexpr std::array<int, 13> kAacRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                           22050, 16000, 12000, 11025, 8000,  7350};
// AC-3 kbit/s by frmsizecod / 2.
constexpr std::array<int, 19> kAc3Kbps = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                          192, 224, 256, 320, 384, 448, 512, 576, 640};

bool ParseMpegAudio(const std::uint8_t* d, t_audio_frame& f) {
  const int version = (d[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const int layer = 4 - ((d[1] >> 1) & 3);
  const int bitrate_index = d[2] >> 4;
  const int rate_index = (d[2] >> 2) & 3;
  // Rejects the reserved codes, and also bitrate index 0 (free format), whose frame size can't be
  // worked out from the header.
  if (version == 1 || layer == 4 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
    return false;
  const bool mpeg1 = version == 3;
  static constexpr int kRates[] = {44100, 48000, 32000};
  f.rate = kRates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
  const int bits_per_s = kMpegKbps[table][bitrate_index - 1] * 1000;
  const int padding = (d[2] >> 1) & 1;
  if (layer == 1) {
    f.samples = 384;
    f.bytes = (12 * bits_per_s / f.rate + padding) * 4;
  } else {
    f.samples = (layer == 3 && !mpeg1) ? 576 : 1152;
    // 128 kbit/s at 44.1 kHz gives 144 * 128000 / 44100 = 417 bytes, or 418 with padding.
    f.bytes = f.samples / 8 * bits_per_s / f.rate + padding;
  }
  return true;
}

bool ParseAdts(const std::uint8_t* d, t_audio_frame& f) {
  const int rate_index = (d[2] >> 2) & 0x0F;
  if (rate_index >= static_cast<int>(kAacRates.size())) return false;
  f.rate = kAacRates[rate_index];
  f.bytes = ((d[3] & 3) << 11) | (d[4] << 3) | (d[5] >> 5);
  f.samples = 1024 * ((d[6] & 3) + 1);
  return f.bytes >= 7;
}

bool ParseAc3(const std::uint8_t* d, t_audio_frame& f) {
  const int bsid = d[5] >> 3;
  const int fscod = d[4] >> 6;
  if (bsid <= 10) {
    const int frmsizecod = d[4] & 0x3F;
    if (fscod == 3 || frmsizecod >= 38) return false;
    static constexpr int kRates[] = {48000, 44100, 32000};
    f.rate = kRates[fscod];
    f.samples = 1536;
    const int kbps = kAc3Kbps[frmsizecod >> 1];
    // 16-bit words: 1536 samples at the bit rate, 44.1 kHz rounded down (odd codes one more).
    const int words = fscod == 0   ? 2 * kbps
                      : fscod == 2 ? 3 * kbps
                                   : kbps * 1000 * 1536 / 44100 / 16 + (frmsizecod & 1);
    // For 192 kbit/s at 44.1 kHz, words is 417 for the even code and 418 for the odd one: 834 or
    // 836 bytes.
    f.bytes = 2 * words;
    return true;
  }
  if (bsid > 16) return false;
  // E-AC-3: frame size and blocks are in the header.
  f.bytes = 2 * ((((d[2] & 7) << 8) | d[3]) + 1);
  // Here the two bits that otherwise give the block count select a halved rate, and the frame has
  // six blocks, 1536 samples.
  if (fscod == 3) {
    const int fscod2 = (d[4] >> 4) & 3;
    if (fscod2 == 3) return false;
    static constexpr int kHalfRates[] = {24000, 22050, 16000};
    f.rate = kHalfRates[fscod2];
    f.samples = 1536;
  } else {
    static constexpr int kRates[] = {48000, 44100, 32000};
    static constexpr int kBlocks[] = {1, 2, 3, 6};
    f.rate = kRates[fscod];
    f.samples = 256 * kBlocks[(d[4] >> 4) & 3];
  }
  return true;
}

// Reads bits most significant first.
class Bits {
 public:
  Bits(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  // Past the end it returns zero bits but still advances, so a caller can read a whole header and
  // check Overrun once afterwards.
  std::uint32_t Read(int count) {
    std::uint32_t v = 0;
    for (int k = 0; k < count; ++k, ++at_) {
      const std::size_t byte = at_ / 8;
      const std::uint32_t bit = byte < n_ ? (d_[byte] >> (7 - at_ % 8)) & 1 : 0;
      v = (v << 1) | bit;
    }
    return v;
  }
  bool Overrun() const { return at_ > 8 * n_; }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t at_ = 0;
};

// AAC in LATM (LOAS sync layer): the stream mux config of each frame that
// carries one; a frame that reuses the last config takes `last`.
bool ParseLatm(const std::uint8_t* d, std::size_t n, t_audio_frame& f, const t_audio_frame& last) {
  // The 13-bit length leaves out the three bytes that carry it. Callers must pass at least three
  // bytes, or n - 3 below would wrap.
  f.bytes = 3 + (((d[1] & 0x1F) << 8) | d[2]);
  Bits bits(d + 3, n - 3);
  if (bits.Read(1)) {  // useSameStreamMux
    if (last.rate == 0) return false;
    f.samples = last.samples;
    f.rate = last.rate;
    return true;
  }
  if (bits.Read(1)) return false;  // audioMuxVersion 1 is not read here
  bits.Read(1);                    // allStreamsSameTimeFraming
  const int sub_frames = static_cast<int>(bits.Read(6)) + 1;
  bits.Read(4 + 3);                // numProgram, numLayer
  int object_type = static_cast<int>(bits.Read(5));
  // The escape's six extra bits must be consumed, or the rate index would be read from the wrong
  // place.
  if (object_type == 31) object_type = 32 + static_cast<int>(bits.Read(6));
  const std::uint32_t rate_index = bits.Read(4);
  f.rate = rate_index == 0x0F ? static_cast<int>(bits.Read(24))
           : rate_index < kAacRates.size() ? kAacRates[rate_index]
                                           : 0;
  f.samples = 1024 * sub_frames;
  return f.rate > 0 && !bits.Overrun();
}

}  // namespace

bool Audio_ParseFrame(const std::uint8_t* d, std::size_t n, t_audio_frame& f) {
  f = {};
  // Must come before the MPEG audio test, whose looser mask also matches ADTS: 0xFF 0xF1 passes
  // both, while 0xFF 0xFB passes only the second.
  if (n >= 7 && d[0] == 0xFF && (d[1] & 0xF6) == 0xF0) return ParseAdts(d, f);
  if (n >= 4 && d[0] == 0xFF && (d[1] & 0xE0) == 0xE0) return ParseMpegAudio(d, f);
  if (n >= 6 && d[0] == 0x0B && d[1] == 0x77) return ParseAc3(d, f);
  if (n >= 6 && d[0] == 0x56 && (d[1] & 0xE0) == 0xE0) return ParseLatm(d, n, f, {});
  return false;
}

std::int64_t Audio_WholeFramesTicks(const std::uint8_t* es, std::size_t n) {
  t_audio_frame frame;
  std::size_t at = 0;
  // The payload may begin with the end of a frame of the packet before.
  while (at < n && !Audio_ParseFrame(es + at, n - at, frame)) ++at;
  std::int64_t ticks = 0;
  t_audio_frame last;
  // A frame cut off by the end of the payload is not counted, and requiring a positive size keeps
  // the walk moving.
  while (at < n && frame.bytes > 0 && frame.bytes <= static_cast<std::int32_t>(n - at)) {
    // Rounds each frame up to a whole tick: 1152 samples at 44.1 kHz are 705306.1 ticks and count
    // as 705307.
    ticks += (frame.samples * kTicksPerSecond + frame.rate - 1) / frame.rate;
    last = frame;
    at += static_cast<std::size_t>(frame.bytes);
    // LATM is parsed directly so that `last` can be handed over; Audio_ParseFrame passes an empty
    // one, and frames that reuse the config would fail.
    if (at + 3 <= n && es[at] == 0x56 && (es[at + 1] & 0xE0) == 0xE0) {
      if (!ParseLatm(es + at, n - at, frame, last)) break;
    } else if (!Audio_ParseFrame(es + at, n - at, frame)) {
      break;
    }
  }
  return ticks;
}
