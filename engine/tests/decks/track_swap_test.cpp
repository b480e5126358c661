// The hand-over of track buffers between the control side and a deck.
#include <gtest/gtest.h>

#include "decks/deck_transport.h"
#include "deck_fixtures.h"

namespace kavrel::engine {
namespace {

using testing::ramp_track;

struct DeckFixture : ::testing::Test {
  std::shared_ptr<std::atomic<std::uint64_t>> overflows = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::unique_ptr<DeckTransport> deck = std::make_unique<DeckTransport>(1, 48000, overflows);
  DeckBufferSwapper swapper = deck->take_swapper();
};

TEST_F(DeckFixture, NinthSwapWithoutRenderingIsRefused) {
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(swapper.load_shared_track(ramp_track(16, 48000))) << i;
  std::weak_ptr<TrackAudioBuffer> ninth_ref;
  {
    auto ninth = ramp_track(16, 48000);
    ninth_ref = ninth;
    EXPECT_FALSE(swapper.load_shared_track(std::move(ninth)));
  }
  EXPECT_TRUE(ninth_ref.expired());  // the refused buffer is released on the control side
  EXPECT_FALSE(swapper.unload_track());
  EXPECT_EQ(swapper.sequence(), 8u);
  deck->apply_all_track_swaps();
  EXPECT_TRUE(swapper.load_shared_track(ramp_track(16, 48000)));
}

TEST_F(DeckFixture, SequenceLimitsWhichSwapsApply) {
  std::vector<std::shared_ptr<TrackAudioBuffer>> tracks;
  for (int i = 1; i <= 6; ++i) {
    tracks.push_back(ramp_track(100, 48000, "t" + std::to_string(i)));
    ASSERT_TRUE(swapper.load_shared_track(tracks.back()));
  }
  deck->apply_track_swaps_through(5);
  EXPECT_EQ(deck->track, tracks[4]);
  deck->apply_all_track_swaps();
  EXPECT_EQ(deck->track, tracks[5]);
  // The first five went back through the retire ring and are freed on the next load.
  EXPECT_EQ(swapper.drain_retired(), 5u);
  EXPECT_EQ(tracks[0].use_count(), 1);

  // Sequence numbers compare by signed difference, so they wrap.
  EXPECT_TRUE(sequence_reached(0xFFFFFFFFu, 2u));
  EXPECT_FALSE(sequence_reached(3u, 0xFFFFFFFEu));
}

TEST_F(DeckFixture, FullRetireRingPostponesTheSwap) {
  DeckTransport source(0, 48000, overflows);
  DeckBufferSwapper source_swapper = source.take_swapper();
  ASSERT_TRUE(source_swapper.load_shared_track(ramp_track(100, 48000, "shared")));
  source.apply_all_track_swaps();

  auto next = ramp_track(100, 48000, "next");
  ASSERT_TRUE(swapper.load_shared_track(next));
  // Copies retire the deck's own buffer each time: sixteen fill the retire ring.
  deck->copy_from(source);
  for (int i = 0; i < 16; ++i) {
    deck->copy_from(source);
    ASSERT_EQ(deck->last_command_status, 0) << i;
  }
  deck->copy_from(source);
  EXPECT_EQ(deck->last_command_status, 2);
  EXPECT_EQ(overflows->load(), 1u);

  deck->apply_all_track_swaps();
  deck->apply_track_swaps_through(swapper.sequence());
  EXPECT_EQ(overflows->load(), 3u);  // one per attempt
  EXPECT_NE(deck->track, next);      // still queued
  EXPECT_EQ(swapper.drain_retired(), 16u);
  deck->apply_all_track_swaps();
  EXPECT_EQ(deck->track, next);
}

TEST_F(DeckFixture, SwapResetsTheDeckForTheNewTrack) {
  auto t = ramp_track(48000, 48000);
  t->loudness = -8.0f;
  deck->set_auto_gain_target(2);
  deck->pending_start_seconds = 5.0;  // beyond the 1 s track
  deck->playing = true;
  deck->live_grid_bpm = 120;
  deck->fx_slots[0] = FxSlot{0.5f, 1, 5, true};
  deck->fx_slots[1] = FxSlot{0.5f, 1, 2, true};
  ASSERT_TRUE(swapper.load_shared_track(t));
  deck->apply_all_track_swaps();
  EXPECT_FALSE(deck->playing);
  EXPECT_NEAR(deck->position_frames, (1.0 - 0.001) * 48000, 1e-6);  // 1 ms before the end
  EXPECT_FALSE(deck->pending_start_seconds);
  EXPECT_FLOAT_EQ(deck->auto_gain_db, -4.0f);
  EXPECT_FALSE(deck->live_grid_bpm);
  EXPECT_FALSE(deck->fx_slots[0].enabled);  // roll-type slots end with the track
  EXPECT_TRUE(deck->fx_slots[1].enabled);
  EXPECT_TRUE(deck->snapshot().loaded);

  ASSERT_TRUE(swapper.unload_track());
  deck->apply_all_track_swaps();
  const DeckSnapshot s = deck->snapshot();
  EXPECT_FALSE(s.loaded);
  EXPECT_EQ(s.position_s, 0.0);
  EXPECT_EQ(deck->auto_gain_db, 0.0f);
}

TEST_F(DeckFixture, DestroyedDeckHandsBackEveryBuffer) {
  std::weak_ptr<TrackAudioBuffer> playing_ref, queued_ref;
  {
    auto a = ramp_track(10, 48000), b = ramp_track(10, 48000);
    playing_ref = a;
    queued_ref = b;
    ASSERT_TRUE(swapper.load_shared_track(std::move(a)));
    deck->apply_all_track_swaps();
    ASSERT_TRUE(swapper.load_shared_track(std::move(b)));
  }
  deck.reset();
  EXPECT_FALSE(playing_ref.expired());  // waiting in the retire ring, freed by the control side
  EXPECT_EQ(swapper.drain_retired(), 2u);
  EXPECT_TRUE(playing_ref.expired());
  EXPECT_TRUE(queued_ref.expired());
}

}  // namespace
}  // namespace kavrel::engine
