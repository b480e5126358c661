/*
 * Translates pad presses into commands and carries them out on the engine. handle_pad is const and
 * only decides, from the deck's mode, shift and the active loop; apply_pad_command then updates
 * feedback and queues UI events or engine commands. Stem effects take a further step through
 * apply_stem_pad_fx, which handles both press and release.
 */
#include "engine/pad_modes.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/engine.h"

namespace kavrel::hw {

namespace {
constexpr float kLoopBeats[8] = {0.25f, 0.5f, 1, 2, 4, 8, 16, 32};
constexpr float kJumpBeats[8] = {-1, 1, -2, 2, -4, 4, -8, 8};
constexpr std::int8_t kPitchSemitones[8] = {-3, -2, -1, 0, 1, 2, 3, 4};

// to_chars writes the shortest exact form and ignores the locale, so 0.25 gives "AutoLoop:0.25"
// and 4 gives "AutoLoop:4".
std::string with_beats(const char* prefix, float beats) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, beats);
  return prefix + std::string(buf, r.ptr);
}
}  // namespace

PadMode PadEngine::mode(DeckId deck) const {
  const auto it = find(deck);
  return it == end() ? PadMode::HotCue : it->second;
}

PadCommand PadEngine::handle_pad(DeckId deck, std::uint8_t pad, bool pressed, bool shift, float value,
                                 std::optional<float> active_loop_beats) const {
  using K = PadCommand::Kind;
  // Pad numbers above 7 act as pad 7, which keeps the table lookups below in range.
  const std::uint8_t p = std::min<std::uint8_t>(pad, 7);
  PadCommand c;
  c.deck = deck;
  c.pad = p;
  const PadMode m = mode(deck);
  if (m == PadMode::HotCue) {
    // Shift matters only on the press; letting go gives HotCueRelease even when the press was a
    // clear.
    c.kind = !pressed ? K::HotCueRelease : shift ? K::HotCueClear : K::HotCuePress;
    return c;
  }
  if (m == PadMode::StemFx) {
    c.kind = K::StemFx;
    c.pressed = pressed;
    return c;
  }
  // Hot cues and stem effects need the release and have returned by now. In the remaining modes a
  // release yields an empty command of kind Nothing.
  if (!pressed) return PadCommand{};
  switch (m) {
    case PadMode::BeatLoop: {
      const float size = kLoopBeats[p];
      const float loop = active_loop_beats.value_or(0.0f);
      // A loop within 10% of the pad's size counts as the same size and is toggled. With a 4-beat
      // loop, the 4-beat pad toggles it and the 8-beat pad resizes it by a factor of 2. Without a
      // loop, the pad's size starts a new one.
      if (active_loop_beats && std::abs(loop - size) < 0.1f * size) {
        c.kind = K::LoopToggle;
      } else if (active_loop_beats && loop > 0.0f) {
        c.kind = K::LoopResize;
        c.amount = size / loop;
      } else {
        c.kind = K::AutoLoop;
        c.amount = size;
      }
      break;
    }
    case PadMode::BeatJump:
      c.kind = K::BeatJump;
      // Even pads jump back and odd pads forward; shift doubles the distance, so pad 6 goes from
      // -8 to -16 beats.
      c.amount = kJumpBeats[p] * (shift ? 2.0f : 1.0f);
      break;
    case PadMode::Sampler:
      c.kind = shift ? K::SamplerStop : K::SamplerTrigger;
      // NaN would pass through std::clamp, so it is turned into 0 first.
      c.amount = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
      break;
    case PadMode::PitchPlay:
      c.kind = K::PitchPlay;
      // Shift moves the range from -3..4 to 1..8 semitones.
      c.semitones = static_cast<std::int8_t>(kPitchSemitones[p] + (shift ? 4 : 0));
      break;
    default: break;
  }
  return c;
}

void HardwareEngine::apply_pad_command(const PadCommand& c) {
  using K = PadCommand::Kind;
  using contracts::EngineCommand;
  const std::size_t i = deck_slot(c.deck);
  const std::uint8_t pad = std::min<std::uint8_t>(c.pad, 7);
  // Pad events carry no device; emit_controller_event names them "unknown" so that they validate.
  const auto hot_cue_event = [&](ControllerLayer layer, float value) {
    emit_controller_event("", ControllerTransport::UsbMidi, c.deck, layer, {ControllerControlKind::HotCue, pad}, value,
                          0, std::nullopt, 0);
  };
  switch (c.kind) {
    case K::HotCuePress:
      held_pads.insert({c.deck, pad});
      // The pad is marked as set right here, without waiting for an answer from the engine.
      state.feedback.hot_cue_set[i][pad] = true;
      hot_cue_event(ControllerLayer::Normal, 1.0f);
      break;
    case K::HotCueRelease:
      held_pads.erase({c.deck, pad});
      hot_cue_event(ControllerLayer::Normal, 0.0f);
      break;
    case K::HotCueClear:
      state.feedback.hot_cue_set[i][pad] = false;
      hot_cue_event(ControllerLayer::Shift, 1.0f);
      break;
    case K::LoopToggle: queue_ui(ui_event::LoopControl{c.deck, "LoopToggle"}); break;
    case K::AutoLoop: queue_ui(ui_event::LoopControl{c.deck, with_beats("AutoLoop:", c.amount)}); break;
    case K::LoopResize: {
      const auto& loop = state.telemetry.decks[i].active_loop;
      // The factor is applied to the loop length in telemetry at this moment: 2 times 4 beats is
      // sent as "AutoLoop:8". The limits are 1/32 and 32 beats.
      const float beats = std::clamp(c.amount * (loop ? loop->beats : 0.0f), 0.03125f, 32.0f);
      queue_ui(ui_event::LoopControl{c.deck, with_beats("AutoLoop:", beats)});
      break;
    }
    case K::BeatJump: queue_ui(ui_event::LoopControl{c.deck, with_beats("BeatJump:", c.amount)}); break;
    case K::SamplerTrigger:
      // Uses the unclamped c.pad, since the sampler lights have 16 places rather than 8.
      state.feedback.sampler_lit[std::min<std::size_t>(c.pad, 15)] = true;
      pending_commands.emplace_back(
          EngineCommand::TriggerSampler{c.pad, c.amount >= 0.5f ? 1.0f : std::max(c.amount, 0.0f)});
      break;
    // The negative level is what tells a stop from a trigger, whose level is at least 0.
    case K::SamplerStop: pending_commands.emplace_back(EngineCommand::TriggerSampler{c.pad, -1.0f}); break;
    case K::PitchPlay: {
      // Pitch is queued before the seek, so it comes first in the command list. A negative or
      // non-finite cue point leaves the position alone.
      pending_commands.emplace_back(EngineCommand::SetPitchCents{c.deck, static_cast<float>(c.semitones * 100)});
      const double cue_point = state.feedback.cue_point[i];
      if (std::isfinite(cue_point) && cue_point >= 0.0) pending_commands.emplace_back(EngineCommand::Seek{c.deck, cue_point});
      break;
    }
    case K::StemFx: apply_stem_pad_fx(c.deck, c.pad, c.pressed); break;
    case K::Nothing: break;
  }
}

void HardwareEngine::apply_stem_pad_fx(DeckId deck, std::uint8_t effect, bool pressed) {
  using contracts::EngineCommand;
  using contracts::FxSlotType;
  using contracts::StemRole;
  const std::uint8_t n = std::min<std::uint8_t>(effect, 7);
  stem_fx_active[static_cast<std::size_t>(deck) & 3].set(n, pressed);
  // The same call serves both edges: a press enables the slot at its level, a release disables it
  // at level 0.
  const auto fx = [&](std::uint8_t slot, FxSlotType type, float level) {
    pending_commands.emplace_back(EngineCommand::SetFx{deck, slot, type, pressed ? level : 0.0f, pressed});
  };
  // A held pad silences the stem, and letting go sets its gain to 1.
  const auto stem = [&](StemRole role) {
    pending_commands.emplace_back(EngineCommand::SetStemGain{deck, role, pressed ? 0.0f : 1.0f});
  };
  switch (n) {
    case 0: fx(0, FxSlotType::Echo, 0.8f); break;
    case 1: fx(1, FxSlotType::VinylBrake, 1.0f); break;
    case 2: fx(2, FxSlotType::LoopRoll, 1.0f); break;
    case 3: case 4: case 5: fx(0, FxSlotType::Reverb, 0.7f); break;
    case 6:
      stem(StemRole::Drums);
      stem(StemRole::Bass);
      stem(StemRole::Melody);
      break;
    default: stem(StemRole::Vocals); break;
  }
}

}  // namespace kavrel::hw
