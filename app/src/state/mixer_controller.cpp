/*
 * Keeps the requested mixer settings of four channels and the crossfader, sends them to the engine
 * and publishes what the UI should show. A setter runs an action on the bus that stores the
 * request, publishes it and calls the port. The published reading is the request while a gesture
 * or hold lasts, otherwise the engine's feedback. Moves made on hardware come in through
 * takeInEngine or the syncHardware methods, which change the state without calling the port. When
 * the engine starts, replay first takes in its report and then sends the whole state back.
 */
#include "state/mixer_controller.h"

#include <QPointer>

#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <limits>

#include "state/kavrel_controller.h"

namespace kavrel::app {

namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

template <class T>
std::size_t hashReal(T v) {
  return hashValue(static_cast<double>(v));
}

// Shown readings of the eq mode hash like the feedback's.
std::size_t hashReading(const Reading<KavrelEqMode>& r) { return r.hash(); }

// An invalid value leaves the "value" key out, which is how clearClip, a command without an
// argument, is recorded.
QVariantMap setting(const char* parameter, const QVariant& value = {}) {
  QVariantMap map{{QStringLiteral("parameter"), QString::fromLatin1(parameter)}};
  if (value.isValid()) map.insert(QStringLiteral("value"), value);
  return map;
}

}  // namespace

// Decks a and c start on crossfader side A, the other two on side B.
MixerChannelState MixerChannelState::initial(KavrelDeckId deck) {
  MixerChannelState s;
  s.assignment = deck == KavrelDeckId::a || deck == KavrelDeckId::c ? CrossfaderAssign::a : CrossfaderAssign::b;
  return s;
}

std::size_t MixerChannelState::hash() const {
  std::size_t seed = 0;
  for (double v : {trimDb, fader, eqHighDb, eqMidDb, eqLowDb, filter}) seed = hashCombine(seed, hashReal(v));
  seed = hashCombine(seed, hashValue(pfl));
  seed = hashCombine(seed, hashValue(static_cast<int>(eqMode)));
  seed = hashCombine(seed, hashValue(static_cast<int>(assignment)));
  seed = hashCombine(seed, shownTrimDb.hash());
  seed = hashCombine(seed, shownFader.hash());
  seed = hashCombine(seed, shownPfl.hash());
  return hashCombine(seed, hashReading(shownEqMode));
}

std::size_t MixerCrossfaderState::hash() const {
  std::size_t seed = hashReal(position);
  seed = hashCombine(seed, hashValue(static_cast<int>(contour)));
  seed = hashCombine(seed, hashValue(reverse));
  // -1 stands in for an unset value in the hash only. An unset and a set -1 therefore hash alike,
  // so telling states apart needs the equality operator.
  seed = hashCombine(seed, hashReal(appliedContour.value_or(-1)));
  seed = hashCombine(seed, hashReal(appliedCutIn.value_or(-1)));
  return hashCombine(seed, shownPosition.hash());
}

MixerController::MixerController(MixerControllerDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  if (!deps_.timers) deps_.timers = std::make_shared<QtHoldTimers>();
  // The lambda copies the port pointer rather than capturing this; the port must live as long as
  // the lambda may be called.
  if (!deps_.cells) deps_.cells = [port = deps_.port] { return port->appliedCells(); };
  for (int i = 0; i < 4; ++i) {
    channelStates_[static_cast<std::size_t>(i)] = MixerChannelState::initial(static_cast<KavrelDeckId>(i));
    channels_[static_cast<std::size_t>(i)] =
        std::make_unique<ValueNotifier<MixerChannelState>>(channelStates_[static_cast<std::size_t>(i)]);
    connect(channels_[static_cast<std::size_t>(i)].get(), &ValueNotifierBase::changed, this, &MixerController::changed);
  }
  crossfader_ = std::make_unique<ValueNotifier<MixerCrossfaderState>>(crossfaderState_);
  connect(crossfader_.get(), &ValueNotifierBase::changed, this, &MixerController::changed);

  for (int i = 0; i < 4; ++i) {
    // Connections to objects the mixer shares with others are collected so that dispose can cut
    // them one by one.
    connections_.push_back(connect(deps_.feedback->channels()[static_cast<std::size_t>(i)].get(),
                                   &SelectedValueBase::changed, this, [this, i] { publishChannel(i); }));
    // The signal reports later changes only, so the feedback already present is published by hand.
    publishChannel(i);
  }
  connections_.push_back(
      connect(deps_.feedback->crossfader().get(), &SelectedValueBase::changed, this, [this] { publishCrossfader(); }));
  publishCrossfader();

  running_ = select({deps_.engineStatus}, deps_.engineRunning);
  connections_.push_back(connect(running_.get(), &SelectedValueBase::changed, this, [this] { checkEngineStart(); }));
  // An engine that runs already gives no change signal, so the first check is made by hand. It
  // comes last because a replay needs the channels, the crossfader and their connections in place.
  checkEngineStart();
}

MixerController::~MixerController() { dispose(); }

std::unique_ptr<MixerController> MixerController::forController(KavrelController& controller, MixerPort& port,
                                                                std::shared_ptr<MixerFeedback> feedback,
                                                                std::array<KavrelDeckState, 4>* decks) {
  EngineSessionController* session = &controller.engineSession();
  MixerControllerDeps deps;
  deps.bus = &controller.deckActionBus();
  deps.port = &port;
  deps.feedback = std::move(feedback);
  // Holds the controller by reference, as the status reader below holds its session by pointer:
  // both must outlive the mixer. decks may be null, in which case publishChannel mirrors nothing.
  deps.clock = [&controller] { return controller.monotonicNow(); };
  deps.engineStatus = Listenable::of(session, &EngineSessionController::changed);
  deps.engineRunning = [session] { return session->status().is<EngineRunning>(); };
  deps.decks = decks;
  return std::make_unique<MixerController>(std::move(deps));
}

void MixerController::ensureOpen() const {
  if (disposed_) throw StateError("MixerController is disposed");
}

// Names one control on one deck, with -1 as the deck of the crossfader. Both mismatches make the
// two sides equal and throw: crossfader with a deck is true == true, fader without one is false ==
// false.
MixerController::Slot MixerController::slotOf(MixerControl control, std::optional<KavrelDeckId> deck) {
  if ((control == MixerControl::crossfader) == deck.has_value())
    throw ArgumentError("A channel control requires a deck; crossfader is global");
  return {deck ? deckIndex(*deck) : -1, control};
}

// Common way to the bus for requests and for moves taken in from the engine. The actions capture
// their caller's locals by reference, so they must run before this returns and must not be kept.
int MixerController::runAction(DeckActionKind kind, std::optional<KavrelDeckId> deck, ActionSource source,
                               QVariant value, DeckActionBus::Action action) {
  ensureOpen();
  return deps_.bus->run(kind, action, deck, source, std::move(value));
}

// Keeps the request on show for kHold after a change, so that feedback that still lags does not
// make the control jump back. The deadline is what shown tests; the timer exists to publish once
// more when it has passed, as nothing else may trigger that.
void MixerController::hold(const Slot& slot) {
  // Replayed values get no hold: what is shown then follows the engine's feedback, unless a
  // gesture or an earlier hold is still active.
  if (replaying_) return;
  holdUntil_[slot] = deps_.clock() + std::chrono::duration_cast<std::chrono::microseconds>(kHold);
  if (auto it = holdTimers_.find(slot); it != holdTimers_.end()) {
    // A repeated change, as in a fader drag, reuses the pending timer. When it can't be restarted
    // it is cancelled and a new one takes its place, so a slot has at most one.
    if (deps_.timers->restart(it->second, kHold)) return;
    deps_.timers->cancel(it->second);
  }
  holdTimers_[slot] = deps_.timers->start(kHold, [this, slot] {
    // The id is spent once the timer fires; leaving it in the map would make the next hold try to
    // restart it.
    holdTimers_.erase(slot);
    if (!disposed_) publish(slot);
  });
}

// Removes deadline, timer and gesture together, so the next publish shows the engine's feedback at
// once. Leaving any of them could keep the request on show or cause a late publish.
void MixerController::dropHold(const Slot& slot) {
  holdUntil_.erase(slot);
  if (auto it = holdTimers_.find(slot); it != holdTimers_.end()) {
    deps_.timers->cancel(it->second);
    holdTimers_.erase(it);
  }
  gestures_.erase(slot);
}

// Chooses the reading by rank: a gesture wins without a time limit, then an unexpired hold, then
// the feedback. With a fader asked to 0.8 while the feedback still says 0.5, 0.8 shows until the
// hold ends and the feedback's value after that.
template <class T>
Reading<T> MixerController::shown(const Slot& slot, const T& requested, const Reading<T>& feedback) const {
  if (gestures_.count(slot) != 0) return ReadingValue<T>{requested};
  if (auto it = holdUntil_.find(slot); it != holdUntil_.end() && deps_.clock() < it->second)
    return ReadingValue<T>{requested};
  return feedback;
}

void MixerController::publish(const Slot& slot) {
  if (slot.first < 0)
    publishCrossfader();
  else
    publishChannel(slot.first);
}

void MixerController::publishChannel(int deck) {
  const auto d = static_cast<std::size_t>(deck);
  const MixerChannelFeedback fb = deps_.feedback->channels()[d]->value();
  // The shown readings are filled in on a copy; channelStates_ keeps the requests, which later
  // publishes and replay start from.
  MixerChannelState next = channelStates_[d];
  next.shownTrimDb = shown<double>({deck, MixerControl::trim}, next.trimDb, fb.trimDb);
  next.shownFader = shown<double>({deck, MixerControl::fader}, next.fader, fb.faderGain);
  next.shownPfl = shown<bool>({deck, MixerControl::pfl}, next.pfl, fb.pfl);
  next.shownEqMode = shown<KavrelEqMode>({deck, MixerControl::eqMode}, next.eqMode, fb.eqMode);
  if (deps_.decks != nullptr) {
    // The deck state takes the requested bands and filter, but the shown cue and eq mode. While
    // one of those two has no reading, the deck keeps its previous value. This is written before
    // the notifier is set, so listeners find the deck already up to date.
    KavrelDeckState& s = (*deps_.decks)[d];
    s.eqHighDb = next.eqHighDb;
    s.eqMidDb = next.eqMidDb;
    s.eqLowDb = next.eqLowDb;
    s.filter = next.filter;
    if (next.shownPfl.hasValue()) s.headphoneCue = next.shownPfl.value();
    if (next.shownEqMode.hasValue()) s.eqMode = next.shownEqMode.value();
  }
  channels_[d]->set(std::move(next));
}

void MixerController::publishCrossfader() {
  MixerCrossfaderState next = crossfaderState_;
  next.shownPosition = shown<double>({-1, MixerControl::crossfader}, next.position, deps_.feedback->crossfader()->value());
  crossfader_->set(std::move(next));
}

// ---- Actions -------------------------------------------------------------------------------------

int MixerController::setCrossfader(double position, ActionSource source) {
  ensureOpen();
  // NaN is not clamped: the bus gets the request as it came, and the action answers -2 before
  // touching state or port. Infinite values do pass and end at a limit of the range.
  const bool nan = std::isnan(position);
  const double v = nan ? position : clampToSpec(MixerSpecs::crossfader(), position);
  return runAction(DeckActionKind::crossfader, std::nullopt, source, v, [&] {
    if (nan) return -2;
    // The order matters: the state and the hold must be in place before publishing, or the old
    // request or the feedback would show. The port comes last and its status is the result; a
    // failing status does not undo the stored request.
    crossfaderState_.position = v;
    hold({-1, MixerControl::crossfader});
    publishCrossfader();
    return deps_.port->setCrossfader(v);
  });
}

int MixerController::setFader(KavrelDeckId deck, double level, ActionSource source) {
  ensureOpen();
  const bool nan = std::isnan(level);
  const double v = nan ? level : clampToSpec(MixerSpecs::channelFader(), level);
  return runAction(DeckActionKind::fader, deck, source, v, [&] {
    if (nan) return -2;
    state(deck).fader = v;
    hold({deckIndex(deck), MixerControl::fader});
    publishChannel(deckIndex(deck));
    return deps_.port->setFader(deckIndex(deck), v);
  });
}

int MixerController::setTrimDb(KavrelDeckId deck, double db, ActionSource source) {
  ensureOpen();
  const bool nan = std::isnan(db);
  // Clamping first also serves replay: a stored minus infinity is raised to the minimum here and
  // turned back into minus infinity by the next line. NaN equals nothing, so it passes that line
  // unchanged and is refused in the action.
  double v = nan ? db : clampToSpec(MixerSpecs::trim(), db);
  if (v == MixerSpecs::trim().min) v = kMinusInfinity;  // the floor is silence
  return runAction(DeckActionKind::trim, deck, source, QVariant::fromValue(TrimDbTarget{v}), [&] {
    if (nan) return -2;
    state(deck).trimDb = v;
    hold({deckIndex(deck), MixerControl::trim});
    publishChannel(deckIndex(deck));
    return deps_.port->setTrimDb(deckIndex(deck), v);
  });
}

int MixerController::setEq(KavrelDeckId deck, std::optional<double> highDb, std::optional<double> midDb,
                           std::optional<double> lowDb, ActionSource source) {
  ensureOpen();
  // A band that is not given keeps its requested value, so the port gets all three each time.
  // Changing only high sends the new high with the stored mid and low.
  const MixerChannelState& current = state(deck);
  const double high = highDb.value_or(current.eqHighDb);
  const double mid = midDb.value_or(current.eqMidDb);
  const double low = lowDb.value_or(current.eqLowDb);
  // The request's value map is kept per deck and refilled: an EQ ramped on every frame builds
  // no new map (one a listener still holds is copied on write as before).
  QVariantMap& value = eqValues_[static_cast<std::size_t>(deckIndex(deck))];
  if (value.isEmpty()) {
    value = QVariantMap{{QStringLiteral("high"), high}, {QStringLiteral("mid"), mid}, {QStringLiteral("low"), low}};
  } else {
    value[QStringLiteral("high")] = high;
    value[QStringLiteral("mid")] = mid;
    value[QStringLiteral("low")] = low;
  }
  // One NaN band refuses the whole request, so no band is stored or sent.
  const bool nan = std::isnan(high) || std::isnan(mid) || std::isnan(low);
  return runAction(DeckActionKind::eq, deck, source, value, [&] {
    if (nan) return -2;
    MixerChannelState& s = state(deck);
    // The bus has the bands as they were asked for; the limits apply here, so state and port can
    // hold less than the request's map says. The bands have no shown reading, hence no hold.
    s.eqHighDb = clampToSpec(MixerSpecs::eqBand(), high);
    s.eqMidDb = clampToSpec(MixerSpecs::eqBand(), mid);
    s.eqLowDb = clampToSpec(MixerSpecs::eqBand(), low);
    publishChannel(deckIndex(deck));
    return deps_.port->setEq(deckIndex(deck), s.eqHighDb, s.eqMidDb, s.eqLowDb);
  });
}

int MixerController::setFilter(KavrelDeckId deck, double value, ActionSource source) {
  ensureOpen();
  const bool nan = std::isnan(value);
  const double v = nan ? value : clampToSpec(MixerSpecs::filter(), value);
  return runAction(DeckActionKind::filter, deck, source, v, [&] {
    if (nan) return -2;
    // No hold here either: the filter is published as requested and has no reading from the
    // feedback to wait for.
    state(deck).filter = v;
    publishChannel(deckIndex(deck));
    return deps_.port->setFilter(deckIndex(deck), v);
  });
}

int MixerController::setPfl(KavrelDeckId deck, bool on, ActionSource source) {
  return runAction(DeckActionKind::pfl, deck, source, on, [&] {
    state(deck).pfl = on;
    hold({deckIndex(deck), MixerControl::pfl});
    publishChannel(deckIndex(deck));
    return deps_.port->setPfl(deckIndex(deck), on);
  });
}

int MixerController::togglePfl(KavrelDeckId deck) {
  ensureOpen();
  const MixerChannelState& published = channels_[static_cast<std::size_t>(deck)]->value();
  // Toggles what the user sees, not what was last asked for: if the request is off but the
  // feedback shows on, the result is off. Within a hold the shown value is the request, so two
  // quick calls switch there and back. Without a reading the request decides.
  const bool current = published.shownPfl.hasValue() ? published.shownPfl.value() : state(deck).pfl;
  return setPfl(deck, !current, ActionSource::ui);
}

int MixerController::setEqMode(KavrelDeckId deck, KavrelEqMode mode, ActionSource source) {
  return runAction(DeckActionKind::mixerSetting, deck, source, setting("eqMode", eqModeName(mode)), [&] {
    state(deck).eqMode = mode;
    hold({deckIndex(deck), MixerControl::eqMode});
    publishChannel(deckIndex(deck));
    return deps_.port->setEqMode(deckIndex(deck), mode);
  });
}

int MixerController::setCrossfaderAssign(KavrelDeckId deck, CrossfaderAssign assign, ActionSource source) {
  return runAction(DeckActionKind::crossfaderAssign, deck, source, crossfaderAssignName(assign), [&] {
    // The side is published as requested, without a hold, since it has no shown reading.
    state(deck).assignment = assign;
    publishChannel(deckIndex(deck));
    return deps_.port->setCrossfaderAssign(deckIndex(deck), assign);
  });
}

int MixerController::setCrossfaderContour(KavrelCrossfaderCurve curve, ActionSource source) {
  return runAction(DeckActionKind::mixerSetting, std::nullopt, source, setting("contour", crossfaderCurveName(curve)), [&] {
    crossfaderState_.contour = curve;
    publishCrossfader();
    return deps_.port->setCrossfaderContour(curve);
  });
}

int MixerController::setCrossfaderReverse(bool reverse, ActionSource source) {
  return runAction(DeckActionKind::mixerSetting, std::nullopt, source, setting("reverse", reverse), [&] {
    crossfaderState_.reverse = reverse;
    publishCrossfader();
    return deps_.port->setCrossfaderReverse(reverse);
  });
}

int MixerController::clearClip(KavrelDeckId deck) {
  // Changes no mixer state, so nothing is published; the request goes through the bus to the port.
  return runAction(DeckActionKind::mixerSetting, deck, ActionSource::ui, setting("clearClip"),
                   [&] { return deps_.port->clearClip(deckIndex(deck)); });
}

// ---- Gestures, mirrors and replay ----------------------------------------------------------------

void MixerController::beginGesture(MixerControl control, std::optional<KavrelDeckId> deck) {
  ensureOpen();
  const Slot slot = slotOf(control, deck);
  // Gestures are a set, not a count: beginning twice on one slot still takes a single end to
  // finish it.
  gestures_.insert(slot);
  publish(slot);
}

void MixerController::endGesture(MixerControl control, std::optional<KavrelDeckId> deck) {
  // A late end is ignored after dispose, where beginGesture would throw. A hold from the last
  // change may still run, so the feedback need not show at once.
  if (disposed_) return;
  const Slot slot = slotOf(control, deck);
  gestures_.erase(slot);
  publish(slot);
}

// The returned function may outlive the mixer: QPointer turns null when the mixer is destroyed,
// and the call then does nothing.
std::function<void()> MixerController::gestureEndReport(MixerControl control, std::optional<KavrelDeckId> deck) {
  return [mixer = QPointer<MixerController>(this), control, deck] {
    if (mixer) mixer->endGesture(control, deck);
  };
}

void MixerController::acceptDeckCopy(KavrelDeckId deck, const MixerChannelState& copied) {
  ensureOpen();
  // Takes over the copied values without a bus request or a port call. The cue and the crossfader
  // side are left out and stay as they are on this deck.
  MixerChannelState& s = state(deck);
  s.trimDb = copied.trimDb;
  s.fader = copied.fader;
  s.eqHighDb = copied.eqHighDb;
  s.eqMidDb = copied.eqMidDb;
  s.eqLowDb = copied.eqLowDb;
  s.filter = copied.filter;
  s.eqMode = copied.eqMode;
  // These are the copied controls that can have a hold or a shown reading. An old hold would
  // present the copied value as a request; without it the feedback is shown.
  for (MixerControl c : {MixerControl::trim, MixerControl::fader, MixerControl::eqMode}) dropHold({deckIndex(deck), c});
  publishChannel(deckIndex(deck));
}

void MixerController::syncHardwareFilter(KavrelDeckId deck, double value) {
  if (disposed_ || !std::isfinite(value)) return;
  const double v = std::clamp(value, -1.0, 1.0);
  // A repeated value ends here, so it causes no publish. Neither bus nor port is called on this
  // path.
  if (v == state(deck).filter) return;
  state(deck).filter = v;
  publishChannel(deckIndex(deck));
}

void MixerController::syncHardwareEq(KavrelDeckId deck, std::optional<double> highDb, std::optional<double> midDb,
                                     std::optional<double> lowDb) {
  if (disposed_) return;
  // A missing or non-finite band keeps its current value; the others are limited to -60 to 6 dB.
  // One bad band thus does not discard the rest, unlike in setEq.
  auto band = [](std::optional<double> given, double current) {
    return given && std::isfinite(*given) ? std::clamp(*given, -60.0, 6.0) : current;
  };
  MixerChannelState next = state(deck);
  next.eqHighDb = band(highDb, next.eqHighDb);
  next.eqMidDb = band(midDb, next.eqMidDb);
  next.eqLowDb = band(lowDb, next.eqLowDb);
  if (next == state(deck)) return;
  state(deck) = next;
  publishChannel(deckIndex(deck));
}

// Maps knob positions to dB in two straight parts that meet at 0 dB in the middle: 0 gives -60,
// 0.25 gives -30, 0.5 gives 0, 0.75 gives 3 and 1 gives 6. Missing or non-finite positions stay
// missing, so syncHardwareEq leaves those bands alone.
void MixerController::syncHardwareEqNorm(KavrelDeckId deck, std::optional<double> highNorm,
                                         std::optional<double> midNorm, std::optional<double> lowNorm) {
  auto toDb = [](std::optional<double> n) -> std::optional<double> {
    if (!n || !std::isfinite(*n)) return std::nullopt;
    const double x = std::clamp(*n, 0.0, 1.0);
    return x > 0.5 ? (x - 0.5) * 2 * 6 : -60 + x * 2 * 60;
  };
  syncHardwareEq(deck, toDb(highNorm), toDb(midNorm), toDb(lowNorm));
}

// Acts on the change from stopped to running only. The flag is updated before the replay, so a
// nested check during it does not start a second one.
void MixerController::checkEngineStart() {
  const bool running = running_->value();
  const bool started = running && !engineWasRunning_;
  engineWasRunning_ = running;
  if (started && !disposed_) replay();
}

void MixerController::replay() {
  // What the engine applied before it stopped, a DJ controller's last moves included.
  takeInEngine();
  replaying_ = true;
  // Clears the flag on leaving the function, also when a setter throws; otherwise later changes
  // would get no hold.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{replaying_};
  const ActionSource system = ActionSource::system;
  for (int i = 0; i < 4; ++i) {
    const auto deck = static_cast<KavrelDeckId>(i);
    // A copy, because the setters below write to the same state while its values are being sent.
    const MixerChannelState s = state(deck);
    setTrimDb(deck, s.trimDb, system);
    setFader(deck, s.fader, system);
    setEq(deck, s.eqHighDb, s.eqMidDb, s.eqLowDb, system);
    setFilter(deck, s.filter, system);
    setPfl(deck, s.pfl, system);
    setEqMode(deck, s.eqMode, system);
    setCrossfaderAssign(deck, s.assignment, system);
  }
  const MixerCrossfaderState x = crossfaderState_;
  setCrossfaderContour(x.contour, system);
  // The curve's preset sets its own contour and cut-in: the ones applied last go back over it.
  if (x.appliedContour) (void)deps_.port->setCrossfaderContourValue(*x.appliedContour);
  if (x.appliedCutIn) (void)deps_.port->setCrossfaderCutIn(*x.appliedCutIn);
  setCrossfaderReverse(x.reverse, system);
  // The position goes last, when contour, cut-in and direction are already set.
  setCrossfader(x.position, system);
}

// ---- The engine's report -------------------------------------------------------------------------

template <class F>
void MixerController::takeIn(DeckActionKind kind, std::optional<KavrelDeckId> deck, QVariant value, F&& apply) {
  (void)runAction(kind, deck, ActionSource::hardware, std::move(value), [&] {
    // Only the app's own state changes: the engine already holds the value, so the port is not
    // called and 0 is reported to the bus.
    apply();
    return 0;
  });
}

// Compares the engine's cells with those of the previous call and adopts what was changed over the
// bridge. Each adopted move goes through the bus as a hardware action. No report, or one equal to
// the last, ends the call at once.
void MixerController::takeInEngine() {
  if (disposed_) return;
  std::optional<EngineMixerCells> cells = deps_.cells();
  if (!cells || cells == seen_) return;
  const EngineMixerCells before = seen_.value_or(EngineMixerCells{});
  // Stored before any action runs, so a nested call that reads the same cells returns without
  // taking them in twice.
  seen_ = cells;
  // A float's value beside the double the app asked for is the same request.
  const auto differs = [](double a, double b) { return !(std::abs(a - b) <= 1e-6); };
  // Both conditions are needed: a cell that changed without the bridge mark does not override the
  // request, and a marked cell that did not change is not taken in again.
  const auto bridge = [](const EngineMixerCell& now, const EngineMixerCell& was) {
    return now.fromBridge && now.changedSince(was);
  };
  for (int i = 0; i < 4; ++i) {
    const auto deck = static_cast<KavrelDeckId>(i);
    const EngineMixerChannelCells& c = cells->channels[static_cast<std::size_t>(i)];
    const EngineMixerChannelCells& w = before.channels[static_cast<std::size_t>(i)];
    // A reference, since the actions below write through it; the copy beside it decides at the end
    // whether to publish.
    MixerChannelState& s = state(deck);
    const MixerChannelState was = s;
    if (bridge(c.trimGain, w.trimGain)) {
      // The engine reports trim as a linear gain, and a gain of 0 has no finite dB value. Zero and
      // the range's minimum both become minus infinity, the same form of silence that setTrimDb
      // stores.
      double db = c.trimGain.value > 0 ? clampToSpec(MixerSpecs::trim(), gainToDb(c.trimGain.value)) : kMinusInfinity;
      if (db == MixerSpecs::trim().min) db = kMinusInfinity;
      // Two silent trims stop at the first test, since minus infinity equals itself. Subtracting
      // them would give NaN, which differs reads as a change.
      if (db != s.trimDb && (std::isinf(db) || std::isinf(s.trimDb) || differs(db, s.trimDb)))
        takeIn(DeckActionKind::trim, deck, QVariant::fromValue(TrimDbTarget{db}), [&] { s.trimDb = db; });
    }
    if (bridge(c.fader, w.fader) && differs(c.fader.value, s.fader)) {
      const double v = clampToSpec(MixerSpecs::channelFader(), c.fader.value);
      takeIn(DeckActionKind::fader, deck, v, [&] { s.fader = v; });
    }
    // The three bands make one request, so a move of several knobs is recorded once. A band that
    // did not move over the bridge keeps its stored value in it.
    if (bridge(c.eqHighDb, w.eqHighDb) || bridge(c.eqMidDb, w.eqMidDb) || bridge(c.eqLowDb, w.eqLowDb)) {
      const auto band = [&](const EngineMixerCell& now, const EngineMixerCell& then, double current) {
        return bridge(now, then) && differs(now.value, current) ? clampToSpec(MixerSpecs::eqBand(), now.value) : current;
      };
      const double high = band(c.eqHighDb, w.eqHighDb, s.eqHighDb);
      const double mid = band(c.eqMidDb, w.eqMidDb, s.eqMidDb);
      const double low = band(c.eqLowDb, w.eqLowDb, s.eqLowDb);
      // Checked again after clamping: a report beyond the limit changes nothing when the band
      // already stands at that limit.
      if (high != s.eqHighDb || mid != s.eqMidDb || low != s.eqLowDb) {
        const QVariantMap value{{QStringLiteral("high"), high}, {QStringLiteral("mid"), mid}, {QStringLiteral("low"), low}};
        takeIn(DeckActionKind::eq, deck, value, [&] {
          s.eqHighDb = high;
          s.eqMidDb = mid;
          s.eqLowDb = low;
        });
      }
    }
    if (bridge(c.filter, w.filter) && differs(c.filter.value, s.filter)) {
      const double v = clampToSpec(MixerSpecs::filter(), c.filter.value);
      takeIn(DeckActionKind::filter, deck, v, [&] { s.filter = v; });
    }
    if (bridge(c.pfl, w.pfl) && (c.pfl.value != 0) != s.pfl) {
      const bool on = c.pfl.value != 0;
      takeIn(DeckActionKind::pfl, deck, on, [&] { s.pfl = on; });
    }
    if (bridge(c.eqMode, w.eqMode)) {
      const KavrelEqMode mode = c.eqMode.value >= 1 ? KavrelEqMode::stemEq : KavrelEqMode::classicIsolator;
      if (mode != s.eqMode) takeIn(DeckActionKind::mixerSetting, deck, setting("eqMode", eqModeName(mode)), [&] { s.eqMode = mode; });
    }
    if (bridge(c.assign, w.assign)) {
      // Below 1 is side A, from 1 to below 2 is thru, and 2 or more is side B.
      const CrossfaderAssign side = c.assign.value >= 2   ? CrossfaderAssign::b
                                    : c.assign.value >= 1 ? CrossfaderAssign::thru
                                                          : CrossfaderAssign::a;
      if (side != s.assignment)
        takeIn(DeckActionKind::crossfaderAssign, deck, crossfaderAssignName(side), [&] { s.assignment = side; });
    }
    // One publish for the channel after all its cells, and none if its state is as before.
    if (!(s == was)) publishChannel(i);
  }
  MixerCrossfaderState& x = crossfaderState_;
  const MixerCrossfaderState was = x;
  if (bridge(cells->crossfader, before.crossfader) && differs(cells->crossfader.value, x.position)) {
    const double v = clampToSpec(MixerSpecs::crossfader(), cells->crossfader.value);
    takeIn(DeckActionKind::crossfader, std::nullopt, v, [&] { x.position = v; });
  }
  if (bridge(cells->curve, before.curve)) {
    // The cast drops the fraction and the clamp keeps the number within 0 to 2: a reported 7
    // becomes 2.
    const auto curve = static_cast<KavrelCrossfaderCurve>(std::clamp(static_cast<int>(cells->curve.value), 0, 2));
    if (curve != x.contour)
      takeIn(DeckActionKind::mixerSetting, std::nullopt, setting("contour", crossfaderCurveName(curve)), [&] { x.contour = curve; });
  }
  if (bridge(cells->reverse, before.reverse) && (cells->reverse.value != 0) != x.reverse) {
    const bool on = cells->reverse.value != 0;
    takeIn(DeckActionKind::mixerSetting, std::nullopt, setting("reverse", on), [&] { x.reverse = on; });
  }
  // The contour and cut-in have no request of their own here: the engine's are kept, whoever set them.
  x.appliedContour = cells->contour.value;
  x.appliedCutIn = cells->cutIn.value;
  if (!(x == was)) publishCrossfader();
}

// Answers with what the engine reports now, on top of a copy of the requests; it stores and
// publishes nothing. After dispose or without a report the requests themselves are returned.
MixerChannelState MixerController::applied(KavrelDeckId deck) const {
  MixerChannelState s = channelStates_[static_cast<std::size_t>(deck)];
  if (disposed_) return s;
  const std::optional<EngineMixerCells> cells = deps_.cells();
  if (!cells) return s;
  const EngineMixerChannelCells& c = cells->channels[static_cast<std::size_t>(deck)];
  // The report carries single precision: a value that is the request, to the digit, is the request.
  const auto pick = [](double asked, double applied) { return std::abs(applied - asked) < 1e-6 ? asked : applied; };
  // Trim again comes as a gain, with 0 or less meaning silence. If the request is silent but the
  // report is not, the difference is infinite and the reported value is taken.
  s.trimDb = c.trimGain.value > 0 ? pick(s.trimDb, gainToDb(c.trimGain.value)) : kMinusInfinity;
  s.fader = pick(s.fader, c.fader.value);
  s.eqHighDb = pick(s.eqHighDb, c.eqHighDb.value);
  s.eqMidDb = pick(s.eqMidDb, c.eqMidDb.value);
  s.eqLowDb = pick(s.eqLowDb, c.eqLowDb.value);
  s.filter = pick(s.filter, c.filter.value);
  s.pfl = c.pfl.value != 0;
  s.eqMode = c.eqMode.value >= 1 ? KavrelEqMode::stemEq : KavrelEqMode::classicIsolator;
  s.assignment = c.assign.value >= 2 ? CrossfaderAssign::b : c.assign.value >= 1 ? CrossfaderAssign::thru : CrossfaderAssign::a;
  return s;
}

MixerCrossfaderState MixerController::appliedCrossfader() const {
  MixerCrossfaderState x = crossfaderState_;
  if (disposed_) return x;
  const std::optional<EngineMixerCells> cells = deps_.cells();
  if (!cells) return x;
  // Same tolerance as in applied: a smaller difference keeps the requested position with its full
  // precision.
  if (std::abs(cells->crossfader.value - x.position) >= 1e-6) x.position = cells->crossfader.value;
  x.reverse = cells->reverse.value != 0;
  x.contour = static_cast<KavrelCrossfaderCurve>(std::clamp(static_cast<int>(cells->curve.value), 0, 2));
  x.appliedContour = cells->contour.value;
  x.appliedCutIn = cells->cutIn.value;
  return x;
}

void MixerController::dispose() {
  if (disposed_) return;
  // Set first, so that whatever still calls in sees a closed mixer: setters throw, while
  // endGesture and the syncHardware methods return quietly.
  disposed_ = true;
  // Pending timers are cancelled because their callbacks hold a plain this pointer.
  for (const auto& [slot, id] : holdTimers_) deps_.timers->cancel(id);
  holdTimers_.clear();
  holdUntil_.clear();
  gestures_.clear();
  for (const QMetaObject::Connection& c : connections_) disconnect(c);
  connections_.clear();
  // Without arguments, disconnect removes every listener of the notifier, outside ones included,
  // not just this mixer's own.
  for (auto& channel : channels_) channel->disconnect();
  crossfader_->disconnect();
}

}  // namespace kavrel::app
