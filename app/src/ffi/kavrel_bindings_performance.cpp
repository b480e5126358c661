// The deck performance members of KavrelBindings: thin wrappers over one engine export each that
// clamp their inputs, do nothing without an engine (or without an optional export) and mostly
// drop the engine's status.
#include <cmath>
#include <exception>

#include "ffi/binding_errors.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/transport_bindings.h"

namespace kavrel::app {

namespace {
// The limits passed in this file all lie within 0..255, so the cast never wraps.
std::uint8_t byteIn(int x, int lo, int hi) { return static_cast<std::uint8_t>(clampIndex(x, lo, hi)); }
float floatIn(double x, double lo, double hi) { return static_cast<float>(clampHigh(x, lo, hi)); }
}  // namespace

// The table's entry when the engine and that export are there; null otherwise.
#define KAVREL_EXPORT_OR_RETURN(name, ...) \
  if (!hasEngine() || table_->name == nullptr) return __VA_ARGS__;

// The limited ratio goes to the engine at once, even while a load is pending, so the track now on
// the deck changes too. Use setTempoForLoadedTrack when it must not.
void KavrelBindings::setTempo(int deck, double ratio) {
  if (!hasEngine()) return;
  const std::uint8_t d = deckByte(deck);
  const double r = clampHigh(ratio, 0.5, 2.0);
  // Kept for the replay after a pending load, and as what the deck shows while that settles.
  DeckPendingLoadSync& record = pending_[d];
  // Settling counts here as well as pending, unlike in setPitchCents and setKeyLock, which record
  // just while a load is pending.
  if (record.pending || record.settling) record.queuedTempo = r;
  (void)table_->set_tempo(handle_, d, r);
}

// While a load is pending this stores the ratio and makes no engine call: 2.5 is queued as 2.0 and
// the playing track is untouched.
void KavrelBindings::setTempoForLoadedTrack(int deck, double ratio) {
  if (!hasEngine()) return;
  const std::uint8_t d = deckByte(deck);
  DeckPendingLoadSync& record = pending_[d];
  // A deck that is settling but no longer pending goes through setTempo, which both records the
  // ratio and sends it.
  if (!record.pending) {
    setTempo(deck, ratio);
    return;
  }
  // Meant for the new track: the old one, which may be on air and stays when the load fails,
  // keeps its ratio.
  record.queuedTempo = clampHigh(ratio, 0.5, 2.0);
}

void KavrelBindings::setPitchCents(int deck, double cents) {
  if (!hasEngine()) return;
  // Also the new track's while a load is pending (the engine keeps a deck's pitch over a swap).
  DeckPendingLoadSync& record = pending_[deckByte(deck)];
  // The cents are queued unrounded and without a limit; the engine gets them as float.
  if (record.pending) record.queuedPitchCents = cents;
  (void)table_->set_pitch_cents(handle_, deckByte(deck), static_cast<float>(cents));
}

void KavrelBindings::setKeyLock(int deck, bool on) {
  KAVREL_EXPORT_OR_RETURN(set_key_lock)
  DeckPendingLoadSync& record = pending_[deckByte(deck)];
  // The macro above returns first when the export is absent, so in that case nothing is queued
  // either.
  if (record.pending) record.queuedKeyLock = on;
  (void)table_->set_key_lock(handle_, deckByte(deck), on);
}

// A range below 6 percent is raised to 6, so 4 crosses as 6.
void KavrelBindings::setTempoRange(int deck, double percent) {
  KAVREL_EXPORT_OR_RETURN(set_tempo_range)
  (void)table_->set_tempo_range(handle_, deckByte(deck), floatIn(percent, 6, 100));
}

void KavrelBindings::setStemGain(int deck, int stem, double gain) {
  // All three inputs are converted before the engine check, so the conversions run even when no
  // engine is there.
  const std::uint8_t d = deckByte(deck);
  const std::uint8_t s = byteIn(stem, 0, 5);
  const float g = floatIn(gain, 0, 2);
  if (!hasEngine()) return;
  (void)table_->set_stem_gain(handle_, d, s, g);
}

// Slot, effect and amount cross as given (the bytes keep their low bits).
void KavrelBindings::setFx(int deck, int slot, int effect, bool enabled, double amount) {
  if (!hasEngine()) return;
  (void)table_->set_fx(handle_, deckByte(deck), static_cast<std::uint8_t>(slot), static_cast<std::uint8_t>(effect),
                       static_cast<float>(amount), enabled);
}

bool KavrelBindings::setFxOwned(int deck, int slot, int effect, bool enabled, int owner, double amount) {
  if (!hasEngine()) return false;
  // Without the owner-aware export the call falls back to setFx. The owner is then dropped, slot,
  // effect and amount go unlimited, and true means no more than that the call was passed on, since
  // setFx discards the status.
  if (table_->set_fx_owned == nullptr) {
    setFx(deck, slot, effect, enabled, amount);
    return true;
  }
  // On this path true means the engine returned status 0. The export takes the amount before the
  // enabled flag and the owner last, unlike this method's parameters.
  return table_->set_fx_owned(handle_, deckByte(deck), byteIn(slot, 0, 2), byteIn(effect, 0, 6), floatIn(amount, 0, 1),
                              enabled, byteIn(owner, 0, 3)) == 0;
}

// Slot and owner get the same limits as in setFxOwned, so an out-of-range pair releases what it
// claimed: slot 5 is claimed as 2 and released as 2.
void KavrelBindings::releaseFxOwner(int deck, int slot, int owner) {
  KAVREL_EXPORT_OR_RETURN(release_fx_owner)
  (void)table_->release_fx_owner(handle_, deckByte(deck), byteIn(slot, 0, 2), byteIn(owner, 0, 3));
}

// The velocity is not limited, and the export takes it before the touching flag.
void KavrelBindings::scratchMove(int deck, bool touching, double velocity) {
  if (!hasEngine()) return;
  (void)table_->scratch_move(handle_, deckByte(deck), static_cast<float>(velocity), touching);
}

// The export takes touching before moving, the reverse of this method. Both are bool, so a swap
// would compile silently. The last argument is fixed at 1.0.
void KavrelBindings::pushScratchGesture(int deck, bool moving, bool touching, double value) {
  KAVREL_EXPORT_OR_RETURN(scratch_gesture)
  (void)table_->scratch_gesture(handle_, deckByte(deck), touching, moving, value, 1.0);
}

void KavrelBindings::setDvsSilentCue(bool on) {
  KAVREL_EXPORT_OR_RETURN(set_dvs_silent_cue)
  (void)table_->set_dvs_silent_cue(handle_, 0, on);
}

// The state is masked to its low five bits, not limited: 33 (0x21) becomes 1, where a clamp would
// give 31. The deck comes last in the export.
void KavrelBindings::setAiLayerState(int deck, int state, double gainDb) {
  KAVREL_EXPORT_OR_RETURN(set_ai_layer_state)
  (void)table_->set_ai_layer_state(handle_, static_cast<std::uint8_t>(state & 0x1F), floatIn(gainDb, -24, 12),
                                   deckByte(deck));
}

// The export wants action before boundary and targetBeat before value, the opposite of the order
// here, and the compiler cannot catch a mix-up. The three integers are cast without limits, so a
// stemSlot of -1 crosses as 255. False covers a missing engine, a missing export and a refusal by
// the engine alike.
bool KavrelBindings::queuePreTrigger(int deck, int boundary, int action, bool flag, int stemSlot, double value,
                                     double targetBeat) {
  KAVREL_EXPORT_OR_RETURN(queue_pre_trigger, false)
  return table_->queue_pre_trigger(handle_, deckByte(deck), static_cast<std::uint8_t>(action),
                                   static_cast<std::uint8_t>(boundary), targetBeat, value,
                                   static_cast<std::uint8_t>(stemSlot), flag) == 0;
}

void KavrelBindings::clearPreTriggers(int deck) {
  KAVREL_EXPORT_OR_RETURN(clear_pre_triggers)
  (void)table_->clear_pre_triggers(handle_, deckByte(deck));
}

// -1 stands for no engine or no export, which keeps it apart from a real count of 0.
std::int64_t KavrelBindings::deckPreTriggerFiredCount(int deck) const {
  KAVREL_EXPORT_OR_RETURN(deck_pre_trigger_fired_count, -1)
  return static_cast<std::int64_t>(table_->deck_pre_trigger_fired_count(handle_, deckByte(deck)));
}

// -1 marks a missing engine or export, so callers must test for it before using the result as a
// time.
double KavrelBindings::deckPlaybackElapsedS(int deck) const {
  KAVREL_EXPORT_OR_RETURN(deck_playback_elapsed_s, -1)
  return table_->deck_playback_elapsed_s(handle_, deckByte(deck));
}

double KavrelBindings::deckShadowPlayheadS(int deck) const {
  KAVREL_EXPORT_OR_RETURN(deck_shadow_playhead_s, -1)
  return table_->deck_shadow_playhead_s(handle_, deckByte(deck));
}

// The pad is limited to 0..63, but the level crosses as given, unlike in setSamplerPadConfig,
// which holds it to 0..2.
void KavrelBindings::triggerSampler(int pad, double level) {
  if (!hasEngine()) return;
  (void)table_->trigger_sampler(handle_, byteIn(pad, 0, 63), static_cast<float>(level));
}

// Pad 255 stops every pad.
void KavrelBindings::stopSamplerPad(int pad) {
  // The upper limit is 255 instead of the 63 used by the other pad calls, so that the stop-all
  // value gets through. Anything larger is limited to it: 300 stops every pad.
  KAVREL_EXPORT_OR_RETURN(sampler_stop)
  (void)table_->sampler_stop(handle_, byteIn(pad, 0, 255));
}

void KavrelBindings::setSamplerPadLoop(int pad, bool on) {
  KAVREL_EXPORT_OR_RETURN(sampler_set_loop)
  (void)table_->sampler_set_loop(handle_, byteIn(pad, 0, 63), on);
}

// The export takes the level before the mode and the loop flag last.
void KavrelBindings::setSamplerPadConfig(int pad, int mode, bool loop, double level) {
  KAVREL_EXPORT_OR_RETURN(sampler_set_config)
  (void)table_->sampler_set_config(handle_, byteIn(pad, 0, 63), floatIn(level, 0, 2), byteIn(mode, 0, 16), loop);
}

// Both pairs are reversed on the way to the export: loop goes before cueSend, and trimBeats before
// bpm. Each pair shares a type, so keep the order when editing.
void KavrelBindings::configureSamplerSlot(int pad, bool cueSend, bool loop, double bpm, double trimBeats) {
  KAVREL_EXPORT_OR_RETURN(sampler_configure_slot)
  (void)table_->sampler_configure_slot(handle_, byteIn(pad, 0, 63), loop, cueSend, static_cast<float>(trimBeats),
                                       static_cast<float>(bpm));
}

bool KavrelBindings::loadSamplerWav(int pad, const QString& path) {
  KAVREL_EXPORT_OR_RETURN(sampler_load_wav, false)
  // A NUL-terminated copy that lives until the call returns.
  const QByteArray utf8 = resolveNativeTrackUri(path).toUtf8();
  // False means no engine, no export or a nonzero status; the caller cannot tell which.
  return table_->sampler_load_wav(handle_, byteIn(pad, 0, 63), utf8.constData()) == 0;
}

void KavrelBindings::setSamplerMasterLevel(double level) {
  KAVREL_EXPORT_OR_RETURN(sampler_set_level)
  (void)table_->sampler_set_level(handle_, floatIn(level, 0, 2));
}

// The four wrappers over transport operations swallow every failure.
namespace {
// The callables below call transport() themselves, so its throw for a missing engine happens
// inside the try as well. Exceptions not derived from std::exception still pass through.
template <class F>
void ignoringFailures(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
  }
}
}  // namespace

void KavrelBindings::setSamplerPadSyncQuantize(int pad, bool sync, double bpm) {
  if (!isAvailable()) return;
  // The second argument is fixed at true; the caller chooses just sync and bpm.
  ignoringFailures([&] { transport().setSamplerSyncQuantize(pad, true, sync, bpm); });
}

void KavrelBindings::captureDeckLoopToSamplerPad(int deck, int pad, double beats) {
  // Deck, pad and beats are handed on without limits here, and a failed capture looks the same to
  // the caller as a successful one.
  if (!isAvailable()) return;
  ignoringFailures([&] { transport().captureDeckLoopToSampler(deck, pad, beats); });
}

void KavrelBindings::setMicVoiceFxMask(int mask) {
  if (!isAvailable()) return;
  ignoringFailures([&] { transport().setMicVoiceFxMask(mask); });
}

void KavrelBindings::setMicControlSafe(int controlMask) {
  if (!isAvailable()) return;
  // The mask comes from the caller, while the second value is fixed at 1.0.
  ignoringFailures([&] { transport().setMicControl(controlMask, 1.0); });
}

// Only the time varies; the arguments 0, 1 and 0.0 around it are fixed.
void KavrelBindings::armMixPointLink(double time) {
  KAVREL_EXPORT_OR_RETURN(arm_mix_point_link)
  (void)table_->arm_mix_point_link(handle_, 0, 1, time, 0.0);
}

void KavrelBindings::disarmMixPointLink() {
  KAVREL_EXPORT_OR_RETURN(disarm_mix_point_link)
  (void)table_->disarm_mix_point_link(handle_);
}

// Swing stops at 0.35, so 0.5 crosses as 0.35. The 0.72 is fixed and cannot be set through this
// method.
void KavrelBindings::setPatternPlayer(bool on, int kit, double swing) {
  KAVREL_EXPORT_OR_RETURN(set_pattern_player)
  (void)table_->set_pattern_player(handle_, on, byteIn(kit, 0, 3), 0.72f, floatIn(swing, 0, 0.35));
}

// The grid is 8 rows by 16 steps. An index outside it is moved to the edge, not dropped, so row 9
// writes to row 7.
void KavrelBindings::setPatternStep(int row, int step, double velocity) {
  KAVREL_EXPORT_OR_RETURN(set_pattern_step)
  (void)table_->set_pattern_step(handle_, byteIn(row, 0, 7), byteIn(step, 0, 15), floatIn(velocity, 0, 1));
}

// Row and step have the same limits as in setPatternStep, so one pair of indices reaches the same
// cell in both.
void KavrelBindings::setPatternStepProb(int row, int step, double probability) {
  KAVREL_EXPORT_OR_RETURN(pattern_set_step_prob)
  (void)table_->pattern_set_step_prob(handle_, byteIn(row, 0, 7), byteIn(step, 0, 15), floatIn(probability, 0, 1));
}

// The coordinates are limited and sent even when active is false.
void KavrelBindings::setXyFxPad(bool active, double x, double y) {
  KAVREL_EXPORT_OR_RETURN(set_xy_fx_pad)
  (void)table_->set_xy_fx_pad(handle_, active, floatIn(x, 0, 1), floatIn(y, 0, 1));
}

#undef KAVREL_EXPORT_OR_RETURN

// Clears what is queued for the target deck once telemetry shows that the copied track is really
// there. On a mismatch it throws and leaves the pending record as it was, so a caller can try
// again with newer telemetry.
void KavrelBindings::confirmDeckCopy(int targetDeck, const DeckTelemetry& telemetry, const QString& trackId) {
  // The index is checked and refused here, not passed through deckByte, so a wrong number cannot
  // clear another deck's record.
  if (targetDeck < 0 || targetDeck >= static_cast<int>(pending_.size()))
    throw IndexRangeError(QStringLiteral("deck"), targetDeck, 0, static_cast<long long>(pending_.size()) - 1);
  // The id is first put into its native form, because the telemetry id is compared with it byte
  // for byte. The array must outlive the string_view made from it below.
  const QByteArray expected = expectedNativeTrackId(trackId).toUtf8();
  if (telemetry.loaded &&
      telemetry.trackId.view() == std::string_view(expected.constData(), static_cast<std::size_t>(expected.size()))) {
    // Anything still queued belonged to an earlier load, and replaying it would alter the copied
    // track.
    pending_[static_cast<std::size_t>(targetDeck)].cancelAll();
    return;
  }
  throw StateError("A matching loaded deck is required to confirm a copy");
}

}  // namespace kavrel::app
