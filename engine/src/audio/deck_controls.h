// State of a deck's outside speed controls beyond the plain fields of DeckTransport: the
// timecode decoder and its last reading, and the scratch routine's control state. Owned by one
// deck; render thread only after construction.
#pragma once

#include <cstdint>
#include <memory>

#include "dsp/timecode.h"

namespace kavrel::engine {

struct DvsDecoderDeleter {
  void operator()(KavrelDvsDecoder* d) const noexcept { kavrel_dvs_destroy(d); }
};

// The exit cross-fade of a stopped scratch routine: the old sound keeps its last position and
// velocity and fades out over `length` frames.
struct RoutineExitFade {
  double old_position = 0;  // track frames
  double old_velocity = 0;  // multiples of normal speed
  float old_gain = 0;
  std::uint32_t remaining = 0;
  std::uint32_t length = 0;
};

struct DeckControls {
  // Creates the timecode decoder at the deck's rate; throws std::runtime_error
  // ("failed to allocate KavrelDvsDecoder") when it cannot be allocated.
  explicit DeckControls(double sample_rate);

  std::unique_ptr<KavrelDvsDecoder, DvsDecoderDeleter> dvs_decoder;
  float dvs_quality = 0;  // last signal quality, 0..1
  float dvs_level = 0;    // input level of the last block, 0..1

  // Scratch routine (its number, option byte and intensity are the deck's scratch_routine,
  // scratch_hamster and scratch_intensity).
  bool routine_active = false;
  double routine_position = 0;  // track frames
  double routine_velocity = 0;
  float routine_gain = 0;
  std::uint32_t routine_entry_fade = 0;  // frames of the entry fade
  RoutineExitFade routine_exit;
  bool saved_slip_enabled = false;

  // Ends a running routine without its exit fade (track swap), giving back the slip mode it saved.
  void drop_routine(bool& slip_enabled) {
    if (routine_active) slip_enabled = saved_slip_enabled;
    routine_active = false;
    routine_exit = {};
  }
};

}  // namespace kavrel::engine
