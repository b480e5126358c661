/*
 * Checks the offline path from plan to verdict: synthetic tones and kicks are rendered through
 * render_transition_audio, LinkFeatures turns the result into traces and spectra, and
 * TransitionCritic::evaluate judges them against the plan. The first tests pin the renderer
 * itself: length, cue timing, gain smoothing, brake speed and cancelling. Later ones cover the
 * feature stage and then the whole chain. Signals are generated and not loaded, so levels and
 * sample positions can be worked out by hand.
 */
#include "transition/critic/executor_critic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "plan_fixture.h"

namespace kavrel::engine::transition {
namespace executor_critic_test {

using test::lane;

std::vector<float> tone(std::size_t n, double hz, double rate, float amp = 0.3f) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = amp * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return v;
}

// A kick on every beat with a low sine under it.
std::vector<float> kicks(std::size_t n, double bpm, double rate) {
  std::vector<float> v(n);
  const double period = 60.0 / bpm;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    // phi is the time since the last beat. It restarts the decay and the pitch drop on each beat,
    // while the 60 Hz sine runs on t without a break and keeps some bass between kicks.
    const double phi = std::fmod(t, period);
    v[i] = static_cast<float>(0.4 * std::exp(-14.0 * phi / period) *
                                  std::sin(2.0 * std::numbers::pi * (52.0 + 70.0 * std::exp(-25.0 * phi / period)) * t) +
                              0.1 * std::sin(2.0 * std::numbers::pi * 60.0 * t));
  }
  return v;
}

// The range is half open, and an empty or reversed one gives 0. b is not checked against the size,
// so callers must keep it within the signal.
double rms(const std::vector<float>& v, std::size_t a, std::size_t b) {
  double s = 0.0;
  for (std::size_t i = a; i < b; ++i) s += static_cast<double>(v[i]) * v[i];
  return b > a ? std::sqrt(s / static_cast<double>(b - a)) : 0.0;
}

struct Sources {
  std::vector<float> ol, orr, il, ir;
  RenderSources view() const { return {ol, orr, il, ir}; }
};

Sources steady(std::size_t n, double rate) {
  return {tone(n, 440, rate), tone(n, 440, rate), tone(n, 660, rate), tone(n, 660, rate)};
}

TEST(OfflineRender, LengthAndClamps) {
  struct Case {
    double bpm, rate, pre, post, end;
    double want_rate, want_beats;
    std::size_t want_frames;
  };
  // Frames are beats * 60 / tempo * rate. The first row is 4 + 16 + 4 = 24 beats of half a second,
  // or 12 s at 22050: 264600.
  const Case cases[] = {
      {120, 22050, 4, 4, 16, 22050, 24, 264600},
      {30, 22050, 0, 0, 16, 22050, 16, 352800},   // tempo below 60 renders at 60
      {120, 4000, 0, 0, 2, 8000, 2, 8000},        // rate below 8000 renders at 8000
      {120, 8000, -3, -2, 0.1, 8000, 1, 4000},    // negative rolls count as 0; at least one beat
  };
  // These sources last two seconds, less than the longer renders, so the frame count has to come
  // from the plan and not from the source length.
  const Sources s = steady(44100, 22050);
  for (const Case& c : cases) {
    TransitionPlan p = test::even_plan(TransitionMove::fade);
    p.tempo.out_bpm = c.bpm;
    p.end_beat = c.end;
    const RenderedTransition r = render_transition_audio(p, s.view(), c.rate, c.pre, c.post);
    EXPECT_EQ(r.sample_rate, c.want_rate);
    EXPECT_EQ(r.beats, c.want_beats);
    EXPECT_EQ(r.mix_left.size(), c.want_frames) << c.bpm << " " << c.rate;
    for (auto* v : {&r.mix_right, &r.out_left, &r.out_right, &r.in_left, &r.in_right})
      EXPECT_EQ(v->size(), c.want_frames);
  }
}

TEST(OfflineRender, IncomingWaitsForItsFirstCueAndMixIsTheSum) {
  const double rate = 22050;
  TransitionPlan p = test::even_plan(TransitionMove::fade);
  p.out_start_beat = 0;
  p.cues = {{8, 0}};  // the incoming record starts at plan beat 8 from its beat 0
  const Sources s = steady(rate * 20, rate);
  const RenderedTransition r = render_transition_audio(p, s.view(), rate, 0, 0);
  const std::size_t spb = 11025;  // 120 BPM
  // Exact zero is expected because the incoming deck has not started. The last 256 samples before
  // the cue are left out of the check.
  EXPECT_EQ(rms(r.in_left, 0, 8 * spb - 256), 0.0);
  EXPECT_GT(rms(r.in_left, 10 * spb, 12 * spb), 0.15);
  EXPECT_GT(rms(r.out_left, 0, 8 * spb), 0.15);
  // Exact equality means that nothing is applied to the mix after the two decks are added. The
  // stride of 997 samples spot-checks the whole length cheaply.
  for (std::size_t i = 0; i < r.mix_left.size(); i += 997)
    EXPECT_EQ(r.mix_left[i], r.out_left[i] + r.in_left[i]);

  // No cue at all: the incoming record plays from plan beat 0 at its beat 0.
  p.cues.clear();
  const RenderedTransition r2 = render_transition_audio(p, s.view(), rate, 0, 0);
  EXPECT_GT(rms(r2.in_left, spb, 2 * spb), 0.15);
}

TEST(OfflineRender, GainLanesAreSmoothedNotStepped) {
  const double rate = 22050;
  TransitionPlan p = test::even_plan(TransitionMove::fade);
  p.out_start_beat = 0;
  // 0.0001 beats is about one sample at 120 BPM, so this lane is practically a step and any slope
  // in the output comes from the smoother.
  p.outgoing.keys = {lane(0, 1), lane(4, 1), lane(4.0001, 0), lane(16, 0)};
  const Sources s = steady(rate * 20, rate);
  const RenderedTransition r = render_transition_audio(p, s.view(), rate, 0, 0);
  const std::size_t at = 4 * 11025;
  EXPECT_GT(rms(r.out_left, at - 2000, at - 200), 0.2);
  EXPECT_LT(rms(r.out_left, at + 4000, at + 6000), 1e-3);
  // The smoother takes several milliseconds to fall, so the first block after the key still sounds.
  EXPECT_GT(rms(r.out_left, at + 64, at + 192), 0.05);
}

TEST(OfflineRender, BrakeFallsOverTheTwoBeatsBeforeHandover) {
  EXPECT_FLOAT_EQ(brake_speed(5.9, 8), 1.0f);
  // The values fit the square of the remaining share of two beats: at 7.0 half is left, giving
  // 0.25. At 7.9 the square would be 0.0025, so the floor of 0.04 applies, and it holds after the
  // handover too. NAN gives normal speed.
  EXPECT_FLOAT_EQ(brake_speed(7.0, 8), 0.25f);
  EXPECT_FLOAT_EQ(brake_speed(7.9, 8), 0.04f);
  EXPECT_FLOAT_EQ(brake_speed(20, 8), 0.04f);
  EXPECT_FLOAT_EQ(brake_speed(NAN, 8), 1.0f);
}

// Passed through the progress callback's void pointer. It raises the caller's flag from inside the
// render and remembers the last progress reported, which shows how far the work ran on.
struct CancelProbe {
  std::atomic<bool>* flag;
  std::uint64_t raise_at;
  std::uint64_t last = 0;
};

TEST(OfflineRender, CancelBeforeOrDuring) {
  const double rate = 22050;
  const TransitionPlan p = test::even_plan(TransitionMove::fade);
  const Sources s = steady(rate * 4, rate);
  std::atomic<bool> flag{true};
  int calls = 0;
  auto count = [](void* d, std::uint64_t) { ++*static_cast<int*>(d); };
  // With the flag already up, the call returns no result and never reports progress.
  EXPECT_FALSE(render_transition_audio_cancellable(p, s.view(), flag, count, &calls, rate, 0, 0));
  EXPECT_EQ(calls, 0);

  for (std::uint64_t raise_at : {1u, 5000u, 60000u}) {
    // The previous round left the flag raised, so it has to be lowered or the next render would
    // stop at once.
    flag = false;
    CancelProbe probe{&flag, raise_at};
    auto on_progress = [](void* d, std::uint64_t done) {
      auto* pr = static_cast<CancelProbe*>(d);
      pr->last = done;
      if (done >= pr->raise_at) pr->flag->store(true);
    };
    EXPECT_FALSE(render_transition_audio_cancellable(p, s.view(), flag, on_progress, &probe, rate, 0, 0));
    // The render may overrun the request by one cancel stride plus 128 frames. The maximum covers
    // a raise_at of 1, which can only be noticed at the first progress report.
    EXPECT_LE(probe.last, std::max<std::uint64_t>(raise_at, 128) + render_cancel_stride + 128) << raise_at;
  }
}

TEST(CriticFeatures, ShortSignalsGiveEmptyTracesAndFloorLevels) {
  // 219 samples do not fill a single analysis block, so the trace is empty. The same signal later
  // fills all six channels to show that evaluate copes with features that hold no blocks.
  const std::vector<float> tiny(219, 0.5f);
  const SourceFeatureTrace t = LinkFeatures::compute_trace(tiny, tiny, 22050);
  EXPECT_TRUE(t.power.empty());
  // 4 whole blocks but under 1100 samples: no onsets at all.
  const std::vector<float> sig = kicks(1000, 120, 22050);
  const SourceFeatureTrace t2 = LinkFeatures::compute_trace(sig, sig, 22050);
  ASSERT_EQ(t2.power.size(), 4u);
  for (double o : t2.low_onset_db) EXPECT_EQ(o, 0.0);

  RenderedTransition r;
  r.sample_rate = 22050;
  r.mix_left = r.mix_right = r.out_left = r.out_right = r.in_left = r.in_right = tiny;
  const LinkFeatures f = LinkFeatures::compute(r, 120);
  const CriticReport rep = TransitionCritic::evaluate(test::even_plan(TransitionMove::fade), f, nullptr, nullptr,
                                                      false, 4, 0, false);
  EXPECT_EQ(rep.metrics.level_step_lu, 0.0);  // -100 against -100
  EXPECT_EQ(rep.metrics.dip_db, 0.0);
  EXPECT_EQ(rep.metrics.bulge_db, 0.0);
  EXPECT_EQ(rep.metrics.flam_ms, 0.0);
}

TEST(CriticFeatures, HalfBeatChromaFindsTheToneAndFlatnessTellsNoiseFromIt) {
  const double rate = 22050;
  const std::vector<float> a = tone(rate * 2, 440, rate);
  const HalfBeatSpectra s = LinkFeatures::spectral_half_beat(a, a, rate, 120);
  // Half a beat at 120 BPM is 5512.5 samples, rounded to 5513. Eight of them would need 44104,
  // four more than there are, so the incomplete last one is dropped.
  ASSERT_EQ(s.chroma.size(), 7u);  // 5513-sample half beats in 44100 samples
  for (const auto& c : s.chroma) {
    EXPECT_DOUBLE_EQ(c[9], 1.0);  // A
    EXPECT_LT(c[0], 0.5);
  }
  EXPECT_LT(s.flatness[3], 0.05);
  std::vector<float> noise(rate * 2);
  std::uint32_t x = 12345;
  // A fixed seed and 32-bit wraparound give the same noise on every run, scaled to between -0.5
  // and 0.5, so the flatness limit cannot fail by chance.
  for (float& v : noise) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<double>(x) / 4294967296.0 - 0.5);
  }
  const HalfBeatSpectra n = LinkFeatures::spectral_half_beat(noise, noise, rate, 120);
  EXPECT_GT(n.flatness[3], 0.4);
}

// Both records at full level with their bass for the whole overlap, against the same pair with
// the outgoing bass killed.
TEST(TransitionCriticEvaluate, DoubleBassIsJudgedHard) {
  const double rate = 22050;
  const std::vector<float> k = kicks(rate * 40, 120, rate);
  // Both decks play the same kick recording, so their bass is present together throughout the
  // eight-beat overlap, and at least seven of those beats must be counted.
  const Sources s{k, k, k, k};
  TransitionPlan p = test::even_plan(TransitionMove::bass_swap);
  p.out_start_beat = 8;
  p.cues = {{0, 4}};
  p.end_beat = 8;
  p.arrival_beat = 4;
  const RenderedTransition r = render_transition_audio(p, s.view(), rate, 4, 4);
  const CriticReport both = TransitionCritic::evaluate(p, LinkFeatures::compute(r, 120), nullptr, nullptr, false, 4, 0,
                                                       false);
  EXPECT_GE(both.metrics.double_bass_beats, 7.0);
  ASSERT_FALSE(both.hard_texts.empty());
  EXPECT_EQ(both.hard_texts.front(), "double bass");
  EXPECT_LE(both.score, 40.0);
  EXPECT_FALSE(both.passed);

  // The second key lies past the plan's end at beat 8, which keeps the outgoing lows at -40 for
  // the whole overlap.
  p.outgoing.keys = {test::key(0, -40), test::key(16, -40)};
  const RenderedTransition r2 = render_transition_audio(p, s.view(), rate, 4, 4);
  const CriticReport killed = TransitionCritic::evaluate(p, LinkFeatures::compute(r2, 120), nullptr, nullptr, false, 4,
                                                         0, false);
  EXPECT_EQ(killed.metrics.double_bass_beats, 0.0);

  // Inside the low-swap window double bass is allowed.
  p = test::even_plan(TransitionMove::bass_swap);
  p.out_start_beat = 8;
  p.cues = {{0, 4}};
  p.end_beat = 8;
  p.low_exchange = std::pair{0.0, 8.0};
  const CriticReport swapped = TransitionCritic::evaluate(p, LinkFeatures::compute(r, 120), nullptr, nullptr, false,
                                                          4, 0, false);
  EXPECT_EQ(swapped.metrics.double_bass_beats, 0.0);
}

TEST(TransitionCriticEvaluate, KnownVocalsNeedBothSwitchesAndBothMaps) {
  const double rate = 22050;
  const std::vector<float> v = tone(rate * 20, 800, rate);
  const Sources s{v, v, v, v};
  TransitionPlan p = test::even_plan(TransitionMove::fade);
  p.out_start_beat = 0;
  p.cues = {{0, 0}};
  const LinkFeatures f = LinkFeatures::compute(render_transition_audio(p, s.view(), rate, 0, 0), 120);
  VocalMap full;
  full.slots = 1024;
  full.lead.assign(1024, 1.0f);
  full.secondary.assign(1024, 0.0f);
  // The features are computed once, and only the maps and the two switches vary between calls.
  // Both maps claim a lead vocal in every slot, so a count of 0 must come from a switch or a
  // missing map.
  const auto known = [&](const VocalMap* a, const VocalMap* b, bool s1, bool s2) {
    return TransitionCritic::evaluate(p, f, a, b, s1, 0, 0, s2).metrics.known_vocal_beats;
  };
  EXPECT_GT(known(&full, &full, true, true), 10.0);
  EXPECT_EQ(known(&full, &full, true, false), 0.0);
  EXPECT_EQ(known(&full, &full, false, true), 0.0);
  EXPECT_EQ(known(&full, nullptr, true, true), 0.0);
}

}  // namespace executor_critic_test
}  // namespace kavrel::engine::transition
