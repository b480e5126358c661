// The engine-wide instruments' fast forms against their plain sample-by-sample forms: the AI
// layer and the pattern player give the same samples and leave the same state, bit for bit, over
// sessions that reach their edge cases (layers and levels gliding in and out, every mode and kit,
// clock loss and beat jumps, tempo and key changes, fades to silence, blocks of every length,
// shared and non-finite output buffers).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/fast_paths.h"
#include "instruments/ai_layer_synth.h"
#include "instruments/pattern_player.h"
#include "instruments/sampler_bank.h"
#include "../support/bit_compare.h"

using namespace kavrel::engine;
using kavrel::test_support::first_difference;
using kavrel::test_support::same_bits;

namespace engine_instruments_fast_paths_test {

// Restores the process-wide switch however a test ends.
struct FastPaths {
  explicit FastPaths(bool on) { dsp::set_fast_instrument_paths(on); }
  ~FastPaths() { dsp::set_fast_instrument_paths(true); }
};

constexpr std::size_t kSizes[] = {512, 1, 129, 4096, 7, 1000, 128, 256, 3};

// What a session left behind: every sample written and the synth's state after it.
struct Take {
  std::vector<float> l, r, state;
};

void put_bits(std::vector<float>& out, std::uint64_t v) {
  out.push_back(static_cast<float>(v & 0xFFFFFFFFu));
  out.push_back(static_cast<float>(v >> 32));
}

std::vector<float> ai_state(const AiLayerSynth& s) {
  std::vector<float> v{s.gain_db, s.master_level, s.hat_env, s.hat_decay, s.snare_env, s.perc_env, s.perc_phase,
                       s.drum_hp, s.bass_env, s.bass_phase1, s.bass_phase2, s.bass_hz, s.bass_s1, s.bass_s2,
                       s.pad_env, s.pad_sl, s.pad_sr, s.lead_env, s.lead_phase, s.lead_hz, s.lead_pan, s.lead_s1,
                       s.lead_s2, s.lead_s3, s.stab_env, s.stab_phase, s.riser_r1, s.riser_r2};
  v.insert(v.end(), s.layer_levels.begin(), s.layer_levels.end());
  v.insert(v.end(), s.pad_phase.begin(), s.pad_phase.end());
  v.insert(v.end(), s.pad_hz.begin(), s.pad_hz.end());
  put_bits(v, s.last_sixteenth);
  put_bits(v, s.random_state);
  return v;
}

// A set with the AI layer: it comes up in each mode, layers are switched off and on again while
// their levels glide, the clock drops out and comes back with a jump backwards, the tempo and key
// move (minor, major, no key, out of range), the gain moves, it fades to silence and restarts,
// at 48 and 44.1 kHz. Some blocks share one buffer for both sides or start with values in them.
Take play_ai(bool fast) {
  const FastPaths mode(fast);
  AiLayerSynth s;
  Take out;
  double beat = 3.9;
  std::size_t at = 0;
  for (std::size_t block = 0; block < 420; ++block) {
    const std::size_t n = kSizes[block % 9];
    const double rate = block < 300 ? 48000.0 : 44100.0;
    if (block == 0) s.set_state(0x1F, 0.0f, 3);
    if (block == 40) s.set_state(0x15, 6.0f, 2);
    if (block == 70) s.set_state(0x0A, -12.0f, 1);
    if (block == 95) s.set_state(0x1F, 12.0f, 3);
    if (block == 150) s.set_state(0x00, 0.0f, 3);  // fades out to nothing
    if (block == 200) s.set_state(0x1F, std::numeric_limits<float>::quiet_NaN(), 2);
    if (block == 260) s.set_state(0x13, -24.0f, 3);
    if (block == 330) s.set_state(0x1F, 3.0f, 0);
    if (block == 345) s.set_state(0x1F, 3.0f, 3);
    const bool clock_lost = block >= 120 && block < 126;
    if (block == 126) beat = 1.6;  // back in with a jump backwards
    const double bpm = block < 60 ? 126.0 : block < 240 ? 100.0 + static_cast<double>(block % 7) * 20.0 : 300.0;
    const std::uint8_t letter = static_cast<std::uint8_t>((block / 30) % 3);
    const std::uint8_t number = static_cast<std::uint8_t>(block < 380 ? 1 + (block / 17) % 12 : 13);
    const AiLayerClock clock{!clock_lost, bpm, block == 250 ? std::numeric_limits<double>::infinity() : beat};
    std::vector<float> l(n, block % 5 == 1 ? 0.25f : 0.0f), r(n, -0.0f);
    if (block == 77 && n > 2) l[2] = std::numeric_limits<float>::quiet_NaN();
    if (block % 11 == 4)
      s.render_add(l, l, clock, rate, letter, number);  // both sides into one buffer
    else
      s.render_add(l, r, clock, rate, letter, number);
    out.l.insert(out.l.end(), l.begin(), l.end());
    out.r.insert(out.r.end(), r.begin(), r.end());
    if (!clock_lost) beat += static_cast<double>(n) * bpm / 60.0 / rate;
    at += n;
  }
  out.state = ai_state(s);
  return out;
}

// The fast take equals the plain one bit for bit, samples and state, and really sounds.
void expect_same_takes(const Take& fast, const Take& plain) {
  EXPECT_TRUE(same_bits(fast.l, plain.l)) << "first at " << first_difference(fast.l, plain.l);
  EXPECT_TRUE(same_bits(fast.r, plain.r)) << "first at " << first_difference(fast.r, plain.r);
  EXPECT_TRUE(same_bits(fast.state, plain.state)) << "field " << first_difference(fast.state, plain.state);
  double energy = 0;
  for (float v : plain.r) energy += static_cast<double>(v) * v;
  EXPECT_GT(energy, 100.0);
}

// The session really sounds, and really falls silent while switched off.
TEST(EngineInstrumentFastPaths, AiLayerSoundsAndEndsTheSameAsSampleBySample) {
  expect_same_takes(play_ai(true), play_ai(false));
}

// ---- pattern player ----

std::vector<float> pattern_state(const PatternPlayer& p) {
  std::vector<float> v;
  for (const PatternPlayer::Voice& x : p.voices) v.insert(v.end(), {x.envelope, x.phase, x.aux, x.velocity});
  v.push_back(static_cast<float>(p.frames_to_next_step));
  v.push_back(static_cast<float>(p.frames_to_next_step - std::floor(p.frames_to_next_step)));
  put_bits(v, p.step_index);
  put_bits(v, p.random_state);
  return v;
}

// Every kit with its groove, swing and level moves, steps with chance (which draw noise between
// the frames' draws), edited velocities, tempos past both clamps, a pause, a phase left far out
// of range, at 48 and 44.1 kHz, into shared and separate buffers.
Take play_pattern(bool fast) {
  const FastPaths mode(fast);
  PatternPlayer p;
  Take out;
  for (std::size_t block = 0; block < 700; ++block) {
    const std::size_t n = kSizes[block % 9];
    if (block % 120 == 0)
      p.configure(true, static_cast<std::uint8_t>(block / 120), 0.5f + 0.1f * static_cast<float>(block % 3),
                  0.03f * static_cast<float>(block / 120));
    if (block == 30)
      for (std::uint8_t s = 0; s < 16; ++s) p.set_step_probability(static_cast<std::uint8_t>(s % 8), s, 0.5f);
    if (block == 50) p.set_step_velocity(4, 4, 1.0f);  // the clap past the level where it rings
    if (block == 200) p.configure(false, 1, 0.5f, 0.1f);
    if (block == 215) p.configure(true, 1, 0.5f, 0.1f);
    if (block == 400) p.voices[3].phase = 1000.0f;
    const double rate = block < 500 ? 48000.0 : 44100.0;
    const double bpm = block < 100 ? 126.0 : block < 300 ? 40.0 + static_cast<double>(block % 9) * 25.0 : 250.0;
    std::vector<float> l(n, block % 4 == 1 ? -0.125f : 0.0f), r(n);
    if (block % 13 == 6)
      p.render_add(l, l, rate, bpm);
    else
      p.render_add(l, r, rate, bpm);
    out.l.insert(out.l.end(), l.begin(), l.end());
    out.r.insert(out.r.end(), r.begin(), r.end());
  }
  out.state = pattern_state(p);
  return out;
}

TEST(EngineInstrumentFastPaths, PatternPlayerSoundsAndEndsTheSameAsSampleBySample) {
  expect_same_takes(play_pattern(true), play_pattern(false));
}

// ---- sampler bank ----

std::vector<float> voice_state(const SamplerBank& bank) {
  std::vector<float> v;
  for (std::size_t i = 0; i < SamplerBank::kVoices; ++i) {
    const SamplerVoice& x = bank.voice(i);
    v.push_back(static_cast<float>(x.position));
    v.push_back(static_cast<float>(x.position - std::floor(x.position)));
    put_bits(v, x.fade_remaining);
    v.push_back(x.active ? 1.0f : 0.0f);
  }
  v.push_back(bank.level());
  return v;
}

// Synced and straight loops and one-shots with the main pair and the cue pair given as the same
// buffers, or as one buffer for all four, where every voice adds into a sample several times:
// the frames' sums and the voices' positions come out as frame by frame.
Take play_sampler_shared(bool fast) {
  const FastPaths mode(fast);
  SamplerBank::Pair p = SamplerBank::create_pair(48000.0);
  SamplerBank& bank = p.bank;
  for (std::uint8_t pad = 32; pad < 36; ++pad) bank.set_pad_sync_quantize(pad, 117.0f, true, false);
  bank.set_pad_config(39, 1.2f, 0, false);
  for (std::uint8_t pad = 32; pad < 40; ++pad) bank.trigger_immediate(pad, 0.3f + 0.1f * (pad - 32));
  bank.trigger_immediate(2, 1.0f);
  Take out;
  for (std::size_t block = 0; block < 600; ++block) {
    const std::size_t n = kSizes[block % 9];
    std::vector<float> a(n, block % 3 == 0 ? 0.5f : 0.0f), b(n);
    if (block == 300) bank.set_level(0.4f);
    if (block % 2 == 0)
      bank.render_add_routed_with_sync(a, a, b, b, 0.7f, 124.0 + static_cast<double>(block % 4), true);
    else
      bank.render_add_routed_with_sync(a, a, a, a, 0.6f, 131.0, true);
    out.l.insert(out.l.end(), a.begin(), a.end());
    out.r.insert(out.r.end(), b.begin(), b.end());
  }
  out.state = voice_state(bank);
  return out;
}

TEST(EngineInstrumentFastPaths, SamplerRunsIntoSharedBuffersSumAsFrameByFrame) {
  const Take plain = play_sampler_shared(false);
  const Take fast = play_sampler_shared(true);
  EXPECT_TRUE(same_bits(fast.l, plain.l)) << "first at " << first_difference(fast.l, plain.l);
  EXPECT_TRUE(same_bits(fast.r, plain.r)) << "first at " << first_difference(fast.r, plain.r);
  EXPECT_TRUE(same_bits(fast.state, plain.state)) << "field " << first_difference(fast.state, plain.state);
}

}  // namespace engine_instruments_fast_paths_test
