// The road of a controller message: bytes, packets and reports to resolved, layered dispatches.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/engine.h"
#include "learn/wizard.h"

namespace kavrel::hw {

namespace {

using TK = TargetKind;
using contracts::EngineCommand;

// Largest distance between a host timestamp and the engine's clock at which the host timestamp is
// still used: one second.
constexpr std::uint64_t kHostClockWindowUs = 1'000'000;

// Gives a learned binding the shape of a preset entry, so that both kinds run through the same
// dispatch path. A deck code of 4 or more leaves the deck empty, and soft takeover follows from
// the target's kind.
PresetMappingEntry learned_as_entry(const MidiBinding& key, ControllerLayer layer, const LearnedEntry& learned) {
  PresetMappingEntry e;
  e.msg_type = key.msg_type;
  e.channel = key.channel;
  e.number = key.number;
  e.layer = layer;
  e.target = learned.target;
  e.soft_takeover = is_continuous_target(learned.target.kind);
  if (learned.deck < 4) e.deck = static_cast<DeckId>(learned.deck);
  return e;
}

// A note counts as pressed from velocity 1, the other two kinds from the middle of their range: a
// control change of 63 is released, 64 is pressed.
bool is_pressed(const MidiMessage& m) {
  switch (m.kind) {
    case MidiMessage::Kind::Note: return m.value > 0;
    case MidiMessage::Kind::Cc: return m.value >= 64;
    case MidiMessage::Kind::PitchBend: return m.value >= 8192;
  }
  return false;
}

// to_chars without a format gives the shortest text that reads back as the same double,
// independent of the locale: 0.0625 becomes "0.0625" and 4.0 becomes "4".
std::string shortest(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

// With a user preset, any held control of this device acts as shift; other presets use the
// engine-wide flag. The lookup relies on held_controls being ordered by device first and on a
// default MidiBinding sorting lowest, so that the entry found is the device's first one.
bool HardwareEngine::shift_counts_as_held(const ControllerPreset& preset, std::string_view device_id) const {
  if (preset.origin == "user") {
    const auto it = held_controls.lower_bound({std::string(device_id), MidiBinding{}});
    return it != held_controls.end() && it->first == device_id;
  }
  return shift_held;
}

// Finds the binding of a control by layer first and by source second: within one layer a learned
// binding beats the preset. While shift is held, the Shift layer is tried and then Normal. Without
// shift, Normal is tried first, and a control bound on the Shift layer alone may still answer. The
// result is a copy, so callers can change its target freely.
std::optional<ResolvedBinding> HardwareEngine::resolve_binding(const ControllerPreset& preset,
                                                               std::string_view device_id,
                                                               const MidiBinding& key) const {
  const auto lookup = [&](ControllerLayer layer) -> std::optional<ResolvedBinding> {
    // An entry marked kNotStored does not count as learned, and the search goes on in the preset.
    if (const auto it = learned_bindings.find({key, layer});
        it != learned_bindings.end() && it->second.deck != LearnedEntry::kNotStored) {
      return ResolvedBinding{learned_as_entry(key, layer, it->second), layer, true};
    }
    // If the preset holds duplicates for one control and layer, the first one wins.
    for (const auto& e : preset.mappings) {
      if (e.msg_type == key.msg_type && e.channel == key.channel && e.number == key.number && e.layer == layer) {
        return ResolvedBinding{e, layer, false};
      }
    }
    return std::nullopt;
  };
  if (shift_counts_as_held(preset, device_id)) {
    if (auto r = lookup(ControllerLayer::Shift)) return r;
    return lookup(ControllerLayer::Normal);
  }
  if (auto r = lookup(ControllerLayer::Normal)) return r;
  auto r = lookup(ControllerLayer::Shift);
  if (!r) return r;
  const bool user = preset.origin == "user";
  // An entry that leaves the flag unset needs the hold in a user preset and answers without it in
  // other presets.
  const bool requires_hold = r->entry.shift_requires_hold.value_or(user);
  if (requires_hold) return std::nullopt;
  return r;
}

// Moves A to C and B to D while that side is switched to its alternate deck. An explicit C or D,
// or no deck, comes back unchanged.
std::optional<DeckId> HardwareEngine::side_deck(std::optional<DeckId> deck) const {
  if (!deck) return deck;
  if (*deck == DeckId::A) return left_deck_alt ? DeckId::C : DeckId::A;
  if (*deck == DeckId::B) return right_deck_alt ? DeckId::D : DeckId::B;
  return deck;
}

// Works like side_deck, except that the entry may name its own alternate deck; C and D are the
// fallback.
std::optional<DeckId> HardwareEngine::layered_deck(const PresetMappingEntry& e) const {
  if (!e.deck) return std::nullopt;
  if (*e.deck == DeckId::A) return left_deck_alt ? e.deck_alt.value_or(DeckId::C) : DeckId::A;
  if (*e.deck == DeckId::B) return right_deck_alt ? e.deck_alt.value_or(DeckId::D) : DeckId::B;
  return e.deck;
}

// Presets other than kDdjFlx4Id are raised to the minimum resolution, so a ticks_per_rev of 0 does
// not reach the jog code.
std::uint32_t HardwareEngine::jog_resolution_for(const ControllerPreset& preset) const {
  if (preset.id == kDdjFlx4Id) return 320;
  return std::max<std::uint32_t>(preset.jog.ticks_per_rev, JogPhysics::kMinResolution);
}

FeedbackEngine& HardwareEngine::feedback_for(std::string_view device_id) {
  auto it = feedback_engines.find(device_id);
  if (it == feedback_engines.end()) it = feedback_engines.emplace(std::string(device_id), FeedbackEngine{}).first;
  return it->second;
}

Status HardwareEngine::feed_midi_bytes(std::string_view device_id, std::span<const std::uint8_t> bytes,
                                       std::uint64_t host_timestamp_us, std::uint64_t now_us) {
  // The values are unsigned, so the smaller is subtracted from the larger; the other way round
  // would wrap to a huge gap. A host stamp of 0 counts as absent. With now at 5,000,000, a stamp
  // of 4,200,000 is kept, while 3,900,000 is replaced by now.
  const std::uint64_t gap = host_timestamp_us > now_us ? host_timestamp_us - now_us : now_us - host_timestamp_us;
  const std::uint64_t stamp = host_timestamp_us != 0 && gap <= kHostClockWindowUs ? host_timestamp_us : now_us;
  const auto dev = devices.find(device_id);
  const ControllerTransport transport = dev == devices.end() ? ControllerTransport::UsbMidi : dev->second.transport;
  auto parser = midi_parsers.find(device_id);
  // The parser is created on the device's first bytes and kept, so its state carries over from one
  // call to the next.
  if (parser == midi_parsers.end()) parser = midi_parsers.emplace(std::string(device_id), MidiByteParser{}).first;
  const auto messages = parser->second.feed(bytes, stamp);
  parser->second.realtime.clear();
  return process_midi_batch(device_id, transport, messages, now_us);
}

Status HardwareEngine::feed_ble_midi_packet(std::string_view device_id, std::span<const std::uint8_t> packet,
                                            std::uint64_t timestamp_us) {
  // The codec is kept per device, like the byte parser. A packet that fails to decode returns its
  // error before any of its messages is processed. The timestamp argument becomes the batch's
  // current time, while the messages keep the stamps they got in decoding.
  auto codec = ble_codecs.find(device_id);
  if (codec == ble_codecs.end()) codec = ble_codecs.emplace(std::string(device_id), BleMidiCodec{}).first;
  auto decoded = codec->second.decode_packet(packet);
  codec->second.realtime.clear();
  if (!decoded) return decoded.error();
  return process_midi_batch(device_id, ControllerTransport::BleMidi, decoded.value(), timestamp_us);
}

// Works in two passes: the first classifies each message by its binding, the second runs those
// that coalescing did not skip. The first pass sees the shift and deck state from before the
// batch, so process_message resolves each binding again, after earlier messages may have changed
// that state.
Status HardwareEngine::process_midi_batch(std::string_view device_id, ControllerTransport transport,
                                          std::span<const TimestampedMidiMessage> messages, std::uint64_t now_us) {
  if (messages.empty()) return std::nullopt;
  // The preset is held as a local value for the whole batch, so a message that switches presets
  // does not affect the messages after it here.
  const ControllerPreset preset = active_preset_for_device(device_id);
  std::vector<BatchCoalesceEntry> entries;
  entries.reserve(messages.size());
  for (const auto& tm : messages) {
    const auto& m = tm.message;
    BatchCoalesceEntry e{std::string(device_id), static_cast<std::uint8_t>(m.kind), m.channel,
                         m.kind == MidiMessage::Kind::PitchBend ? static_cast<std::uint8_t>(m.value & 0xFF) : m.number,
                         static_cast<std::uint8_t>(m.value & 0x7F), false, false};
    if (const auto rb = resolve_binding(preset, device_id, MidiBinding::of(m))) {
      const TK k = rb->entry.target.kind;
      e.coalescible = is_continuous_target(k);
      // Bound targets that are neither continuous nor relative, such as buttons, become barriers.
      // A relative message gets neither flag, because it carries a movement rather than a
      // position.
      e.barrier = !e.coalescible && !is_relative_target(k);
    } else {
      // An unbound control change in 32..63 may be the LSB of a fine pair, so it is treated like a
      // continuous value.
      e.coalescible = m.kind == MidiMessage::Kind::Cc && m.number >= 32 && m.number <= 63;
    }
    entries.push_back(std::move(e));
  }
  const auto skip = coalesce_drain_batch(entries, learn_state.kind == LearnState::Kind::Listening);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (!skip[i]) process_message(preset, device_id, transport, messages[i], now_us);
  }
  return std::nullopt;
}

// Returns true when the wizard took the message; the caller then stops, so the control being
// learned does not also trigger its present function. The wizard is told the current mapping and
// whether the control is a fader touch, which it cannot see from the key.
bool HardwareEngine::offer_to_learn(const ControllerPreset& preset, std::string_view device_id,
                                    const MidiBinding& key, std::uint64_t timestamp_us) {
  std::optional<LearnTarget> mapped;
  bool fader_touch = false;
  if (const auto rb = resolve_binding(preset, device_id, key)) {
    mapped = LearnTarget{side_deck(rb->entry.deck), rb->entry.target};
    fader_touch = rb->entry.target.kind == TK::FaderTouch;
  }
  auto next = learn::MidiLearnWizard(learn_state, learned_bindings).on_input(key, mapped, fader_touch, timestamp_us);
  if (!next) return false;
  queue_ui(ui_event::LearnStateUpdated{learn_state});
  return true;
}

// Takes one message through learning, fine pairing, relative decoding and the preset-specific
// rules to a dispatch. Each stage may consume the message, so their order decides who sees it
// first. The binding is resolved after the learning step, since learning can change the bindings.
void HardwareEngine::process_message(const ControllerPreset& preset, std::string_view device_id,
                                     ControllerTransport transport, const TimestampedMidiMessage& tm,
                                     std::uint64_t now_us) {
  const MidiMessage& m = tm.message;
  const MidiBinding key = MidiBinding::of(m);
  const bool ddj = preset.id == kDdjFlx4Id;

  if (learn_state.kind == LearnState::Kind::Listening && offer_to_learn(preset, device_id, key, tm.timestamp_us)) return;

  auto rb = resolve_binding(preset, device_id, key);

  DispatchRequest req;
  req.device_id = std::string(device_id);
  req.transport = transport;
  req.key = key;
  req.timestamp_us = tm.timestamp_us;
  req.now_us = now_us;

  if (m.kind == MidiMessage::Kind::Cc) {
    const bool continuous = rb && is_continuous_target(rb->entry.target.kind);
    const auto fine = fine_pairs.process_cc(device_id, m.channel, m.number, static_cast<std::uint8_t>(m.value),
                                            tm.timestamp_us, preset.id == kGenericId, continuous, rb.has_value());
    using FK = FineOutcome::Kind;
    // A held MSB is dispatched later, together with its LSB; a dropped LSB has no partner to
    // refine.
    if (fine.kind == FK::HoldMsb || fine.kind == FK::DropLsb) return;
    if (fine.kind == FK::Fine) {
      // The message in hand is the LSB, but the binding belongs to the MSB controller. When
      // controller 33 completes a pair, the lookup, request key and input time all use controller
      // 1.
      const MidiBinding msb_key{MidiMsgType::Cc, m.channel, fine.controller};
      const auto msb = resolve_binding(preset, device_id, msb_key);
      if (!msb) return;
      req.key = msb_key;
      req.resolved_layer = msb->resolved_layer;
      req.deck = layered_deck(msb->entry);
      req.target = msb->entry.target;
      if (msb->learned && shift_held) {
        if (req.target.kind == TK::Jog) req.target.kind = TK::JogSearch;
        else if (req.target.kind == TK::HotCue) req.target.kind = TK::HotCueClear;
      }
      feedback_for(device_id).last_input_us[msb_key] = now_us;
      req.value = static_cast<float>(fine.value / 16383.0);
      req.fourteen_bit = true;
      req.raw_14bit = fine.value;
      // Pressed starts at the middle of the 14-bit range, matching the pitch bend rule in
      // is_pressed.
      req.pressed = fine.value >= 8192;
      req.soft_takeover = msb->entry.soft_takeover;
      dispatch_target(req);
      return;
    }
  }

  // Without a binding the message ends here, except for notes of the kDdjFlx4Id preset, some of
  // which have built-in functions.
  if (!rb) {
    if (ddj && m.kind == MidiMessage::Kind::Note) ddj_unbound_note(device_id, transport, m, tm.timestamp_us);
    return;
  }

  req.soft_takeover = rb->entry.soft_takeover;
  req.target = rb->entry.target;
  req.resolved_layer = rb->resolved_layer;
  req.deck = layered_deck(rb->entry);
  // Shift changes what a learned jog or hot cue does: search instead of jog, clear instead of
  // trigger. The change is made in the request, so the stored binding keeps its target.
  if (rb->learned && shift_held) {
    if (req.target.kind == TK::Jog) req.target.kind = TK::JogSearch;
    else if (req.target.kind == TK::HotCue) req.target.kind = TK::HotCueClear;
  }

  const TK kind = req.target.kind;
  if (is_relative_target(kind) && m.kind == MidiMessage::Kind::Cc) {
    // The guess about the encoder's format is kept per device and control. The entry's mode seeds
    // it on first use; afterwards the existing guess stays and is fed each new value. A message
    // that yields no ticks is not dispatched.
    auto guess = relative_guesses.try_emplace({std::string(device_id), key}, rb->entry.relative_mode).first;
    const auto ticks = guess->second.observe(static_cast<std::uint8_t>(m.value));
    if (!ticks) return;
    req.ticks = *ticks;
  }

  // Records the movement so that the continuous feedback can hold back and does not push against
  // the user's hand.
  if (is_continuous_target(kind)) feedback_for(device_id).last_input_us[key] = now_us;

  if ((kind == TK::Jog || kind == TK::JogSearch) && req.deck) {
    // The resolution belongs to the deck, while devices with different jogs can drive the same
    // deck, so it is set again before each jog dispatch. The touch rule must also run before the
    // dispatch, which then sees the updated jog state.
    jog.set_resolution(*req.deck, jog_resolution_for(preset));
    if (ddj && m.kind == MidiMessage::Kind::Cc) ddj_jog_rule(m, *req.deck);
  }

  // This call can rewrite req.target as well as consume the note, so it has to come before the
  // dispatch.
  if (ddj && m.kind == MidiMessage::Kind::Note && req.deck && !ddj_bound_note(m, *req.deck, req.target)) return;

  req.pressed = is_pressed(m);
  // Both scales map the full range to 0..1: a control change of 127 and a pitch bend of 16383 each
  // give 1.0.
  switch (m.kind) {
    case MidiMessage::Kind::Note:
    case MidiMessage::Kind::Cc: req.value = static_cast<float>(m.value / 127.0); break;
    case MidiMessage::Kind::PitchBend:
      req.value = static_cast<float>(m.value / 16383.0);
      req.fourteen_bit = true;
      req.raw_14bit = m.value;
      break;
  }
  dispatch_target(req);
}

// Handles notes that have no binding, by channel: 0 and 1 for deck controls, 4 for the effect
// channel choice, 7 to 10 for the pads. Other channels and notes have no effect.
void HardwareEngine::ddj_unbound_note(std::string_view device_id, ControllerTransport transport,
                                      const MidiMessage& m, std::uint64_t timestamp_us) {
  const std::uint8_t ch = m.channel;
  const std::uint8_t n = m.number;
  const bool pressed = m.value > 0;
  std::optional<DeckId> side;
  // Channels 0, 7 and 8 belong to the left side, 1, 9 and 10 to the right. The branches below that
  // dereference side admit just these channels, and a new channel there needs a side here first.
  if (ch == 0 || ch == 7 || ch == 8) side = left_deck_alt ? DeckId::C : DeckId::A;
  if (ch == 1 || ch == 9 || ch == 10) side = right_deck_alt ? DeckId::D : DeckId::B;
  const auto event = [&](std::optional<DeckId> deck, ControllerLayer layer, ControllerControl control, float value) {
    emit_controller_event(device_id, transport, deck, layer, control, value, 0, std::nullopt, timestamp_us);
  };

  if (ch <= 1) {
    const DeckId deck = *side;
    auto& fb = state.feedback;
    if (n == 54) {
      const bool vinyl = fb.vinyl_mode[deck_slot(deck)];
      jog.set_vinyl_mode(deck, vinyl);
      if (vinyl) {
        // On release the velocity is read before the touch ends, and ScratchMove hands it on with
        // the release. A press starts from 0. Any scheduled decay is cancelled, so that it cannot
        // act on the new state.
        const double velocity = pressed ? 0.0 : jog.current_scratch_velocity(deck);
        jog.set_platter_touch(deck, pressed);
        scratch_decay_due[deck_slot(deck)].reset();
        pending_commands.emplace_back(EngineCommand::ScratchMove{deck, static_cast<float>(velocity), pressed});
      } else {
        jog.set_touching(deck, false);
        jog.drop_scratch(deck);
      }
    } else if (n == 96 && pressed) {
      double current = fb.tempo_range[deck_slot(deck)];
      // The stock 0.08 stands for the default range, as in effective_tempo_range, so the step
      // starts from the range really in use.
      if (std::abs(current - 0.08) <= 1e-9) current = fb.default_tempo_range;
      static constexpr double kSteps[] = {0.06, 0.08, 0.10, 0.16, 0.5};
      double next = 0.10;
      for (std::size_t i = 0; i < std::size(kSteps); ++i) {
        // The smallest gap between steps is 0.02, so a tolerance of 0.005 matches at most one.
        // From 0.08 the next is 0.10, from 0.5 it wraps to 0.06, and a range outside the list goes
        // to 0.10.
        if (std::abs(current - kSteps[i]) < 0.005) {
          next = kSteps[(i + 1) % std::size(kSteps)];
          break;
        }
      }
      fb.tempo_range[deck_slot(deck)] = next;
      event(deck, ControllerLayer::Shift, {ControllerControlKind::Sync, 0}, static_cast<float>(next));
    } else if ((n == 30 || n == 107 || n == 105 || n == 111) && pressed) {
      const bool stem = n == 30 || n == 107;
      const PadMode mode = stem ? PadMode::StemFx : PadMode::PitchPlay;
      // Each of the four notes gets its own index, 28 to 31, so listeners can tell apart two
      // buttons that choose the same mode.
      const std::uint8_t index = n == 30 ? 28 : n == 107 ? 29 : n == 105 ? 30 : 31;
      set_deck_pad_mode(deck, mode);
      queue_ui(ui_event::PadModeChanged{deck, mode});
      event(deck, ControllerLayer::Normal, {ControllerControlKind::HotCue, index}, 1.0f);
    }
    return;
  }

  if (ch == 4) {
    if (!pressed || (n != 16 && n != 17 && n != 20)) return;
    // Notes 16, 17 and 20 select channel 0, 1 and 2. The first two report deck A and B whatever
    // the alternate deck state; the third reports no deck.
    beat_fx_channel = n == 16 ? 0 : n == 17 ? 1 : 2;
    const std::optional<DeckId> deck = n == 16 ? std::optional(DeckId::A) : n == 17 ? std::optional(DeckId::B)
                                                                                    : std::nullopt;
    queue_ui(ui_event::FxControl{deck, n == 16 ? "FxChannelA" : n == 17 ? "FxChannelB" : "FxChannelMaster"});
    emit_active_beat_fx_state();
    return;
  }

  if (ch < 7 || ch > 10) return;
  const DeckId deck = *side;
  const ControllerLayer layer = (ch == 8 || ch == 10) ? ControllerLayer::Shift : ControllerLayer::Normal;
  const std::uint8_t slot = n & 7;
  // The low three bits select the length in both note ranges: notes 18 and 82 both give slot 2, so
  // a press sends "LoopRollOn:0.25" and the release "LoopRollOff:0.25".
  if ((n >= 16 && n <= 23) || (n >= 80 && n <= 87)) {
    static constexpr double kRollBeats[] = {0.0625, 0.125, 0.25, 0.5, 1, 2, 4, 8};
    loop_roll_active[deck_slot(deck)] = pressed;
    queue_ui(ui_event::LoopControl{deck, (pressed ? "LoopRollOn:" : "LoopRollOff:") + shortest(kRollBeats[slot])});
  } else if (n >= 64 && n <= 71) {
    event(deck, layer, {ControllerControlKind::HotCue, static_cast<std::uint8_t>(16 + slot)}, pressed ? 1.0f : 0.0f);
  } else if (n >= 112 && n <= 119 && pressed) {
    static constexpr int kUp[] = {4, 5, 6, 7, 0, 1, 2, 3};
    static constexpr int kDown[] = {-4, -3, -2, -1, 0, 1, 2, 3};
    // Note 114 on channel 7 is slot 2: 6 semitones, sent as 600 cents and shown as (6 + 12) / 24 =
    // 0.75. Slot 0 on channel 8 gives -4 semitones, or -400 cents. A release leaves the pitch as
    // it is.
    const int semis = (ch == 7 || ch == 9) ? kUp[slot] : kDown[slot];
    pending_commands.emplace_back(EngineCommand::SetPitchCents{deck, static_cast<float>(semis * 100)});
    event(deck, layer, {ControllerControlKind::HotCue, static_cast<std::uint8_t>(40 + slot)},
          static_cast<float>((semis + 12) / 24.0));
  }
}

// Derives the deck's pad mode from the range of the incoming note, so the engine follows the mode
// chosen on the device. Returns false when the note has been dealt with and must not be
// dispatched.
bool HardwareEngine::ddj_bound_note(const MidiMessage& m, DeckId deck, HardwareTarget& target) {
  const std::uint8_t n = m.number;
  const auto mode = [&] {
    const auto it = pad_modes.find(deck);
    return it == pad_modes.end() ? PadMode::HotCue : it->second;
  };
  if (n >= 96 && n <= 103) {
    if (mode() != PadMode::BeatLoop) set_deck_pad_mode(deck, PadMode::BeatLoop);
  } else if (n >= 32 && n <= 39) {
    if (mode() != PadMode::BeatJump) {
      // A held stem effect or loop roll is released before the mode changes. The new mode goes to
      // both pad_modes and the feedback mirror, which have to agree.
      release_active_stem_fx(deck);
      release_active_loop_roll(deck);
      pad_modes[deck] = PadMode::BeatJump;
      state.feedback.pad_mode[deck_slot(deck)] = enum_code(PadMode::BeatJump);
    }
  } else if (n >= 48 && n <= 55) {
    // Decks A and C use sampler pads 0 to 7, B and D use 8 to 15: note 50 on deck D is pad 10.
    const auto pad = static_cast<std::uint8_t>(((deck == DeckId::B || deck == DeckId::D) ? 8 : 0) + (n & 7));
    // On channels 8 and 10 the press triggers the sampler directly. The release is consumed too,
    // so the bound target sees neither.
    if (m.channel == 8 || m.channel == 10) {
      if (m.value > 0) pending_commands.emplace_back(EngineCommand::TriggerSampler{pad, -1.0f});
      return false;
    }
    if (target.kind == TK::SamplerPad) target.index = pad;
  }
  return true;
}

// Keeps the platter's touch state in step with the controller number of each jog message. With
// vinyl mode off, touch and scratch are cleared and the message acts as a plain jog movement.
void HardwareEngine::ddj_jog_rule(const MidiMessage& m, DeckId deck) {
  const bool vinyl = state.feedback.vinyl_mode[deck_slot(deck)];
  jog.set_vinyl_mode(deck, vinyl);
  if (!vinyl) {
    jog.set_touching(deck, false);
    jog.drop_scratch(deck);
    return;
  }
  const bool playing = state.telemetry.decks[deck_slot(deck)].is_playing;
  // Controller 34 starts a touch just while the deck plays, 35 in either case. The check on
  // touching keeps further ticks from starting the touch again.
  if ((m.number == 34 && playing) || m.number == 35) {
    if (!jog.touching(deck)) jog.set_platter_touch(deck, true);
  } else if (m.number == 33 && jog.touching(deck)) {
    // The velocity must be read before drop_scratch discards the scratch; it then goes out with
    // the release.
    const double velocity = jog.current_scratch_velocity(deck);
    jog.set_touching(deck, false);
    jog.drop_scratch(deck);
    scratch_decay_due[deck_slot(deck)].reset();
    pending_commands.emplace_back(EngineCommand::ScratchMove{deck, static_cast<float>(velocity), false});
  }
}

Status HardwareEngine::feed_hid_report(std::string_view device_id, std::span<const std::uint8_t> report,
                                       std::uint64_t timestamp_us) {
  const ControllerPreset preset = active_preset_for_device(device_id);
  auto fields = hid.parse_report(device_id, preset.hid_reports, report, timestamp_us);
  if (!fields) return fields.error();
  const std::uint8_t report_id = report.empty() ? 0 : report[0];
  // Here a held control of the device selects the Shift layer whatever the preset's origin, unlike
  // shift_counts_as_held.
  const auto held = held_controls.lower_bound({std::string(device_id), MidiBinding{}});
  const ControllerLayer layer =
      held != held_controls.end() && held->first == device_id ? ControllerLayer::Shift : ControllerLayer::Normal;

  for (std::size_t i = 0; i < fields.value().size(); ++i) {
    const DecodedHidField& f = fields.value()[i];
    std::optional<HardwareTarget> target = f.target;
    std::optional<DeckId> deck = f.deck;
    ControllerLayer field_layer = layer;
    if (!preset.hid_mappings.empty()) {
      const auto find = [&](ControllerLayer l) {
        return std::find_if(preset.hid_mappings.begin(), preset.hid_mappings.end(), [&](const HidMappingEntry& e) {
          return e.report_id == report_id && e.field_index == i && e.layer == l;
        });
      };
      // The current layer is tried first, then Normal. A hit replaces the target, deck and layer
      // together; without one the field keeps what its report description gave it.
      auto hit = find(layer);
      if (hit == preset.hid_mappings.end()) hit = find(ControllerLayer::Normal);
      if (hit != preset.hid_mappings.end()) {
        target = hit->target;
        deck = hit->deck;
        field_layer = hit->layer;
      }
    }
    // Comes after the mapping lookup, so the alternate deck applies to decks from either source.
    deck = side_deck(deck);

    DispatchRequest req;
    req.device_id = std::string(device_id);
    req.transport = ControllerTransport::UsbHid;
    // Report fields borrow the MIDI key shape: field 3 of report 1 becomes a note on channel 1
    // with number 3. Fields past 255 share number 255.
    req.key = MidiBinding{MidiMsgType::Note, report_id, static_cast<std::uint8_t>(std::min<std::size_t>(i, 255))};
    req.resolved_layer = field_layer;
    req.deck = deck;
    req.timestamp_us = timestamp_us;
    req.now_us = timestamp_us;
    if (target) req.target = *target;

    switch (f.kind.tag) {
      case HidFieldKindTag::PlatterAngle:
        if (deck) jog.set_resolution(*deck, jog_resolution_for(preset));
        if (target && f.delta != 0) {
          // Ticks are 16 bits wide, so a jump of 40000 is limited to 32767 instead of wrapping to
          // a negative movement.
          req.ticks = static_cast<std::int16_t>(std::clamp<std::int32_t>(f.delta, -32768, 32767));
          req.soft_takeover = true;
          dispatch_target(req);
        }
        break;
      case HidFieldKindTag::PlatterTouch:
      case HidFieldKindTag::Button:
        // The touch state is set on each report, even without a target or a change; the dispatch
        // needs both.
        if (f.kind.tag == HidFieldKindTag::PlatterTouch && deck) jog.set_platter_touch(*deck, f.pressed);
        if (hid.field_changed(device_id, report_id, i, f.raw, 0) && target) {
          req.value = f.normalized;
          req.pressed = f.pressed;
          dispatch_target(req);
        }
        break;
      case HidFieldKindTag::Axis14Bit:
      case HidFieldKindTag::Axis16Bit:
      case HidFieldKindTag::PadPressure:
        if (hid.field_changed(device_id, report_id, i, f.raw, std::nullopt) && target) {
          req.value = f.normalized;
          req.fourteen_bit = true;
          // Rescales to the 14-bit range with rounding: a normalized 0.5 is 8191.5 and becomes
          // 8192. The upper cap keeps the cast to 16 bits from wrapping.
          req.raw_14bit = static_cast<std::uint16_t>(std::min(std::lround(f.normalized * 16383.0), 65535L));
          req.pressed = f.pressed;
          req.soft_takeover = true;
          dispatch_target(req);
        }
        break;
    }
  }
  return std::nullopt;
}

}  // namespace kavrel::hw
