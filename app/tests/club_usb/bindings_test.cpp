// The club USB members of the bindings over the stub layer: every failure reply, the playlist
// probes, the request the engine gets, the older export, the verification's normalisation, the
// drive listing, and no database handle or engine text left behind on any road.
#include <QtTest>

#include <nlohmann/json.hpp>

#include "club_support.h"
#include "test_registry.h"

// Lets a test data column hold an optional string, so that a row can tell "no path" from a blank
// one. The macro has to stand outside every namespace and ahead of the first addColumn or QFETCH
// that uses the type.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace kavrel::app::test {

namespace {

// Creates an empty file and returns its path. The export refuses a database path that does not
// exist, so the tests that go further need a real file, though the stub layer needs no content in
// it. The file closes when `f` goes out of scope.
QString tempFile(QTemporaryDir& dir, const QString& name) {
  const QString path = dir.filePath(name);
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  return path;
}

// Builds the request that most tests share. The path arrives as a plain string, so dbPath always
// holds a value here, even an empty one; a test that needs no path at all has to overwrite the
// field afterwards.
ClubUsbExportRequest requestFor(const QString& db, const QString& root, QStringList ids = {}) {
  ClubUsbExportRequest r;
  r.dbPath = db;
  r.usbRoot = root;
  r.playlistIds = std::move(ids);
  r.targetProfile = QStringLiteral("pioneer_dual_db");
  return r;
}

// Reads the ids from the JSON text the stub last received, so it shows what was sent after the
// probes and not what the caller asked for. Call it only after an export that sends a request:
// parse throws on empty text, and at() throws when the key is absent.
QStringList sentPlaylistIds(const ClubStub& stub) {
  QStringList out;
  const nlohmann::json request = nlohmann::json::parse(stub.lastRequest());
  for (const auto& id : request.at("playlistIds")) out << QString::fromStdString(id.get<std::string>());
  return out;
}

}  // namespace

class ClubUsbBindingsTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Set once in initTestCase, which Qt Test runs before the data functions, so rows can already
  // use the path.
  QString db_;

  // Every road closes what it opened and releases what it got.
  void verifyNothingLeft(const ClubStub& stub) {
    // Both checks hold for failed calls as well: an early return after a successful open must
    // still close the handle, and each text the stub handed out must be given back exactly once.
    QCOMPARE(stub.openDatabases(), 0);
    QCOMPARE(stub.released(), stub.handedOut());
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    db_ = tempFile(dir_, QStringLiteral("library.db"));
  }

  // Pins one full id as a literal, so that a change of the hash or of the "prefix, underscore, 16
  // hex digits" layout is noticed. The playlist id has to equal the general id made with the
  // prefix "rb_pl", because the probe tests below build their expected ids that way.
  void deterministicIds() {
    QCOMPARE(KavrelBindings::deterministicTrackId(QStringLiteral("rb_pl"), QStringLiteral("abc")),
             QStringLiteral("rb_pl_d7c84331e667410a"));
    QCOMPARE(KavrelBindings::rekordboxPlaylistId(QStringLiteral("abc")), QStringLiteral("rb_pl_d7c84331e667410a"));
    static const QRegularExpression shape(QStringLiteral("^studio_[0-9a-f]{16}$"));
    // An empty value and one with non-ASCII letters must also give all 16 digits, with no leading
    // zeros dropped.
    for (const QString& value : {QString(), QStringLiteral("Caf\u00e9 \u2014 Peak")})
      QVERIFY(shape.match(KavrelBindings::deterministicTrackId(QStringLiteral("studio"), value)).hasMatch());
  }

  // The rows follow the call from the engine check through root, database path and open to the
  // reply. Rows that fail before the export leave "reply" empty, as it is never read.
  void exportFailureReplies_data() {
    QTest::addColumn<QString>("variant");
    QTest::addColumn<std::optional<QString>>("db");
    QTest::addColumn<QString>("root");
    QTest::addColumn<int>("openStatus");
    QTest::addColumn<QString>("reply");  // "<null>" for a null reply
    QTest::addColumn<QString>("error");
    // The NUL is joined on as a QChar so that it stays inside the string. As a C string the path
    // would end there, and the export would go to "/media/u/A" instead of being refused.
    const QString nul = QStringLiteral("/media/u/A") + QChar(u'\0') + QStringLiteral("B");
    const std::optional<QString> none;
    QTest::newRow("no engine") << "none" << std::optional(db_) << "/media/u/S" << 0 << "" << "engine_unavailable";
    QTest::newRow("blank root") << "club" << std::optional(db_) << "  " << 0 << "" << "Invalid USB output directory path";
    QTest::newRow("NUL in root") << "club" << std::optional(db_) << nul << 0 << "" << "Invalid USB output directory path";
    QTest::newRow("no database") << "club" << none << "/media/u/S" << 0 << ""
                                 << "Native Club USB export requires a non-empty CrateDb path (dbPath)";
    QTest::newRow("blank database") << "club" << std::optional(QStringLiteral(" ")) << "/media/u/S" << 0 << ""
                                    << "Native Club USB export requires a non-empty CrateDb path (dbPath)";
    QTest::newRow("NUL in database") << "club" << std::optional(db_ + QChar(u'\0')) << "/media/u/S" << 0 << ""
                                     << "Invalid CrateDb path";
    QTest::newRow("missing database") << "club" << std::optional(dir_.filePath("gone.db")) << "/media/u/S" << 0 << ""
                                      << "Crate database not found at " + dir_.filePath("gone.db");
    // The open status is part of the message, so -5 set on the stub has to come back as "rc=-5".
    QTest::newRow("open refused") << "club" << std::optional(db_) << "/media/u/S" << -5 << ""
                                  << "Failed to open crate database (rc=-5)";
    QTest::newRow("null reply") << "club" << std::optional(db_) << "/media/u/S" << 0 << "<null>" << "Native export returned null";
    QTest::newRow("not an object") << "club" << std::optional(db_) << "/media/u/S" << 0 << "[1]"
                                   << "Invalid exportClubUsb JSON response: expected object";
    QTest::newRow("older export, null") << "club_legacy" << std::optional(db_) << "/media/u/S" << 0 << "<null>"
                                        << "Native export returned null";
  }
  void exportFailureReplies() {
    QFETCH(QString, variant);
    QFETCH(std::optional<QString>, db);
    QFETCH(QString, root);
    QFETCH(int, openStatus);
    QFETCH(QString, reply);
    QFETCH(QString, error);
    const QByteArray v = variant.toUtf8();
    // The row without an engine still creates a stub, so the closing check has counters to read;
    // only its bindings are made without an engine.
    ClubStub stub(variant == QLatin1String("none") ? "club" : v.constData());
    QVERIFY(stub.ok());
    stub.openStatus(openStatus);
    // The two variants export under different names, and the reply has to be set on the one that
    // the bindings will call.
    const std::string name = variant == QLatin1String("club_legacy") ? "export_cdj_usb_json" : "export_club_usb_json";
    stub.reply(name, reply == QLatin1String("<null>") ? nullptr : reply.toUtf8().constData());
    auto bindings = variant == QLatin1String("none") ? engineLessBindings() : clubBindings(v.constData());
    ClubUsbExportRequest request = requestFor(QString(), root);
    // Replaces the path wholesale, which is the only way to pass an optional without a value
    // through to the export.
    request.dbPath = db;
    const QVariantMap answer = bindings->exportClubUsb(request);
    // Compares the whole map, so a failure may carry nothing besides "ok" and "error".
    QCOMPARE(answer, (QVariantMap{{"ok", false}, {"error", error}}));
    verifyNothingLeft(stub);
  }

  void malformedExportReply() {
    ClubStub stub;
    stub.reply("export_club_usb_json", "{\"ok\":");
    const QVariantMap answer = clubBindings()->exportClubUsb(requestFor(db_, "/media/u/S"));
    // Only the prefix is fixed, since the rest of the message is the parser's own wording.
    QVERIFY(answer.value("error").toString().startsWith("Malformed exportClubUsb JSON response: "));
    verifyNothingLeft(stub);
  }

  // Each id is first probed as it stands. A known crate id without tracks is then probed under the
  // id made from its display name, and a demo crate asked for alone is finally tried against the
  // whole library, "*". If that has tracks, an empty list is sent in its place. An id for which
  // nothing is found is sent unchanged.
  void playlistProbes_data() {
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("withTracks");  // playlists (or "*") the database has tracks in
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<int>("probes");
    const QString mainDemo = KavrelBindings::rekordboxPlaylistId(QStringLiteral("Main Room Demo Crate"));
    const QString peak = KavrelBindings::rekordboxPlaylistId(QStringLiteral("Peak-Time 128+ BPM"));
    QTest::newRow("none asked, none probed") << QStringList{} << QStringList{"*"} << QStringList{} << 0;
    // Three probes: the id itself misses, the id of "Main Room Demo Crate" misses, and "*" hits,
    // so the list goes out empty.
    QTest::newRow("bare demo crate over a library") << QStringList{"crate_demo_all"} << QStringList{"*"} << QStringList{} << 3;
    // Also three probes, but split differently: two for the demo crate and one for "rb_pl_x". The
    // library is not tried, because an empty list would drop the second id's meaning.
    QTest::newRow("bare demo crate with a second id")
        << QStringList{"crate_demo_all", "rb_pl_x"} << QStringList{"*"} << QStringList{"crate_demo_all", "rb_pl_x"} << 3;
    QTest::newRow("bare demo crate over an empty library") << QStringList{"crate_demo_all"} << QStringList{}
                                                           << QStringList{"crate_demo_all"} << 3;
    QTest::newRow("demo crate found by its name") << QStringList{"crate_demo_all"} << QStringList{mainDemo, "*"}
                                                  << QStringList{mainDemo} << 2;
    QTest::newRow("demo crate that is a playlist") << QStringList{"crate_demo_all"} << QStringList{"crate_demo_all"}
                                                   << QStringList{"crate_demo_all"} << 1;
    QTest::newRow("peak crate found by its name") << QStringList{"crate_peak_128"} << QStringList{peak} << QStringList{peak} << 2;
    // The peak crate has no library fallback: "*" has tracks here, yet the probing stops after two
    // and the id stays.
    QTest::newRow("peak crate not found") << QStringList{"crate_peak_128"} << QStringList{"*"} << QStringList{"crate_peak_128"}
                                          << 2;
    // An ordinary id costs one probe and is kept even without tracks, as "rb_pl_1" shows.
    QTest::newRow("other ids stay") << QStringList{"rb_pl_1", "rb_pl_2"} << QStringList{"rb_pl_2"}
                                    << QStringList{"rb_pl_1", "rb_pl_2"} << 2;
  }
  void playlistProbes() {
    QFETCH(QStringList, ids);
    QFETCH(QStringList, withTracks);
    ClubStub stub;
    for (const QString& p : withTracks) stub.hits(p, 3);
    stub.reply("export_club_usb_json", "{\"ok\":true}");
    const QVariantMap answer = clubBindings()->exportClubUsb(requestFor(db_, "/media/u/S", ids));
    QCOMPARE(answer.value("ok"), QVariant(true));
    QTEST(sentPlaylistIds(stub), "sent");
    // Counts the search calls in the stub's log, so an extra or repeated probe fails the row even
    // when the right ids are sent.
    QTEST(stub.count("crate_search("), "probes");
    verifyNothingLeft(stub);
  }

  // Compares the raw text because key order counts. The settings must keep the order they were
  // given in: a sorted map would put "jogLcdBrightness" ahead of "quantize". Transcoding and
  // verification come out true although the test sets neither.
  void requestKeysInOrder() {
    ClubStub stub;
    stub.reply("export_club_usb_json", "{\"ok\":true}");
    ClubUsbExportRequest r = requestFor(db_, "/media/u/S");
    r.includeStemEdits = true;
    r.targetProfile = QStringLiteral("universal_both");
    r.mySettings = {{"quantize", true}, {"waveformMode", "three_band"}, {"jogLcdBrightness", QVariant::fromValue<qint64>(4)}};
    clubBindings()->exportClubUsb(r);
    QCOMPARE(QString::fromStdString(stub.lastRequest()),
             QStringLiteral("{\"targetProfile\":\"universal_both\",\"playlistIds\":[],\"includeStemEdits\":true,"
                            "\"transcodeUnsupported\":true,\"mySettings\":{\"quantize\":true,\"waveformMode\":\"three_band\","
                            "\"jogLcdBrightness\":4},\"verifyAfterExport\":true}"));
    // With no settings the key is left out entirely, not sent as an empty object.
    r.mySettings.clear();
    clubBindings()->exportClubUsb(r);
    QVERIFY(!QString::fromStdString(stub.lastRequest()).contains("mySettings"));
  }

  // Values inside the engine's "report" object have to appear at the top level of the answer, next
  // to "status". Only known keys are lifted: "internalNote" must not get through.
  void reportKeysLifted() {
    for (const char* variant : {"club", "club_legacy"}) {
      ClubStub stub(variant);
      const char* reply = "{\"ok\":true,\"status\":\"committed\",\"report\":{\"trackCount\":3,\"pdbPath\":\"/m/PIONEER/rekordbox/export.pdb\","
                          "\"warnings\":[\"w\"],\"internalNote\":1}}";
      // The same reply is set under both export names, so the loop body need not know which one
      // the variant calls.
      stub.reply("export_club_usb_json", reply);
      stub.reply("export_cdj_usb_json", reply);
      const QVariantMap answer = clubBindings(variant)->exportClubUsb(requestFor(db_, "/media/u/S", {"rb_pl_1"}));
      QCOMPARE(answer.value("trackCount").toInt(), 3);
      QCOMPARE(answer.value("pdbPath").toString(), QStringLiteral("/m/PIONEER/rekordbox/export.pdb"));
      QCOMPARE(answer.value("warnings").toList(), QVariantList{"w"});
      QVERIFY(!answer.contains("internalNote"));
      QCOMPARE(answer.value("status").toString(), QStringLiteral("committed"));
      verifyNothingLeft(stub);
    }
    // The older export gets the handle and the root only: no probes, no request.
    ClubStub legacy("club_legacy");
    // "crate_demo_all" is used on purpose: with the current export it would set off probes.
    legacy.reply("export_cdj_usb_json", "{\"ok\":true}");
    clubBindings("club_legacy")->exportClubUsb(requestFor(db_, "/media/u/S", {"crate_demo_all"}));
    QVERIFY(legacy.logHas("export_cdj_usb(/media/u/S)"));
    QCOMPARE(legacy.lastRequest(), std::string());
  }

  // A "verifyReport" object takes the place of the whole reply. A reply with "ok" false and no
  // "passed" is filled up to a failed report: "passed" false, the requested profile, and a list of
  // errors. Anything else goes through as it came.
  void verificationNormalised_data() {
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QVariantMap>("expected");
    const QVariantMap report{{"passed", true}, {"verifiedTracks", 2}};
    QTest::newRow("report") << "club" << "{\"ok\":true,\"verifyReport\":{\"passed\":true,\"verifiedTracks\":2}}" << report;
    // A "passed" already in the reply stops the filling, so neither "errors" nor "targetProfile"
    // is added.
    QTest::newRow("passed kept although ok is false")
        << "club" << "{\"ok\":false,\"passed\":true,\"error\":\"x\"}"
        << QVariantMap{{"ok", false}, {"passed", true}, {"error", "x"}};
    // The single error text stays in "error" and also becomes the one entry of "errors".
    QTest::newRow("error") << "club" << "{\"ok\":false,\"error\":\"no PIONEER folder\"}"
                           << QVariantMap{{"ok", false}, {"error", "no PIONEER folder"}, {"passed", false},
                                          {"targetProfile", "denon_engine_dj"}, {"errors", QVariantList{"no PIONEER folder"}}};
    // A list that the engine supplied is kept, not replaced by the general text that the next row
    // expects.
    QTest::newRow("errors kept") << "club" << "{\"ok\":false,\"errors\":[\"a\",\"b\"]}"
                                 << QVariantMap{{"ok", false}, {"passed", false}, {"targetProfile", "denon_engine_dj"},
                                                {"errors", QVariantList{"a", "b"}}};
    QTest::newRow("no error text") << "club" << "{\"ok\":false}"
                                   << QVariantMap{{"ok", false}, {"passed", false}, {"targetProfile", "denon_engine_dj"},
                                                  {"errors", QVariantList{"Native USB verification failed"}}};
    QTest::newRow("other replies unchanged") << "club" << "{\"ok\":true}" << QVariantMap{{"ok", true}};
    // This variant has no verification export, so the reply set on the stub is never read and the
    // answer is the same error as without an engine.
    QTest::newRow("export absent") << "club_legacy" << "{\"ok\":true}"
                                   << QVariantMap{{"ok", false}, {"error", "engine_unavailable"}};
  }
  void verificationNormalised() {
    QFETCH(QString, variant);
    QFETCH(QString, reply);
    const QByteArray v = variant.toUtf8();
    ClubStub stub(v.constData());
    stub.reply("verify_club_usb_json", reply.toUtf8().constData());
    // The profile passed here is the one the filled-up rows expect back in "targetProfile".
    QTEST(clubBindings(v.constData())->verifyClubUsb("/media/u/S", "denon_engine_dj"), "expected");
    verifyNothingLeft(stub);
  }

  // A null reply leaves nothing to normalise, so the bindings build the failed report themselves,
  // with the profile taken from the argument.
  void nullVerificationIsAFullFailedReport() {
    ClubStub stub;
    stub.reply("verify_club_usb_json", nullptr);
    const QVariantMap answer = clubBindings()->verifyClubUsb("/media/u/S", "pioneer_dual_db");
    QCOMPARE(answer.value("errors").toList(), QVariantList{"Native verify returned null"});
    QCOMPARE(answer.value("passed"), QVariant(false));
    QCOMPARE(answer.value("targetProfile").toString(), QStringLiteral("pioneer_dual_db"));
    for (const char* key : {"verifiedTracks", "verifiedPlaylists", "verifiedHotCues", "verifiedStemEdits"})
      QCOMPARE(answer.value(key).toInt(), 0);
    QCOMPARE(answer.value("warnings").toList(), QVariantList{});
  }

  // The mount table is a file written by the test, so the result does not depend on what is
  // mounted on the machine that runs it.
  void usbVolumesOfTheMountTable() {
    QTemporaryDir d;
    const QString mountInfo = d.filePath("mountinfo");
    QFile f(mountInfo);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Writes one line in the kernel's mountinfo layout, where the fifth field is the mount point.
    // The other fields are the same for every line, so only the path can decide what is listed.
    auto line = [&](const char* point) {
      f.write(QByteArray("36 35 98:0 / ") + point + " rw,noatime master:1 - ext3 /dev/root rw\n");
    };
    // Kept are volumes directly under /media or /mnt, or one folder deeper under /media and
    // /run/media. System paths, the hidden folder, /mnt itself and the mount inside CLUB are
    // dropped. The table writes a space as the octal escape \040, which has to come back as "CLUB
    // STICK".
    for (const char* p : {"/", "/home", "/media/dj/CLUB\\040STICK", "/media/dj/.hidden", "/mnt/BOOTH", "/run/media/dj/EXFAT",
                          "/media/dj/CLUB/inner", "/mnt", "/media/Flat"})
      line(p);
    // Closing flushes the lines to disk before the bindings read the file by its path.
    f.close();
    const QString extra = d.filePath("stick");
    QVERIFY(QDir().mkpath(extra));
    ClubStub stub;
    // This reply is for one drive only; the plain export name below answers for all the others.
    stub.reply("inspect:/mnt/BOOTH", "{\"ok\":true,\"label\":\"BOOTH\"}");
    stub.reply("inspect_usb_drive_json", "{\"ok\":false,\"error\":\"statvfs failed\"}");
    // Extra roots are listed only if they exist, so "missing" must not appear among the roots.
    auto bindings = clubBindings("club", {extra, d.filePath("missing")}, mountInfo);
    // The order is not that of the table: /media/Flat was written last but comes first, as "F"
    // sorts before "d".
    const QStringList roots{"/media/Flat", "/media/dj/CLUB STICK", "/mnt/BOOTH", "/run/media/dj/EXFAT", extra};
    QCOMPARE(bindings->usbVolumeRoots(), roots);
    // A trailing slash must not keep a listed root from being recognised.
    QVERIFY(bindings->isMountedUsbRoot(extra + "/"));
    QVERIFY(!bindings->isMountedUsbRoot("/Volumes/KAVREL_CLUB"));
    const QList<QVariantMap> drives = bindings->inspectUsbDrives();
    // A drive whose inspection fails keeps its place with its error, so the drives line up with
    // the roots: index 2 is /mnt/BOOTH, index 0 is /media/Flat.
    QCOMPARE(drives.size(), roots.size());
    QCOMPARE(drives[2].value("label").toString(), QStringLiteral("BOOTH"));
    QCOMPARE(drives[0].value("error").toString(), QStringLiteral("statvfs failed"));
    verifyNothingLeft(stub);
    // Without the inspection export no drive is listed.
    ClubStub legacy("club_legacy");
    // The same table and extra folder are passed again, so roots are there to inspect and the
    // empty list comes from the absent export alone.
    QVERIFY(clubBindings("club_legacy", {extra}, mountInfo)->inspectUsbDrives().isEmpty());
  }
};

KAVREL_TEST_SUITE(ClubUsbBindingsTest)

}  // namespace kavrel::app::test

#include "bindings_test.moc"
