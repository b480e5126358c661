// A deck on its own for the instrument-stage tests: in-memory tracks, the source pair filled by a
// generator, and the stages called in render-block order.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "decks/deck_instruments.h"
#include "decks/deck_transport.h"
#include "decks/track_buffer.h"

namespace kavrel::engine::testing {

inline constexpr double kRate = 48000.0;

// A stereo track whose left and right channels are given per frame.
inline std::shared_ptr<TrackAudioBuffer> make_track(double seconds, double bpm, double first_beat,
                                                    const std::function<float(std::size_t)>& f,
                                                    const char* id = "stage-track") {
  auto t = std::make_shared<TrackAudioBuffer>();
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  t->set_track_id(id);
  t->sample_rate = kRate;
  t->mix.left.resize(frames);
  t->mix.right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) t->mix.left[i] = t->mix.right[i] = f(i);
  t->duration = seconds;
  t->bpm = bpm;
  t->first_beat = first_beat;
  return t;
}

inline float sine(double hz, std::size_t i, float level = 0.5f) {
  return level * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
}

// Magnitude of one frequency in a signal (Goertzel), normalised to the amplitude of a sine.
inline double tone_level(const std::vector<float>& x, double hz, std::size_t from = 0, std::size_t to = 0) {
  if (to == 0 || to > x.size()) to = x.size();
  const double w = 2.0 * std::numbers::pi * hz / kRate;
  const double c = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(to - from);
}

struct StageDeck {
  std::shared_ptr<std::atomic<std::uint64_t>> overflows = std::make_shared<std::atomic<std::uint64_t>>(0);
  DeckTransport deck{0, kRate, overflows};
  std::vector<float> out_l, out_r, send_l, send_r;
  std::size_t frame = 0;  // frames generated so far

  // The stages read the full-mix gain ramp the render block's source smoothing leaves; at rest it
  // holds the full mix at 1.
  StageDeck() { deck.render_state.layer_pairs[0] = {1.0f, 1.0f}; }

  DeckInstruments& in() { return *deck.instruments; }
  void load(std::shared_ptr<TrackAudioBuffer> t) { deck.apply_track_swap(std::move(t)); }

  // One block: the source pair from the generator (left, right), then the beat clock and the
  // stem/groove/FX stage. The playhead moves on by n after the clock when `advance` is set.
  void block(std::size_t n, const std::function<std::pair<float, float>(std::size_t)>& gen, bool advance = false) {
    auto& w = *deck.work;
    std::fill_n(w.send_l.begin(), n, 0.0f);
    std::fill_n(w.send_r.begin(), n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
      const auto [l, r] = gen(frame + i);
      w.source_l[i] = l;
      w.source_r[i] = r;
    }
    deck.advance_block_beat_clock(n, 0.0);
    deck.process_stems_groove_fx(n);
    if (advance) deck.position_frames += static_cast<double>(n);
    keep(n);
  }
  void keep(std::size_t n) {
    auto& w = *deck.work;
    out_l.insert(out_l.end(), w.source_l.begin(), w.source_l.begin() + static_cast<std::ptrdiff_t>(n));
    out_r.insert(out_r.end(), w.source_r.begin(), w.source_r.begin() + static_cast<std::ptrdiff_t>(n));
    send_l.insert(send_l.end(), w.send_l.begin(), w.send_l.begin() + static_cast<std::ptrdiff_t>(n));
    send_r.insert(send_r.end(), w.send_r.begin(), w.send_r.begin() + static_cast<std::ptrdiff_t>(n));
    frame += n;
  }
  void run(std::size_t frames, const std::function<std::pair<float, float>(std::size_t)>& gen, bool advance = false) {
    for (std::size_t at = 0; at < frames; at += 512) block(std::min<std::size_t>(512, frames - at), gen, advance);
  }
};

}  // namespace kavrel::engine::testing
