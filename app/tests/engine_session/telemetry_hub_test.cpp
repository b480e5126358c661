// The telemetry hub and pump on a hand-moved clock: change-only publishing, the 250 ms staleness
// rule, status-driven staleness, disposal, the pump's order and frame-delta clamping, frame
// cadence; and `select` attaching to its source only while it has listeners.
#include <QSignalSpy>
#include <QtTest>

#include "session_fixtures.h"
#include "state/telemetry/telemetry_hub.h"
#include "state/value_notifier.h"
#include "test_registry.h"

using namespace kavrel::app;
using namespace kavrel::app::test;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

const EngineStatus kRunning = EngineRunning{QStringLiteral("Dummy")};

// Fills deck 0, channel 0 and the master and leaves deck 1 at its defaults, so a test can tell a
// holder that changed from one that did not. The playhead goes into both the plain field and the
// heard reading, because staleness marks the reading and leaves the plain field as it was.
TelemetryFrame liveFrame(std::uint64_t seq, double playhead = 1.0) {
  TelemetryFrame f;
  f.sequence = seq;
  f.decks[0].loaded = true;
  f.decks[0].playheadS = playhead;
  f.decks[0].faderGain = ReadingValue<double>{0.7};
  f.decks[0].heardPlayheadS = ReadingValue<double>{playhead};
  f.channels[0].clip = ReadingValue<bool>{false};
  f.master.crossfader = 0.25;
  f.master.crossfaderReading = ReadingValue<double>{0.25};
  return f;
}

// The member order matters: the bus takes a function that captures the address of clock, and the
// hub is built on the bus, so each must be destroyed before what it uses. A copy of the struct
// would still read the old clock. Hub time in these tests comes from the tick argument of update,
// not from clock.
struct HubHarness {
  ManualClock clock;
  DeckActionBus bus{clock.fn()};
  TelemetryHub hub{bus, clock.fn(), {}};
};

}  // namespace

class TelemetryHubTest : public QObject {
  Q_OBJECT
 private slots:
  void publishesOnlyChanges() {
    HubHarness h;
    QSignalSpy deck0(&h.hub.deck(0), &ValueNotifierBase::changed);
    QSignalSpy deck1(&h.hub.deck(1), &ValueNotifierBase::changed);
    QSignalSpy master(&h.hub.master(), &ValueNotifierBase::changed);
    QSignalSpy transport0(&h.hub.transport(0), &ValueNotifierBase::changed);
    QSignalSpy sequence(&h.hub.sequence(), &ValueNotifierBase::changed);
    h.hub.update(nullptr, microseconds(0), kRunning);
    TelemetryFrame f = liveFrame(1);
    h.hub.update(&f, microseconds(16000), kRunning);
    QCOMPARE(deck0.count(), 1);
    QCOMPARE(deck1.count(), 0);  // deck b is unchanged from its defaults
    QCOMPARE(master.count(), 1);
    QCOMPARE(transport0.count(), 1);
    QCOMPARE(h.hub.transport(0).value().heardPlayheadS, Reading<double>(ReadingValue<double>{1.0}));
    // The same values under a new sequence wake nobody but the sequence holder.
    TelemetryFrame same = liveFrame(2);
    h.hub.update(&same, microseconds(32000), kRunning);
    QCOMPARE(deck0.count(), 1);
    QCOMPARE(master.count(), 1);
    QCOMPARE(sequence.count(), 2);
    // A repeated sequence is no frame at all, even with other values.
    TelemetryFrame repeat = liveFrame(2, 9.0);
    // Fresh means a new sequence number, not new content: 2 was taken already, so the playhead of
    // 9.0 is dropped.
    h.hub.update(&repeat, microseconds(48000), kRunning);
    QCOMPARE(h.hub.deck(0).value().playheadS, 1.0);
  }

  // The limit is inclusive. The frame lands at 1,000,000 µs; at 1,249,999 the readings are still
  // live, at 1,250,000 they are stale. The spies are made after that frame, so their counts start
  // with the change to stale.
  void readingsTurnStaleAfter250msWithoutAFreshFrame() {
    HubHarness h;
    TelemetryFrame f = liveFrame(1);
    h.hub.update(&f, microseconds(1000000), kRunning);
    QSignalSpy deck0(&h.hub.deck(0), &ValueNotifierBase::changed);
    QSignalSpy sequence(&h.hub.sequence(), &ValueNotifierBase::changed);
    h.hub.update(nullptr, microseconds(1000000 + 249999), kRunning);
    QVERIFY(!h.hub.isStale());
    QCOMPARE(deck0.count(), 0);
    h.hub.update(&f, microseconds(1000000 + 250000), kRunning);  // same sequence: no frame
    QVERIFY(h.hub.isStale());
    QCOMPARE(deck0.count(), 1);
    const DeckTelemetry& d = h.hub.deck(0).value();
    QVERIFY(d.faderGain.isStale());
    QVERIFY(d.heardPlayheadS.isStale());
    // liveFrame never sets trimDb, yet it turns stale too: the change also covers readings the
    // frame left at their defaults.
    QVERIFY(d.trimDb.isStale());
    QVERIFY(d.loaded);  // plain fields stay
    QCOMPARE(d.playheadS, 1.0);
    QVERIFY(h.hub.channel(0).value().clip.isStale());
    QVERIFY(h.hub.master().value().crossfaderReading.isStale());
    QCOMPARE(h.hub.master().value().crossfader, 0.25);
    QVERIFY(h.hub.transport(0).value().transportState.isStale());
    QCOMPARE(sequence.count(), 0);
    // Marking stale again wakes nobody; a fresh frame returns to live.
    h.hub.update(nullptr, microseconds(2000000), kRunning);
    h.hub.setStatus(EngineStopped{});
    QCOMPARE(deck0.count(), 1);
    TelemetryFrame next = liveFrame(2);
    h.hub.update(&next, microseconds(2016000), kRunning);
    QVERIFY(!h.hub.isStale());
    QCOMPARE(h.hub.deck(0).value().faderGain, Reading<double>(ReadingValue<double>{0.7}));
  }

  // Hub time is the sum of forward steps since the first tick. The tick at 100,000 adds nothing
  // but becomes the new reference, so 300,000 adds 200,000 and 350,000 adds 50,000, which reaches
  // the 250,000 limit. Had the reference stayed at 500,000, neither later tick would have counted.
  void theClockIgnoresBackwardTicks() {
    HubHarness h;
    TelemetryFrame f = liveFrame(1);
    h.hub.update(&f, microseconds(500000), kRunning);
    h.hub.update(nullptr, microseconds(100000), kRunning);  // backwards: adds nothing
    h.hub.update(nullptr, microseconds(300000), kRunning);  // +200 ms
    QVERIFY(!h.hub.isStale());
    QCOMPARE(h.hub.clock(), microseconds(200000));
    h.hub.update(nullptr, microseconds(350000), kRunning);
    QVERIFY(h.hub.isStale());
  }

  // The status outranks the frame: just 16 ms after a live frame, a lost status makes the readings
  // stale and drops sequence 2 with its playhead of 3.0. The second harness shows that setStatus
  // does the same without waiting for a tick.
  void anyStatusButRunningIsStaleAtOnce() {
    HubHarness h;
    TelemetryFrame f = liveFrame(1);
    h.hub.update(&f, microseconds(0), kRunning);
    TelemetryFrame g = liveFrame(2, 3.0);
    h.hub.update(&g, microseconds(16000), EngineTelemetryLost{30});
    QVERIFY(h.hub.isStale());
    QCOMPARE(h.hub.deck(0).value().playheadS, 1.0);  // the new frame was not taken
    HubHarness k;
    k.hub.update(&f, microseconds(0), kRunning);
    k.hub.setStatus(EngineStarting{});
    QVERIFY(k.hub.isStale());
  }

  void disposedHubIgnoresEverything() {
    HubHarness h;
    QVERIFY(h.hub.createPump());
    h.hub.dispose();
    h.hub.dispose();
    TelemetryFrame f = liveFrame(1);
    h.hub.update(&f, microseconds(0), kRunning);
    h.hub.setStatus(EngineStopped{});
    QCOMPARE(h.hub.sequence().value(), std::uint64_t{0});
    QVERIFY(!h.hub.isStale());
    try {
      h.hub.createPump();
      QFAIL("made a pump on a disposed hub");
    } catch (const StateError& e) {
      QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("TelemetryHub is disposed"));
    }
  }

  void hubObservesFreshFramesForConfirmation() {
    HubHarness h;
    std::vector<ActionPhase> phases;
    h.bus.subscribe([&](const DeckActionEvent& e) { phases.push_back(e.phase); });
    // Two phases are reported before a frame confirms anything: requested, then accepted, since
    // the command returns 0. The expected value 0.25 is the crossfader that liveFrame carries, so
    // the first frame the hub takes confirms the action.
    h.bus.run(DeckActionKind::crossfader, [] { return 0; }, std::nullopt, ActionSource::ui, 0.25);
    TelemetryFrame f = liveFrame(1);
    h.hub.update(&f, microseconds(0), EngineStarting{});  // not fresh: not observed
    QCOMPARE(phases.size(), std::size_t{2});
    // Sequence 1 still counts as new here, because the update under the starting status did not
    // take the frame.
    h.hub.update(&f, microseconds(16000), kRunning);
    QCOMPARE(phases.back(), ActionPhase::confirmed);
  }

  void pumpRunsItsStepsInOrderAndClampsTheDelta() {
    auto script = std::make_shared<ScriptedPort::Script>();
    EngineSessionController session(std::make_unique<ScriptedPort>(script), {}, {});
    session.start();
    ManualClock clock;
    DeckActionBus bus(clock.fn());
    std::vector<std::string> log;
    // createPump calls this factory with the hub as self. The hooks hold log and session by
    // reference, so both must outlive the pump, which is declared after them and destroyed first.
    TelemetryHub hub(bus, clock.fn(), [&](TelemetryHub& self) {
      TelemetryPump::Hooks hooks;
      hooks.status = [&] {
        log.push_back("status:" + session.status().kind().toStdString());
        return session.status();
      };
      hooks.frameStep = [&](microseconds d) { log.push_back("step:" + std::to_string(d.count())); };
      hooks.telemetryMirror = [&](const TelemetryFrame& f) { log.push_back("mirror:" + std::to_string(f.sequence)); };
      hooks.endOfTick = [&] { log.push_back("end"); };
      return std::make_unique<TelemetryPump>(&session, &self, std::move(hooks));
    });
    connect(&hub.sequence(), &ValueNotifierBase::changed, [&] { log.push_back("hub:" + std::to_string(hub.sequence().value())); });
    auto pump = hub.createPump();
    script->frames = {frameWith(7), nullptr, frameWith(8), frameWith(9)};
    pump->debugTick(milliseconds(1000));
    pump->debugTick(milliseconds(1016));
    pump->debugTick(milliseconds(1266));  // 250 ms later: stepped by 100 ms
    pump->debugTick(milliseconds(1200));  // backwards: stepped by 0
    pump->dispose();
    pump->debugTick(milliseconds(1300));
    // Within a tick the order is status, hub, mirror, frame step, end, so the mirror and the step
    // run with the hub already updated. The step is the time since the previous tick, held between
    // 0 and 100 ms: 16 ms passes as 16000, 250 ms becomes 100000, and going back 66 ms becomes 0.
    const std::vector<std::string> expected{
        "status:running", "hub:7", "mirror:7", "end",                 // first tick: no step
        "status:running", "step:16000", "end",                        // no frame: no mirror
        "status:running", "hub:8", "mirror:8", "step:100000", "end",  //
        "status:running", "hub:9", "mirror:9", "step:0", "end",
    };
    QCOMPARE(log, expected);
    QCOMPARE(script->calls.back(), std::string("poll"));
    // Four polls for five ticks: a disposed pump no longer touches the port.
    QCOMPARE(std::count(script->calls.begin(), script->calls.end(), std::string("poll")), 4);
  }

  // With a 33 ms interval, 16 + 16 + 16 = 48 gives one interval and leaves 15. Adding 100 makes
  // 115, which is three intervals and 16 over. Taking 20 away makes -4, which wraps up by one
  // interval to 29 while the count stays 0.
  void frameCadenceCountsWholeIntervals() {
    FrameCadence cadence(milliseconds(33));
    QCOMPARE(cadence.advance(milliseconds(16)), 0);
    QCOMPARE(cadence.advance(milliseconds(16)), 0);
    QCOMPARE(cadence.advance(milliseconds(16)), 1);
    QCOMPARE(cadence.accumulatedMicros(), 15000);
    QCOMPARE(cadence.advance(milliseconds(100)), 3);
    QCOMPARE(cadence.accumulatedMicros(), 16000);
    QCOMPARE(cadence.advance(milliseconds(-20)), 0);  // the remainder never goes negative
    QCOMPARE(cadence.accumulatedMicros(), 29000);
    cadence.reset();
    QCOMPARE(cadence.accumulatedMicros(), 0);
  }

  // ---- Selected values ----

  void selectAttachesOnlyWhileListenedTo() {
    ValueNotifier<int> a(1);
    ValueNotifier<int> b(10);
    int computed = 0;
    // The integer division lets different inputs give the same result: (2 + 10) / 2 and (3 + 10) /
    // 2 are both 6, so a source can change while the selected value does not.
    auto sum = select({a.listenable(), b.listenable()}, [&] {
      ++computed;
      return (a.value() + b.value()) / 2;
    });
    QCOMPARE(sum->value(), 5);
    QCOMPARE(sum->value(), 5);
    QCOMPARE(computed, 2);  // detached: computed on every read
    QVERIFY(!sum->isAttached());

    int notified = 0;
    auto c = connect(sum.get(), &SelectedValueBase::changed, [&] { ++notified; });
    QVERIFY(sum->isAttached());
    // Attaching may itself compute the value, so the count is taken after it.
    const int afterAttach = computed;
    QCOMPARE(sum->value(), 5);
    QCOMPARE(computed, afterAttach);  // attached: the cached value
    a.set(2);                          // (2 + 10) / 2 == 6
    QCOMPARE(notified, 1);
    a.set(3);                          // still 6: nobody is told
    QCOMPARE(notified, 1);
    b.set(13);                         // 8
    QCOMPARE(notified, 2);
    QCOMPARE(sum->value(), 8);
    a.set(3);                          // equal value in the holder: no notification at all
    QCOMPARE(notified, 2);

    disconnect(c);
    a.set(100);
    QCOMPARE(notified, 2);
    // Without a listener the cached 8 no longer holds: (100 + 13) / 2 is 56, and later (102 + 13)
    // / 2 is 57.
    QCOMPARE(sum->value(), 56);
    QVERIFY(!sum->isAttached());
    a.set(102);
    QCOMPARE(sum->value(), 57);  // detached: computed afresh
    auto again = connect(sum.get(), &SelectedValueBase::changed, [&] { ++notified; });
    QVERIFY(sum->isAttached());
    QCOMPARE(sum->value(), 57);

    // A listener that goes away with its object lets the value detach on the next change.
    {
      // receiver dies at the end of the block and Qt drops its connection without a disconnect
      // call, so removing again afterwards leaves no listener.
      QObject receiver;
      connect(sum.get(), &SelectedValueBase::changed, &receiver, [] {});
    }
    disconnect(again);
    QCoreApplication::processEvents();
    QVERIFY(!sum->isAttached());
    a.set(0);
    QCOMPARE(notified, 2);
  }
};

KAVREL_TEST_SUITE(TelemetryHubTest)
#include "telemetry_hub_test.moc"
