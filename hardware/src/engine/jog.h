/*
 * Holds the per-deck state behind the jog wheel and the cue button, together with the result types
 * their handlers return. JogPhysics keeps a touch flag, settings and two optional trackers for
 * each of four decks; the presence of a tracker means that a scratch or a nudge is in progress.
 * CueStateMachine remembers just the decks that are previewing. Both classes only report what
 * should happen, and the caller has to carry it out.
 */
#pragma once
// Jog-wheel physics (scratch, temporary pitch bend, seek) and the cue button's state machine.

#include <array>
#include <cstdint>
#include <optional>
#include <set>

#include "schema/enums.h"

namespace kavrel::hw {

// Lives from platter touch to release. Event times measure the speed of the ticks, while
// last_now_us measures how long the wheel has been idle.
struct ScratchTracker {
  // False until the first tick, which therefore does not measure an interval from the zeroed
  // times.
  bool active = false;
  std::uint64_t last_event_us = 0;
  std::uint64_t window_start_us = 0;
  std::uint64_t last_now_us = 0;
  double velocity = 0.0;  // -6..6
  std::int32_t accumulated = 0;
  bool decaying = false;
};

// Bookkeeping for one nudge, in signed seconds: target is how long the wheel was turned, position
// how long the bend has already run.
struct TurnState {
  bool bending = false;
  std::uint64_t release_at_us = 0;
  std::uint64_t last_event_us = 0;
  double direction = 1.0;
  std::uint64_t last_now_us = 0;
  double target = 0.0;
  double position = 0.0;
  // Sign of the bend now running, 0 for none; on_jog multiplies it by the elapsed time to advance
  // position.
  std::int8_t moving = 0;
};

struct JogOutcome {
  enum class Kind : std::uint8_t { None, Bend, Seek, Scratch };
  Kind kind = Kind::None;
  std::int8_t direction = 0;            // Bend
  // Stays empty when the nudge has nothing left to play, in which case direction is 0.
  std::optional<std::uint64_t> until_us;  // Bend with a direction
  double seek_s = 0.0;                  // Seek
  float velocity = 0.0f;                // Scratch
  bool touching = false;                // Scratch
};

class JogPhysics {
 public:
  static constexpr std::uint32_t kDefaultResolution = 720;
  static constexpr std::uint32_t kMinResolution = 64;

  JogOutcome on_jog(DeckId deck, std::int16_t delta, bool playing, bool search_mode, double bpm,
                    std::uint64_t event_us, std::uint64_t now_us);
  void set_platter_touch(DeckId deck, bool touched);
  // Gives a value only when the velocity has just changed, so an empty result means there is
  // nothing to send.
  std::optional<float> decay_scratch(DeckId deck, std::uint64_t now_us);
  double current_scratch_velocity(DeckId deck) const;
  // Ends every tempo nudge whose time is up at `now_us`; answers a bit per deck (bit 0 deck a).
  std::uint8_t poll_releases(std::uint64_t now_us);

  void set_resolution(DeckId deck, std::uint32_t ticks) { slot(deck).resolution = ticks; }
  // Leaves a running touch and its tracker alone. on_jog checks the mode on each tick, so
  // switching it off stops further scratching at once.
  void set_vinyl_mode(DeckId deck, bool on) { slot(deck).vinyl_mode = on; }
  void set_sensitivity(DeckId deck, float s) { slot(deck).sensitivity = s; }
  // Sets the bare flag; unlike set_platter_touch it neither ends a nudge nor resets the tracker,
  // and it ignores vinyl mode.
  void set_touching(DeckId deck, bool touching) { slot(deck).touching = touching; }
  void drop_scratch(DeckId deck) { slot(deck).scratch.reset(); }

  bool touching(DeckId deck) const { return slot(deck).touching; }
  std::optional<std::uint32_t> resolution(DeckId deck) const { return slot(deck).resolution; }
  const std::optional<ScratchTracker>& scratch(DeckId deck) const { return slot(deck).scratch; }
  const std::optional<TurnState>& turn(DeckId deck) const { return slot(deck).turn; }

 private:
  struct DeckState {
    std::optional<TurnState> turn;
    bool touching = false;
    std::optional<std::uint32_t> resolution;
    std::optional<bool> vinyl_mode;
    std::optional<float> sensitivity;
    std::optional<ScratchTracker> scratch;
  };
  // The mask keeps the index inside the four slots whatever value the enum holds.
  DeckState& slot(DeckId d) { return decks_[static_cast<std::size_t>(d) & 3]; }
  const DeckState& slot(DeckId d) const { return decks_[static_cast<std::size_t>(d) & 3]; }

  std::array<DeckState, 4> decks_{};
};

struct CueAction {
  enum class Kind : std::uint8_t { JumpToCue, SetCue, StartPreview, Ignore };
  Kind kind = Kind::Ignore;
  bool flag = false;                    // JumpToCue
  std::optional<double> position_s;     // SetCue: none means the current position
  bool operator==(const CueAction&) const = default;
};

class CueStateMachine {
 public:
  CueAction on_cue(DeckId deck, bool pressed, bool playing, bool quantize, double position_s,
                   double cue_point_s, double snapped_s, bool snapped_valid);
  // Forgetting the preview makes the later cue release an Ignore, so playback continues. Returns
  // whether the deck was previewing.
  bool on_play_pressed(DeckId deck) { return previewing_.erase(deck) > 0; }
  bool is_previewing(DeckId deck) const { return previewing_.contains(deck); }
  const std::set<DeckId>& previewing() const { return previewing_; }

 private:
  std::set<DeckId> previewing_;
};

}  // namespace kavrel::hw
