/*
 * Feeds synthetic audio to the melody riff, vocal slice and pitch class functions and compares the
 * results with what the signal was built to contain. Riff tests cover both the fallback for
 * silence and notes taken from a track; slice tests use tone bursts at known times. Pitch classes
 * count from C as 0, and riff notes are semitone offsets from the root.
 */
#include "analysis/performance_pads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "signals.h"

using namespace kavrel::engine::analysis;

namespace {

// A sequence of pure tones (MIDI notes), each `seconds` long.
std::vector<float> tune(const std::vector<int>& notes, double seconds, double rate) {
  // Note 69 is 440 Hz and 12 notes double the frequency, so 81 gives 880. The divisor has to be
  // 12.0, since integer division would flatten the steps within an octave. The phase restarts at
  // zero with each note.
  std::vector<float> out;
  for (int note : notes) {
    const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    const auto n = static_cast<std::size_t>(seconds * rate);
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * f * i / rate)));
    }
  }
  return out;
}

}  // namespace

TEST(MelodyRiff, SilenceFallsBackToAMinorPentatonic) {
  const auto riff = extract_melody_riff(std::vector<float>(22050 * 5, 0.0f), 22050.0);
  EXPECT_EQ(riff.camelot_key, "08A");
  EXPECT_EQ(riff.musical_key, "Am");
  EXPECT_EQ(riff.root_pitch_class, 9);
  EXPECT_TRUE(riff.is_minor);
  // With no melody to hear, the riff is the pentatonic list itself. A minor pentatonic has five
  // notes, so filling eight places repeats E, G and A.
  EXPECT_EQ(riff.riff_semitones, riff.pentatonic_semitones);
  const std::array<std::string, 8> names = {"E", "G", "A", "C", "D", "E", "G", "A"};
  EXPECT_EQ(riff.riff_note_names, names);
  // The natural minor scale in semitones above the root, closed by the octave at 12.
  const std::array<std::int32_t, 8> scale = {0, 2, 3, 5, 7, 8, 10, 12};
  EXPECT_EQ(riff.scale_semitones, scale);
}

TEST(MelodyRiff, MajorKeyRootAndRiffFromTheTrack) {
  // E major chords give the key (12B, root 4); a melody over them gives the riff.
  const double rate = 22050.0;
  auto samples = kavrel::test::chord_track(
      {{52, 64, 68, 71}, {57, 69, 73, 76}, {59, 71, 75, 78}, {52, 64, 68, 71}}, 2.0, rate, 2);
  const auto melody = tune({64, 66, 68, 71, 73, 75, 76, 73}, 1.0, rate);  // E F# G# B C# D# E C#
  // Mixing stops at the shorter of the two signals. It has to precede the extraction, which takes
  // key and riff from the same samples.
  for (std::size_t i = 0; i < melody.size() && i < samples.size(); ++i) samples[i] += melody[i];
  const auto riff = extract_melody_riff(samples, rate);
  EXPECT_EQ(riff.camelot_key, "12B");
  EXPECT_EQ(riff.musical_key, "E");
  EXPECT_EQ(riff.root_pitch_class, 4);
  EXPECT_FALSE(riff.is_minor);
  // Notes heard in the track come first (within -2..9); the pentatonic list fills the rest.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_GE(riff.riff_semitones[i], -2);
    EXPECT_LE(riff.riff_semitones[i], 9);
  }
  for (std::size_t i = 0; i < 8; ++i) {
    // Names must agree with the offsets: with root 4, an offset of 2 means pitch class 6, F sharp.
    EXPECT_EQ(riff.riff_note_names[i], note_name(4 + riff.riff_semitones[i]));
  }
  // Rules out the fallback seen for silence, where the two lists are equal.
  EXPECT_NE(riff.riff_semitones, riff.pentatonic_semitones);
}

TEST(VocalSlices, WordsFromVoiceBandBursts) {
  const double rate = 22050.0;
  // Ten "words": 300 ms of a 1 kHz tone, then 200 ms of silence.
  std::vector<float> samples;
  for (int word = 0; word < 10; ++word) {
    for (int i = 0; i < static_cast<int>(0.3 * rate); ++i) {
      samples.push_back(static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate)));
    }
    // 6615 samples of tone and 4410 of silence make 11025, so words start every 0.5 s: word 3 runs
    // from 1.5 to 1.8 s.
    samples.insert(samples.end(), static_cast<std::size_t>(0.2 * rate), 0.0f);
  }
  const auto slices = extract_vocal_word_slices(samples, 64, rate);
  ASSERT_EQ(slices.size(), 10u);
  for (std::size_t i = 0; i < slices.size(); ++i) {
    EXPECT_EQ(slices[i].index, i);
    EXPECT_NEAR(slices[i].start_s, 0.5 * i, 0.03);  // a word opens one frame early
    EXPECT_NEAR(slices[i].end_s, 0.5 * i + 0.3, 0.03);
    // The tone's amplitude is only 0.5, so a value between 0.8 and 1 cannot be the raw amplitude.
    EXPECT_GT(slices[i].peak_energy, 0.8f);
    EXPECT_LE(slices[i].peak_energy, 1.0f);
    // Start times are rounded to whole milliseconds.
    EXPECT_DOUBLE_EQ(slices[i].start_s * 1000.0, std::round(slices[i].start_s * 1000.0));
  }
  // The second argument caps the result, here at 4 of the ten words.
  EXPECT_EQ(extract_vocal_word_slices(samples, 4, rate).size(), 4u);
}

TEST(VocalSlices, DegenerateInputGivesNoSlices) {
  EXPECT_TRUE(extract_vocal_word_slices(std::vector<float>(22050, 0.0f), 64, 22050.0).empty());
  EXPECT_TRUE(extract_vocal_word_slices(std::vector<float>(8000, 0.5f), 64, 4000.0).empty());
  // 663 samples are only about 30 ms of audio.
  EXPECT_TRUE(extract_vocal_word_slices(std::vector<float>(221 * 3, 0.5f), 64, 22050.0).empty());
  EXPECT_TRUE(extract_vocal_word_slices(std::vector<float>(22050, 0.5f), 0, 22050.0).empty());
}

TEST(GoertzelChroma, FindsThePitchClassAndRefusesLowRates) {
  const auto a440 = tune({69}, 1.0, 22050.0);
  float chroma[12];
  kavrel_goertzel_chroma12(a440.data(), a440.size(), chroma, 22050.0);
  int best = 0;
  float sum = 0.0f;
  for (int i = 0; i < 12; ++i) {
    sum += chroma[i];
    if (chroma[i] > chroma[best]) best = i;
  }
  // MIDI note 69 modulo 12 is 9, the pitch class of A.
  EXPECT_EQ(best, 9);
  EXPECT_NEAR(sum, 1.0f, 1e-5f);
  // The buffer still holds the previous chroma, so the zeros below show that a rate under the
  // limit clears the output instead of leaving it alone.
  kavrel_goertzel_chroma12(a440.data(), a440.size(), chroma, 1999.0);
  for (float v : chroma) EXPECT_EQ(v, 0.0f);
}
