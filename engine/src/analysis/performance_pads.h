#pragma once
// Melody riffs and vocal word slices for the melody and word pad modes.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
// Normalised 12-bin pitch-class profile of the middle 2.5 s of `samples` (all zeros when it
// cannot measure). Internal to the engine library.
void kavrel_goertzel_chroma12(const float* samples, std::uint32_t count, float* out,
                              double sample_rate);
}

namespace kavrel::engine::analysis {

struct MelodyRiffAnalysis {
  std::uint8_t root_pitch_class = 9;
  bool is_minor = true;
  std::string musical_key;
  std::string camelot_key;
  std::array<std::int32_t, 8> scale_semitones{};
  std::array<std::int32_t, 8> pentatonic_semitones{};
  std::array<std::int32_t, 8> riff_semitones{};
  std::array<std::string, 8> riff_note_names;
};

struct VocalWordSlice {
  std::uint32_t index = 0;
  double start_s = 0.0;
  double end_s = 0.0;
  float peak_energy = 0.0f;
};

MelodyRiffAnalysis extract_melody_riff(const std::vector<float>& samples, double sample_rate);
std::vector<VocalWordSlice> extract_vocal_word_slices(const std::vector<float>& samples,
                                                      std::size_t slice_limit, double sample_rate);

// Note name of a pitch class (0 = C).
const char* note_name(int pitch_class);

}  // namespace kavrel::engine::analysis
