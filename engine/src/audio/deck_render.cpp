// The deck's render block: one block of one deck, from the track swap to the buses.
#include <algorithm>
#include <cmath>

#include "audio/deck_transport.h"

namespace kavrel::engine {

void DeckTransport::render_block(std::size_t frames, std::span<float> main_l, std::span<float> main_r, double,
                                 std::span<float>, std::span<float>) {
  // Swaps come before the playing test, so they are applied on a stopped deck too and the test
  // sees has_track as they left it.
  apply_all_track_swaps();
  if (!(playing && has_track)) return;
  // Cut to the block limit and the shorter output, so the loop below stays inside both output
  // spans.
  frames = std::min({frames, kMaxBlockFrames, main_l.size(), main_r.size()});
  std::span<float> l(read_buffers_[0].data(), frames), r(read_buffers_[1].data(), frames);
  (void)read_source(l, r);
  const float g = trim * channel_fader * crossfader_gain * (dvs_silent_cue ? 0.0f : 1.0f) *
                  std::pow(10.0f, auto_gain_db / 20.0f);
  for (std::size_t i = 0; i < frames; ++i) {
    // Added, not stored, so what the buses already hold stays in the mix.
    main_l[i] += g * l[i];
    main_r[i] += g * r[i];
  }
  playback_elapsed_seconds += static_cast<double>(frames) / sample_rate;
  shadow_position_seconds = track_seconds(position_frames);
}

}  // namespace kavrel::engine
