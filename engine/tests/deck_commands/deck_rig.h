// One deck with a generated track, rendered block by block on a clock that advances with the
// frames rendered, as the render cycle drives it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "decks/deck_transport.h"

namespace kavrel::engine::testing {

inline constexpr double kRate = 48000;

// A track whose left samples are their own frame index: what a block reads tells where it read.
inline std::shared_ptr<TrackAudioBuffer> index_track(double seconds, double bpm, double first_beat = 0,
                                                     const char* id = "indexed") {
  auto t = std::make_shared<TrackAudioBuffer>();
  t->set_track_id(id);
  t->sample_rate = kRate;
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  t->mix.left.resize(frames);
  t->mix.right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    t->mix.left[i] = static_cast<float>(i);
    t->mix.right[i] = static_cast<float>(i);
  }
  t->duration = static_cast<double>(frames) / kRate;
  t->bpm = bpm;
  t->first_beat = first_beat;
  return t;
}

struct DeckRig {
  std::shared_ptr<std::atomic<std::uint64_t>> overflows = std::make_shared<std::atomic<std::uint64_t>>(0);
  DeckTransport deck{0, kRate, overflows};
  DeckBufferSwapper swapper = deck.take_swapper();
  std::vector<float> main_l = std::vector<float>(4096), main_r = std::vector<float>(4096);
  std::vector<float> cue_l = std::vector<float>(4096), cue_r = std::vector<float>(4096);
  double now = 10.0;

  // 120 BPM with the first beat at 0: one beat is 0.5 s, 24000 frames.
  explicit DeckRig(double bpm = 120, double seconds = 10, double first_beat = 0) {
    load(index_track(seconds, bpm, first_beat));
  }

  void load(std::shared_ptr<TrackAudioBuffer> t) {
    ASSERT_TRUE(swapper.load_shared_track(std::move(t)));
    deck.apply_all_track_swaps();
    swapper.drain_retired();
  }

  void render(std::size_t frames) {
    while (frames > 0) {
      const std::size_t n = std::min<std::size_t>(frames, 512);
      deck.render_block(n, main_l, main_r, now, cue_l, cue_r);
      now += static_cast<double>(n) / kRate;
      frames -= n;
    }
  }

  bool cmd(std::uint8_t code, std::uint8_t flag = 0, double a = 0, double b = 0) {
    return deck.transport_command(TransportCommand{code, flag, a, b}, now);
  }
  void play_from(double seconds) {
    deck.seek(seconds);
    deck.set_play_pause(true, now);
  }
  double pos() const { return deck.position_frames; }
};

}  // namespace kavrel::engine::testing
