// The mixer controller on a hand-moved clock with hand-fired hold timers, a recording port and
// feedback the test sets: requested against shown values, holds and gestures, NaN requests, the
// replay when the engine starts, the mirrors that never reach the engine, and disposal.
#include <QElapsedTimer>
#include <QtTest>

#include <cmath>
#include <limits>

#include "ffi/mixer_port.h"
#include "state/mixer_controller.h"
#include "state/status_notice.h"
#include "test_registry.h"

using namespace kavrel::app;

namespace mixer_controller_test {

using std::chrono::microseconds;
using std::chrono::milliseconds;
// NaN and infinity are treated differently: a NaN request is refused with -2, while an infinite
// one is clamped to the end of the range.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Deterministic hold timers: nothing fires until a test calls advance, and the callbacks then run
// inside that call, so a check right after it sees their effect.
class FakeTimers final : public HoldTimers {
 public:
  // The clock is shared by reference with the fixture, so advancing the timers also moves the time
  // that the bus and the controller read. The referenced value must outlive this object.
  explicit FakeTimers(microseconds& now) : now_(now) {}
  int start(milliseconds delay, std::function<void()> fire) override {
    timers_.push_back({next_, now_ + delay, std::move(fire)});
    return next_++;
  }
  // An id that has already fired or was cancelled matches nothing, so cancelling it again has no
  // effect.
  void cancel(int id) override {
    std::erase_if(timers_, [id](const Timer& t) { return t.id == id; });
  }
  // A restart keeps the id and the callback and moves only the deadline. False tells the caller
  // that the timer is no longer pending and that a new one must be started.
  bool restart(int id, milliseconds delay) override {
    for (Timer& t : timers_)
      if (t.id == id) {
        t.due = now_ + delay;
        return true;
      }
    return false;
  }
  // Moves the clock and fires every timer that came due, in order of their deadlines.
  void advance(milliseconds ms) {
    // The end is fixed before the loop because now_ moves with each timer fired. A timer that a
    // callback starts also fires in this call if it comes due by then.
    const microseconds end = now_ + ms;
    for (;;) {
      // The search starts afresh on each pass, since a callback may have added or cancelled
      // timers. With equal deadlines the one started first is fired first.
      auto due = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) { return a.due < b.due; });
      if (due == timers_.end() || due->due > end) break;
      // The callback must see the time of its own deadline, not the end of the whole step.
      now_ = due->due;
      // The timer is moved out and erased before it fires: a callback that starts or cancels
      // timers changes the vector and would invalidate the iterator. It also makes the firing
      // timer count as no longer pending.
      Timer t = std::move(*due);
      timers_.erase(due);
      t.fire();
    }
    now_ = end;
  }
  std::size_t running() const { return timers_.size(); }

 private:
  struct Timer {
    int id;
    microseconds due;
    std::function<void()> fire;
  };
  microseconds& now_;
  std::vector<Timer> timers_;
  int next_ = 1;
};

// Each engine call becomes one line of text, so a test can check the values, the order and the
// number of calls together. A number is logged in its short form, such as 1 for 1.0, and a bool as
// 0 or 1.
class RecordingPort final : public MixerPort {
 public:
  std::vector<QString> calls;
  // Every call returns this status. A nonzero value plays an engine that refuses, but the call is
  // still recorded.
  int status = 0;
  int log(QString call) {
    calls.push_back(std::move(call));
    return status;
  }
  int setFader(int c, double g) override { return log(QStringLiteral("fader %1 %2").arg(c).arg(g)); }
  int setTrimDb(int c, double db) override { return log(QStringLiteral("trim %1 %2").arg(c).arg(db)); }
  // All three bands go out in each call, so a request for one band also shows which values the
  // controller kept for the others.
  int setEq(int c, double h, double m, double l) override { return log(QStringLiteral("eq %1 %2 %3 %4").arg(c).arg(h).arg(m).arg(l)); }
  int setEqMode(int c, KavrelEqMode m) override { return log(QStringLiteral("eqMode %1 %2").arg(c).arg(eqModeName(m))); }
  int setFilter(int c, double v) override { return log(QStringLiteral("filter %1 %2").arg(c).arg(v)); }
  int setPfl(int c, bool on) override { return log(QStringLiteral("pfl %1 %2").arg(c).arg(on)); }
  int setCrossfader(double p) override { return log(QStringLiteral("crossfader %1").arg(p)); }
  int setCrossfaderContour(KavrelCrossfaderCurve c) override { return log(QStringLiteral("contour %1").arg(crossfaderCurveName(c))); }
  int setCrossfaderAssign(int c, CrossfaderAssign a) override {
    return log(QStringLiteral("assign %1 %2").arg(c).arg(crossfaderAssignName(a)));
  }
  int setCrossfaderReverse(bool on) override { return log(QStringLiteral("reverse %1").arg(on)); }
  int clearClip(int c) override { return log(QStringLiteral("clearClip %1").arg(c)); }
  int setCrossfaderContourValue(double v) override { return log(QStringLiteral("contourValue %1").arg(v)); }
  int setCrossfaderCutIn(double v) override { return log(QStringLiteral("cutIn %1").arg(v)); }
};

// The reading takes the type of its argument: present(0.0) is a double reading and present(2) an
// int one, so a whole-number level has to be written with a decimal point.
template <class T>
Reading<T> present(T v) {
  return ReadingValue<T>{v};
}

// The mixer is declared last and is therefore destroyed first, while the bus, port, notifiers and
// decks that it points to still exist. The lambdas hold this, so a fixture must stay where it was
// built.
struct Fixture {
  microseconds now{1000000};
  std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>(now);
  DeckActionBus bus{[this] { return now; }};
  RecordingPort port;
  // Each notifier sits behind a pointer so that its address is fixed; the selectors built in the
  // constructor keep that raw address.
  std::array<std::unique_ptr<ValueNotifier<MixerChannelFeedback>>, 4> channelFeedback;
  ValueNotifier<Reading<double>> crossfaderFeedback{Reading<double>(Absent{})};
  ValueNotifier<bool> running{false};
  std::array<KavrelDeckState, 4> decks{KavrelDeckState(KavrelDeckId::a), KavrelDeckState(KavrelDeckId::b),
                                       KavrelDeckState(KavrelDeckId::c), KavrelDeckState(KavrelDeckId::d)};
  std::vector<DeckActionEvent> events;
  // The engine's report of its applied controls; none as an engine that gives no report.
  std::optional<EngineMixerCells> cells;
  std::unique_ptr<MixerController> mixer;

  explicit Fixture(bool engineRunning = false) {
    // This has to come before the mixer is built, because a controller that finds the engine
    // running replays its state during construction.
    running.set(engineRunning);
    std::vector<MixerFeedback::Channel> channels;
    for (auto& holder : channelFeedback) {
      holder = std::make_unique<ValueNotifier<MixerChannelFeedback>>(MixerChannelFeedback{});
      // The raw pointer is captured by value, since the loop's reference ends with each pass while
      // the selector lives on.
      ValueNotifier<MixerChannelFeedback>* h = holder.get();
      channels.push_back(select({h->listenable()}, [h] { return h->value(); }));
    }
    auto crossfader = select({crossfaderFeedback.listenable()}, [this] { return crossfaderFeedback.value(); });
    MixerControllerDeps deps;
    deps.bus = &bus;
    deps.port = &port;
    deps.feedback = std::make_shared<MixerFeedback>(std::move(channels), std::move(crossfader));
    deps.clock = [this] { return now; };
    deps.engineStatus = running.listenable();
    deps.engineRunning = [this] { return running.value(); };
    deps.decks = &decks;
    deps.timers = timers;
    // The report is read afresh at each call, so a test can change cells at any time and the
    // controller sees it the next time it asks.
    deps.cells = [this] { return cells; };
    mixer = std::make_unique<MixerController>(std::move(deps));
    // The test subscribes only after the mixer exists, so events published during its construction
    // are not in the list.
    bus.subscribe([this](const DeckActionEvent& e) { events.push_back(e); });
  }

  // The current feedback is copied and one field replaced, so that readings fed earlier for the
  // same deck survive.
  void feedFader(int deck, double v) {
    MixerChannelFeedback f = channelFeedback[static_cast<std::size_t>(deck)]->value();
    f.faderGain = present(v);
    channelFeedback[static_cast<std::size_t>(deck)]->set(f);
  }
  void feedPfl(int deck, bool on) {
    MixerChannelFeedback f = channelFeedback[static_cast<std::size_t>(deck)]->value();
    f.pfl = present(on);
    channelFeedback[static_cast<std::size_t>(deck)]->set(f);
  }
  // This is the published state, with shownFader and its like. MixerController::requested gives
  // the state that was asked for, and the tests compare the two.
  const MixerChannelState& shown(KavrelDeckId deck) { return mixer->channel(deck).value(); }
  // A change of one cell: the engine's next version, from the bridge or from the app.
  static void change(EngineMixerCell& cell, double value, bool fromBridge) {
    cell.value = value;
    // The version advances on every change, even one that writes the value already there, as the
    // bridge move to 0.5 on deck a does.
    cell.version += 2;
    cell.fromBridge = fromBridge;
  }
  EngineMixerChannelCells& channelCells(KavrelDeckId deck) {
    // The first use creates the report; until then the engine gives none. The returned reference
    // points into the optional and is valid only as long as cells is not replaced.
    if (!cells) cells = EngineMixerCells{};
    return cells->channels[static_cast<std::size_t>(deck)];
  }
};

}  // namespace mixer_controller_test

namespace mixer_controller_test {

class MixerControllerTest : public QObject {
  Q_OBJECT
 private slots:
  void faderShowsTheRequestForAQuarterSecondThenTelemetry() {
    Fixture f;
    f.feedFader(0, 0.3);
    QCOMPARE(f.shown(KavrelDeckId::a).shownFader, present(0.3));
    QCOMPARE(f.mixer->setFader(KavrelDeckId::a, 0.8), 0);
    QCOMPARE(f.port.calls, std::vector<QString>{QStringLiteral("fader 0 0.8")});
    QCOMPARE(f.shown(KavrelDeckId::a).shownFader, present(0.8));
    f.feedFader(0, 0.35);  // the engine has not caught up yet
    // The hold lasts 250 ms: at 249 the request of 0.8 is still shown, and one millisecond later
    // the 0.35 of telemetry takes over.
    f.timers->advance(milliseconds(249));
    QCOMPARE(f.shown(KavrelDeckId::a).shownFader, present(0.8));
    QCOMPARE(f.shown(KavrelDeckId::a).fader, 0.8);
    f.timers->advance(milliseconds(1));
    QCOMPARE(f.shown(KavrelDeckId::a).shownFader, present(0.35));
    QCOMPARE(f.shown(KavrelDeckId::a).fader, 0.8);  // still the request

    // A second move restarts the hold: one timer per control.
    f.mixer->setFader(KavrelDeckId::a, 0.5);
    // Two steps of 200 ms tell a restart from the old deadline. Without a restart the hold would
    // end 50 ms into the second step and show 0.35; with it the request stays for 250 ms after the
    // second move.
    f.timers->advance(milliseconds(200));
    f.mixer->setFader(KavrelDeckId::a, 0.6);
    QCOMPARE(f.timers->running(), std::size_t(1));
    f.timers->advance(milliseconds(200));
    QCOMPARE(f.shown(KavrelDeckId::a).shownFader, present(0.6));
    f.timers->advance(milliseconds(50));
    QCOMPARE(f.shown(KavrelDeckId::a).shownFader, present(0.35));
  }

  // The Qt timers on the event loop: a restart moves the deadline of a pending timer, a fired or
  // cancelled one is not pending, and a cancelled one never fires.
  void qtTimersRestartMovesTheDeadline() {
    QtHoldTimers timers;
    QElapsedTimer clock;
    clock.start();
    int fired = 0;
    qint64 firedAt = -1;
    const int id = timers.start(milliseconds(60), [&] {
      ++fired;
      firedAt = clock.elapsed();
    });
    QTest::qWait(30);
    const qint64 restartedAt = clock.elapsed();
    QVERIFY(timers.restart(id, milliseconds(60)));
    QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 5000);
    // Without the restart the timer would fire near 60 ms, while this bound lies near 30 + 59 = 89
    // ms. The missing millisecond leaves room for rounding.
    QVERIFY2(firedAt >= restartedAt + 59, qPrintable(QStringLiteral("%1 after a restart at %2").arg(firedAt).arg(restartedAt)));
    QVERIFY(!timers.restart(id, milliseconds(60)));
    // The amounts 1, 10 and 100 show which timers fired: 101 is the first and the last, and 111
    // would mean the cancelled one fired too. The last is due after the cancelled one, so its
    // firing shows that the cancelled deadline has passed.
    const int cancelled = timers.start(milliseconds(10), [&] { fired += 10; });
    timers.start(milliseconds(20), [&] { fired += 100; });
    timers.cancel(cancelled);
    QVERIFY(!timers.restart(cancelled, milliseconds(10)));
    QTRY_COMPARE_WITH_TIMEOUT(fired, 101, 5000);
  }

  void heldGestureKeepsTheRequestedValue() {
    Fixture f;
    f.feedFader(1, 0.2);
    f.mixer->beginGesture(MixerControl::fader, KavrelDeckId::b);
    f.mixer->setFader(KavrelDeckId::b, 0.6);
    // This is four times the length of a hold, so only the open gesture can still be keeping 0.6
    // on screen.
    f.timers->advance(milliseconds(1000));
    f.feedFader(1, 0.25);
    QCOMPARE(f.shown(KavrelDeckId::b).shownFader, present(0.6));
    // Ending the gesture shows the telemetry at once, without another 250 ms, and it is the latest
    // value of 0.25 and not the 0.2 from before the gesture.
    f.mixer->endGesture(MixerControl::fader, KavrelDeckId::b);
    QCOMPARE(f.shown(KavrelDeckId::b).shownFader, present(0.25));

    // The crossfader is global, every other control needs a deck.
    for (auto bad : {std::function<void()>([&] { f.mixer->beginGesture(MixerControl::crossfader, KavrelDeckId::a); }),
                     std::function<void()>([&] { f.mixer->beginGesture(MixerControl::fader); })}) {
      try {
        bad();
        QFAIL("no error");
      } catch (const ArgumentError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("A channel control requires a deck; crossfader is global"));
      }
    }
  }

  void nanIsRejectedAndChangesNothing() {
    Fixture f;
    // A copy, not a reference: shown returns a reference to the published state, and comparing
    // that with itself later would prove nothing.
    const MixerChannelState before = f.shown(KavrelDeckId::c);
    const MixerCrossfaderState crossfaderBefore = f.mixer->crossfader().value();
    QCOMPARE(f.mixer->setCrossfader(kNaN), -2);
    QCOMPARE(f.mixer->setFader(KavrelDeckId::c, kNaN), -2);
    QCOMPARE(f.mixer->setTrimDb(KavrelDeckId::c, kNaN), -2);
    QCOMPARE(f.mixer->setFilter(KavrelDeckId::c, kNaN), -2);
    // One NaN band refuses the whole call: the valid -3 for the high band must not be applied
    // either, and the omitted low band plays no part.
    QCOMPARE(f.mixer->setEq(KavrelDeckId::c, -3.0, kNaN, std::nullopt), -2);
    QCOMPARE(f.shown(KavrelDeckId::c), before);
    QCOMPARE(f.mixer->crossfader().value(), crossfaderBefore);
    QVERIFY(f.port.calls.empty());
    QCOMPARE(f.timers->running(), std::size_t(0));
    // Five refused calls publish two events each, a request and then its rejection. The loop below
    // walks them in pairs.
    QCOMPARE(f.events.size(), std::size_t(10));
    for (std::size_t i = 0; i < f.events.size(); i += 2) {
      QCOMPARE(f.events[i].phase, ActionPhase::requested);
      QCOMPARE(f.events[i + 1].phase, ActionPhase::rejected);
    }
    QCOMPARE(f.events[0].kind, DeckActionKind::crossfader);
    // Infinities clamp instead.
    QCOMPARE(f.mixer->setCrossfader(kInf), 0);
    QCOMPARE(f.mixer->crossfader().value().position, 1.0);
  }

  void trimFloorIsSilenceAndTheTopIsTwelve() {
    Fixture f;
    // A request of -30 dB ends up as minus infinity everywhere: in the request, in the shown
    // value, in the port call and in the bus event.
    QCOMPARE(f.mixer->setTrimDb(KavrelDeckId::a, -30), 0);
    QVERIFY(std::isinf(f.mixer->requested(KavrelDeckId::a).trimDb) && f.mixer->requested(KavrelDeckId::a).trimDb < 0);
    QCOMPARE(f.shown(KavrelDeckId::a).shownTrimDb, present(-kInf));
    QCOMPARE(f.port.calls.back(), QStringLiteral("trim 0 -inf"));
    QCOMPARE(f.events.back().value.value<TrimDbTarget>().db, -kInf);
    f.mixer->setTrimDb(KavrelDeckId::a, 20);
    QCOMPARE(f.mixer->requested(KavrelDeckId::a).trimDb, 12.0);
    // A refused command keeps the request.
    f.port.status = -3;
    // The port's status is handed back to the caller and the event is a rejection, yet the request
    // becomes -6. A refusal by the engine thus differs from NaN, which leaves the request as it
    // was.
    QCOMPARE(f.mixer->setTrimDb(KavrelDeckId::a, -6), -3);
    QCOMPARE(f.mixer->requested(KavrelDeckId::a).trimDb, -6.0);
    QCOMPARE(f.events.back().phase, ActionPhase::rejected);
  }

  void engineStartReplaysTheWholeRequestedStateOnce() {
    Fixture f;
    f.mixer->setFader(KavrelDeckId::b, 0.4);
    // The omitted mid band keeps its 0 and the low band is clamped from -80 to -60, so the replay
    // must send the full set "eq 3 2 0 -60".
    f.mixer->setEq(KavrelDeckId::d, 2.0, std::nullopt, -80.0);
    f.mixer->setCrossfaderContour(KavrelCrossfaderCurve::cut);
    f.feedFader(1, 0.9);
    // The holds of the three requests have to run out first. Otherwise the check for zero timers
    // after the replay could not show that the replay started none.
    f.timers->advance(milliseconds(300));
    f.port.calls.clear();
    f.events.clear();

    f.running.set(true);
    // Seven calls for each of the four decks and three for the crossfader make 31.
    QCOMPARE(f.port.calls.size(), std::size_t(7 * 4 + 3));
    const std::vector<QString> deckB(f.port.calls.begin() + 7, f.port.calls.begin() + 14);
    QCOMPARE(deckB, (std::vector<QString>{QStringLiteral("trim 1 0"), QStringLiteral("fader 1 0.4"),
                                          QStringLiteral("eq 1 0 0 0"), QStringLiteral("filter 1 0"),
                                          QStringLiteral("pfl 1 0"), QStringLiteral("eqMode 1 classicIsolator"),
                                          QStringLiteral("assign 1 b")}));
    // Deck d's calls start at index 3 * 7 = 21, and the EQ is the third of the seven, after trim
    // and fader.
    QCOMPARE(f.port.calls[3 * 7 + 2], QStringLiteral("eq 3 2 0 -60"));
    QCOMPARE(std::vector<QString>(f.port.calls.end() - 3, f.port.calls.end()),
             (std::vector<QString>{QStringLiteral("contour cut"), QStringLiteral("reverse 0"), QStringLiteral("crossfader 0.5")}));
    for (const DeckActionEvent& e : f.events) QCOMPARE(e.source, ActionSource::system);
    // No holds from the replay: telemetry stays shown.
    QCOMPARE(f.timers->running(), std::size_t(0));
    QCOMPARE(f.shown(KavrelDeckId::b).shownFader, present(0.9));

    // Setting true again is no new start, so the count stays at 31. Only off and on again brings a
    // second replay and 62 calls.
    f.running.set(true);
    QCOMPARE(f.port.calls.size(), std::size_t(31));
    f.running.set(false);
    f.running.set(true);
    QCOMPARE(f.port.calls.size(), std::size_t(62));
  }

  // A DJ controller on the engine's bridge moves the engine without the app: each control it moved
  // last becomes the request as the engine applied it, on the bus as the hardware's, with no
  // engine call and no hold, and the screen shows it; the app's own changes and an unchanged
  // report take nothing in.
  void bridgeMovesBecomeTheRequest() {
    // The bridge changes ten cells and the app two. The ten must become requests and events, the
    // two must not, and nothing may be sent back to the engine.
    Fixture f;
    f.mixer->setFader(KavrelDeckId::b, 0.8);
    f.timers->advance(milliseconds(300));
    f.port.calls.clear();
    f.events.clear();

    // This reference points into f.cells and is used again further down, so the report must be
    // edited in place and not replaced.
    EngineMixerChannelCells& b = f.channelCells(KavrelDeckId::b);
    Fixture::change(b.fader, 0.25, true);
    Fixture::change(b.eqLowDb, -60, true);
    // The engine reports trim as a linear gain and the request is in decibels, so a gain of 0 must
    // be taken in as minus infinity.
    Fixture::change(b.trimGain, 0, true);
    Fixture::change(b.filter, -0.5, true);
    Fixture::change(b.pfl, 1, true);
    // Modes arrive as numbers in the cells: 1 is stemEq here, 1 is thru for the assignment below,
    // and 2 is the cut curve.
    Fixture::change(b.eqMode, 1, true);
    Fixture::change(b.assign, 1, true);
    Fixture::change(f.cells->crossfader, 1.0, true);
    Fixture::change(f.cells->reverse, 1, true);
    Fixture::change(f.cells->curve, 2, true);
    // Changes of the app's own, reported back: never a request of the DJ's.
    Fixture::change(f.channelCells(KavrelDeckId::c).fader, 0.1, false);
    Fixture::change(f.cells->cutIn, 0.07, false);
    f.mixer->takeInEngine();

    const MixerChannelState& s = f.mixer->requested(KavrelDeckId::b);
    QCOMPARE(s.fader, 0.25);
    QCOMPARE(s.eqLowDb, -60.0);
    QVERIFY(std::isinf(s.trimDb) && s.trimDb < 0);
    QCOMPARE(s.filter, -0.5);
    QVERIFY(s.pfl);
    QCOMPARE(s.eqMode, KavrelEqMode::stemEq);
    QCOMPARE(s.assignment, CrossfaderAssign::thru);
    QCOMPARE(f.mixer->requestedCrossfader().position, 1.0);
    QVERIFY(f.mixer->requestedCrossfader().reverse);
    QCOMPARE(f.mixer->requestedCrossfader().contour, KavrelCrossfaderCurve::cut);
    // The cut-in came from the app, so it makes no event, but it is still remembered as the
    // applied value. The replay after an engine start needs it.
    QCOMPARE(f.mixer->requestedCrossfader().appliedCutIn.value_or(-1), 0.07);
    QCOMPARE(f.mixer->requested(KavrelDeckId::c).fader, 1.0);
    QVERIFY2(f.port.calls.empty(), qPrintable(f.port.calls.front()));
    QCOMPARE(f.timers->running(), std::size_t(0));
    // The screen follows: the published channel and crossfader carry the DJ's values.
    QCOMPARE(f.shown(KavrelDeckId::b).fader, 0.25);
    QCOMPARE(f.decks[1].eqLowDb, -60.0);
    QCOMPARE(f.mixer->crossfader().value().position, 1.0);

    std::vector<DeckActionKind> kinds;
    for (const DeckActionEvent& e : f.events) {
      QCOMPARE(e.source, ActionSource::hardware);
      // Every event has to come from the hardware, but only the requested phase is collected, so
      // that each control counts once.
      if (e.phase == ActionPhase::requested) kinds.push_back(e.kind);
      if (e.phase == ActionPhase::requested) QVERIFY(e.kind != DeckActionKind::fader || e.deck == KavrelDeckId::b);
    }
    // The order is the controller's own and not the order of the changes above, where the fader
    // moved before the trim. The channel controls come first, then crossfader, reverse and curve;
    // EQ mode, reverse and curve all travel as mixerSetting.
    QCOMPARE(kinds, (std::vector<DeckActionKind>{DeckActionKind::trim, DeckActionKind::fader, DeckActionKind::eq,
                                                 DeckActionKind::filter, DeckActionKind::pfl, DeckActionKind::mixerSetting,
                                                 DeckActionKind::crossfaderAssign, DeckActionKind::crossfader,
                                                 DeckActionKind::mixerSetting, DeckActionKind::mixerSetting}));

    // The same report again, and an app change over the DJ's value: nothing more.
    f.events.clear();
    // Repeating the call must be harmless, since the cells hold the same bridge moves as before.
    // The app's 0.6 that follows makes no event and leaves the request at 0.25.
    f.mixer->takeInEngine();
    Fixture::change(b.fader, 0.6, false);
    f.mixer->takeInEngine();
    QVERIFY(f.events.empty());
    QCOMPARE(f.mixer->requested(KavrelDeckId::b).fader, 0.25);
    // A bridge move to the value already asked for records nothing.
    f.mixer->setFader(KavrelDeckId::a, 0.5);
    f.events.clear();
    // The cell is new and comes from the bridge, but the request is already 0.5, so neither a
    // request nor a rejection goes on the bus.
    Fixture::change(f.channelCells(KavrelDeckId::a).fader, 0.5, true);
    f.mixer->takeInEngine();
    QVERIFY(f.events.empty());
  }

  // The replay after an engine start sends what the engine applied: a DJ controller's last moves,
  // and the contour and cut-in after the curve whose preset would replace them.
  void engineStartReplaysWhatTheEngineApplied() {
    Fixture f;
    f.mixer->setCrossfader(0.0);
    f.mixer->setCrossfaderContour(KavrelCrossfaderCurve::cut);
    f.timers->advance(milliseconds(300));
    // This replaces the whole report with an empty one, and the reference stays valid while the
    // optional holds it. The changes below come from the app and match what was requested.
    EngineMixerCells& c = f.cells.emplace();
    Fixture::change(c.crossfader, 0.0, false);
    Fixture::change(c.curve, 2, false);
    Fixture::change(c.contour, 0.8, false);
    Fixture::change(c.cutIn, 0.07, false);
    f.mixer->takeInEngine();
    // A take-back on the controller the frame never saw before the engine stopped.
    Fixture::change(c.crossfader, 1.0, true);
    f.port.calls.clear();

    // Nothing calls takeInEngine after the last bridge move, so the start itself has to read the
    // report. Otherwise the replay would end with "crossfader 0", the app's old request.
    f.running.set(true);
    // These are the usual 31 calls and two more, the contour value and the cut-in, which are sent
    // here because the engine reported them.
    QCOMPARE(f.port.calls.size(), std::size_t(7 * 4 + 5));
    QCOMPARE(std::vector<QString>(f.port.calls.end() - 5, f.port.calls.end()),
             (std::vector<QString>{QStringLiteral("contour cut"), QStringLiteral("contourValue 0.8"),
                                   QStringLiteral("cutIn 0.07"), QStringLiteral("reverse 0"),
                                   QStringLiteral("crossfader 1")}));
  }

  void runningAtConstructionReplaysAtOnce() {
    // The replay runs inside the fixture's constructor, before the test could subscribe or clear
    // anything. There is no cells report, so it is the plain 31 calls.
    Fixture f(true);
    QCOMPARE(f.port.calls.size(), std::size_t(31));
  }

  void togglePflFollowsWhatIsShown() {
    Fixture f;
    f.feedPfl(2, true);
    QVERIFY(!f.mixer->requested(KavrelDeckId::c).pfl);
    // The request says off but the screen shows on, so a toggle must send off. Toggling the
    // request instead would send on, and the button would seem to do nothing.
    QCOMPARE(f.mixer->togglePfl(KavrelDeckId::c), 0);
    QCOMPARE(f.port.calls.back(), QStringLiteral("pfl 2 0"));
    QVERIFY(!f.decks[2].headphoneCue);
    QCOMPARE(f.events.back().source, ActionSource::ui);
  }

  void publishingWritesTheDeckState() {
    Fixture f;
    // The mid band is clamped from -70 to -60 in the deck state as well, and the omitted low band
    // is left alone.
    f.mixer->setEq(KavrelDeckId::b, 3.0, -70.0, std::nullopt);
    f.mixer->setFilter(KavrelDeckId::b, -0.4);
    f.mixer->setEqMode(KavrelDeckId::b, KavrelEqMode::stemEq);
    QCOMPARE(f.decks[1].eqHighDb, 3.0);
    QCOMPARE(f.decks[1].eqMidDb, -60.0);
    QCOMPARE(f.decks[1].filter, -0.4);
    QCOMPARE(f.decks[1].eqMode, KavrelEqMode::stemEq);
    // Settings without an event kind of their own carry a map that names the parameter and its new
    // value.
    QCOMPARE(f.events.back().value.toMap().value(QStringLiteral("parameter")).toString(), QStringLiteral("eqMode"));
    QCOMPARE(f.events.back().value.toMap().value(QStringLiteral("value")).toString(), QStringLiteral("stemEq"));
  }

  void mirrorsChangeTheStateWithoutTheEngine() {
    Fixture f;
    // The knob's scale has its centre at 0 dB: 0.5 gives 0, 1.0 gives 6 and 0.0 gives -60. A
    // straight line from -60 to 6 would give -27 at the centre.
    f.mixer->syncHardwareEqNorm(KavrelDeckId::a, 0.5, 1.0, 0.0);
    const MixerChannelState& a = f.mixer->requested(KavrelDeckId::a);
    QCOMPARE(a.eqHighDb, 0.0);
    QCOMPARE(a.eqMidDb, 6.0);
    QCOMPARE(a.eqLowDb, -60.0);
    // Here a NaN band is skipped and does not refuse the whole call as it does in setEq: the mid
    // stays at 6 while the low is still clamped from 99 to 6.
    f.mixer->syncHardwareEq(KavrelDeckId::a, kNaN, std::nullopt, 99.0);
    QCOMPARE(a.eqMidDb, 6.0);
    QCOMPARE(a.eqLowDb, 6.0);
    f.mixer->syncHardwareFilter(KavrelDeckId::a, kInf);
    f.mixer->syncHardwareFilter(KavrelDeckId::a, -2);
    QCOMPARE(a.filter, -1.0);
    QCOMPARE(f.shown(KavrelDeckId::a).filter, -1.0);

    // A deck copy takes the copied channel's levels and ends the target's holds.
    f.feedFader(3, 0.1);
    // This starts a hold on deck d and makes one port call. The copy must end the hold, and sent
    // is read afterwards so that this call is not counted against the copy.
    f.mixer->setFader(KavrelDeckId::d, 0.9);
    MixerChannelState copied = f.shown(KavrelDeckId::a);
    copied.fader = 0.7;
    copied.pfl = true;
    copied.assignment = CrossfaderAssign::thru;
    const std::size_t sent = f.port.calls.size();
    // The cue and the crossfader side belong to the channel and not to its sound, so deck d keeps
    // pfl off and side b although the copied state says on and thru.
    f.mixer->acceptDeckCopy(KavrelDeckId::d, copied);
    const MixerChannelState& d = f.shown(KavrelDeckId::d);
    QCOMPARE(d.fader, 0.7);
    QCOMPARE(d.eqLowDb, 6.0);
    QVERIFY(!d.pfl);
    QCOMPARE(d.assignment, CrossfaderAssign::b);
    // With the hold ended, the shown value is the telemetry's 0.1, not the 0.9 requested before
    // nor the copied 0.7.
    QCOMPARE(d.shownFader, present(0.1));
    QCOMPARE(f.port.calls.size(), sent);
    QCOMPARE(f.timers->running(), std::size_t(0));
  }

  void disposedControllerRefusesActionsAndIgnoresMirrors() {
    Fixture f;
    // The move leaves a hold running, so the check after dispose shows that it was cancelled.
    f.mixer->setFader(KavrelDeckId::a, 0.5);
    f.mixer->dispose();
    QCOMPARE(f.timers->running(), std::size_t(0));
    try {
      f.mixer->setCrossfader(0.2);
      QFAIL("no error");
    } catch (const StateError& e) {
      QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("MixerController is disposed"));
    }
    QVERIFY_THROWS_EXCEPTION(StateError, f.mixer->beginGesture(MixerControl::crossfader));
    // Ending a gesture must not throw after disposal, unlike beginning one: a release can still
    // arrive for a control pressed earlier.
    f.mixer->endGesture(MixerControl::crossfader);
    f.mixer->syncHardwareFilter(KavrelDeckId::a, 0.5);
    QCOMPARE(f.mixer->requested(KavrelDeckId::a).filter, 0.0);
    f.feedFader(0, 0.1);  // no longer listened to
    // The published state stays as it was at disposal: 0.5 from the hold, although its timer is
    // gone and new feedback has been fed.
    QCOMPARE(f.shown(KavrelDeckId::a).shownFader, present(0.5));
  }

  void feedbackOfADeck() {
    DeckTelemetry deck;
    deck.trimGain = present(0.0);
    // Mode 1 is known and maps to stemEq below, while 2 has no mode here and becomes absent. A
    // stale reading stays stale and is not turned into absent.
    deck.eqModeReading = present(2);
    deck.faderGain = Stale{};
    MixerChannelFeedback fb = NativeMixerPort::channelFeedback(deck);
    QCOMPARE(fb.trimDb, present(-kInf));
    QVERIFY(fb.eqMode.isAbsent());
    QVERIFY(fb.faderGain.isStale());
    // A negative gain has no value in decibels, so the trim reads as absent. Zero is different: it
    // is a valid gain and means silence.
    deck.trimGain = present(-0.5);
    deck.eqModeReading = present(1);
    fb = NativeMixerPort::channelFeedback(deck);
    QVERIFY(fb.trimDb.isAbsent());
    QCOMPARE(fb.eqMode, present(KavrelEqMode::stemEq));
    deck.trimGain = Stale{};
    QVERIFY(NativeMixerPort::channelFeedback(deck).trimDb.isStale());
    deck.trimGain = present(2.0);
    // 20 * log10(2) is about 6.0206 dB.
    QVERIFY(std::abs(NativeMixerPort::channelFeedback(deck).trimDb.value() - 6.0206) < 1e-3);

    ValueNotifier<MixerChannelFeedback> source{MixerChannelFeedback{}};
    std::vector<MixerFeedback::Channel> three;
    // One source may serve all the channels, since the constructor is expected to fail on their
    // number alone.
    for (int i = 0; i < 3; ++i) three.push_back(select({source.listenable()}, [&source] { return source.value(); }));
    ValueNotifier<Reading<double>> x{Reading<double>(Absent{})};
    try {
      MixerFeedback(three, select({x.listenable()}, [&x] { return x.value(); }));
      QFAIL("no error");
    } catch (const ArgumentError& e) {
      QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Mixer feedback requires four channels"));
    }
  }
};

KAVREL_TEST_SUITE(MixerControllerTest)

}  // namespace mixer_controller_test

#include "mixer_controller_test.moc"
