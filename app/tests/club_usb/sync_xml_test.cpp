// The sync XML document line for line, checked by xmllint and imported into a real library
// database of the engine, whose playlist ids must be the ones the app derives from crate names.
#include <QProcess>
#include <QtTest>

#include <cmath>

#include "club_support.h"
#include "crates/club_usb/club_usb_sync_xml.h"
#include "ffi/ffi_json.h"
#include "real_engine_loader.h"
#include "test_registry.h"

namespace kavrel::app::test {

namespace {

// Crates without tracks must still appear as playlists, so this list goes with an empty library.
const std::vector<ClubCrateCollection> kEmptyCrates{{"crate_demo_all", "Main Room Crate", {}},
                                                    {"crate_peak_128", "Peak-Time 128+ BPM", {}}};

// Takes the place of the default path conversion, so the expected text is the same on each machine
// and needs no real files.
QString location(const QString& path) { return QStringLiteral("/abs") + path; }

}  // namespace

class ClubUsbSyncXmlTest : public QObject {
  Q_OBJECT

 private slots:
  void numbersAndEscapes_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    QTest::newRow("three decimals") << 245.5 << 3 << "245.500";
    // Rounding carries into the whole part: 127.996 with two decimals becomes 128.00, not 127.100
    // or a cut-off 127.99.
    QTest::newRow("two decimals") << 127.996 << 2 << "128.00";
    QTest::newRow("negative") << -1.0 << 3 << "-1.000";
    QTest::newRow("not a number") << std::nan("") << 2 << "NaN";
    // This row and the next mark the border between the two notations: below 1e21 the number is
    // written out with its decimals, from 1e21 on in exponent form, where the number of decimals
    // plays no part.
    QTest::newRow("just below 1e21") << 9.99e20 << 2 << "999000000000000000000.00";
    QTest::newRow("1e21") << 1e21 << 2 << "1e+21";
    QTest::newRow("beyond") << -2.5e22 << 3 << "-2.5e+22";
  }
  void numbersAndEscapes() {
    QFETCH(double, value);
    QFETCH(int, decimals);
    QTEST(clubUsbFixedNumber(value, decimals), "text");
    // The input ends in text that already looks escaped. Its ampersand must be escaped once more,
    // or a reader would get back a bare ampersand instead of the original five characters.
    QCOMPARE(clubUsbXmlEscape(QStringLiteral("R&B \"Mix\" 'Live' <1> &amp;")),
             QStringLiteral("R&amp;B &quot;Mix&quot; &apos;Live&apos; &lt;1&gt; &amp;amp;"));
  }

  // With no tracks the collection is still written with a count of 0, and the root node counts the
  // crates, here 2.
  void emptyLibrary() {
    QCOMPARE(buildClubUsbSyncXml({}, kEmptyCrates, location),
             QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<DJ_PLAYLISTS Version=\"1.0.0\">\n"
                            "  <PRODUCT Name=\"KavrelDJ\" Version=\"1.0.0\" Company=\"KavrelDJ\"/>\n"
                            "  <COLLECTION Entries=\"0\">\n"
                            "  </COLLECTION>\n"
                            "  <PLAYLISTS>\n"
                            "    <NODE Type=\"0\" Name=\"ROOT\" Count=\"2\">\n"
                            "      <NODE Type=\"1\" Name=\"Main Room Crate\" KeyType=\"0\" Entries=\"0\">\n"
                            "      </NODE>\n"
                            "      <NODE Type=\"1\" Name=\"Peak-Time 128+ BPM\" KeyType=\"0\" Entries=\"0\">\n"
                            "      </NODE>\n"
                            "    </NODE>\n"
                            "  </PLAYLISTS>\n"
                            "</DJ_PLAYLISTS>\n"));
  }

  // The first track covers what needs care: markup characters, an unusable tempo, an empty pad and
  // more cues than are written. The second has hardly more than a tempo and a path, which shows
  // the defaults.
  void tracksAndCrates() {
    KavrelTrack a;
    a.id = "t_a";
    a.title = "Night <Drive>";
    a.artist = "A & B";
    a.genre = "House";
    a.bpm = std::nan("");
    a.durationS = 245.5;
    a.camelotKey = "08A";
    a.assetPath = "/m/a.wav";
    // Twelve pads 1.25 s apart, with -1 marking the third as empty. Pad 4 has index 3 and lies at
    // 3.750 s, pad 8 has index 7 and lies at 8.750 s; pads 9 to 12 must not appear.
    for (int i = 0; i < 12; ++i) a.cuePointsS.push_back(i == 2 ? -1.0 : i * 1.25);
    KavrelTrack b;
    b.id = "t_b";
    b.bpm = 128;
    b.assetPath = "/m/b.wav";
    const std::vector<ClubCrateCollection> crates{{"c1", "Drum & Bass 'Night'", {"t_a", "t_b"}}};
    const QStringList lines = buildClubUsbSyncXml({a, b}, crates, location).split('\n');
    // The lines below are picked by position. Track t_a takes nine, its opening line, seven cues
    // and its closing line, so t_b starts at index 13.
    QCOMPARE(lines.size(), 27);  // 26 lines and the empty text after the last line feed
    QCOMPARE(lines[3], QStringLiteral("  <COLLECTION Entries=\"2\">"));
    // Without a usable tempo: "0.00" and no tempo element (the importer would drop the track).
    QCOMPARE(lines[4], QStringLiteral("    <TRACK TrackID=\"t_a\" Name=\"Night &lt;Drive&gt;\" Artist=\"A &amp; B\" Genre=\"House\" "
                                      "TotalTime=\"245.500\" SampleRate=\"44100\" AverageBpm=\"0.00\" Tonality=\"08A\" "
                                      "Location=\"/abs/m/a.wav\">"));
    QCOMPARE(lines[5], QStringLiteral("      <POSITION_MARK Name=\"Cue 1\" Type=\"0\" Start=\"0.000\" Num=\"0\" Red=\"0\" Green=\"229\" Blue=\"255\"/>"));
    // The empty third pad is left out; the eighth is the last written.
    QCOMPARE(lines[7], QStringLiteral("      <POSITION_MARK Name=\"Cue 4\" Type=\"0\" Start=\"3.750\" Num=\"3\" Red=\"0\" Green=\"229\" Blue=\"255\"/>"));
    // Cue 8 stands at index 11 rather than 12 because the empty pad has no line, yet it keeps its
    // own name and number. A pad must not move up when one before it is empty.
    QCOMPARE(lines[11], QStringLiteral("      <POSITION_MARK Name=\"Cue 8\" Type=\"0\" Start=\"8.750\" Num=\"7\" Red=\"0\" Green=\"229\" Blue=\"255\"/>"));
    QCOMPARE(lines[12], QStringLiteral("    </TRACK>"));
    QCOMPARE(lines[13], QStringLiteral("    <TRACK TrackID=\"t_b\" Name=\"\" Artist=\"\" Genre=\"\" TotalTime=\"0.000\" SampleRate=\"44100\" "
                                       "AverageBpm=\"128.00\" Tonality=\"\" Location=\"/abs/m/b.wav\">"));
    // A usable tempo gives both the attribute and this element; t_b has no cues, so its closing
    // line follows directly.
    QCOMPARE(lines[14], QStringLiteral("      <TEMPO Inizio=\"0.000\" Bpm=\"128.00\" Metro=\"4/4\" Battito=\"1\"/>"));
    QCOMPARE(lines[15], QStringLiteral("    </TRACK>"));
    QCOMPARE(lines[18], QStringLiteral("    <NODE Type=\"0\" Name=\"ROOT\" Count=\"1\">"));
    QCOMPARE(lines[19], QStringLiteral("      <NODE Type=\"1\" Name=\"Drum &amp; Bass &apos;Night&apos;\" KeyType=\"0\" Entries=\"2\">"));
    // The playlist refers to its tracks by the same id as TrackID in the collection; title and
    // path are not repeated.
    QCOMPARE(lines[20], QStringLiteral("        <TRACK Key=\"t_a\"/>"));
    QCOMPARE(lines[25], QStringLiteral("</DJ_PLAYLISTS>"));
  }

  void fingerprint() {
    KavrelTrack a;
    a.id = "a";
    a.assetPath = "/m/a.wav";
    KavrelTrack b = a;
    b.id = "b";
    b.assetPath = "/m/b.wav";
    const std::vector<ClubCrateCollection> crates{{"c1", "One", {"a", "b"}}, {"c2", "Two", {}}};
    // The parts are the number of tracks, the number of crates, each track as id@path, and each
    // crate with its track ids. A crate without tracks keeps its place as "c2=". The crate names,
    // One and Two, are not in it.
    QCOMPARE(clubUsbCrateFingerprint({a, b}, crates), QStringLiteral("2:2:a@/m/a.wav,b@/m/b.wav:c1=a|b;c2="));
    KavrelTrack moved = b;
    // A file that moved must change the fingerprint even though ids, counts and crates stay as
    // they were.
    moved.assetPath = "/n/b.wav";
    QVERIFY(clubUsbCrateFingerprint({a, moved}, crates) != clubUsbCrateFingerprint({a, b}, crates));
  }

  // The document passes xmllint and the real engine imports it, naming each playlist as the app
  // names it.
  void importsIntoARealDatabase() {
    QTemporaryDir dir;
    QStringList files;
    for (const char* name : {"a.wav", "b.wav"}) {
      files << dir.filePath(QLatin1String(name));
      QCOMPARE(QProcess::execute("sox", {"-n", "-r", "44100", "-c", "2", files.back(), "synth", "1", "sine", "440"}), 0);
    }
    KavrelTrack a;
    a.id = "t_a";
    a.title = "Night & Day";
    a.artist = "Kavrel";
    // The two tracks have the two kinds of unusable tempo, not a number here and zero below. Both
    // must survive the import, which the count of 2 at the end shows.
    a.bpm = std::nan("");
    a.durationS = 245.5;
    a.assetPath = files[0];
    // The second pad is empty. The cues that get written end at 7 * 0.05 = 0.35 s, inside the
    // one-second file.
    for (int i = 0; i < 12; ++i) a.cuePointsS.push_back(i == 1 ? -1.0 : i * 0.05);
    KavrelTrack b;
    b.id = "t_b";
    b.title = "Peak";
    b.bpm = 0;
    b.durationS = 1;
    b.assetPath = files[1];
    const QString crateName = QStringLiteral("Drum & Bass 'Night'");
    const std::vector<ClubCrateCollection> crates{{"c1", crateName, {"t_a", "t_b"}}, {"c2", "Empty", {}}};
    const QString xml = dir.filePath("sync.xml");
    QFile f(xml);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Called without a location function, so the default one turns the real file paths into what
    // the importer reads.
    f.write(buildClubUsbSyncXml({a, b}, crates).toUtf8());
    // Closing writes out what is still buffered; xmllint and the engine read the file by its path.
    f.close();
    QCOMPARE(QProcess::execute("xmllint", {"--noout", xml}), 0);

    KavrelBindingsOptions options;
    options.nativeLoader = realEngineLoader();
    KavrelBindings bindings(std::move(options));
    QVERIFY(bindings.engineTable() != nullptr);
    const QString db = dir.filePath("crate.db");
    const QVariantMap imported = bindings.crateImportFile(db, xml, QStringLiteral("rekordbox"));
    QVERIFY2(imported.value("ok").toBool(), qPrintable(imported.value("error").toString()));

    const NativeEngineTable& t = *bindings.engineTable();
    void* handle = nullptr;
    QCOMPARE(t.crate_open(db.toUtf8().constData(), &handle), 0);
    // The app derives the id from the plain crate name, with its ampersand and apostrophes. The
    // search can find the tracks only if the importer undid the escaping and came to the same id.
    const QByteArray query =
        "{\"text\":\"\",\"playlistId\":\"" + KavrelBindings::rekordboxPlaylistId(crateName).toUtf8() + "\",\"limit\":10,\"offset\":0}";
    // The reply is given the engine's own free function, since the text was allocated on the
    // engine's side.
    NativeReply reply(t.crate_search_json(handle, query.constData()), t.free_string);
    const QVariantMap found = decodeFfiJsonMap(reply.bytes(), "search");
    t.crate_close(handle);
    QVERIFY2(found.value("count").toInt() == 2, reply.bytes().constData());
  }
};

KAVREL_TEST_SUITE(ClubUsbSyncXmlTest)

}  // namespace kavrel::app::test

#include "sync_xml_test.moc"
