#pragma once
// Offline playback of a planned transition through two deck strips, and the critic that listens
// to the result: block levels, low-band onsets, half-beat chroma and flatness, twelve
// measurements and a verdict. Runs on the caller's thread; only the cancel flag is shared.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "transition/critic/critic_findings.h"
#include "transition/guards/guards.h"
#include "transition/plan.h"

namespace kavrel::engine::transition {

struct RenderedTransition {
  std::vector<float> mix_left, mix_right;
  std::vector<float> out_left, out_right;
  std::vector<float> in_left, in_right;
  double sample_rate = 0.0;
  double beats = 0.0;  // rendered length, pre-roll and post-roll included
};

struct RenderSources {
  std::span<const float> out_left, out_right, in_left, in_right;
};

using RenderProgress = void (*)(void* data, std::uint64_t frames_done);

// Frames between two reads of the cancel flag.
inline constexpr std::uint64_t render_cancel_stride = 4096;

// Nothing when cancelled (before the call or during it). Throws std::runtime_error with
// "failed to allocate KavrelDeckDsp" when a strip cannot be created.
std::optional<RenderedTransition> render_transition_audio_cancellable(
    const TransitionPlan& plan, const RenderSources& sources, const std::atomic<bool>& cancel,
    RenderProgress progress, void* progress_data, double sample_rate, double pre_roll_beats,
    double post_roll_beats);
RenderedTransition render_transition_audio(const TransitionPlan& plan, const RenderSources& sources,
                                           double sample_rate, double pre_roll_beats, double post_roll_beats);

// The outgoing deck's speed under a brake exit at plan beat t: it follows (1 - s)^2 over the two
// beats before the handover, floored at 0.04.
float brake_speed(double t, double handover_beat);

// Levels of one stereo signal per block of 220 samples.
struct SourceFeatureTrace {
  std::vector<double> power;
  std::vector<double> low_power;
  std::vector<double> mono_low_power;
  std::vector<double> voice_power;
  std::vector<double> low_onset_db;
};

inline constexpr std::size_t critic_block = 220;

struct HalfBeatSpectra {
  std::vector<std::array<double, 12>> chroma;
  std::vector<double> flatness;
};

struct LinkFeatures {
  SourceFeatureTrace mix, out, in;
  HalfBeatSpectra out_spectra, in_spectra;
  double block_ms = 0.0;
  double sample_rate = 0.0;

  static LinkFeatures compute(const RenderedTransition& r, double tempo_bpm);
  // Throws std::runtime_error("failed to allocate KavrelBiquad") when a filter cannot be made.
  static SourceFeatureTrace compute_trace(std::span<const float> left, std::span<const float> right,
                                          double sample_rate);
  static HalfBeatSpectra spectral_half_beat(std::span<const float> left, std::span<const float> right,
                                            double sample_rate, double tempo_bpm);
};

struct CriticReport {
  std::vector<CriticFinding> hard;
  std::vector<std::string> hard_texts;
  std::vector<std::string> soft_texts;
  double score = 0.0;
  bool passed = false;
  CriticMetrics metrics;
};

namespace TransitionCritic {
CriticMetrics measure(const TransitionPlan& plan, const LinkFeatures& f, const VocalMap* out_map,
                      const VocalMap* in_map, bool vocal_switch_a, double pre_roll_beats, bool vocal_switch_b);
CriticReport evaluate(const TransitionPlan& plan, const LinkFeatures& f, const VocalMap* out_map,
                      const VocalMap* in_map, bool vocal_switch_a, double pre_roll_beats, double step_allowance,
                      bool vocal_switch_b);
}  // namespace TransitionCritic

}  // namespace kavrel::engine::transition
