// The output stage: headphone cue mix and split cue, master mono, the limiter ceiling (checked
// with sox and an independent 4x oversampled true-peak estimate), the test tone on the booth,
// external-mixer routing and the recording feed choices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>

#include "core/offline_driver.h"
#include "mixer_fixture.h"

using namespace kavrel::engine;
using namespace kavrel::engine::mixer_testing;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A 1 kHz sine on the left only, amplitude 0.4.
std::shared_ptr<TrackAudioBuffer> left_sine() {
  return make_track(6.0, [](std::size_t i) {
    return std::pair{0.4f * static_cast<float>(std::sin(kTwoPi * 1000.0 * static_cast<double>(i) / 48000.0)), 0.0f};
  });
}

// Offline engine with a deck playing `track` into master and, through the master cue, into the
// cue bus; blocks are 480 frames (ten periods of 1 kHz).
struct CueRig {
  OfflineDriver driver{48000, 480};
  CueRig() {
    EXPECT_TRUE(driver.start().ok());
    EXPECT_TRUE(driver.engine().with_graph([&](AudioGraph& g) {
      g.decks[0]->apply_track_swap(left_sine());
      g.decks[0]->set_play_pause(true, 0.0);
    }));
    push(record(RtKind::SetMasterCue).put<std::uint8_t>(8, 1));
    push(RtAudioCommand::for_deck(RtKind::SetCrossfaderAssign, 0).put<std::uint8_t>(9, 1));  // through
  }
  void push(const RtAudioCommand& c) { ASSERT_TRUE(driver.engine().push_rt_command(c).is_none()); }
  void out(const MixerOutputBytes& m) { push(mixer_output(m)); }
  // Peaks of the six outputs once the block law and the delay lines have settled.
  std::array<float, 6> settle() {
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(driver.render_block());
    std::array<float, 6> p{};
    for (std::size_t k = 0; k < 6; ++k) {
      const auto ch = driver.channel(k);
      p[k] = peak(std::vector<float>(ch.begin(), ch.end()));
    }
    return p;
  }
};

TEST(HeadphoneCue, CueMixAndSplitCueLandOnTheirEars) {
  CueRig rig;
  // Master at half gain so that the master and the cue differ in level.
  rig.out(MixerOutputBytes::make_value(kMasterGain, 0.5f));
  auto p = rig.settle();
  EXPECT_NEAR(p[0], 0.2f, 0.002f);  // master left, half gain
  EXPECT_LT(p[1], 1e-6f);
  EXPECT_NEAR(p[2], 0.4f, 0.003f);  // cue mix 0: the cue alone
  EXPECT_LT(p[3], 1e-6f);
  EXPECT_NEAR(p[4], 0.4f, 0.003f);  // the booth starts as the master, before the master gain
  EXPECT_LT(p[5], 1e-6f);

  rig.out(MixerOutputBytes::make_value(kCueMix, 1.0f));
  p = rig.settle();
  EXPECT_NEAR(p[2], 0.2f, 0.002f);  // master only

  // 0.707 of the cue plus 0.707 of the master, aligned in time (the peaks add up).
  rig.out(MixerOutputBytes::make_value(kCueMix, 0.5f));
  p = rig.settle();
  EXPECT_NEAR(p[2], 0.70710678f * (0.4f + 0.2f), 0.004f);
  EXPECT_LT(p[3], 1e-6f);

  // Split cue: the left ear hears the mono cue, the right ear the mono master, whatever the mix.
  rig.out(MixerOutputBytes::make_flag(kSplitCue, true));
  p = rig.settle();
  EXPECT_NEAR(p[2], 0.2f, 0.002f);
  EXPECT_NEAR(p[3], 0.1f, 0.002f);

  rig.out(MixerOutputBytes::make_value(kHeadphoneGain, 1.5f));
  p = rig.settle();
  EXPECT_NEAR(p[2], 0.3f, 0.003f);
  EXPECT_NEAR(p[3], 0.15f, 0.003f);
  EXPECT_NEAR(p[0], 0.2f, 0.002f);  // the master is untouched by the headphone gain
}

TEST(MasterMono, BothMasterSidesCarryTheHalfSum) {
  CueRig rig;
  rig.out(MixerOutputBytes::make_flag(kMasterMono, true));
  rig.out(MixerOutputBytes::make_flag(kBoothMono, true));
  rig.out(MixerOutputBytes::make_value(kBoothGain, 0.5f));
  const auto p = rig.settle();
  EXPECT_NEAR(p[0], 0.2f, 0.002f);
  EXPECT_NEAR(p[1], 0.2f, 0.002f);
  EXPECT_NEAR(p[4], 0.1f, 0.002f);
  EXPECT_NEAR(p[5], 0.1f, 0.002f);
}

// Largest magnitude of a signal band-limited-interpolated at four points per sample (windowed
// sinc, 16 taps each side) — an estimate of the true peak independent of the limiter's own.
float true_peak_4x(const std::vector<float>& s) {
  constexpr int kTaps = 16;
  float p = peak(s);
  for (std::size_t i = kTaps; i + kTaps < s.size(); ++i) {
    for (int phase = 1; phase < 4; ++phase) {
      const double t = phase / 4.0;
      double acc = 0;
      for (int k = -kTaps + 1; k <= kTaps; ++k) {
        const double x = t - k;
        const double sinc = std::sin(3.141592653589793 * x) / (3.141592653589793 * x);
        const double w = 0.5 + 0.5 * std::cos(3.141592653589793 * x / kTaps);
        acc += s[static_cast<std::size_t>(static_cast<std::int64_t>(i) + k)] * sinc * w;
      }
      p = std::max(p, static_cast<float>(std::fabs(acc)));
    }
  }
  return p;
}

std::string tool() { return std::string(KAVREL_BIN_DIR) + "/kavrel-render"; }

double sox_peak_db(const std::string& wav, int channel) {
  const ProcessResult r = run({"sox", wav, "-n", "remix", std::to_string(channel), "stats"});
  EXPECT_EQ(r.status, 0) << r.output;
  std::smatch m;
  if (!std::regex_search(r.output, m, std::regex(R"(Pk lev dB\s+(-?inf|-?[0-9.]+))"))) {
    ADD_FAILURE() << r.output;
    return 0;
  }
  return m[1] == "-inf" ? -std::numeric_limits<double>::infinity() : std::stod(m[1]);
}

// A deck driven far over full scale (trim +12 dB, master gain +6 dB, an inter-sample-heavy
// sine at fs/4 + a little): the master holds the ceiling, also between the samples.
TEST(Limiter, CeilingHoldsOnTheRenderedMaster) {
  const auto src = (scratch_dir() / "loud.wav").string();
  ASSERT_EQ(run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", src, "synth", "3", "sine", "11987", "sine",
                 "3001", "vol", "0.98"})
                .status,
            0);
  for (const char* ceiling : {"-1.0", "-0.3"}) {
    SCOPED_TRACE(ceiling);
    const auto script = (scratch_dir() / "limit.json").string();
    std::ofstream(script) << R"({"sampleRate": 48000, "blockFrames": 512, "durationSeconds": 1.2, "commands": [
      {"at": 0, "command": {"type": "load_track", "deck": "a", "track_id": "loud", "uri": ")"
                          << src << R"("}},
      {"at": 0, "command": {"type": "set_trim", "deck": "a", "gain_linear": 3.98}},
      {"at": 0, "command": {"type": "mixer_output", "command": {"type": "master_gain", "gain_linear": 1.99}}},
      {"at": 0, "command": {"type": "mixer_output", "command": {"type": "limiter_ceiling", "db": )"
                          << ceiling << R"(}}},
      {"at": 0, "command": {"type": "play_pause", "deck": "a", "playing": true}}]})";
    const auto master = (scratch_dir() / "limited.wav").string();
    const ProcessResult r = run({tool(), script, "-o", master});
    ASSERT_EQ(r.status, 0) << r.output;
    const double limit_db = std::stod(ceiling);
    for (int ch : {1, 2}) {
      const double pk = sox_peak_db(master, ch);
      EXPECT_LE(pk, limit_db + 0.01);
      EXPECT_GE(pk, limit_db - 1.5);  // it is limited, not silent
    }
    const WavData w = read_wav(master);
    ASSERT_EQ(w.channels, 2);
    for (const auto& ch : w.ch) EXPECT_LE(20.0 * std::log10(true_peak_4x(ch)), limit_db + 0.1);
  }
}

// The test tone on the booth's left side: one second at -18 dBFS including its fades, the rest
// of the file and the other outputs silent.
TEST(TestTone, SineOnTheBoothLastsOneSecond) {
  const auto script = (scratch_dir() / "tone.json").string();
  std::ofstream(script) << R"({"sampleRate": 48000, "blockFrames": 256, "durationSeconds": 1.5, "commands": [
    {"at": 0.1, "command": {"type": "mixer_output",
                            "command": {"type": "test_tone", "channel": "booth_left", "signal": "sine"}}}]})";
  const auto master = (scratch_dir() / "tone_master.wav").string();
  const auto booth = (scratch_dir() / "tone_booth.wav").string();
  const auto cue = (scratch_dir() / "tone_cue.wav").string();
  const ProcessResult r = run({tool(), script, "-o", master, "--booth", booth, "--cue", cue});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NEAR(sox_peak_db(booth, 1), -18.0, 0.01);
  EXPECT_EQ(sox_peak_db(booth, 2), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(sox_peak_db(master, 1), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(sox_peak_db(cue, 1), -std::numeric_limits<double>::infinity());
  const WavData w = read_wav(booth);
  ASSERT_EQ(w.ch.size(), 2u);
  std::size_t first = SIZE_MAX, last = 0;
  for (std::size_t i = 0; i < w.ch[0].size(); ++i)
    if (w.ch[0][i] != 0.0f) {
      first = std::min(first, i);
      last = i;
    }
  ASSERT_NE(first, SIZE_MAX);
  // The sine starts at phase 0, so its first sample is 0: the tone spans frames first-1..last.
  EXPECT_NEAR(static_cast<double>(last - first + 2), 48000.0, 2.0);
  EXPECT_EQ(first - 1, 4864u);  // the first 256-frame block that starts at or after 0.1 s
}

// The deck aux pairs are read as the decks leave them; the test fills them with constants and
// compares against what they hold after the block, so a deck render block that rewrites them
// keeps the comparison meaningful.
TEST(OutputRouting, ExternalMixerAndRecordingFeedsTakeTheDeckAuxPairs) {
  GraphRig rig(256);
  const auto fill = [&] {
    for (std::size_t d = 0; d < 4; ++d) {
      auto& w = *rig.g->decks[d]->work;
      w.strip_aux_l.fill(0.1f * static_cast<float>(d + 1));
      w.strip_aux_r.fill(-0.1f * static_cast<float>(d + 1));
    }
  };
  const auto aux = [&](std::size_t d, bool right) {
    const auto& w = *rig.g->decks[d]->work;
    return right ? w.strip_aux_r[255] : w.strip_aux_l[255];
  };
  rig.apply(record(RtKind::SetExternalMixerMode).put<std::uint8_t>(8, 1));
  rig.apply(record(RtKind::SetRecordingConfig).put<float>(8, 2.0f).put<std::uint8_t>(12, 3));
  for (int i = 0; i < 8; ++i) {
    fill();
    rig.render(256);
  }
  EXPECT_NEAR(rig.out[0][255], aux(0, false), 1e-4f);
  EXPECT_NEAR(rig.out[1][255], aux(0, true), 1e-4f);
  EXPECT_NEAR(rig.out[2][255], aux(1, false), 1e-4f);
  EXPECT_NEAR(rig.out[4][255], aux(2, false) + aux(3, false), 1e-4f);  // decks 2 and 3 summed
  EXPECT_NEAR(rig.out[5][255], aux(2, true) + aux(3, true), 1e-4f);
  // Format 3: deck 1's aux pair, times the recording value, clamped.
  EXPECT_NEAR(rig.g->work_buffers[kBusRecordL][255], std::clamp(2.0f * aux(1, false), -1.0f, 1.0f), 1e-6f);
  EXPECT_NEAR(rig.g->work_buffers[kBusRecordR][255], std::clamp(2.0f * aux(1, true), -1.0f, 1.0f), 1e-6f);
  fill();
  rig.apply(record(RtKind::SetRecordingConfig).put<float>(8, 4.0f).put<std::uint8_t>(12, 5));
  rig.render(256);
  EXPECT_EQ(rig.g->work_buffers[kBusRecordL][255], std::clamp(4.0f * aux(3, false), -1.0f, 1.0f));
}

}  // namespace
