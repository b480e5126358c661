#include <QtTest>
#include <QFile>
#include <QProcess>
#include <QSemaphore>

#include <atomic>
#include <initializer_list>

#include "autodj/planned_set_port.h"
#include "controller/controller_catalog.h"
#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "controller/library_analysis_service.h"
#include "library/catalog/track_metadata_store.h"
#include "click_track.h"
#include "test_music_root.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;

namespace analysis_run_test {

// A controller over the given engine (or analyser) with its catalog and metadata in `folder`,
// optionally over the application's planned set.
struct Rig {
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::unique_ptr<KavrelController> controller;
  Rig(const QString& folder, NativeLoader loader, TrackAnalyzer analyzer = {}, bool plannedSet = false) {
    KavrelControllerOptions options;
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.bindings.nativeLoader = std::move(loader);
    options.bindings.simulatedEngine = true;
    options.neighbours = RecordingNeighbours::all(fakes);
    if (plannedSet) options.neighbours.makePlannedSet = KavrelPlannedSetPort::factory();
    options.musicDiscovery.home = QString();
    options.libraryCatalogPathOverride = folder + QStringLiteral("/library_catalog.json");
    options.trackMetadataPath = folder + QStringLiteral("/track_metadata.json");
    options.trackAnalyzer = std::move(analyzer);
    controller = std::make_unique<KavrelController>(std::move(options));
  }
  KavrelController& c() { return *controller; }
  LibraryAnalysisService& run() { return controller->libraryAnalysis(); }
  QString status() const { return controller->statusNotice().value_or(QString()); }
  const std::vector<KavrelTrack>& tracks() { return controller->catalog().tracks(); }
};

KavrelTrack track(const QString& id, const QString& path, bool analysed = false) {
  KavrelTrack t;
  t.id = id;
  t.title = id;
  t.assetPath = path;
  t.durationS = 60;
  t.isAnalyzed = analysed;
  return t;
}

// Tracks "Artist - <name>" of five minutes by their headers, over stub files in `folder`; ids
// "lib_" and the name without spaces.
std::vector<KavrelTrack> headerTracks(const QString& folder, std::initializer_list<const char*> names) {
  std::vector<KavrelTrack> out;
  for (const char* name : names) {
    const QString path = folder + QStringLiteral("/Artist - %1.wav").arg(QLatin1String(name));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write("RIFF") != 4) qFatal("cannot write %s", qPrintable(path));
    KavrelTrack t = track(QStringLiteral("lib_%1").arg(QString::fromLatin1(name).remove(u' ')), path);
    t.artist = QStringLiteral("Artist");
    t.title = QLatin1String(name);
    t.durationS = 300;
    out.push_back(t);
  }
  return out;
}

bool awaitRun(QFuture<void> run, int ms = 60000) {
  QElapsedTimer timer;
  timer.start();
  while (!run.isFinished() && timer.elapsed() < ms) QTest::qWait(10);
  return run.isFinished();
}

using kavrel::app::test::clickTrack;

}  // namespace analysis_run_test

using namespace analysis_run_test;

class AnalysisRunTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> dir_;
  QString d_;

 private slots:
  void init() {
    dir_ = kavrel::app::test::testMusicDir();
    d_ = dir_->path();
  }

  void realEngineAnalysesClickTracksAndListsTheBrokenFile() {
    clickTrack(d_ + QStringLiteral("/Artist - One20.wav"), 120);
    clickTrack(d_ + QStringLiteral("/Artist - One28.wav"), 128);
    QFile broken(d_ + QStringLiteral("/Artist - Broken.wav"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("RIFF not really audio");
    broken.close();
    Rig r(d_, kavrel::app::test::realEngineLoader());
    r.c().catalog().replaceTracks({track("local_a", d_ + "/Artist - One20.wav"), track("local_b", d_ + "/Artist - One28.wav"),
                                   track("local_c", d_ + "/Artist - Broken.wav")});
    r.c().catalog().metadata().setUnreadableTrackError(QStringLiteral("local_a"), QStringLiteral("old failure"));
    // Deck A holds the 128 BPM track while it is analysed.
    r.c().loadTrack(KavrelDeckId::a, KavrelTrack(r.tracks()[1]));
    QVERIFY(awaitRun(r.c().analyzeAllLibraryTracks(), 120000));
    QCOMPARE(r.tracks()[0].isAnalyzed, true);
    QCOMPARE(r.tracks()[1].isAnalyzed, true);
    QVERIFY2(std::abs(r.tracks()[0].bpm - 120) <= 1, qPrintable(QString::number(r.tracks()[0].bpm)));
    QVERIFY2(std::abs(r.tracks()[1].bpm - 128) <= 1, qPrintable(QString::number(r.tracks()[1].bpm)));
    for (int i : {0, 1}) {
      QVERIFY(!r.tracks()[i].camelotKey.isEmpty());
      QVERIFY(r.tracks()[i].energy >= 0.15 && r.tracks()[i].energy <= 0.99);
      QVERIFY(!r.tracks()[i].sections.empty());
    }
    QVERIFY(!r.tracks()[2].isAnalyzed);
    const KavrelDeckState& deck = r.c().deck(KavrelDeckId::a);
    QVERIFY(deck.track && deck.track->isAnalyzed);
    QCOMPARE(deck.bpm, r.tracks()[1].bpm);
    QCOMPARE(r.status(), QStringLiteral("Analyzed 2 of 3 tracks · 1 unreadable: Artist - Broken.wav"));
    // The old failure is gone, the new one is in the saved metadata file.
    QVERIFY(r.c().catalog().metadata().flush());
    QFile file(d_ + QStringLiteral("/track_metadata.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject errors = QJsonDocument::fromJson(file.readAll()).object().value("unreadableTrackErrors").toObject();
    QCOMPARE(errors.keys(), QStringList{"local_c"});
    QVERIFY(!errors.value("local_c").toString().isEmpty());
  }

  void withoutEngineEveryTrackFailsAndTheStatusSaysSo() {
    Rig r(d_, kavrel::app::test::stubLoader("none"));
    r.c().catalog().replaceTracks({track("t1", d_ + "/a.wav"), track("t2", d_ + "/b.wav"), track("t3", d_ + "/c.wav", true)});
    QVERIFY(awaitRun(r.c().analyzeAllLibraryTracks()));
    QCOMPARE(r.status(), QStringLiteral("Analyzed 0 of 2 tracks · 2 unreadable: a.wav, b.wav"));
    QCOMPARE(r.c().catalog().metadata().unreadableTrackErrors().value("t1"), QStringLiteral("engine_unavailable"));
    // Nothing left unanalysed but the failures; with all analysed nothing is queued.
    r.c().catalog().replaceTracks({track("t3", d_ + "/c.wav", true)});
    QVERIFY(awaitRun(r.c().analyzeAllLibraryTracks()));
    QCOMPARE(r.status(), QStringLiteral("All 1 tracks are already analyzed"));
    QVERIFY(!r.c().isAnalyzingLibrary());
  }

  void cancelAfterFourOfTenDropsTheLateReplyAndSaves() {
    std::atomic<int> calls{0};
    QSemaphore fifth;
    Rig r(d_, kavrel::app::test::stubLoader("none"), [&](const QString&) -> std::optional<QVariantMap> {
      if (++calls == 5) fifth.acquire();
      return QVariantMap{{"ok", true}, {"bpm", 126}, {"energy", 0.7}};
    });
    std::vector<KavrelTrack> tracks;
    for (int i = 0; i < 10; ++i) tracks.push_back(track(QStringLiteral("t%1").arg(i), d_ + QStringLiteral("/%1.wav").arg(i)));
    r.c().catalog().replaceTracks(tracks);
    QFuture<void> run = r.c().analyzeAllLibraryTracks();
    QCOMPARE(r.run().analysisTotalCount(), 10);
    QTRY_COMPARE(calls.load(), 5);
    QCOMPARE(r.run().analysisCompletedCount(), 4);
    r.run().cancelAnalysisQueue();
    fifth.release();
    QVERIFY(awaitRun(run));
    QCOMPARE(r.status(), QStringLiteral("Analysis stopped (4/10)"));
    QCOMPARE(r.tracks()[3].bpm, 126.0);
    QVERIFY(!r.tracks()[4].isAnalyzed);
    // The catalog was saved with the four results.
    QFile file(d_ + QStringLiteral("/library_catalog.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray saved = QJsonDocument::fromJson(file.readAll()).object().value("tracks").toArray();
    int analysed = 0;
    for (const QJsonValue& v : saved) analysed += v.toObject().value("isAnalyzed").toBool() ? 1 : 0;
    QCOMPARE(analysed, 4);
  }

  void pauseHoldsTheRunAndASecondCallResumesIt() {
    std::atomic<int> calls{0};
    Rig r(
        d_, kavrel::app::test::stubLoader("none"),
        [&](const QString&) -> std::optional<QVariantMap> {
          ++calls;
          return QVariantMap{{"ok", true}, {"bpm", 122}};
        },
        true);
    r.c().catalog().replaceTracks({track("t1", d_ + "/1.wav"), track("t2", d_ + "/2.wav")});
    // A planned slot holds the second track.
    r.c().enqueueTrackToPlannedSet(r.tracks()[1]);
    const QString reason = r.c().plannedSetQueue().at(0).aiReason;
    QFuture<void> run = r.c().analyzeAllLibraryTracks();
    r.run().pauseAnalysisQueue();
    QVERIFY(r.run().isAnalysisPaused());
    QTest::qWait(300);
    QCOMPARE(calls.load(), 0);
    QVERIFY(r.c().analyzeAllLibraryTracks().isFinished());  // resumes, returns at once
    QVERIFY(!r.run().isAnalysisPaused());
    QVERIFY(awaitRun(run));
    QCOMPARE(calls.load(), 2);
    QCOMPARE(r.status(), QStringLiteral("Analyzed 2 tracks · BPM, Camelot Keys & Energy ready"));
    // The planned slot now holds the analysed track and keeps its reason.
    const std::vector<KavrelPlannedSlot> queue = r.c().plannedSetQueue();
    QCOMPARE(queue.size(), std::size_t{1});
    QCOMPARE(queue[0].track.id, QStringLiteral("t2"));
    QVERIFY(queue[0].track.isAnalyzed);
    QCOMPARE(queue[0].track.bpm, 122.0);
    QCOMPARE(queue[0].aiReason, reason);
  }

  // Tracks the decks took as songs that the analysis files as samples (truncated downloads whose
  // headers promised minutes): deck A gets the first full song at once; a deck that plays one
  // goes on playing it.
  void aDeckTrackFiledAsASampleMakesWayForASong() {
    Rig r(d_, kavrel::app::test::stubLoader("none"), [](const QString& path) -> std::optional<QVariantMap> {
      return QVariantMap{{"ok", true}, {"bpm", 124}, {"durationS", path.contains(QStringLiteral("Cut")) ? 1.2 : 240.0}};
    });
    const std::vector<KavrelTrack> library = headerTracks(d_, {"Cut One", "Cut Two", "Song"});
    r.c().catalog().replaceTracks(library);
    r.c().loadTrack(KavrelDeckId::a, library[0]);
    r.c().loadTrack(KavrelDeckId::b, library[1]);
    r.c().mutableDeck(KavrelDeckId::b).isPlaying = true;
    QVERIFY(awaitRun(r.c().analyzeAllLibraryTracks()));
    QCOMPARE(r.tracks()[0].libraryUse, LibraryUse::samples);
    QCOMPARE(r.c().deck(KavrelDeckId::a).track->id, QStringLiteral("lib_Song"));
    QCOMPARE(r.c().deck(KavrelDeckId::b).track->id, QStringLiteral("lib_CutTwo"));
    QVERIFY(r.c().deck(KavrelDeckId::b).isPlaying);
  }

  // The decks the DJ set up stay as they are: a 10-second effect loaded from the samples view
  // onto deck C and an emptied deck A; only the deck holding the song that turns out to be a cut
  // is emptied (deck D, which no song refills), and deck B's song stays.
  void onlyTheDeckOfATrackTurnedToASampleIsReconciled() {
    Rig r(d_, kavrel::app::test::stubLoader("none"), [](const QString& path) -> std::optional<QVariantMap> {
      const double seconds = path.contains(QStringLiteral("Riser")) ? 10.0 : path.contains(QStringLiteral("Cut")) ? 1.2 : 240.0;
      return QVariantMap{{"ok", true}, {"bpm", 124}, {"durationS", seconds}};
    });
    std::vector<KavrelTrack> library = headerTracks(d_, {"Riser", "Cut", "Song One", "Song Two"});
    library[0].durationS = 10;
    library[0].libraryUse = LibraryUse::samples;
    r.c().catalog().replaceTracks(library);
    r.c().loadTrack(KavrelDeckId::b, library[2]);
    r.c().loadTrack(KavrelDeckId::c, library[0]);
    r.c().loadTrack(KavrelDeckId::d, library[1]);
    QVERIFY(!r.c().deck(KavrelDeckId::a).isLoaded);
    QVERIFY(awaitRun(r.c().analyzeAllLibraryTracks()));
    QCOMPARE(r.run().analysisCompletedCount(), 4);
    QCOMPARE(r.tracks()[1].libraryUse, LibraryUse::samples);
    QVERIFY(!r.c().deck(KavrelDeckId::a).isLoaded);
    QVERIFY(!r.c().deck(KavrelDeckId::a).track);
    QCOMPARE(r.c().deck(KavrelDeckId::b).track->id, QStringLiteral("lib_SongOne"));
    QVERIFY(r.c().deck(KavrelDeckId::c).isLoaded);
    QCOMPARE(r.c().deck(KavrelDeckId::c).track->id, QStringLiteral("lib_Riser"));
    QVERIFY(r.c().deck(KavrelDeckId::c).track->isAnalyzed);
    QVERIFY(!r.c().deck(KavrelDeckId::d).isLoaded);
    QVERIFY(!r.c().deck(KavrelDeckId::d).track);
  }

  // Tracks that come in front while the run goes on (a pick) move the queued ones down: those
  // are analysed where they are now. A queued track removed meanwhile is skipped, and nothing is
  // analysed onto whatever holds its place now.
  void tracksMovedMeanwhileAreAnalysedAndRemovedOnesSkipped() {
    QSemaphore first;
    std::atomic<int> calls{0};
    Rig r(d_, kavrel::app::test::stubLoader("none"), [&](const QString&) -> std::optional<QVariantMap> {
      ++calls;
      first.acquire();
      return QVariantMap{{"ok", true}, {"bpm", 100}};
    });
    r.c().catalog().replaceTracks({track("t1", d_ + "/1.wav"), track("t2", d_ + "/2.wav")});
    QFuture<void> run = r.c().analyzeAllLibraryTracks();
    QTRY_COMPARE(calls.load(), 1);
    // A new track enters at the front while the first is analysed, and the second goes.
    r.c().catalog().replaceTracks({track("new", d_ + "/n.wav"), track("t1", d_ + "/1.wav")});
    first.release(2);
    QVERIFY(awaitRun(run));
    QCOMPARE(calls.load(), 1);
    QCOMPARE(r.tracks().size(), std::size_t(2));
    QVERIFY(!r.tracks()[0].isAnalyzed);
    QCOMPARE(r.tracks()[1].id, QStringLiteral("t1"));
    QVERIFY(r.tracks()[1].isAnalyzed);
    QCOMPARE(r.tracks()[1].bpm, 100.0);
    QCOMPARE(r.run().analysisCompletedCount(), 2);
  }
};

KAVREL_TEST_SUITE(AnalysisRunTest)
#include "analysis_run_test.moc"
