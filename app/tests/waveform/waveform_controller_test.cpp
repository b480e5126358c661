// The waveform controller over the real engine library, its worker thread and a real cache
// folder: queue order, files that change while they are built, worker restarts, the memory bound,
// cache problems; and the view controller's zoom steps.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "../native_bindings/test_registry.h"
#include "state/waveform/waveform_controller.h"
#include "state/waveform/waveform_view_controller.h"
#include "waveform_fixtures.h"

using namespace kavrel::app;

namespace waveform_controller_test {

// Forwards to the real worker and records what it was asked and how many builds overlapped.
class RecordingPort : public WaveformBuildPort {
 public:
  explicit RecordingPort(std::shared_ptr<WaveformWorker> worker) : worker_(std::move(worker)) {}
  // The path is noted before the call is passed on, so paths holds builds in the order they were
  // asked for and nothing for requests the cache answered. inFlight drops before done runs: if
  // done starts the next build, that one counts as 1, not 2. The callback keeps a plain this, so
  // the port has to exist until the worker has answered.
  void build(const QString& path, WaveformBuildCallback done) override {
    paths << path;
    maxInFlight = std::max(maxInFlight, ++inFlight);
    worker_->build(path, [this, done = std::move(done)](WaveformBuildResult result) {
      --inFlight;
      done(std::move(result));
    });
  }
  void dispose() override { worker_->dispose(); }
  WaveformWorker& worker() { return *worker_; }

  QStringList paths;
  // Plain integers without a lock, so build and its callback have to run on the same thread.
  int inFlight = 0;
  int maxInFlight = 0;

 private:
  std::shared_ptr<WaveformWorker> worker_;
};

// One controller over a temporary data folder with a real worker.
struct Rig {
  // The engine flag only changes what the controller is told; the worker still gets the real
  // library. Two of the callbacks capture this, so a Rig has to stay where it was built. They read
  // onDecks at the time of the call, which lets a test fill it after construction.
  explicit Rig(const QString& dataFolder, bool engine = true)
      : port(std::make_shared<RecordingPort>(
            std::make_shared<WaveformWorker>([] { return kavrel::app::test::realEngineLoader(); }))) {
    WaveformControllerOptions options;
    options.engineLoaded = [engine] { return engine; };
    options.worker = port;
    options.dataFolder = dataFolder;
    options.postStatus = [this](const StatusNotice& notice) { notices << notice.text; };
    options.deckTrackPaths = [this] { return onDecks; };
    // Paths resolve to themselves, so the path a test requests is the one it finds again in
    // port->paths and in the ready listener.
    options.resolveTrackPath = [](const QString& path) { return path; };
    controller = std::make_unique<WaveformController>(std::move(options));
  }

  WaveformState::Kind kind(const WaveformTrack& track) { return controller->stateFor(track).value().kind; }
  // Neither none nor building counts as settled. A waveform that was dropped from memory is back
  // at none, so waiting here for an evicted track would run into the timeout; the tests wait for
  // the track requested last.
  bool settled(const WaveformTrack& track) {
    const auto k = kind(track);
    return k == WaveformState::Kind::ready || k == WaveformState::Kind::unavailable;
  }

  std::shared_ptr<RecordingPort> port;
  QStringList notices;
  QStringList onDecks;
  // Declared last so that it is destroyed first, while the port, notices and onDecks its callbacks
  // use still exist.
  std::unique_ptr<WaveformController> controller;
};

// The name serves as both the id and the file name. Without the tone no later check would mean
// anything, so a failure aborts the whole test program.
WaveformTrack toneTrack(const QTemporaryDir& dir, const QString& name, double seconds, int frequency = 440) {
  const QString path = dir.filePath(name + QStringLiteral(".wav"));
  if (!kavrel::app::test::makeTone(path, seconds, frequency)) qFatal("sox failed");
  return {name, path};
}

// A missing folder gives an empty list too, so an empty result does not tell whether the cache
// folder was ever created.
QStringList cacheFiles(const QString& dataFolder) {
  return QDir(dataFolder + QStringLiteral("/waveforms/v1")).entryList({QStringLiteral("*.kwvf")}, QDir::Files);
}

// An upper limit only: the QTRY macros go on as soon as their condition holds.
constexpr int kBuildTimeoutMs = 60000;

}  // namespace waveform_controller_test

class WaveformControllerTest : public QObject {
  Q_OBJECT
 private slots:
  void requestsBuildInOrderOneAtATimeAndComeBackFromTheCache() {
    namespace t = waveform_controller_test;
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    std::vector<WaveformTrack> tracks;
    // Lengths of 1, 2 and 3 seconds at 300, 400 and 500 Hz, so each file can be told apart by its
    // duration.
    for (int i = 0; i < 3; ++i) tracks.push_back(t::toneTrack(dir, QStringLiteral("t%1").arg(i), 1.0 + i, 300 + 100 * i));
    QStringList readyOrder;
    {
      // The scope destroys this controller before the second one is made, so whatever the second
      // one knows came from disk.
      t::Rig rig(data);
      rig.controller->addReadyListener([&](const QString& path, const auto&) { readyOrder << path; });
      for (const auto& track : tracks) rig.controller->request(track);
      rig.controller->request(tracks[0]);  // already queued: nothing more
      // The third track already shows building while it still waits behind the other two.
      QCOMPARE(rig.kind(tracks[2]), WaveformState::Kind::building);
      QCOMPARE(*rig.controller->stateFor(tracks[2]).value().message(), QStringLiteral("Building waveform"));
      // Builds finish in request order, so once the last one has settled the first two have as
      // well.
      QTRY_VERIFY_WITH_TIMEOUT(rig.settled(tracks[2]), t::kBuildTimeoutMs);
      QCOMPARE(readyOrder, (QStringList{tracks[0].filePath, tracks[1].filePath, tracks[2].filePath}));
      QCOMPARE(rig.port->paths, readyOrder);
      QCOMPARE(rig.port->maxInFlight, 1);
      QCOMPARE(rig.controller->stateFor(tracks[2]).value().data->header.durationMs, 3000u);
      QVERIFY(rig.notices.isEmpty());
      QCOMPARE(t::cacheFiles(data).size(), 3);

      // In memory and unchanged: no build; the state stays the very same data.
      const auto shown = rig.controller->stateFor(tracks[1]).value().data;
      // The spy watches the notifier behind the returned reference, so stateFor has to hand out
      // the same object for this track each time.
      QSignalSpy changes(&rig.controller->stateFor(tracks[1]), &ValueNotifierBase::changed);
      rig.controller->request(tracks[1]);
      // The track was ready before this request, so settled would be true at once and prove
      // nothing; the wait is for the controller to go idle.
      QTRY_VERIFY(!rig.controller->isBuilding());
      QCOMPARE(changes.count(), 0);
      QCOMPARE(rig.controller->stateFor(tracks[1]).value().data, shown);
      QCOMPARE(rig.port->paths.size(), 3);
      QCOMPARE(rig.controller->cachedOverviewRms(tracks[1]), shown->overviewRms());
    }
    // A new controller finds all three in the cache and builds nothing.
    t::Rig again(data);
    // Asked before any request, so the overview is read from the cache file and not from a
    // waveform in memory.
    QVERIFY(again.controller->cachedOverviewRms(tracks[0]).size() == 256);
    for (const auto& track : tracks) again.controller->request(track);
    QTRY_VERIFY_WITH_TIMEOUT(again.settled(tracks[2]), t::kBuildTimeoutMs);
    QCOMPARE(again.kind(tracks[0]), WaveformState::Kind::ready);
    QVERIFY(again.port->paths.isEmpty());
    // The worker thread starts with the first build, not with the worker object, so a run served
    // by the cache leaves the count at 0.
    QCOMPARE(again.port->worker().startCount(), 0);
  }

  void fileRewrittenDuringItsBuildEndsCancelled() {
    namespace t = waveform_controller_test;
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    const WaveformTrack track = t::toneTrack(dir, QStringLiteral("song"), 2.0);
    const WaveformTrack replacement = t::toneTrack(dir, QStringLiteral("other"), 1.0);
    t::Rig rig(data);
    rig.controller->request(track);  // the build is on the worker now
    // The POSIX call replaces an existing target in one step, whereas QFile::rename refuses when
    // the target exists. It follows the request directly, without a return to the event loop in
    // between.
    QVERIFY(::rename(replacement.filePath.toUtf8().constData(), track.filePath.toUtf8().constData()) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(rig.settled(track), t::kBuildTimeoutMs);
    const WaveformState state = rig.controller->stateFor(track).value();
    QCOMPARE(state.kind, WaveformState::Kind::unavailable);
    QCOMPARE(state.failure, WaveformFailure::cancelled);
    QCOMPARE(rig.notices, QStringList{QStringLiteral("Waveform unavailable: cancelled (Audio file changed during waveform build)")});
    // Nothing may be stored from the cancelled build, or the old audio's waveform could later be
    // shown for the new file.
    QVERIFY(t::cacheFiles(data).isEmpty());

    // Asked again, the new file is built.
    rig.controller->request(track);
    // Waits for ready, not for settled: the track is still unavailable from the first attempt,
    // which already counts as settled.
    QTRY_VERIFY_WITH_TIMEOUT(rig.kind(track) == WaveformState::Kind::ready, t::kBuildTimeoutMs);
    // 1000 ms is the length of the replacement; the first file lasted 2 seconds.
    QCOMPARE(rig.controller->stateFor(track).value().data->header.durationMs, 1000u);
  }

  void stoppedWorkerIsStartedAgainByTheNextBuild() {
    namespace t = waveform_controller_test;
    QTemporaryDir dir;
    const WaveformTrack first = t::toneTrack(dir, QStringLiteral("a"), 1.0);
    const WaveformTrack second = t::toneTrack(dir, QStringLiteral("b"), 1.0, 880);
    t::Rig rig(dir.filePath(QStringLiteral("data")));
    WaveformWorker& worker = rig.port->worker();
    rig.controller->request(first);
    QTRY_VERIFY_WITH_TIMEOUT(rig.settled(first), t::kBuildTimeoutMs);
    QCOMPARE(worker.startCount(), 1);
    QCOMPARE(worker.lastBindingsCounter(), 1);
    // Created before the thread is stopped, so the signal cannot be missed.
    QSignalSpy exited(&worker, &WaveformWorker::exited);
    worker.stopThread();
    QTRY_COMPARE(exited.count(), 1);
    QVERIFY(!worker.isThreadRunning());
    rig.controller->request(second);
    QTRY_VERIFY_WITH_TIMEOUT(rig.settled(second), t::kBuildTimeoutMs);
    QCOMPARE(rig.kind(second), WaveformState::Kind::ready);
    QCOMPARE(worker.startCount(), 2);
    // Still 1 after the second start: the count begins again with the new thread and does not
    // carry on to 2.
    QCOMPARE(worker.lastBindingsCounter(), 1);
  }

  void thirteenthWaveformEvictsTheOldestNotOnADeck() {
    namespace t = waveform_controller_test;
    QTemporaryDir dir;
    std::vector<WaveformTrack> tracks;
    for (int i = 0; i < 13; ++i) tracks.push_back(t::toneTrack(dir, QStringLiteral("n%1").arg(i), 0.5, 200 + 50 * i));
    t::Rig rig(dir.filePath(QStringLiteral("data")));
    rig.onDecks = {tracks[0].filePath};
    for (const auto& track : tracks) rig.controller->request(track);
    // Thirteen waveforms go into a store that keeps twelve, so exactly one is dropped by the time
    // the last has settled.
    QTRY_VERIFY_WITH_TIMEOUT(rig.settled(tracks[12]), t::kBuildTimeoutMs);
    QCOMPARE(rig.controller->ordinaryStoreSize(), std::size_t{12});
    QCOMPARE(rig.kind(tracks[0]), WaveformState::Kind::ready);  // on a deck
    QCOMPARE(rig.kind(tracks[1]), WaveformState::Kind::none);   // oldest not on a deck
    for (int i = 2; i < 13; ++i) QCOMPARE(rig.kind(tracks[static_cast<std::size_t>(i)]), WaveformState::Kind::ready);
    // Dropped from memory only: its overview still comes from the cache, and asking again reads it back.
    QCOMPARE(rig.controller->cachedOverviewRms(tracks[1]).size(), std::size_t{256});
    rig.controller->request(tracks[1]);
    QTRY_VERIFY_WITH_TIMEOUT(rig.settled(tracks[1]), t::kBuildTimeoutMs);
    QCOMPARE(rig.kind(tracks[1]), WaveformState::Kind::ready);
    // Still the thirteen first builds: the repeated request was answered from the cache file.
    // Bringing this waveform back makes thirteen again, which pushes out the next one in line.
    QCOMPARE(rig.port->paths.size(), 13);
    QCOMPARE(rig.kind(tracks[2]), WaveformState::Kind::none);  // now the oldest not on a deck
  }

  void stemWaveformsKeepTwentyFourWithoutDeckProtection() {
    namespace t = waveform_controller_test;
    QTemporaryDir dir;
    std::vector<WaveformTrack> stems;
    for (int i = 0; i < 25; ++i) {
      WaveformTrack track = t::toneTrack(dir, QStringLiteral("s%1").arg(i), 0.3, 100 + 30 * i);
      // Only the id changes, not the path. The stem marker in it is what puts the waveform in the
      // separate store, which is why the ordinary store stays at 0 below.
      track.id = QStringLiteral("song__stem_%1").arg(i);
      stems.push_back(track);
    }
    t::Rig rig(dir.filePath(QStringLiteral("data")));
    rig.onDecks = {stems[0].filePath};
    for (const auto& track : stems) rig.controller->request(track);
    QTRY_VERIFY_WITH_TIMEOUT(rig.settled(stems[24]), t::kBuildTimeoutMs);
    QCOMPARE(rig.controller->ordinaryStoreSize(), std::size_t{0});
    QCOMPARE(rig.kind(stems[0]), WaveformState::Kind::none);  // decks protect ordinary waveforms only
    for (int i = 1; i < 25; ++i) QCOMPARE(rig.kind(stems[static_cast<std::size_t>(i)]), WaveformState::Kind::ready);
  }

  void failuresAreReportedWithTheirReasons() {
    namespace t = waveform_controller_test;
    QTemporaryDir dir;
    const WaveformTrack tone = t::toneTrack(dir, QStringLiteral("tone"), 1.0);
    const WaveformTrack missing{QStringLiteral("gone"), dir.filePath(QStringLiteral("gone.wav"))};
    // The file exists and has an audio extension, so it gets past the check for a missing file and
    // fails only when it is decoded.
    const WaveformTrack text{QStringLiteral("text"), dir.filePath(QStringLiteral("notes.wav"))};
    QFile f(text.filePath);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not audio at all");
    f.close();

    {
      t::Rig noEngine(dir.filePath(QStringLiteral("data")), false);
      noEngine.controller->request(tone);
      // Checked without waiting: this failure is set inside request itself, before anything
      // reaches the worker. The missing file below is handled the same way.
      QCOMPARE(noEngine.controller->stateFor(tone).value().failure, WaveformFailure::engineUnavailable);
      QCOMPARE(noEngine.notices, QStringList{QStringLiteral("Waveform unavailable: audio engine not running")});
      QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("data"))));  // cache untouched
    }
    t::Rig rig(dir.filePath(QStringLiteral("data")));
    rig.controller->request(missing);
    QCOMPARE(rig.controller->stateFor(missing).value().failure, WaveformFailure::fileMissing);
    // value(0) gives an empty string if there is no notice, so the check fails normally instead of
    // reading past the end of the list.
    QVERIFY2(rig.notices.value(0).startsWith(QStringLiteral("Waveform unavailable: file not found (") + missing.filePath +
                                             QStringLiteral(": Audio file does not exist")),
             qPrintable(rig.notices.value(0)));
    rig.controller->request(text);
    QTRY_VERIFY_WITH_TIMEOUT(rig.settled(text), t::kBuildTimeoutMs);
    QCOMPARE(rig.controller->stateFor(text).value().failure, WaveformFailure::decodeFailed);
    QCOMPARE(rig.notices.value(1), QStringLiteral("Waveform unavailable: could not decode this file (ErrBackend (-5))"));
    // The notice carries the engine's error in brackets; the message held by the state leaves it
    // out.
    QCOMPARE(*rig.controller->stateFor(text).value().message(), QStringLiteral("Waveform unavailable: could not decode this file"));
    QVERIFY(rig.controller->cachedOverviewRms(text).empty());
  }

  void invalidCacheFileIsReportedDeletedAndRebuilt() {
    namespace t = waveform_controller_test;
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    const WaveformTrack track = t::toneTrack(dir, QStringLiteral("song"), 1.0);
    {
      t::Rig first(data);
      first.controller->request(track);
      QTRY_VERIFY_WITH_TIMEOUT(first.settled(track), t::kBuildTimeoutMs);
    }
    const QString file = data + QStringLiteral("/waveforms/v1/") + t::cacheFiles(data).value(0);
    QFile damaged(file);
    // Opening for writing empties the file, so only the four bytes written next remain: the right
    // first letters, but far short of the 36 bytes the reader asks for.
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("KWVF");
    damaged.close();
    t::Rig rig(data);
    rig.controller->request(track);
    QTRY_VERIFY_WITH_TIMEOUT(rig.settled(track), t::kBuildTimeoutMs);
    QCOMPARE(rig.kind(track), WaveformState::Kind::ready);
    QCOMPARE(rig.notices, QStringList{QStringLiteral("Waveform cache was invalid: KWVF buffer too short: expected >= 36 bytes, got 4")});
    QCOMPARE(rig.port->paths.size(), 1);
    // The path was taken before the damage, so this also shows that the rebuilt waveform is stored
    // under the same file name.
    QVERIFY(QFileInfo(file).size() > 13236);
  }

  void unusableCacheIsReportedOnceAndBuildsGoOn() {
    namespace t = waveform_controller_test;
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("data"));
    QFile f(blocker);
    // No folder can be created beneath a plain file, so every use of the cache fails, whatever
    // rights the test runs with.
    QVERIFY(f.open(QIODevice::WriteOnly));  // a file where the data folder should be
    f.close();
    const WaveformTrack a = t::toneTrack(dir, QStringLiteral("a"), 0.5);
    const WaveformTrack b = t::toneTrack(dir, QStringLiteral("b"), 0.5, 660);
    t::Rig rig(blocker);
    rig.controller->request(a);
    rig.controller->request(b);
    QTRY_VERIFY_WITH_TIMEOUT(rig.settled(b), t::kBuildTimeoutMs);
    QCOMPARE(rig.kind(a), WaveformState::Kind::ready);
    QCOMPARE(rig.kind(b), WaveformState::Kind::ready);
    // Two tracks were built but only one notice was posted.
    QCOMPARE(rig.notices.size(), 1);
    QVERIFY2(rig.notices[0].startsWith(QStringLiteral("Waveform cache unavailable: ")), qPrintable(rig.notices[0]));
  }

  void workerAnswersEveryProblemAsAFailure() {
    QTemporaryDir dir;
    struct Answer {
      WaveformBuildResult result;
      bool done = false;
    };
    const auto ask = [](WaveformWorker& worker, const QString& path) {
      // The callback shares ownership of the answer, so a late call still writes to a live object.
      auto answer = std::make_shared<Answer>();
      worker.build(path, [answer](WaveformBuildResult r) {
        answer->result = std::move(r);
        answer->done = true;
      });
      return answer;
    };
    WaveformWorker noLibrary([] { return NativeLoader(QStringLiteral("linux"), QStringLiteral("/nonexistent/KavrelDJ")); });
    auto missing = ask(noLibrary, QStringLiteral("/tmp/x.wav"));
    QTRY_VERIFY(missing->done);
    QCOMPARE(missing->result.failure, WaveformFailure::engineUnavailable);
    QVERIFY2(missing->result.message.startsWith(QStringLiteral("kavrel_engine: ")), qPrintable(missing->result.message));

    WaveformWorker worker([] { return kavrel::app::test::realEngineLoader(); });
    // A QString can hold a NUL in the middle, but a C string would end there and name the file
    // /tmp/a instead; the worker has to refuse it.
    auto nul = ask(worker, QStringLiteral("/tmp/a") + QChar(0) + QStringLiteral("b.wav"));
    auto absent = ask(worker, dir.filePath(QStringLiteral("absent.wav")));
    // Only the second answer is waited for; the check on the first relies on the worker answering
    // in order.
    QTRY_VERIFY_WITH_TIMEOUT(absent->done, 30000);
    QCOMPARE(nul->result.toString(), QStringLiteral("decodeFailed: ErrInvalidArg (-2): path contains NUL"));
    QCOMPARE(absent->result.toString(), QStringLiteral("decodeFailed: ErrBackend (-5)"));
    QCOMPARE(worker.startCount(), 1);

    worker.dispose();
    worker.dispose();
    // A build asked for after dispose still gets its callback, so no caller is left waiting. The
    // doubled dispose above shows that repeating it does no harm.
    auto late = ask(worker, dir.filePath(QStringLiteral("absent.wav")));
    QTRY_VERIFY(late->done);
    QCOMPARE(late->result.toString(), QStringLiteral("cancelled: Waveform worker disposed"));
  }

  void viewControllerStepsThroughThePresets() {
    std::optional<double> bpm;
    // The tempo is captured by reference and read again for each step, so changing bpm below takes
    // effect without telling the view.
    WaveformViewController view([&] { return bpm; });
    QSignalSpy changes(&view, &WaveformViewController::changed);
    QCOMPARE(view.seconds(), 8.0);
    QCOMPARE(view.style(), KavrelWaveformStyle::rgb);
    view.zoomOut();
    QCOMPARE(view.seconds(), 16.0);
    view.zoomOut();
    view.zoomOut();
    QCOMPARE(view.seconds(), 32.0);
    QCOMPARE(changes.count(), 2);  // the last step had nowhere to go
    // At 128 bpm a bar of four beats lasts 4 * 60 / 128 = 1.875 s, so these are 2, 4, 8 and 16
    // bars. The view stays at 32 until the next step, which goes to the nearest preset below, 30.
    bpm = 128.0;                   // bar presets: 3.75, 7.5, 15, 30
    view.zoomIn();
    QCOMPARE(view.seconds(), 30.0);
    view.setSeconds(7.5005);  // within a millisecond of a preset counts as on it
    view.zoomIn();
    // Without that tolerance the step from 7.5005 would land on 7.5, a zoom nobody could see.
    QCOMPARE(view.seconds(), 3.75);
    view.zoomIn();
    QCOMPARE(view.seconds(), 3.75);
    bpm = std::numeric_limits<double>::quiet_NaN();  // no usable tempo: second presets
    view.zoomOut();
    QCOMPARE(view.seconds(), 4.0);
    changes.clear();
    // Factors that are zero, negative or not finite are ignored, leaving the view at 4 seconds.
    for (double factor : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
      view.multiplySeconds(factor);
    QCOMPARE(changes.count(), 0);
    view.multiplySeconds(0.25);  // 1 s, clamped to 2
    QCOMPARE(view.seconds(), 2.0);
    view.multiplySeconds(0.5);   // still 2: no notification
    // The factor is finite and so accepted, but 2 * 1e308 overflows to infinity; the upper limit
    // brings it back to 64.
    view.multiplySeconds(1e308);
    QCOMPARE(view.seconds(), 64.0);
    QCOMPARE(changes.count(), 2);
    view.setStyle(KavrelWaveformStyle::mono);
    view.setStyle(KavrelWaveformStyle::mono);
    // Two changes of seconds and one of style; setting the same style again adds none.
    QCOMPARE(changes.count(), 3);
  }
};

// The class is defined in a .cpp file, so its moc output has to be included here, after the
// definition, for the Q_OBJECT functions to exist.
KAVREL_TEST_SUITE(WaveformControllerTest)
#include "waveform_controller_test.moc"
