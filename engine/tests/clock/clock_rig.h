// A mix graph rendered block by block, with in-memory tracks of a given tempo put straight onto
// its decks.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "core/audio_graph.h"

namespace kavrel::engine::testing {

// A silent track (or one with a click on every beat) of `seconds` at `rate`.
inline std::shared_ptr<TrackAudioBuffer> grid_track(double bpm, double first_beat, double seconds,
                                                    double rate = 8000, bool clicks = false) {
  auto t = std::make_shared<TrackAudioBuffer>();
  t->set_track_id("grid");
  t->sample_rate = rate;
  const auto frames = static_cast<std::size_t>(seconds * rate);
  t->mix.left.assign(frames, 0.0f);
  t->mix.right.assign(frames, 0.0f);
  if (clicks) {
    for (double at = first_beat; at < seconds; at += 60.0 / bpm) {
      const auto start = static_cast<std::size_t>(at * rate);
      for (std::size_t i = start; i < std::min(frames, start + 64); ++i) t->mix.left[i] = t->mix.right[i] = 0.5f;
    }
  }
  t->duration = static_cast<double>(frames) / rate;
  t->bpm = bpm;
  t->first_beat = first_beat;
  return t;
}

struct ClockRig {
  GraphHandles h;
  std::unique_ptr<AudioGraph> g;
  std::array<std::vector<float>, 6> out;
  std::uint64_t clock_ns = 0;
  std::size_t frames;

  explicit ClockRig(std::size_t block = 512) : frames(block) {
    g = AudioGraph::create(static_cast<std::uint32_t>(block), 48000, h);
    for (auto& o : out) o.assign(4096, 0.0f);
  }
  DeckTransport& deck(std::size_t d) { return *g->decks[d]; }
  // Empties every deck and forgets the clock, the override and the link, so that one graph
  // serves a whole table of cases.
  void reset() {
    for (std::size_t d = 0; d < 4; ++d) {
      DeckTransport& k = deck(d);
      k.apply_track_swap(nullptr);
      k.sync_mode = 0;
      k.tempo_ratio = k.previous_tempo_ratio = 1.0;
      k.live_grid_bpm.reset();
      k.live_grid_anchor_s.reset();
    }
    g->master_deck_override.reset();
    g->master_clock = {};
    g->mix_point_link.state = 255;
  }
  // Puts a track on a deck, optionally playing from `at` seconds.
  void load(std::size_t d, std::shared_ptr<TrackAudioBuffer> t, bool play = false, double at = 0) {
    deck(d).apply_track_swap(std::move(t));
    deck(d).seek(at);
    if (play) deck(d).set_play_pause(true, 0);
  }
  void apply(const RtAudioCommand& c) { g->apply_command(c, g->block_time_s); }
  // One block; `inputs` are device input channels with their identifiers.
  const MasterBeatClock& render(std::span<const std::span<const float>> inputs = {},
                                std::span<const std::uint16_t> ids = {}) {
    RenderIo io;
    for (std::size_t i = 0; i < std::min<std::size_t>(inputs.size(), 8); ++i) {
      io.inputs[i] = inputs[i];
      io.input_ids[i] = ids[i];
      io.input_count = i + 1;
    }
    for (std::size_t s = 0; s < 6; ++s) io.outputs[s] = std::span<float>(out[s].data(), frames);
    io.frames = frames;
    io.sample_rate = 48000;
    io.host_time_ns = clock_ns;
    clock_ns += static_cast<std::uint64_t>(static_cast<double>(frames) * 1e9 / 48000);
    EXPECT_EQ(g->render_io(io), frames);
    return g->beat_clock;
  }
};

}  // namespace kavrel::engine::testing
