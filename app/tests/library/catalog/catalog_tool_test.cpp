// The kavrel-library load and meta commands over a real catalog file and a private home folder:
// the printed keys and their order, a love that remembers the catalog's rating, and steps that
// reach the track metadata file before the tool exits.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "../../native_bindings/test_registry.h"
#include "../library_tool_run.h"
#include "../test_music_root.h"
#include "state/durable_file.h"

using kavrel::app::readWholeFile;

using ojson = nlohmann::ordered_json;

namespace catalog_tool_fixtures {

using kavrel::app::test::runTool;
using kavrel::app::test::ToolRun;

QStringList toolKeys(const ojson& object) {
  QStringList out;
  for (const auto& [key, value] : object.items()) out << QString::fromStdString(key);
  return out;
}

}  // namespace catalog_tool_fixtures
using namespace catalog_tool_fixtures;

class CatalogToolTest : public QObject {
  Q_OBJECT
 private slots:
  void loadAndMeta() {
    auto music = kavrel::app::test::testMusicDir();
    QTemporaryDir home;
    const QString song = music->filePath(QStringLiteral("Artist - Song.mp3"));
    kavrel::app::writeFileFlushed(song, "x");
    const QString catalog = music->filePath(QStringLiteral("library_catalog.json"));
    const ojson document{{"version", 1},
                         {"catalogSchemaVersion", 2},
                         {"tracks", ojson::array({ojson{{"id", "t1"}, {"title", "Song"}, {"artist", "Artist"},
                                                        {"assetPath", song.toStdString()}, {"libraryUse", "play"}}})},
                         {"ratings", {{"t1", 3}}},
                         {"playlists", ojson::array({ojson{{"trackIds", {"t1", " t1 "}}}})}};
    kavrel::app::writeFileFlushed(catalog, QByteArray::fromStdString(document.dump()));

    const ToolRun load = runTool(home.path(), {QStringLiteral("load"), QStringLiteral("--catalog"), catalog});
    QCOMPARE(load.code, 0);
    QCOMPARE(toolKeys(load.out), (QStringList{QStringLiteral("tracks"), QStringLiteral("ratings"), QStringLiteral("watchedFolders"),
                                            QStringLiteral("smartCrates"), QStringLiteral("playlists"),
                                            QStringLiteral("needsMigration"), QStringLiteral("scrubbed")}));
    QCOMPARE(load.out["tracks"].size(), std::size_t(1));
    QCOMPARE(load.out["playlists"].dump(), std::string(R"([{"id":"pl_0","name":"Playlist","trackIds":["t1"]}])"));
    QCOMPARE(load.out["needsMigration"], false);

    const QStringList base{QStringLiteral("meta"), QStringLiteral("--catalog"), catalog, QStringLiteral("--track"), QStringLiteral("t1")};
    const ToolRun love = runTool(home.path(), base + QStringList{QStringLiteral("--love")});
    QCOMPARE(love.code, 0);
    QCOMPARE(love.out.dump(),
             std::string(R"({"rating":5,"favorite":true,"lovedPrior":3,"notes":"","playCount":0,"excludedFromAi":false})"));
    const ToolRun more = runTool(home.path(), base + QStringList{QStringLiteral("--rate"), QStringLiteral("0"),
                                                                 QStringLiteral("--note"), QStringLiteral(" Don't play "),
                                                                 QStringLiteral("--play")});
    QCOMPARE(more.out.dump(),
             std::string("{\"rating\":0,\"favorite\":false,\"lovedPrior\":null,\"notes\":\"Don't play\",\"playCount\":1,"
                         "\"excludedFromAi\":true}"));
    QCOMPARE(QDir(home.filePath(QStringLiteral(".kavreldj"))).entryList(QDir::Files), QStringList{QStringLiteral("track_metadata.json")});

    // Ratings and loves of another program: the folder's two files against the whole library.
    QTemporaryDir other;
    kavrel::app::writeFileFlushed(other.filePath(QStringLiteral("library-ratings.json")),
                                  R"({"ratings":{"t1":2,"song:someone|else":4,"gone":"x"}})");
    kavrel::app::writeFileFlushed(other.filePath(QStringLiteral("library-loved.json")), R"(["t1"])");
    const ToolRun imported = runTool(home.path(), base + QStringList{QStringLiteral("--import-ratings"), other.path()});
    QCOMPARE(imported.code, 0);
    // The rating the DJ cleared above stays cleared; the love still applies; the unmatched song
    // key is stored under its own key.
    QCOMPARE(imported.out.dump(),
             std::string("{\"rating\":5,\"favorite\":true,\"lovedPrior\":0,\"notes\":\"Don't play\",\"playCount\":1,"
                         "\"excludedFromAi\":true,\"imported\":2}"));
    QVERIFY(readWholeFile(home.filePath(QStringLiteral(".kavreldj/track_metadata.json"))).contains("song:someone|else"));
    QCOMPARE(runTool(home.path(), base + QStringList{QStringLiteral("--import-ratings"), other.filePath(QStringLiteral("none"))}).code, 2);

    // The store's file is replaced through a rename, never opened over with truncation.
    {
      const QString trace = home.filePath(QStringLiteral("strace.log"));
      QProcess p;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("HOME"), home.path());
      // The leak checker of the sanitizer build refuses to run under a tracer.
      env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
      p.setProcessEnvironment(env);
      p.start(QStringLiteral("strace"), QStringList{QStringLiteral("-f"), QStringLiteral("-e"),
                                                    QStringLiteral("trace=open,openat,rename,renameat,renameat2"),
                                                    QStringLiteral("-o"), trace, QStringLiteral(KAVREL_BIN_DIR "/kavrel-library")} +
                                            base + QStringList{QStringLiteral("--play")});
      QVERIFY(p.waitForFinished(60000));
      QCOMPARE(p.exitCode(), 0);
      const QByteArray calls = readWholeFile(trace);
      bool renamed = false, truncated = false;
      for (const QByteArray& line : calls.split('\n')) {
        if (line.contains("rename") && line.contains(".tmp.") && line.contains("track_metadata.json\"")) renamed = true;
        if (line.contains("open") && line.contains("track_metadata.json\"") && line.contains("O_TRUNC")) truncated = true;
      }
      QVERIFY2(renamed, calls.constData());
      QVERIFY(!truncated);
    }

    QCOMPARE(runTool(home.path(), {QStringLiteral("meta"), QStringLiteral("--catalog"), catalog}).code, 2);
    QCOMPARE(runTool(home.path(), base + QStringList{QStringLiteral("--rate")}).code, 2);
    QCOMPARE(runTool(home.path(), {QStringLiteral("meta"), QStringLiteral("--catalog"), catalog, QStringLiteral("--track"), QStringLiteral("nope")}).code, 2);
  }
};

KAVREL_TEST_SUITE(CatalogToolTest)
#include "catalog_tool_test.moc"
