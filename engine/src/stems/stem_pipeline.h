#pragma once
// The stem pipeline: splits a stereo mix into stems. This build has no neural runtime, so every
// separation runs the in-process harmonic/percussive split (hpss_split.h) and says so in
// SeparatedStems::backend.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stems/ai_config.h"

namespace kavrel::engine::stems {

enum class StemKind : std::uint8_t { Vocals = 0, Drums = 1, Bass = 2, Melody = 3, Guitar = 4, Keys = 5 };

// "vocals", "drums", "bass", "melody", "guitar", "keys".
std::string_view stem_kind_name(StemKind kind);

enum class SeparationBackend : std::uint8_t { OnnxOutOfProcess, DspHpssFallback };

// "OnnxOutOfProcess" or "DspHpssFallback".
std::string_view separation_backend_name(SeparationBackend backend);

enum class ExecutionProvider : std::uint8_t { Cpu };

std::string_view execution_provider_name(ExecutionProvider provider);  // "cpu"

struct StemAudio {
  std::vector<float> left;
  std::vector<float> right;
};

struct ReconstructionError {
  float max = 0.0f;  // peak absolute difference
  float rms = 0.0f;
};

struct SeparatedStems {
  std::map<StemKind, StemAudio> stems;  // iterates in StemKind order
  std::uint32_t sample_rate = 0;
  SeparationBackend backend = SeparationBackend::DspHpssFallback;

  // Peak and RMS difference between the per-sample sum of all stems and the mix, over the
  // shortest of the channels given and the stems; every sample is limited to -16..16 first (a
  // value that is not a number counts as 0). Both 0 for an empty mix.
  ReconstructionError reconstruction_error(std::span<const float> left_mix,
                                           std::span<const float> right_mix) const;
};

namespace stem_pipeline {
// The execution provider for a separation. No accelerator, neural runtime or model weights are
// available in this build, so the answer is always the CPU.
AiResult<ExecutionProvider> negotiate_execution_provider();
}  // namespace stem_pipeline

class StemPipeline {
 public:
  // Validates the configuration. The work folder is where an outside runner would keep its
  // cache; it is not created here.
  static AiResult<StemPipeline> create(AiPipelineConfig config, std::string work_dir);

  // Splits one track. Fails for a blank track id, empty or unequal channels, or a zero rate.
  // Samples that are not finite are read as silence.
  AiResult<SeparatedStems> separate_stems(std::string_view track_id, std::span<const float> left,
                                          std::span<const float> right,
                                          std::uint32_t sample_rate) const;

  const AiPipelineConfig& config() const { return config_; }
  const std::string& work_dir() const { return work_dir_; }

 private:
  StemPipeline(AiPipelineConfig config, std::string work_dir)
      : config_(std::move(config)), work_dir_(std::move(work_dir)) {}
  AiPipelineConfig config_;
  std::string work_dir_;
};

}  // namespace kavrel::engine::stems
