#pragma once
// Owns the requested state of the software mixer (per deck channel and the crossfader), runs
// every change as one action through the deck action bus to the mixer port, and publishes per
// channel and for the crossfader a value that carries the requested settings and the shown ones:
// telemetry's feedback, except while a control is held (250 ms after a change) or dragged, when
// the requested value is shown. Each frame it takes in the engine's report of the controls as
// applied: a control a DJ controller on the engine's hardware bridge moved last takes the applied
// value as its request, so the request never falls behind what the room hears. When the engine
// starts running it sends the whole requested state again, and the crossfader's contour and
// cut-in as the engine last applied them. UI thread only.

#include <QObject>
#include <QVariantMap>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "ffi/engine_mixer_cells.h"
#include "ffi/mixer_port.h"
#include "state/deck_action_bus.h"
#include "state/deck_state.h"
#include "state/mixer_controls.h"
#include "state/value_notifier.h"

namespace kavrel::app {

class KavrelController;

// Controls that can be held or dragged.
enum class MixerControl { crossfader, fader, trim, pfl, eqMode };

struct MixerChannelState {
  double trimDb = 0;
  double fader = 1;
  double eqHighDb = 0;
  double eqMidDb = 0;
  double eqLowDb = 0;
  double filter = 0;
  bool pfl = false;
  KavrelEqMode eqMode = KavrelEqMode::classicIsolator;
  CrossfaderAssign assignment = CrossfaderAssign::a;
  Reading<double> shownTrimDb;
  Reading<double> shownFader;
  Reading<bool> shownPfl;
  Reading<KavrelEqMode> shownEqMode;

  // Decks a and c on side a, b and d on side b; every shown value absent.
  static MixerChannelState initial(KavrelDeckId deck);
  bool operator==(const MixerChannelState&) const = default;
  std::size_t hash() const;
};

struct MixerCrossfaderState {
  double position = 0.5;
  KavrelCrossfaderCurve contour = KavrelCrossfaderCurve::club;
  bool reverse = false;
  Reading<double> shownPosition;
  // The contour (0..1) and cut-in (0..0.1) as the engine applies them (a curve preset sets both,
  // the pro suite's sliders each one); none before the engine reports them.
  std::optional<double> appliedContour;
  std::optional<double> appliedCutIn;

  bool operator==(const MixerCrossfaderState&) const = default;
  std::size_t hash() const;
};

struct MixerControllerDeps {
  DeckActionBus* bus = nullptr;
  MixerPort* port = nullptr;
  std::shared_ptr<MixerFeedback> feedback;
  MonotonicClock clock;
  // The engine status source and whether the status is running.
  Listenable engineStatus;
  std::function<bool()> engineRunning;
  // The controller's deck states a..d, written on every channel publish; may be null.
  std::array<KavrelDeckState, 4>* decks = nullptr;
  // QtHoldTimers when empty.
  std::shared_ptr<HoldTimers> timers;
  // The engine's report of the mixer's controls as applied; may be empty, and answers none
  // without an engine that reports them.
  std::function<std::optional<EngineMixerCells>()> cells;
};

class MixerController : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kHold{250};

  explicit MixerController(MixerControllerDeps deps, QObject* parent = nullptr);
  ~MixerController() override;

  // Wired to the central controller's bus, clock and engine session.
  static std::unique_ptr<MixerController> forController(KavrelController& controller, MixerPort& port,
                                                        std::shared_ptr<MixerFeedback> feedback,
                                                        std::array<KavrelDeckState, 4>* decks);

  // Each answers the action's native status; NaN answers -2 and changes nothing.
  int setCrossfader(double position, ActionSource source = ActionSource::ui);
  int setFader(KavrelDeckId deck, double level, ActionSource source = ActionSource::ui);
  int setTrimDb(KavrelDeckId deck, double db, ActionSource source = ActionSource::ui);
  int setEq(KavrelDeckId deck, std::optional<double> highDb, std::optional<double> midDb, std::optional<double> lowDb,
            ActionSource source = ActionSource::ui);
  int setFilter(KavrelDeckId deck, double value, ActionSource source = ActionSource::ui);
  int setPfl(KavrelDeckId deck, bool on, ActionSource source = ActionSource::ui);
  int togglePfl(KavrelDeckId deck);
  int setEqMode(KavrelDeckId deck, KavrelEqMode mode, ActionSource source = ActionSource::ui);
  int setCrossfaderAssign(KavrelDeckId deck, CrossfaderAssign assign, ActionSource source = ActionSource::ui);
  int setCrossfaderContour(KavrelCrossfaderCurve curve, ActionSource source = ActionSource::ui);
  int setCrossfaderReverse(bool reverse, ActionSource source = ActionSource::ui);
  int clearClip(KavrelDeckId deck);

  void beginGesture(MixerControl control, std::optional<KavrelDeckId> deck = std::nullopt);
  void endGesture(MixerControl control, std::optional<KavrelDeckId> deck = std::nullopt);
  // The end of a gesture as a report that may outlive the widget that hands it to a control: it
  // reaches this controller while the controller exists and nothing else.
  std::function<void()> gestureEndReport(MixerControl control, std::optional<KavrelDeckId> deck = std::nullopt);
  bool inGesture(MixerControl control, std::optional<KavrelDeckId> deck = std::nullopt) const {
    return gestures_.count(slotOf(control, deck)) != 0;
  }

  // Takes the copied deck's channel after an instant double; no engine call.
  void acceptDeckCopy(KavrelDeckId deck, const MixerChannelState& copied);
  // Mirrors of a DJ controller's moves; no engine call, no hold.
  void syncHardwareFilter(KavrelDeckId deck, double value);
  void syncHardwareEq(KavrelDeckId deck, std::optional<double> highDb, std::optional<double> midDb,
                      std::optional<double> lowDb);
  void syncHardwareEqNorm(KavrelDeckId deck, std::optional<double> highNorm, std::optional<double> midNorm,
                          std::optional<double> lowNorm);

  // Takes in the engine's newest report (each displayed frame, and before a replay): a control
  // whose last change came from the hardware bridge takes the applied value as its request,
  // recorded on the bus with the source `hardware` (no engine call, no hold) and published.
  // Nothing is done or published while the report is unchanged.
  void takeInEngine();
  // The channel and the crossfader as the engine applies them at this moment (the request where
  // the engine reports nothing): what a save before a move keeps.
  MixerChannelState applied(KavrelDeckId deck) const;
  MixerCrossfaderState appliedCrossfader() const;
  // The engine's report as the newest take-in read it; none before one.
  const std::optional<EngineMixerCells>& engineCells() const { return seen_; }

  void dispose();
  bool isDisposed() const { return disposed_; }

  const MixerChannelState& requested(KavrelDeckId deck) const { return channelStates_[static_cast<std::size_t>(deck)]; }
  const MixerCrossfaderState& requestedCrossfader() const { return crossfaderState_; }
  ValueNotifier<MixerChannelState>& channel(KavrelDeckId deck) { return *channels_[static_cast<std::size_t>(deck)]; }
  ValueNotifier<MixerCrossfaderState>& crossfader() { return *crossfader_; }

 signals:
  void changed();

 private:
  // (deck index or -1, control)
  using Slot = std::pair<int, MixerControl>;

  void ensureOpen() const;
  static Slot slotOf(MixerControl control, std::optional<KavrelDeckId> deck);
  int runAction(DeckActionKind kind, std::optional<KavrelDeckId> deck, ActionSource source, QVariant value,
                DeckActionBus::Action action);
  void hold(const Slot& slot);
  void dropHold(const Slot& slot);
  template <class T>
  Reading<T> shown(const Slot& slot, const T& requested, const Reading<T>& feedback) const;
  void publish(const Slot& slot);
  void publishChannel(int deck);
  void publishCrossfader();
  void checkEngineStart();
  void replay();
  MixerChannelState& state(KavrelDeckId deck) { return channelStates_[static_cast<std::size_t>(deck)]; }
  // Records a DJ controller's change on the bus and makes it the request.
  template <class F>
  void takeIn(DeckActionKind kind, std::optional<KavrelDeckId> deck, QVariant value, F&& apply);

  MixerControllerDeps deps_;
  std::array<MixerChannelState, 4> channelStates_;
  std::array<std::unique_ptr<ValueNotifier<MixerChannelState>>, 4> channels_;
  MixerCrossfaderState crossfaderState_;
  std::unique_ptr<ValueNotifier<MixerCrossfaderState>> crossfader_;
  std::unique_ptr<SelectedValue<bool>> running_;
  std::map<Slot, std::chrono::microseconds> holdUntil_;
  std::map<Slot, int> holdTimers_;
  std::array<QVariantMap, 4> eqValues_;
  std::set<Slot> gestures_;
  std::vector<QMetaObject::Connection> connections_;
  std::optional<EngineMixerCells> seen_;
  bool engineWasRunning_ = false;
  bool disposed_ = false;
  bool replaying_ = false;
};

}  // namespace kavrel::app
