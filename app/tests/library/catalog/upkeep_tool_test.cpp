// The kavrel-library reorganize, analyze and purge commands over real catalog files and audio
// files made by sox and ffmpeg: what each prints, what reaches the catalog file, and bad input
// that leaves the file untouched.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "../../native_bindings/test_registry.h"
#include "../click_track.h"
#include "../library_tool_run.h"
#include "../test_music_root.h"
#include "state/stores/durable_file.h"

using ojson = nlohmann::ordered_json;

namespace upkeep_tool_test {

using kavrel::app::test::ToolRun;

void runOrFail(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  QVERIFY2(p.waitForFinished(60000) && p.exitCode() == 0, qPrintable(QString::fromUtf8(p.readAllStandardError())));
}

// A 50 s tone; ffmpeg picks the format from the extension.
void tone(const QString& path) {
  runOrFail(QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                                 QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=50"), path});
}

ojson entry(const QString& id, const QString& path, const char* use = "play") {
  return ojson{{"id", id.toStdString()}, {"title", "Song " + id.toStdString()}, {"artist", "Artist"},
               {"assetPath", path.toStdString()}, {"durationS", 50}, {"isAnalyzed", false}, {"libraryUse", use}};
}

void writeCatalog(const QString& path, const ojson& tracks, const ojson& playlists = ojson::array()) {
  const ojson document{{"version", 1}, {"catalogSchemaVersion", 2}, {"tracks", tracks}, {"playlists", playlists}};
  kavrel::app::writeFileFlushed(path, QByteArray::fromStdString(document.dump()));
}

ojson readCatalog(const QString& path) { return ojson::parse(kavrel::app::readWholeFile(path).toStdString()); }

ojson savedIds(const QString& path) {
  const ojson catalog = readCatalog(path);
  ojson ids = ojson::array();
  for (const ojson& t : catalog["tracks"]) ids.push_back(t["id"]);
  return ids;
}

}  // namespace upkeep_tool_test

namespace ut = upkeep_tool_test;

class UpkeepToolTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> music_;
  QTemporaryDir home_;
  QString catalog_;

 private slots:
  void init() {
    music_ = kavrel::app::test::testMusicDir();
    catalog_ = music_->filePath(QStringLiteral("library_catalog.json"));
  }

  // The MP3 of a song whose WAV sits beside it merges into the WAV; the playlist follows.
  void reorganize() {
    const QString mp3 = music_->filePath(QStringLiteral("Artist - Song.mp3"));
    const QString wav = music_->filePath(QStringLiteral("Artist - Song.wav"));
    ut::tone(mp3);
    ut::tone(wav);
    ut::writeCatalog(catalog_, {ut::entry("mp3", mp3), ut::entry("wav", wav)},
                 ojson::array({ojson{{"id", "p"}, {"name", "Set"}, {"trackIds", {"mp3", "online_1"}}}}));
    const ut::ToolRun r = kavrel::app::test::runTool(home_.path(), {QStringLiteral("reorganize"), QStringLiteral("--catalog"), catalog_});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out.dump(), std::string(R"({"status":"Organized 1 playable songs · 0 samples separated · 1 WIP/duplicates cleaned",)"
                                       R"("tracks":["wav"],"cleanedCount":1,"playlists":{"p":["wav","online_1"]}})"));
    QCOMPARE(ut::savedIds(catalog_), ojson::array({"wav"}));
  }

  // A click track is analysed by the engine library; a file that is no audio stays unanalysed
  // with its error. A second run without --force finds only the broken file to do.
  void analyze() {
    const QString click = music_->filePath(QStringLiteral("Artist - Click.wav"));
    const QString broken = music_->filePath(QStringLiteral("Artist - Broken.wav"));
    kavrel::app::test::clickTrack(click, 120);
    kavrel::app::writeFileFlushed(broken, "not audio at all");
    ut::writeCatalog(catalog_, {ut::entry("click", click), ut::entry("broken", broken)});
    const QStringList args{QStringLiteral("analyze"), QStringLiteral("--catalog"), catalog_};
    const ut::ToolRun r = kavrel::app::test::runTool(home_.path(), args);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out["status"], "Analyzed 1 of 2 tracks · 1 unreadable: Artist - Broken.wav");
    QCOMPARE(r.out["analyzed"], ojson::array({"click"}));
    QCOMPARE(r.out["unreadable"].size(), std::size_t(1));
    QVERIFY(!r.out["unreadable"].value("broken", std::string()).empty());
    const ojson saved = ut::readCatalog(catalog_);
    const ojson& analysed = saved["tracks"][0];
    QCOMPARE(analysed["id"], "click");
    QCOMPARE(analysed["isAnalyzed"], true);
    QVERIFY2(std::abs(analysed["bpm"].get<double>() - 120) <= 1, analysed.dump().c_str());
    QCOMPARE(saved["tracks"][1]["isAnalyzed"], false);

    const ut::ToolRun again = kavrel::app::test::runTool(home_.path(), args);
    QCOMPARE(again.code, 0);
    QCOMPARE(again.out["analyzed"], ojson::array());
    QVERIFY(again.out["unreadable"].contains("broken"));
  }

  // The sample leaves the library and the file; a second purge finds nothing.
  void purge() {
    const QString song = music_->filePath(QStringLiteral("Artist - Song.wav"));
    const QString kick = music_->filePath(QStringLiteral("Samples/Kick 01.wav"));
    QVERIFY(QDir().mkpath(QFileInfo(kick).absolutePath()));
    ut::tone(song);
    ut::tone(kick);
    ut::writeCatalog(catalog_, {ut::entry("song", song), ut::entry("kick", kick, "samples")});
    const QStringList args{QStringLiteral("purge"), QStringLiteral("--catalog"), catalog_};
    const ut::ToolRun first = kavrel::app::test::runTool(home_.path(), args);
    QCOMPARE(first.code, 0);
    QCOMPARE(first.out.dump(), std::string(R"({"removed":1,"status":"Removed 1 sample/demo file"})"));
    QCOMPARE(ut::savedIds(catalog_), ojson::array({"song"}));
    const ut::ToolRun second = kavrel::app::test::runTool(home_.path(), args);
    QCOMPARE(second.out.dump(), std::string(R"({"removed":0,"status":"Library clean — 0 sample/demo tracks found"})"));
  }

  // Usage errors, a missing catalog and a file that is no catalog exit with status 2; the file
  // is left as it was.
  void badInput() {
    const QByteArray notACatalog = "[1,2,3]";
    kavrel::app::writeFileFlushed(catalog_, notACatalog);
    for (const QStringList& args :
         {QStringList{QStringLiteral("reorganize")}, QStringList{QStringLiteral("purge"), QStringLiteral("--catalog")},
          QStringList{QStringLiteral("analyze"), QStringLiteral("--catalog"), catalog_, QStringLiteral("--fast")},
          QStringList{QStringLiteral("purge"), QStringLiteral("--catalog"), music_->filePath(QStringLiteral("none.json"))},
          QStringList{QStringLiteral("reorganize"), QStringLiteral("--catalog"), catalog_}})
      QCOMPARE(kavrel::app::test::runTool(home_.path(), args).code, 2);
    QCOMPARE(kavrel::app::readWholeFile(catalog_), notACatalog);
    QCOMPARE(QDir(music_->path()).entryList(QDir::Files), QStringList{QStringLiteral("library_catalog.json")});
  }
};

KAVREL_TEST_SUITE(UpkeepToolTest)
#include "upkeep_tool_test.moc"
