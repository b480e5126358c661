// The hardware controller over a scripted port: start and stop with their generation, the tick's
// dispatch, device reconciliation against a real accepted-devices file, the failure path, and
// the tempo-range key.
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "../native_bindings/test_registry.h"
#include "fake_hardware_port.h"
#include "hardware/hardware_controller.h"
#include "state/accepted_devices_store.h"
#include "support/temp_dir.h"

using namespace kavrel::app;
using kavrel::app::test::fakeDevice;
using kavrel::app::test::fakeRecord;
using kavrel::app::test::FakeHardwarePort;

namespace controller_test {

// One controller over a fake port for a single test. The callbacks write into notices and actions,
// so a test compares plain strings in call order. They capture this, so a Rig must stay at one
// address. The controller is the last member and is destroyed first, while the store and the lists
// its callbacks touch still exist. The port pointer does not own the fake, which moves into the
// controller's options.
struct Rig {
  kavrel::test_support::TempDir dir{"kavrel-hwctl"};
  FakeHardwarePort* port = nullptr;
  std::shared_ptr<AcceptedDevicesStore> store;
  QList<StatusNotice> notices;
  QStringList actions;
  bool engineRunning = true;
  std::unique_ptr<HardwareController> controller;

  // The tweak runs after the recording actions are set and before the options move into the
  // controller, so a test can replace one action and keep the rest. The default is an empty
  // function, which tests false and is skipped.
  explicit Rig(std::function<void(HardwareAppActions&)> tweak = {}) {
    auto fake = std::make_unique<FakeHardwarePort>();
    port = fake.get();
    store = std::make_shared<AcceptedDevicesStore>(QString::fromStdString(dir.path.string()));
    HardwareControllerOptions o;
    o.port = std::move(fake);
    o.postStatus = [this](const StatusNotice& n) { notices << n; };
    o.engineRunning = [this] { return engineRunning; };
    o.acceptedDevices = store;
    o.presetsDir = [] { return std::optional<QString>(QStringLiteral("/presets")); };
    HardwareAppActions& a = o.actions;
    a.hotCue = [this](int deck, int index) { actions << QStringLiteral("hotCue %1 %2").arg(deck).arg(index); };
    a.hotCueClear = [this](int deck, int index) { actions << QStringLiteral("hotCueClear %1 %2").arg(deck).arg(index); };
    // An EQ record carries one band and leaves the others empty. Empty bands print as -1, so a mid
    // of 0.25 on deck A reads "eq 0 -1 0.25 -1".
    a.eqChanged = [this](int deck, std::optional<double> h, std::optional<double> m, std::optional<double> l) {
      actions << QStringLiteral("eq %1 %2 %3 %4").arg(deck).arg(h.value_or(-1)).arg(m.value_or(-1)).arg(l.value_or(-1));
    };
    a.syncPressed = [this](int deck) { actions << QStringLiteral("sync %1").arg(deck); };
    a.browseStep = [this](int ticks) { actions << QStringLiteral("browse %1").arg(ticks); };
    a.setMasterVolumeOutput = [this](double level) { actions << QStringLiteral("master %1").arg(level); };
    a.other = [](const HardwareRecord& r) { throw HardwareActionUnconnected(r.kind); };
    if (tweak) tweak(a);
    controller = std::make_unique<HardwareController>(std::move(o));
  }

  // Saves the whole list with one entry appended, so a second call keeps the first device. Call it
  // before the start, because the accepted keys go to the port in the start's config.
  void accept(const QString& key, const QString& preset) {
    QList<AcceptedDevice> entries = store->accepted();
    entries.append(AcceptedDevice{key, preset, UtcMicros{}});
    store->save(entries);
  }

  // qWaitFor runs the event loop while it polls, so work queued by the start can complete. A
  // finished future is not enough: a refused bridge also finishes it, hence the check of isReady.
  bool startAndWait() {
    QFuture<void> f = controller->start();
    return QTest::qWaitFor([&] { return f.isFinished(); }, 2000) && controller->isReady();
  }
  QStringList noticeTexts() const {
    QStringList out;
    for (const StatusNotice& n : notices) out << n.text;
    return out;
  }
};

// Each test builds its own Rig, so no session, notice or accepted device passes from one test to
// the next.
class HardwareControllerTest : public QObject {
  Q_OBJECT
 private slots:
  void startPassesTheConfigAndAttachesAfterOneDiscard() {
    Rig rig;
    rig.accept(QStringLiteral("midi:DDJ"), QStringLiteral("ddj"));
    rig.port->deviceDoc[QStringLiteral("devices")] = QVariantList{fakeDevice(0, QStringLiteral("midi:DDJ"), QStringLiteral("ddj"))};
    QVERIFY(rig.startAndWait());
    QCOMPARE(rig.port->startedWith->presetsDir, std::optional<QString>(QStringLiteral("/presets")));
    QCOMPARE(rig.port->startedWith->acceptedDeviceKeys, QStringList{QStringLiteral("midi:DDJ")});
    // Compares the log from the first discard to its end, so a wrong order fails and so does a
    // further call after the attach.
    QCOMPARE(rig.port->calls.mid(rig.port->calls.indexOf(QStringLiteral("discard"))),
             (QStringList{QStringLiteral("discard"), QStringLiteral("attach 4096")}));
    QVERIFY(std::holds_alternative<HardwareRunning>(rig.controller->status()));
    QCOMPARE(rig.controller->devices().size(), 1);
    QCOMPARE(rig.controller->showmanLockMode(), std::optional<int>(0));
    QCOMPARE(rig.port->count(QStringLiteral("select")), 0);  // the accepted preset still holds

    // A second start is the same session; an engine change to another engine re-attaches
    // without a second discard.
    QVERIFY(rig.controller->start().isFinished());
    // The log writes engine addresses in decimal, so 0x2000 shows up as "attach 8192".
    rig.port->engine = 0x2000;
    rig.controller->engineChanged();
    QCOMPARE(rig.port->count(QStringLiteral("discard")), 1);
    QCOMPARE(rig.port->calls.last(), QStringLiteral("attach 8192"));
    // Losing the engine does not end the session: the status falls back to starting, not stopped,
    // and the attached address becomes 0.
    rig.engineRunning = false;
    rig.controller->engineChanged();
    QVERIFY(std::holds_alternative<HardwareStarting>(rig.controller->status()));
    QCOMPARE(rig.controller->attachedEngine(), std::uintptr_t(0));
  }

  void tickDispatchesByKind() {
    Rig rig;
    QVERIFY(rig.startAndWait());
    QSignalSpy events(rig.controller.get(), &HardwareController::controlEvent);
    QSignalSpy stream(rig.controller.get(), &HardwareController::record);
    QSignalSpy unconnected(rig.controller.get(), &HardwareController::unconnectedRecord);
    // The start has already read the devices, so the later checks count from this number and not
    // from zero.
    const int devicesBefore = rig.port->count(QStringLiteral("devices"));
    // The arguments read as kind, deck, control (the mode for kind 215), value, flags and pad.
    // Deck -1 marks a record that belongs to no deck.
    rig.port->queued = {
        fakeRecord(100, 1, 12, 1.0, 0, 3),                                  // hot cue B pad 3
        fakeRecord(100, 1, 12, 1.0, HardwareRecord::kFlagShift, 4),         // shift: clear pad 4
        fakeRecord(100, 1, 12, 0.4, 0, 5),                                  // released: nothing
        fakeRecord(100, 0, 9, 0.25),                                        // EQ mid of A
        fakeRecord(100, 0, 2, 0.16, HardwareRecord::kFlagShift),            // tempo range A
        fakeRecord(100, -1, 23, 0.5),                                       // master, not sent on
        fakeRecord(4, 2),                                                   // sync C
        fakeRecord(4, 9),                                                   // no deck: nothing
        fakeRecord(1, 0, 0, 0, HardwareRecord::kFlagRecordStream),          // the record stream only
        fakeRecord(215, -1, 3),                                             // unknown mode: nothing
        fakeRecord(215, -1, 1),                                             // stage safe
        fakeRecord(216), fakeRecord(216),                                   // unconnected twice
        fakeRecord(200),                                                    // a device change
    };
    // One tick drains the whole queue in order. The expected actions keep that order and hold no
    // "master" entry, because a master move from the hardware is stored but not passed on.
    rig.controller->tick();
    QCOMPARE(rig.actions, (QStringList{QStringLiteral("hotCue 1 3"), QStringLiteral("hotCueClear 1 4"),
                                       QStringLiteral("eq 0 -1 0.25 -1"), QStringLiteral("sync 2")}));
    // The six records of kind 100 each raise controlEvent, including the released pad, which
    // causes no action.
    QCOMPARE(events.size(), 6);
    QCOMPARE(stream.size(), 1);
    QCOMPARE(unconnected.size(), 2);
    QCOMPARE(rig.controller->tempoRanges()[0], 0.16);
    QVERIFY(rig.port->feedback.empty());  // a move from the controller is not echoed
    QCOMPARE(rig.controller->masterVolume(), 0.5);
    QCOMPARE(rig.controller->showmanLockMode(), std::optional<int>(1));
    // Both records of kind 216 raise the signal, but the notice is posted once, so a repeated
    // press does not flood the status line.
    QCOMPARE(rig.noticeTexts().filter(QStringLiteral("Showman shield on the controller is not connected in this build yet.")).size(), 1);
    QCOMPARE(rig.port->count(QStringLiteral("devices")), devicesBefore + 1);  // the device change

    // Every 128th tick refreshes; a change in the bridge's dropped count refreshes at once.
    for (int i = 0; i < 127; ++i) rig.controller->tick();  // ticks 2..128
    QCOMPARE(rig.port->count(QStringLiteral("devices")), devicesBefore + 2);
    // This is tick 129, which is not a multiple of 128, so the extra read can only come from the
    // changed dropped count.
    rig.port->appRingDropped = 7;
    rig.controller->tick();
    QCOMPARE(rig.port->count(QStringLiteral("devices")), devicesBefore + 3);
  }

  void aThrowingActionReleasesTheSession() {
    // A plain exception from an action is treated as a failure of the session, and its text ends
    // up in the unavailable reason.
    Rig rig([](HardwareAppActions& a) { a.syncPressed = [](int) { throw std::runtime_error("deck exploded"); }; });
    QVERIFY(rig.startAndWait());
    // Two failing records are queued, so the counts of one detach and one stop below also show
    // that the release is not repeated for the second.
    rig.port->queued = {fakeRecord(4, 0), fakeRecord(4, 1)};
    rig.controller->tick();
    QTRY_VERIFY(std::holds_alternative<HardwareUnavailable>(rig.controller->status()));
    const auto& reason = std::get<HardwareUnavailable>(rig.controller->status()).reason;
    QCOMPARE(reason, HardwareUnavailableReason::startFailed(QStringLiteral("deck exploded")));
    QCOMPARE(rig.port->count(QStringLiteral("detach")), 1);
    QCOMPARE(rig.port->count(QStringLiteral("stop")), 1);
    QVERIFY(!rig.controller->isStarted());
    QVERIFY(rig.controller->devices().isEmpty());
  }

  void aRefusedBridgeEndsUnavailable() {
    Rig rig;
    // The session itself starts and only the attach is refused. The start's future still finishes,
    // so the refusal is read from the status, and the port must be stopped once to release the
    // session.
    rig.port->attachStatus = -6;
    QFuture<void> f = rig.controller->start();
    QTRY_VERIFY(f.isFinished());
    QCOMPARE(std::get<HardwareUnavailable>(rig.controller->status()).reason, HardwareUnavailableReason::bridgeRefused());
    QCOMPARE(rig.port->count(QStringLiteral("stop")), 1);
  }

  void aChangedPresetRevokesTheAcceptanceOnDisk() {
    Rig rig;
    rig.accept(QStringLiteral("midi:A"), QStringLiteral("old-preset"));
    rig.accept(QStringLiteral("midi:B"), QStringLiteral("b-preset"));
    // Device 3 was accepted with old-preset but now offers new-preset, so it is selected again and
    // its acceptance is dropped. Device 4 still matches its entry and must be left alone.
    QVariantMap changed = fakeDevice(3, QStringLiteral("midi:A"), QStringLiteral("old-preset"));
    changed[QStringLiteral("candidate_preset")] = QStringLiteral("new-preset");
    rig.port->deviceDoc[QStringLiteral("devices")] =
        QVariantList{changed, fakeDevice(4, QStringLiteral("midi:B"), QStringLiteral("b-preset"))};
    QVERIFY(rig.startAndWait());
    QCOMPARE(rig.port->count(QStringLiteral("select")), 1);
    QVERIFY(rig.port->calls.contains(QStringLiteral("select 3 new-preset")));
    // A second store over the same directory reads the file, so the check covers what was written
    // to disk and not what rig.store holds in memory.
    AcceptedDevicesStore reread(rig.store->directory());
    reread.load();
    QCOMPARE(reread.accepted().size(), 1);
    QCOMPARE(reread.accepted().first().deviceKey, QStringLiteral("midi:B"));
    // A device is reconciled once per session.
    rig.controller->refreshDevices();
    QCOMPARE(rig.port->count(QStringLiteral("select")), 1);
  }

  void aRefreshFromBeforeAStopDoesNothing() {
    Rig rig;
    QVERIFY(rig.startAndWait());
    // Holding the port's stop keeps the controller between stopping and stopped, the window in
    // which a late refresh or tick could still reach the port.
    rig.port->holdStop = true;
    QFuture<void> stopping = rig.controller->stop();
    // Counted after the stop was asked for, so any read by the refresh or the tick would raise it.
    const int reads = rig.port->count(QStringLiteral("devices"));
    rig.controller->refreshDevices();
    rig.controller->tick();
    QCOMPARE(rig.port->count(QStringLiteral("devices")), reads);
    QVERIFY(!stopping.isFinished());
    rig.port->heldStop->finish();
    QTRY_VERIFY(stopping.isFinished());
    QVERIFY(std::holds_alternative<HardwareStopped>(rig.controller->status()));
  }

  void aStopDuringStartWinsSilently() {
    Rig rig;
    // The held start stays pending until the test finishes it, which lets the stop arrive in
    // between.
    rig.port->holdStart = true;
    QFuture<void> starting = rig.controller->start();
    (void)rig.controller->start();  // the same pending start
    QCOMPARE(rig.port->count(QStringLiteral("start")), 1);
    QFuture<void> stopping = rig.controller->stop();
    // The port's session comes up only now, after the stop was asked for. The controller must
    // release it with one stop, never attach, and post no notice, since the user chose to stop.
    rig.port->heldStart->finish();
    QTRY_VERIFY(stopping.isFinished());
    QVERIFY(starting.isFinished());
    QVERIFY(std::holds_alternative<HardwareStopped>(rig.controller->status()));
    QCOMPARE(rig.port->count(QStringLiteral("stop")), 1);  // the session that started is released
    QCOMPARE(rig.port->count(QStringLiteral("attach")), 0);
    QVERIFY(rig.notices.isEmpty());
  }

  // A start that fails once the port holds its session (the session came up, the start's own
  // steps did not finish) still stops that session, with or without a stop asked meanwhile.
  void aFailedStartStopsTheSessionThePortHolds() {
    for (const bool stopMeanwhile : {false, true}) {
      Rig rig;
      rig.port->holdStart = true;
      QFuture<void> starting = rig.controller->start();
      // Without a stop there is nothing to wait for, so a default future fills the variable and
      // the wait below skips it.
      QFuture<void> stopping = stopMeanwhile ? rig.controller->stop() : QFuture<void>();
      // The exception has to be stored before finish, so that the future ends as a failure and not
      // as a normal start.
      rig.port->heldStart->setException(std::make_exception_ptr(HardwareFailure(HardwareUnavailableReason::startFailed(QStringLiteral("late")))));
      rig.port->heldStart->finish();
      QTRY_VERIFY(starting.isFinished() && (!stopMeanwhile || stopping.isFinished()));
      QCOMPARE(rig.port->count(QStringLiteral("stop")), 1);
      QVERIFY(!rig.port->session);
      QVERIFY(!rig.controller->isStarted());
    }
  }

  void unavailableLayoutNeverStartsTheSession() {
    Rig rig;
    // The layout check comes before the port's start and fails at once, so the status can be read
    // without waiting.
    rig.port->layout = HardwareUnavailableReason::symbolMissing();
    (void)rig.controller->start();
    QCOMPARE(std::get<HardwareUnavailable>(rig.controller->status()).reason, HardwareUnavailableReason::symbolMissing());
    QCOMPARE(rig.port->count(QStringLiteral("start")), 0);
  }

  void tempoRangeKeyPostsTheRangeAndSendsFeedback() {
    Rig rig;
    QVERIFY(rig.startAndWait());
    QPushButton key(QStringLiteral("±8%"));
    key.setObjectName(QStringLiteral("deck_tempo_range_A"));
    // The label is read again after the cycle because nothing else updates this key. From the
    // initial 8 % the next step is 10 %.
    QObject::connect(&key, &QPushButton::clicked, rig.controller.get(), [&] {
      rig.controller->cycleTempoRange(0);
      key.setText(rig.controller->tempoRangeLabel(0));
    });
    key.show();
    QTest::mouseClick(&key, Qt::LeftButton);
    QCOMPARE(rig.noticeTexts().last(), QStringLiteral("Deck A Tempo Range: ±10%"));
    QCOMPARE(key.text(), QStringLiteral("±10%"));
    // A change made in the app is sent to the controller as one feedback message, unlike the move
    // in tickDispatchesByKind, which came from the hardware. The value is a fraction, so 10 %
    // travels as 0.1.
    QCOMPARE(rig.port->feedback.size(), std::size_t(1));
    QCOMPARE(rig.port->feedback[0].kind, 37);
    QCOMPARE(rig.port->feedback[0].deck, 0);
    QCOMPARE(rig.port->feedback[0].index, -1);
    QCOMPARE(rig.port->feedback[0].value, 0.1);

    // The cycle wraps after WIDE; an unknown range goes to 8 %; 2.0 is clamped to WIDE.
    rig.controller->setTempoRange(1, 0.5);
    rig.controller->cycleTempoRange(1);
    QCOMPARE(rig.controller->tempoRanges()[1], 0.06);
    rig.controller->setTempoRange(1, 0.12);
    rig.controller->cycleTempoRange(1);
    QCOMPARE(rig.controller->tempoRanges()[1], 0.08);
    rig.controller->setTempoRange(2, 2.0);
    QCOMPARE(rig.noticeTexts().last(), QStringLiteral("Deck C Tempo Range: WIDE"));
  }

  void showmanLevelsAndBrowse() {
    Rig rig;
    QCOMPARE(rig.controller->setShowmanLock(1), -6);  // not started
    rig.controller->cycleShowmanLock();
    QCOMPARE(rig.noticeTexts().last(), QStringLiteral("Showman Lock is unavailable until the controller session starts."));
    QVERIFY(rig.startAndWait());
    // Sets the level on the fake port to 2, the last one: cycling from there wraps to 0.
    rig.port->showman = 2;
    QCOMPARE(rig.controller->setShowmanLock(2), 0);
    rig.controller->cycleShowmanLock();
    QCOMPARE(rig.controller->showmanLockMode(), std::optional<int>(0));

    // The false argument stores the volume without sending it. The next call repeats the same
    // value and is still sent, unrounded, so an equal value is not dropped as a duplicate.
    rig.controller->setMasterVolumeNorm(0.78005, false);
    QVERIFY(rig.actions.isEmpty());
    rig.controller->setMasterVolumeNorm(0.78005);
    QCOMPARE(rig.actions, QStringList{QStringLiteral("master 0.78005")});

    // Of 10 rows, +2 gives index 2, and -5 would give -3, which is held at 0. With no rows the
    // index stays at 0 and the step is not counted, so three calls leave a count of 2.
    rig.controller->stepBrowseIndex(2, 10);
    rig.controller->stepBrowseIndex(-5, 10);
    QCOMPARE(rig.controller->selectedBrowseIndex(), 0);
    rig.controller->stepBrowseIndex(3, 0);
    QCOMPARE(rig.controller->selectedBrowseIndex(), 0);
    QCOMPARE(rig.controller->browseStepCount(), 2);

    rig.controller->syncBeatFxDisplay(std::nullopt, 0.25);
    QCOMPARE(rig.controller->beatFxDivisionLabel(), QStringLiteral("1/4"));
    rig.controller->syncBeatFxDisplay(std::nullopt, 0.75);
    QCOMPARE(rig.controller->beatFxDivisionLabel(), QStringLiteral("3/4"));
    // Channel 9 is out of range and ends up as 2. Lengths below a beat read as fractions, while
    // 8.0 becomes "8B".
    rig.controller->syncBeatFxDisplay(9, 8.0);
    QCOMPARE(rig.controller->beatFxDivisionLabel(), QStringLiteral("8B"));
    QCOMPARE(rig.controller->beatFxChannel(), 2);
  }

  void disposeDetachesAndGoesQuiet() {
    Rig rig;
    QVERIFY(rig.startAndWait());
    // The spy is attached after the start, so it sees only signals from the dispose and what
    // follows. Both the dispose and the later tempo change must stay silent.
    QSignalSpy changes(rig.controller.get(), &HardwareController::changed);
    rig.controller->dispose();
    QTRY_COMPARE(rig.port->count(QStringLiteral("stop")), 1);
    rig.controller->setTempoRange(0, 0.1);
    QCOMPARE(changes.size(), 0);
    QVERIFY(rig.notices.isEmpty());
  }
};

KAVREL_TEST_SUITE(HardwareControllerTest)

}  // namespace controller_test

#include "controller_test.moc"
