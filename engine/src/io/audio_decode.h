#pragma once
// Whole-file decoding into two f32 channels at a chosen rate, and the short mono excerpt that
// the analysers work on. Entry points for the track loader, sampler, renderers, exports and
// analysis.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "io/audio_format.h"
#include "io/io_error.h"

namespace kavrel::engine::io {

struct DecodedAudio {
  std::vector<float> left;   // first channel (the only one of a mono file)
  std::vector<float> right;  // second channel (a copy of the only one of a mono file)
  double duration_s = 0.0;
  std::uint32_t source_sample_rate = 0;
  std::uint32_t sample_rate = 0;
  float integrated_lufs = -70.0f;
  float loudness_gain = 1.0f;  // towards -14 LUFS, limited to 0.25..2
  std::uint16_t source_channels = 0;
  // Damaged packets the decoder refused and skipped (compressed formats only).
  std::uint32_t skipped_packets = 0;
};

// Two channels of PCM from one decoding path, before resampling and loudness.
struct StereoPcm {
  std::vector<float> left;
  std::vector<float> right;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint32_t skipped_packets = 0;
};

// Test seam: when set, called on the decoding thread after every packet of the container path
// with the frames decoded so far. Unset (the default) it costs one atomic load per packet.
using DecodeProgressHook = void (*)(std::uint64_t frames_decoded);
void set_decode_progress_hook(DecodeProgressHook hook);

// How much decoded audio a caller accepts: a length in seconds and a size of the two f32 channels
// in bytes. A stream over either is refused before decoding when its header tells its length, and
// its decode stops there when the header understated it.
struct DecodeBudget {
  double max_seconds = 0;       // 0: no limit
  std::uint64_t max_bytes = 0;  // 0: no limit
  // Tracks for the decks: four hours, and half of this machine's physical memory.
  static DecodeBudget for_tracks();
  // The refusal for `frames` at `rate`, none when they fit.
  std::optional<IoError> refuse(std::uint64_t frames, std::uint32_t rate) const;
};

// A target below 8000 Hz keeps the file's own rate.
IoResult<DecodedAudio> decode_audio_file(const std::string& path, std::uint32_t target_sample_rate,
                                         const DecodeBudget& budget = {});

// The samples decode_audio_file(path, 0, budget) gives, at the file's own rate, without measuring
// their loudness (integrated_lufs stays -70 and loudness_gain 1): for waveform files.
IoResult<DecodedAudio> decode_audio_file_unmeasured(const std::string& path, const DecodeBudget& budget = {});

// Any container through the general decoding library; the format code gives the hint only when
// the path has no usable extension.
IoResult<StereoPcm> decode_with_container_decoder(const std::string& path, std::optional<AudioFileFormat> format_code,
                                                 const DecodeBudget& budget = {});

// The strict WAV path: integer PCM 8/16/24/32 bits and 32-bit float.
IoResult<StereoPcm> decode_wav_strict(const std::string& path, const DecodeBudget& budget = {});

// RIFF/WAVE magic present, at least 44 bytes, and the RIFF size fits the file.
bool is_riff_wave_header_valid(const std::string& path);

std::pair<std::vector<float>, std::vector<float>> split_interleaved_to_stereo(std::span<const float> samples,
                                                                             std::size_t sample_count,
                                                                             std::uint16_t channels);

// The format code of a path: its extension, else an AIFF/AIFC magic sniff.
std::optional<AudioFileFormat> choose_audio_format(const std::string& path);

// --- Analysis decoding -------------------------------------------------------------------------

struct AnalysisAudio {
  std::vector<float> mono;
  double duration_s = 0.0;  // of the whole file
  std::uint32_t source_sample_rate = 0;
  std::uint32_t sample_rate = 0;
  float integrated_lufs = -70.0f;
  std::uint32_t skipped_packets = 0;
};

// Reduces a mono stream to a lower rate by linear interpolation, up to a sample limit.
class StreamingMonoDecimator {
 public:
  // limit = max(1, ceil(max_seconds * out_rate)), and with a known frame count at most
  // max(1, ceil(frames * out_rate / source_rate)); out_rate = min(source_rate, target_rate).
  StreamingMonoDecimator(std::uint32_t source_rate, std::uint32_t target_rate, double max_seconds,
                         std::optional<std::uint64_t> total_frames);

  void push_mono(float sample);
  bool full() const { return output_.size() >= limit_; }
  std::vector<float>& output() { return output_; }
  std::uint32_t output_rate() const { return output_rate_; }
  std::uint32_t source_rate() const { return source_rate_; }
  std::uint64_t limit() const { return limit_; }

 private:
  std::vector<float> output_;
  std::uint64_t limit_ = 1;
  double step_ = 1.0;
  double next_position_ = 0.0;
  std::uint64_t input_count_ = 0;
  std::uint32_t source_rate_ = 0;
  std::uint32_t output_rate_ = 0;
  float previous_ = 0.0f;
  bool primed_ = false;
};

// The start of a file as mono at min(file rate, target) for at most max_seconds (limited to
// 10..180; a target below 8000 means 22050), with the whole file's duration.
IoResult<AnalysisAudio> decode_audio_for_analysis(const std::string& path, std::uint32_t target_sample_rate,
                                                  double max_seconds);

struct ContainerAnalysis {
  std::vector<float> mono;
  std::uint32_t source_sample_rate = 0;
  std::uint32_t sample_rate = 0;
  double duration_s = 0.0;
  std::uint32_t skipped_packets = 0;
};

IoResult<ContainerAnalysis> decode_container_for_analysis(const std::string& path,
                                                         std::optional<AudioFileFormat> format_code,
                                                         std::uint32_t target_sample_rate, double max_seconds);

}  // namespace kavrel::engine::io
