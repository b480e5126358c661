/*
 * Works out the MIDI messages that set a controller's LEDs and drive its motorised controls from
 * engine telemetry and feedback state. For LEDs, tick_leds asks desired_led_values for the full
 * wanted picture, built from the preset's entries and, for one preset id, a fixed program on top,
 * and sends what differs from the last values sent. tick_continuous does the same for positions,
 * but leaves a control alone while a hand is on it or has just moved it. Both record a value as
 * sent when they return its message, so the caller has to deliver what it gets. After reset() the
 * next ticks send afresh.
 */
#include "engine/feedback.h"

#include <algorithm>
#include <cmath>

#include "engine/curves.h"

namespace kavrel::hw {

namespace {

using contracts::DeckTelemetry;
using contracts::EngineTelemetry;
using LedMap = FeedbackEngine::LedMap;

constexpr std::string_view kDdjFlx4 = "ddj-flx4";

// Linear search over a flat list that keeps insertion order. The returned pointer is valid only
// until the next append, which may move the elements.
std::uint8_t* find_led(LedMap& map, const MidiBinding& b) {
  for (auto& [k, v] : map) {
    if (k == b) return &v;
  }
  return nullptr;
}

// Overwrites without condition, so the last write to a binding wins and the binding keeps a single
// entry.
void put_led(LedMap& map, const MidiBinding& b, std::uint8_t v) {
  if (auto* slot = find_led(map, b)) *slot = v;
  else map.emplace_back(b, v);
}

// The tolerance absorbs rounding noise: a ratio of 1.00005 still counts as unity, 1.001 does not.
bool tempo_off_unity(const DeckTelemetry& d) { return std::abs(d.tempo_ratio - 1.0) > 0.0001; }

bool led_lit(const LedStateSource& s, const EngineTelemetry& t, const HardwareFeedbackState& fb) {
  const DeckTelemetry& d = t.decks[deck_slot(s.deck)];
  const std::size_t deck = deck_slot(s.deck);
  switch (s.kind) {
    case LedStateKind::Playing: return d.is_playing;
    case LedStateKind::CuePreview: return d.is_loaded && !d.is_playing;
    case LedStateKind::Sync: return d.is_playing && tempo_off_unity(d);
    case LedStateKind::PflCue: return d.pfl_enabled;
    case LedStateKind::LoopActive: return d.active_loop.has_value();
    // Slots and stems from the preset are capped to the last array element, so hot cue slot 9
    // reads slot 7 instead of running past the end.
    case LedStateKind::HotCueLit: return fb.hot_cue_set[deck][std::min<std::size_t>(s.slot, 7)];
    case LedStateKind::SamplerLit: return fb.sampler_lit[std::min<std::size_t>(s.slot, 15)];
    case LedStateKind::StemActive: return d.stem_gains[std::min<std::size_t>(s.stem, 5)] > 0.05f;
    case LedStateKind::FxActive: return fb.fx_active[deck][std::min<std::size_t>(s.slot, 3)];
    case LedStateKind::ShiftHeld: return fb.shift_held;
    case LedStateKind::AutoDjActive: return t.active_auto_set;
    case LedStateKind::DropSwapArmed: return fb.drop_swap_armed;
    case LedStateKind::ShowmanLockActive: return fb.showman_lock_active;
    case LedStateKind::AiLiveActive: return fb.ai_live_active;
    case LedStateKind::Custom: {
      // A key that nobody has set counts as off; find() avoids adding it to the map.
      const auto it = fb.custom_leds.find(s.key);
      return it != fb.custom_leds.end() && it->second;
    }
  }
  return false;
}

// The fixed LED program of the DDJ-FLX4: transport, pad mode and pad LEDs of decks a and b,
// the beat-clock blink and the meters.
void ddj_flx4_program(LedMap& map, const EngineTelemetry& t, const HardwareFeedbackState& fb) {
  const DeckTelemetry& a = t.decks[0];
  const DeckTelemetry& b = t.decks[1];
  // One deck supplies the beat clock: a if it plays, otherwise b if it plays. With both stopped a
  // is used, but the blink below stays off.
  const DeckTelemetry& clock = a.is_playing ? a : b.is_playing ? b : a;
  double bpm = 124.0;
  // A deck tempo of 40 or less, NaN or infinity leaves the 124 fallback in place. The ratio is
  // limited so that an extreme value cannot make the blink race or stall.
  if (clock.bpm > 40.0 && std::isfinite(clock.bpm)) bpm = clock.bpm * std::clamp(clock.tempo_ratio, 0.5, 2.0);
  // At 120 bpm and ratio 1, a playhead of 10.1 s gives 20.2 beats: beat position 0 of 4, and a
  // fraction of 0.2, which is inside the lit 38 % of the beat. A negative playhead counts as 0, so
  // the beat position stays within 0 to 3.
  const double beats = std::max(0.0, clock.playhead_s) * bpm / 60.0;
  const double whole = std::floor(beats);
  const int beat_pos = static_cast<int>(std::fmod(whole, 4.0));
  const bool blink = (beats - whole) < 0.38 && clock.is_playing;
  const bool auto_dj = t.active_auto_set;
  // True only while the crossfader is away from both ends, that is, during a blend by the auto
  // set.
  const bool gated_auto_dj = auto_dj && t.crossfader > 0.06f && t.crossfader < 0.94f;
  const bool fx0 = fb.fx_active[0][0] || fb.fx_active[1][0];
  const bool effect = fb.fx_active[0][1] || fb.fx_active[1][1] || std::abs(fb.filter[0] - 0.5f) > 0.06f ||
                      std::abs(fb.filter[1] - 0.5f) > 0.06f;
  const bool any_playing = a.is_playing || b.is_playing;
  const bool performance = any_playing && (auto_dj || fb.ai_live_active);
  const auto lit = [](bool on) -> std::uint8_t { return on ? 127 : 0; };
  const auto note = [&](std::uint8_t ch, std::uint8_t n, std::uint8_t v) {
    put_led(map, MidiBinding{MidiMsgType::Note, ch, n}, v);
  };

  // Three displays: dark without an auto set, steady with the crossfader near an end, blinking in
  // between. At 0.5 it blinks, at 0.0 it is steady.
  note(6, 0x00, !auto_dj ? 0 : gated_auto_dj ? lit(blink) : 127);
  note(6, 0x01, effect ? 127 : lit(blink && auto_dj && fb.ai_live_active));
  // With the effect on, the LED is steady while both decks are stopped and follows the beat once
  // one plays; otherwise it would go dark with the stopped clock.
  note(4, 0x47, fx0 ? lit(!(any_playing && !blink)) : 0);
  note(6, 0x63, lit(any_playing));
  note(6, 0x46, lit(a.is_loaded));
  note(6, 0x47, lit(b.is_loaded));

  for (std::uint8_t d = 0; d < 2; ++d) {
    const DeckTelemetry& deck = t.decks[d];
    const float meter = fb.meter[d];
    // Six coarse steps, so a meter that moves within a step produces no new message: 0.5 and 0.6
    // both give 91.
    const std::uint8_t level = meter < 0.08f ? 0 : meter < 0.28f ? 40 : meter < 0.48f ? 69 : meter < 0.68f ? 91
                               : meter < 0.86f ? 111 : 127;
    put_led(map, MidiBinding{MidiMsgType::Cc, d, 0x02}, level);
    // During an auto set a loaded but stopped deck blinks here, while a playing one stays steady.
    note(d, 0x0B, lit(deck.is_playing || (auto_dj && deck.is_loaded && blink)));
    note(d, 0x0C, lit(deck.is_loaded && !deck.is_playing));
    note(d, 0x58, lit((auto_dj && deck.is_loaded) || (deck.is_playing && tempo_off_unity(deck))));
    note(d, 0x54, (auto_dj && deck.is_loaded && !deck.is_playing) ? 127 : lit(deck.pfl_enabled));
    const auto mode = static_cast<PadMode>(fb.pad_mode[d]);
    note(d, 0x1B, lit(mode == PadMode::HotCue));
    note(d, 0x6D, lit(mode == PadMode::BeatLoop));
    note(d, 0x20, lit(mode == PadMode::BeatJump));
    note(d, 0x22, lit(mode == PadMode::Sampler));
    note(d, 0x1E, lit(mode == PadMode::StemFx));

    // Each of these modes has its own block of pad notes; the remaining modes share the block at
    // 0x00. Pad i of a beat loop deck is therefore note 0x10 + i.
    const std::uint8_t base = mode == PadMode::BeatLoop ? 0x10 : mode == PadMode::BeatJump ? 0x20
                              : mode == PadMode::Sampler ? 0x30 : 0x00;
    const std::uint8_t channel = d == 0 ? 7 : 9;
    for (std::uint8_t i = 0; i < 8; ++i) {
      bool flag = false;
      switch (mode) {
        case PadMode::BeatLoop: flag = deck.active_loop.has_value(); break;
        // The sixteen sampler flags are split between the decks: 0 to 7 for the first, 8 to 15 for
        // the second.
        case PadMode::Sampler: flag = fb.sampler_lit[8u * d + i]; break;
        case PadMode::BeatJump: flag = deck.is_playing; break;  // lit while playing, in every display
        default: flag = fb.hot_cue_set[d][i]; break;
      }
      bool on = flag;
      // On a playing deck the first four pads count the beat and the last four show activity. Each
      // condition is combined with flag, so the pad's real state is never hidden by the show.
      if (performance && deck.is_playing) {
        if (i < 4) on = beat_pos == i || flag;
        else if (i == 4) on = fb.ai_live_active || flag;
        else if (i == 5) on = flag || std::abs(fb.eq_low[d] - 0.5f) > 0.08f;
        else if (i == 6) on = effect || flag;
        else on = fx0 || gated_auto_dj || flag;
      } else if (performance) {
        if (mode == PadMode::BeatJump) flag = false;
        // A loaded deck that is not playing shows the other deck's beat as a short flash running
        // over its first four pads.
        on = flag || (i < 4 && blink && beat_pos == i && deck.is_loaded);
      }
      note(channel, static_cast<std::uint8_t>(base + i), lit(on));
    }
  }
}

// Expects v in 0..1, which tick_continuous ensures. For v = 0.5 the four encodings give 64, 8192,
// 22 and 38; the two V-Pot forms cover eleven positions each, 17 to 27 and 33 to 43.
std::uint16_t encode_motor(MotorEncoding enc, double v) {
  const auto clamp16 = [](double x) { return static_cast<std::uint16_t>(std::clamp(std::round(x), 0.0, 65535.0)); };
  switch (enc) {
    case MotorEncoding::SevenBitCc: return clamp16(v * 127.0);
    case MotorEncoding::PitchBend14Bit: return clamp16(v * 16383.0);
    case MotorEncoding::McuVPotBoostCut: return clamp16(std::round(v * 10.0) + 17.0);
    case MotorEncoding::McuVPotFill: return clamp16(std::round(v * 10.0) + 33.0);
  }
  return 0;
}

}  // namespace

// Pitch bend has no controller number, so that field is zeroed. Values are capped to what the
// message type can carry, 14 bits for pitch bend and 7 for the others.
MidiOutMessage MidiOutMessage::of(const MidiBinding& b, std::uint16_t value) {
  if (b.msg_type == MidiMsgType::PitchBend) return {b.msg_type, b.channel, 0, std::min<std::uint16_t>(value, 16383)};
  return {b.msg_type, b.channel, b.number, std::min<std::uint16_t>(value, 127)};
}

// Limits the fields again, since a message can be filled without of(); a data byte above 127 would
// read as a status byte. Pitch bend sends its low seven bits first: 8192 on channel 0 becomes E0
// 00 40. A note with value 0 is a note-on with velocity 0, which MIDI treats as note-off.
std::array<std::uint8_t, 3> MidiOutMessage::bytes() const {
  const auto ch = static_cast<std::uint8_t>(channel & 0x0F);
  switch (type) {
    case MidiMsgType::Note: return {static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(number & 0x7F),
                                    static_cast<std::uint8_t>(std::min<std::uint16_t>(value, 127))};
    case MidiMsgType::Cc: return {static_cast<std::uint8_t>(0xB0 | ch), static_cast<std::uint8_t>(number & 0x7F),
                                  static_cast<std::uint8_t>(std::min<std::uint16_t>(value, 127))};
    case MidiMsgType::PitchBend: {
      const std::uint16_t v = std::min<std::uint16_t>(value, 16383);
      return {static_cast<std::uint8_t>(0xE0 | ch), static_cast<std::uint8_t>(v & 0x7F),
              static_cast<std::uint8_t>(v >> 7)};
    }
  }
  return {};
}

// A slot is either touched or has a release time, not both. tick_continuous compares that time
// with the last input to end the hold-back early.
void FeedbackEngine::on_fader_touch(std::uint8_t slot, bool touched, std::uint64_t now_us) {
  if (touched) {
    touched_faders.insert(slot);
    fader_released_us.erase(slot);
  } else {
    touched_faders.erase(slot);
    fader_released_us[slot] = now_us;
  }
}

void FeedbackEngine::reset() {
  last_led_values.clear();
  last_continuous_values.clear();
  touched_faders.clear();
  last_input_us.clear();
  fader_released_us.clear();
  held_back.clear();
  last_led_refresh_us = 0;
  last_continuous_us = 0;
  last_playing = {};
  // Zeroed times alone would not be enough: with a clock still below the period, the first pass
  // would be skipped. These flags let it run at once.
  led_pass_sent_ = false;
  continuous_ran_ = false;
}

FeedbackEngine::LedMap FeedbackEngine::desired_led_values(const ControllerPreset& preset, const EngineTelemetry& t,
                                                          const HardwareFeedbackState& fb) {
  LedMap map;
  map.reserve(preset.leds.size() + (preset.id == kDdjFlx4 ? 64 : 0));
  for (const PresetLedEntry& e : preset.leds) {
    const bool lit = led_lit(e.state, t, fb);
    std::uint8_t value = lit ? e.on_value : e.off_value;
    if (e.state.kind == LedStateKind::HotCueLit) {
      const std::size_t deck = deck_slot(e.state.deck);
      const std::size_t slot = std::min<std::size_t>(e.state.slot, 7);
      // The hot cue's own colour needs consent from both the entry and the preset, and a known
      // colour; failing one of these, on_value stays.
      if (lit && e.color_velocity && preset.color_velocity && fb.hot_cue_colors[deck][slot]) {
        value = curves::color_velocity(*fb.hot_cue_colors[deck][slot]);
      } else if (!lit && e.dim_value && t.decks[deck].is_loaded) {
        // An empty slot glows dimly only on a loaded deck, so an unloaded deck's pads stay at
        // off_value.
        value = *e.dim_value;
      }
    }
    const MidiBinding b{e.msg_type, e.channel, e.number};
    if (auto* slot = find_led(map, b)) {
      // An earlier lit value survives a later entry that would switch the LED off.
      if (!(*slot != e.off_value && value == e.off_value)) *slot = value;
    } else {
      map.emplace_back(b, value);
    }
  }
  // Has to run after the preset entries, because its values replace theirs for the same binding.
  if (preset.id == kDdjFlx4) ddj_flx4_program(map, t, fb);
  return map;
}

// Without force it sends only changes, at a limited rate; with force it resends the whole picture
// at once, including values the device should already show.
std::vector<MidiOutMessage> FeedbackEngine::tick_leds(const ControllerPreset& preset, const EngineTelemetry& t,
                                                      const HardwareFeedbackState& fb, std::uint64_t now_us,
                                                      bool force) {
  std::vector<MidiOutMessage> out;
  bool changed = false;
  // Runs before the early returns so that last_playing is current after each call. A start or stop
  // on one of the four decks lets the pass run without waiting for the period.
  for (std::size_t d = 0; d < 4; ++d) {
    changed = changed || last_playing[d] != t.decks[d].is_playing;
    last_playing[d] = t.decks[d].is_playing;
  }
  const auto send = [&](const MidiBinding& b, std::uint8_t v) {
    last_led_values[b] = v;
    out.push_back(MidiOutMessage::of(b, v));
  };
  // Preset bindings go out first, in preset order, then those that only the fixed program adds.
  // The set keeps entries that share a binding from sending it twice.
  if (force) {
    last_led_refresh_us = now_us;
    led_pass_sent_ = true;
    const LedMap desired = desired_led_values(preset, t, fb);
    std::unordered_set<MidiBinding> sent;
    for (const PresetLedEntry& e : preset.leds) {
      const MidiBinding b{e.msg_type, e.channel, e.number};
      if (!sent.insert(b).second) continue;
      const auto it = std::find_if(desired.begin(), desired.end(), [&](const auto& kv) { return kv.first == b; });
      send(b, it != desired.end() ? it->second : e.off_value);
    }
    for (const auto& [b, v] : desired) {
      if (sent.insert(b).second) send(b, v);
    }
    return out;
  }
  if (!changed && led_pass_sent_ && now_us - last_led_refresh_us <= kLedPeriodUs) return out;
  last_led_refresh_us = now_us;
  led_pass_sent_ = true;
  for (const auto& [b, v] : desired_led_values(preset, t, fb)) {
    // A binding never sent before counts as different, so its first value goes out even when it is
    // the off value.
    const auto it = last_led_values.find(b);
    if (it == last_led_values.end() || it->second != v) send(b, v);
  }
  return out;
}

float FeedbackEngine::eval_continuous_source(const ContinuousSource& s, const EngineTelemetry& t,
                                             const HardwareFeedbackState& fb) {
  const std::size_t d = deck_slot(s.deck);
  switch (s.kind) {
    case ContinuousKind::VolumeFader: return fb.volume[d];
    case ContinuousKind::TempoFader: {
      // Linear over the deck's own range, so that a ±16 % fader is driven to where it plays.
      const double r = fb.effective_tempo_range(d);
      // Written as a negation so that NaN is caught along with zero and negative ranges; the fader
      // then rests at its centre instead of dividing by zero.
      if (!(r > 0.0)) return 0.5f;
      // With a range of 0.16 and a ratio of 1.08 this is (1.08 - 0.84) / 0.32 = 0.75. Ratios
      // beyond the range stop at the fader's end.
      return static_cast<float>(std::clamp((t.decks[d].tempo_ratio - (1.0 - r)) / (2.0 * r), 0.0, 1.0));
    }
    case ContinuousKind::EqHigh: return fb.eq_high[d];
    case ContinuousKind::EqMid: return fb.eq_mid[d];
    case ContinuousKind::EqLow: return fb.eq_low[d];
    case ContinuousKind::Filter: return fb.filter[d];
    case ContinuousKind::Trim: return fb.trim[d];
    case ContinuousKind::Crossfader: return t.crossfader;
    case ContinuousKind::MasterVolume: return fb.master_volume;
    case ContinuousKind::CueMix: return fb.cue_mix;
    case ContinuousKind::CueVolume: return fb.cue_volume;
    case ContinuousKind::AiLiveMix: return fb.ai_live_mix;
    case ContinuousKind::StemGain: return t.decks[d].stem_gains[std::min<std::size_t>(s.stem, 5)];
    case ContinuousKind::FxKnob: return 0.5f;
    case ContinuousKind::Custom: {
      const auto it = fb.custom_values.find(s.key);
      return it == fb.custom_values.end() ? 0.0f : it->second;
    }
  }
  return 0.0f;
}

std::vector<MidiOutMessage> FeedbackEngine::tick_continuous(const ControllerPreset& preset, const EngineTelemetry& t,
                                                            const HardwareFeedbackState& fb, std::uint64_t now_us,
                                                            bool force) {
  std::vector<MidiOutMessage> out;
  if (preset.motor_feedback == MotorFeedbackMode::Off || preset.continuous.empty()) return out;
  // Force lifts the rate limit and the comparison with the last value, but not the touch hold-back
  // further down.
  if (!force && continuous_ran_ && now_us - last_continuous_us < kContinuousPeriodUs) return out;
  continuous_ran_ = true;
  last_continuous_us = now_us;
  for (const PresetContinuousEntry& e : preset.continuous) {
    const MidiBinding b{e.msg_type, e.channel, e.number};
    const bool touched = e.touch_slot && touched_faders.contains(*e.touch_slot);
    auto input = last_input_us.find(b);
    if (input != last_input_us.end() && e.touch_slot) {
      const auto rel = fader_released_us.find(*e.touch_slot);
      // Letting go at or after the last movement ends the hold-back at once: input at 1000 and
      // release at 1200 free the motor in this pass. Input newer than the release still has to
      // age.
      if (rel != fader_released_us.end() && rel->second >= input->second) {
        last_input_us.erase(input);
        input = last_input_us.end();
      }
    }
    if (input != last_input_us.end()) {
      // A control without touch sensing has only this timer: the motor waits until
      // kTouchHoldBackUs has passed since the last input, so that it does not fight the hand.
      if (touched || now_us - input->second < kTouchHoldBackUs) {
        held_back.insert(b);
        continue;
      }
    } else if (touched) {
      held_back.insert(b);
      continue;
    }
    float v = eval_continuous_source(e.source, t, fb);
    // std::clamp passes NaN through, and converting NaN to an integer is undefined, so it is
    // replaced first.
    v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    const std::uint16_t value = encode_motor(e.encoding, v);
    // After a hold-back the value is sent even if it equals the last one sent, because the hand
    // may have left the control somewhere else.
    const bool released = held_back.erase(b) > 0;
    if (!released && !force) {
      const auto last = last_continuous_values.find(b);
      if (last != last_continuous_values.end()) {
        if (last->second == value) continue;
        // Ignores small steps to spare the motor, except at both ends, which must be reached
        // exactly. The comparison is with the last value sent, so a slow drift adds up until it is
        // large enough to send.
        if (e.encoding == MotorEncoding::PitchBend14Bit && value != 0 && value != 16383 &&
            std::abs(static_cast<int>(value) - static_cast<int>(last->second)) < kPitchBendStep) {
          continue;
        }
      }
    }
    last_continuous_values[b] = value;
    out.push_back(MidiOutMessage::of(b, value));
  }
  return out;
}

}  // namespace kavrel::hw
