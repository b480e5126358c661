#pragma once
// Offline band-limited sample-rate conversion of one channel.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kavrel::engine::io {

// 17-tap Hann-windowed sinc interpolator with 257 fractional phases (linearly interpolated),
// cut-off at the lower of the two rates' Nyquist frequencies, taps renormalised at the signal
// edges. Equal rates or a zero rate return a copy. Never fails; non-finite outputs become 0.
std::vector<float> resample_windowed_sinc(std::span<const float> samples, std::uint32_t source_rate,
                                          std::uint32_t target_rate);

// Receives each finished run of output frames of a stereo conversion, in order, while it is
// still in cache (a loudness meter, for one).
struct ResampleChunkSink {
  virtual ~ResampleChunkSink() = default;
  virtual void frames(const float* left, const float* right, std::size_t count) = 0;
};

// Both channels of a stereo signal in one pass; each output equals the one-channel call's. The
// sink, when given, sees every output frame once (also on the copy path of equal rates).
void resample_windowed_sinc_stereo(std::span<const float> left, std::span<const float> right,
                                   std::uint32_t source_rate, std::uint32_t target_rate, std::vector<float>& out_left,
                                   std::vector<float>& out_right, ResampleChunkSink* sink = nullptr);

// The stereo conversion fed piece by piece while the source is being decoded: output frames are
// made as soon as their taps are at hand and only the source frames later ones still read are
// kept. After finish() the outputs and the frames the sink saw equal those of the one-pass call
// on the whole source.
class StereoResampleStream {
 public:
  // A source length expected from the stream's header (0: unknown) sizes the outputs.
  StereoResampleStream(std::uint32_t source_rate, std::uint32_t target_rate, std::vector<float>& out_left,
                       std::vector<float>& out_right, std::uint64_t expected_source_frames,
                       ResampleChunkSink* sink = nullptr);
  ~StereoResampleStream();
  StereoResampleStream(const StereoResampleStream&) = delete;
  StereoResampleStream& operator=(const StereoResampleStream&) = delete;
  // Interleaved frames: the first channel to the left, the second (or the only one) to the right.
  // The rates must be distinct and non-zero.
  void push_interleaved(const float* data, std::size_t frames, std::uint16_t channels);
  // The same for the two channels given apart.
  void push(const float* left, const float* right, std::size_t frames);
  // The end of the source: makes the remaining frames.
  void finish();
  std::uint64_t source_frames() const { return pushed_; }

 private:
  struct Window;
  std::unique_ptr<Window> w_;
  std::uint64_t pushed_ = 0;
};

// The same conversion computed the straightforward way: the output position in floating point
// and the taps interpolated between the two nearest table phases for every output frame. The
// reference the tests and the benchmark hold the fast form to (equal within float rounding).
std::vector<float> resample_windowed_sinc_plain(std::span<const float> samples, std::uint32_t source_rate,
                                                std::uint32_t target_rate);

}  // namespace kavrel::engine::io
