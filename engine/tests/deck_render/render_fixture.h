// Helpers of the render-block tests: in-memory tone tracks, a deck with its buses, and an
// independent frequency estimator (zero crossings with linear interpolation).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "decks/deck_transport.h"
#include "decks/track_buffer.h"

namespace kavrel::engine::testing {

inline constexpr double kRate = 48000.0;

inline std::shared_ptr<TrackAudioBuffer> sine_track(double hz, double seconds, double rate = kRate, float amp = 0.5f,
                                                    double bpm = 120.0) {
  auto t = std::make_shared<TrackAudioBuffer>();
  t->set_track_id("sine");
  t->sample_rate = rate;
  const auto n = static_cast<std::size_t>(seconds * rate);
  t->mix.left.resize(n);
  t->mix.right.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<float>(amp * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    t->mix.left[i] = v;
    t->mix.right[i] = v;
  }
  t->duration = static_cast<double>(n) / rate;
  t->bpm = bpm;
  t->first_beat = 0;
  return t;
}

// Mean frequency of a signal from its rising zero crossings.
inline double zero_crossing_hz(const std::vector<float>& x, double rate) {
  double first = -1, last = -1;
  std::size_t count = 0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = t;
      last = t;
      ++count;
    }
  }
  if (count < 2) return 0;
  return static_cast<double>(count - 1) / (last - first) * rate;
}

inline double cents(double hz, double ref) { return 1200.0 * std::log2(hz / ref); }

// One deck at 48 kHz with main and cue buses of a block.
struct DeckRig {
  std::shared_ptr<std::atomic<std::uint64_t>> overflows = std::make_shared<std::atomic<std::uint64_t>>(0);
  DeckTransport deck{0, kRate, overflows};
  std::vector<float> main_l, main_r, cue_l, cue_r;
  double now = 1.0;

  void load(std::shared_ptr<TrackAudioBuffer> t) { deck.apply_track_swap(std::move(t)); }
  void play() { deck.set_play_pause(true, now); }
  // Renders one block of n frames into fresh (zeroed) buses and advances the clock.
  void block(std::size_t n) {
    main_l.assign(n, 0.0f);
    main_r.assign(n, 0.0f);
    cue_l.assign(n, 0.0f);
    cue_r.assign(n, 0.0f);
    deck.render_block(n, main_l, main_r, now, cue_l, cue_r);
    now += static_cast<double>(n) / kRate;
  }
  // Renders `seconds` in 512-frame blocks and returns the main left output.
  std::vector<float> run(double seconds) {
    std::vector<float> out;
    const auto blocks = static_cast<std::size_t>(seconds * kRate / 512.0);
    for (std::size_t b = 0; b < blocks; ++b) {
      block(512);
      out.insert(out.end(), main_l.begin(), main_l.end());
    }
    return out;
  }
};

}  // namespace kavrel::engine::testing
