// kavrel-library view over a real catalog file whose tracks lie below the test music root, with
// the loves of a private home folder's track metadata store.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "../../native_bindings/test_registry.h"
#include "../library_tool_run.h"
#include "../test_music_root.h"
#include "state/stores/durable_file.h"
#include "view_fixture.h"

using ojson = nlohmann::ordered_json;
using namespace kavrel::app;
using namespace kavrel::app::view_test;

namespace view_tool_test {

using kavrel::app::test::runTool;
using kavrel::app::test::ToolRun;

// Runs the library tool's view, meta, remove-folder and load commands on catalog files written by
// the tests, then checks the exit codes and the parsed JSON output. Each test puts its track files
// and catalog below the test music root and hands the same temporary home to all its runs, so what
// one command saves is there for the next. The order of runs therefore matters: the love is stored
// before the views that depend on it, and a folder is removed before the catalog is loaded again.
// The helper here turns a JSON array of strings into a QStringList for comparison, and throws if
// an element is not a string.
QStringList strings(const ojson& array) {
  QStringList out;
  for (const auto& item : array) out << QString::fromStdString(item.get<std::string>());
  return out;
}

}  // namespace view_tool_test

using namespace view_tool_test;

class ViewToolTest : public QObject {
  Q_OBJECT
 private slots:
  void viewOverACatalog() {
    auto music = test::testMusicDir();
    QTemporaryDir home;
    ojson tracks = ojson::array();
    for (KavrelTrack t : fixtureTracks()) {
      // The reader files the podcast's genre anew; it is no view case.
      if (t.id == QLatin1StringView("t30")) continue;
      t.assetPath = music->filePath(t.id + QStringLiteral(".mp3"));
      // One byte is enough: the track's file has to exist, but these checks need no playable audio
      // in it.
      writeFileFlushed(t.assetPath, "x");
      tracks.push_back(t.toJson());
    }
    // A track whose file is gone is no library track.
    KavrelTrack gone = makeTrack(kRows[0]);
    // The copy gets its own id and a path at which no file is written. The count of 36 songs below
    // would be off if it were let in.
    gone.id = QStringLiteral("gone");
    gone.assetPath = music->filePath(QStringLiteral("gone.mp3"));
    tracks.push_back(gone.toJson());
    const QString catalog = music->filePath(QStringLiteral("library_catalog.json"));
    const ojson document{{"version", 1}, {"catalogSchemaVersion", 2}, {"tracks", tracks}};
    writeFileFlushed(catalog, QByteArray::fromStdString(document.dump()));

    const QStringList base{QStringLiteral("view"), QStringLiteral("--catalog"), catalog};
    // The love is stored under the home folder and is not part of the search arguments. The later
    // runs see it because they get the same home: "-loved" leaves t02 out, and the loved crate
    // counts one track.
    const ToolRun love = runTool(home.path(), {QStringLiteral("meta"), QStringLiteral("--catalog"), catalog,
                                               QStringLiteral("--track"), QStringLiteral("t02"), QStringLiteral("--love")});
    QCOMPARE(love.code, 0);

    const ToolRun search = runTool(home.path(), base + QStringList{QStringLiteral("--query"), QStringLiteral("bpm:120-128 -loved key:~8a")});
    QCOMPARE(search.code, 0);
    // The order is checked too: with no sort given, the later ids come first here. The gap between
    // t03 and t01 is the loved t02.
    QCOMPARE(strings(search.out["tracks"]), QStringList({"t06", "t05", "t04", "t03", "t01"}));
    // The query leaves five rows, yet the song count is 36, the same as the number of rows without
    // a query below. The count describes the library, not the search result.
    QCOMPARE(search.out["songCount"], 36);
    QCOMPARE(search.out["unanalyzedCount"], 4);
    QCOMPARE(search.out["genreCounts"].back().dump(), std::string(R"(["Uncategorized",18])"));
    // No group mode was asked for in this run, so no groups are listed; the grouped run below asks
    // for smartCrates and gets them.
    QVERIFY(search.out["autoGroups"].empty());

    // The first choice of the tempo column sorts descending, the second ascending; tempos outside
    // 60..210 stay last.
    for (const int clicks : {1, 2}) {
      QStringList args = base;
      // Each repeat of the option counts as one more choice of the column, so passing it twice
      // stands for two clicks.
      for (int i = 0; i < clicks; ++i) args << QStringLiteral("--sort") << QStringLiteral("bpm");
      const ToolRun sorted = runTool(home.path(), args);
      QCOMPARE(sorted.code, 0);
      const QStringList rows = strings(sorted.out["tracks"]);
      QCOMPARE(rows.size(), 36);
      // With 36 rows, the rows from index 33 on are the last three. They are the same and in the
      // same order for both directions, so reversing the sort does not move them to the front.
      QCOMPARE(rows.mid(33), QStringList({"t10", "t11", "t17"}));
      QCOMPARE(rows.first(), clicks == 1 ? QStringLiteral("t16") : QStringLiteral("t13"));
    }

    const ToolRun grouped = runTool(home.path(), base + QStringList{QStringLiteral("--group-versions"), QStringLiteral("--genre"),
                                                                    QStringLiteral("deep house"), QStringLiteral("--group-mode"),
                                                                    QStringLiteral("smartCrates")});
    QCOMPARE(grouped.code, 0);
    // The comparison is on the dumped text, and ordered_json keeps keys in their order of
    // insertion, so a changed key order fails as well. The primary version comes first in its own
    // list, and the lower-case genre still finds its tracks.
    QCOMPARE(grouped.out["versionGroups"].dump(),
             std::string(R"([{"key":"alpha|sunrise","primary":"t02","versions":["t02","t01"]}])"));
    QCOMPARE(grouped.out["autoGroups"][2].dump(),
             std::string(R"({"id":"sc_loved","title":"Loved Favorites","countLabel":"1","trackIds":["t02"]})"));

    // The key is accepted with a leading zero and in lower case. The filters combine, so a track
    // must pass both the harmonic and the top-rated one, and only t02 does.
    const ToolRun harmonic = runTool(home.path(), base + QStringList{QStringLiteral("--key"), QStringLiteral("08a"),
                                                                     QStringLiteral("--harmonic"), QStringLiteral("--top-rated")});
    QCOMPARE(strings(harmonic.out["tracks"]), QStringList({"t02"}));

    // An unknown sort column, an unknown use, the harmonic switch without a key and a query
    // without its value each end with code 2. The base arguments are the ones that worked above,
    // so the added part is what gets refused.
    for (const QStringList& bad : {QStringList{QStringLiteral("--sort"), QStringLiteral("loudness")},
                                   QStringList{QStringLiteral("--use"), QStringLiteral("everything")},
                                   QStringList{QStringLiteral("--harmonic")}, QStringList{QStringLiteral("--query")}})
      QCOMPARE(runTool(home.path(), base + bad).code, 2);
  }

  // remove-folder takes the folder's tracks (sub-folders included, the sibling that shares its
  // first letters kept) out of the catalog file, stops watching it and excludes it once.
  void removeFolderFromACatalog() {
    auto music = test::testMusicDir();
    QTemporaryDir home;
    const QString house = music->filePath(QStringLiteral("House"));
    // "House Classics" starts with the text "House" but lies beside that folder, not in it.
    // Matching on the bare text would take c.mp3 as well and clear three tracks instead of two.
    const QString classics = music->filePath(QStringLiteral("House Classics"));
    ojson tracks = ojson::array();
    const QString paths[] = {house + QStringLiteral("/a.mp3"), house + QStringLiteral("/Sub/b.mp3"),
                             classics + QStringLiteral("/c.mp3")};
    for (int i = 0; i < 3; ++i) {
      KavrelTrack t = makeTrack(kRows[i]);
      t.assetPath = paths[i];
      // The folders, "House/Sub" among them, have to exist before the file can be written.
      QVERIFY(QDir().mkpath(QFileInfo(t.assetPath).absolutePath()));
      writeFileFlushed(t.assetPath, "x");
      tracks.push_back(t.toJson());
    }
    const QString catalog = music->filePath(QStringLiteral("library_catalog.json"));
    // In nlohmann's brace syntax, pairs that start with a string make an object, while the two
    // plain folder paths make an array.
    const ojson document{{"version", 1}, {"catalogSchemaVersion", 2}, {"tracks", tracks},
                         {"watchedFolders", {house.toStdString(), classics.toStdString()}}};
    writeFileFlushed(catalog, QByteArray::fromStdString(document.dump()));

    const QStringList command{QStringLiteral("remove-folder"), QStringLiteral("--catalog"), catalog};
    // The same removal runs twice. The first run clears a.mp3 and Sub/b.mp3; the second finds
    // nothing to clear but still succeeds, with one track left and the folder listed once among
    // the excluded ones.
    for (const int cleared : {2, 0}) {
      const ToolRun removed = runTool(home.path(), command + QStringList{house});
      QCOMPARE(removed.code, 0);
      QCOMPARE(removed.out["status"].get<std::string>(),
               QStringLiteral("Removed source \"%1\" (%2 tracks cleared)").arg(house).arg(cleared).toStdString());
      QCOMPARE(removed.out["libraryCount"], 1);
      QCOMPARE(strings(removed.out["watchedFolders"]), QStringList{classics});
      QCOMPARE(strings(removed.out["excludedFolders"]), QStringList{house});
    }
    // A separate load reads the catalog again, which shows that the removal reached the file and
    // not just the output of the command. The track left is the third one, from the sibling
    // folder.
    const ToolRun loaded = runTool(home.path(), {QStringLiteral("load"), QStringLiteral("--catalog"), catalog});
    QCOMPARE(loaded.out["tracks"].size(), std::size_t(1));
    QCOMPARE(loaded.out["tracks"][0]["id"].get<std::string>(), std::string(kRows[2].id));

    // A missing folder argument, a blank one and a catalog path with no file behind it are all
    // refused with code 2, unlike the repeated removal above, which ends with 0.
    QCOMPARE(runTool(home.path(), command).code, 2);
    QCOMPARE(runTool(home.path(), command + QStringList{QStringLiteral("  ")}).code, 2);
    QCOMPARE(runTool(home.path(), {QStringLiteral("remove-folder"), QStringLiteral("--catalog"),
                                   music->filePath(QStringLiteral("none.json")), house})
                 .code,
             2);
  }
};

KAVREL_TEST_SUITE(ViewToolTest)
#include "view_tool_test.moc"
