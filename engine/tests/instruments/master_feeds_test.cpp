// What the render cycle hands the instruments from the decks, through the offline engine: the AI
// layer plays in the tempo master's key, the recording tap hears each deck's track start, and
// quantised pads wait for the master deck's beat.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "core/audio_graph.h"
#include "core/offline_driver.h"

using namespace kavrel::engine;
namespace contracts = kavrel::contracts;

namespace {

constexpr double kRate = 48000.0;

std::shared_ptr<TrackAudioBuffer> track(const std::string& id, double bpm, float level,
                                        std::optional<contracts::CamelotKey> key = std::nullopt) {
  auto t = std::make_shared<TrackAudioBuffer>();
  t->set_track_id(id);
  t->sample_rate = kRate;
  t->mix.left.resize(static_cast<std::size_t>(20 * kRate));
  for (std::size_t i = 0; i < t->mix.left.size(); ++i)
    t->mix.left[i] = level * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / kRate));
  t->mix.right = t->mix.left;
  t->duration = 20;
  t->bpm = bpm;
  t->key = key;
  return t;
}

// Puts a track on a deck between blocks, as a committed load would.
void put(OfflineDriver& driver, std::uint8_t deck, std::shared_ptr<TrackAudioBuffer> t, bool play) {
  ASSERT_TRUE(driver.engine().with_graph([&](AudioGraph& g) {
    g.decks[deck]->apply_track_swap(std::move(t));
    g.decks[deck]->playing = play;
  }));
}

TEST(MasterFeeds, AiLayerPlaysTheNotesOfTheTempoMastersKey) {
  struct Case {
    const char* name;
    std::optional<contracts::CamelotKey> key;
    std::uint8_t letter, number;
    std::set<int> bass_notes;  // MIDI notes: the root and its scale steps of the bass line
  };
  const Case cases[] = {
      // 8B is C major (root 36): C2, G2, C3, A2.
      {"8B", contracts::CamelotKey{8, contracts::CamelotMode::B}, 1, 8, {36, 43, 48, 45}},
      // No key: A minor on A1: A1, E2, G2, C2.
      {"no key", std::nullopt, 2, 0, {33, 40, 43, 36}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfflineDriver driver(kRate, 512);
    ASSERT_TRUE(driver.start().ok());
    put(driver, 2, track("master", 124.0, 0.0f, c.key), true);
    driver.engine().push_rt_command(
        RtAudioCommand::of(RtKind::SetAiLayerState).put<std::uint8_t>(8, 0b10).put<std::uint8_t>(16, 2));
    std::set<int> heard;
    float peak = 0;
    for (int b = 0; b < 200; ++b) {
      ASSERT_TRUE(driver.render_block());
      for (float v : driver.channel(0)) peak = std::max(peak, std::fabs(v));
      driver.engine().with_graph([&](AudioGraph& g) {
        EXPECT_EQ(g.ai_key_letter, c.letter);
        EXPECT_EQ(g.ai_key_number, c.number);
        heard.insert(static_cast<int>(std::lround(69.0 + 12.0 * std::log2(g.ai_layer.bass_hz / 440.0))));
      });
    }
    heard.erase(33);  // the synth's resting bass note before the first event
    if (c.bass_notes.count(33)) heard.insert(33);
    EXPECT_EQ(heard, c.bass_notes);
    EXPECT_GT(peak, 0.01f);
  }
}

TEST(MasterFeeds, TapNotesEachDeckStartingATrackAtTheRecordingPosition) {
  OfflineDriver driver(kRate, 512);
  ASSERT_TRUE(driver.start().ok());
  const auto reader = driver.engine().tap_reader();
  reader->begin_run();
  put(driver, 0, track("deck-zero-track", 120.0, 0.5f), false);
  put(driver, 1, track("deck-one-track", 120.0, 0.5f), false);
  // Decks start and stop between blocks; the tap listens to what each deck's channel end leaves.
  const auto block = [&](std::array<bool, 4> playing) {
    driver.engine().with_graph([&](AudioGraph& g) {
      for (std::size_t d = 0; d < 4; ++d) g.decks[d]->playing = playing[d];
    });
    ASSERT_TRUE(driver.render_block());
  };
  for (int b = 0; b < 3; ++b) block({false, false, false, false});
  for (int b = 0; b < 3; ++b) block({true, false, false, false});
  for (int b = 0; b < 2; ++b) block({true, true, false, false});
  block({false, true, false, false});
  block({true, true, false, false});  // deck 0 came back: a new event

  std::vector<TapEvent> events;
  TapEvent e;
  while (reader->pop_event(e)) events.push_back(e);
  ASSERT_EQ(events.size(), 3u);
  const auto id = [](const TapEvent& ev) {
    return std::string(reinterpret_cast<const char*>(ev.track_id.data()), ev.track_id_length);
  };
  EXPECT_EQ(events[0].deck, 0);
  EXPECT_EQ(id(events[0]), "deck-zero-track");
  EXPECT_EQ(events[0].frame_position, 3u * 512u);
  EXPECT_EQ(events[1].deck, 1);
  EXPECT_EQ(id(events[1]), "deck-one-track");
  EXPECT_EQ(events[1].frame_position, 6u * 512u);
  EXPECT_EQ(events[2].deck, 0);
  EXPECT_EQ(events[2].frame_position, 9u * 512u);
  EXPECT_EQ(reader->shared->frames_pushed.load(), 10u * 512u);
  EXPECT_EQ(reader->shared->events_dropped.load(), 0u);
}

TEST(MasterFeeds, QuantisedPadsFireOnTheMasterDecksBeats) {
  OfflineDriver driver(kRate, 512);
  ASSERT_TRUE(driver.start().ok());
  put(driver, 0, track("grid", 126.0, 0.0f), true);
  AudioEngine& e = driver.engine();
  e.push_rt_command(RtAudioCommand::of(RtKind::SetSamplerPadSyncQuantize)
                        .put<std::uint8_t>(8, 0)
                        .put<float>(12, 120.0f)
                        .put<std::uint8_t>(16, 0)
                        .put<std::uint8_t>(17, 1));
  const double beat = 60.0 / 126.0 * kRate;
  std::vector<float> out;
  const auto trigger = [&] { e.push_rt_command(RtAudioCommand::of(RtKind::TriggerSampler).put<std::uint8_t>(8, 0).put<float>(12, 1.0f)); };
  bool first = false, second = false;
  while (out.size() < 5 * beat) {
    // Triggers at beats 0.3 and 2.6 of the master deck.
    if (!first && out.size() >= 0.3 * beat) trigger(), first = true;
    if (!second && out.size() >= 2.6 * beat) trigger(), second = true;
    ASSERT_TRUE(driver.render_block());
    out.insert(out.end(), driver.channel(0).begin(), driver.channel(0).end());
  }
  std::vector<std::size_t> hits;
  std::size_t below = 8000;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (std::fabs(out[i]) > 0.05f) {
      if (below >= 8000) hits.push_back(i);
      below = 0;
    } else {
      ++below;
    }
  }
  ASSERT_EQ(hits.size(), 2u);
  // Each fires in the block in which the master's beat count turns over: beats 1 and 3.
  const double latency = static_cast<double>(hits[0]) - beat;
  EXPECT_GE(latency, 0.0);
  EXPECT_LT(latency, 2 * 512.0);
  EXPECT_NEAR(static_cast<double>(hits[1] - hits[0]), 2 * beat, 512.0);
}

}  // namespace
