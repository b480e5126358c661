// The folder below which library tests keep their track files. The library leaves out paths
// below folders such as "tmp", "temp", "build" or "work" and below hidden or "_" folders, so a
// fixture under the system temporary folder or a build tree would silently not be a track.
// The root is KAVREL_TEST_MUSIC_ROOT when set, else /var/lib/kavreldj-tests (made by the set-up).
// Every track fixture is a QTemporaryDir made with testMusicDir().
#pragma once

#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/kavrel_track.h"
#include "library/library_classification.h"

namespace kavrel::app::test {

// `count` unanalysed tracks whose files are on a drive that is not plugged in: a backlog whose
// analysis can read none of them.
inline std::vector<KavrelTrack> absentTracks(int count) {
  std::vector<KavrelTrack> tracks;
  for (int i = 0; i < count; ++i) {
    KavrelTrack t;
    t.id = QStringLiteral("absent_%1").arg(i);
    t.title = QStringLiteral("Track %1").arg(i);
    t.artist = QStringLiteral("Artist %1").arg(i);
    t.assetPath = QStringLiteral("/media/not-plugged-in/Artist %1 - Track %1.mp3").arg(i);
    t.durationS = 200;
    tracks.push_back(t);
  }
  return tracks;
}

// The root, made when missing. Throws std::runtime_error naming the rule when the root cannot be
// made or a file below it would count as work material.
inline QString testMusicRoot() {
  QString root = qEnvironmentVariable("KAVREL_TEST_MUSIC_ROOT");
  if (root.isEmpty()) root = QStringLiteral("/var/lib/kavreldj-tests");
  root = QDir::cleanPath(root);
  if (!QDir().mkpath(root))
    throw std::runtime_error("test music root " + root.toStdString() + " cannot be made (run scripts/setup.sh)");
  const QString probe = root + QStringLiteral("/music-probe-XXXXXX/Artist - Song.wav");
  if (isExcludedStudioOrWipPath(probe))
    throw std::runtime_error("test music root " + root.toStdString() +
                             " is below a folder that isExcludedStudioOrWipPath leaves out of the library");
  return root;
}

// Whether the library, guessing the genre of an untagged track from the words of its path, would
// give every track below `folder` one.
inline bool folderReadsAsGenre(const QString& folder) {
  return normalizeCanonicalGenre(folder + QStringLiteral("/x.wav"), QString(), QString(), 120) != QLatin1String("Uncategorized");
}

// A fresh folder below the root, removed with the returned object. A name whose random part
// spells a genre ("rap", "dub", "dnb") would give every untagged track below it that genre: such
// a name is drawn again.
inline std::unique_ptr<QTemporaryDir> testMusicDir() {
  for (int draw = 0; draw < 100; ++draw) {
    auto dir = std::make_unique<QTemporaryDir>(testMusicRoot() + QStringLiteral("/music-XXXXXX"));
    if (!dir->isValid()) throw std::runtime_error("cannot make a folder below the test music root");
    if (!folderReadsAsGenre(dir->path())) return dir;
  }
  throw std::runtime_error("every folder name drawn below the test music root reads as a genre");
}

}  // namespace kavrel::app::test
