// The controller's discovery run and import over real folders: the merge (ids, order, ratings
// of none, playlists, status texts), a refused second run, the chooser's texts, disposal during a
// long walk, and the direct import of single files.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstdio>

#include "state/event_wait.h"
#include "controller/controller_catalog.h"
#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "controller/library_analysis_service.h"
#include "../library/test_music_root.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;

namespace music_discovery_test {

// A mono tone made by sox.
void tone(const QString& path, double seconds = 40) {
  QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
  QProcess p;
  p.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"),
                                  QStringLiteral("1"), path, QStringLiteral("synth"), QString::number(seconds),
                                  QStringLiteral("sine"), QStringLiteral("440")});
  QVERIFY(p.waitForFinished(30000) && p.exitCode() == 0);
}

// Runs the event loop until the future is finished (at most a minute).
template <class T>
T await(const QFuture<T>& future) {
  kavrel::app::runEventsUntil([&] { return future.isFinished(); }, 60000);
  if constexpr (!std::is_void_v<T>) return future.isFinished() && future.resultCount() > 0 ? future.result() : -1;
}

// A library in memory that counts what is done to its storage.
class CountingLibrary final : public LibraryPort {
 public:
  std::vector<KavrelTrack> held;
  std::vector<KavrelSavedPlaylist> playlists;
  int replaced = 0;
  int saves = 0;
  mutable int copies = 0;
  // The batches put in front, in call order.
  std::vector<std::vector<KavrelTrack>> inserted;

  const std::vector<KavrelTrack>& tracks() const override { return held; }
  SharedTrackList sharedTracks() const override {
    ++copies;
    return LibraryPort::sharedTracks();
  }
  int ratingFor(const KavrelTrack&) override { return 0; }
  void recordPlay(const KavrelTrack&) override {}
  void replaceTracks(const std::vector<KavrelTrack>& tracks) override {
    ++replaced;
    held = tracks;
  }
  void replaceTrackAt(std::size_t index, const KavrelTrack& track) override {
    ++replaced;
    if (index < held.size()) held[index] = track;
  }
  void insertTracksAtFront(std::vector<KavrelTrack> tracks) override {
    inserted.push_back(tracks);
    held.insert(held.begin(), tracks.begin(), tracks.end());
  }
  void replaceCatalogRatings(const std::map<QString, int>&) override { ++replaced; }
  const std::vector<KavrelSavedPlaylist>& savedPlaylists() const override { return playlists; }
  void replaceSavedPlaylists(const std::vector<KavrelSavedPlaylist>& p) override {
    ++replaced;
    playlists = p;
  }
  void replaceWatchedFolders(const QStringList&) override { ++replaced; }
  void savePersistedLibrary() override { ++saves; }
  // Saves that wait for the next one (and are not made here).
  int waitingSaves = 0;
  void savePersistedLibraryWithin(std::chrono::milliseconds) override { ++waitingSaves; }
};

struct Rig {
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::unique_ptr<KavrelController> controller;
  explicit Rig(AudioPicker picker = {}, std::shared_ptr<LibraryPort> library = {}, TrackAnalyzer analyzer = {}) {
    KavrelControllerOptions options;
    options.trackAnalyzer = std::move(analyzer);
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.bindings.nativeLoader = kavrel::app::test::stubLoader("none");
    options.neighbours = RecordingNeighbours::all(fakes);
    options.neighbours.library = std::move(library);
    options.musicDiscovery.pickAudio = std::move(picker);
    options.musicDiscovery.home = QString();
    if (options.musicDiscovery.volumes == ExternalVolumeSource{}) options.musicDiscovery.volumes = ExternalVolumeSource{QString(), {}};
    options.musicDiscovery.nowMs = [] { return std::int64_t(1700000000000); };
    controller = std::make_unique<KavrelController>(std::move(options));
  }
  KavrelController& c() { return *controller; }
  QString status() const { return controller->statusNotice().value_or(QString()); }
  const std::vector<KavrelTrack>& tracks() { return controller->catalog().tracks(); }
};

}  // namespace music_discovery_test

using namespace music_discovery_test;

class MusicDiscoveryTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> dir_;
  QString d_;

 private slots:
  void initTestCase() {
    dir_ = kavrel::app::test::testMusicDir();
    d_ = QDir(dir_->path()).canonicalPath();
    tone(d_ + QStringLiteral("/songs/Artist A - One.wav"));
    tone(d_ + QStringLiteral("/songs/Artist B - Two.wav"));
    QFile list(d_ + QStringLiteral("/songs/Warmup.m3u"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("Artist B - Two.wav\nArtist A - One.wav\nmissing.wav\n");
    list.close();
    for (int i = 1; i <= 3; ++i) tone(d_ + QStringLiteral("/drums/Artist K - Kick 0%1.wav").arg(i), 2);
  }

  void runMergesNewestFirstWithPlaylists() {
    Rig r;
    KavrelTrack known;
    known.id = QStringLiteral("old");
    known.assetPath = (d_ + QStringLiteral("/songs/ARTIST A - ONE.WAV"));
    r.c().catalog().replaceTracks({known});
    r.c().catalog().replaceSavedPlaylists({KavrelSavedPlaylist{QStringLiteral("p1"), QStringLiteral("Other"), {}}});

    QFuture<int> run = r.c().discoverAllUserMusic(false, {d_ + QStringLiteral("/songs")}, false, false);
    QVERIFY(r.c().isDiscoveringMusic());
    QCOMPARE(r.status(), QStringLiteral("Discovering music across library folders..."));
    // A second run while one is going on is refused.
    QCOMPARE(await(r.c().discoverAllUserMusic(true)), 0);
    QCOMPARE(await(run), 1);
    QVERIFY(!r.c().isDiscoveringMusic());
    // A path known in other letter case is not added again.
    QCOMPARE(r.tracks().size(), std::size_t(2));
    const KavrelTrack& added = r.tracks().front();
    QVERIFY(added.id.startsWith(QStringLiteral("lib_")) && added.id.endsWith(QStringLiteral("_0")));
    QCOMPARE(added.addedEpochMs, std::int64_t(1700000000000));
    QCOMPARE(added.assetPath, d_ + QStringLiteral("/songs/Artist B - Two.wav"));
    QVERIFY(added.autoFiled && !added.isAnalyzed);
    QCOMPARE(added.integratedLufs, -14.0);
    // The playlist keeps the tracks the library knows by their exact path.
    const std::vector<KavrelSavedPlaylist>& playlists = r.c().catalog().savedPlaylists();
    QCOMPARE(playlists.size(), std::size_t(2));
    QCOMPARE(playlists[1].name, QStringLiteral("Warmup"));
    QVERIFY(playlists[1].id.startsWith(QStringLiteral("pl_imp_")));
    QCOMPARE(playlists[1].trackIds, QStringList{added.id});
    QCOMPARE(r.c().discoveredSourceSummaries(), QStringList{"songs (2)"});
    QCOMPARE(r.status(), QStringLiteral("Discovered 1 songs — Ready to mix"));

    // A run that adds nothing still starts the analysis that is due, with its own text.
    QCOMPARE(await(r.c().discoverAllUserMusic(false, {d_ + QStringLiteral("/songs")})), 0);
    QCOMPARE(r.status(), QStringLiteral("Scan complete (2 songs ready)"));
    QVERIFY(r.c().isAnalyzingLibrary());
    QCOMPARE(r.c().libraryAnalysis().analysisTotalCount(), 2);
    // The discovery's progress shows the run's counts.
    const MusicDiscoveryProgress progress = r.c().musicDiscoveryProgress();
    QCOMPARE(progress.analysisTotal, 2);
    QCOMPARE(progress.analysisDone, r.c().libraryAnalysis().analysisCompletedCount());
    QCOMPARE(progress.analysisCurrentLabel, r.c().libraryAnalysis().analysisCurrentTitle());
    // The playlist of the same name is not added twice.
    QCOMPARE(r.c().catalog().savedPlaylists().size(), std::size_t(2));
  }

  // A scan of a folder whose songs the library holds (a stick plugged in at every start) leaves
  // the library's storage alone: nothing replaced, copied or saved. New songs go in front, the
  // last found first, and the tracks already there stay as they were, in their order.
  void aMergeTouchesOnlyWhatIsNew() {
    const QString usb = d_ + QStringLiteral("/usb");
    tone(usb + QStringLiteral("/Sets/Artist U - First.wav"));
    tone(usb + QStringLiteral("/Sets/Artist U - Second.wav"));
    // "i" with a combining dot above, which the library holds as one "İ" (a shorter text).
    tone(usb + QStringLiteral("/Sets/Artist U - i\u0307nci.wav"));
    auto library = std::make_shared<CountingLibrary>();
    for (const QString& path : {usb + QStringLiteral("/Sets/Artist U - First.wav"), usb + QStringLiteral("/SETS/artist u - second.wav"),
                                usb + QStringLiteral("/Sets/ARTIST U - \u0130NCI.wav"), d_ + QStringLiteral("/elsewhere/Artist O - Old.wav")}) {
      KavrelTrack t;
      t.id = QStringLiteral("held_%1").arg(library->held.size());
      t.title = QFileInfo(path).completeBaseName();
      t.assetPath = path;
      t.durationS = 240;
      library->held.push_back(t);
    }
    Rig r({}, library);
    QCOMPARE(&r.c().neighbours().library->tracks(), &library->held);
    // What the runs do, not what the start did.
    library->replaced = library->saves = library->copies = 0;
    QCOMPARE(await(r.c().discoverAllUserMusic(false, {usb}, false, false)), 0);
    QCOMPARE(r.status(), QStringLiteral("Scan complete (4 songs ready)"));
    QCOMPARE(library->replaced, 0);
    QCOMPARE(library->copies, 0);
    QCOMPARE(library->saves, 0);
    QVERIFY(library->inserted.empty());
    QCOMPARE(library->held.size(), std::size_t(4));

    for (int i = 0; i < 3; ++i) tone(usb + QStringLiteral("/New/Artist N - Song %1.wav").arg(i));
    QCOMPARE(await(r.c().discoverAllUserMusic(false, {usb}, false, false)), 3);
    QCOMPARE(library->replaced, 0);
    QCOMPARE(library->saves, 1);
    QCOMPARE(library->inserted.size(), std::size_t(1));
    QCOMPARE(library->inserted[0].size(), std::size_t(3));
    const std::vector<KavrelTrack>& held = library->held;
    QCOMPARE(held.size(), std::size_t(7));
    for (std::size_t i = 0; i < 3; ++i) {
      QVERIFY2(held[i].assetPath.startsWith(usb + QStringLiteral("/New/")), qPrintable(held[i].assetPath));
      QCOMPARE(held[i].id.section(u'_', -1), QString::number(2 - i));
    }
    for (std::size_t i = 0; i < 4; ++i) QCOMPARE(held[i + 3].id, QStringLiteral("held_%1").arg(i));
    QCOMPARE(held[0].addedEpochMs, held[2].addedEpochMs + 2);
    QCOMPARE(r.status(), QStringLiteral("Discovered 3 songs — Ready to mix"));
  }

  void samplesAreCountedApart() {
    Rig r;
    QCOMPARE(await(r.c().discoverAllUserMusic(false, {d_ + QStringLiteral("/drums")}, false, false)), 0);
    QCOMPARE(r.tracks().size(), std::size_t(3));
    QCOMPARE(r.status(), QStringLiteral("Discovered 0 songs + 3 samples filed — Ready to mix"));
    // The last found is first, and each is a millisecond newer than the one found before it.
    QCOMPARE(r.tracks()[0].addedEpochMs, r.tracks()[1].addedEpochMs + 1);
  }

  // A club USB stick holding the application's own export: its Contents folder (copies of library
  // tracks) is no new music, the rest of the stick is; a stick without the manifest is scanned
  // whole. A file whose name is not UTF-8 is left out and named in the status line.
  void clubStickExportAndUnusableNames() {
    const QString stick = d_ + QStringLiteral("/stick");
    tone(stick + QStringLiteral("/Contents/Artist A/Album/Artist A - One.wav"));
    tone(stick + QStringLiteral("/Sets/Artist C - Three.wav"));
    tone(stick + QStringLiteral("/Sets/latin1.wav"));
    const QByteArray latin1 = QFile::encodeName(stick + QStringLiteral("/Sets/")) + "Artist D - Caf\xe9.wav";
    QCOMPARE(::rename(QFile::encodeName(stick + QStringLiteral("/Sets/latin1.wav")).constData(), latin1.constData()), 0);
    const QString manifest = stick + QStringLiteral("/.kavrel_sync/library_manifest.json");
    QVERIFY(QDir().mkpath(QFileInfo(manifest).absolutePath()));
    QFile m(manifest);
    QVERIFY(m.open(QIODevice::WriteOnly));
    m.write(R"({"tracks":[]})");
    m.close();
    const QString skipped = QStringLiteral(" · 1 file skipped: its name is not valid UTF-8 (%1/Sets/Artist D - Caf\uFFFD.wav)").arg(stick);
    {
      Rig r;
      QCOMPARE(await(r.c().discoverAllUserMusic(false, {stick}, false, false)), 1);
      QCOMPARE(r.tracks().size(), std::size_t(1));
      QCOMPARE(r.tracks().front().assetPath, stick + QStringLiteral("/Sets/Artist C - Three.wav"));
      QCOMPARE(r.status(), QStringLiteral("Discovered 1 songs — Ready to mix") + skipped);
      // Nothing new the second time; the skipped file is still named.
      QCOMPARE(await(r.c().discoverAllUserMusic(false, {stick}, false, false)), 0);
      QCOMPARE(r.status(), QStringLiteral("Scan complete (1 songs ready)") + skipped);
    }
    QVERIFY(QFile::remove(manifest));
    Rig r;
    QCOMPARE(await(r.c().discoverAllUserMusic(false, {stick}, false, false)), 2);
  }

  void chooserTexts() {
    {
      Rig r([](bool, std::function<void(QStringList)>) { throw std::runtime_error("no display"); });
      await(r.c().pickLocalAudioViaNativeDialog(true));
      QCOMPARE(r.status(), QStringLiteral("Linux file picker unavailable: no display"));
    }
    {
      Rig r([](bool, std::function<void(QStringList)> done) { done({}); });
      await(r.c().pickLocalAudioViaNativeDialog());
      QCOMPARE(r.status(), QStringLiteral("Import canceled"));
      QVERIFY(r.tracks().empty());
    }
    {
      QStringList opened;
      Rig r([&opened](bool folder, std::function<void(QStringList)> done) {
        opened << (folder ? "folder" : "file");
        done({});
      });
      bool sawOpening = false;
      connect(r.controller.get(), &KavrelController::changed, this, [&] {
        sawOpening = sawOpening || r.status() == QStringLiteral("Opening Linux audio file picker...");
      });
      await(r.c().pickLocalAudioViaNativeDialog(false));
      QVERIFY(sawOpening);
      QCOMPARE(opened, QStringList{"file"});
    }
  }

  void pickedFilesImportAndLoad() {
    const QString song = d_ + QStringLiteral("/songs/Artist A - One.wav");
    Rig r([song](bool, std::function<void(QStringList)> done) { done({song}); }, {},
          [](const QString&) -> std::optional<QVariantMap> { return QVariantMap{{"ok", true}, {"bpm", 124}, {"energy", 0.7}}; });
    await(r.c().pickLocalAudioViaNativeDialog(false, KavrelDeckId::b));
    QCOMPARE(r.tracks().size(), std::size_t(1));
    // The import ends once its analysis has run, and its status comes after the analysis's own.
    QVERIFY(!r.c().isAnalyzingLibrary());
    QVERIFY(r.tracks().front().isAnalyzed);
    QCOMPARE(r.status(), QStringLiteral("Imported & analyzed 1 track"));
    QVERIFY(r.c().deck(KavrelDeckId::b).track);
    QCOMPARE(r.c().deck(KavrelDeckId::b).track->assetPath, song);

    // A file below a folder of work material is not imported when picked alone either: the
    // library's next read would drop it.
    const QString demo = d_ + QStringLiteral("/work/Artist W - Demo.wav");
    tone(demo);
    QCOMPARE(await(r.c().importAudioFilePaths({demo})), 0);
    QCOMPARE(r.tracks().size(), std::size_t(1));
    QVERIFY2(r.status().startsWith(QStringLiteral("No music tracks imported — 1 file left out: it lies below ")), qPrintable(r.status()));

    // Picking a folder watches it once, however often it is picked.
    const QString songs = d_ + QStringLiteral("/songs");
    for (int i = 0; i < 2; ++i) (void)await(r.c().importAudioFilePaths({songs}));
    QCOMPARE(r.c().catalog().watchedFolders(), QStringList{songs});
    // The folder's songs came in analysed.
    QCOMPARE(r.tracks().size(), std::size_t(2));
    for (const KavrelTrack& t : r.tracks()) QVERIFY2(t.isAnalyzed, qPrintable(t.assetPath));
  }

  // Files the import's analysis cannot read: the analysis's status line, which names them, is
  // what the import leaves on the screen.
  void anImportWhoseAnalysisFindsUnreadableFilesNamesThem() {
    const QString song = d_ + QStringLiteral("/songs/Artist A - One.wav");
    Rig r([song](bool, std::function<void(QStringList)> done) { done({song}); }, {},
          [](const QString&) -> std::optional<QVariantMap> { return std::nullopt; });
    await(r.c().pickLocalAudioViaNativeDialog(false));
    QCOMPARE(r.tracks().size(), std::size_t(1));
    QVERIFY(!r.c().isAnalyzingLibrary());
    QCOMPARE(r.status(), QStringLiteral("Analyzed 0 of 1 tracks · 1 unreadable: Artist A - One.wav"));
  }

  // A library with a backlog of unanalysed tracks whose files are absent (a drive not plugged in):
  // a pick waits only for the analysis of the files it picked, whether a run over the rest is
  // going on, paused or not started; the status names only the picked files, and the rest stays
  // as it was.
  void aPickWaitsOnlyForTheAnalysisOfWhatItPicked() {
    const QString song = d_ + QStringLiteral("/songs/Artist A - One.wav");
    const QString unreadable = d_ + QStringLiteral("/picked/Artist W - Unreadable Demo.wav");
    tone(unreadable);
    QStringList picks;
    Rig r([&picks](bool, std::function<void(QStringList)> done) { done(picks); }, {},
          [](const QString& path) -> std::optional<QVariantMap> {
            if (!QFileInfo::exists(path) || path.contains(QStringLiteral("Unreadable"))) return std::nullopt;
            return QVariantMap{{"ok", true}, {"bpm", 124}, {"energy", 0.7}};
          });
    const std::vector<KavrelTrack> backlog = kavrel::app::test::absentTracks(3000);
    r.c().catalog().replaceTracks(backlog);
    auto backlogUnanalysed = [&r] {
      return std::count_if(r.tracks().begin(), r.tracks().end(), [](const KavrelTrack& t) {
               return t.id.startsWith(QStringLiteral("absent_")) && !t.isAnalyzed;
             }) == 3000;
    };
    auto pickedTrack = [&r](const QString& path) -> const KavrelTrack* {
      for (const KavrelTrack& t : r.tracks())
        if (t.assetPath == path) return &t;
      return nullptr;
    };

    // No run going on: none is started for the backlog.
    picks = {song};
    await(r.c().pickLocalAudioViaNativeDialog(false, KavrelDeckId::a));
    QCOMPARE(r.status(), QStringLiteral("Imported & analyzed 1 track"));
    QVERIFY(pickedTrack(song) && pickedTrack(song)->isAnalyzed);
    QCOMPARE(pickedTrack(song)->bpm, 124.0);
    QVERIFY(!r.c().isAnalyzingLibrary());
    QVERIFY(backlogUnanalysed());
    QVERIFY(r.c().catalog().metadata().unreadableTrackErrors().isEmpty());

    // A paused run over the backlog stays paused where it was while picks come in, read or not.
    (void)r.c().analyzeAllLibraryTracks();
    r.c().libraryAnalysis().pauseAnalysisQueue();
    const int total = r.c().libraryAnalysis().analysisTotalCount();
    QCOMPARE(total, 3000);
    // (Without the engine a load says the waveform is unavailable: the decks are looked at where
    // the status comes after the load.)
    struct Case {
      QString path;
      std::optional<KavrelDeckId> deck;
      QString status;
      bool analysed;
    };
    const QString other = d_ + QStringLiteral("/songs/Artist B - Two.wav");
    for (const Case& k : {Case{other, KavrelDeckId::b, QStringLiteral("Imported & analyzed 1 track"), true},
                          Case{unreadable, std::nullopt,
                               QStringLiteral("Analyzed 0 of 1 tracks · 1 unreadable: Artist W - Unreadable Demo.wav"), false}}) {
      picks = {k.path};
      const QFuture<void> done = r.c().pickLocalAudioViaNativeDialog(false, k.deck);
      await(done);
      QVERIFY2(done.isFinished(), qPrintable(k.path));
      QCOMPARE(r.status(), k.status);
      QVERIFY(pickedTrack(k.path));
      QCOMPARE(pickedTrack(k.path)->isAnalyzed, k.analysed);
      if (k.deck) {
        QVERIFY(r.c().deck(*k.deck).track);
        QCOMPARE(r.c().deck(*k.deck).track->assetPath, k.path);
      }
      QVERIFY(r.c().isAnalyzingLibrary() && r.c().libraryAnalysis().isAnalysisPaused());
      QCOMPARE(r.c().libraryAnalysis().analysisCompletedCount(), 0);
      QCOMPARE(r.c().libraryAnalysis().analysisTotalCount(), total);
      QVERIFY(backlogUnanalysed());
    }
    // Only the picked file that could not be read is listed as such.
    QCOMPARE(r.c().catalog().metadata().unreadableTrackErrors().size(), 1);
    // Resumed, the run goes on over the backlog it queued, though the picks moved it down.
    r.c().libraryAnalysis().resumeAnalysisQueue();
    QTRY_VERIFY(r.c().catalog().metadata().unreadableTrackErrors().size() > 5);
    QVERIFY(r.c().catalog().metadata().unreadableTrackErrors().contains(QStringLiteral("absent_0")));
    QVERIFY(r.c().libraryAnalysis().analysisCompletedCount() < total);
    r.c().libraryAnalysis().cancelAnalysisQueue();
    QTRY_VERIFY(!r.c().isAnalyzingLibrary());
  }

  // Everything else analysed: the pick saves the library once, after its analysis (the save asked
  // for when the file came in waits for that one), and no run over the library comes after it.
  void aPickIntoAnAnalysedLibrarySavesOnce() {
    const QString song = d_ + QStringLiteral("/songs/Artist B - Two.wav");
    auto library = std::make_shared<CountingLibrary>();
    for (int i = 0; i < 1000; ++i) {
      KavrelTrack t;
      t.id = QStringLiteral("done_%1").arg(i);
      t.assetPath = QStringLiteral("/media/not-plugged-in/%1.mp3").arg(i);
      t.durationS = 200;
      t.isAnalyzed = true;
      library->held.push_back(t);
    }
    Rig r([song](bool, std::function<void(QStringList)> done) { done({song}); }, library,
          [](const QString&) -> std::optional<QVariantMap> { return QVariantMap{{"ok", true}, {"bpm", 124}, {"energy", 0.7}}; });
    await(r.c().pickLocalAudioViaNativeDialog(false, KavrelDeckId::a));
    QCOMPARE(r.status(), QStringLiteral("Imported & analyzed 1 track"));
    QVERIFY(library->held.front().isAnalyzed);
    QCOMPARE(library->saves, 1);
    QCOMPARE(library->waitingSaves, 1);
    QVERIFY(!r.c().isAnalyzingLibrary());
  }

  // Full-length songs below a folder of studio or work material are left out by the folder rule:
  // the import and the scan say so and name the folder, not the short-sample filter. The rule's
  // text stays for short samples.
  void theFolderRuleIsNamedWhenItLeavesSongsOut() {
    const QString below = d_ + QStringLiteral("/tmp/New Album");
    tone(below + QStringLiteral("/Artist T - One.wav"));
    tone(below + QStringLiteral("/Artist T - Two.wav"));
    const QString why = QStringLiteral("2 files left out: they lie below %1/tmp, and files below a folder named tmp count as "
                                       "studio or work material")
                            .arg(d_);
    Rig r;
    QCOMPARE(await(r.c().importAudioFilePaths({below})), 0);
    QVERIFY(r.tracks().empty());
    QCOMPARE(r.status(), QStringLiteral("No music tracks imported — ") + why);
    QCOMPARE(await(r.c().discoverAllUserMusic(false, {below}, false, false)), 0);
    QCOMPARE(r.status(), QStringLiteral("Scan complete (0 songs ready) · ") + why);
    // Beside songs that come in, the run names what it left out.
    QCOMPARE(await(r.c().discoverAllUserMusic(false, {below, d_ + QStringLiteral("/songs")}, false, false)), 2);
    QCOMPARE(r.status(), QStringLiteral("Discovered 2 songs — Ready to mix · ") + why);
  }

  void disposalStopsALongWalk() {
    const QString big = d_ + QStringLiteral("/big");
    int total = 0;
    for (int folder = 0; folder < 20; ++folder) {
      QDir().mkpath(big + QStringLiteral("/f%1").arg(folder));
      for (int i = 0; i < 250; ++i, ++total) {
        QFile f(big + QStringLiteral("/f%1/n%2.txt").arg(folder).arg(i));
        QVERIFY(f.open(QIODevice::WriteOnly));
      }
    }
    Rig r;
    QFuture<int> run = r.c().discoverAllUserMusic(false, {big});
    r.c().dispose();
    QVERIFY(r.c().musicDiscovery().listedEntries() < total);
    QCoreApplication::processEvents();
    QTRY_VERIFY(run.isFinished());
    QCOMPARE(run.result(), 0);
    QVERIFY(r.tracks().empty());
  }
};

KAVREL_TEST_SUITE(MusicDiscoveryTest)
#include "music_discovery_test.moc"
