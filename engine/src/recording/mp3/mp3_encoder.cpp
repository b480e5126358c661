/*
 * Turns 1152 samples per channel into one complete Layer III frame. encode_frame calls analyse for
 * each channel and granule, gives the coefficients to search_granule with a share of the frame's
 * bits, and then writes the header, the side information and the coded granules. Each channel's
 * filter history and the padding remainder carry over between calls, so one encoder serves one
 * continuous stream and its frames must be encoded in order.
 */
#include "recording/mp3/mp3_encoder.h"

#include <algorithm>

#include "recording/mp3/granule.h"
#include "recording/mp3/huffman.h"
#include "recording/mp3/tables.h"

namespace kavrel::engine::recording::mp3 {

contracts::Expected<Mp3Encoder, std::string> Mp3Encoder::create(std::uint32_t sample_rate,
                                                                std::uint32_t bitrate_kbps) {
  // The index selects the row of kLongBandBounds and is also written as the header's
  // sampling-frequency field.
  std::uint8_t sfreq = 0;
  switch (sample_rate) {
    case 44100: sfreq = 0; break;
    case 48000: sfreq = 1; break;
    case 32000: sfreq = 2; break;
    default:
      return contracts::unexpected("MP3 supports 32, 44.1 and 48 kHz; the audio engine is running at " +
                                   std::to_string(sample_rate) + " Hz");
  }
  const auto* end = kBitrateKbps + 15;
  // The search starts at 1 so that the free-format entry cannot match. The position found is
  // itself the header's bit-rate index.
  const auto* it = std::find(kBitrateKbps + 1, end, bitrate_kbps);
  if (it == end)
    return contracts::unexpected(std::to_string(bitrate_kbps) + " kbps is not an MPEG-1 Layer III bit rate");
  tables();  // build the shared tables now rather than on the first frame
  return Mp3Encoder(sample_rate, bitrate_kbps, sfreq, static_cast<std::uint8_t>(it - kBitrateKbps));
}

Mp3Encoder::Mp3Encoder(std::uint32_t sample_rate, std::uint32_t bitrate_kbps, std::uint8_t sfreq_index,
                       std::uint8_t bitrate_index)
    : sample_rate_(sample_rate), bitrate_kbps_(bitrate_kbps), sfreq_index_(sfreq_index), bitrate_index_(bitrate_index) {
  // The largest frame, 320 kbps at 32 kHz, takes 144000 * 320 / 32000 = 1440 bytes, so this
  // capacity covers it.
  out_.reserve(1500);
}

// Runs the polyphase filter bank, the MDCT and the alias reduction in turn. It advances ring and
// prev, so it must run exactly once per granule of a channel, in time order.
void Mp3Encoder::analyse(Channel& c, const float* pcm, std::span<double, 576> xr) {
  const Tables& t = tables();
  // Subband samples of this granule, [slot][subband].
  alignas(32) double sub[18][32];
  double* ring = c.ring.data();
  for (unsigned slot = 0; slot < 18; ++slot) {
    // Adding 512 before subtracting keeps the unsigned value from wrapping: from 0 the position
    // moves to 480.
    c.ring_pos = (c.ring_pos + 512 - 32) % 512;
    for (unsigned j = 0; j < 32; ++j) {
      const double v = pcm[slot * 32 + 31 - j];
      ring[c.ring_pos + j] = v;
      ring[c.ring_pos + j + 512] = v;
    }
    // The newest 512 samples, newest first, without wrapping (the ring is stored twice).
    const double* x = ring + c.ring_pos;
    alignas(32) double y[64] = {};
    for (unsigned j = 0; j < 8; ++j)
      for (unsigned k = 0; k < 64; ++k) y[k] += t.window[64 * j + k] * x[64 * j + k];
    // M[i][k] is even in k − 16 and changes sign between k − 16 and 64 − (k − 16): the 64 sums fold to 32.
    alignas(32) double a[32];
    // y[48] is left out because its cosine, cos((2i + 1)π / 2), is zero for every i.
    a[0] = y[16];
    for (unsigned q = 1; q <= 16; ++q) a[q] = y[16 + q] + y[16 - q];
    for (unsigned q = 17; q < 32; ++q) a[q] = y[16 + q] - y[80 - q];
    alignas(32) double s[32] = {};
    for (unsigned q = 0; q < 32; ++q)
      for (unsigned i = 0; i < 32; ++i) s[i] += a[q] * t.fold_matrix[q][i];
    // Odd subbands come out of the filter bank with their spectrum reversed. Negating every second
    // sample in time turns it the right way round for the MDCT.
    if (slot & 1)
      for (unsigned i = 1; i < 32; i += 2) s[i] = -s[i];
    for (unsigned i = 0; i < 32; ++i) sub[slot][i] = s[i];
  }
  // The MDCT of each subband over the previous and this granule's 18 samples, all 32 subbands at
  // once: the 36 windowed inputs (a, b, c, d) fold to the DCT-IV of (−c′ − d, a − b′), ′ reversed.
  alignas(32) double u[18][32];
  for (unsigned n = 0; n < 9; ++n)
    for (unsigned i = 0; i < 32; ++i) {
      const double* prev = &c.prev[18 * i];
      const auto z = [&](unsigned m) { return (m < 18 ? prev[m] : sub[m - 18][i]) * t.mdct_window[m]; };
      // The first nine rows read m = 18 to 35, this granule, and the last nine read m = 0 to 17,
      // the previous one.
      u[n][i] = -z(26 - n) - z(27 + n);
      u[9 + n][i] = z(n) - z(17 - n);
    }
  // The history may be replaced only now, after the fold has read the previous granule.
  for (unsigned i = 0; i < 32; ++i)
    for (unsigned n = 0; n < 18; ++n) c.prev[18 * i + n] = sub[n][i];
  alignas(32) double out[18][32] = {};
  for (unsigned k = 0; k < 18; ++k)
    for (unsigned n = 0; n < 18; ++n) {
      const double d = t.dct4[k][n];
      for (unsigned i = 0; i < 32; ++i) out[k][i] += d * u[n][i];
    }
  for (unsigned i = 0; i < 32; ++i)
    for (unsigned k = 0; k < 18; ++k) xr[18 * i + k] = out[k][i];
  // Eight butterflies cross each of the 31 subband borders; the first pairs xr[17] with xr[18].
  // Both values are read before either is overwritten.
  for (unsigned b = 1; b < 32; ++b)
    for (unsigned j = 0; j < 8; ++j) {
      const double a = xr[18 * b - 1 - j];
      const double d = xr[18 * b + j];
      xr[18 * b - 1 - j] = a * t.cs[j] + d * t.ca[j];
      xr[18 * b + j] = d * t.cs[j] - a * t.ca[j];
    }
}

void Mp3Encoder::encode_frame(std::span<const float> left, std::span<const float> right,
                              std::vector<std::uint8_t>& out) {
  const std::uint64_t product = 144000ull * bitrate_kbps_;
  std::uint32_t frame_len = static_cast<std::uint32_t>(product / sample_rate_);
  // The remainder decides when a frame gets an extra byte. At 128 kbps and 44100 Hz the quotient
  // is 417 and the remainder 42300: the first frame has 417 bytes, then 84600 passes 44100, so the
  // second has 418 and 40500 is carried on.
  pad_acc_ += static_cast<std::uint32_t>(product % sample_rate_);
  bool padding = false;
  if (pad_acc_ >= sample_rate_) {
    padding = true;
    frame_len += 1;
    pad_acc_ -= sample_rate_;
  }
  // The 32 header bits and 256 side-information bits are taken off first.
  std::uint32_t bits_left = 8 * frame_len - 288;

  const std::uint16_t* bounds = kLongBandBounds[sfreq_index_];
  std::array<std::array<double, 576>, 4> xr{};
  std::array<CodedGranule, 4> coded{};
  for (unsigned gr = 0; gr < 2; ++gr)
    for (unsigned ch = 0; ch < 2; ++ch) {
      const unsigned k = gr * 2 + ch;
      const float* pcm = (ch == 0 ? left : right).data() + 576 * gr;
      analyse(channels_[ch], pcm, xr[k]);
      // Each granule gets an equal share of what is left, so unspent bits pass to the later ones:
      // from 3048 bits the first may use 762, and if it uses 700 the next gets 2348 / 3 = 782. The
      // cap is the largest value the 12-bit part2_3_length field can hold.
      const std::uint32_t budget = std::min<std::uint32_t>(bits_left / (4 - k), 4095);
      coded[k] = search_granule(xr[k], bounds, budget);
      bits_left -= coded[k].part2_3_length;
    }

  out_.clear();
  BitWriter w(out_);
  w.put(0x7FF, 11);
  w.put(3, 2);  // MPEG-1
  w.put(1, 2);  // Layer III
  w.put(1, 1);  // no CRC
  w.put(bitrate_index_, 4);
  w.put(sfreq_index_, 2);
  w.put(padding ? 1 : 0, 1);
  w.put(0, 1);  // private
  w.put(0, 2);  // stereo
  w.put(0, 2);  // mode extension
  w.put(0, 1);  // copyright
  w.put(1, 1);  // original
  w.put(0, 2);  // emphasis
  w.put(0, 9);  // main_data_begin
  w.put(0, 3);  // private bits
  w.put(0, 8);  // scfsi, both channels
  // The order is granule 0 left, right, then granule 1 left, right; the main data below must
  // follow the same order.
  for (const CodedGranule& g : coded) {
    w.put(g.part2_3_length, 12);
    w.put(g.big_values, 9);
    w.put(g.global_gain, 8);
    w.put(0, 4);  // scalefac_compress
    w.put(0, 1);  // window_switching_flag
    for (std::uint8_t t : g.table_select) w.put(t, 5);
    w.put(g.region0_count, 4);
    w.put(g.region1_count, 3);
    w.put(0, 1);  // preflag
    w.put(0, 1);  // scalefac_scale
    w.put(g.count1table_select, 1);
  }
  for (unsigned k = 0; k < 4; ++k) write_granule(w, coded[k], xr[k]);
  w.align();
  // Bits the granules left unused become zero bytes, which gives the frame exactly the length its
  // header implies.
  out_.resize(frame_len, 0);
  out.insert(out.end(), out_.begin(), out_.end());
}

}  // namespace kavrel::engine::recording::mp3
