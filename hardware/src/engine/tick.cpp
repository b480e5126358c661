// The engine's periodic step: timed states, feedback of every attached device, jog screens and
// the preset scripts' feedback hooks; and the jog dispatch the input path calls.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/curves.h"
#include "engine/engine.h"
#include "engine/jog_display.h"

namespace kavrel::hw {

namespace {

using contracts::DeckTelemetry;
using contracts::EngineCommand;

// Upper bound for round_clamped, so a huge value stays at the largest 32-bit number instead of
// wrapping.
constexpr std::uint32_t kMaxMs = std::numeric_limits<std::uint32_t>::max();
constexpr DeckId kAllDecks[] = {DeckId::A, DeckId::B, DeckId::C, DeckId::D};

// One channel gives deck A and four or more give all decks; everything else, 0 and 3 included,
// gives A and B. The span points at the constant array, so it never dangles.
std::span<const DeckId> deck_set(const ControllerPreset& preset) {
  if (preset.channels == 1) return {kAllDecks, 1};
  if (preset.channels >= 4) return {kAllDecks, 4};
  return {kAllDecks, 2};
}

// Negative times become 0, so a playhead past the end of the track shows no remaining time; 1.5 s
// gives 1500.
std::uint32_t ms(double seconds) { return curves::round_clamped(std::max(seconds, 0.0) * 1000.0, kMaxMs); }

JogScreenFrame screen_frame(DeckId deck, const DeckTelemetry& d) {
  JogScreenFrame f;
  f.deck = deck;
  f.playing = d.is_playing ? 1 : 0;
  f.bpm_x100 = curves::round_clamped(d.bpm * 100.0, kMaxMs);
  f.position_ms = ms(d.playhead_s);
  f.remaining_ms = ms(d.duration_s - d.playhead_s);
  // Hundredths of a beat, so a 4-beat loop is 400 and no loop is 0. The 65535 bound keeps the cast
  // to 16 bits from cutting anything off.
  f.loop_beats_x100 = d.active_loop ? static_cast<std::uint16_t>(curves::round_clamped(d.active_loop->beats * 100.0, 65535))
                                    : 0;
  if (d.camelot_key) f.key_text = d.camelot_key->to_string();
  return f;
}

}  // namespace

std::array<std::uint8_t, 32> HardwareEngine::encode_jog_display_packet(DeckId deck, bool flag) const {
  const DeckTelemetry& d = state.telemetry.decks[deck_slot(deck)];
  JogDisplayTelemetry t;
  // The tempo as heard: 120 BPM at ratio 1.05 is shown as 126, with a pitch of 5 percent.
  t.bpm = d.bpm * d.tempo_ratio;
  t.pitch_percent = static_cast<float>((d.tempo_ratio - 1.0) * 100.0);
  t.remaining_s = static_cast<std::uint16_t>(curves::round_clamped(d.duration_s - d.playhead_s, 65535));
  // The platter turns 0.55555 times a second, about 33.3 rpm: 1 s is 199.998 degrees, and 2 s is
  // 399.996, which wraps to 39.996.
  double angle = std::fmod(0.55555 * d.playhead_s * 360.0, 360.0);
  // fmod keeps the sign of its first argument, so a negative playhead needs lifting into the range
  // from 0 to 360.
  if (angle < 0) angle += 360.0;
  // An infinite or NaN playhead makes fmod answer NaN; the packet then carries 0.
  t.angle_degrees = std::isfinite(angle) ? static_cast<float>(angle) : 0.0f;
  t.loop_beats = d.active_loop ? static_cast<std::uint8_t>(curves::round_clamped(d.active_loop->beats, 64)) : 0;
  for (std::size_t s = 0; s < 4; ++s) {
    // A set bit marks a stem turned down to 0.01 or lower; stems 0 and 2 together add 1 and 4.
    if (d.stem_gains[s] <= 0.01f) t.stem_mask |= static_cast<std::uint8_t>(1u << s);
  }
  const std::string key = d.camelot_key ? d.camelot_key->to_string() : std::string();
  // Shorter keys are padded, so 8A becomes 8, A and a dash, and a missing key becomes three
  // dashes.
  for (std::size_t c = 0; c < 3; ++c) t.key_chars[c] = c < key.size() ? static_cast<std::uint8_t>(key[c]) : '-';
  t.deck = static_cast<std::uint8_t>(deck);
  t.flag0 = d.is_playing;
  t.flag1 = true;
  t.flag2 = flag;
  t.beat_phase = d.phase_norm;
  t.extra = 0;
  return t.encode_packet();
}

// Hands the deck's current settings to the jog model first, because on_jog must judge the ticks by
// them, and then turns the outcome into a command. Bend and seek also change the telemetry copy,
// so a second seek before the next tick starts from the new position; that tick replaces the copy.
void HardwareEngine::dispatch_jog_physics(DeckId deck, std::int16_t ticks, bool search, std::uint64_t timestamp_us,
                                          std::uint64_t now_us) {
  const std::size_t i = deck_slot(deck);
  const auto& fb = state.feedback;
  jog.set_vinyl_mode(deck, fb.vinyl_mode[i]);
  // A touch or scratch left from before vinyl mode was switched off must not reach on_jog.
  if (!fb.vinyl_mode[i]) {
    jog.set_touching(deck, false);
    jog.drop_scratch(deck);
  }
  // clamp lets NaN through, so a non-finite sensitivity is skipped and the jog model keeps its
  // earlier one.
  if (std::isfinite(fb.jog_sensitivity[i])) jog.set_sensitivity(deck, std::clamp(fb.jog_sensitivity[i], 0.25f, 3.0f));
  DeckTelemetry& d = state.telemetry.decks[i];
  const JogOutcome out = jog.on_jog(deck, ticks, d.is_playing, search, d.bpm, timestamp_us, now_us);
  switch (out.kind) {
    case JogOutcome::Kind::None: break;
    case JogOutcome::Kind::Bend: {
      // The base tempo is stored only at the first bend. Later bends start from it too, so with
      // direction 1 and base 1.0 the ratio stays 1.04 instead of growing to 1.0816. The tick
      // restores the base on release.
      if (!tempo_before_bend[i]) {
        // isnormal rejects zero, subnormal, infinite and NaN ratios; the base is then 1.0.
        tempo_before_bend[i] = std::isnormal(d.tempo_ratio) && d.tempo_ratio > 0.0 ? d.tempo_ratio : 1.0;
      }
      const double ratio = std::clamp((1.0 + 0.04 * out.direction) * *tempo_before_bend[i], 0.25, 4.0);
      d.tempo_ratio = ratio;
      pending_commands.emplace_back(EngineCommand::SetTempo{deck, ratio});
      break;
    }
    case JogOutcome::Kind::Seek: {
      const double pos = std::max(d.playhead_s + out.seek_s, 0.0);
      // A seek before the start lands on 0, but max passes on a NaN in its first argument, so that
      // is caught here.
      d.playhead_s = std::isnan(pos) ? 0.0 : pos;
      pending_commands.emplace_back(EngineCommand::Seek{deck, d.playhead_s});
      break;
    }
    case JogOutcome::Kind::Scratch:
      // Each scratch move pushes the first decay step to 24 ms from now, so decay begins only when
      // the moves pause.
      scratch_decay_due[i] = now_us + 24000;
      pending_commands.emplace_back(EngineCommand::ScratchMove{deck, out.velocity, out.touching});
      break;
  }
}

// The order matters: the new telemetry is stored first, the timed states may then correct it and
// queue commands, and the feedback is computed last, so it shows the corrected values.
Status HardwareEngine::tick(const contracts::EngineTelemetry& telemetry, std::uint64_t now_us, bool force) {
  state.telemetry = telemetry;

  if (learn_state.kind == LearnState::Kind::Listening && now_us >= learn_state.deadline_us) {
    // Reset before the event is queued, so the event carries the new state and the deadline cannot
    // fire twice.
    learn_state = LearnState{};
    queue_ui(ui_event::LearnStateUpdated{learn_state});
  }

  // One bit per deck slot: a value of 5 means slots 0 and 2 were released.
  const std::uint8_t released = jog.poll_releases(now_us);
  for (const DeckId deck : kAllDecks) {
    const std::size_t i = deck_slot(deck);
    if (!(released & (1u << i)) || !tempo_before_bend[i]) continue;
    const double ratio = *tempo_before_bend[i];
    // Forgetting the base lets the next bend store a fresh one.
    tempo_before_bend[i].reset();
    state.telemetry.decks[i].tempo_ratio = ratio;
    pending_commands.emplace_back(EngineCommand::SetTempo{deck, ratio});
  }

  for (const DeckId deck : kAllDecks) {
    auto& due = scratch_decay_due[deck_slot(deck)];
    if (!due || now_us < *due) continue;
    // Once the touch has ended, the timer is dropped without a further command.
    if (!jog.touching(deck)) {
      due.reset();
      continue;
    }
    const auto v = jog.decay_scratch(deck, now_us);
    // No velocity yet: ask again in 8 ms.
    if (!v) {
      due = now_us + 8000;
      continue;
    }
    pending_commands.emplace_back(EngineCommand::ScratchMove{deck, *v, true});
    // Decay goes on every 12 ms until a velocity of 0 has been sent, which ends it.
    if (*v != 0.0f) due = now_us + 12000;
    else due.reset();
  }

  // The device table is ordered by id, byte-wise, and nothing below attaches or detaches.
  for (const auto& [id, device] : devices) {
    const auto found = presets.find(device.preset_id);
    const ControllerPreset& preset = found == presets.end() ? fallback_preset : found->second;
    FeedbackEngine& fe = feedback_for(id);
    for (const MidiOutMessage& m : fe.tick_leds(preset, state.telemetry, state.feedback, now_us, force)) {
      queue_midi(id, m);
    }
    for (const MidiOutMessage& m : fe.tick_continuous(preset, state.telemetry, state.feedback, now_us, force)) {
      queue_midi(id, m);
    }
    if (preset.on_jog_screens && device.transport == ControllerTransport::UsbHid) {
      for (const DeckId deck : deck_set(preset)) {
        const DeckTelemetry& d = state.telemetry.decks[deck_slot(deck)];
        if (!d.is_loaded) continue;
        for (auto& report : hid.encode_jog_screen_chunks(id, 16, screen_frame(deck, d), now_us, force)) {
          pending_hid_out.emplace_back(id, std::move(report));
        }
        const auto packet = encode_jog_display_packet(deck, false);
        // The queue holds vectors, so the fixed 32-byte packet is copied into one.
        pending_hid_out.emplace_back(id, std::vector<std::uint8_t>(packet.begin(), packet.end()));
      }
    }
    if (const auto script = scripts.find(device.preset_id); script != scripts.end()) {
      tick_script_feedback(device, preset, script->second, now_us, force);
    }
  }
  return std::nullopt;
}

void HardwareEngine::tick_script_feedback(const ConnectedDevice& device, const ControllerPreset& preset,
                                          const ScriptVm& script, std::uint64_t now_us, bool force) {
  const bool led = script.has_hook(ScriptHook::SetLed);
  const bool motor = script.has_hook(ScriptHook::SetMotorFader);
  const bool screen = script.has_hook(ScriptHook::SetJogScreen);
  if (!led && !motor && !screen) return;
  FeedbackEngine& fe = feedback_for(device.device_id);
  ScriptContext ctx;
  ctx.device_id = device.device_id;
  ctx.shift = shift_held;
  for (const DeckId deck : deck_set(preset)) {
    const std::size_t i = deck_slot(deck);
    const DeckTelemetry& d = state.telemetry.decks[i];
    ctx.deck = static_cast<std::uint8_t>(i);
    ctx.channel = static_cast<std::uint8_t>(i);
    // Used when the preset has no Playing LED for this deck; otherwise the first such entry gives
    // the number.
    ctx.number = 11;
    for (const PresetLedEntry& e : preset.leds) {
      if (e.state.kind == LedStateKind::Playing && e.state.deck == deck) {
        ctx.number = e.number;
        break;
      }
    }
    ctx.value = state.feedback.volume_f64[i];
    ctx.is_playing = d.is_playing;
    ctx.bpm = d.bpm;
    ctx.elapsed_ms = ms(d.playhead_s);
    ctx.remain_ms = ms(d.duration_s - d.playhead_s);
    ctx.key = d.camelot_key ? d.camelot_key->to_string() : std::string();

    if (led) {
      // A hook that fails gives no result, so its writes are skipped and the tick carries on.
      if (auto run = script.run_hook(ScriptHook::SetLed, ctx)) {
        for (const ScriptLedWrite& w : run.value().led_writes) {
          const MidiBinding b{MidiMsgType::Note, w.channel, w.number};
          const auto last = fe.last_led_values.find(b);
          // A value equal to the last one sent is not sent again unless forced. The memory belongs
          // to the device's feedback engine and outlives this call.
          if (!force && last != fe.last_led_values.end() && last->second == w.value) continue;
          fe.last_led_values[b] = w.value;
          queue_midi(device.device_id, MidiOutMessage::of(b, w.value));
        }
      }
    }
    if (motor) {
      if (auto run = script.run_hook(ScriptHook::SetMotorFader, ctx)) {
        for (const ScriptMotorWrite& w : run.value().motor_writes) {
          // clamp would keep a NaN, and converting that to an integer is undefined, so it becomes
          // 0.
          const float v = std::isnan(w.value) ? 0.0f : std::clamp(w.value, 0.0f, 1.0f);
          // The cast cuts the fraction off: 0.5 gives 63.5 and is sent as 63.
          const auto value = static_cast<std::uint16_t>(v * 127.0f);
          const MidiBinding b{MidiMsgType::Cc, w.channel, w.number};
          const auto last = fe.last_continuous_values.find(b);
          if (!force && last != fe.last_continuous_values.end() && last->second == value) continue;
          fe.last_continuous_values[b] = value;
          queue_midi(device.device_id, MidiOutMessage::of(b, value));
        }
      }
    }
    if (screen && d.is_loaded) {
      if (auto run = script.run_hook(ScriptHook::SetJogScreen, ctx)) {
        for (const ScriptJogScreenWrite& w : run.value().jog_screen_writes) {
          JogScreenFrame f;
          // The mask keeps a script's deck number between 0 and 3, so 5 becomes 1.
          f.deck = static_cast<DeckId>(w.deck & 3);
          f.playing = d.is_playing ? 1 : 0;
          f.bpm_x100 = w.value_1;
          f.position_ms = w.value_2;
          f.remaining_ms = w.value_3;
          f.key_text = w.text;
          for (auto& report : hid.encode_jog_screen_chunks(device.device_id, 16, f, now_us, force)) {
            pending_hid_out.emplace_back(device.device_id, std::move(report));
          }
        }
      }
    }
  }
}

}  // namespace kavrel::hw
