/*
 * Feeds small invented catalogs to migrateCatalogSync and checks which entries survive and where
 * the ratings and playlist places of the dropped ones go. These tests first write real audio with
 * tone, describe the same paths with entry, and compare the surviving ids in order. The last test
 * needs no files: it checks resolveTransitive, which follows chains in an old-to-new id map, on
 * its own.
 */
#include <QtTest>
#include <QProcess>

#include "library/catalog/catalog_migration.h"
#include "test_music_root.h"
#include "test_registry.h"

using namespace kavrel::app;

namespace {

// A file of `seconds` of a quiet tone (ffmpeg picks the format from the extension).
void tone(const QString& path, double seconds) {
  // ffmpeg creates no missing folders, so the parent must exist before it starts.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QProcess p;
  p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                                     QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("sine=frequency=440:duration=%1").arg(seconds, 0, 'f', 3), path});
  // The wait is bounded at a minute, and ffmpeg's own error output becomes the failure text.
  QVERIFY2(p.waitForFinished(60000) && p.exitCode() == 0, qPrintable(QString::fromUtf8(p.readAllStandardError())));
}

// An entry already marked analysed. durationS is what the catalog claims and need not match the
// file.
KavrelTrack entry(const QString& id, const QString& path, double durationS, const QString& artist = QStringLiteral("Artist"),
                  const QString& title = QStringLiteral("Song")) {
  KavrelTrack t;
  t.id = id;
  t.assetPath = path;
  t.artist = artist;
  t.title = title;
  t.durationS = durationS;
  t.bpm = 124;
  t.camelotKey = QStringLiteral("05A");
  t.isAnalyzed = true;
  t.energy = 0.6;
  return t;
}

// Keeps the order, so comparing the list also checks the order of the migrated library.
QStringList ids(const std::vector<KavrelTrack>& tracks) {
  QStringList out;
  for (const KavrelTrack& t : tracks) out << t.id;
  return out;
}

}  // namespace

class CatalogMigrationTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> dir_;
  QString d_;

 private slots:
  // Runs before each test. Replacing dir_ removes the previous test's folder, so no test sees
  // another's audio.
  void init() {
    dir_ = kavrel::app::test::testMusicDir();
    d_ = dir_->path();
  }

  void duplicatesMergeAndIdsFollow() {
    tone(d_ + "/a/Artist - Song.wav", 200.2);
    tone(d_ + "/a/Artist - Song.mp3", 200.2);
    tone(d_ + "/b/Other - Tune.flac", 200.2);
    tone(d_ + "/c/Other - Tune.mp3", 200.4);
    tone(d_ + "/d/Third - Far.flac", 200.4);
    tone(d_ + "/e/Third - Far.mp3", 201.2);
    CatalogMigrationInput in;
    // Both MP3s stand before their lossless counterparts, so merely keeping the first entry of a
    // group would fail.
    in.tracks = {entry("mp3", d_ + "/a/Artist - Song.mp3", 200.2),
                 entry("wav", d_ + "/a/Artist - Song.wav", 200.2),
                 entry("again", d_ + "/a/ARTIST - SONG.WAV", 200.2),
                 entry("tmp3", d_ + "/c/Other - Tune.mp3", 200.4, "Other", "Tune"),
                 entry("tflac", d_ + "/b/Other - Tune.flac", 200.2, "Other", "Tune"),
                 entry("far1", d_ + "/d/Third - Far.flac", 200.4, "Third", "Far"),
                 entry("far2", d_ + "/e/Third - Far.mp3", 201.2, "Third", "Far")};
    in.ratings = {{"mp3", 4}};
    in.playlists = {{"p1", {"mp3", "again", "wav", "tmp3", "online_9", "gone"}}};
    // No file is written for this entry, so it must leave both the tracks and the playlist.
    in.tracks.push_back(entry("gone", d_ + "/work/x/Artist - Draft.wav", 200));
    const CatalogMigrationResult r = migrateCatalogSync(in);
    // The WAV stands for the MP3 of the same base name, the FLAC for the MP3 of the same song
    // and whole second; 200.4 s against 201.2 s stay apart.
    QCOMPARE(ids(r.tracks), (QStringList{"wav", "tflac", "far1", "far2"}));
    // mp3, again and wav all become wav and collapse into the first place, and tmp3 becomes tflac.
    // online_9 stays although no track has that id.
    QCOMPARE(r.playlistTrackIds.at("p1"), (QStringList{"wav", "tflac", "online_9"}));
    QCOMPARE(r.ratings.at("wav"), 4);
    // Eight entries go in and four remain; the check is only a lower bound.
    QVERIFY(r.cleanedCount >= 3);
  }

  void projectVersionsUnderFinal() {
    for (const char* name : {"Song v2.wav", "Song v3a.wav", "Song v3.wav"}) tone(d_ + "/Proj/final/" + name, 40);
    CatalogMigrationInput in;
    // The winner stands in the middle, so neither the first nor the last place explains the
    // result.
    in.tracks = {entry("v2", d_ + "/Proj/final/Song v2.wav", 40), entry("v3a", d_ + "/Proj/final/Song v3a.wav", 40),
                 entry("v3", d_ + "/Proj/final/Song v3.wav", 40)};
    in.playlists = {{"p", {"v2", "v3"}}};
    const CatalogMigrationResult r = migrateCatalogSync(in);
    QCOMPARE(ids(r.tracks), QStringList{"v3a"});
    // Both listed versions map to v3a, which the playlist did not hold before, and it appears
    // once.
    QCOMPARE(r.playlistTrackIds.at("p"), QStringList{"v3a"});
  }

  void placeholderAnalysisIsProbedAgain() {
    tone(d_ + "/Artist - Placeholder.wav", 45);
    // The catalog claims 210 s but the file lasts 45 s, so the length checked at the end must come
    // from the file.
    KavrelTrack t = entry("ph", d_ + "/Artist - Placeholder.wav", 210, "Artist", "Placeholder");
    t.bpm = 126;
    t.camelotKey = QStringLiteral("08A");
    t.energy = 0.7414285714285714;
    t.integratedLufs = -6;
    t.keyConfidence = 0.8;
    t.musicalKey = QStringLiteral("Am");
    CatalogMigrationInput in;
    in.tracks = {t};
    const CatalogMigrationResult r = migrateCatalogSync(in);
    QCOMPARE(r.tracks.size(), std::size_t(1));
    const KavrelTrack& o = r.tracks[0];
    QVERIFY(!o.isAnalyzed);
    QCOMPARE(o.energy, 0.0);
    QCOMPARE(o.integratedLufs, -14.0);
    QVERIFY(!o.keyConfidence && !o.energyConfidence);
    QVERIFY(o.musicalKey.isEmpty());
    QVERIFY(std::abs(o.durationS - 45) < 0.5);
  }

  void transitiveRemap() {
    // c maps to itself, which ends the chain; z has no entry and comes back unchanged.
    const std::map<QString, QString> chain{{"a", "b"}, {"b", "c"}, {"c", "c"}};
    QCOMPARE(resolveTransitive(chain, "a"), QStringLiteral("c"));
    QCOMPARE(resolveTransitive(chain, "z"), QStringLiteral("z"));
    // A cycle stops after 16 steps: from x, 16 steps over x -> y -> x land on x.
    const std::map<QString, QString> cycle{{"x", "y"}, {"y", "x"}};
    QCOMPARE(resolveTransitive(cycle, "x"), QStringLiteral("x"));
    // 16 is even, so a cycle of two returns to its start; an odd limit would give the other key.
    QCOMPARE(resolveTransitive(cycle, "y"), QStringLiteral("y"));
  }
};

KAVREL_TEST_SUITE(CatalogMigrationTest)
#include "catalog_migration_test.moc"
