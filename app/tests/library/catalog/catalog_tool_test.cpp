// The kavrel-library load and meta commands over a real catalog file and a private home folder:
// the printed keys and their order, a love that remembers the catalog's rating, and steps that
// reach the track metadata file before the tool exits. Damaged catalogs and track files that
// cannot be tested under the tool's load and import, run as a user without root's rights
// (permissions matter there), and an import into a large catalog.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include <nlohmann/json.hpp>

#include "../../native_bindings/test_registry.h"
#include "../library_tool_run.h"
#include "../test_music_root.h"
#include "library/catalog/catalog_load.h"
#include "state/stores/durable_file.h"

#include <sys/stat.h>
#include <unistd.h>

using kavrel::app::readWholeFile;

using ojson = nlohmann::ordered_json;

namespace catalog_tool_fixtures {

using kavrel::app::test::catalogTrackPaths;
using kavrel::app::test::runTool;
using kavrel::app::test::toolTone;
using kavrel::app::test::ToolRun;

QStringList toolKeys(const ojson& object) {
  QStringList out;
  for (const auto& [key, value] : object.items()) out << QString::fromStdString(key);
  return out;
}

// The tracks of a large catalog: its database copy (about 800 bytes a track) passes the size above
// which a start reads the catalog in the background by half again, and its file that size's own by
// three times. Every import of it takes the sanitizer build's tool most of a minute on a loaded
// machine, so it is no larger.
constexpr int kLargeTracks = 4000;

// The user the damaged-catalog runs run as: "nobody" when the tests run as root (who could read
// any file), else the user running them.
constexpr uid_t kToolUser = 65534;
bool asRoot() { return ::geteuid() == 0; }

// Why the tool cannot run as a user without root's rights (root may not drop them here, for one);
// none when it can. Root reads every file, so the runs that need a file or a folder the tool's user
// cannot reach are skipped then.
std::optional<QString> toolUserUnavailable() {
  if (!asRoot()) return std::nullopt;
  QProcess p;
  p.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=%1").arg(kToolUser), QStringLiteral("--regid=%1").arg(kToolUser),
                                      QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("true")});
  if (!p.waitForStarted()) return QStringLiteral("setpriv does not start: %1").arg(p.errorString());
  if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return QStringLiteral("setpriv cannot drop root's rights to uid %1: %2").arg(kToolUser).arg(QString::fromLocal8Bit(p.readAllStandardError().trimmed()));
  return std::nullopt;
}

// Hands a path (recursively) to the tool's user.
void giveToToolUser(const QString& path) {
  if (!asRoot()) return;
  QProcess p;
  p.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(kToolUser), path});
  QVERIFY(p.waitForFinished(20000) && p.exitCode() == 0);
}

using RawRun = kavrel::app::test::RawToolRun;

// The tool as the tool's user; `prefix` comes first (a tracer).
RawRun runAsToolUser(const QString& home, const QStringList& args, const QStringList& prefix = {}) {
  QStringList command = prefix + QStringList{QStringLiteral(KAVREL_BIN_DIR "/kavrel-library")} + args;
  if (asRoot())
    command = QStringList{QStringLiteral("--reuid=%1").arg(kToolUser), QStringLiteral("--regid=%1").arg(kToolUser),
                          QStringLiteral("--clear-groups"), QStringLiteral("--")} + command;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("TMPDIR"), home);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
  // The leak checker refuses to run under a tracer.
  if (!prefix.isEmpty()) env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
  p.setProcessEnvironment(env);
  const QString program = asRoot() ? QStringLiteral("setpriv") : command.takeFirst();
  p.start(program, command);
  RawRun run;
  if (!p.waitForStarted() || !p.waitForFinished(120000)) return run;
  run.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  run.out = p.readAllStandardOutput();
  run.err = p.readAllStandardError();
  return run;
}

// The catalog copy the library database keeps, read by sqlite3.
QByteArray storedCopy(const QString& database) {
  QProcess sql;
  sql.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), database,
                                        QStringLiteral("SELECT hex(value_json) FROM app_catalog_kv WHERE key = 'catalog_v3'")});
  if (!sql.waitForFinished(20000) || sql.exitCode() != 0) return "sqlite3 failed: " + sql.readAllStandardError();
  return sql.readAllStandardOutput().trimmed();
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
        if (line.contains("rename") && line.contains(".tmp\"") && line.contains("track_metadata.json\"")) renamed = true;
        if (line.contains("open") && line.contains("track_metadata.json\"") && line.contains("O_TRUNC")) truncated = true;
      }
      QVERIFY2(renamed, calls.constData());
      QVERIFY(!truncated);
    }

    QCOMPARE(runTool(home.path(), {QStringLiteral("meta"), QStringLiteral("--catalog"), catalog}).code, 2);
    QCOMPARE(runTool(home.path(), base + QStringList{QStringLiteral("--rate")}).code, 2);
    QCOMPARE(runTool(home.path(), {QStringLiteral("meta"), QStringLiteral("--catalog"), catalog, QStringLiteral("--track"), QStringLiteral("nope")}).code, 2);
  }

  // A catalog that cannot be reached (no permission to read it, a read error, a link to a drive
  // that is not mounted, a folder the tool's user cannot search or change) beside a good database
  // copy, in a small library and (a link, a folder) in one whose copy is read in the background:
  // the import starts from the copy, saves neither copy (the tool names the file and the error and
  // fails, also when it had nothing to save) and leaves the file, the link and the copy as they
  // were; the import's status says that its song is not saved, and a start without the fault
  // reads the library from before. A catalog whose content cannot be read (nested 100,000 deep) is
  // set aside byte for byte and the DJ's tracks come from the copy where there is one; the save
  // after the import goes through.
  void damagedCatalogsAreKept() {
    const bool strace = !QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty();
    if (const std::optional<QString> why = toolUserUnavailable()) QSKIP(qPrintable(*why));
    if (!asRoot()) qInfo("running as a user without root's rights");
    auto music = kavrel::app::test::testMusicDir();
    QVERIFY(QFile::setPermissions(music->path(), QFileDevice::Permissions(0x7755)));
    // The next import after the damage brings a third song: a run that adds nothing saves nothing.
    auto more = kavrel::app::test::testMusicDir();
    QVERIFY(QFile::setPermissions(more->path(), QFileDevice::Permissions(0x7755)));
    auto nothing = kavrel::app::test::testMusicDir();
    QVERIFY(QFile::setPermissions(nothing->path(), QFileDevice::Permissions(0x7755)));
    const QString third = more->filePath(QStringLiteral("Artist - Three.wav"));
    for (const char* name : {"Artist - One.wav", "Artist - Two.wav"}) toolTone(music->filePath(QLatin1String(name)));
    toolTone(third);
    const QByteArray deep = "{\"tracks\":[],\"x\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    // Behind a link a damaged file is kept aside only when it begins as every catalog does.
    const QByteArray deepCatalog = "{\"version\":1,\"tracks\":[],\"x\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    enum class Damage { unreadable, readError, danglingLink, unsearchableFolder, tooDeep, bothTooDeep, unreadableInAFixedFolder, readAndMoveError,
                        tooDeepBehindALink };
    enum class Outcome { setAside, held };
    struct Row {
      const char* name;
      Damage damage;
      int tracks;  // from the copy
      Outcome outcome;
      const char* reason;  // held: the error the tool names
      bool large = false;  // kLargeTracks more tracks, on a drive that is gone
    };
    const QString gone = QStringLiteral("/media/nobody/UNMOUNTED/library_catalog.json");
    const QByteArray linkReason = "link to " + QFile::encodeName(gone) + ": No such file or directory";
    const Row rows[] = {
        {"no permission to read", Damage::unreadable, 2, Outcome::held, "Permission denied"},
        {"read error", Damage::readError, 2, Outcome::held, "Input/output error"},
        {"a link to a drive that is not mounted", Damage::danglingLink, 2, Outcome::held, linkReason.constData()},
        {"in a folder the user cannot search", Damage::unsearchableFolder, 2, Outcome::held, "Permission denied"},
        {"a link to a drive that is not mounted, large", Damage::danglingLink, kLargeTracks + 2, Outcome::held, linkReason.constData(), true},
        {"in a folder the user cannot search, large", Damage::unsearchableFolder, kLargeTracks + 2, Outcome::held, "Permission denied", true},
        {"nested too deep", Damage::tooDeep, 2, Outcome::setAside, nullptr},
        {"nested too deep, in the file a link names", Damage::tooDeepBehindALink, 2, Outcome::setAside, nullptr},
        {"file and copy nested too deep", Damage::bothTooDeep, 0, Outcome::setAside, nullptr},
        {"no permission, in a folder the tool cannot change", Damage::unreadableInAFixedFolder, 2, Outcome::held, "Permission denied"},
        {"a read error, and the file cannot be moved", Damage::readAndMoveError, 2, Outcome::held, "Input/output error"},
    };
    for (const Row& row : rows) {
      if ((row.damage == Damage::readError || row.damage == Damage::readAndMoveError) && !strace) {
        qInfo("%s: skipped, strace is not installed", row.name);
        continue;
      }
      QTemporaryDir base;
      QVERIFY(QFile::setPermissions(base.path(), QFileDevice::Permissions(0x7755)));
      const QString folder = base.filePath(QStringLiteral("data"));
      const QString db = base.filePath(QStringLiteral("db"));
      const QString home = base.filePath(QStringLiteral("home"));
      // Where a catalog name that is a link keeps its file (another drive).
      const QString drive = base.filePath(QStringLiteral("drive"));
      for (const QString& made : {folder, db, home, drive}) QVERIFY(QDir().mkpath(made));
      giveToToolUser(base.path());
      const QString catalog = folder + QStringLiteral("/library_catalog.json");
      const QString database = db + QStringLiteral("/kavrel_library.db");
      const QStringList import{QStringLiteral("import"), QStringLiteral("--catalog"), catalog, QStringLiteral("--db"), database};
      if (row.large) {
        ojson entries = ojson::array();
        for (int i = 0; i < kLargeTracks; ++i)
          entries.push_back({{"id", "t" + std::to_string(i)}, {"title", "Song " + std::to_string(i)}, {"artist", "Artist"},
                             {"assetPath", "/media/nobody/GONE/Artist - Song " + std::to_string(i) + ".mp3"}, {"libraryUse", "play"}});
        kavrel::app::writeFileFlushed(catalog, QByteArray::fromStdString(ojson{{"version", 1}, {"catalogSchemaVersion", 2}, {"tracks", entries}}.dump()));
        giveToToolUser(catalog);
      }
      const RawRun made = runAsToolUser(home, import + QStringList{music->path()});
      QVERIFY2(made.code == 0, made.err.constData());
      const QStringList tracks = catalogTrackPaths(readWholeFile(catalog));
      QCOMPARE(tracks.size(), row.large ? kLargeTracks + 2 : 2);
      // The next start reads the database copy in the background.
      if (row.large) QVERIFY(QFileInfo(database).size() > kavrel::app::kLargeCatalogDatabaseBytes);

      QByteArray damaged = readWholeFile(catalog);
      QStringList tracer;
      switch (row.damage) {
        case Damage::unreadable:
        case Damage::unreadableInAFixedFolder:
          QVERIFY(::chmod(QFile::encodeName(catalog).constData(), 0) == 0);
          if (row.damage == Damage::unreadableInAFixedFolder) {
            if (asRoot()) QVERIFY(::chown(QFile::encodeName(folder).constData(), 0, 0) == 0);
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
          }
          break;
        case Damage::readError:
          tracer = {QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    QStringLiteral("-e"), QStringLiteral("trace=read"), QStringLiteral("-e"), QStringLiteral("inject=read:error=EIO"),
                    QStringLiteral("-P"), catalog};
          break;
        case Damage::danglingLink:
          QVERIFY(QFile::remove(catalog));
          QVERIFY(QFile::link(gone, catalog));
          break;
        case Damage::unsearchableFolder:
          // Owned by the user who runs the tests, unless that is root: by root.
          if (asRoot()) QVERIFY(::chown(QFile::encodeName(folder).constData(), 0, 0) == 0);
          QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0) == 0);
          break;
        case Damage::readAndMoveError:
          tracer = {QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    QStringLiteral("-e"), QStringLiteral("trace=read,rename,renameat,renameat2"), QStringLiteral("-e"),
                    QStringLiteral("inject=read,rename,renameat,renameat2:error=EIO"), QStringLiteral("-P"), catalog};
          break;
        case Damage::bothTooDeep: {
          const QString stored = base.filePath(QStringLiteral("deep.json"));
          kavrel::app::writeFileFlushed(stored, deep);
          QProcess sql;
          sql.start(QStringLiteral("sqlite3"),
                    {database, QStringLiteral("UPDATE app_catalog_kv SET value_json = CAST(readfile('%1') AS TEXT) WHERE key = 'catalog_v3'").arg(stored)});
          QVERIFY(sql.waitForFinished(20000) && sql.exitCode() == 0);
        }
          [[fallthrough]];
        case Damage::tooDeep:
          damaged = deep;
          kavrel::app::writeFileFlushed(catalog, deep);
          giveToToolUser(catalog);
          break;
        case Damage::tooDeepBehindALink: {
          const QString kept = drive + QStringLiteral("/library_catalog.json");
          QVERIFY(QFile::rename(catalog, kept));
          QVERIFY(QFile::link(kept, catalog));
          damaged = deepCatalog;
          kavrel::app::writeFileFlushed(kept, deepCatalog);
          giveToToolUser(drive);
          giveToToolUser(kept);
        } break;
      }
      const QByteArray storedBefore = storedCopy(database);

      const RawRun next = runAsToolUser(home, import + QStringList{more->path()}, tracer);
      const QByteArray named = QByteArray(row.name) + ": " + next.err;
      // An import that finds nothing to save fails as well while the file cannot be reached.
      const RawRun idle = row.outcome == Outcome::held ? runAsToolUser(home, import + QStringList{nothing->path()}, tracer) : RawRun{};
      // The folder is opened up again for the checks below.
      if (row.damage == Damage::unsearchableFolder || row.damage == Damage::unreadableInAFixedFolder)
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
      // A database copy that stays damaged is not saved into: the tool says so, and fails.
      const bool copyLeft = row.damage == Damage::bothTooDeep;
      QVERIFY2(next.code == (row.outcome == Outcome::held || copyLeft ? 1 : 0), named.constData());
      if (copyLeft)
        QVERIFY2(next.err.contains("kavrel-library import: not saved: The catalog copy in kavrel_library.db could not be read ("),
                 named.constData());
      const ojson answer = ojson::parse(next.out.toStdString(), nullptr, false);
      QVERIFY2(answer.is_object() && answer.value("libraryCount", -1) == row.tracks + 1, (QByteArray(row.name) + ": " + next.out).constData());
      // Behind a link the damaged file is kept beside the file the link names, and the link stays:
      // the library goes on being saved where the DJ keeps it.
      const bool linked = row.damage == Damage::tooDeepBehindALink;
      const QString asideFolder = linked ? drive : folder;
      const QStringList aside = QDir(asideFolder).entryList({QStringLiteral("library_catalog.corrupt-*.json")});
      if (row.outcome == Outcome::setAside) {
        QVERIFY2(aside.size() == 1, row.name);
        QVERIFY2(readWholeFile(asideFolder + QLatin1Char('/') + aside[0]) == damaged, row.name);
        if (linked) {
          QVERIFY2(QFileInfo(catalog).isSymLink() && QFileInfo(catalog).symLinkTarget() == drive + QStringLiteral("/library_catalog.json"), row.name);
          QVERIFY2(QDir(folder).entryList({QStringLiteral("library_catalog.corrupt-*.json")}).isEmpty(), row.name);
        }
        // The save after the start wrote the library it loaded, and the new song.
        QStringList saved = row.tracks == 2 ? tracks : QStringList();
        saved << third;
        saved.sort();
        QVERIFY2(catalogTrackPaths(readWholeFile(catalog)) == saved, row.name);
      } else {
        QVERIFY2(aside.isEmpty(), row.name);
        QVERIFY2(next.err.contains("could not save " + QFile::encodeName(catalog) + ": " + row.reason), named.constData());
        QVERIFY2(next.err.contains(QByteArray("library_catalog.json could not be read (") + row.reason + ")"), named.constData());
        QVERIFY2(idle.code == 1 && idle.err.contains(QByteArray("kavrel-library import: library_catalog.json could not be read (") + row.reason + ")"),
                 (QByteArray(row.name) + ": " + idle.err).constData());
        QVERIFY2(ojson::parse(idle.out.toStdString(), nullptr, false).value("libraryCount", -1) == row.tracks,
                 (QByteArray(row.name) + ": " + idle.out).constData());
        if (row.damage == Damage::danglingLink) {
          QVERIFY2(QFileInfo(catalog).isSymLink() && QFileInfo(catalog).symLinkTarget() == gone, row.name);
        } else {
          QVERIFY(::chmod(QFile::encodeName(catalog).constData(), 0644) == 0);
          QVERIFY2(readWholeFile(catalog) == damaged, row.name);
        }
        QVERIFY2(storedCopy(database) == storedBefore, row.name);
        // Nothing was written beside them but the library's lock file.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name),
                 (QStringList{QStringLiteral("kavrel_library.lock"), QStringLiteral("library_catalog.json")}));
        const std::string status = answer.value("status", std::string());
        QVERIFY2(status.starts_with("Discovered 1 songs") && status.find(" · Not saved: library_catalog.json could not be read (") != std::string::npos,
                 (QByteArray(row.name) + ": " + QByteArray::fromStdString(status)).constData());
        // A start without the fault (the link gone) has the library from before.
        if (row.damage == Damage::danglingLink) QVERIFY(QFile::remove(catalog));
        const RawRun clean = runAsToolUser(home, import + QStringList{nothing->path()});
        QVERIFY2(clean.code == 0, (QByteArray(row.name) + ": " + clean.err).constData());
        QVERIFY2(ojson::parse(clean.out.toStdString(), nullptr, false).value("libraryCount", -1) == row.tracks,
                 (QByteArray(row.name) + ": " + clean.out).constData());
      }
    }
  }

  // One track of three whose file cannot be tested: a link loop, a folder the tool's user cannot
  // enter, a failing drive (an error injected into its file tests). Whether the library is read
  // from the file or from the database copy: the load keeps all three and moves no file, and the
  // next import adds its song to both copies beside them and names the problem on the terminal.
  void aTrackWhoseFileCannotBeTestedStays() {
    const bool strace = !QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty();
    if (const std::optional<QString> why = toolUserUnavailable()) QSKIP(qPrintable(*why));
    if (!asRoot()) qInfo("running as a user without root's rights");
    auto music = kavrel::app::test::testMusicDir();
    auto more = kavrel::app::test::testMusicDir();
    QVERIFY(QFile::setPermissions(music->path(), QFileDevice::Permissions(0x7755)));
    QVERIFY(QFile::setPermissions(more->path(), QFileDevice::Permissions(0x7755)));
    const QString fenced = music->filePath(QStringLiteral("Fenced"));
    QVERIFY(QDir().mkpath(fenced));
    const QString one = music->filePath(QStringLiteral("Artist - One.wav"));
    const QString two = music->filePath(QStringLiteral("Artist - Two.wav"));
    const QString three = fenced + QStringLiteral("/Artist - Three.wav");
    for (const QString& path : {one, two, three, more->filePath(QStringLiteral("Artist - Four.wav"))}) toolTone(path);
    giveToToolUser(music->path());
    giveToToolUser(more->path());

    // The library of the three songs, made once by an import.
    QTemporaryDir base;
    QVERIFY(QFile::setPermissions(base.path(), QFileDevice::Permissions(0x7755)));
    const QString home = base.filePath(QStringLiteral("home"));
    const QString made = base.filePath(QStringLiteral("made"));
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(made));
    giveToToolUser(base.path());
    const QString madeCatalog = made + QStringLiteral("/library_catalog.json");
    const QString madeDatabase = made + QStringLiteral("/kavrel_library.db");
    {
      const RawRun run = runAsToolUser(home, {QStringLiteral("import"), QStringLiteral("--catalog"), madeCatalog,
                                              QStringLiteral("--db"), madeDatabase, music->path()});
      QVERIFY2(run.code == 0, run.err.constData());
      QCOMPARE(catalogTrackPaths(readWholeFile(madeCatalog)), (QStringList{one, two, three}));
    }

    enum class Fault { loop, fenced, failingDrive };
    struct Row {
      const char* name;
      Fault fault;
      const char* reason;
    };
    const Row rows[] = {
        {"a link loop", Fault::loop, "Too many levels of symbolic links"},
        {"a folder the user cannot enter", Fault::fenced, "Permission denied"},
        {"a failing drive", Fault::failingDrive, "Input/output error"},
    };
    int n = 0;
    for (const Row& row : rows) {
      if (row.fault == Fault::failingDrive && !strace) {
        qInfo("%s: skipped, strace (which injects the drive's errors) is not installed", row.name);
        continue;
      }
      for (const bool fromFile : {true, false}) {
        const QByteArray name = QByteArray(row.name) + (fromFile ? ", the file read" : ", the database copy read");
        const QString folder = base.filePath(QStringLiteral("library-%1").arg(n++));
        QVERIFY(QDir().mkpath(folder));
        const QString catalog = folder + QStringLiteral("/library_catalog.json");
        const QString database = folder + QStringLiteral("/kavrel_library.db");
        QVERIFY(QFile::copy(madeCatalog, catalog) && QFile::copy(madeDatabase, database));
        if (fromFile) {
          // The file is a save ahead of the database copy.
          ojson document = ojson::parse(readWholeFile(catalog).toStdString());
          document["saveGeneration"] = document["saveGeneration"].get<std::int64_t>() + 1;
          kavrel::app::writeFileFlushed(catalog, QByteArray::fromStdString(document.dump()));
        }
        giveToToolUser(folder);
        QStringList tracer;
        switch (row.fault) {
          case Fault::loop:
            QVERIFY(QFile::rename(three, three + QStringLiteral(".kept")));
            QVERIFY(QFile::link(QFileInfo(three).fileName(), three));
            break;
          case Fault::fenced:
            // Owned by the user who runs the tests, unless that is root: by root.
            if (asRoot()) QVERIFY(::chown(QFile::encodeName(fenced).constData(), 0, 0) == 0);
            QVERIFY(::chmod(QFile::encodeName(fenced).constData(), 0) == 0);
            break;
          case Fault::failingDrive:
            tracer = {QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                      QStringLiteral("-e"), QStringLiteral("trace=stat,lstat,newfstatat,statx"), QStringLiteral("-e"),
                      QStringLiteral("inject=stat,lstat,newfstatat,statx:error=EIO"), QStringLiteral("-P"), three};
            break;
        }
        const QByteArray before = readWholeFile(catalog);
        const QStringList entries = QDir(folder).entryList(QDir::Files);

        const RawRun load = runAsToolUser(home, {QStringLiteral("load"), QStringLiteral("--catalog"), catalog}, tracer);
        QVERIFY2(load.code == 0, (name + ": " + load.err).constData());
        QVERIFY2(ojson::parse(load.out.toStdString(), nullptr, false).value("tracks", ojson::array()).size() == 3, name.constData());
        QVERIFY2(QDir(folder).entryList(QDir::Files) == entries && readWholeFile(catalog) == before, name.constData());

        const RawRun import = runAsToolUser(home, {QStringLiteral("import"), QStringLiteral("--catalog"), catalog,
                                                   QStringLiteral("--db"), database, more->path()},
                                            tracer);
        QVERIFY2(import.code == 0, (name + ": " + import.err).constData());
        const ojson answer = ojson::parse(import.out.toStdString(), nullptr, false);
        QVERIFY2(answer.is_object() && answer.value("libraryCount", -1) == 4, (name + ": " + import.out).constData());
        QVERIFY2(import.err.contains(QByteArray("could not be checked (") + row.reason + ": " + QFile::encodeName(three) + ")"),
                 (name + ": " + import.err).constData());
        QStringList four{one, two, three, more->filePath(QStringLiteral("Artist - Four.wav"))};
        four.sort();
        QVERIFY2(catalogTrackPaths(readWholeFile(catalog)) == four, name.constData());
        QProcess sql;
        sql.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), database,
                                              QStringLiteral("SELECT value_json FROM app_catalog_kv WHERE key = 'catalog_v3'")});
        QVERIFY(sql.waitForFinished(20000) && sql.exitCode() == 0);
        QVERIFY2(catalogTrackPaths(sql.readAllStandardOutput().trimmed()) == four, name.constData());
        QVERIFY2(QDir(folder).entryList({QStringLiteral("library_catalog.corrupt-*.json")}).isEmpty(), name.constData());

        switch (row.fault) {
          case Fault::loop:
            QVERIFY(QFile::remove(three) && QFile::rename(three + QStringLiteral(".kept"), three));
            break;
          case Fault::fenced:
            QVERIFY(::chmod(QFile::encodeName(fenced).constData(), 0755) == 0);
            break;
          case Fault::failingDrive:
            break;
        }
      }
    }
  }

  // A catalog name that is a (relative) link to the file kept on another drive: an import and a
  // folder's removal save to that file through a temporary file beside it and leave the link; the
  // database copy and the lock stay beside the link, and a temporary file that a killed save left
  // beside the file is cleaned up.
  void aLinkedCatalogIsSavedToTheFileItNames() {
    auto music = kavrel::app::test::testMusicDir();
    auto more = kavrel::app::test::testMusicDir();
    const QString one = music->filePath(QStringLiteral("Artist - One.wav"));
    const QString two = more->filePath(QStringLiteral("Artist - Two.wav"));
    toolTone(one);
    toolTone(two);
    QTemporaryDir base;
    const QString data = base.filePath(QStringLiteral("data"));
    const QString drive = base.filePath(QStringLiteral("drive"));
    const QString home = base.filePath(QStringLiteral("home"));
    for (const QString& made : {data, drive, home}) QVERIFY(QDir().mkpath(made));
    const QString kept = drive + QStringLiteral("/library_catalog.json");
    const QString catalog = data + QStringLiteral("/library_catalog.json");
    const QString database = data + QStringLiteral("/kavrel_library.db");
    const ojson document{{"version", 1},
                         {"catalogSchemaVersion", 2},
                         {"tracks", ojson::array({ojson{{"id", "t1"}, {"title", "One"}, {"artist", "Artist"},
                                                        {"assetPath", one.toStdString()}, {"libraryUse", "play"}}})}};
    kavrel::app::writeFileFlushed(kept, QByteArray::fromStdString(document.dump()));
    QVERIFY(QFile::link(QStringLiteral("../drive/library_catalog.json"), catalog));
    // A process that has ended left its temporary file beside the kept file.
    QProcess ended;
    ended.start(QStringLiteral("cat"));
    QVERIFY(ended.waitForStarted(20000));
    const qint64 endedPid = ended.processId();
    ended.closeWriteChannel();
    QVERIFY(ended.waitForFinished(20000));
    const QString stale = kept + QStringLiteral(".tmp.%1_1").arg(endedPid);
    kavrel::app::writeFileFlushed(stale, "{");

    auto linkStays = [&] { return QFileInfo(catalog).isSymLink() && QFileInfo(catalog).symLinkTarget() == kept; };
    const ToolRun import = runTool(home, {QStringLiteral("import"), QStringLiteral("--catalog"), catalog, more->path()});
    QCOMPARE(import.code, 0);
    QVERIFY(linkStays());
    QStringList both{one, two};
    both.sort();
    QCOMPARE(catalogTrackPaths(readWholeFile(kept)), both);
    QCOMPARE(storedCopy(database), readWholeFile(kept).toHex().toUpper());
    QCOMPARE(QDir(drive).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{QStringLiteral("library_catalog.json")});
    QVERIFY(QDir(data).entryList({QStringLiteral("*.tmp.*"), QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden | QDir::System).isEmpty());

    const ToolRun removed = runTool(home, {QStringLiteral("remove-folder"), QStringLiteral("--catalog"), catalog, more->path()});
    QCOMPARE(removed.code, 0);
    QVERIFY(linkStays());
    QCOMPARE(catalogTrackPaths(readWholeFile(kept)), QStringList{one});
    QCOMPARE(QDir(drive).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{QStringLiteral("library_catalog.json")});
  }

  // A start that cannot take the library's lock (its lock file is a folder that cannot be moved
  // aside) writes nothing, in a
  // small library and a large one (read in the background): a catalog file that cannot be read is
  // not renamed, the database's wrong-typed catalog text is not kept beside it, a temporary file
  // that a killed save left is not removed. The import exits 1 with the lock's reason and says
  // what it did not set aside; every file of the library folder is as it was.
  void aStartWithoutTheLockWritesNothing() {
    auto first = kavrel::app::test::testMusicDir();
    toolTone(first->filePath(QStringLiteral("Artist - First.wav")));
    auto more = kavrel::app::test::testMusicDir();
    toolTone(more->filePath(QStringLiteral("Artist - New.wav")));
    for (const bool large : {false, true}) {
      const QByteArray size = large ? "large: " : "small: ";
      QTemporaryDir base;
      const QString folder = base.filePath(QStringLiteral("library"));
      QVERIFY(QDir().mkpath(folder));
      const QString catalog = folder + QStringLiteral("/library_catalog.json");
      const QString database = folder + QStringLiteral("/kavrel_library.db");
      const QString lock = folder + QStringLiteral("/kavrel_library.lock");
      const QStringList import{QStringLiteral("import"), QStringLiteral("--catalog"), catalog};
      ojson tracks = ojson::array();
      for (int i = 0; i < (large ? kLargeTracks : 3); ++i)
        tracks.push_back({{"id", "t" + std::to_string(i)}, {"title", "Song " + std::to_string(i)}, {"artist", "Artist"},
                          {"assetPath", "/media/nobody/GONE/Artist - Song " + std::to_string(i) + ".mp3"}, {"libraryUse", "play"}});
      kavrel::app::writeFileFlushed(catalog, QByteArray::fromStdString(ojson{{"version", 1}, {"catalogSchemaVersion", 2}, {"tracks", tracks}}.dump()));
      // Its first import saves both copies.
      const RawRun made = kavrel::app::test::runToolRaw(base.path(), import + QStringList{first->path()});
      QVERIFY2(made.code == 0, (size + made.err).constData());
      if (large) QVERIFY(QFileInfo(database).size() > kavrel::app::kLargeCatalogDatabaseBytes);
      // Both copies damaged: the file is no JSON, the database's text holds a value of the wrong type.
      kavrel::app::writeFileFlushed(catalog, "{\"version\":1,\"tracks\":[");
      QProcess sql;
      sql.start(QStringLiteral("sqlite3"), {database, QStringLiteral("UPDATE app_catalog_kv SET value_json = replace(value_json, '\"tracks\":[', "
                                                                     "'\"tracks\":[{\"id\":\"bad\",\"assetPath\":\"/music/bad.mp3\",\"durationS\":\"x\"},') "
                                                                     "WHERE key = 'catalog_v3'")});
      QVERIFY(sql.waitForFinished(20000) && sql.exitCode() == 0);
      // A save killed between its write and its rename, by a process that has ended.
      QProcess gone;
      gone.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
      QVERIFY(gone.waitForFinished(20000));
      const QString stale = catalog + QStringLiteral(".tmp.%1_1700000000000000").arg(QString::fromLatin1(gone.readAllStandardOutput().trimmed()));
      kavrel::app::writeFileFlushed(stale, "{}");
      // A folder at the lock's name, which cannot be moved aside over the non-empty folder an
      // earlier start moved aside.
      QVERIFY(QFile::remove(lock) && QDir().mkdir(lock));
      QVERIFY(QDir().mkpath(lock + QStringLiteral(".aside/kept")));
      // Every file and folder below the library folder, with the hash of each file's bytes.
      auto contents = [&] {
        QStringList out;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
          const QString path = it.next();
          const QString hash = it.fileInfo().isDir() ? QStringLiteral("folder")
                                                     : QString::fromLatin1(QCryptographicHash::hash(readWholeFile(path), QCryptographicHash::Sha256).toHex());
          out << path.mid(folder.size()) + QLatin1Char(' ') + hash;
        }
        out.sort();
        return out;
      };
      const QStringList before = contents();

      const RawRun run = kavrel::app::test::runToolRaw(base.path(), import + QStringList{more->path()});
      QVERIFY2(run.code == 1, (size + run.err).constData());
      QCOMPARE(contents(), before);
      QVERIFY2(run.err.contains("kavrel_library.lock in " + QFile::encodeName(folder) +
                                " is a folder, not a lock file, and could not be moved aside (Directory not empty); it is left as it is"),
               (size + run.err).constData());
      QVERIFY2(run.err.contains("Without the library's lock nothing is set aside: library_catalog.json (it could not be read: ") &&
                   run.err.contains("stays where it is; the text of the catalog copy in kavrel_library.db is not kept beside it"),
               (size + run.err).constData());
    }
  }

  // An import into a catalog file of 2,000 tracks, above the size that is read in the background:
  // the discovery waits for the read, the answer counts the whole library and the file and its
  // new database copy hold the new song beside the 2,000.
  void importIntoALargeCatalogWaitsForIt() {
    auto more = kavrel::app::test::testMusicDir();
    const QString song = more->filePath(QStringLiteral("Artist - New.wav"));
    toolTone(song);
    QTemporaryDir base;
    const QString catalog = base.filePath(QStringLiteral("library_catalog.json"));
    const QString database = base.filePath(QStringLiteral("kavrel_library.db"));
    ojson tracks = ojson::array();
    for (int i = 0; i < 2000; ++i)
      tracks.push_back({{"id", "t" + std::to_string(i)}, {"title", "Song " + std::to_string(i) + " (Extended Club Mix)"},
                        {"artist", "Artist " + std::to_string(i % 97)}, {"album", "Warehouse Sessions Volume " + std::to_string(i % 13)},
                        {"genre", "Tech House"}, {"durationS", 360}, {"bpm", 126},
                        {"assetPath", "/media/nobody/GONE/Music/Warehouse Sessions/Artist " + std::to_string(i % 97) + "/Artist " +
                                          std::to_string(i % 97) + " - Song " + std::to_string(i) + " (Extended Club Mix).mp3"},
                        {"libraryUse", "play"}});
    const QByteArray text = QByteArray::fromStdString(ojson{{"version", 1}, {"catalogSchemaVersion", 2}, {"tracks", tracks}}.dump());
    QVERIFY(text.size() > 524288);
    kavrel::app::writeFileFlushed(catalog, text);

    const ToolRun run = runTool(base.path(), {QStringLiteral("import"), QStringLiteral("--catalog"), catalog, QStringLiteral("--db"),
                                              database, more->path()});
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out.value("newSongs", -1), 1);
    QCOMPARE(run.out.value("libraryCount", -1), 2001);
    QProcess sql;
    sql.start(QStringLiteral("sqlite3"), {database, QStringLiteral("SELECT value_json FROM app_catalog_kv WHERE key = 'catalog_v3'")});
    QVERIFY(sql.waitForFinished(20000) && sql.exitCode() == 0);
    for (const QByteArray& copy : {readWholeFile(catalog), sql.readAllStandardOutput().trimmed()}) {
      const QStringList paths = catalogTrackPaths(copy);
      QCOMPARE(paths.size(), 2001);
      QVERIFY(paths.contains(song));
    }
  }

  // The library database held by a second connection for 7 s while an import runs: the first
  // save of its copy fails, the quit's retry saves it. The answer says what both copies hold once
  // the tool exits (not the failure the retry mended), and so does the exit code.
  void anImportTellsWhatItsCopiesHoldWhenItExits() {
    // The first import makes both copies (an import that adds nothing saves nothing).
    auto first = kavrel::app::test::testMusicDir();
    const QString opener = first->filePath(QStringLiteral("Artist - Opener.wav"));
    toolTone(opener);
    auto more = kavrel::app::test::testMusicDir();
    const QString song = more->filePath(QStringLiteral("Artist - Held.wav"));
    toolTone(song);
    QTemporaryDir base;
    const QString catalog = base.filePath(QStringLiteral("library_catalog.json"));
    const QString database = base.filePath(QStringLiteral("kavrel_library.db"));
    const QStringList import{QStringLiteral("import"), QStringLiteral("--catalog"), catalog, QStringLiteral("--db"), database};
    QCOMPARE(runTool(base.path(), import + QStringList{first->path()}).code, 0);
    QVERIFY(QFileInfo::exists(database));
    QProcess holder;
    holder.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sqlite3, sys, time\n"
                                 "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                 "db.execute('BEGIN IMMEDIATE')\n"
                                 "print('held', flush=True)\n"
                                 "time.sleep(7)\n"
                                 "db.execute('ROLLBACK')\n"),
                  database});
    QVERIFY(holder.waitForReadyRead(20000) && holder.readAllStandardOutput().contains("held"));
    const ToolRun run = runTool(base.path(), import + QStringList{more->path()});
    QVERIFY(holder.waitForFinished(20000) && holder.exitCode() == 0);
    QCOMPARE(run.code, 0);
    const QString status = QString::fromStdString(run.out.value("status", std::string()));
    QCOMPARE(status, QStringLiteral("Discovered 1 songs — Ready to mix"));
    QProcess sql;
    sql.start(QStringLiteral("sqlite3"), {database, QStringLiteral("SELECT value_json FROM app_catalog_kv WHERE key = 'catalog_v3'")});
    QVERIFY(sql.waitForFinished(20000) && sql.exitCode() == 0);
    QStringList both{opener, song};
    both.sort();
    for (const QByteArray& copy : {readWholeFile(catalog), sql.readAllStandardOutput().trimmed()})
      QCOMPARE(catalogTrackPaths(copy), both);
  }
};

KAVREL_TEST_SUITE(CatalogToolTest)
#include "catalog_tool_test.moc"
