// The crate file under a home folder of the test's own: one debounced write for a burst of
// changes, the document's key order as an outside JSON reader sees it, lenient loading, an
// unreadable file kept aside, the pending save written when the controller is disposed, and the
// crates port the library view reads.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include "../native_bindings/test_registry.h"
#include "controller/controller_catalog.h"
#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "crate_rig.h"
#include "crates/crate_curator_port.h"
#include "ffi/native_loader.h"
#include "library/catalog/async_catalog_persister.h"
#include "library/view/library_view_cache.h"
#include "library/view/library_view_state.h"
#include "state/waveform/waveform_worker.h"

using namespace kavrel::app;
using namespace kavrel::app::crates_test;
using kavrel::app::test::TempHome;

namespace crate_file_test {

class NoWaveforms final : public WaveformBuildPort {
 public:
  void build(const QString&, WaveformBuildCallback) override {}
  void dispose() override {}
};

// A controller without an engine whose crates port is the real crate service.
struct ControllerWithCrates {
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::unique_ptr<KavrelController> controller;
  ControllerWithCrates() {
    KavrelControllerOptions options;
    options.bindings.nativeLoader = NativeLoader(QStringLiteral("linux"), QStringLiteral("/nonexistent/kavrel-crates/KavrelDJ"));
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.waveformWorker = std::make_shared<NoWaveforms>();
    options.neighbours = RecordingNeighbours::all(fakes);
    options.neighbours.makeCrates = CrateCuratorPort::factory();
    controller = std::make_unique<KavrelController>(std::move(options));
  }
  ~ControllerWithCrates() { controller->dispose(); }
  CrateCuratorService& crates() { return CrateCuratorService::of(*controller); }
};

// Runs Debian's python over the file: the top-level keys, then the first crate's keys.
QString pythonKeyOrder(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("/usr/bin/python3"),
          {QStringLiteral("-c"),
           QStringLiteral("import json,sys; d=json.load(open(sys.argv[1])); print(','.join(d)); print(','.join(d['crates'][0]))"),
           path});
  if (!p.waitForFinished(20000) || p.exitCode() != 0) return QStringLiteral("python failed: ") + p.readAllStandardError();
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace crate_file_test

using namespace crate_file_test;

class CrateFileTest : public QObject {
  Q_OBJECT
 private slots:
  void burstGivesOneOrderedWrite() {
    TempHome home;
    CrateRig rig;
    rig.tracks = {clubTrack("a")};
    CrateCuratorService& s = rig.s();
    int writes = 0;
    connect(&s.writer(), &AsyncCatalogPersister::written, this, [&writes](bool ok) { writes += ok ? 1 : 100; });
    const QString id = s.createCrate(QStringLiteral("Deep"), holding({rig.track("a")})).id;
    for (int i = 0; i < 9; ++i) s.toggleAiSetScope(QStringLiteral("crate:") + id);
    QVERIFY(s.savePending());
    QTRY_COMPARE_WITH_TIMEOUT(writes, 1, 3000);
    QTest::qWait(300);
    QCOMPARE(writes, 1);

    const QString path = home.file(QStringLiteral("dj_crates.json"));
    const QByteArray text = TempHome::read(path);
    QVERIFY(!text.contains('\n'));
    QCOMPARE(pythonKeyOrder(path),
             QStringLiteral("schemaVersion,crates,aiSetScopeIds\n"
                            "id,name,description,colorSlot,trackIds,trackKeys,isAiCurated,updatedAt"));
    QVERIFY(text.contains("\"aiSetScopeIds\":[\"crate:" + id.toUtf8() + "\"]"));
    // No temporary file is left beside it.
    QCOMPARE(QDir(home.root() + QStringLiteral("/.kavreldj")).entryList(QDir::Files), QStringList({"dj_crates.json"}));

    // Toggling the crate's scope twice: scope version up by 2, one more write.
    const std::int64_t scopes = s.scopeVersion();
    s.toggleAiSetScope(QStringLiteral("crate:") + id);
    s.toggleAiSetScope(QStringLiteral("crate:") + id);
    QCOMPARE(s.scopeVersion(), scopes + 2);
    QTRY_COMPARE_WITH_TIMEOUT(writes, 2, 3000);
    QTest::qWait(300);
    QCOMPARE(writes, 2);

    // A new service reads it all back.
    CrateCuratorService& again = rig.make();
    QCOMPARE(again.crates().size(), std::size_t(1));
    QCOMPARE(again.crates().front().trackIds, QStringList({"a"}));
    QCOMPARE(again.aiSetScopeIds(), QStringList({QStringLiteral("crate:") + id}));
  }

  void lenientLoad() {
    TempHome home;
    home.write(QStringLiteral("dj_crates.json"), R"({"schemaVersion":9,"crates":[
      {"id":"","name":"No id"},
      42,
      {"id":"seven","name":"Seven","colorValue":7},
      {"id":"twin","name":"First twin","trackIds":["a"]},
      {"id":"bad","trackIds":"a"},
      {"id":"twin","name":"Second twin"},
      {"id":"keyless","trackIds":["b"]}
    ],"aiSetScopeIds":["crate:twin","",7]})");
    CrateRig rig;
    KavrelTrack a = clubTrack("a");
    KavrelTrack b = clubTrack("b");
    rig.tracks = {a, b};
    CrateCuratorService& s = rig.s();
    QStringList names;
    for (const DjCrate& c : s.crates()) names.append(c.name);
    // The empty id, the non-object and the element of the wrong type are skipped; the rest loads.
    QCOMPARE(names, QStringList({"Seven", "First twin", "Second twin", "Crate"}));
    QCOMPARE(s.crateById(QStringLiteral("seven"))->colorSlot, 7);
    QCOMPARE(s.aiSetScopeIds(), QStringList({"crate:twin", "7"}));

    // Two crates of one id: the look-ups and changes act on the first, deleting removes both.
    QCOMPARE(s.crateById(QStringLiteral("twin"))->name, QStringLiteral("First twin"));
    s.addTrackToCrate(QStringLiteral("twin"), b);
    QCOMPARE(s.crates()[1].trackIds, QStringList({"a", "b"}));
    QVERIFY(s.crates()[2].trackIds.isEmpty());
    s.removeTrackFromCrate(QStringLiteral("twin"), a);
    QCOMPARE(s.crates()[1].trackIds, QStringList({"b"}));
    s.deleteCrate(QStringLiteral("twin"));
    QCOMPARE(s.crates().size(), std::size_t(2));
    QCOMPARE(s.aiSetScopeIds(), QStringList({"7"}));

    // A crate without keys never matches by path: a rebuilt library's new id leaves it.
    KavrelTrack renamed = b;
    renamed.id = QStringLiteral("b2");
    QVERIFY(s.isTrackInCrate(QStringLiteral("keyless"), b));
    QVERIFY(!s.isTrackInCrate(QStringLiteral("keyless"), renamed));
  }

  void unreadableFileIsKeptAside() {
    TempHome home;
    const QByteArray broken = R"({"crates":[{"id":"x","name":"Lost?")";
    home.write(QStringLiteral("dj_crates.json"), broken);
    home.write(QStringLiteral("dj_crates.json.corrupt"), "older");
    CrateRig rig;
    CrateCuratorService& s = rig.s();
    QVERIFY(s.crates().empty());
    QCOMPARE(TempHome::read(home.file(QStringLiteral("dj_crates.json.corrupt.1"))), broken);
    int writes = 0;
    connect(&s.writer(), &AsyncCatalogPersister::written, this, [&writes](bool) { ++writes; });
    (void)s.createCrate(QStringLiteral("New"));
    QTRY_COMPARE_WITH_TIMEOUT(writes, 1, 3000);
    QCOMPARE(TempHome::read(home.file(QStringLiteral("dj_crates.json.corrupt.1"))), broken);
    QCOMPARE(TempHome::read(home.file(QStringLiteral("dj_crates.json.corrupt"))), QByteArray("older"));
    QVERIFY(TempHome::read(home.file(QStringLiteral("dj_crates.json"))).contains("\"New\""));

    // A document that is not an object goes aside the same way.
    home.write(QStringLiteral("dj_crates.json"), "[1,2]");
    CrateCuratorService& next = rig.make();
    QVERIFY(next.crates().empty());
    QCOMPARE(TempHome::read(home.file(QStringLiteral("dj_crates.json.corrupt.2"))), QByteArray("[1,2]"));

    // So does one nested too deep for any reader.
    const QByteArray deep = "{\"crates\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    home.write(QStringLiteral("dj_crates.json"), deep);
    QVERIFY(rig.make().crates().empty());
    QCOMPARE(TempHome::read(home.file(QStringLiteral("dj_crates.json.corrupt.3"))), deep);
  }

  void emptyHomeKeepsEverythingInMemory() {
    TempHome profile;
    NoHome noHome;
    qputenv("USERPROFILE", profile.root().toUtf8());
    CrateRig rig;
    CrateCuratorService& s = rig.s();
    QVERIFY(!CrateCuratorService::resolveStoragePath());
    (void)s.createCrate(QStringLiteral("Memory"));
    QVERIFY(!s.savePending());
    QTest::qWait(250);
    QVERIFY(!QDir(profile.root() + QStringLiteral("/.kavreldj")).exists());
    qunsetenv("USERPROFILE");
    // Without HOME at all, USERPROFILE is the home.
    qunsetenv("HOME");
    qputenv("USERPROFILE", profile.root().toUtf8());
    QCOMPARE(CrateCuratorService::resolveStoragePath(),
             std::optional<QString>(profile.root() + QStringLiteral("/.kavreldj/dj_crates.json")));
    qunsetenv("USERPROFILE");
  }

  void disposingTheControllerWritesThePendingSave() {
    TempHome home;
    const QString path = home.file(QStringLiteral("dj_crates.json"));
    {
      ControllerWithCrates rig;
      (void)rig.crates().createCrate(QStringLiteral("Last minute"));
      QVERIFY(rig.crates().savePending());
      rig.controller->dispose();
      QVERIFY(TempHome::read(path).contains("\"Last minute\""));
    }
    ControllerWithCrates again;
    QCOMPARE(again.crates().crates().size(), std::size_t(1));

    // Quitting the application writes the pending save too.
    (void)again.crates().createCrate(QStringLiteral("At quit"));
    QVERIFY(again.crates().savePending());
    QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    QVERIFY(TempHome::read(path).contains("\"At quit\""));
  }

  void portFiltersTheLibraryView() {
    TempHome home;
    ControllerWithCrates rig;
    std::vector<KavrelTrack> tracks;
    for (const char* id : {"a", "b", "c", "d"}) tracks.push_back(clubTrack(QString::fromLatin1(id)));
    rig.controller->catalog().replaceTracks(tracks);
    CratesPort& port = *rig.controller->neighbours().crates;
    int heard = 0;
    std::shared_ptr<void> token = port.onChanged([&heard] { ++heard; });

    LibraryViewState view;
    LibraryBrowseState browse;
    LibraryViewCache cache;
    const auto resolve = [&] {
      const std::vector<KavrelTrack>& library = rig.controller->catalog().crateTracks();
      LibraryViewInputs in{.tracks = library, .store = rig.controller->catalog().metadata(), .view = view, .browse = browse};
      in.activeCrateId = port.activeCrateId();
      in.crateChangeCounter = port.changeCounter();
      in.tracksInCrate = [&port](const QString& crateId, const std::vector<TrackRef>& songs) {
        std::vector<KavrelTrack> list;
        for (const TrackRef& song : songs) list.push_back(*song);
        QSet<QString> ids;
        for (const KavrelTrack& t : port.tracksInCrate(crateId, list)) ids.insert(t.id);
        return ids;
      };
      return cache.resolve(in);
    };
    const auto ids = [](const std::shared_ptr<const LibraryViewSnapshot>& snapshot) {
      QStringList out;
      for (const TrackRef& t : snapshot->tracks) out.append(t->id);
      out.sort();
      return out;
    };
    const auto whole = resolve();
    QCOMPARE(ids(whole), QStringList({"a", "b", "c", "d"}));

    CrateCuratorService& crates = rig.crates();
    const QString id = crates.createCrate(QStringLiteral("Two"), holding({tracks[1], tracks[3]})).id;
    crates.selectActiveCrate(id);
    QCOMPARE(heard, 2);
    const auto filtered = resolve();
    QVERIFY(filtered != whole);
    QCOMPARE(ids(filtered), QStringList({"b", "d"}));

    crates.selectActiveCrate(std::nullopt);
    QCOMPARE(ids(resolve()), QStringList({"a", "b", "c", "d"}));

    // A dropped token hears no more.
    token.reset();
    crates.toggleTrackSelection(QStringLiteral("a"));
    QCOMPARE(heard, 3);
  }
};

KAVREL_TEST_SUITE(CrateFileTest)
#include "crate_file_test.moc"
