/*
 * Maps a controller record, by its kind, to commands for the render thread, or to a refusal given
 * as a constant text. Both record entry points run common_refusal first, then send kind 210 to
 * loop_record and the rest to route, which can therefore count on finite values and a known kind.
 * Loop codes alone depend on deck state, passed in as a plain flag. Nothing is kept between calls.
 */
#include "hw_bridge/routing.h"

#include <algorithm>
#include <cmath>

#include "contracts/hw_records.h"
#include "contracts/mixer.h"
#include "core/rt_records.h"

namespace kavrel::engine::routing {

namespace {

using contracts::unexpected;

// 10^(12/20), the highest linear gain that kind 20 accepts.
constexpr double kMaxTrim = 3.981071710586548;  // +12 dB
// The kLast limits are inclusive and tested with `>`: stems 0 to 5 pass, 6 is refused.
constexpr std::uint8_t kLastStem = 5;
constexpr std::uint16_t kLastFxSlot = 3;
constexpr std::uint16_t kLastFxType = 6;
constexpr std::uint16_t kLastSamplerPad = 63;
constexpr std::uint16_t kLastLoopCode = 11;

bool deck_ok(const KavrelHwCommand& r) { return r.deck <= 3; }
// The common checks look at the double only. A finite 1e39 lies beyond the largest float, about
// 3.4e38, and would reach the engine as infinity.
bool fits_f32(double v) { return std::isfinite(static_cast<float>(v)); }
bool on(const KavrelHwCommand& r) { return (r.flags & 1u) != 0; }

// Beats of an auto loop or a roll: the value when it is a loop length the deck takes, else 4.
double loop_beats(double v) { return v >= 0.03125 && v <= 32.0 ? v : 4.0; }
// Beats of a jump: the value when the deck takes it, else 4 beats in the value's direction.
double jump_beats(double v) {
  // The range is tested on the magnitude so that a backward jump keeps its sign: -16 stays -16,
  // -100 becomes -4, and 0 becomes 4.
  const double m = std::fabs(v);
  return m >= 0.125 && m <= 64.0 ? v : std::copysign(4.0, v);
}

// The output section's squared fader law, held under its +6 dB cap: a fader at the top would
// otherwise ask for 2.0, which the output section refuses.
float squared_gain(double v) {
  // A fader at 0.5 gives 2 * 0.25 = 0.5, and unity gain sits near 0.707. Callers have already held
  // v to 0..1.
  const float x = static_cast<float>(v);
  return std::min(contracts::kMaxOutputGain, 2.0f * x * x);
}

TransportCommand transport(std::uint8_t code, bool flag, double a) {
  return TransportCommand{code, static_cast<std::uint8_t>(flag ? 1 : 0), a, 0.0};
}

// The action of a loop code; `looping` is the deck's loop-active flag.
TransportCommand loop_action(std::uint16_t code, double value, bool looping) {
  // Both lengths are worked out up front, though a code uses one at most. Out-of-range beats are
  // replaced, not refused, so a bad length never rejects a loop action.
  const double beats = loop_beats(value);
  const double jump = jump_beats(value);
  switch (code) {
    // A toggle: the same code sends transport code 5 on a looping deck and 2 otherwise. Without
    // telemetry it acts like code 8.
    case 0: return looping ? transport(5, false, beats) : transport(2, false, beats);
    case 1: return transport(0, false, beats);
    case 2: return transport(1, false, beats);
    case 3: return transport(3, false, 0.5);
    case 4: return transport(3, false, 2.0);
    // Code 5 keeps the direction of the value, while 6 and 7 force it. With a value of -8 they
    // give -8, -8 and 8.
    case 5: return transport(11, false, jump);
    case 6: return transport(11, false, -std::fabs(jump));
    case 7: return transport(11, false, std::fabs(jump));
    case 8: return transport(2, false, beats);
    case 9: return looping ? transport(5, false, beats) : transport(6, false, 0.0);
    case 10: return transport(8, true, beats);
    // Callers must have refused codes above kLastLoopCode, or those would land here and act as 11.
    default: return transport(8, false, beats);  // 11
  }
}

// The checks every record passes first.
const char* common_refusal(const KavrelHwCommand& r) {
  // The order decides which reason is reported: an unknown kind that also carries the application
  // flag is refused as unknown.
  if (contracts::command_kind(r) == contracts::HwCommandKind::Unknown) return kUnknownKind;
  if ((r.flags & kAppOnlyFlag) != 0) return kNoEngineTarget;
  // All three values must be finite, even for kinds that read one or none. Later range tests rely
  // on this, since a NaN would pass a test such as `v < 0.0` as false.
  if (!std::isfinite(r.value) || !std::isfinite(r.value2) || !std::isfinite(r.value3)) return kNonFinite;
  return nullptr;
}

// Checks deck and code before loop_action, whose default case accepts any code.
Routed<RtAudioCommand> loop_record(const KavrelHwCommand& r, bool looping) {
  if (!deck_ok(r)) return unexpected(kInvalidDeck);
  if (r.code > kLastLoopCode) return unexpected(kInvalidLoopCode);
  return rt::transport(r.deck, loop_action(r.code, r.value, looping));
}

RtAudioCommand cue_mix(double v) {
  return rt::mixer_output(MixerOutputBytes::make_value(kCueMix, static_cast<float>(v)));
}

// Every kind but the common checks; kind 210 is handled by the callers.
Routed<RtAudioCommand> route(const KavrelHwCommand& r) {
  // In each case the first failing check names the refusal, so reordering checks changes the
  // reported reason.
  const std::uint8_t d = r.deck;
  const double v = r.value;
  switch (r.kind) {
    case 1:
      if (!deck_ok(r)) return unexpected(kInvalidDeck);
      return rt::play_pause(d, on(r));
    case 2:
    case 3:
      // The value is tested before the deck here: a seek to -1 on deck 9 reports kNoRoute, not
      // kInvalidDeck.
      if (!(v >= 0.0)) return unexpected(kNoRoute);
      if (!deck_ok(r)) return unexpected(kInvalidDeck);
      return r.kind == 2 ? rt::seek(d, v) : rt::cue(d, v, on(r));
    case 5:
      if (!(v > 0.0)) return unexpected(kNoRoute);
      if (!deck_ok(r)) return unexpected(kInvalidDeck);
      return rt::set_tempo(d, v);
    case 6:
      // 2400 cents is two octaves, allowed in either direction.
      if (!(std::fabs(v) <= 2400.0)) return unexpected(kNoRoute);
      if (!deck_ok(r)) return unexpected(kInvalidDeck);
      if (!fits_f32(v)) return unexpected(kExceedsF32);
      return rt::set_pitch_cents(d, static_cast<float>(v));
    case 7:
      if (!deck_ok(r)) return unexpected(kInvalidDeck);
      if (!fits_f32(v) || !fits_f32(r.value2) || !fits_f32(r.value3)) return unexpected(kExceedsF32);
      return rt::set_eq(d, static_cast<float>(v), static_cast<float>(r.value2), static_cast<float>(r.value3));
    case 8:
      if (!deck_ok(r)) return unexpected(kInvalidDeck);
      if (r.code > 1) return unexpected(kInvalidEqMode);
      return rt::set_eq_mode(d, static_cast<std::uint8_t>(r.code));
    case 9:
      if (!deck_ok(r)) return unexpected(kInvalidDeck);
      // Must come before the cast to 8 bits, which would turn an index of 256 into stem 0.
      if (r.index > kLastStem) return unexpected(kInvalidStem);
      if (!fits_f32(v)) return unexpected(kExceedsF32);
      return rt::set_stem_gain(d, static_cast<std::uint8_t>(r.index), static_cast<float>(v));
    case 10:
    case 12:
    case 16:
      if (!deck_ok(r)) return unexpected(kInvalidDeck);
      if (!fits_f32(v)) return unexpected(kExceedsF32);
      if (r.kind == 10) return rt::set_channel_fader(d, static_cast<float>(v));
      if (r.kind == 12) return rt::set_filter(d, static_cast<float>(v));
      // Scratch values are held to -8..8 instead of refused, so 20 becomes 8. Kinds 10 and 12 pass
      // their value on unclamped.
      return rt::scratch_move(d, static_cast<float>(std::clamp(v, -8.0, 8.0)), on(r));
    case 11:
      if (!fits_f32(v)) return unexpected(kExceedsF32);
      return rt::set_crossfader(static_cast<float>(v));
    case 13:
      if (!deck_ok(r)) return unexpected(kInvalidDeck);
      if (r.index > kLastFxSlot) return unexpected(kInvalidFxSlot);
      if (r.code > kLastFxType) return unexpected(kInvalidFxType);
      if (!fits_f32(v)) return unexpected(kExceedsF32);
      return rt::set_fx(d, static_cast<std::uint8_t>(r.index), static_cast<std::uint8_t>(r.code), static_cast<float>(v),
                        on(r));
    case 14:
      if (!deck_ok(r)) return unexpected(kInvalidDeck);
      return rt::set_headphone_pfl(d, on(r));
    case 15:
      if (r.index > kLastSamplerPad) return unexpected(kInvalidSamplerPad);
      // The sign selects the action: any value below zero stops the pad and its size is ignored,
      // so this precedes the float check. Zero still triggers.
      if (v < 0.0) return rt::stop_sampler_pad(static_cast<std::uint8_t>(r.index));
      if (!fits_f32(v)) return unexpected(kExceedsF32);
      return rt::trigger_sampler(static_cast<std::uint8_t>(r.index), static_cast<float>(v));
    case 20:
    case 21:
      // Kind 21 ends in the same fader command as kind 10, but refuses values outside 0..1 first.
      if (!(v >= 0.0 && v <= (r.kind == 20 ? kMaxTrim : 1.0))) return unexpected(kNoRoute);
      if (!deck_ok(r)) return unexpected(kInvalidDeck);
      if (!fits_f32(v)) return unexpected(kExceedsF32);
      return r.kind == 20 ? rt::set_trim(d, static_cast<float>(v)) : rt::set_channel_fader(d, static_cast<float>(v));
    case 211:
      if (!(v >= 0.0 && v <= 1.0)) return unexpected(kCueMixRange);
      return cue_mix(v);
    case 212:
      if (!(v >= 0.0 && v <= 1.0)) return unexpected(kNoRoute);
      return rt::mixer_output(MixerOutputBytes::make_value(kMasterGain, squared_gain(v)));
    // Known kinds without a route get kNoRoute, which sets them apart from the application kinds
    // below.
    case 4:
    case 17:
    case 18:
    case 19: return unexpected(kNoRoute);
    default: return unexpected(kNoEngineTarget);  // the other application kinds
  }
}

}  // namespace

// Works without a record, so the common checks do not run. A NaN value still yields a usable
// length, because it fails the range comparisons and falls back to 4 beats.
Routed<TransportCommand> loop_transport_command(std::uint16_t code, double value) {
  if (code > kLastLoopCode) return unexpected(kInvalidLoopCode);
  return loop_action(code, value, false);
}

Routed<RtAudioCommand> engine_command(const KavrelHwCommand& record) {
  if (const char* refusal = common_refusal(record)) return unexpected(refusal);
  if (record.kind == 210) return loop_record(record, false);
  return route(record);
}

Routed<Commands> engine_commands(const KavrelHwCommand& record, const FfiEngineTelemetry& telemetry) {
  if (const char* refusal = common_refusal(record)) return unexpected(refusal);
  // Both slots start as none, so a caller can walk the pair and skip what was not filled.
  Commands out{RtAudioCommand::none(), RtAudioCommand::none()};
  if (record.kind == 210) {
    // The deck test guards the array index. A bad deck reads as not looping and is then refused by
    // loop_record.
    const bool looping = record.deck <= 3 && telemetry.decks[record.deck].loop_active != 0;
    auto one = loop_record(record, looping);
    if (!one) return unexpected(one.error());
    out[0] = *one;
    return out;
  }
  auto first = route(record);
  if (!first) return unexpected(first.error());
  out[0] = *first;
  // A second value outside 0..1 does not refuse the record. With value 0.5 and value2 2.0 only the
  // cue mix is sent.
  if (record.kind == 211 && record.value2 >= 0.0 && record.value2 <= 1.0)
    out[1] = rt::mixer_output(MixerOutputBytes::make_value(kHeadphoneGain, squared_gain(record.value2)));
  return out;
}

}  // namespace kavrel::engine::routing
