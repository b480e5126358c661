// Two decks play in sync with beat loops, then both channel faders close: the master output and
// every master meter fall to silence within a short time, whatever the crossfader and its curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/audio_engine.h"
#include "core/offline_driver.h"
#include "core/rt_records.h"
#include "deck_fixtures.h"

namespace kavrel::engine {
namespace {

// Plays two decks through an offline engine in two phases: with the faders open, to prove that
// there is sound to lose, and then with them closed, to prove that the master falls silent. The
// cases vary the crossfader position, its curve, sync and an EQ change on deck 0. Commands are
// pushed between rendered blocks, and telemetry is polled once, after the last block.
struct Case {
  const char* name;
  float crossfader;
  std::uint8_t curve;  // 255: leave the curve alone
  bool sync;
  bool cut_low;
};

class ClosedFaders : public ::testing::TestWithParam<Case> {};

TEST_P(ClosedFaders, SilenceTheMasterAndItsMeters) {
  const Case c = GetParam();
  OfflineDriver driver(48000, 512);
  ASSERT_TRUE(driver.start().ok());
  AudioEngine& e = driver.engine();
  const LoadHints hints{124.0, 0.0, contracts::CamelotKey{8, contracts::CamelotMode::A}};
  const std::string track = testing::tone_file("closed-faders.flac", 48000, 6.0);
  for (std::uint8_t d = 0; d < 2; ++d) ASSERT_EQ(e.load_track_with_meta(d, "t" + std::to_string(d), track, hints), "");
  for (std::uint8_t d = 0; d < 2; ++d) {
    e.push_rt_command(rt::play_pause(d, true));
    if (c.sync)
      e.push_rt_command(RtAudioCommand::for_deck(RtKind::SetSyncLock, d).put<std::uint8_t>(9, 1).put<std::uint8_t>(10, 255));
  }
  for (int b = 0; b < 40; ++b) ASSERT_TRUE(driver.render_block());
  for (std::uint8_t d = 0; d < 2; ++d) e.push_rt_command(rt::transport(d, TransportCommand{2, 0, 4.0, 0}));
  if (c.curve != 255) e.push_rt_command(RtAudioCommand::of(RtKind::SetCrossfaderCurve).put<std::uint8_t>(8, c.curve));
  for (int b = 0; b < 100; ++b) ASSERT_TRUE(driver.render_block());
  float open_peak = 0;
  for (std::size_t i = 0; i < 2; ++i)
    for (float s : driver.channel(i)) open_peak = std::max(open_peak, std::fabs(s));
  EXPECT_GT(open_peak, 0.01f) << "the decks must sound before the faders close";

  for (std::uint8_t d = 0; d < 2; ++d) e.push_rt_command(rt::set_channel_fader(d, 0.0f));
  e.push_rt_command(rt::set_crossfader(c.crossfader));
  if (c.cut_low) e.push_rt_command(rt::set_eq(0, 0.0f, 0.0f, -26.0f));
  // 300 blocks of 512 frames are 3.2 s at 48 kHz. Polling much sooner could leave sound from the
  // open faders in the meter readings.
  for (int b = 0; b < 300; ++b) ASSERT_TRUE(driver.render_block());  // past the meter window
  float peak = 0;
  // The peak is gathered after each of 20 blocks, about 0.21 s, so a short burst in an early block
  // fails the test too.
  for (int b = 0; b < 20; ++b) {
    ASSERT_TRUE(driver.render_block());
    for (std::size_t i = 0; i < 2; ++i)
      for (float s : driver.channel(i)) peak = std::max(peak, std::fabs(s));
  }
  EXPECT_LT(peak, 1e-4f);
  const FfiEngineTelemetry t = e.poll_frame();
  for (const auto& d : {t.decks[0], t.decks[1]}) {
    EXPECT_EQ(d.loop_active, 1);
    EXPECT_GT(d.pre_peak[0], -30.0f);  // still playing
    EXPECT_EQ(d.fader_gain, 0.0f);
    // A relative limit: with pre_peak at -10 dB, post_peak must be under -40 dB. A deck that had
    // merely stopped would fail the pre_peak check instead of passing as silent.
    EXPECT_LT(d.post_peak[0], d.pre_peak[0] - 30.0f);  // the channel meter falls while the deck plays on
  }
  EXPECT_LT(t.master_vu_left, 1e-3f);
  EXPECT_LT(t.master_vu_right, 1e-3f);
  EXPECT_LT(t.true_peak_db, -55.0f);
  EXPECT_LT(t.master_lufs, -55.0f);
}

// The name becomes part of the test name, so it must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Mixer, ClosedFaders,
                         ::testing::Values(Case{"farA", 0.0f, 255, false, false},
                                           Case{"farBSharpSync", 1.0f, 2, true, false},
                                           Case{"centreSmoothSyncLowCut", 0.5f, 0, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrel::engine
