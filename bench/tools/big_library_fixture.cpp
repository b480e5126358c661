// Makes a large library in the application's own form for the big-library walk: the catalog file
// "library_catalog.json" and its copy in the library database "kavrel_library.db" beside it, as a
// save of the application leaves them (the same text in both, one save generation higher than
// the catalog it starts from).
//   big_library_fixture --folder DIR --tracks N [--music DIR]
// The tracks of an existing catalog in DIR stay first; generated entries fill the library up to
// N tracks: varied titles, artists, versions, genres, keys, tempos and lengths, some analysed with
// stored sections and cue points, some not, files under the music folder (they need not exist: a
// library of more than 250 entries is not checked on disk at start). Prints one JSON line with
// what it wrote.

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "ffi/kavrel_bindings.h"
#include "ffi/native_loader.h"
#include "library/catalog/async_catalog_persister.h"
#include "library/catalog/catalog_copies.h"
#include "library/kavrel_track.h"
#include "state/stores/durable_file.h"

namespace {

using ojson = nlohmann::ordered_json;
using kavrel::app::KavrelTrack;

int usage() {
  std::fprintf(stderr, "usage: big_library_fixture --folder DIR --tracks N [--music DIR]\n");
  return 2;
}

KavrelTrack generated(int i, const QString& music) {
  static const char* genres[] = {"Tech House", "Melodic Techno", "Deep House", "Drum & Bass", "Dub Techno", "Disco", "Trance"};
  static const char* keys[] = {"08A", "09A", "12B", "05A", "", "01B", "07A", "11B"};
  static const char* versions[] = {"", " (Extended Mix)", " (Radio Edit)", " (Someone Remix)", " (Dub)", " (Club Mix)"};
  static const char* folders[] = {"Downloads", "Sets/Friday", "Sets/Warmup", "Promos", "Vinyl Rips", "Classics"};
  KavrelTrack t;
  const QString artist = QStringLiteral("Artist %1").arg(i % 1997);
  t.title = QStringLiteral("Track %1%2").arg(i).arg(QString::fromLatin1(versions[i % 6]));
  t.artist = artist;
  t.album = i % 4 == 0 ? QString() : QStringLiteral("Album %1").arg(i % 4001);
  t.genre = QString::fromLatin1(genres[i % 7]);
  t.durationS = 180 + (i * 37) % 420;
  // 210 s is the length that earlier versions gave tracks they had not read, which a start
  // migrates; the fixture's library is one that was saved since.
  if (t.durationS == 210) t.durationS = 211;
  t.assetPath = QStringLiteral("%1/%2/%3 - %4.mp3").arg(music, QString::fromLatin1(folders[i % 6]), artist, t.title);
  t.id = QStringLiteral("lib_big_%1").arg(i);
  t.addedEpochMs = 1700000000000LL + std::int64_t(i) * 60000;
  t.isAnalyzed = i % 5 != 0;
  if (t.isAnalyzed) {
    t.bpm = 100 + (i * 7) % 75 + (i % 3) * 0.25;
    t.camelotKey = QString::fromLatin1(keys[i % 8]);
    t.musicalKey = t.camelotKey.isEmpty() ? QString() : QStringLiteral("A minor");
    t.energy = double((i * 13) % 99) / 100.0;
    t.integratedLufs = -6 - (i % 12);
    t.keyConfidence = 0.5 + (i % 50) / 100.0;
    t.energyConfidence = 0.6;
    const double intro = 60.0 / t.bpm * 32;
    t.sections = {{QStringLiteral("INTRO"), 0, intro},
                  {QStringLiteral("BUILD"), intro, intro * 2},
                  {QStringLiteral("DROP"), intro * 2, t.durationS - intro},
                  {QStringLiteral("OUTRO"), t.durationS - intro, t.durationS}};
    t.cuePointsS = {0, intro, intro * 2};
  } else {
    t.sections = {{QStringLiteral("INTRO"), 0, 15.238}, {QStringLiteral("DROP"), 15.238, t.durationS}};
    t.cuePointsS = {0, 15.238};
  }
  t.libraryUse = i % 3 == 0 ? kavrel::app::LibraryUse::myMusic : kavrel::app::LibraryUse::play;
  t.folderId = QStringLiteral("genre_%1").arg(i % 7);
  t.autoFiled = true;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString folder, music;
  int total = -1;
  const QStringList args = app.arguments().mid(1);
  for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--folder"))
      folder = args[i + 1];
    else if (args[i] == QLatin1String("--tracks"))
      total = args[i + 1].toInt();
    else if (args[i] == QLatin1String("--music"))
      music = args[i + 1];
    else
      return usage();
  }
  if (folder.isEmpty() || total < 0 || args.size() % 2 != 0) return usage();
  if (music.isEmpty()) music = QFileInfo(folder).absolutePath() + QStringLiteral("/Music");
  const QString catalogPath = folder + QStringLiteral("/library_catalog.json");
  const QString database = folder + QStringLiteral("/kavrel_library.db");

  ojson document = ojson::object();
  const kavrel::app::CatalogText existing = kavrel::app::readCatalogFileText(catalogPath);
  if (existing.isObject()) document = kavrel::app::parseCatalogText(existing.bytes);
  if (!document.contains("tracks") || !document["tracks"].is_array()) document["tracks"] = ojson::array();
  ojson& tracks = document["tracks"];
  const int kept = int(tracks.size());
  for (int i = kept; i < total; ++i) tracks.push_back(generated(i, music).toJson());
  document["version"] = 1;
  document["catalogSchemaVersion"] = 2;
  for (const char* key : {"ratings"})
    if (!document.contains(key)) document[key] = ojson::object();
  for (const char* key : {"watchedFolders", "smartCrates", "playlists"})
    if (!document.contains(key)) document[key] = ojson::array();
  document[kavrel::app::kCatalogSaveGenerationKey] = existing.saveGeneration + 1;
  const QByteArray text = QByteArray::fromStdString(document.dump());
  try {
    kavrel::app::AsyncCatalogPersister::writeTextAtomic(catalogPath, text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "big_library_fixture: %s\n", e.what());
    return 1;
  }
  if (!kavrel::app::KavrelBindings::crateSyncCatalogInWorker(database, text, kavrel::app::NativeLoader())) {
    std::fprintf(stderr, "big_library_fixture: the library database copy could not be written\n");
    return 1;
  }
  std::printf("%s\n", ojson{{"catalog", catalogPath.toStdString()},
                            {"database", database.toStdString()},
                            {"tracks", tracks.size()},
                            {"kept", kept},
                            {"bytes", text.size()},
                            {"saveGeneration", existing.saveGeneration + 1}}
                          .dump()
                          .c_str());
  return 0;
}
