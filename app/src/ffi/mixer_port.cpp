/*
 * Translates mixer commands into status codes and telemetry into mixer feedback. Commands covered
 * by the strict bindings run through one guard that maps their exceptions to integers, while the
 * others call KavrelBindings directly and return its status, after a channel test where they take
 * a channel. In the other direction, feedback builds derived observables over the hub's four deck
 * holders and its master holder, converting raw engine readings into mixer terms.
 */
#include "ffi/mixer_port.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ffi/binding_errors.h"
#include "ffi/kavrel_bindings.h"
#include "state/telemetry/telemetry_hub.h"

namespace kavrel::app {

// Combines the same four fields that operator== compares, so equal values hash equally; a field
// added to one must be added to the other.
std::size_t MixerChannelFeedback::hash() const {
  std::size_t seed = hashCombine(trimDb.hash(), faderGain.hash());
  seed = hashCombine(seed, pfl.hash());
  return hashCombine(seed, eqMode.hash());
}

MixerFeedback::MixerFeedback(std::vector<Channel> channels, Crossfader crossfader)
    : channels_(std::move(channels)), crossfader_(std::move(crossfader)) {
  // Tests the member, because the parameter has already been moved from and would report no
  // channels.
  if (channels_.size() != 4) throw ArgumentError("Mixer feedback requires four channels");
}

// Gain 1 gives 0 dB, 0.5 about -6.02 and 2 about +6.02. A negative gain gives NaN, so callers must
// screen it out.
double gainToDb(double gain) {
  if (gain == 0) return -std::numeric_limits<double>::infinity();
  return 20 * std::log(gain) / std::log(10.0);
}

namespace {

// Runs a strict mixer call: 0 when it completes, the native status of a refusal, -2 for a bad
// argument, -1 without an engine.
template <class F>
int guarded(KavrelBindings& bindings, F&& call) {
  // Without an engine the answer is known before the call (no error is built and thrown).
  if (bindings.engineHandle() == nullptr) return -1;
  // The three caught types are the expected failures; other exceptions pass through to the caller.
  // StateError stays covered although the handle was tested above, since the strict setter fetches
  // the handle again itself.
  try {
    call(bindings.mixer());
    return 0;
  } catch (const MixerCommandException& e) {
    return e.status();
  } catch (const ArgumentError&) {
    return -2;
  } catch (const StateError&) {
    return -1;
  }
}

// Channels outside a..d never reach the engine (a forgiving setter would move them to deck d).
bool validChannel(int channel) { return channel >= 0 && channel <= 3; }

}  // namespace

int NativeMixerPort::setFader(int channel, double gain) {
  return guarded(bindings_, [&](MixerBindings& m) { m.setChannelFader(channel, gain); });
}

int NativeMixerPort::setTrimDb(int channel, double db) {
  double gain = 0;
  // Minus infinity skips the range test and keeps gain 0, which means silence. Other values are
  // validated before the engine is consulted, so 13 dB answers -2 even with no engine.
  if (!(std::isinf(db) && db < 0)) {
    if (std::isnan(db) || db < -24 || db > 12) return -2;
    // The clamp matters at the top end: 12 dB gives 3.98107170553, just above kGainPlus12Db at
    // 3.9810717, and the strict setter would refuse it.
    gain = std::clamp(std::pow(10.0, db / 20), 0.0, kGainPlus12Db);
  }
  const int status = guarded(bindings_, [&](MixerBindings& m) { m.setTrim(channel, gain); });
  // Noted after acceptance, so a refused trim leaves no trace. The requested dB is passed on,
  // minus infinity included, not the gain derived from it.
  if (status == 0) bindings_.noteTrimSet(channel, db);
  return status;
}

int NativeMixerPort::setEq(int channel, double highDb, double midDb, double lowDb) {
  // The channel test comes first, so a bad channel answers -2 with or without an engine; setters
  // that go through guarded answer -1 when there is none.
  return validChannel(channel) ? bindings_.setEq(channel, highDb, midDb, lowDb) : -2;
}

int NativeMixerPort::setEqMode(int channel, KavrelEqMode mode) {
  // The enum position is the code sent: classicIsolator 0, stemEq 1. channelFeedback decodes the
  // same two numbers, so they must change together.
  return validChannel(channel) ? bindings_.setEqMode(channel, static_cast<int>(mode)) : -2;
}

int NativeMixerPort::setFilter(int channel, double value) {
  return validChannel(channel) ? bindings_.setFilter(channel, value) : -2;
}

int NativeMixerPort::setPfl(int channel, bool on) {
  return validChannel(channel) ? bindings_.setHeadphonePfl(channel, on) : -2;
}

int NativeMixerPort::setCrossfader(double position) { return bindings_.setCrossfader(position); }

int NativeMixerPort::setCrossfaderContour(KavrelCrossfaderCurve curve) {
  return bindings_.setCrossfaderCurve(static_cast<int>(curve));
}

int NativeMixerPort::setCrossfaderAssign(int channel, CrossfaderAssign assign) {
  // Mapped name by name instead of by cast, so the two enums may be ordered differently without
  // swapping sides.
  ChannelCrossfaderAssign side = ChannelCrossfaderAssign::a;
  switch (assign) {
    case CrossfaderAssign::a: side = ChannelCrossfaderAssign::a; break;
    case CrossfaderAssign::thru: side = ChannelCrossfaderAssign::thru; break;
    case CrossfaderAssign::b: side = ChannelCrossfaderAssign::b; break;
  }
  return guarded(bindings_, [&](MixerBindings& m) { m.setCrossfaderAssign(channel, side); });
}

int NativeMixerPort::setCrossfaderReverse(bool on) {
  return guarded(bindings_, [&](MixerBindings& m) { m.setCrossfaderReverse(on); });
}

int NativeMixerPort::clearClip(int channel) {
  return guarded(bindings_, [&](MixerBindings& m) { m.clearClip(channel); });
}

int NativeMixerPort::setCrossfaderContourValue(double contour) {
  // Tested before clamping, because std::clamp hands NaN back unchanged and would turn infinity
  // into 1. Finite values are pulled into range, so 1.3 is sent as 1.0.
  if (!std::isfinite(contour)) return -2;
  return guarded(bindings_, [&](MixerBindings& m) { m.setCrossfaderContour(std::clamp(contour, 0.0, 1.0)); });
}

int NativeMixerPort::setCrossfaderCutIn(double cutIn) {
  if (!std::isfinite(cutIn)) return -2;
  return guarded(bindings_, [&](MixerBindings& m) { m.setCrossfaderCutIn(std::clamp(cutIn, 0.0, 0.1)); });
}

std::optional<EngineMixerCells> NativeMixerPort::appliedCells() const { return bindings_.pollMixerCells(); }

MixerChannelFeedback NativeMixerPort::channelFeedback(const DeckTelemetry& deck) {
  MixerChannelFeedback f;
  if (deck.trimGain.hasValue()) {
    const double g = deck.trimGain.value();
    // Gain 0 is a real reading of minus infinity dB; a negative or non-finite gain becomes Absent.
    f.trimDb = std::isfinite(g) && g >= 0 ? Reading<double>(ReadingValue<double>{gainToDb(g)}) : Reading<double>(Absent{});
  } else {
    // With no value to convert, staleness is carried over so that it stays distinct from a reading
    // that is absent.
    f.trimDb = deck.trimGain.isStale() ? Reading<double>(Stale{}) : Reading<double>(Absent{});
  }
  f.faderGain = deck.faderGain;
  f.pfl = deck.pflReading;
  if (deck.eqModeReading.hasValue()) {
    const int code = deck.eqModeReading.value();
    // A code other than 0 or 1 becomes Absent instead of being shown as one of the known modes.
    f.eqMode = code == 0   ? Reading<KavrelEqMode>(ReadingValue<KavrelEqMode>{KavrelEqMode::classicIsolator})
               : code == 1 ? Reading<KavrelEqMode>(ReadingValue<KavrelEqMode>{KavrelEqMode::stemEq})
                           : Reading<KavrelEqMode>(Absent{});
  } else {
    f.eqMode = deck.eqModeReading.isStale() ? Reading<KavrelEqMode>(Stale{}) : Reading<KavrelEqMode>(Absent{});
  }
  return f;
}

MixerFeedback NativeMixerPort::feedback(TelemetryHub& hub) {
  std::vector<MixerFeedback::Channel> channels;
  for (int i = 0; i < 4; ++i) {
    ValueNotifier<DeckTelemetry>* holder = &hub.deck(i);
    // The lambda copies the pointer, since the loop variable is gone when it later runs. The
    // holders are not owned here and must outlive the returned feedback.
    channels.push_back(select({holder->listenable()}, [holder] { return channelFeedback(holder->value()); }));
  }
  ValueNotifier<MasterTelemetry>* master = &hub.master();
  MixerFeedback::Crossfader crossfader =
      select({master->listenable()}, [master] { return master->value().crossfaderReading; });
  return MixerFeedback(std::move(channels), std::move(crossfader));
}

}  // namespace kavrel::app
