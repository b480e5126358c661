// Target dispatch: the showman gate, the preset script's hook, the raw controller event and the
// action of each target.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/curves.h"
#include "engine/engine.h"

namespace kavrel::hw {

namespace {

using TK = TargetKind;
using contracts::EngineCommand;
using contracts::FxSlotType;
using contracts::StemRole;

// NaN is caught first because std::clamp would hand it through.
float unit(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }
constexpr std::uint32_t kMaxMs = std::numeric_limits<std::uint32_t>::max();

// The relative test comes first, so a kind that both predicates accepted would run OnJog. Whatever
// neither accepts counts as a pad.
ScriptHook hook_for(TK kind) {
  if (is_relative_target(kind)) return ScriptHook::OnJog;
  if (is_continuous_target(kind)) return ScriptHook::OnFader;
  return ScriptHook::OnPad;
}

// The modulo folds any stored code into 0..6 before the cast, so code 8 selects the same type as
// code 1.
FxSlotType fx_type_of(std::uint8_t code) { return static_cast<FxSlotType>(code % 7); }

bool contains(const std::vector<DeckId>& decks, DeckId d) {
  return std::find(decks.begin(), decks.end(), d) != decks.end();
}

const char* loop_action(TK kind) {
  switch (kind) {
    case TK::LoopToggle: return "LoopToggle";
    case TK::LoopIn: return "LoopIn";
    case TK::LoopOut: return "LoopOut";
    case TK::LoopHalve: return "LoopHalve";
    case TK::LoopDouble: return "LoopDouble";
    case TK::BeatJump: return "BeatJump";
    case TK::BeatJumpBack: return "BeatJumpBack";
    case TK::BeatJumpForward: return "BeatJumpForward";
    case TK::ReloopExit: return "ReloopExit";
    default: return "";
  }
}

}  // namespace

// Answers whether to apply a control movement and with which value; callers must drop the value
// when the first member is false. Pickup state is kept per device slot, deck, control and index.
// Ids without an attached device share one slot, and 255 stands for no deck.
std::pair<bool, double> HardwareEngine::apply_pickup(std::string_view device_id, std::optional<DeckId> deck,
                                                     PickupControl control, std::uint8_t index, double hardware,
                                                     double engine, bool jump) {
  const auto dev = devices.find(device_id);
  const std::uint64_t slot = dev == devices.end() ? PickupKey::kUnattached : dev->second.slot;
  const std::uint8_t deck_byte = deck ? static_cast<std::uint8_t>(*deck) : 255;
  const PickupDecision d = pickup.apply_for_device(slot, deck_byte, control, index, hardware, engine, jump);
  if (d.report != PickupDecision::Report::None) {
    // Only the UI event gets clamped positions; the pickup logic above has already seen the raw
    // ones.
    const auto unit64 = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
    queue_ui(ui_event::PickupState{deck, pickup_report_code(control, index), unit64(hardware), unit64(engine),
                                   d.report == PickupDecision::Report::Waiting});
  }
  return {d.apply, d.value};
}

// Answers whether the target may act now. Without a deck the playing flag is false, so the guard
// decides from the mode, the kind and the auto set alone.
bool HardwareEngine::showman_gate(const DispatchRequest& r) {
  const bool playing = r.deck && state.telemetry.decks[deck_slot(*r.deck)].is_playing;
  if (ShowmanGuard::allows(showman.mode, r.target.kind, playing, state.telemetry.active_auto_set)) return true;
  // The refusal has to be recorded before the event is built, because the event dereferences
  // last_blocked_control and reads the shield count.
  showman.record_refusal(r.target);
  queue_ui(ui_event::ShowmanShieldBlocked{*showman.last_blocked_control, showman.shield_count});
  return false;
}

// Takes one request through observer, gate, script hook, controller event and built-in action, in
// that order. The observer therefore also sees requests that the gate refuses, while a refused
// request reaches neither the script nor the engine.
void HardwareEngine::dispatch_target(const DispatchRequest& r) {
  if (dispatch_observer) dispatch_observer(r);
  const TK kind = r.target.kind;
  // Releases of button-like targets skip the gate. Otherwise a Shift, pad or cue preview begun
  // before the mode changed could stay held after the finger is lifted.
  if ((is_continuous_target(kind) || is_relative_target(kind) || r.pressed) && !showman_gate(r)) return;
  // The hook runs first so that its answer can suppress the built-in jog and its state changes are
  // in place when perform_action reads them.
  const bool script_took_jog = run_script_hook(r);
  if (const auto control = controller_control_for(r.target)) {
    emit_controller_event(r.device_id, r.transport, r.deck, r.resolved_layer, *control, r.value, r.ticks,
                          r.fourteen_bit ? std::optional<std::uint16_t>(r.raw_14bit) : std::nullopt, r.timestamp_us);
  }
  perform_action(r, script_took_jog);
}

// Runs the preset script's hook for the target and applies what it wrote; answers whether it
// emitted a jog command (which replaces the built-in jog of this dispatch).
bool HardwareEngine::run_script_hook(const DispatchRequest& r) {
  const auto dev = devices.find(r.device_id);
  // A device that is not attached uses the script stored under the generic id, if there is one.
  const std::string_view preset_id = dev == devices.end() ? kGenericId : std::string_view(dev->second.preset_id);
  const auto script = scripts.find(preset_id);
  if (script == scripts.end()) return false;
  const ScriptHook hook = hook_for(r.target.kind);
  if (!script->second.has_hook(hook)) return false;

  ScriptContext ctx;
  ctx.device_id = r.device_id;
  if (r.deck) ctx.deck = static_cast<std::uint8_t>(*r.deck);
  ctx.channel = r.key.channel;
  ctx.number = r.key.number;
  ctx.value = r.value;
  // The raw value is 0 for a control without 14-bit resolution; such scripts have to read `value`.
  ctx.raw_value = r.fourteen_bit ? r.raw_14bit : 0;
  ctx.ticks = r.ticks;
  ctx.pressed = r.pressed;
  ctx.shift = shift_held;
  // This default holds when the target has no deck; with a deck the telemetry's tempo replaces it.
  ctx.bpm = 120.0;
  if (r.deck) {
    const auto& d = state.telemetry.decks[deck_slot(*r.deck)];
    ctx.is_playing = d.is_playing;
    ctx.bpm = d.bpm;
    // Times go from seconds to milliseconds and saturate at the 32-bit limit. The max keeps a
    // playhead beyond the end from giving negative time: duration 200 s and playhead 201 s leave 0
    // ms.
    ctx.elapsed_ms = curves::round_clamped(std::max(d.playhead_s, 0.0) * 1000.0, kMaxMs);
    ctx.remain_ms = curves::round_clamped(std::max(d.duration_s - d.playhead_s, 0.0) * 1000.0, kMaxMs);
    if (d.camelot_key) ctx.key = d.camelot_key->to_string();
  }
  auto run = script->second.run_hook(hook, ctx);
  if (!run) return false;  // a failing script leaves the built-in behaviour alone
  const ScriptOutcome& out = run.value();

  for (const ScriptLedWrite& w : out.led_writes) {
    queue_midi(r.device_id, MidiOutMessage::of({MidiMsgType::Note, w.channel, w.number}, w.value));
  }
  for (const ScriptMotorWrite& w : out.motor_writes) {
    // Maps 0..1 to a 7-bit controller value, so 0.5 becomes 63.5 and rounds to 64.
    const auto v = static_cast<std::uint16_t>(std::round(unit(w.value) * 127.0f));
    queue_midi(r.device_id, MidiOutMessage::of({MidiMsgType::Cc, w.channel, w.number}, v));
  }
  const bool playing = r.deck && state.telemetry.decks[deck_slot(*r.deck)].is_playing;
  for (const ScriptJogScreenWrite& w : out.jog_screen_writes) {
    JogScreenFrame frame;
    // The mask keeps the code within the four decks, so 5 addresses the deck with code 1.
    frame.deck = static_cast<DeckId>(w.deck & 3);
    frame.playing = playing ? 1 : 0;
    frame.bpm_x100 = w.value_1;
    frame.position_ms = w.value_2;
    frame.remaining_ms = w.value_3;
    frame.key_text = w.text;
    // One frame can come back as several reports, which are queued for this device in the order
    // returned.
    for (auto& report : hid.encode_jog_screen_chunks(r.device_id, 16, frame, r.now_us, true)) {
      pending_hid_out.emplace_back(r.device_id, std::move(report));
    }
  }
  bool took_jog = false;
  for (const ScriptEmittedCommand& c : out.commands) {
    // One jog command of either name is enough to make perform_action skip its own jog, so the
    // same wheel movement is not applied twice.
    took_jog = took_jog || c.command == "jog" || c.command == "jog_search";
    apply_script_command(r, c);
  }
  return took_jog;
}

// Carries out one command a script emitted, writing feedback and telemetry as well as queueing the
// engine command. These commands go straight to the queue without soft takeover. A name that is
// not known here is passed to the UI with its arguments.
void HardwareEngine::apply_script_command(const DispatchRequest& r, const ScriptEmittedCommand& c) {
  const std::string& name = c.command;
  const float v = c.value;
  // Deck codes of 4 and up mean no deck: commands that need one are dropped, the others go on.
  const std::optional<DeckId> deck = c.deck < 4 ? std::optional(static_cast<DeckId>(c.deck)) : std::nullopt;
  auto& fb = state.feedback;
  const bool on = v >= 0.5f;

  // This list and the branches below must agree. The last branch has no test of its own, so a name
  // added here without its own branch would be handled as a filter command.
  const bool needs_deck = name == "jog" || name == "jog_search" || name == "cue" || name == "pfl" || name == "sync" ||
                          name == "play" || name == "play_pause" || name == "seek" || name == "tempo" ||
                          name == "volume" || name == "deck_gain" || name == "filter";
  if (needs_deck) {
    if (!deck) return;
    const DeckId d = *deck;
    const std::size_t i = deck_slot(d);
    auto& tel = state.telemetry.decks[i];
    if (name == "jog" || name == "jog_search") {
      dispatch_jog_physics(d, c.amount, name == "jog_search", r.timestamp_us, r.now_us);
    } else if (name == "cue") {
      pending_commands.emplace_back(EngineCommand::Cue{d, fb.cue_point[i], on});
    } else if (name == "pfl") {
      tel.pfl_enabled = on;
      pending_commands.emplace_back(EngineCommand::SetHeadphonePfl{d, on});
    } else if (name == "sync") {
      pending_commands.emplace_back(EngineCommand::Sync{d, std::nullopt});
    } else if (name == "play" || name == "play_pause") {
      // Both names set the state from the value, 0.5 and up meaning play; neither toggles.
      pending_commands.emplace_back(EngineCommand::PlayPause{d, on});
    } else if (name == "seek") {
      // NaN needs its own test because std::max with NaN as its first argument returns NaN.
      pending_commands.emplace_back(EngineCommand::Seek{d, std::isnan(v) ? 0.0 : std::max<double>(v, 0.0)});
    } else if (name == "tempo") {
      // The deck's own range, so that a ±16 % fader lands where the script put it.
      const double ratio = curves::tempo_ratio(unit(v), fb.effective_tempo_range(i));
      tel.tempo_ratio = ratio;
      pending_commands.emplace_back(EngineCommand::SetTempo{d, ratio});
    } else if (name == "volume" || name == "deck_gain") {
      const float c01 = unit(v);
      fb.volume[i] = c01;
      // The double copy is what the volume fader's pickup compares with, so both copies must
      // change together or the next fader movement would be judged against an old level.
      fb.volume_f64[i] = c01;
      pending_commands.emplace_back(EngineCommand::SetDeckGain{d, c01});
    } else {  // filter
      const float c01 = unit(v);
      fb.filter[i] = c01;
      fb.filter_f64[i] = c01;
      // The engine command takes a bipolar value: 0.75 becomes +0.5, and the middle 0.5 becomes 0.
      pending_commands.emplace_back(EngineCommand::SetFilter{d, 2.0f * c01 - 1.0f});
    }
    return;
  }
  if (name == "crossfader") {
    state.telemetry.crossfader = unit(v);
    pending_commands.emplace_back(EngineCommand::SetCrossfader{unit(v)});
  } else if (name == "browse") {
    queue_ui(ui_event::BrowseStep{c.amount});
  } else if (name == "sampler") {
    // Amounts below 1 select pad 0; larger ones keep their low byte, so 257 selects pad 1.
    const auto pad = static_cast<std::uint8_t>(c.amount >= 1 ? (c.amount & 0xFF) : 0);
    pending_commands.emplace_back(EngineCommand::TriggerSampler{pad, unit(v)});
  } else if (name == "mix_now") {
    queue_ui(ui_event::MixNowTriggered{});
  } else {
    queue_ui(ui_event::ScriptCommand{r.device_id, name, deck, v, c.amount});
  }
}

// A press is decided by the cue state machine, with the quantized position offered as an option; a
// release matters only while a preview runs.
void HardwareEngine::dispatch_cue(const DispatchRequest& r, DeckId deck) {
  const std::size_t i = deck_slot(deck);
  auto& fb = state.feedback;
  const auto& tel = state.telemetry.decks[i];
  const double q = fb.quantize_beats[i];
  double snapped = 0.0;
  bool valid = false;
  // A tempo of 1 or less gives no usable beat grid, so `valid` stays false and the 0.0 in
  // `snapped` must not be taken as a position. With q = 1 at 120 bpm the step is 0.5 s, and a
  // playhead at 10.3 s snaps to 10.5 s.
  if (fb.quantize && q > 0.0 && tel.bpm > 1.0) {
    const double step = q * 60.0 / tel.bpm;
    snapped = step * std::round(tel.playhead_s / step);
    valid = std::isfinite(snapped);
  }
  // Releasing Cue after an ordinary jump or set sends nothing, because no preview is active then.
  if (!r.pressed) {
    if (cue.is_previewing(deck)) {
      cue.on_play_pressed(deck);  // ends the preview
      pending_commands.emplace_back(EngineCommand::Cue{deck, fb.cue_point[i], false});
    }
    return;
  }
  const CueAction a = cue.on_cue(deck, true, tel.is_playing, fb.quantize && q > 0.0, tel.playhead_s, fb.cue_point[i],
                                 snapped, valid);
  switch (a.kind) {
    case CueAction::Kind::JumpToCue:
      pending_commands.emplace_back(EngineCommand::Cue{deck, fb.cue_point[i], false});
      break;
    case CueAction::Kind::SetCue:
      // The stored point is updated before the command is built, since the command carries it. If
      // the state machine names no position, the playhead is used.
      fb.cue_point[i] = a.position_s.value_or(tel.playhead_s);
      pending_commands.emplace_back(EngineCommand::Cue{deck, fb.cue_point[i], false});
      break;
    case CueAction::Kind::StartPreview:
      // True starts the preview from the cue point; the release branch above sends false for the
      // same point.
      pending_commands.emplace_back(EngineCommand::Cue{deck, fb.cue_point[i], true});
      break;
    case CueAction::Kind::Ignore: break;
  }
}

// Moves the deck's base tempo with the fader. Positions are compared in fader units, so the deck's
// current range has to be applied both to the engine's ratio and to the accepted position.
void HardwareEngine::dispatch_tempo_fader(const DispatchRequest& r, DeckId deck) {
  const std::size_t i = deck_slot(deck);
  const double range = state.feedback.effective_tempo_range(i);
  auto& tel = state.telemetry.decks[i];
  // While a bend is in force the saved ratio is the real base. Comparing the fader with the bent
  // tempo would make pickup judge it by a passing offset.
  const double current = tempo_before_bend[i].value_or(tel.tempo_ratio);
  const double engine_pos = curves::tempo_position(current, range);
  double hw = unit(r.value);
  // Positions in the detent all mean ratio 1, which tempo_position places at exactly 0.5. Snapping
  // makes both sides agree: 0.503 is 0.006 from the centre in bipolar units and becomes 0.5.
  if (std::abs(2.0 * hw - 1.0) <= curves::kTempoDeadZone) hw = 0.5;
  const auto [apply, a] = apply_pickup(r.device_id, deck, PickupControl::Tempo, 0, hw, engine_pos, !r.soft_takeover);
  if (!apply) return;
  const double ratio = curves::tempo_ratio(a, range);
  // During a bend the saved base must follow the fader, or the next movement would be compared
  // with the earlier tempo.
  if (tempo_before_bend[i]) tempo_before_bend[i] = ratio;
  tel.tempo_ratio = ratio;
  pending_commands.emplace_back(EngineCommand::SetTempo{deck, ratio});
}

// Index 0 is the shared effect level for the decks of the selected channel; any other index
// addresses a slot of the request's deck and does nothing without one.
void HardwareEngine::dispatch_fx_knob(const DispatchRequest& r) {
  const float c = unit(r.value);
  const FxSlotType type = fx_type_of(beat_fx_type);
  const auto& fx = state.feedback.fx_active;
  if (r.target.index == 0) {
    // The level is kept even while the effect is off, because dispatch_fx_toggle switches on with
    // it.
    beat_fx_level = c;
    const std::uint8_t selected = r.deck ? static_cast<std::uint8_t>(*r.deck) : 255;
    // The present on/off flag is sent along, so turning the knob changes the level without
    // switching the effect.
    for (const DeckId d : beat_fx_target_decks(beat_fx_channel, selected)) {
      pending_commands.emplace_back(EngineCommand::SetFx{d, 0, type, c, fx[deck_slot(d)][0]});
    }
  } else if (r.deck) {
    const std::uint8_t k = r.target.index;
    pending_commands.emplace_back(
        EngineCommand::SetFx{*r.deck, k, type, c, fx[deck_slot(*r.deck)][std::min<std::size_t>(k, 3)]});
  }
}

void HardwareEngine::dispatch_fx_toggle(const DispatchRequest& r) {
  const FxSlotType type = fx_type_of(beat_fx_type);
  auto& fx = state.feedback.fx_active;
  if (r.target.index == 0) {
    const std::uint8_t selected = r.deck ? static_cast<std::uint8_t>(*r.deck) : 255;
    const auto targets = beat_fx_target_decks(beat_fx_channel, selected);
    // One active target is enough to turn everything off, so a mixed state takes one press to
    // clear and a second to switch all targets on.
    const bool any_on = std::any_of(targets.begin(), targets.end(), [&](DeckId d) { return fx[deck_slot(d)][0]; });
    // Decks that are not targets get an off command too, which clears an effect left from an
    // earlier channel choice. With A on and only B targeted, one press turns B on and A off.
    for (const DeckId d : {DeckId::A, DeckId::B}) {
      const bool on = !any_on && contains(targets, d);
      fx[deck_slot(d)][0] = on;
      pending_commands.emplace_back(EngineCommand::SetFx{d, 0, type, on ? beat_fx_level : 0.0f, on});
    }
  } else if (r.deck) {
    const std::uint8_t k = r.target.index;
    // A reference, so that the flip below is stored in the feedback state and not in a local copy.
    bool& slot = fx[deck_slot(*r.deck)][std::min<std::size_t>(k, 3)];
    slot = !slot;
    pending_commands.emplace_back(EngineCommand::SetFx{*r.deck, k, type, slot ? beat_fx_level : 0.0f, slot});
  }
}

// Performs the built-in effect of a target that has passed the gate. Most button kinds act on the
// press alone, while Cue, HotCue, Shift, FaderTouch and PadAction also need the release. State is
// written here together with the queued command, so the next request already sees it.
void HardwareEngine::perform_action(const DispatchRequest& r, bool script_took_jog) {
  auto& fb = state.feedback;
  auto& tel = state.telemetry;
  const TK kind = r.target.kind;
  const std::uint8_t index = r.target.index;
  const bool press = r.pressed;
  const bool jump = !r.soft_takeover;

  // Targets that need a deck do nothing without one.
  if (!r.deck) {
    switch (kind) {
      case TK::Play: case TK::Cue: case TK::Sync: case TK::Jog: case TK::JogSearch: case TK::TempoFader:
      case TK::VolumeFader: case TK::EqHigh: case TK::EqMid: case TK::EqLow: case TK::Filter: case TK::Trim:
      case TK::LoopToggle: case TK::LoopIn: case TK::LoopOut: case TK::LoopHalve: case TK::LoopDouble:
      case TK::BeatJump: case TK::BeatJumpBack: case TK::BeatJumpForward: case TK::ReloopExit:
      case TK::StemToggle: case TK::StemGain: case TK::PflCue: case TK::LoadDeck:
        return;
      default: break;
    }
  }
  // Kinds that pass the switch above without a deck and use `deck`, such as HotCue, PadAction and
  // PadModeSelect, act on deck A. Those that use r.deck keep the absence visible.
  const DeckId deck = r.deck.value_or(DeckId::A);
  const std::size_t i = deck_slot(deck);
  auto& d = tel.decks[i];

  switch (kind) {
    case TK::Play:
      if (press) {
        // True from on_play_pressed means a cue preview was taken over, so the deck is told to
        // keep playing instead of being toggled to a stop.
        const bool playing = cue.on_play_pressed(deck) ? true : !d.is_playing;
        pending_commands.emplace_back(EngineCommand::PlayPause{deck, playing});
      }
      break;
    case TK::Cue: dispatch_cue(r, deck); break;
    case TK::Sync:
      if (press) pending_commands.emplace_back(EngineCommand::Sync{deck, std::nullopt});
      break;
    case TK::Jog:
    case TK::JogSearch:
      if (!script_took_jog) {
        // Holding Shift turns an ordinary jog into a search, the same as a JogSearch target.
        dispatch_jog_physics(deck, r.ticks, kind == TK::JogSearch || shift_held, r.timestamp_us, r.now_us);
      }
      break;
    case TK::TempoFader: dispatch_tempo_fader(r, deck); break;
    case TK::VolumeFader: {
      // Pickup compares with the double copy, which spares it the rounding of the float one; both
      // are written only once the movement is accepted.
      const auto [apply, a] = apply_pickup(r.device_id, deck, PickupControl::Volume, 0, r.value, fb.volume_f64[i], jump);
      if (!apply) break;
      fb.volume_f64[i] = a;
      fb.volume[i] = static_cast<float>(a);
      pending_commands.emplace_back(EngineCommand::SetChannelFader{deck, static_cast<float>(a)});
      break;
    }
    case TK::Crossfader:
      // The crossfader has no pickup, so its first movement takes effect at once.
      tel.crossfader = unit(r.value);
      pending_commands.emplace_back(EngineCommand::SetCrossfader{tel.crossfader});
      break;
    case TK::EqHigh:
    case TK::EqMid:
    case TK::EqLow: {
      const PickupControl control = kind == TK::EqHigh ? PickupControl::EqHigh
                                    : kind == TK::EqMid ? PickupControl::EqMid : PickupControl::EqLow;
      auto& copy = kind == TK::EqHigh ? fb.eq_high_f64 : kind == TK::EqMid ? fb.eq_mid_f64 : fb.eq_low_f64;
      auto& value = kind == TK::EqHigh ? fb.eq_high : kind == TK::EqMid ? fb.eq_mid : fb.eq_low;
      const auto [apply, a] = apply_pickup(r.device_id, deck, control, 0, r.value, copy[i], jump);
      if (!apply) break;
      copy[i] = a;
      value[i] = static_cast<float>(a);
      // The command carries all three bands, so the two untouched ones are sent again from their
      // stored positions. Moving high to 0.75 with the others at 0.5 sends +6, 0 and 0 dB.
      pending_commands.emplace_back(EngineCommand::SetEq{deck, static_cast<float>(curves::eq_db(fb.eq_high_f64[i])),
                                                         static_cast<float>(curves::eq_db(fb.eq_mid_f64[i])),
                                                         static_cast<float>(curves::eq_db(fb.eq_low_f64[i]))});
      break;
    }
    case TK::Filter: {
      const auto [apply, a] = apply_pickup(r.device_id, deck, PickupControl::Filter, 0, r.value, fb.filter_f64[i], jump);
      if (!apply) break;
      fb.filter_f64[i] = a;
      fb.filter[i] = static_cast<float>(a);
      pending_commands.emplace_back(EngineCommand::SetFilter{deck, static_cast<float>(2.0 * a - 1.0)});
      break;
    }
    case TK::Trim: {
      const auto [apply, a] = apply_pickup(r.device_id, deck, PickupControl::Trim, 0, r.value, fb.trim_f64[i], jump);
      if (!apply) break;
      fb.trim_f64[i] = a;
      fb.trim[i] = static_cast<float>(a);
      // The stored state stays a knob position, as pickup needs; only the command gets the linear
      // gain, so 0.5 is sent as 1.0.
      pending_commands.emplace_back(EngineCommand::SetTrim{deck, static_cast<float>(curves::trim_gain(a))});
      break;
    }
    case TK::HotCue: {
      // The index is capped at 7 on press and release alike, so the pad erased is the one
      // inserted.
      const auto pad = std::min<std::uint8_t>(index, 7);
      if (press) {
        held_pads.insert({deck, pad});
        fb.hot_cue_set[i][pad] = true;
      } else {
        held_pads.erase({deck, pad});
      }
      break;
    }
    case TK::HotCueClear:
      if (press) {
        const auto pad = std::min<std::uint8_t>(index, 7);
        fb.hot_cue_set[i][pad] = false;
        // A clear is announced as a HotCue press on the Shift layer, whatever layer the request
        // resolved to.
        emit_controller_event(r.device_id, r.transport, deck, ControllerLayer::Shift,
                              {ControllerControlKind::HotCue, pad}, 1.0f, 0, std::nullopt, r.timestamp_us);
      }
      break;
    case TK::LoopToggle: case TK::LoopIn: case TK::LoopOut: case TK::LoopHalve: case TK::LoopDouble:
    case TK::BeatJump: case TK::BeatJumpBack: case TK::BeatJumpForward: case TK::ReloopExit:
      if (press) queue_ui(ui_event::LoopControl{deck, loop_action(kind)});
      break;
    case TK::SamplerPad:
      if (press) {
        fb.sampler_lit[std::min<std::size_t>(index, 15)] = true;
        // Half strength and above plays at full velocity; softer hits keep their own value, so 0.3
        // stays 0.3.
        const float velocity = r.value >= 0.5f ? 1.0f : std::max(r.value, 0.0f);
        pending_commands.emplace_back(EngineCommand::TriggerSampler{index, velocity});
      }
      break;
    case TK::StemToggle:
      if (press) {
        const auto s = std::min<std::size_t>(index, 5);
        // A stem above half gain is muted and any other goes to full, so a stem set to 0.3 by a
        // fader becomes 1.0.
        const float gain = d.stem_gains[s] > 0.5f ? 0.0f : 1.0f;
        d.stem_gains[s] = gain;
        pending_commands.emplace_back(EngineCommand::SetStemGain{deck, static_cast<StemRole>(s), gain});
      }
      break;
    case TK::StemGain: {
      const auto s = std::min<std::uint8_t>(index, 5);
      const auto [apply, a] = apply_pickup(r.device_id, deck, PickupControl::StemGain, s, r.value, d.stem_gains[s], jump);
      if (!apply) break;
      d.stem_gains[s] = static_cast<float>(a);
      pending_commands.emplace_back(EngineCommand::SetStemGain{deck, static_cast<StemRole>(s), static_cast<float>(a)});
      break;
    }
    case TK::FxKnob: dispatch_fx_knob(r); break;
    case TK::FxToggle:
      if (press) dispatch_fx_toggle(r);
      break;
    case TK::FxSelect:
      if (press) {
        // Adding 6 modulo 7 is one step back: with Shift type 0 goes to 6, without it 6 goes to 0.
        // The inner modulo brings a larger stored code into range first.
        beat_fx_type = static_cast<std::uint8_t>((beat_fx_type % 7 + (shift_held ? 6 : 1)) % 7);
        queue_ui(ui_event::FxControl{r.deck, shift_held ? "FxSelectPrev" : "FxSelect"});
        emit_active_beat_fx_state();
      }
      break;
    case TK::FxBeatLeft:
    case TK::FxBeatRight:
      if (press) queue_ui(ui_event::FxControl{r.deck, kind == TK::FxBeatLeft ? "FxBeatLeft" : "FxBeatRight"});
      break;
    case TK::PflCue:
      if (press) {
        d.pfl_enabled = !d.pfl_enabled;
        pending_commands.emplace_back(EngineCommand::SetHeadphonePfl{deck, d.pfl_enabled});
      }
      break;
    case TK::BrowseEncoder:
      if (r.ticks != 0) queue_ui(ui_event::BrowseStep{r.ticks});
      break;
    case TK::LoadDeck:
      if (press) pending_commands.emplace_back(EngineCommand::LoadTrack{deck, "selected", ""});
      break;
    case TK::StageVisualsToggle:
      if (press) queue_ui(ui_event::StageVisualsToggle{});
      break;
    case TK::Shift:
      if (press) {
        // Shift is tracked per device and key, because several Shift buttons can be down at once.
        held_controls.insert({r.device_id, r.key});
        shift_held = true;
        fb.shift_held = true;
      } else {
        held_controls.erase({r.device_id, r.key});
        // Shift ends with the last held button: with one down on each of two controllers,
        // releasing the first changes nothing.
        if (held_controls.empty()) release_shift();
      }
      break;
    case TK::CueMix:
    case TK::CueVolume:
      (kind == TK::CueMix ? fb.cue_mix : fb.cue_volume) = unit(r.value);
      queue_ui(ui_event::CueMixChanged{fb.cue_mix, fb.cue_volume});
      break;
    case TK::MasterVolume:
      fb.master_volume = unit(r.value);
      queue_ui(ui_event::MasterVolumeChanged{fb.master_volume});
      break;
    case TK::ShowmanCycle:
      if (press) {
        const auto [mode, release] = showman.cycle_mode();
        // cycle_mode may ask for Shift to be released, which is done before the new mode is
        // announced.
        if (release) release_shift();
        fb.showman_lock_active = mode != ShowmanLockMode::Off;
        queue_ui(ui_event::ShowmanModeChanged{mode});
      }
      break;
    case TK::FaderTouch:
      // Both edges are passed on. When the target names a deck, the touch also counts as a hand on
      // that deck's platter.
      feedback_for(r.device_id).on_fader_touch(index, press, r.now_us);
      if (r.deck) jog.set_platter_touch(*r.deck, press);
      break;
    case TK::AutoDjToggle:
      if (press) {
        // The flag is flipped at once, and showman_gate reads it for the next request.
        tel.active_auto_set = !tel.active_auto_set;
        if (tel.active_auto_set) {
          pending_commands.emplace_back(EngineCommand::RunAutoSet{contracts::TransitionStyle::Smooth, 60});
        } else {
          pending_commands.emplace_back(EngineCommand::StopAutoSet{});
        }
      }
      break;
    case TK::MixNow:
      if (press) queue_ui(ui_event::MixNowTriggered{});
      break;
    case TK::PadModeSelect:
      if (press) {
        // Capping the index before the cast means a large one selects StemFx instead of a value
        // beyond it.
        const auto mode = static_cast<PadMode>(std::min<std::uint8_t>(index, enum_code(PadMode::StemFx)));
        set_deck_pad_mode(deck, mode);
        queue_ui(ui_event::PadModeChanged{deck, mode});
      }
      break;
    case TK::PadAction: {
      std::optional<float> loop;
      // The loop length is passed only while a loop is active, so the handler can tell no loop
      // from a length.
      if (d.active_loop) loop = d.active_loop->beats;
      // Presses and releases both go to the handler, and what it returns is applied like any other
      // pad command.
      apply_pad_command(pad_modes.handle_pad(deck, index, press, shift_held, r.value, loop));
      break;
    }
    case TK::HyperMove:
      if (press) {
        const auto action = static_cast<HyperAction>(std::min<std::uint8_t>(index, enum_code(HyperAction::SteerRescue)));
        queue_ui(ui_event::HyperMoveTriggered{r.deck, action});
      }
      break;
    case TK::AiLiveCycle:
      if (press) {
        fb.ai_live_active = !fb.ai_live_active;
        queue_ui(ui_event::AiLiveCycle{});
      }
      break;
    case TK::AiLiveMix:
      fb.ai_live_mix = unit(r.value);
      queue_ui(ui_event::AiLiveMix{fb.ai_live_mix});
      break;
    case TK::TapTempo:
      if (press) queue_ui(ui_event::TapTempo{r.deck});
      break;
    case TK::DeckLayerToggle:
      if (press) {
        // B and D belong to the right side; A, C and a request without a deck switch the left
        // side.
        const bool right = r.deck == DeckId::B || r.deck == DeckId::D;
        bool& alt = right ? right_deck_alt : left_deck_alt;
        alt = !alt;
        queue_ui(ui_event::DeckLayerToggled{static_cast<std::uint8_t>(right ? 1 : 0), alt});
      }
      break;
  }
}

}  // namespace kavrel::hw
