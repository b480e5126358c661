#include <QtTest>

#include "controller/library_maintenance_service.h"
#include "test_registry.h"

using namespace kavrel::app;

namespace {

KavrelTrack at(const QString& path, LibraryUse use = LibraryUse::play) {
  KavrelTrack t;
  t.id = path;
  t.title = QStringLiteral("Song");
  t.artist = QStringLiteral("Artist");
  t.assetPath = path;
  t.durationS = 240;
  t.libraryUse = use;
  return t;
}

}  // namespace

class MusicSourcesTest : public QObject {
  Q_OBJECT
 private slots:
  void volumesFirstThenWatchedFoldersOncePerKey() {
    const std::vector<ExternalMusicVolume> volumes{{"Drive", "/Volumes/Drive"}};
    const QStringList watched{"/Volumes/Drive", "/Users/me/Music", "/USERS/ME/MUSIC", "/users/me/music/", "C:\\Beats\\"};
    const std::vector<KavrelTrack> tracks{at("/Users/me/Music/a.mp3"), at("/users/me/music/sub/b.mp3"),
                                          at("/Users/me/Music2/a.mp3"), at("/Users/me/Music/loop.wav", LibraryUse::samples),
                                          at("/Volumes/Drive/c.mp3"), at("c:/beats/d.mp3")};
    const std::vector<MusicSourceRecord> got = summarizeMusicSources(volumes, watched, tracks);
    const std::vector<MusicSourceRecord> want{
        {true, false, QStringLiteral("SSD · Drive"), "/Volumes/Drive", 1},
        {false, true, QStringLiteral("Music"), "/Users/me/Music", 2},
        // Only the trailing "/" differs: another key, which nothing lies below.
        {false, true, QStringLiteral("music"), "/users/me/music/", 0},
        {false, true, QStringLiteral("Beats"), "C:\\Beats\\", 0},
    };
    QCOMPARE(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      QCOMPARE(got[i].label, want[i].label);
      QCOMPARE(got[i].path, want[i].path);
      QCOMPARE(got[i].isExternal, want[i].isExternal);
      QCOMPARE(got[i].isWatched, want[i].isWatched);
      QCOMPARE(got[i].playableCount, want[i].playableCount);
    }
  }

  void unindexedVolumes() {
    const std::vector<ExternalMusicVolume> volumes{{"A", "/media/dj/A"}, {"B", "/media/dj/B"}, {"AB", "/media/dj/AB"}};
    // A track on /media/dj/A does not index /media/dj/AB; the compare ignores letter case.
    QCOMPARE(findUnindexedExternalVolumes(volumes, {at("/MEDIA/dj/a/x.mp3")}), (QStringList{"/media/dj/B", "/media/dj/AB"}));
    QCOMPARE(findUnindexedExternalVolumes({}, {at("/x.mp3")}), QStringList{});
    QCOMPARE(findUnindexedExternalVolumes(volumes, {}), (QStringList{"/media/dj/A", "/media/dj/B", "/media/dj/AB"}));
  }
};

KAVREL_TEST_SUITE(MusicSourcesTest)
#include "music_sources_test.moc"
