// The deck action bus: phases and request ids, rejected and throwing actions, the re-entrancy
// guard, telemetry verdicts and disposal; and the confirmation rules judging accepted actions
// against fresh frames on a hand-moved clock.
#include <QtTest>

#include <stdexcept>

#include "session_fixtures.h"
#include "state/deck_action_bus.h"
#include "state/status_notice.h"
#include "state/telemetry/confirmation_rules.h"
#include "test_registry.h"

using namespace kavrel::app;
using namespace kavrel::app::test;

namespace {

// Drives the deck action bus and its confirmation rules with a clock that moves only when a test
// moves it, and judges them by the events a recording listener collects. A run publishes a
// requested event and then an accepted or rejected one; for accepted actions that the rules track,
// later telemetry frames can add a confirmed or unconfirmed event under the same request id.
// Frames are built by hand and passed straight to the rules, so no engine is involved. Since time
// and frames are both scripted, the edges of the confirmation window can be tested to the
// microsecond.
struct Recorder {
  std::vector<DeckActionEvent> events;
  // The listener holds a pointer to this recorder, so the recorder must not be moved or destroyed
  // while the bus can still deliver events.
  void attach(DeckActionBus& bus) {
    bus.subscribe([this](const DeckActionEvent& e) { events.push_back(e); });
  }
  std::vector<ActionPhase> phases() const {
    std::vector<ActionPhase> p;
    for (const auto& e : events) p.push_back(e.phase);
    return p;
  }
  // Leaves out the requested, accepted and rejected phases, so an empty result means that
  // telemetry has not judged anything yet.
  std::vector<ActionPhase> verdicts() const {
    std::vector<ActionPhase> p;
    for (const auto& e : events)
      if (e.phase == ActionPhase::confirmed || e.phase == ActionPhase::unconfirmed) p.push_back(e.phase);
    return p;
  }
};

// The readings go to decks[1], which the tests address as deck b; the other decks keep their
// default readings. The decibel value is derived from the gain so that the two agree: a gain of
// 0.5 gives about -6.02 dB.
TelemetryFrame frameShowing(std::uint64_t seq, double crossfader, Reading<double> fader, Reading<double> trimGain) {
  TelemetryFrame f;
  f.sequence = seq;
  f.master.crossfader = crossfader;
  f.decks[1].faderGain = fader;
  f.decks[1].trimGain = trimGain;
  f.decks[1].trimDb = trimGain.map([](double g) { return dbFromLinear(g); });
  return f;
}

}  // namespace

class DeckActionBusTest : public QObject {
  Q_OBJECT
 private slots:
  void requestsShareTheirIdAcrossPhases() {
    ManualClock clock;
    clock.now = std::chrono::microseconds(1234);
    DeckActionBus bus(clock.fn());
    Recorder r;
    r.attach(bus);
    // The bus hands the action's own status back to the caller. Zero leads to accepted, and the -3
    // of the next call to rejected.
    QCOMPARE(bus.run(DeckActionKind::fader, [] { return 0; }, KavrelDeckId::b, ActionSource::hardware, 0.8), 0);
    QCOMPARE(bus.run(DeckActionKind::eq, [] { return -3; }), -3);
    QCOMPARE(r.events.size(), std::size_t{4});
    QCOMPARE(r.events[0].requestId, 1);
    QCOMPARE(r.events[1].requestId, 1);
    // Ids rise but are not consecutive: the second request gets 3, not 2. Code that matches events
    // should compare ids for equality and not count on steps of one.
    QCOMPARE(r.events[2].requestId, 3);
    QCOMPARE(r.events[3].requestId, 3);
    QCOMPARE(r.phases(), (std::vector<ActionPhase>{ActionPhase::requested, ActionPhase::accepted, ActionPhase::requested,
                                                   ActionPhase::rejected}));
    QCOMPARE(r.events[1].deck, std::optional<KavrelDeckId>(KavrelDeckId::b));
    QCOMPARE(r.events[1].source, ActionSource::hardware);
    QCOMPARE(r.events[1].value.toDouble(), 0.8);
    QCOMPARE(r.events[1].atMicros, 1234);
    QCOMPARE(r.events[3].source, ActionSource::ui);
    // A known status code is shown by its name, an unknown one by its number.
    QCOMPARE(nativeStatusBusText(-3), QStringLiteral("ErrQueueFull"));
    QCOMPARE(nativeStatusBusText(-42), QStringLiteral("Err(-42)"));
  }

  void faultsAreRecordedAndGuarded() {
    ManualClock clock;
    DeckActionBus bus(clock.fn());
    Recorder r;
    r.attach(bus);
    // A throwing action is rejected before its error reaches the caller.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             bus.run(DeckActionKind::trim, []() -> int { throw std::runtime_error("native"); }));
    QCOMPARE(r.phases(), (std::vector<ActionPhase>{ActionPhase::requested, ActionPhase::rejected}));

    // A listener acting from inside its handler is refused; the outer action completes.
    QString nested;
    // The recorder subscribed earlier, so it has already noted an event when this listener gets
    // it. The check on nested lets the listener act only once, on the outer action's requested
    // event.
    const int id = bus.subscribe([&](const DeckActionEvent& e) {
      if (e.phase != ActionPhase::requested || !nested.isEmpty()) return;
      try {
        // The refusal is thrown into this handler and has to be caught here; if it escaped, it
        // would be logged as a listener fault and nested would stay empty.
        bus.run(DeckActionKind::pfl, [] { return 0; });
      } catch (const StateError& error) {
        nested = QString::fromUtf8(error.what());
      }
    });
    // A listener that throws harms neither the action nor the other listeners.
    bus.subscribe([](const DeckActionEvent&) { throw std::runtime_error("listener fault"); });
    // One warning is expected for each event of the outer action, requested and accepted. QTest
    // fails the test if an announced message does not arrive.
    QTest::ignoreMessage(QtWarningMsg, "DeckActionBus listener failed: listener fault");
    QTest::ignoreMessage(QtWarningMsg, "DeckActionBus listener failed: listener fault");
    QCOMPARE(bus.run(DeckActionKind::fader, [] { return 0; }, KavrelDeckId::a), 0);
    QCOMPARE(nested, QStringLiteral("Schedule listener actions after the current receipt"));
    QCOMPARE(r.events.back().phase, ActionPhase::accepted);
    // Only the re-entrant listener is removed. The throwing one stays subscribed, so the verdict
    // published below logs one more warning.
    bus.unsubscribe(id);

    // Only accepted events can be judged.
    const DeckActionEvent accepted = r.events.back();
    // The first two records are the requested and rejected events of the throwing trim action, one
    // sample of each phase that must be refused.
    for (const DeckActionEvent& e : {r.events[0], r.events[1]}) {
      try {
        bus.completeFromTelemetry(e, true);
        // Reached only if the call above did not throw.
        QFAIL("judged a non-accepted event");
      } catch (const ArgumentError& error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Only accepted requests can be judged by telemetry"));
      }
    }
    QTest::ignoreMessage(QtWarningMsg, "DeckActionBus listener failed: listener fault");
    bus.completeFromTelemetry(accepted, false);
    QCOMPARE(r.events.back().phase, ActionPhase::unconfirmed);
    QCOMPARE(r.events.back().requestId, accepted.requestId);
    // The last event is now the verdict itself, and a verdict is not an accepted event, so it
    // cannot be judged again.
    QVERIFY_THROWS_EXCEPTION(ArgumentError, bus.completeFromTelemetry(r.events.back(), true));
  }

  void listenersChangingDuringDeliveryTakeEffectFromTheNextEvent() {
    DeckActionBus bus([] { return std::chrono::microseconds(0); });
    QStringList heard;
    int late = 0;
    int self = 0;
    // The id is captured by reference because it is known only after subscribe returns. That is
    // early enough, since the first event comes with the run below.
    self = bus.subscribe([&](const DeckActionEvent& e) {
      heard << QStringLiteral("once %1").arg(static_cast<int>(e.phase));
      // The listener removes itself and adds another while the bus is still delivering the
      // requested event. The listener after it must still get that event, and the new one must
      // not.
      bus.unsubscribe(self);
      bus.subscribe([&](const DeckActionEvent& later) { heard << QStringLiteral("late %1").arg(static_cast<int>(later.phase)); ++late; });
    });
    bus.subscribe([&](const DeckActionEvent& e) { heard << QStringLiteral("always %1").arg(static_cast<int>(e.phase)); });
    // The run delivers phase 0 to "once" and "always", then phase 1 to "always" and "late". The
    // number in each entry is the phase.
    QCOMPARE(bus.run(DeckActionKind::fader, [] { return 0; }, KavrelDeckId::a), 0);
    // The first event reaches both first listeners; the one subscribed meanwhile hears the next.
    QCOMPARE(heard, (QStringList{QStringLiteral("once 0"), QStringLiteral("always 0"), QStringLiteral("always 1"),
                                 QStringLiteral("late 1")}));
    QCOMPARE(late, 1);
  }

  void disposeClosesOnce() {
    ManualClock clock;
    DeckActionBus bus(clock.fn());
    Recorder r;
    r.attach(bus);
    QFuture<void> first = bus.dispose();
    // A second call is allowed and yields a future that completes along with the first.
    QFuture<void> second = bus.dispose();
    try {
      // The bus refuses work as soon as dispose has been called, even though the futures have not
      // finished yet.
      bus.run(DeckActionKind::fader, [] { return 0; });
      QFAIL("ran on a disposed bus");
    } catch (const StateError& e) {
      QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("DeckActionBus is disposed"));
    }
    // Completion needs the event loop, which has not run since dispose; the next line lets it run.
    QVERIFY(!first.isFinished());
    QTRY_VERIFY(first.isFinished());
    QVERIFY(second.isFinished());
    // Neither the disposal nor the refused run published an event.
    QVERIFY(r.events.empty());
  }

  // ---- Confirmation rules ----

  void rulesJudgeWithinTheWindow_data() {
    QTest::addColumn<int>("kind");            // 0 crossfader, 1 fader, 2 linear trim, 3 trim dB, 4 eq
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<double>("shown");         // crossfader position / fader gain / trim gain in the frames
    QTest::addColumn<bool>("staleReading");
    // Frames after the first verdict are not sent, so a row may list later ones that must not be
    // reached.
    QTest::addColumn<QList<double>>("frameAtMs");  // fresh frames, ms after acceptance
    QTest::addColumn<int>("verdict");          // 0 none, 1 confirmed, 2 unconfirmed
    // Checked only when a verdict is expected; rows with verdict 0 carry a dummy 0.0.
    QTest::addColumn<double>("judgedAtMs");

    using L = QList<double>;
    QTest::newRow("crossfader near") << 0 << QVariant(0.5) << 0.505 << false << L{100} << 1 << 100.0;
    // The reading is 0.02 off. At 249.9 ms the request is still open, and at 250 ms it times out,
    // so the frame at 300 is never sent.
    QTest::newRow("crossfader off, then timed out") << 0 << QVariant(0.5) << 0.52 << false << L{100, 249.9, 250, 300} << 2 << 250.0;
    // A matching frame at exactly 250 ms confirms, whereas the mismatch in the row above times out
    // at that same instant: the match takes precedence over the timeout.
    QTest::newRow("holds exactly at the window") << 0 << QVariant(0.5) << 0.5 << false << L{250} << 1 << 250.0;
    QTest::newRow("holds 1 us too late") << 0 << QVariant(0.5) << 0.5 << false << L{250.001} << 2 << 250.001;
    // The difference is 0.009 here and 0.011 in the next row, one on each side of the tolerance.
    QTest::newRow("fader within 0.01") << 1 << QVariant(0.80) << 0.809 << false << L{20} << 1 << 20.0;
    QTest::newRow("fader outside 0.01") << 1 << QVariant(0.80) << 0.811 << false << L{20, 200, 260} << 2 << 260.0;
    // A stale reading neither confirms nor times out the request, even 5000 ms after acceptance.
    QTest::newRow("fader reading stale") << 1 << QVariant(0.80) << 0.80 << true << L{20, 300, 5000} << 0 << 0.0;
    QTest::newRow("trim linear") << 2 << QVariant(0.5) << 0.505 << false << L{10} << 1 << 10.0;
    // A target of -6 dB is a gain of about 0.501, and the frame shows 0.5.
    QTest::newRow("trim dB target") << 3 << QVariant::fromValue(TrimDbTarget{-6.0}) << 0.5 << false << L{10} << 1 << 10.0;
    // A gain of 0.001 is -60 dB, close to zero as a number but not the silence that a target of
    // minus infinity asks for.
    QTest::newRow("trim floor needs gain 0") << 3 << QVariant::fromValue(TrimDbTarget{-INFINITY}) << 0.001 << false
                                             << L{10, 250} << 2 << 250.0;
    QTest::newRow("trim floor at gain 0") << 3 << QVariant::fromValue(TrimDbTarget{-INFINITY}) << 0.0 << false << L{10}
                                          << 1 << 10.0;
    // A target that cannot be read as a number gives nothing to compare, so no verdict follows,
    // not even a timeout.
    QTest::newRow("target not a number") << 1 << QVariant(QStringLiteral("loud")) << 0.8 << false << L{10, 400} << 0 << 0.0;
    QTest::newRow("untracked kind") << 4 << QVariant(0.0) << 0.0 << false << L{10, 400} << 0 << 0.0;
  }
  void rulesJudgeWithinTheWindow() {
    QFETCH(int, kind);
    QFETCH(QVariant, value);
    QFETCH(double, shown);
    QFETCH(bool, staleReading);
    QFETCH(QList<double>, frameAtMs);
    QFETCH(int, verdict);
    QFETCH(double, judgedAtMs);
    ManualClock clock;
    clock.now = std::chrono::microseconds(1000000);
    DeckActionBus bus(clock.fn());
    ConfirmationRules rules(bus, clock.fn());
    Recorder r;
    r.attach(bus);
    const DeckActionKind kinds[] = {DeckActionKind::crossfader, DeckActionKind::fader, DeckActionKind::trim,
                                    DeckActionKind::trim, DeckActionKind::eq};
    // The crossfader belongs to no single deck, so its request carries none.
    const std::optional<KavrelDeckId> deck =
        kind == 0 ? std::nullopt : std::optional<KavrelDeckId>(KavrelDeckId::b);
    bus.run(kinds[kind], [] { return 0; }, deck, ActionSource::ui, value);
    const auto accepted = clock.now;
    std::uint64_t seq = 1;
    for (double at : frameAtMs) {
      // Milliseconds become whole microseconds, with 0.5 added so that the cast rounds instead of
      // truncating: 250.001 ms becomes 250001 us.
      clock.now = accepted + std::chrono::microseconds(static_cast<std::int64_t>(at * 1000 + 0.5));
      const Reading<double> reading = staleReading ? Reading<double>(Stale{}) : Reading<double>(ReadingValue<double>{shown});
      // The value is put in the crossfader, fader and trim alike, so one frame serves every kind.
      // The sequence number rises with each frame, which marks it as new.
      rules.observe(frameShowing(seq++, shown, reading, reading));
      // Stopping here leaves the clock at the moment of the verdict, which the check of judgedAtMs
      // below relies on.
      if (!r.verdicts().empty()) break;
    }
    const std::vector<ActionPhase> expected =
        verdict == 0 ? std::vector<ActionPhase>{}
                     : std::vector<ActionPhase>{verdict == 1 ? ActionPhase::confirmed : ActionPhase::unconfirmed};
    QCOMPARE(r.verdicts(), expected);
    if (verdict != 0) {
      QCOMPARE(clock.now - accepted, std::chrono::microseconds(static_cast<std::int64_t>(judgedAtMs * 1000 + 0.5)));
      QCOMPARE(r.events.back().requestId, r.events.front().requestId);
      QCOMPARE(rules.pendingCount(), std::size_t{0});
    }
  }

  void aNewRequestSupersedesThePendingOne() {
    ManualClock clock;
    DeckActionBus bus(clock.fn());
    ConfirmationRules rules(bus, clock.fn());
    Recorder r;
    r.attach(bus);
    bus.run(DeckActionKind::fader, [] { return 0; }, KavrelDeckId::b, ActionSource::ui, 0.2);
    clock.advanceMs(100);
    bus.run(DeckActionKind::fader, [] { return 0; }, KavrelDeckId::b, ActionSource::ui, 0.9);
    // A different deck is its own entry.
    bus.run(DeckActionKind::fader, [] { return 0; }, KavrelDeckId::a, ActionSource::ui, 0.9);
    // Three requests were accepted, but the second replaced the first on deck b, so one entry
    // remains for each deck.
    QCOMPARE(rules.pendingCount(), std::size_t{2});
    clock.advanceMs(200);  // 300 ms after the first, 200 after the second
    // Deck b shows 0.2, the target of the replaced request. Had that one survived, this frame
    // would have produced a verdict; the newer target of 0.9 is not met, but at 200 ms it is still
    // inside its window.
    TelemetryFrame frame = frameShowing(1, 0.5, ReadingValue<double>{0.2}, Absent{});
    rules.observe(frame);
    QVERIFY(r.verdicts().empty());
    // Disposing drops the open entries and stops the tracking. The bus itself goes on working, so
    // the run below is carried out but leaves no entry.
    rules.dispose();
    QCOMPARE(rules.pendingCount(), std::size_t{0});
    bus.run(DeckActionKind::fader, [] { return 0; }, KavrelDeckId::b, ActionSource::ui, 0.2);
    QCOMPARE(rules.pendingCount(), std::size_t{0});
  }
};

KAVREL_TEST_SUITE(DeckActionBusTest)
#include "deck_action_bus_test.moc"
