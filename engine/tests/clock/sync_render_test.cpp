// Two click tracks at 124 and 128 BPM, decoded from WAV files and played through the offline
// device path: under sync their clicks converge and then stay within a millisecond. And the
// tempo master, sync, link and deck controls allocate nothing inside a render block. A deck
// started under sync takes the master's phase at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/offline_driver.h"
#include "core/tempo_clock.h"

#include "../support/render_memory_hooks.h"

using namespace kavrel::engine;

namespace {

// One block with every allocation on this thread counted.
bool render_counted(OfflineDriver& driver) {
  t_in_render = true;
  const bool ok = driver.render_block();
  t_in_render = false;
  return ok;
}

constexpr double kRate = 48000;
constexpr std::uint32_t kBlock = 512;

// Removed when the program ends.
std::filesystem::path scratch_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("kavrel_clock_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("kavrel_clock_" + std::to_string(::getpid())), ec);
    });
    return d;
  }();
  return dir;
}

template <typename T>
void put(std::ofstream& f, T v) {
  f.write(reinterpret_cast<const char*>(&v), sizeof v);
}

// A 16-bit stereo WAV with a 2 ms pulse on every beat, on the left or the right channel only.
std::string click_track(const std::string& name, double bpm, double first_beat, double seconds, bool left) {
  const auto frames = static_cast<std::uint32_t>(seconds * kRate);
  std::vector<std::int16_t> pcm(2 * static_cast<std::size_t>(frames), 0);
  for (int k = 0;; ++k) {
    const auto start = static_cast<std::size_t>(std::llround((first_beat + k * 60.0 / bpm) * kRate));
    if (start >= frames) break;
    for (std::size_t i = start; i < std::min<std::size_t>(frames, start + 96); ++i) pcm[2 * i + (left ? 0 : 1)] = 16000;
  }
  const auto path = (scratch_dir() / name).string();
  std::ofstream f(path, std::ios::binary);
  const std::uint32_t data = static_cast<std::uint32_t>(pcm.size() * 2);
  f.write("RIFF", 4);
  put<std::uint32_t>(f, 36 + data);
  f.write("WAVEfmt ", 8);
  put<std::uint32_t>(f, 16);
  put<std::uint16_t>(f, 1);
  put<std::uint16_t>(f, 2);
  put<std::uint32_t>(f, static_cast<std::uint32_t>(kRate));
  put<std::uint32_t>(f, static_cast<std::uint32_t>(kRate) * 4);
  put<std::uint16_t>(f, 4);
  put<std::uint16_t>(f, 16);
  f.write("data", 4);
  put<std::uint32_t>(f, data);
  f.write(reinterpret_cast<const char*>(pcm.data()), data);
  return path;
}

// Frames at which the signal rises through `threshold`, at most one per 10 ms.
std::vector<double> onsets(const std::vector<float>& s, float threshold) {
  std::vector<double> at;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (!(s[i - 1] < threshold && s[i] >= threshold)) continue;
    const double t = static_cast<double>(i - 1) + (threshold - s[i - 1]) / (s[i] - s[i - 1]);
    if (at.empty() || t - at.back() > 480) at.push_back(t);
  }
  return at;
}

RtAudioCommand deck_record(RtKind kind, std::uint8_t deck, std::uint8_t value) {
  return RtAudioCommand::for_deck(kind, deck).put<std::uint8_t>(9, value);
}

// Deck 0 gets 128 BPM clicks on the left from a first beat at 0, the other decks 124 BPM
// clicks on the right from a first beat at 0.1 s.
void load_click_tracks(AudioEngine& e, std::initializer_list<std::uint8_t> others) {
  const std::string a = click_track("c128.wav", 128, 0.0, 16, true);
  const std::string b = click_track("c124.wav", 124, 0.1, 16, false);
  ASSERT_EQ(e.load_track_with_meta(0, "c128", a, LoadHints{128.0, 0.0, std::nullopt}), "");
  for (std::uint8_t d : others) ASSERT_EQ(e.load_track_with_meta(d, "c124", b, LoadHints{124.0, 0.1, std::nullopt}), "");
}

TEST(SyncRender, ClickTracksAt124And128ConvergeWithinAMillisecond) {
  OfflineDriver driver(kRate, kBlock);
  ASSERT_TRUE(driver.start().ok());
  AudioEngine& e = driver.engine();
  // The follower's grid starts 0.1 s in, so it begins a fifth of a beat away from the master's
  // phase.
  load_click_tracks(e, {1});
  for (std::uint8_t d : {0, 1}) {
    ASSERT_TRUE(e.push_rt_command(deck_record(RtKind::SetCrossfaderAssign, d, 1)).is_none());
    ASSERT_TRUE(e.push_rt_command(deck_record(RtKind::PlayPause, d, 1)).is_none());
  }
  ASSERT_TRUE(e.push_rt_command(deck_record(RtKind::SetSyncMode, 1, 2)).is_none());

  // The correction closes at most 2.5 % of the tempo per second (0.053 beats/s at 128 BPM) and
  // then decays with 0.55 per beat of error: a fifth of a beat settles in about 7 s.
  const double settle_s = 8.0, total_s = 12.0;
  std::vector<float> left, right;
  while (driver.seconds_rendered() < total_s) {
    ASSERT_TRUE(render_counted(driver));
    const auto l = driver.channel(0), r = driver.channel(1);
    left.insert(left.end(), l.begin(), l.end());
    right.insert(right.end(), r.begin(), r.end());
  }
  float peak = 0;
  for (float v : left) peak = std::max(peak, v);
  ASSERT_GT(peak, 0.1f);
  const auto master = onsets(left, peak / 2), follower = onsets(right, peak / 2);
  ASSERT_GT(master.size(), 20u);
  ASSERT_GT(follower.size(), 20u);

  // Before sync takes hold the clicks are clearly apart; after the settling time every master
  // click has a follower click within 1 ms.
  const auto nearest = [&](double t) {
    double best = 1e18;
    for (double f : follower) best = std::min(best, std::fabs(f - t));
    return best;
  };
  EXPECT_GT(nearest(master[0]) / kRate, 0.05);
  int checked = 0;
  for (double t : master) {
    if (t < settle_s * kRate || t > (total_s - 0.5) * kRate) continue;
    EXPECT_LT(nearest(t) / kRate, 0.001) << "click at " << t / kRate << " s";
    ++checked;
  }
  EXPECT_GE(checked, 7);
  // The follower runs at the master's tempo.
  double ratio = 0;
  ASSERT_TRUE(e.with_graph([&](AudioGraph& g) { ratio = g.decks[1]->tempo_ratio; }));
  EXPECT_NEAR(ratio, 128.0 / 124.0, 0.001);
  EXPECT_EQ(g_render_allocations.exchange(0), 0u);
  EXPECT_EQ(g_render_frees.exchange(0), 0u);
}

// A follower started from stop while its phase sync is on lands on the master's beat from its
// first block: it starts at an arbitrary point of its track, mid-beat of the master, and every
// click it plays (the first included) falls within a millisecond of a master click. In bar mode
// its beat count within the bar matches the master's too; a half-time track counts every other
// master beat.
TEST(SyncRender, SyncedDeckStartsOnTheMastersBeat) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    double bpm, first_beat, cue_s;
  };
  const Case cases[] = {{"beat", 2, 124, 0.1, 2.0}, {"bar", 3, 124, 0.1, 2.0}, {"half time", 2, 63, 0.3, 1.37}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfflineDriver driver(kRate, kBlock);
    ASSERT_TRUE(driver.start().ok());
    AudioEngine& e = driver.engine();
    const std::string a = click_track("s128.wav", 128, 0.0, 5, true);
    const std::string b = click_track("s_follow.wav", c.bpm, c.first_beat, 5, false);
    ASSERT_EQ(e.load_track_with_meta(0, "s128", a, LoadHints{128.0, 0.0, std::nullopt}), "");
    ASSERT_EQ(e.load_track_with_meta(1, "follow", b, LoadHints{c.bpm, c.first_beat, std::nullopt}), "");
    const auto push = [&](const RtAudioCommand& cmd) { ASSERT_TRUE(e.push_rt_command(cmd).is_none()); };
    for (std::uint8_t d : {0, 1}) push(deck_record(RtKind::SetCrossfaderAssign, d, 1));
    push(deck_record(RtKind::PlayPause, 0, 1));
    // The master runs alone for a while, to the middle of a beat.
    while (driver.seconds_rendered() < 0.7) ASSERT_TRUE(driver.render_block());
    const double start_frame = static_cast<double>(driver.frames_rendered());
    push(RtAudioCommand::for_deck(RtKind::Seek, 1).put<double>(16, c.cue_s));
    push(deck_record(RtKind::SetSyncMode, 1, c.mode));
    push(deck_record(RtKind::PlayPause, 1, 1));
    std::vector<float> left, right;
    g_render_allocations = 0;
    for (int block = 0; block < 250; ++block) {
      ASSERT_TRUE(render_counted(driver));
      const auto l = driver.channel(0), r = driver.channel(1);
      left.insert(left.end(), l.begin(), l.end());
      right.insert(right.end(), r.begin(), r.end());
      if (block == 0) {
        ASSERT_TRUE(e.with_graph([&](AudioGraph& g) {
          const DeckTransport& m = *g.decks[0];
          const DeckTransport& f = *g.decks[1];
          EXPECT_TRUE(f.playing);
          // Master beats against follower beats counted at the master's tempo.
          const double mb = deck_grid_beats(m, m.track_seconds(m.position_frames));
          const double fb = deck_grid_beats(f, f.track_seconds(f.position_frames)) / (c.bpm < 90 ? 0.5 : 1.0);
          const double period = c.mode == 3 ? 4.0 : 1.0;
          double apart = std::fmod(mb - fb, period);
          if (apart < 0) apart += period;
          EXPECT_LT(std::min(apart, period - apart), 0.01) << "master " << mb << " follower " << fb;
        }));
      }
    }
    EXPECT_EQ(g_render_allocations.exchange(0), 0u);
    float peak = 0;
    for (float v : right) peak = std::max(peak, v);
    ASSERT_GT(peak, 0.1f);
    const auto master = onsets(left, peak / 2), follower = onsets(right, peak / 2);
    ASSERT_GE(follower.size(), c.bpm < 90 ? 2u : 4u);
    for (double f : follower) {
      double best = 1e18;
      for (double m : master) best = std::min(best, std::fabs(m - f));
      EXPECT_LT(best / kRate, 0.001) << "follower click at " << (start_frame + f) / kRate << " s";
    }
    // The first click comes on the master's next beat, not a block or more late.
    EXPECT_LT(follower.front() / kRate, (c.bpm < 90 ? 2 : 1) * 60.0 / 128);
  }
}

TEST(SyncRender, ControlsAllocateNothingOnTheRenderThread) {
  OfflineDriver driver(kRate, kBlock);
  ASSERT_TRUE(driver.start().ok());
  AudioEngine& e = driver.engine();
  load_click_tracks(e, {1, 2, 3});
  const auto push = [&](const RtAudioCommand& c) { ASSERT_TRUE(e.push_rt_command(c).is_none()); };
  push(deck_record(RtKind::PlayPause, 0, 1));
  push(deck_record(RtKind::PlayPause, 1, 1));
  push(deck_record(RtKind::SetSyncMode, 1, 3));
  push(RtAudioCommand::of(RtKind::ArmMixPointLink).put<std::uint8_t>(8, 0).put<std::uint8_t>(9, 2)
           .put<double>(16, 2.0).put<double>(24, 0.0));
  push(RtAudioCommand::for_deck(RtKind::QueuePreTrigger, 3).put<std::uint8_t>(9, 0).put<std::uint8_t>(10, 1));
  push(RtAudioCommand::for_deck(RtKind::SetMasterDeckOverride, 0));
  push(RtAudioCommand::of(RtKind::SetPatternPlayer).put<std::uint8_t>(8, 1).put<float>(12, 0.5f));
  g_render_allocations = 0;
  g_render_frees = 0;
  for (int block = 0; block < 300; ++block) {
    if (block == 50) push(RtAudioCommand::for_deck(RtKind::ScratchMove, 1).put<float>(12, -1.5f).put<std::uint8_t>(16, 1));
    if (block == 60) push(RtAudioCommand::for_deck(RtKind::ScratchMove, 1).put<float>(12, 0.0f));
    if (block == 70) push(RtAudioCommand::for_deck(RtKind::SetLiveBeatgrid, 1).put<double>(16, 126.0).put<double>(24, 0.2));
    if (block == 80) push(RtAudioCommand::for_deck(RtKind::SetTonePlay, 2).put<float>(12, 300.0f).put<std::uint8_t>(16, 1));
    if (block == 90) push(RtAudioCommand::for_deck(RtKind::SetScratchRoutine, 2).put<std::uint16_t>(10, 5).put<float>(12, 1.0f));
    if (block == 120) push(RtAudioCommand::for_deck(RtKind::SetScratchRoutine, 2).put<std::uint16_t>(10, 0));
    if (block == 130) push(RtAudioCommand::for_deck(RtKind::SetDvsMode, 0).put<std::uint8_t>(9, 1));
    ASSERT_TRUE(render_counted(driver));
  }
  EXPECT_EQ(g_render_allocations.load(), 0u);
  EXPECT_EQ(g_render_frees.load(), 0u);
  ASSERT_TRUE(e.with_graph([&](AudioGraph& g) {
    EXPECT_EQ(g.mix_point_link.state, 2);
    EXPECT_TRUE(g.decks[2]->playing);
    EXPECT_EQ(g.decks[1]->live_grid_bpm, 126.0);
  }));
}

}  // namespace
