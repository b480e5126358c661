// Mixer and effect setters: each checks its values and queues one record.
#include <algorithm>

#include "core/rt_records.h"
#include "mixer/output_section.h"
#include "ffi/engine_handle.h"
#include "kavrel/engine.h"

namespace {

using kavrel::engine::MixerOutputBytes;
using kavrel::engine::RtAudioCommand;
using kavrel::engine::RtKind;
using namespace kavrel::engine::ffi;
namespace out = kavrel::engine;

// A trim is a linear factor, and 12 dB is 10^(12/20), about 3.981. The bound itself is accepted.
constexpr float kMaxTrim = 3.9810717f;  // +12 dB
// Slots run from 0 to 2. Both the plain and the owned effect setters refuse a higher one.
constexpr std::uint8_t kLastFxSlot = 2;
// Used in two ways: kavrel_engine_set_fx refuses a higher effect, kavrel_engine_set_fx_owned
// lowers it to this value.
constexpr std::uint8_t kLastFxEffect = 6;
// A higher owner is not refused but stored as 0.
constexpr std::uint8_t kLastFxOwner = 3;

// In the records built by hand below, the setters' own values start at byte 9 after a deck record
// and at byte 8 after a global one. Floats go on multiples of four, so small fields may leave
// unused bytes before them.
RtAudioCommand deck_rec(RtKind kind, std::uint8_t deck) { return RtAudioCommand::for_deck(kind, deck); }
RtAudioCommand global(RtKind kind) { return RtAudioCommand::of(kind); }
// Both bounds are inclusive, so 0 and kMaxTrim are valid trims. NaN and infinities fail.
bool in(float v, float lo, float hi) { return is_finite(v) && v >= lo && v <= hi; }

// The ranges of the output section are not written in this file: the message judges itself through
// is_valid, and the verdict goes along with it to the push.
std::int32_t output_command(KavrelEngineHandle* h, const MixerOutputBytes& m) {
  return push_output_command(h, m, m.is_valid());
}
std::int32_t output_value(KavrelEngineHandle* h, std::uint8_t tag, float v) {
  return output_command(h, MixerOutputBytes::make_value(tag, v));
}
// The raw byte is judged, not the normalised flag: 2 would build a message meaning "on", but 2 <=
// 1 is false, so the message is marked invalid.
std::int32_t output_flag(KavrelEngineHandle* h, std::uint8_t tag, std::uint8_t on) {
  return push_output_command(h, MixerOutputBytes::make_flag(tag, on != 0), on <= 1);
}

}  // namespace

extern "C" {

// ---- output family: a null handle answers -1 first ----

KAVREL_EXPORT int32_t kavrel_engine_set_trim(KavrelEngineHandle* h, uint8_t deck, float gain) noexcept {
  // Arguments are evaluated before the call, so the record is built even for a bad deck or a NaN
  // gain; the condition only decides whether it may be queued. Record builders used this way must
  // therefore cope with any input.
  return push_handle_first(h, deck_ok(deck) && in(gain, 0.0f, kMaxTrim),
                           kavrel::engine::rt::set_trim(deck, gain));
}
KAVREL_EXPORT int32_t kavrel_engine_set_channel_fader(KavrelEngineHandle* h, uint8_t deck, float level) noexcept {
  // Unlike the trim, a fader cannot go above unity: 1.0 passes and 1.01 is refused.
  return push_handle_first(h, deck_ok(deck) && in(level, 0.0f, 1.0f),
                           kavrel::engine::rt::set_channel_fader(deck, level));
}
KAVREL_EXPORT int32_t kavrel_engine_set_fader_curve(KavrelEngineHandle* h, uint8_t deck, uint8_t curve) noexcept {
  // Four curves, 0 to 3, are accepted per deck; the crossfader's own curve setter below stops at
  // 2.
  return push_handle_first(h, deck_ok(deck) && curve <= 3,
                           deck_rec(RtKind::SetFaderCurve, deck).put<std::uint8_t>(9, curve));
}
KAVREL_EXPORT int32_t kavrel_engine_set_auto_gain_target(KavrelEngineHandle* h, uint8_t deck, uint8_t target) noexcept {
  return push_handle_first(h, deck_ok(deck) && target <= 3,
                           deck_rec(RtKind::SetAutoGainTarget, deck).put<std::uint8_t>(9, target));
}
KAVREL_EXPORT int32_t kavrel_engine_set_crossfader_assign(KavrelEngineHandle* h, uint8_t deck, uint8_t side) noexcept {
  // Three sides, 0 to 2, are accepted; the byte is stored as given and its meaning is left to the
  // reader of the record.
  return push_handle_first(h, deck_ok(deck) && side <= 2,
                           deck_rec(RtKind::SetCrossfaderAssign, deck).put<std::uint8_t>(9, side));
}
KAVREL_EXPORT int32_t kavrel_engine_set_crossfader_reverse(KavrelEngineHandle* h, uint8_t reverse) noexcept {
  // Takes a byte rather than a bool, so values above 1 are refused instead of being read as true.
  return push_handle_first(h, reverse <= 1, global(RtKind::SetCrossfaderReverse).put<std::uint8_t>(8, reverse));
}
KAVREL_EXPORT int32_t kavrel_engine_set_crossfader_contour(KavrelEngineHandle* h, float contour) noexcept {
  return push_handle_first(h, in(contour, 0.0f, 1.0f), global(RtKind::SetCrossfaderContour).put<float>(8, contour));
}
KAVREL_EXPORT int32_t kavrel_engine_set_crossfader_cut_in(KavrelEngineHandle* h, float cut_in) noexcept {
  // The range is much narrower than the contour's: 0 to 0.1 inclusive, so 0.5 is refused here but
  // valid there.
  return push_handle_first(h, in(cut_in, 0.0f, 0.1f), global(RtKind::SetCrossfaderCutIn).put<float>(8, cut_in));
}
KAVREL_EXPORT int32_t kavrel_engine_clear_clip(KavrelEngineHandle* h, uint8_t deck) noexcept {
  return push_handle_first(h, deck_ok(deck), deck_rec(RtKind::ClearClip, deck));
}
KAVREL_EXPORT int32_t kavrel_engine_set_cue_mix(KavrelEngineHandle* h, float mix) noexcept {
  // No check is visible here because output_command asks the message itself. The tag selects which
  // output setting the value belongs to, and so does the tag in the other output setters.
  return output_value(h, out::kCueMix, mix);
}
KAVREL_EXPORT int32_t kavrel_engine_set_split_cue(KavrelEngineHandle* h, uint8_t on) noexcept {
  // Goes through output_flag, so any byte other than 0 or 1 is refused.
  return output_flag(h, out::kSplitCue, on);
}
KAVREL_EXPORT int32_t kavrel_engine_set_headphone_gain(KavrelEngineHandle* h, float gain) noexcept {
  return output_value(h, out::kHeadphoneGain, gain);
}
KAVREL_EXPORT int32_t kavrel_engine_set_sampler_cue(KavrelEngineHandle* h, uint8_t on) noexcept {
  return output_flag(h, out::kSamplerCue, on);
}
KAVREL_EXPORT int32_t kavrel_engine_set_master_gain(KavrelEngineHandle* h, float gain) noexcept {
  return output_value(h, out::kMasterGain, gain);
}
KAVREL_EXPORT int32_t kavrel_engine_set_master_mono(KavrelEngineHandle* h, uint8_t on) noexcept {
  return output_flag(h, out::kMasterMono, on);
}
KAVREL_EXPORT int32_t kavrel_engine_set_limiter_ceiling(KavrelEngineHandle* h, float ceiling_db) noexcept {
  // The value is in decibels, while the gain setters around it pass theirs on without naming a
  // unit. It takes the same path, and its limits are likewise those of is_valid.
  return output_value(h, out::kLimiterCeiling, ceiling_db);
}
KAVREL_EXPORT int32_t kavrel_engine_set_booth_gain(KavrelEngineHandle* h, float gain) noexcept {
  return output_value(h, out::kBoothGain, gain);
}
KAVREL_EXPORT int32_t kavrel_engine_set_booth_mono(KavrelEngineHandle* h, uint8_t on) noexcept {
  return output_flag(h, out::kBoothMono, on);
}
KAVREL_EXPORT int32_t kavrel_engine_set_booth_eq(KavrelEngineHandle* h, float low_db, float mid_db,
                                                 float high_db) noexcept {
  // The bands go from low to high here, but from high to low in kavrel_engine_set_eq. Swapping
  // them compiles without complaint, since all three are floats.
  return output_command(h, MixerOutputBytes::make_booth_eq(low_db, mid_db, high_db));
}

// ---- value-first family: a bad value answers -2 whatever the handle ----

KAVREL_EXPORT int32_t kavrel_engine_set_crossfader(KavrelEngineHandle* h, float position) noexcept {
  // From here on a position or gain need only be finite; no range is imposed, so 1.5 is queued as
  // it is.
  return push_checked(h, is_finite(position), kavrel::engine::rt::set_crossfader(position));
}
KAVREL_EXPORT int32_t kavrel_engine_set_crossfader_curve(KavrelEngineHandle* h, uint8_t curve) noexcept {
  return push_checked(h, curve <= 2, global(RtKind::SetCrossfaderCurve).put<std::uint8_t>(8, curve));
}
KAVREL_EXPORT int32_t kavrel_engine_set_crossfader_fusion(KavrelEngineHandle* h, uint8_t mode) noexcept {
  // Six modes, 0 to 5, are accepted; 6 and above answer -2.
  return push_checked(h, mode <= 5, global(RtKind::SetCrossfaderFusion).put<std::uint8_t>(8, mode));
}
KAVREL_EXPORT int32_t kavrel_engine_set_eq(KavrelEngineHandle* h, uint8_t deck, float high_db, float mid_db,
                                           float low_db) noexcept {
  // All three bands must be finite, and one bad band refuses the whole call, so a partial
  // equaliser change is not queued.
  return push_checked(h, deck_ok(deck) && is_finite(high_db) && is_finite(mid_db) && is_finite(low_db),
                      kavrel::engine::rt::set_eq(deck, high_db, mid_db, low_db));
}
KAVREL_EXPORT int32_t kavrel_engine_set_eq_mode(KavrelEngineHandle* h, uint8_t deck, uint8_t mode) noexcept {
  return push_checked(h, deck_ok(deck) && mode <= 1, kavrel::engine::rt::set_eq_mode(deck, mode));
}
KAVREL_EXPORT int32_t kavrel_engine_set_stem_gain(KavrelEngineHandle* h, uint8_t deck, uint8_t stem, float gain) noexcept {
  // Stem numbers run from 0 to 5. The gain is tested for being finite only, so values above 1
  // pass.
  return push_checked(h, deck_ok(deck) && stem <= 5 && is_finite(gain),
                      kavrel::engine::rt::set_stem_gain(deck, stem, gain));
}
KAVREL_EXPORT int32_t kavrel_engine_set_deck_gain(KavrelEngineHandle* h, uint8_t deck, float gain) noexcept {
  // The float sits at byte 12, the next multiple of four after byte 9. Whoever reads the record
  // must use the same offset.
  return push_checked(h, deck_ok(deck) && is_finite(gain), deck_rec(RtKind::SetDeckGain, deck).put<float>(12, gain));
}
KAVREL_EXPORT int32_t kavrel_engine_set_filter(KavrelEngineHandle* h, uint8_t deck, float position) noexcept {
  return push_checked(h, deck_ok(deck) && is_finite(position), kavrel::engine::rt::set_filter(deck, position));
}
// The slot is checked here too: the render side indexes its three slots with it.
KAVREL_EXPORT int32_t kavrel_engine_set_fx(KavrelEngineHandle* h, uint8_t deck, uint8_t slot, uint8_t effect,
                                           float amount, bool on) noexcept {
  // An effect above 6 answers -2 here, in contrast to the owned variant, which lowers it.
  return push_checked(h, deck_ok(deck) && slot <= kLastFxSlot && effect <= kLastFxEffect && is_finite(amount),
                      kavrel::engine::rt::set_fx(deck, slot, effect, amount, on));
}
KAVREL_EXPORT int32_t kavrel_engine_set_headphone_pfl(KavrelEngineHandle* h, uint8_t deck, bool on) noexcept {
  return push_checked(h, deck_ok(deck), kavrel::engine::rt::set_headphone_pfl(deck, on));
}
KAVREL_EXPORT int32_t kavrel_engine_set_talkover(KavrelEngineHandle* h, bool on, float depth_db) noexcept {
  // The switch takes byte 8 and the depth byte 12. The depth is checked even when talkover is
  // being turned off, so a NaN refuses that call too.
  return push_checked(h, is_finite(depth_db),
                      global(RtKind::SetTalkover).put<std::uint8_t>(8, on).put<float>(12, depth_db));
}
KAVREL_EXPORT int32_t kavrel_engine_set_fx_owned(KavrelEngineHandle* h, uint8_t deck, uint8_t slot, uint8_t effect,
                                                 float amount, bool on, uint8_t owner) noexcept {
  // Effect and owner are missing from the check because they are corrected while the record is
  // built: effect 9 is stored as 6, and owner 7 as 0. Only the deck, the slot and the amount can
  // refuse the call.
  return push_checked(h, deck_ok(deck) && slot <= kLastFxSlot && is_finite(amount),
                      deck_rec(RtKind::SetFxOwned, deck)
                          .put<std::uint8_t>(9, slot)
                          .put<std::uint8_t>(10, std::min(effect, kLastFxEffect))
                          .put<float>(12, amount)
                          .put<std::uint8_t>(16, on)
                          .put<std::uint8_t>(17, owner > kLastFxOwner ? 0 : owner),
                      kNewerFamilyFault);
}
KAVREL_EXPORT int32_t kavrel_engine_release_fx_owner(KavrelEngineHandle* h, uint8_t deck, uint8_t slot,
                                                     uint8_t owner) noexcept {
  // Owners are mapped just as in kavrel_engine_set_fx_owned, so a caller that set an effect as
  // owner 7 and releases it as owner 7 names owner 0 both times. The owner lies at byte 10 here
  // but at byte 17 there.
  return push_checked(h, deck_ok(deck) && slot <= kLastFxSlot,
                      deck_rec(RtKind::ReleaseFxOwner, deck)
                          .put<std::uint8_t>(9, slot)
                          .put<std::uint8_t>(10, owner > kLastFxOwner ? 0 : owner),
                      kNewerFamilyFault);
}
KAVREL_EXPORT int32_t kavrel_engine_set_club_maximizer(KavrelEngineHandle* h, bool on, float drive, float mix) noexcept {
  // Both floats are checked whatever the switch says, so turning the maximizer off still needs
  // finite numbers.
  return push_checked(h, is_finite(drive) && is_finite(mix),
                      global(RtKind::SetClubMaximizer).put<std::uint8_t>(8, on).put<float>(12, drive).put<float>(16, mix));
}
KAVREL_EXPORT int32_t kavrel_engine_set_xy_fx_pad(KavrelEngineHandle* h, bool active, float x, float y) noexcept {
  // The coordinates are not clamped here; a point outside the pad's area is queued as given.
  return push_checked(h, is_finite(x) && is_finite(y),
                      global(RtKind::SetXyFxPad).put<std::uint8_t>(8, active).put<float>(12, x).put<float>(16, y));
}
KAVREL_EXPORT int32_t kavrel_engine_set_dvs_silent_cue(KavrelEngineHandle* h, uint8_t deck, bool on) noexcept {
  // A bool parameter needs no range check, so the deck alone can make the values invalid. The flag
  // takes byte 9, the first one after the deck record's own part.
  return push_checked(h, deck_ok(deck), deck_rec(RtKind::SetDvsSilentCue, deck).put<std::uint8_t>(9, on));
}
}
