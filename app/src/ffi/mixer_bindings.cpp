/*
 * Turns typed mixer commands into calls on C function pointers looked up by name in the engine
 * library. The constructor resolves the pointers, so a constructed object has its whole table
 * filled. Each setter then asks the handle source for the current engine, checks its arguments,
 * narrows them to the C types and goes through one shared call helper that turns a non-zero status
 * into an exception. The handle is fetched anew per command, so nothing here goes stale when the
 * engine is replaced.
 */
#include "ffi/mixer_bindings.h"

#include <cmath>

#include "ffi/binding_errors.h"

namespace kavrel::app {

QString crossfaderCurveName(KavrelCrossfaderCurve c) {
  switch (c) {
    case KavrelCrossfaderCurve::smooth: return QStringLiteral("smooth");
    case KavrelCrossfaderCurve::club: return QStringLiteral("club");
    case KavrelCrossfaderCurve::cut: return QStringLiteral("cut");
  }
  // Reached when the value matches no enumerator, for instance one cast from an integer such as 7;
  // the name is then a null string.
  return {};
}

QString eqModeName(KavrelEqMode m) {
  // Two-way choice: a value other than stemEq reads as classicIsolator, so unlike the other name
  // functions this one has no empty answer.
  return m == KavrelEqMode::stemEq ? QStringLiteral("stemEq") : QStringLiteral("classicIsolator");
}

QString crossfaderAssignName(CrossfaderAssign a) {
  switch (a) {
    case CrossfaderAssign::a: return QStringLiteral("a");
    case CrossfaderAssign::thru: return QStringLiteral("thru");
    case CrossfaderAssign::b: return QStringLiteral("b");
  }
  return {};
}

// The base class is initialised first, so the message is formatted while operation still holds its
// text; the move into operation_ comes after.
MixerCommandException::MixerCommandException(QString operation, int status)
    : std::runtime_error(QStringLiteral("%1 failed (native status %2)").arg(operation).arg(status).toStdString()),
      operation_(std::move(operation)),
      status_(status) {}

namespace {

// Fn is trusted as given: dlsym yields a bare address, and nothing verifies that the signature in
// the export table matches the engine's C function.
template <class Fn>
Fn resolveMixerExport(const NativeLibrary& library, const char* name) {
  void* address = library.symbol(name);
  if (address == nullptr) throw ArgumentError(std::string("The engine library lacks the export ") + name);
  return reinterpret_cast<Fn>(address);
}

// Finite and within 0..max, both ends included.
float checkedValue(double value, double max) {
  // The finite test is what stops NaN, since both comparisons are false for it. With max 1.0, 1.0
  // passes and 1.01 throws. The check runs on the double, before rounding to float can move the
  // value.
  if (!std::isfinite(value) || value < 0 || value > max)
    throw InvalidValueError(QStringLiteral("value"), value, QStringLiteral("Must be finite in 0..") + shortestDecimal(max));
  return static_cast<float>(value);
}

std::uint8_t flag(bool on) { return on ? 1 : 0; }

}  // namespace

// A missing export throws out of the constructor, so no half-bound object can exist. The macro
// pastes the table name twice: set_trim fills set_trim_ from kavrel_engine_set_trim.
MixerBindings::MixerBindings(const NativeLibrary& library, HandleSource handle) : handle_(std::move(handle)) {
#define KAVREL_MIXER_RESOLVE(name, ...) \
  name##_ = resolveMixerExport<std::int32_t (*)(void*, __VA_ARGS__)>(library, "kavrel_engine_" #name);
  KAVREL_MIXER_EXPORTS(KAVREL_MIXER_RESOLVE)
#undef KAVREL_MIXER_RESOLVE
  // Part of the same family on the engine side; checked for, not kept.
  for (const char* name : {"kavrel_engine_set_booth_eq", "kavrel_engine_play_test_tone", "kavrel_engine_stop_test_tone"})
    (void)resolveMixerExport<void*>(library, name);
}

void* MixerBindings::handle() const {
  // An empty std::function is treated like a source that returns null; calling it would throw
  // std::bad_function_call instead of the StateError callers expect.
  void* h = handle_ ? handle_() : nullptr;
  if (h == nullptr) throw StateError("A live native engine is required for mixer controls");
  return h;
}

// Arguments are passed on exactly as typed by the setter, so each setter must already have
// narrowed them to the C parameter types.
template <class Fn, class... Args>
void MixerBindings::call(const char* label, Fn fn, Args... args) {
  const int status = fn(args...);
  if (status != 0) throw MixerCommandException(QString::fromLatin1(label), status);
}

// Every method: the handle, then the deck, then the value, then the call.

void MixerBindings::setTrim(int deck, double gain) {
  void* h = handle();
  // The deck is checked as an int, before the cast to one byte: 256 would otherwise wrap to 0 and
  // address the first deck.
  checkDeckIndex(deck);
  call("Set trim", set_trim_, h, static_cast<std::uint8_t>(deck), checkedValue(gain, kGainPlus12Db));
}

void MixerBindings::setChannelFader(int deck, double gain) {
  void* h = handle();
  checkDeckIndex(deck);
  call("Set fader", set_channel_fader_, h, static_cast<std::uint8_t>(deck), checkedValue(gain, 1.0));
}

void MixerBindings::setFaderCurve(int deck, ChannelFaderCurve curve) {
  void* h = handle();
  checkDeckIndex(deck);
  // The enumerator's position is the engine code, so fastCut is sent as 2. Reordering the enum
  // would change what the engine receives.
  call("Set fader curve", set_fader_curve_, h, static_cast<std::uint8_t>(deck), static_cast<std::uint8_t>(curve));
}

void MixerBindings::setAutoGainTarget(int deck, ChannelAutoGainTarget target) {
  void* h = handle();
  checkDeckIndex(deck);
  call("Set auto gain", set_auto_gain_target_, h, static_cast<std::uint8_t>(deck), static_cast<std::uint8_t>(target));
}

void MixerBindings::setCrossfaderAssign(int deck, ChannelCrossfaderAssign assign) {
  void* h = handle();
  checkDeckIndex(deck);
  call("Assign crossfader", set_crossfader_assign_, h, static_cast<std::uint8_t>(deck), static_cast<std::uint8_t>(assign));
}

void MixerBindings::setCrossfaderReverse(bool on) { call("Reverse crossfader", set_crossfader_reverse_, handle(), flag(on)); }

void MixerBindings::clearClip(int deck) {
  void* h = handle();
  checkDeckIndex(deck);
  call("Clear clip", clear_clip_, h, static_cast<std::uint8_t>(deck));
}

void MixerBindings::setCrossfaderContour(double contour) {
  void* h = handle();
  call("Set crossfader contour", set_crossfader_contour_, h, checkedValue(contour, 1.0));
}

void MixerBindings::setCrossfaderCutIn(double lag) {
  void* h = handle();
  // The range here is 0..0.1, so 0.1 is accepted and 0.2 throws.
  call("Set cut-in lag", set_crossfader_cut_in_, h, checkedValue(lag, 0.1));
}

void MixerBindings::setCueMix(double mix) {
  void* h = handle();
  call("Set cue mix", set_cue_mix_, h, checkedValue(mix, 1.0));
}

void MixerBindings::setHeadphoneGain(double gain) {
  void* h = handle();
  call("Set headphone gain", set_headphone_gain_, h, checkedValue(gain, kGainPlus6Db));
}

void MixerBindings::setMasterGain(double gain) {
  void* h = handle();
  call("Set master gain", set_master_gain_, h, checkedValue(gain, kGainPlus6Db));
}

void MixerBindings::setBoothGain(double gain) {
  void* h = handle();
  call("Set booth gain", set_booth_gain_, h, checkedValue(gain, kGainPlus6Db));
}

void MixerBindings::setLimiterCeiling(MasterLimiterCeiling ceiling) {
  // checkedValue is not used because ceilings are negative and it would reject them;
  // limiterCeilingDb can yield just -1.0 or -0.3.
  call("Set limiter ceiling", set_limiter_ceiling_, handle(), static_cast<float>(limiterCeilingDb(ceiling)));
}

void MixerBindings::setSplitCue(bool on) { call("Set split cue", set_split_cue_, handle(), flag(on)); }
void MixerBindings::setSamplerCue(bool on) { call("Set sampler cue", set_sampler_cue_, handle(), flag(on)); }
void MixerBindings::setMasterMono(bool on) { call("Set master mono", set_master_mono_, handle(), flag(on)); }
void MixerBindings::setBoothMono(bool on) { call("Set booth mono", set_booth_mono_, handle(), flag(on)); }

}  // namespace kavrel::app
