// Performer moves on a real engine: stepping follows the tracks on the decks (their tempos, and a
// fresh start after a load), and a move stepped over time audibly moves the decks and the mixer
// as its frames say, measured on the rendered master output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "../support/temp_dir.h"
#include "core/audio_engine.h"
#include "core/offline_driver.h"
#include "contracts/gain_law.h"
#include "ffi/engine_handle.h"
#include "kavrel/engine.h"
#include "performer/master_moves_223.h"

namespace kavrel::engine {
namespace {

namespace p = performer;

constexpr double kRate = 48000;
constexpr std::uint32_t kBlock = 512;
// Deck A plays a 6000 Hz tone, deck B a 9375 Hz tone: whole cycles in every block, neither a
// harmonic of the other, and far above the low band that several moves cut.
constexpr double kToneA = 6000, kToneB = 9375;
constexpr float kToneLevel = 0.05f;  // two decks together stay far below the output stage's limiting

// One folder per test program, removed with everything in it when the program ends.
const std::filesystem::path& scratch_dir() {
  static const kavrel::test_support::TempDir dir("kavrel_moves");
  return dir.path;
}

std::string tone_wav(double hz) {
  const auto& dir = scratch_dir();
  const auto path = dir / ("tone" + std::to_string(static_cast<int>(hz)) + ".wav");
  if (!std::filesystem::exists(path)) {
    const std::string cmd = "sox -n -r 48000 -c 2 -b 24 " + path.string() + " synth 6 sine " + std::to_string(hz) +
                            " vol " + std::to_string(kToneLevel) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  return path.string();
}

// A low tone (three cycles per measuring window, inside the low EQ band) mixed with deck A's tone.
constexpr double kLowTone = 93.75;

std::string two_tone_wav() {
  const auto path = scratch_dir() / "two_tone.wav";
  if (!std::filesystem::exists(path)) {
    const std::string cmd = "sox -m " + tone_wav(kLowTone) + " " + tone_wav(kToneA) + " " + path.string() + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  return path.string();
}

std::string load_file(AudioEngine& e, std::uint8_t deck, const std::string& path, double bpm) {
  return e.load_track_with_meta(deck, "track" + std::to_string(deck), path, LoadHints{bpm, 0.0, std::nullopt});
}

std::string load(AudioEngine& e, std::uint8_t deck, double hz, double bpm) { return load_file(e, deck, tone_wav(hz), bpm); }

// Amplitude of the `hz` component of the signal (whole cycles assumed).
double tone_amplitude(const std::vector<float>& x, double hz) {
  std::complex<double> acc = 0;
  for (std::size_t i = 0; i < x.size(); ++i)
    acc += static_cast<double>(x[i]) * std::polar(1.0, -2.0 * M_PI * hz * static_cast<double>(i) / kRate);
  return 2.0 * std::abs(acc) / static_cast<double>(x.size());
}

void push(AudioEngine& e, const RtAudioCommand& c) { ASSERT_TRUE(e.push_rt_command(c).is_none()); }

// An offline engine with the two tone decks playing, linear fader law and no auto gain.
struct Rig {
  OfflineDriver driver{kRate, kBlock};
  AudioEngine& e = driver.engine();

  Rig(double bpm_a = 120, double bpm_b = 120, std::string deck_a_file = {}) {
    EXPECT_TRUE(driver.start().ok());
    EXPECT_EQ(load_file(e, 0, deck_a_file.empty() ? tone_wav(kToneA) : deck_a_file, bpm_a), "");
    EXPECT_EQ(load(e, 1, kToneB, bpm_b), "");
    for (std::uint8_t d : {0, 1}) {
      push(e, RtAudioCommand::for_deck(RtKind::SetFaderCurve, d).put<std::uint8_t>(9, 0));
      push(e, RtAudioCommand::for_deck(RtKind::SetAutoGainTarget, d).put<std::uint8_t>(9, 0));
      push(e, RtAudioCommand::for_deck(RtKind::PlayPause, d).put<std::uint8_t>(9, 1));
    }
    // Half a second for the output stage to settle after the stream and the decks start.
    for (int b = 0; b < 48; ++b) EXPECT_TRUE(driver.render_block());
  }

  // Levels of both decks' tones on the master output.
  struct Levels {
    double t, a, b, low;
  };

  // Steps `move` once per window of six blocks, for `windows` windows with t running 0..1, and
  // measures both tones over the last three blocks of each window: the first blocks let the new
  // values ramp in and pass the output stage's look-ahead delay.
  std::vector<Levels> perform(std::uint16_t move, int windows, bool hamster = false) {
    std::vector<Levels> out;
    // The move's starting state settles before the first measurement.
    EXPECT_EQ(e.step_master_move(move, 0, 1, hamster, 0.0, 1.0f), std::nullopt);
    for (int b = 0; b < 8; ++b) EXPECT_TRUE(driver.render_block());
    for (int w = 0; w < windows; ++w) {
      const double t = static_cast<double>(w) / (windows - 1);
      EXPECT_EQ(e.step_master_move(move, 0, 1, hamster, t, 1.0f), std::nullopt) << move << " at " << t;
      std::vector<float> left;
      for (int b = 0; b < 6; ++b) {
        EXPECT_TRUE(driver.render_block());
        if (b >= 3) left.insert(left.end(), driver.channel(0).begin(), driver.channel(0).end());
      }
      out.push_back({t, tone_amplitude(left, kToneA), tone_amplitude(left, kToneB), tone_amplitude(left, kLowTone)});
    }
    return out;
  }

  double playhead(std::uint8_t deck) { return e.poll_frame().decks[deck].playhead_s; }
};

TEST(MoveOnEngine, StepsUseTheTracksTempoAndFallBackTo126) {
  auto e = AudioEngine::new_simulated(512, kRate);
  auto tempo_b_after_step = [&](std::uint16_t move) {
    EXPECT_EQ(e->step_master_move(move, 0, 1, false, 0.5, 1.0f), std::nullopt);
    double ratio = 0;
    EXPECT_TRUE(e->with_graph([&](AudioGraph& g) { ratio = g.decks[1]->tempo_ratio; }));
    return ratio;
  };
  // No tracks: both decks count as 126 BPM, so sync beatmatching keeps deck B at its tempo.
  EXPECT_DOUBLE_EQ(tempo_b_after_step(5), 1.0);
  ASSERT_EQ(load(*e, 0, kToneA, 120), "");
  // Deck B still empty: matched against the 126 BPM fallback.
  EXPECT_NEAR(tempo_b_after_step(5), 120.0 / 126.0, 1e-6);
  ASSERT_EQ(load(*e, 1, kToneB, 128), "");
  EXPECT_NEAR(tempo_b_after_step(5), 120.0 / 128.0, 1e-6);
  // Half-time transition halves deck A's tempo for deck B, clamped to 0.85..1.15.
  EXPECT_NEAR(tempo_b_after_step(110), 0.85, 1e-6);
}

TEST(MoveOnEngine, CommittedLoadOrUnloadStartsTheMoveAfresh) {
  auto e = AudioEngine::new_simulated(512, kRate);
  ASSERT_EQ(e->step_master_move(173, 0, 1, false, 0.5, 1.0f), std::nullopt);
  ASSERT_EQ(e->step_master_move(173, 1, 2, false, 0.5, 1.0f), std::nullopt);
  ASSERT_TRUE(e->master_moves().slot(0).frame.has_value());
  ASSERT_EQ(load(*e, 0, kToneA, 120), "");
  EXPECT_FALSE(e->master_moves().slot(0).frame.has_value());
  EXPECT_TRUE(e->master_moves().slot(1).frame.has_value());  // other decks keep their moves
  ASSERT_EQ(e->unload_deck(1), "");
  EXPECT_FALSE(e->master_moves().slot(1).frame.has_value());

}

TEST(MoveOnEngine, ExportsAnswerAndAStepIsQueuedWholeOrNotAtAll) {
  EXPECT_EQ(kavrel_engine_step_master_move(nullptr, 5, 0.5, 0, 1, false, 1.0f), -1);
  KavrelEngineHandle* h = kavrel_engine_create_simulated(48000, 512);
  ASSERT_NE(h, nullptr);
  AudioEngine& e = *h->engine;
  EXPECT_EQ(kavrel_engine_step_master_move(h, 5, 0.5, 4, 1, false, 1.0f), -2);
  EXPECT_EQ(kavrel_engine_step_master_move(h, 5, 0.5, 0, 4, false, 1.0f), -2);
  for (std::uint16_t refused : {0, 224, 27, 69, 146, 201})
    EXPECT_EQ(kavrel_engine_step_master_move(h, refused, 0.5, 0, 1, false, 1.0f), -3) << refused;
  EXPECT_EQ(kavrel_engine_step_master_move(h, 5, std::nan(""), 0, 1, false, 1.0f), -3);
  EXPECT_FALSE(e.master_moves().slot(0).frame.has_value());

  // With the graph busy the records stay in the ring, so its free places can be counted.
  ASSERT_TRUE(e.graph_slot().try_acquire());
  while (e.rt_free_slots() > p::kMoveStepReserve - 1)
    ASSERT_TRUE(e.push_rt_command(RtAudioCommand::of(RtKind::SetCrossfader).put<float>(8, 0.5f)).is_none());
  EXPECT_EQ(kavrel_engine_step_master_move(h, 11, 0.5, 0, 1, false, 1.0f), -3);
  EXPECT_EQ(e.rt_free_slots(), p::kMoveStepReserve - 1);
  EXPECT_FALSE(e.master_moves().slot(0).frame.has_value());
  e.graph_slot().release();
  // With no stream, the next record drains the ring offline.
  ASSERT_TRUE(e.push_rt_command(RtAudioCommand::of(RtKind::SetCrossfader).put<float>(8, 0.5f)).is_none());
  ASSERT_EQ(e.rt_free_slots(), kRtCommandRingCapacity);
  ASSERT_TRUE(e.graph_slot().try_acquire());
  while (e.rt_free_slots() > p::kMoveStepReserve)
    ASSERT_TRUE(e.push_rt_command(RtAudioCommand::of(RtKind::SetCrossfader).put<float>(8, 0.5f)).is_none());
  EXPECT_EQ(kavrel_engine_step_master_move(h, 11, 0.5, 0, 1, false, 1.0f), 0);
  EXPECT_EQ(e.rt_free_slots(), p::kMoveStepReserve - 37);  // the crossfader fade's 37 records
  EXPECT_EQ(e.master_moves().slot(0).move_id, 11);
  e.graph_slot().release();

  char* text = kavrel_engine_master_moves_catalog_json();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), p::master_moves_catalog_json());
  kavrel_engine_free_string(text);
  kavrel_engine_destroy(h);
}

TEST(MoveRender, FaderBlendFollowsItsCurves) {
  Rig rig;
  const auto levels = rig.perform(10, 21);
  // At t = 0 deck A is fully up and deck B closed; the centred crossfader scales both alike.
  const double ref = levels.front().a;
  ASSERT_GT(ref, 0.5 * kToneLevel);
  for (const auto& l : levels) {
    SCOPED_TRACE(testing::Message() << "t = " << l.t);
    EXPECT_NEAR(l.a / ref, std::cos(M_PI * l.t / 2), 0.01);
    EXPECT_NEAR(l.b / ref, std::sin(M_PI * l.t / 2), 0.01);
  }
}

TEST(MoveRender, CrossfaderFadeFollowsTheCrossfaderLaw) {
  Rig rig;
  const auto levels = rig.perform(11, 21);
  // Both channel faders are up; the crossfader runs from deck A's side (t = 0) to deck B's.
  const double ref = levels.front().a;
  ASSERT_GT(ref, 0.5 * kToneLevel);
  const float full = contracts::crossfader_gains(0.0f, 0.5f, 0.0f).first;
  for (const auto& l : levels) {
    SCOPED_TRACE(testing::Message() << "t = " << l.t);
    const auto [ga, gb] = contracts::crossfader_gains(static_cast<float>(l.t), 0.5f, 0.0f);
    EXPECT_NEAR(l.a / ref, ga / full, 0.01);
    EXPECT_NEAR(l.b / ref, gb / full, 0.01);
  }
  EXPECT_LT(levels.back().a / ref, 0.01);
}

TEST(MoveRender, HardCutSwitchesDecksAtHalfway) {
  for (bool hamster : {false, true}) {
    SCOPED_TRACE(hamster ? "hamster" : "regular");
    Rig rig;
    const auto levels = rig.perform(13, 11, hamster);
    const double ref = levels.front().a;
    ASSERT_GT(ref, 0.5 * kToneLevel);
    for (const auto& l : levels) {
      SCOPED_TRACE(testing::Message() << "t = " << l.t);
      // Reversed polarity flips the sent crossfader along with the reversed crossfader, so the
      // audible result is the same.
      EXPECT_NEAR(l.a / ref, l.t < 0.5 ? 1.0 : 0.0, 0.01);
      EXPECT_NEAR(l.b / ref, l.t < 0.5 ? 0.0 : 1.0, 0.01);
    }
  }
}

TEST(MoveRender, SyncBeatmatchingPlaysDeckBAtDeckATempo) {
  Rig rig(120, 126);
  // Deck B's playhead moves at 120/126 of real time once the move has set its tempo.
  ASSERT_EQ(rig.e.step_master_move(5, 0, 1, false, 0.0, 1.0f), std::nullopt);
  for (int b = 0; b < 4; ++b) ASSERT_TRUE(rig.driver.render_block());
  const FfiEngineTelemetry before = rig.e.poll_frame();
  const double start_s = rig.driver.seconds_rendered();
  for (int w = 1; w <= 20; ++w) {
    ASSERT_EQ(rig.e.step_master_move(5, 0, 1, false, w / 20.0, 1.0f), std::nullopt);
    for (int b = 0; b < 8; ++b) ASSERT_TRUE(rig.driver.render_block());
  }
  const FfiEngineTelemetry after = rig.e.poll_frame();
  const double elapsed = rig.driver.seconds_rendered() - start_s;
  EXPECT_NEAR((after.decks[0].playhead_s - before.decks[0].playhead_s) / elapsed, 1.0, 1e-3);
  EXPECT_NEAR((after.decks[1].playhead_s - before.decks[1].playhead_s) / elapsed, 120.0 / 126.0, 1e-3);
}

TEST(MoveRender, FilterSweepAndLowKillShapeDeckA) {
  // Deck A plays a low and a high tone together.
  Rig rig(120, 120, two_tone_wav());
  // Filter sweep: the high-pass rises to 0.65 of its range (about 900 Hz) by t = 0.86 and then
  // opens again.
  const auto sweep = rig.perform(29, 26);
  const double low_ref = sweep.front().low, high_ref = sweep.front().a;
  ASSERT_GT(low_ref, 0.4 * kToneLevel);  // the mix halves each tone
  double previous = low_ref;
  for (const auto& l : sweep) {
    SCOPED_TRACE(testing::Message() << "sweep t = " << l.t);
    if (l.t < 0.86) {
      // The high tone passes (the resonant slope lifts it a little near the end); the low
      // tone is cut ever more once the cut-off has passed well beyond it (past about 250 Hz).
      EXPECT_NEAR(l.a / high_ref, 1.0, 0.1);
      if (l.t >= 0.6) {
        EXPECT_LT(l.low / low_ref, 0.25);
        EXPECT_LT(l.low, previous);
      }
      previous = l.low;
    } else {
      EXPECT_NEAR(l.a / high_ref, 1.0, 0.02);
      EXPECT_NEAR(l.low / low_ref, 1.0, 0.02);
    }
  }
  EXPECT_LT(sweep[21].low / low_ref, 0.1);  // t = 0.84: cut-off near 850 Hz

  // Low kill before the drop: the low band at -24 dB, then +1.8 dB from t = 0.82.
  for (const auto& l : rig.perform(28, 11)) {
    SCOPED_TRACE(testing::Message() << "kill t = " << l.t);
    EXPECT_NEAR(l.a / high_ref, 1.0, 0.05);
    if (l.t < 0.82)
      EXPECT_LT(l.low / low_ref, 0.2);
    else
      EXPECT_GT(l.low / low_ref, 1.05);
  }
}

TEST(MoveRender, DeckCloningPlaysDeckAOnDeckB) {
  Rig rig;
  push(rig.e, RtAudioCommand::for_deck(RtKind::Seek, 0).put<double>(16, 2.0));
  ASSERT_TRUE(rig.driver.render_block());
  // Deck B was playing its own tone from the start of its track; the first step copies deck A
  // onto it, so from then on deck B plays deck A's track from deck A's place and its own tone
  // is gone from the mix.
  const auto levels = rig.perform(173, 6);
  for (const auto& l : levels) {
    SCOPED_TRACE(testing::Message() << "t = " << l.t);
    EXPECT_GT(l.a, 0.5 * kToneLevel);
    EXPECT_LT(l.b, 1e-3);
  }
  const FfiEngineTelemetry f = rig.e.poll_frame();
  EXPECT_NEAR(f.decks[1].playhead_s, f.decks[0].playhead_s, 1e-9);
  EXPECT_GT(f.decks[1].playhead_s, 2.0);
}

TEST(MoveRender, RewindRunsDeckABackwardsThenPlaysOn) {
  Rig rig;
  push(rig.e, RtAudioCommand::for_deck(RtKind::Seek, 0).put<double>(16, 4.0));
  ASSERT_TRUE(rig.driver.render_block());
  // 40 windows of two blocks; the platter spins back at 3.75 times normal speed until t = 0.68.
  constexpr int kWindows = 40;
  const double window_s = 2.0 * kBlock / kRate;
  std::vector<std::pair<double, double>> speeds;  // (t, playhead seconds per second)
  double last = rig.playhead(0);
  for (int w = 0; w < kWindows; ++w) {
    const double t = static_cast<double>(w) / (kWindows - 1);
    ASSERT_EQ(rig.e.step_master_move(102, 0, 1, false, t, 1.0f), std::nullopt);
    for (int b = 0; b < 2; ++b) ASSERT_TRUE(rig.driver.render_block());
    const double now = rig.playhead(0);
    speeds.emplace_back(t, (now - last) / window_s);
    last = now;
  }
  for (const auto& [t, speed] : speeds) {
    SCOPED_TRACE(testing::Message() << "t = " << t);
    EXPECT_NEAR(speed, t < 0.68 ? -3.75 : 1.0, 1e-3);
  }
}

// The left channel of a 32-bit float stereo WAV file as the render tool writes it.
std::vector<float> float_wav_left(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::size_t kHeader = 58;  // RIFF, fmt (18 bytes), fact and data chunk headers
  EXPECT_GT(bytes.size(), kHeader);
  std::vector<float> left;
  for (std::size_t off = kHeader; off + 8 <= bytes.size(); off += 8) {
    float v;
    std::memcpy(&v, bytes.data() + off, 4);
    left.push_back(v);
  }
  return left;
}

TEST(MoveRender, RenderToolStepsAScriptedMove) {
  // Two playing tone decks; the radio fade-out runs from 0.25 s for 0.75 s, stepped every block.
  const auto script = scratch_dir() / "blend.json";
  const auto out = scratch_dir() / "blend.wav";
  std::ofstream(script) << R"({"durationSeconds": 1.1, "blockFrames": 512, "commands": [)"
                        << R"({"at": 0, "command": {"type": "load_track", "deck": "a", "track_id": "a", "uri": ")"
                        << tone_wav(kToneA) << R"("}},)"
                        << R"({"at": 0, "command": {"type": "load_track", "deck": "b", "track_id": "b", "uri": ")"
                        << tone_wav(kToneB) << R"("}},)"
                        << R"({"at": 0, "command": {"type": "play_pause", "deck": "a", "playing": true}},)"
                        << R"({"at": 0, "command": {"type": "play_pause", "deck": "b", "playing": true}}],)"
                        << R"("moves": [{"move": 14, "deck": 0, "partner": 1, "at": 0.25, "seconds": 0.75}]})";
  const std::string cmd = std::string(KAVREL_BIN_DIR) + "/kavrel-render -o " + out.string() + " " + script.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::vector<float> left = float_wav_left(out.string());
  ASSERT_EQ(left.size(), 52800u);
  // Block k starts at k * 512 frames; the move's progress there is (start - 0.25 s) / 0.75 s. What
  // a block's step sets is heard within two blocks (the ramp and the output stage's look-ahead),
  // so each block's level lies between the curve at the block two before and at its own.
  auto progress = [](std::size_t k) { return std::clamp((static_cast<double>(k * kBlock) / kRate - 0.25) / 0.75, 0.0, 1.0); };
  int checked = 0;
  for (std::size_t k = 12000 / kBlock + 3; (k + 1) * kBlock <= left.size(); ++k) {
    const std::vector<float> block(left.begin() + static_cast<std::ptrdiff_t>(k * kBlock),
                                   left.begin() + static_cast<std::ptrdiff_t>((k + 1) * kBlock));
    const double t0 = progress(k - 2), t1 = progress(k);
    SCOPED_TRACE(testing::Message() << "t = " << t1);
    const double a = tone_amplitude(block, kToneA) / kToneLevel, b = tone_amplitude(block, kToneB) / kToneLevel;
    // Deck A fades as (1 - t)^2; deck B comes in from 0.72. The centred crossfader passes both
    // decks at full gain.
    auto fade_b = [](double t) { return t <= 0.72 ? 0.0 : (t - 0.72) / 0.28; };
    EXPECT_LE(a, (1 - t0) * (1 - t0) + 0.005);
    EXPECT_GE(a, (1 - t1) * (1 - t1) - 0.005);
    EXPECT_GE(b, fade_b(t0) - 0.005);
    EXPECT_LE(b, fade_b(t1) + 0.005);
    ++checked;
  }
  EXPECT_EQ(checked, 77);

  // A move that cannot be stepped fails the render.
  std::ofstream(script) << R"({"durationSeconds": 0.1, "moves": [{"move": 27}]})";
  const int rc = std::system((cmd + " 2>/dev/null").c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1);
}

TEST(MoveRender, StepsAddNoSoundOfTheirOwn) {
  // With both decks paused, stepping moves that use no sound source of their own leaves the
  // master silent (the merge effect's drop, for one, must not fire on every step).
  Rig rig;
  for (std::uint8_t d : {0, 1}) push(rig.e, RtAudioCommand::for_deck(RtKind::PlayPause, d).put<std::uint8_t>(9, 0));
  for (int b = 0; b < 24; ++b) ASSERT_TRUE(rig.driver.render_block());  // the decks' stop fades out
  auto energy_after_step = [&](std::uint16_t move, double t) {
    EXPECT_EQ(rig.e.step_master_move(move, 0, 1, false, t, 1.0f), std::nullopt);
    double e = 0;
    for (int b = 0; b < 6; ++b) {
      EXPECT_TRUE(rig.driver.render_block());
      for (float v : rig.driver.channel(0)) e += static_cast<double>(v) * v;
    }
    return e;
  };
  for (std::uint16_t move : {29, 11, 28, 173})
    for (double t : {0.0, 0.5, 1.0}) EXPECT_EQ(energy_after_step(move, t), 0.0) << move << " at " << t;
}

}  // namespace
}  // namespace kavrel::engine
