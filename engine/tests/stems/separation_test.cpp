/*
 * Tests the stem separation on sample buffers, from its settings to the quality of the split.
 * Cheap checks come first: configuration errors, refused input, the stem roles for each count, and
 * the arithmetic that compares summed stems with the mix. The last test builds a mix from known
 * sources with sox and espeak-ng, separates it, and measures by projection how much of each source
 * reached each stem. The rule running through these tests is that the stems add back to the input,
 * with non-finite samples read as silence.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "io/audio_decode.h"
#include "stems/hpss_split.h"
#include "stems/stem_pipeline.h"
#include "stems_fixture.h"

namespace kavrel::engine::stems {
namespace {

using stems_test::must_run;
using stems_test::TempDir;

constexpr std::uint32_t kRate = 44100;

// Sets the stem count and leaves the other settings at their defaults, which must therefore be
// valid for the tests that create a pipeline from it.
AiPipelineConfig config_with(std::uint8_t stems) {
  AiPipelineConfig c;
  c.stem_count = stems;
  return c;
}

TEST(StemConfig, ValidateNamesTheFirstBrokenSetting) {
  struct Case {
    std::uint8_t stems;
    std::uint32_t beam;
    double phase_ms;
    const char* error;  // nullptr: accepted
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The row {5, 0, 0.0} breaks all three settings and expects the stem count to be named, which
  // fixes the order of the checks. The phase limit is open at 0 and closed at 10: 0.001 and 10.0
  // pass, 0 and 10.5 do not. NaN compares false with everything, so it is refused only if the
  // check asks whether the value is inside the range, not whether it is outside.
  const Case cases[] = {
      {2, 8, 10.0, nullptr},
      {4, 1, 0.001, nullptr},
      {6, 8, 10.0, nullptr},
      {0, 8, 10.0, "invalid AI configuration `stemCount`: expected 2, 4, or 6 stems, got 0"},
      {5, 0, 0.0, "invalid AI configuration `stemCount`: expected 2, 4, or 6 stems, got 5"},
      {7, 8, 10.0, "invalid AI configuration `stemCount`: expected 2, 4, or 6 stems, got 7"},
      {4, 0, 10.0, "invalid AI configuration `beamWidth`: must be greater than 0"},
      {4, 8, 0.0, "invalid AI configuration `liveLayerMaxPhaseErrorMs`: must be above 0 and at most 10 ms, got 0"},
      {4, 8, 10.5, "invalid AI configuration `liveLayerMaxPhaseErrorMs`: must be above 0 and at most 10 ms, got 10.5"},
      {4, 8, nan, "invalid AI configuration `liveLayerMaxPhaseErrorMs`: must be above 0 and at most 10 ms, got nan"},
  };
  for (const auto& c : cases) {
    AiPipelineConfig config;
    config.stem_count = c.stems;
    config.beam_width = c.beam;
    config.live_layer_max_phase_error_ms = c.phase_ms;
    const auto failure = config.validate();
    // Creation must agree with validate() in both outcome and text. The work folder does not
    // exist, and accepted settings still give a pipeline, so creation must not depend on the
    // folder.
    const auto pipeline = StemPipeline::create(config, "/nonexistent/work");
    if (c.error == nullptr) {
      EXPECT_FALSE(failure) << failure->display();
      EXPECT_TRUE(pipeline);
    } else {
      ASSERT_TRUE(failure) << c.error;
      EXPECT_EQ(failure->display(), c.error);
      ASSERT_FALSE(pipeline);
      EXPECT_EQ(pipeline.error().display(), c.error);
    }
  }
}

TEST(StemConfig, ErrorTexts) {
  // The fixed prefixes matter beyond this test, since callers pass these texts on to users and
  // other tests compare them in full.
  EXPECT_EQ(AiError::gate_rejected("too loud").display(),
            "gate or safety constraint rejected candidate: too loud");
  EXPECT_EQ(AiError::audio("x").display(), "audio processing error: x");
  EXPECT_EQ(AiError::io("disk full").display(), "io error: disk full");
  auto provider = stem_pipeline::negotiate_execution_provider();
  ASSERT_TRUE(provider);
  EXPECT_EQ(execution_provider_name(*provider), "cpu");
}

TEST(StemPipelineInput, RefusesUnusableInputBeforeWork) {
  const std::vector<float> one(100, 0.1f), other(99, 0.1f), none;
  auto pipeline = StemPipeline::create(config_with(4), "/tmp");
  ASSERT_TRUE(pipeline);
  // The rows hold references to the vectors declared above, so those must outlive the table; a
  // temporary vector in a row would not be a good substitute for a named one.
  struct Case {
    const char* id;
    const std::vector<float>& left;
    const std::vector<float>& right;
    std::uint32_t rate;
    const char* error;
  };
  // An id made of blanks counts as empty. The buffers of 100 and 99 samples are refused rather
  // than cut to the shorter length, and a zero rate is reported once id and buffers have passed.
  const Case cases[] = {
      {"", one, one, kRate, "audio processing error: track_id must be non-empty"},
      {" \t", one, one, kRate, "audio processing error: track_id must be non-empty"},
      {"t", none, none, kRate,
       "audio processing error: stem input stereo buffers must be non-empty and equal length"},
      {"t", one, other, kRate,
       "audio processing error: stem input stereo buffers must be non-empty and equal length"},
      {"t", one, one, 0, "audio processing error: sample_rate must be > 0"},
  };
  for (const auto& c : cases) {
    const auto result = pipeline->separate_stems(c.id, c.left, c.right, c.rate);
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error().display(), c.error);
  }
}

// Adds up the stems of a result.
void expect_adds_back(const SeparatedStems& s, const std::vector<float>& l, const std::vector<float>& r,
                      float limit) {
  const auto e = s.reconstruction_error(l, r);
  EXPECT_LT(e.max, limit);
  EXPECT_LE(e.rms, e.max);
  // The lengths need their own check because reconstruction_error stops at the shortest buffer: a
  // stem that lost its tail would still show a small error.
  for (const auto& [kind, stem] : s.stems) {
    ASSERT_EQ(stem.left.size(), l.size());
    ASSERT_EQ(stem.right.size(), r.size());
  }
}

TEST(StemPipelineRoles, StemCountChoosesRolesAndEveryLayoutAddsBack) {
  // Short noisy input with odd length: frames hang over both ends.
  std::vector<float> l(10007), r(10007);
  // A fixed seed gives the same noise on each run. The multiplication wraps at 32 bits, which is
  // well defined for unsigned values.
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < l.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    // Dropping the low 8 bits leaves 24, which a float holds exactly; dividing by 2^24 and
    // subtracting 0.5 gives values from -0.5 up to but not including 0.5.
    const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    l[i] = 0.5f * std::sin(0.05f * static_cast<float>(i)) + 0.3f * noise;
    r[i] = 0.4f * std::sin(0.031f * static_cast<float>(i)) - 0.2f * noise;
  }
  l[17] = std::numeric_limits<float>::quiet_NaN();  // read as silence, never spread
  r[900] = std::numeric_limits<float>::infinity();
  struct Case {
    std::uint8_t count;
    std::vector<StemKind> kinds;
  };
  // Six stems give the same four roles as four. The comparison below includes the order in which
  // the result is iterated, so adding a role or reordering them shows up here.
  const Case cases[] = {
      {2, {StemKind::Drums, StemKind::Melody}},
      {4, {StemKind::Vocals, StemKind::Drums, StemKind::Bass, StemKind::Melody}},
      {6, {StemKind::Vocals, StemKind::Drums, StemKind::Bass, StemKind::Melody}},
  };
  for (const auto& c : cases) {
    auto pipeline = StemPipeline::create(config_with(c.count), "/tmp");
    ASSERT_TRUE(pipeline);
    const auto result = pipeline->separate_stems("track", l, r, kRate);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->backend, SeparationBackend::DspHpssFallback);
    EXPECT_EQ(result->sample_rate, kRate);
    std::vector<StemKind> kinds;
    for (const auto& [kind, stem] : result->stems) {
      kinds.push_back(kind);
      for (std::size_t i = 0; i < stem.left.size(); ++i) {
        // One NaN that entered a transform would reach each output sample of its frame, so all
        // samples are checked, not just the two positions that were spoiled.
        ASSERT_TRUE(std::isfinite(stem.left[i]) && std::isfinite(stem.right[i])) << i;
      }
    }
    EXPECT_EQ(kinds, c.kinds) << int(c.count);
    // The NaN and infinity are silence in the split; elsewhere the stems add back.
    auto lc = l, rc = r;
    lc[17] = 0.0f;
    rc[900] = 0.0f;
    expect_adds_back(*result, lc, rc, 1e-5f);
  }
}

TEST(StemPipelineRoles, IdentityPassReconstructs) {
  std::vector<float> l(5000), r(5000);
  for (std::size_t i = 0; i < l.size(); ++i) {
    l[i] = std::sin(0.01f * static_cast<float>(i));
    r[i] = std::cos(0.2f * static_cast<float>(i));
  }
  // Different signals in the two channels expose a swap. The right one starts at cos(0) = 1, so a
  // pass that faded or dropped its first frame would already miss at sample 0.
  const auto out = stft_identity_pass(l, r);
  for (std::size_t i = 0; i < l.size(); ++i) {
    ASSERT_NEAR(out.left[i], l[i], 2e-6f) << i;
    ASSERT_NEAR(out.right[i], r[i], 2e-6f) << i;
  }
}

TEST(StemReconstruction, LimitsSamplesAndUsesTheShortestLength) {
  SeparatedStems s;
  // Traced by hand: left sums to 1.5 against 1.25, then 20 limited to 16 against 16, then 0.5
  // against the NaN read as 0. In the fourth frame the stems hold 9 + 9 while the right mix holds
  // 0, so counting it would push the maximum far above 0.5.
  s.stems[StemKind::Drums] = {{1.0f, 20.0f, 0.5f, 9.0f}, {0.0f, 0.0f, -30.0f, 9.0f}};
  s.stems[StemKind::Melody] = {{0.5f, 0.0f, 0.0f, 9.0f}, {0.0f, 0.0f, 0.0f, 9.0f}};
  // Mix of three samples: the stems' fourth frame is ignored.
  const std::vector<float> l{1.25f, 16.0f, std::numeric_limits<float>::quiet_NaN()};
  const std::vector<float> r{0.0f, 0.0f, -16.0f, 0.0f};
  const auto e = s.reconstruction_error(l, r);
  // Differences: left 0.25, 0, 0.5 (NaN counts as 0); right 0, 0, 0 (-30 limited to -16).
  EXPECT_FLOAT_EQ(e.max, 0.5f);
  // The mean runs over both channels, three frames times two, hence the 6; the result is about
  // 0.228.
  EXPECT_FLOAT_EQ(e.rms, std::sqrt((0.0625f + 0.25f) / 6.0f));
  // With no frames the mean would be 0 / 0, so empty input has to be answered with zeros
  // explicitly.
  const auto empty = s.reconstruction_error({}, {});
  EXPECT_EQ(empty.max, 0.0f);
  EXPECT_EQ(empty.rms, 0.0f);
}

// --- A real mix --------------------------------------------------------------------------------

struct Sources {
  TempDir dir;
  io::DecodedAudio kick, bass, chord, voice, mix;
};

// The error text is read only when the expectation fails, as gtest evaluates the streamed message
// just then. A failed decode gives empty audio and lets the caller go on, so the length check in
// the test is what stops it.
io::DecodedAudio decode(const std::string& path) {
  auto d = io::decode_audio_file(path, kRate);
  EXPECT_TRUE(d) << path << ": " << d.error().display();
  return d ? std::move(d).value() : io::DecodedAudio{};
}

// 8 s at 44.1 kHz written as 32-bit float: a kick every half second, a sine bass line of
// one-second notes, a sustained C major triad of triangle waves panned left, and a spoken phrase
// in the centre.
void make_sources(Sources& s) {
  // Float output and -D, which turns dither off, keep noise out of the sources, so what is
  // measured later comes from the separation.
  const std::string f = "-efloating-point", b = "-b32";
  const auto& d = s.dir;
  // The hit lasts 0.12 s and is padded by 0.38 s to half a second; "repeat 15" plays it 16 times
  // in all, which makes 8 s.
  must_run({"sox", "-D", "-n", "-r", "44100", "-c", "1", f, b, d / "hit.wav", "synth", "0.12", "sine",
            "150:45", "fade", "q", "0.002", "0.12", "0.1", "pad", "0", "0.38"});
  must_run({"sox", "-D", d / "hit.wav", f, b, d / "kick.wav", "repeat", "15", "remix", "1", "1"});
  // The vector is the sox command itself: each loop adds a note as an input, and sox joins several
  // inputs end to end. The short fades avoid clicks at the note edges, which would spread over the
  // spectrum like a drum hit.
  std::vector<std::string> notes = {"sox", "-D"};
  const char* freqs[] = {"55", "55", "73.42", "65.41", "55", "82.41", "73.42", "61.74"};
  for (int i = 0; i < 8; ++i) {
    const std::string note = d / ("note" + std::to_string(i) + ".wav");
    must_run({"sox", "-D", "-n", "-r", "44100", "-c", "1", f, b, note, "synth", "1", "sine", freqs[i],
              "fade", "q", "0.02", "1", "0.02"});
    notes.push_back(note);
  }
  notes.insert(notes.end(), {f, b, d / "bass.wav", "remix", "1", "1"});
  must_run(notes);
  // Three synthesized channels, one per note, are folded into two with weights 0.9 and 0.3, so the
  // chord sits three to one on the left.
  must_run({"sox", "-D", "-n", "-r", "44100", "-c", "3", f, b, d / "chord.wav", "synth", "8", "triangle",
            "261.63", "triangle", "329.63", "triangle", "392", "remix", "1v0.9,2v0.9,3v0.9",
            "1v0.3,2v0.3,3v0.3"});
  must_run({"espeak-ng", "-s", "140", "-w", d / "speech.wav",
            "Separate the voice from the music, and keep every word clear and steady."});
  // The length of the spoken phrase depends on the synthesizer, so 8 s of silence are added after
  // it and the result is cut to exactly 8 s, like the other sources.
  must_run({"sox", "-D", d / "speech.wav", "-r", "44100", f, b, d / "voice.wav", "remix", "1", "1",
            "pad", "0.5", "8", "trim", "0", "8"});
  // With -m, sox scales each of the four inputs by a quarter. The shares are ratios against the
  // mix, so this factor cancels out.
  must_run({"sox", "-D", "-m", d / "kick.wav", d / "bass.wav", d / "chord.wav", d / "voice.wav", f, b,
            d / "mix.wav"});
  s.kick = decode(d / "kick.wav");
  s.bass = decode(d / "bass.wav");
  s.chord = decode(d / "chord.wav");
  s.voice = decode(d / "voice.wav");
  s.mix = decode(d / "mix.wav");
}

double dot(const std::vector<float>& a, const std::vector<float>& b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += double(a[i]) * b[i];
  return sum;
}

// The part of a source a stem carries: its projection on the source over the mix's projection.
// The shares of one source over all stems add up to one, since the stems add up to the mix.
double share(const StemAudio& stem, const io::DecodedAudio& source, const io::DecodedAudio& mix) {
  return (dot(stem.left, source.left) + dot(stem.right, source.right)) /
         (dot(mix.left, source.left) + dot(mix.right, source.right));
}

TEST(StemSeparation, MixOfKickBassChordAndVoice) {
  Sources s;
  make_sources(s);
  // A fatal failure inside a helper returns from that helper alone, so the test has to ask for it
  // before going on.
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_EQ(s.mix.left.size(), 8u * kRate);
  auto pipeline = StemPipeline::create(config_with(4), s.dir / "work");
  ASSERT_TRUE(pipeline);
  const auto result = pipeline->separate_stems("mix", s.mix.left, s.mix.right, kRate);
  ASSERT_TRUE(result) << result.error().display();
  const auto e = result->reconstruction_error(s.mix.left, s.mix.right);
  EXPECT_LT(e.max, 1e-5f);

  const auto& st = result->stems;
  const StemAudio& vocals = st.at(StemKind::Vocals);
  const StemAudio& drums = st.at(StemKind::Drums);
  const StemAudio& bass = st.at(StemKind::Bass);
  const StemAudio& melody = st.at(StemKind::Melody);
  const double kick_drums = share(drums, s.kick, s.mix);
  const double bass_bass = share(bass, s.bass, s.mix);
  // The three stems other than drums together; since shares add up to one, a sum above 0.9 keeps
  // the chord's leak into the drums below 0.1.
  const double chord_harmonic =
      share(vocals, s.chord, s.mix) + share(bass, s.chord, s.mix) + share(melody, s.chord, s.mix);
  const double chord_melody = share(melody, s.chord, s.mix);
  const double voice_vocals = share(vocals, s.voice, s.mix);
  const double voice_melody = share(melody, s.voice, s.mix);
  // All six shares go into each failure message, because a change that moves one usually moves
  // another.
  const auto shares = ::testing::Message()
                      << "kick->drums " << kick_drums << " bass->bass " << bass_bass << " chord->harmonic "
                      << chord_harmonic << " chord->melody " << chord_melody << " voice->vocals " << voice_vocals
                      << " voice->melody " << voice_melody;
  // Approximate shares of a median-filter split, with room below what it measures.
  // Measured here: about 0.81, 0.99, 0.99, 0.97, 0.38 and 0.10; speech's short syllables and
  // gliding pitch send much of the voice to drums.
  EXPECT_GT(kick_drums, 0.7) << shares;
  EXPECT_GT(bass_bass, 0.9) << shares;
  EXPECT_GT(chord_harmonic, 0.9) << shares;
  EXPECT_GT(chord_melody, 0.85) << shares;  // panned off centre: melody, not vocals
  EXPECT_GT(voice_vocals, 0.25) << shares;   // centred: vocals rather than melody
  // The ratio holds the centre rule even if the total share of the voice shifts: it measured 0.38
  // against 0.10.
  EXPECT_GT(voice_vocals, 2 * voice_melody) << shares;
}

}  // namespace
}  // namespace kavrel::engine::stems
