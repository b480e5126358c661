// A decoded track as decks share it: read-only once built, shared by reference count between the
// engine, the swap rings and the deck that plays it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/stereo_pcm_layer.h"
#include "contracts/camelot.h"

namespace kavrel::engine {

struct TrackAudioBuffer {
  std::string track_id;
  StereoPcmLayer mix;
  std::array<std::optional<StereoPcmLayer>, 6> stems;
  std::array<std::optional<StereoPcmLayer>, 5> extra_layers;
  std::optional<float> loudness;
  std::array<std::uint8_t, 64> inline_id{};
  double sample_rate = 48000.0;
  double duration = 0;
  double bpm = 128.0;
  double first_beat = 0;
  std::optional<contracts::CamelotKey> key;
  std::uint8_t stems_ready = 0;
  std::uint8_t inline_id_len = 0;

  // Sets the inline copy of the id: its first 64 bytes, zero-filled.
  void set_track_id(std::string id);
};

using SharedTrack = std::shared_ptr<const TrackAudioBuffer>;

}  // namespace kavrel::engine
