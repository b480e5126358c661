/*
 * Turns jog wheel ticks into a scratch velocity, a timed tempo bend or a seek, and cue button
 * edges into cue actions. A touched platter feeds a per-deck scratch tracker, which on_jog drives
 * and decay_scratch runs down. An untouched wheel on a playing deck feeds a turn, whose release
 * time on_jog sets and poll_releases checks. Nothing here runs on its own: decay and release
 * happen only when the caller polls, with the same clock it passes to on_jog as now_us.
 */
#include "engine/jog.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kavrel::hw {

namespace {
constexpr double kMaxScratch = 6.0;
constexpr double kBendReachS = 0.12;

// Sticks at the largest value instead of wrapping, so a huge span cannot produce a release time in
// the past.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
CueAction cue_action(CueAction::Kind kind) {
  CueAction a;
  a.kind = kind;
  return a;
}
double sign_of(double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }
}  // namespace

JogOutcome JogPhysics::on_jog(DeckId deck, std::int16_t delta, bool playing, bool search_mode, double bpm,
                              std::uint64_t event_us, std::uint64_t now_us) {
  JogOutcome out;
  if (delta == 0) return out;
  auto& st = slot(deck);
  if (search_mode) {
    // Without a usable tempo a beat counts as 0.5 s. At 120 bpm a beat is also 0.5 s, so 4 ticks
    // seek 0.5 s.
    const double beat = std::isfinite(bpm) && bpm > 1.0 ? 60.0 / bpm : 0.5;
    out.kind = JogOutcome::Kind::Seek;
    out.seek_s = delta * beat * 0.25;
    return out;
  }
  if (st.touching && st.vinyl_mode.value_or(true)) {
    // The floor of 64 keeps a zero or tiny resolution from blowing up the gain. With 720 ticks and
    // sensitivity 1, k is 0.0025, so 4 ticks in 10 ms give a target of 1.0.
    const std::uint32_t res = std::max(st.resolution.value_or(kDefaultResolution), kMinResolution);
    const double k = st.sensitivity.value_or(1.0f) * 1.8 / res;
    // The tracker can be missing during a touch, because drop_scratch and set_touching do not
    // create one.
    if (!st.scratch) {
      ScratchTracker fresh;
      fresh.window_start_us = event_us;
      fresh.last_now_us = now_us;
      st.scratch = fresh;
    }
    auto& t = *st.scratch;
    t.decaying = false;
    double dt = 0.004;
    // The first tick, or one whose time runs backwards, has no usable interval, so it starts a new
    // window with the assumed 4 ms.
    if (!t.active || event_us < t.last_event_us) {
      t.window_start_us = event_us;
      t.accumulated = delta;
    } else if (event_us - t.last_event_us >= 2000) {
      dt = std::clamp(static_cast<double>(event_us - t.last_event_us) / 1e6, 0.002, 0.055);
      t.window_start_us = t.last_event_us;
      t.accumulated = delta;
    } else {
      // Ticks less than 2 ms apart are summed over the window and divided by at least 4 ms; a
      // near-zero gap would otherwise give a huge velocity.
      const std::int64_t sum = std::int64_t{t.accumulated} + delta;
      t.accumulated = static_cast<std::int32_t>(std::clamp<std::int64_t>(
          sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
      dt = event_us > t.window_start_us
               ? std::clamp(static_cast<double>(event_us - t.window_start_us) / 1e6, 0.004, 0.055)
               : 0.004;
    }
    const double target = std::clamp(k * t.accumulated / dt, -kMaxScratch, kMaxScratch);
    const double prev = t.velocity;
    double a = 0.42;
    // A reversal closes 78% of the distance to the target and a start from near rest 60%, while
    // steady motion closes 42%. From rest, two targets of 1.0 give 0.6 and then 0.768.
    if (sign_of(target) * sign_of(prev) < 0) a = 0.78;
    else if (std::abs(prev) < 0.05) a = 0.6;
    t.velocity = std::clamp(prev + (target - prev) * a, -kMaxScratch, kMaxScratch);
    t.active = true;
    t.last_event_us = event_us;
    t.last_now_us = now_us;
    out.kind = JogOutcome::Kind::Scratch;
    out.velocity = static_cast<float>(t.velocity);
    out.touching = true;
    return out;
  }
  if (playing) {
    const double d = delta > 0 ? 1.0 : -1.0;
    if (st.turn) {
      // The time since the last tick counts in that tick's direction, and a pause adds at most
      // 0.12 s.
      if (event_us > st.turn->last_event_us) {
        st.turn->target += std::min(static_cast<double>(event_us - st.turn->last_event_us) / 1e6, kBendReachS) *
                           st.turn->direction;
      }
    } else {
      TurnState fresh;
      fresh.last_event_us = event_us;
      fresh.direction = d;
      fresh.last_now_us = now_us;
      st.turn = fresh;
    }
    auto& t = *st.turn;
    const double elapsed = now_us > t.last_now_us ? static_cast<double>(now_us - t.last_now_us) / 1e6 : 0.0;
    t.position += t.moving * elapsed;
    t.last_event_us = std::max(event_us, t.last_event_us);
    t.direction = d;
    t.last_now_us = now_us;
    // What is still owed is turned time minus bend time already played, plus a reach of 0.12 s.
    // Forward ticks at 0 and 50 ms, each handled at once, leave target and position both at 0.05,
    // so the release moves from 120 to 170 ms.
    const double j = t.target - t.position + d * kBendReachS;
    out.kind = JogOutcome::Kind::Bend;
    if (j > 1e-6 || j < -1e-6) {
      const std::int8_t dir = j > 0 ? 1 : -1;
      t.moving = dir;
      t.bending = true;
      const double us = std::round(std::abs(j) * 1e6);
      // Converting a double beyond the 64-bit range is undefined, so the limit sits just below
      // 2^64.
      const std::uint64_t span = us >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                                              : static_cast<std::uint64_t>(us);
      t.release_at_us = saturating_add(now_us, span);
      out.direction = dir;
      out.until_us = t.release_at_us;
    } else {
      t.moving = 0;
      t.bending = false;
      t.release_at_us = now_us;
    }
    return out;
  }
  out.kind = JogOutcome::Kind::Seek;
  out.seek_s = delta * 0.012;
  return out;
}

void JogPhysics::set_platter_touch(DeckId deck, bool touched) {
  auto& st = slot(deck);
  if (!touched) {
    st.touching = false;
    st.scratch.reset();
    return;
  }
  st.touching = st.vinyl_mode.value_or(true);
  if (!st.touching) {
    st.scratch.reset();
    return;
  }
  st.turn.reset();
  st.scratch = ScratchTracker{};
}

std::optional<float> JogPhysics::decay_scratch(DeckId deck, std::uint64_t now_us) {
  auto& st = slot(deck);
  if (!st.touching || !st.scratch || st.scratch->velocity == 0.0) return std::nullopt;
  auto& t = *st.scratch;
  const std::uint64_t idle = now_us > t.last_now_us ? now_us - t.last_now_us : 0;
  // The first halving waits for 24 ms without a tick, later ones for 12 ms, and one call halves at
  // most once. A velocity of 1.0 reaches 0.03125 after five steps; the sixth falls below 0.025 and
  // is returned as 0, after which calls return nothing.
  if (idle < (t.decaying ? 12000u : 24000u)) return std::nullopt;
  t.decaying = true;
  t.velocity *= 0.5;
  if (std::abs(t.velocity) < 0.025) {
    t.velocity = 0.0;
    t.decaying = false;
  }
  t.last_now_us = now_us;
  return static_cast<float>(t.velocity);
}

std::uint8_t JogPhysics::poll_releases(std::uint64_t now_us) {
  std::uint8_t ended = 0;
  for (std::size_t d = 0; d < decks_.size(); ++d) {
    auto& turn = decks_[d].turn;
    if (turn && now_us >= turn->release_at_us) {
      turn.reset();
      ended |= static_cast<std::uint8_t>(1u << d);
    }
  }
  return ended;
}

double JogPhysics::current_scratch_velocity(DeckId deck) const {
  const auto& s = slot(deck).scratch;
  return s ? s->velocity : 0.0;
}

CueAction CueStateMachine::on_cue(DeckId deck, bool pressed, bool playing, bool quantize, double position_s,
                                  double cue_point_s, double snapped_s, bool snapped_valid) {
  // Both edges end a preview, so a release jumps back only if the preview was still registered and
  // the deck is playing.
  const bool was_previewing = previewing_.erase(deck) > 0;
  if (!pressed) {
    return was_previewing && playing ? cue_action(CueAction::Kind::JumpToCue) : cue_action(CueAction::Kind::Ignore);
  }
  if (playing) return cue_action(CueAction::Kind::JumpToCue);
  // Within 20 ms the deck counts as standing on its cue point: 10.01 s against 10.00 s previews,
  // 10.05 s sets a new cue.
  if (std::abs(position_s - cue_point_s) > 0.02) {
    CueAction set = cue_action(CueAction::Kind::SetCue);
    if (quantize && snapped_valid) set.position_s = snapped_s;
    return set;
  }
  previewing_.insert(deck);
  return cue_action(CueAction::Kind::StartPreview);
}

}  // namespace kavrel::hw
