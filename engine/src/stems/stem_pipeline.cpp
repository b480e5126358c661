/*
 * Turns a stereo mix into named stems and measures how well they add up to the mix again. create()
 * is the only way to a StemPipeline and lets just a valid configuration through; separate_stems()
 * then checks the audio, runs hpss_split() and files its parts under stem kinds. The pipeline
 * keeps no state between tracks.
 */
#include "stems/stem_pipeline.h"

#include <algorithm>
#include <cmath>

#include "stems/hpss_split.h"

namespace kavrel::engine::stems {

std::string_view stem_kind_name(StemKind kind) {
  switch (kind) {
    case StemKind::Vocals: return "vocals";
    case StemKind::Drums: return "drums";
    case StemKind::Bass: return "bass";
    case StemKind::Melody: return "melody";
    case StemKind::Guitar: return "guitar";
    case StemKind::Keys: return "keys";
  }
  // Reached only by a value cast from outside the enumeration.
  return "unknown";
}

std::string_view separation_backend_name(SeparationBackend backend) {
  return backend == SeparationBackend::OnnxOutOfProcess ? "OnnxOutOfProcess" : "DspHpssFallback";
}

std::string_view execution_provider_name(ExecutionProvider) { return "cpu"; }

namespace {
double limited(float x) {
  // Must come before the clamp: std::clamp hands NaN back unchanged, and one NaN would spoil the
  // whole sum.
  if (std::isnan(x)) return 0.0;
  return std::clamp(static_cast<double>(x), -16.0, 16.0);
}
}  // namespace

ReconstructionError SeparatedStems::reconstruction_error(std::span<const float> left_mix,
                                                         std::span<const float> right_mix) const {
  std::size_t n = std::min(left_mix.size(), right_mix.size());
  // The shortest channel sets the range, so the indexing below stays inside each stem and both mix
  // channels.
  for (const auto& [kind, stem] : stems) n = std::min({n, stem.left.size(), stem.right.size()});
  // Also keeps the division by the sample count below from dividing by zero.
  if (n == 0) return {};
  double peak = 0.0;
  double sum_sq = 0.0;
  for (int ch = 0; ch < 2; ++ch) {
    const auto mix = ch == 0 ? left_mix : right_mix;
    for (std::size_t i = 0; i < n; ++i) {
      double sum = 0.0;
      for (const auto& [kind, stem] : stems) sum += limited(ch == 0 ? stem.left[i] : stem.right[i]);
      const double d = std::abs(sum - limited(mix[i]));
      peak = std::max(peak, d);
      sum_sq += d * d;
    }
  }
  // Both channels count, hence 2n. With n = 1 and differences of 0.3 left and 0.4 right, the peak
  // is 0.4 and the RMS is sqrt(0.25 / 2), about 0.354.
  return {static_cast<float>(peak), static_cast<float>(std::sqrt(sum_sq / (2.0 * static_cast<double>(n))))};
}

namespace stem_pipeline {
AiResult<ExecutionProvider> negotiate_execution_provider() { return ExecutionProvider::Cpu; }
}  // namespace stem_pipeline

AiResult<StemPipeline> StemPipeline::create(AiPipelineConfig config, std::string work_dir) {
  if (auto failure = config.validate()) return contracts::unexpected(std::move(*failure));
  return StemPipeline(std::move(config), std::move(work_dir));
}

AiResult<SeparatedStems> StemPipeline::separate_stems(std::string_view track_id,
                                                      std::span<const float> left,
                                                      std::span<const float> right,
                                                      std::uint32_t sample_rate) const {
  // all_of is true for an empty range, so an empty id counts as blank too.
  const bool blank = std::all_of(track_id.begin(), track_id.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
  if (blank) return contracts::unexpected(AiError::audio("track_id must be non-empty"));
  // Checking left for emptiness is enough, because right must have the same length.
  if (left.empty() || left.size() != right.size()) {
    return contracts::unexpected(
        AiError::audio("stem input stereo buffers must be non-empty and equal length"));
  }
  if (sample_rate == 0) return contracts::unexpected(AiError::audio("sample_rate must be > 0"));

  // No outside runner or neural runtime exists in this build: every run takes the in-process
  // split. Six stems ask for guitar and keys as well, which the split cannot tell apart, so six
  // yields the same four stems as four.
  SeparatedStems out;
  out.sample_rate = sample_rate;
  out.backend = SeparationBackend::DspHpssFallback;
  // The index of each part is tied to the layout asked for: drums are part 0 in the two-way split
  // but part 1 in the four-way one. A change of order in hpss_split() has to be matched here.
  if (config_.stem_count == 2) {
    auto parts = hpss_split(left, right, sample_rate, HpssLayout::TwoWay);
    out.stems.emplace(StemKind::Drums, std::move(parts[0]));
    out.stems.emplace(StemKind::Melody, std::move(parts[1]));
  } else {
    auto parts = hpss_split(left, right, sample_rate, HpssLayout::FourWay);
    out.stems.emplace(StemKind::Vocals, std::move(parts[0]));
    out.stems.emplace(StemKind::Drums, std::move(parts[1]));
    out.stems.emplace(StemKind::Bass, std::move(parts[2]));
    out.stems.emplace(StemKind::Melody, std::move(parts[3]));
  }
  return out;
}

}  // namespace kavrel::engine::stems
