#pragma once
// Integrated loudness (ITU-R BS.1770 K-weighting and gating), club energy and the five-part
// section map of a track.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace kavrel::engine::analysis {

// Integrated loudness in LUFS of a stereo signal over the common length of both channels.
// Returns -70 for no frames, a rate below 8000 Hz, or a signal below the absolute gate.
float compute_bs1770_integrated_lufs(std::span<const float> left, std::span<const float> right,
                                     double sample_rate);

// The same measure fed a stereo signal piece by piece (while it is being made, say): after any
// split of the frames into add() calls, integrated() equals the whole-signal call above.
class Bs1770Meter {
 public:
  explicit Bs1770Meter(double sample_rate);
  ~Bs1770Meter();
  Bs1770Meter(Bs1770Meter&&) noexcept;
  Bs1770Meter& operator=(Bs1770Meter&&) noexcept;
  void add(const float* left, const float* right, std::size_t frames);
  // The same step the straightforward way: each K-weighting stage over a copied block in turn.
  // The reference add() is held to (equal bit for bit).
  void add_plain(const float* left, const float* right, std::size_t frames);
  // Makes add() take its baseline vector form where the machine would choose the AVX2 one, as
  // on a machine without AVX2, so that both are held to the plain form. The values are the same.
  void use_baseline_form();
  float integrated() const;
  // What the gates read: the mean power of each complete 100 ms hop so far, and the sum of the
  // powers of all frames (empty and 0 below 8000 Hz).
  std::span<const double> hop_powers() const;
  double total_power() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The same for mono samples fed to both channels (about 3 dB above the one-channel reading).
float compute_bs1770_integrated_lufs_mono(std::span<const float> samples, double sample_rate);

struct Section {
  std::string label;  // "INTRO", "VERSE", "BUILD", "DROP", "OUTRO"
  double start_s = 0.0;
  double end_s = 0.0;
};

struct ClubEnergyAndSections {
  std::array<Section, 5> sections;
  double energy = 0.15;          // 0.15 .. 0.99
  std::uint8_t energy_rating = 2;  // round(10 * energy)
  std::array<double, 5> cue_points{};
};

// Energy from the mono PCM's texture and level and the integrated loudness; sections from the
// bar start times (in order, seconds) and the track duration.
ClubEnergyAndSections compute_club_energy_and_sections(std::span<const float> samples,
                                                       std::span<const double> bar_times, double sample_rate,
                                                       float integrated_lufs, double duration_s);

}  // namespace kavrel::engine::analysis
