#pragma once
// The in-process stem split: a short-time Fourier transform (4096-point periodic Hann frames,
// hop 1024, overlap-add) with median-filtered harmonic and percussive masks.
//
// For every bin of every frame the magnitude (both channels together) is median-filtered across
// 11 frames, about a quarter second at 44.1 kHz (sustained sounds stand out), and across 17 bins
// (short broadband hits stand out); the two medians give a soft harmonic share
// H = h^2 / (h^2 + p^2) and a percussive share 1 - H. The harmonic share is divided further by
// frequency and stereo position:
//   drums  = 1 - H
//   bass   = H * b(f)                       b: 1 below 120 Hz, 0 above 180 Hz, cosine between
//   vocals = H * (1 - b(f)) * v(f) * c^8    v: 1 up to 5 kHz, 0 above 8 kHz; c: how alike the
//                                           two channels are in that bin (1 when centred)
//   melody = the rest of H
// The masks of a frame are real, shared by both channels and sum to one in every bin, so the
// stems add back to the mix up to rounding. The last stem (melody) is taken as the windowed frame
// less the other stems' frames, which is its mask's inverse transform without a further one.
// A two-way split gives drums (1 - H) and melody (H).
//
// What it is not: a source separator that knows instruments. Sustained drum tones count as
// harmonic, sharp vocal consonants as percussive, any centred sustained sound in the voice band
// lands in vocals, and guitar and keys cannot be told apart.

#include <cstdint>
#include <span>
#include <vector>

#include "stems/stem_pipeline.h"

namespace kavrel::engine::stems {

enum class HpssLayout : std::uint8_t {
  TwoWay,   // drums, melody
  FourWay,  // vocals, drums, bass, melody
};

// The stems in the layout's order, each as long as the input. Channels must have equal length;
// samples that are not finite are read as 0.
std::vector<StemAudio> hpss_split(std::span<const float> left, std::span<const float> right,
                                  std::uint32_t sample_rate, HpssLayout layout);

// The same frames taken to the frequency domain and straight back (the split's cost without its
// masks); answers the input up to rounding.
StemAudio stft_identity_pass(std::span<const float> left, std::span<const float> right);

}  // namespace kavrel::engine::stems
