// Music discovery over real folders: a fake home with DJ-program exports, a playlist, project
// folders, stems, links and a link cycle (through the library tool, as the user's home), explicit
// roots and excluded folders in process, the text rules on a table of cases, mounted volumes from
// an injected mount table (and a real exFAT image when the test may mount one), and the import
// into a real library on the real engine.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <map>

#include <unistd.h>

#include "../library_tool_run.h"
#include "../../native_bindings/test_registry.h"
#include "../test_music_root.h"
#include "library/discovery/library_discovery_engine.h"
#include "support/mounted_image.h"

using namespace kavrel::app;
using ojson = nlohmann::ordered_json;

namespace library_discovery_test {

bool run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A 40-second mono tone made by sox (the format follows the extension).
void tone(const QString& path, int hz = 440) {
  QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
  QVERIFY2(run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"),
                                        QStringLiteral("1"), path, QStringLiteral("synth"), QStringLiteral("40"),
                                        QStringLiteral("sine"), QString::number(hz)}),
           qPrintable(path));
}

void writeText(const QString& path, const QByteArray& text) {
  QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile f(path);
  QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
  QCOMPARE(f.write(text), text.size());
}

void link(const QString& target, const QString& at) { QVERIFY2(QFile::link(target, at), qPrintable(at)); }

QString fileUrl(const QString& path) {
  return QStringLiteral("file://localhost") + QString::fromUtf8(QUrl::toPercentEncoding(path, "/"));
}

}  // namespace library_discovery_test

using namespace library_discovery_test;

class LibraryDiscoveryTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> dir_;
  QString d_;  // the fixture root
  QString home() const { return d_ + QStringLiteral("/home"); }

 private slots:
  void initTestCase() {
    dir_ = test::testMusicDir();
    d_ = QDir(dir_->path()).canonicalPath();
    const QString music = home() + QStringLiteral("/Music");
    // The same song in two formats of one folder: the AIFF file stays.
    tone(music + QStringLiteral("/Album/Artist A - Song.aiff"));
    QVERIFY(run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                           music + QStringLiteral("/Album/Artist A - Song.aiff"),
                                           music + QStringLiteral("/Album/Artist A - Song.mp3")}));
    // Stems, a link to them, a link back to the music folder and one to a file elsewhere.
    tone(music + QStringLiteral("/Stems/Artist S - Vocal.wav"));
    link(music + QStringLiteral("/Stems"), music + QStringLiteral("/Album/more"));
    link(music, music + QStringLiteral("/Album/loop"));
    tone(d_ + QStringLiteral("/outside/Artist F - Far Away.wav"));
    link(d_ + QStringLiteral("/outside/Artist F - Far Away.wav"), music + QStringLiteral("/Album/far.wav"));
    // A project folder stands for its final folder, whose latest version stays.
    tone(music + QStringLiteral("/Proj/Artist P - Sketch.wav"));
    tone(music + QStringLiteral("/Proj/Final/Artist P - Track v2.wav"));
    tone(music + QStringLiteral("/Proj/Final/Artist P - Track v3.wav"), 500);
    // FINAL/MASTER wins over FINAL, and a master folder's own sub-folders are not entered.
    tone(music + QStringLiteral("/Show/FINAL/MASTER/Artist M - Anthem.wav"));
    tone(music + QStringLiteral("/Show/FINAL/Artist M - Anthem Alt.wav"));
    tone(music + QStringLiteral("/Show/FINAL/MASTER/extra/Artist M - Extra.wav"));
    // A playlist naming files outside the music folder by relative paths.
    tone(d_ + QStringLiteral("/elsewhere/noinfo.wav"));
    tone(d_ + QStringLiteral("/elsewhere/track01.wav"));
    writeText(music + QStringLiteral("/Lists/party.m3u"),
              "#EXTM3U\n#EXTINF:\n../../../elsewhere/noinfo.wav\n#EXTINF:123,Artist X - Title Y\n"
              "../../../elsewhere/track01.wav\n");
    // The exports of rekordbox, VirtualDJ and Apple Music.
    tone(d_ + QStringLiteral("/elsewhere/My Song.wav"));
    tone(d_ + QStringLiteral("/elsewhere/vdj.wav"));
    tone(d_ + QStringLiteral("/elsewhere/apple.wav"));
    // A tagged tempo wins over the export's.
    tone(d_ + QStringLiteral("/elsewhere/tagged.wav"));
    QVERIFY(run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                           d_ + QStringLiteral("/elsewhere/tagged.wav"), d_ + QStringLiteral("/elsewhere/tagged.mp3")}));
    QVERIFY(QFile::remove(d_ + QStringLiteral("/elsewhere/tagged.wav")));
    QVERIFY(run(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), QStringLiteral("import sys; from mutagen.id3 import ID3, TBPM; t = ID3(); "
                                                      "t.add(TBPM(encoding=3, text=['128'])); t.save(sys.argv[1])"),
                 d_ + QStringLiteral("/elsewhere/tagged.mp3")}));
    writeText(home() + QStringLiteral("/Documents/rekordbox/rekordbox.xml"),
              ("<?xml version=\"1.0\"?><DJ_PLAYLISTS><COLLECTION Entries=\"2\">"
               "<TRACK TrackID=\"1\" Name=\"RB Title\" Artist=\"RB &amp; Artist\" AverageBpm=\"300.00\" Tonality=\"Am\" "
               "Location=\"" + fileUrl(d_ + QStringLiteral("/elsewhere/My Song.wav")) + "\"/>"
               "<TRACK TrackID=\"2\" Name=\"Gone\" Location=\"\"/>"
               "<TRACK TrackID=\"3\" AverageBpm=\"100.00\" Location=\"" + fileUrl(d_ + QStringLiteral("/elsewhere/tagged.mp3")) + "\"/>"
               "</COLLECTION>"
               "<PLAYLISTS><NODE><TRACK Key=\"1\"/></NODE></PLAYLISTS></DJ_PLAYLISTS>")
                  .toUtf8());
    writeText(home() + QStringLiteral("/Documents/VirtualDJ/database.xml"),
              ("<VirtualDJ_Database><Song FilePath=\"" + d_ + "/elsewhere/vdj.wav\" FileSize=\"1\">"
               "<Tags Author=\"VDJ Artist\" Title=\"VDJ Title\" Bpm=\"0.5\" /></Song></VirtualDJ_Database>")
                  .toUtf8());
    writeText(home() + QStringLiteral("/Music/Music/Library.xml"),
              ("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Tracks</key><dict><key>1</key><dict>"
               "<key>Name</key><string>Apple Title</string><key>Artist</key><string>Apple Artist</string>"
               "<key>BPM</key><integer>124</integer><key>Total Time</key><integer>180000</integer>"
               "<key>Location</key><string>" + fileUrl(d_ + QStringLiteral("/elsewhere/apple.wav")) +
               "</string></dict></dict></dict></plist>")
                  .toUtf8());
  }

  void defaultSourcesOfAHome() {
    const test::ToolRun r = test::runTool(home(), {QStringLiteral("discover")});
    QCOMPARE(r.code, 0);
    std::map<QString, ojson> byName;
    for (const ojson& e : r.out["entries"]) byName[QFileInfo(QString::fromStdString(e["path"].get<std::string>())).fileName()] = e;
    QStringList names;
    for (const auto& [name, e] : byName) names << name;
    QCOMPARE(names, (QStringList{"Artist A - Song.aiff", "Artist F - Far Away.wav", "Artist M - Anthem.wav",
                                 "Artist P - Track v3.wav", "My Song.wav", "apple.wav", "noinfo.wav", "tagged.mp3",
                                 "track01.wav", "vdj.wav"}));
    QCOMPARE(r.out["sourceSummaries"],
             ojson::parse(R"j(["Apple Music (1)", "Rekordbox (2)", "VirtualDJ (1)", "~/Music (6)"])j"));

    // The link's target is what is listed.
    QCOMPARE(QString::fromStdString(byName["Artist F - Far Away.wav"]["path"]), d_ + QStringLiteral("/outside/Artist F - Far Away.wav"));
    // Library values fill in what the tags lack; a tempo out of range is never taken.
    const ojson& rb = byName["My Song.wav"];
    QCOMPARE(rb["artist"], "RB & Artist");
    QCOMPARE(rb["title"], "RB Title");
    QVERIFY(rb["bpm"].is_null());
    QCOMPARE(rb["camelotKey"], "08A");
    QCOMPARE(byName["vdj.wav"]["bpm"], 120.0);
    QCOMPARE(byName["tagged.mp3"]["bpm"], 128.0);
    QCOMPARE(byName["vdj.wav"]["artist"], "VDJ Artist");
    QCOMPARE(byName["apple.wav"]["bpm"], 124.0);
    QCOMPARE(byName["apple.wav"]["title"], "Apple Title");
    // The file's own duration wins over the export's.
    QCOMPARE(byName["apple.wav"]["durationS"], 40.0);
    // The playlist: its EXTINF names the second file; a bare "#EXTINF:" names nothing.
    QCOMPARE(byName["track01.wav"]["artist"], "Artist X");
    QCOMPARE(byName["track01.wav"]["title"], "Title Y");
    QVERIFY(byName["noinfo.wav"]["artist"] != "Artist X");
    QCOMPARE(r.out["playlistPaths"],
             (ojson{{"party", {(d_ + "/elsewhere/noinfo.wav").toStdString(), (d_ + "/elsewhere/track01.wav").toStdString()}}}));
    // Every field is written, absent ones as null.
    QCOMPARE(rb.size(), std::size_t(12));
    QVERIFY(rb["sampleCategory"].is_null());
  }

  void explicitRootsReplaceTheDefaultSources() {
    const QString list = d_ + QStringLiteral("/lists/list.m3u");
    writeText(list, "../elsewhere/vdj.wav\n../elsewhere/apple.wav\n../elsewhere/My Song.wav\nnot-audio.txt\n");
    DiscoveryRequest request;
    request.home = home();
    request.explicitRoots = QStringList{d_ + QStringLiteral("/outside/Artist F - Far Away.wav"), list,
                                        home() + QStringLiteral("/Music/Proj/")};
    const LibraryDiscoveryScanResult result = LibraryDiscoveryEngine::discoverMusic(request);
    QCOMPARE(result.entries.size(), std::size_t(5));
    QCOMPARE(result.entries.front().path, d_ + QStringLiteral("/outside/Artist F - Far Away.wav"));
    QCOMPARE(result.sourceSummaries, (QStringList{"list.m3u (3)", "Proj (1)"}));
    QCOMPARE(result.playlistPaths.size(), std::size_t(1));
    QCOMPARE(result.playlistPaths.front().first, QStringLiteral("list"));
  }

  void excludedFoldersCoverTheirTreeOnly() {
    const QString root = d_ + QStringLiteral("/excl/Music");
    tone(root + QStringLiteral("/Old/Artist O - Gone.wav"));
    tone(root + QStringLiteral("/Old Skool/Artist O - Kept.wav"));
    DiscoveryRequest request;
    request.explicitRoots = QStringList{root};
    // "/" would exclude everything and is dropped.
    request.excludedFolders = {QStringLiteral("/"), root + QStringLiteral("/Old")};
    const LibraryDiscoveryScanResult result = LibraryDiscoveryEngine::discoverMusic(request);
    QCOMPARE(result.entries.size(), std::size_t(1));
    QCOMPARE(QFileInfo(result.entries.front().path).fileName(), QStringLiteral("Artist O - Kept.wav"));
  }

  // Links out of the music folder: a folder elsewhere is followed, once however many links lead
  // to it; the kernel's process, device and system views (a tmpfs inside /dev among them) are
  // never entered, so nothing of the rest of the machine comes in through /proc/<pid>/root.
  void linksLeadOutOnceAndNeverIntoTheKernel() {
    const QString root = d_ + QStringLiteral("/linked/Music");
    const QString away = d_ + QStringLiteral("/linked/Drive/Sets");
    tone(root + QStringLiteral("/Artist L - Here.wav"));
    tone(away + QStringLiteral("/Artist E - Away.wav"));
    for (const char* kernel : {"/proc", "/sys", "/dev", "/dev/shm"})
      link(QLatin1String(kernel), root + QStringLiteral("/kernel") + QString::fromLatin1(kernel).replace(u'/', u'_'));
    link(away, root + QStringLiteral("/drive"));
    link(away, root + QStringLiteral("/drive again"));
    link(root, away + QStringLiteral("/back"));
    link(away, away + QStringLiteral("/self"));
    DiscoveryRequest request;
    request.explicitRoots = QStringList{root};
    request.control = std::make_shared<DiscoveryRunControl>();
    const LibraryDiscoveryScanResult result = LibraryDiscoveryEngine::discoverMusic(request);
    QStringList found;
    for (const DiscoveredAudioEntry& e : result.entries) found << e.path;
    found.sort();
    QCOMPARE(found, (QStringList{away + QStringLiteral("/Artist E - Away.wav"), root + QStringLiteral("/Artist L - Here.wav")}));
    // Each folder listed once: the music folder's 7 children and the drive folder's 3.
    QCOMPARE(request.control->listedEntries.load(), std::int64_t(10));
    // The kernel's folders given as roots of their own are not walked either.
    DiscoveryRequest kernel;
    kernel.explicitRoots = QStringList{QStringLiteral("/proc"), QStringLiteral("/sys/"), root + QStringLiteral("/kernel_dev_shm")};
    kernel.control = std::make_shared<DiscoveryRunControl>();
    QVERIFY(LibraryDiscoveryEngine::discoverMusic(kernel).entries.empty());
    QCOMPARE(kernel.control->listedEntries.load(), std::int64_t(0));
  }

  void textRules_data() {
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("file url") << "url" << "file://localhost/Users/me/My%20Song.mp3" << "/Users/me/My Song.mp3";
    QTest::newRow("file url without host") << "url" << " file:///music/a%C3%A9.mp3 " << "/music/aé.mp3";
    QTest::newRow("drive letter") << "url" << "C:\\Music\\a.mp3" << "C:\\Music\\a.mp3";
    QTest::newRow("relative") << "url" << "sub/a.mp3" << "/base/sub/a.mp3";
    QTest::newRow("relative above") << "url" << "../up/a.mp3" << "/up/a.mp3";
    QTest::newRow("bad escape stays") << "url" << "/m/100%.mp3" << "/m/100%.mp3";
    QTest::newRow("unescape order") << "xml" << "A &amp;lt; B &quot;x&quot; &apos;y&apos; &#38; &gt;" << "A < B \"x\" 'y' & >";
    QTest::newRow("mix label") << "mix" << "Song (Extended Mix) [Clean]" << "Extended Mix";
    QTest::newRow("remix in brackets") << "mix" << "Song [Someone VIP]" << "Someone VIP";
    QTest::newRow("no label") << "mix" << "Song (feat. Other)" << "Original";
    QTest::newRow("sample pack") << "sample" << "/Users/me/Splice/kick.wav" << "true";
    QTest::newRow("stem folder") << "sample" << "/m/Song_stems_v2/vocals.wav" << "true";
    QTest::newRow("audiobook") << "sample" << "/m/book.m4b" << "true";
    QTest::newRow("loopmasters prefix") << "sample" << "/m/loopmasters_pack/a.wav" << "true";
    QTest::newRow("a song") << "sample" << "/Users/me/Music/Artist - Song.mp3" << "false";
  }
  void textRules() {
    QFETCH(QString, rule);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QString got;
    if (rule == u"url") got = LibraryDiscoveryEngine::_decodeFileUrlOrRelative(input, QStringLiteral("/base"));
    if (rule == u"xml") got = LibraryDiscoveryEngine::_xmlUnescape(input);
    if (rule == u"mix") got = LibraryDiscoveryEngine::extractMixVersion(input);
    if (rule == u"sample") got = LibraryDiscoveryEngine::isLikelySampleOrSystemAudioPath(input) ? "true" : "false";
    QCOMPARE(got, expected);
  }

  void volumesFromTheMountTable() {
    const QString v = d_ + QStringLiteral("/vol");
    const QStringList mounts{v + "/media/dj/USB STICK", v + "/media/dj/.hidden", v + "/media/dj/Time Machine Backups",
                             v + "/mnt/beta", v + "/mnt/Alpha", v + "/run/media/dj/Zed"};
    for (const QString& m : mounts) QVERIFY(QDir().mkpath(m));
    QByteArray table = "22 1 0:21 / /proc rw - proc proc rw\n";
    for (const QString& m : mounts + QStringList{v + "/mnt/Unplugged", v + "/mnt/Alpha/inner"})
      table += "40 1 8:1 / " + QString(m).replace(u' ', QStringLiteral("\\040")).toUtf8() + " rw - exfat /dev/sdb1 rw\n";
    writeText(v + QStringLiteral("/mountinfo"), table);
    ExternalVolumeSource source;
    source.mountInfoPath = v + QStringLiteral("/mountinfo");
    source.roots = {{v + "/media", 1, 2}, {v + "/run/media", 2, 2}, {v + "/mnt", 1, 1}};
    std::vector<ExternalMusicVolume> want{{"Alpha", v + "/mnt/Alpha"},
                                          {"USB STICK", v + "/media/dj/USB STICK"},
                                          {"Zed", v + "/run/media/dj/Zed"},
                                          {"beta", v + "/mnt/beta"}};
    QVERIFY(LibraryDiscoveryEngine::detectExternalMusicVolumes(source) == want);

    // The asynchronous form fills the cache, and answers from it while it is fresh.
    auto first = LibraryDiscoveryEngine::detectExternalMusicVolumesAsync(source);
    first.waitForFinished();
    QVERIFY(first.result() == want);
    QVERIFY(LibraryDiscoveryEngine::cachedExternalMusicVolumes() == want);
    QVERIFY(QDir(v + "/mnt/beta").removeRecursively());
    auto second = LibraryDiscoveryEngine::detectExternalMusicVolumesAsync(source);
    second.waitForFinished();
    QVERIFY(second.result() == want);

    // A volume's music is walked under its label.
    tone(v + QStringLiteral("/mnt/Alpha/Crates/Artist V - On Drive.wav"));
    DiscoveryRequest request;
    request.home = QString();
    request.includeExternalVolumes = true;
    request.volumes = source;
    QCOMPARE(LibraryDiscoveryEngine::discoverMusic(request).sourceSummaries, QStringList{"SSD: Alpha (1)"});
  }

  void mountedExfatImageIsListed() {
    const QString v = d_ + QStringLiteral("/exfat");
    const QString point = v + QStringLiteral("/media/dj/DJSTICK");
    QVERIFY(QDir().mkpath(v));
    kavrel::test_support::MountedImage stick(kavrel::test_support::Fs::exfat, v.toStdString(), 8 << 20);
    stick.label("DJSTICK").at(point.toStdString());
    const std::string why = stick.mount();
    if (!why.empty()) QSKIP(why.c_str());
    ExternalVolumeSource source;
    source.roots = {{v + "/media", 1, 2}};
    const std::vector<ExternalMusicVolume> found = LibraryDiscoveryEngine::detectExternalMusicVolumes(source);
    QVERIFY(found == (std::vector<ExternalMusicVolume>{{"DJSTICK", point}}));
  }

  void importIntoARealLibrary() {
    const QString catalog = d_ + QStringLiteral("/library/library_catalog.json");
    const QString music = d_ + QStringLiteral("/import/Music");
    tone(music + QStringLiteral("/Artist I - One.wav"));
    tone(music + QStringLiteral("/Artist I - Two.wav"), 300);
    const test::ToolRun first = test::runTool(home(), {"import", "--catalog", catalog, music});
    QCOMPARE(first.code, 0);
    QCOMPARE(first.out["newSongs"], 2);
    QCOMPARE(first.out["libraryCount"], 2);
    QCOMPARE(first.out["status"], "Discovered 2 songs — Ready to mix");
    QFile file(catalog);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const ojson saved = ojson::parse(file.readAll().toStdString());
    const ojson& tracks = saved["tracks"];
    QCOMPARE(tracks.size(), std::size_t(2));
    static const QRegularExpression id(QStringLiteral("^lib_[0-9]+_[0-9]+$"));
    for (const ojson& t : tracks) QVERIFY(id.match(QString::fromStdString(t["id"])).hasMatch());
    // The last found is first, one millisecond newer than the one before.
    QVERIFY(QString::fromStdString(tracks[0]["id"]).endsWith("_1"));
    QCOMPARE(tracks[0]["addedEpochMs"].get<std::int64_t>(), tracks[1]["addedEpochMs"].get<std::int64_t>() + 1);
    QVERIFY(QFileInfo::exists(d_ + QStringLiteral("/library/kavrel_library.db")));

    const test::ToolRun second = test::runTool(home(), {"import", "--catalog", catalog, music});
    QCOMPARE(second.code, 0);
    QCOMPARE(second.out["newSongs"], 0);
    QCOMPARE(second.out["status"], "Scan complete (2 songs ready)");

    // A folder picked twice is watched once.
    for (int i = 0; i < 2; ++i) QCOMPARE(test::runTool(home(), {"import", "--catalog", catalog, "--pick", music}).code, 0);
    QFile again(catalog);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(ojson::parse(again.readAll().toStdString())["watchedFolders"], (ojson{music.toStdString()}));
  }

  // Songs in a folder named tmp below the music folder: the walk does not enter it, and the
  // tool's answer names that folder and the rule, whether the music folder is imported or picked;
  // picking the tmp folder itself names the rule too, not short samples.
  void theToolNamesAFolderTheRuleLeavesOut() {
    // A library of its own: the suite's holds the songs of the tests before.
    const QString catalog = d_ + QStringLiteral("/rule/library/library_catalog.json");
    QVERIFY(QDir().mkpath(QFileInfo(catalog).absolutePath()));
    const QString music = d_ + QStringLiteral("/rule/Music");
    tone(music + QStringLiteral("/tmp/Artist T - One.wav"));
    tone(music + QStringLiteral("/tmp/Artist T - Two.wav"));
    const QString why = QStringLiteral("2 files left out: they lie below %1/tmp, and files below a folder named tmp count as "
                                       "studio or work material")
                            .arg(music);
    const test::ToolRun scan = test::runTool(home(), {"import", "--catalog", catalog, music});
    QCOMPARE(scan.code, 0);
    QCOMPARE(scan.out["newSongs"], 0);
    QCOMPARE(QString::fromStdString(scan.out["status"]), QStringLiteral("Scan complete (0 songs ready) · ") + why);
    for (const QString& picked : {music, music + QStringLiteral("/tmp")}) {
      const test::ToolRun pick = test::runTool(home(), {"import", "--catalog", catalog, "--pick", picked});
      QCOMPARE(pick.code, 0);
      QCOMPARE(pick.out["libraryCount"], 0);
      QCOMPARE(QString::fromStdString(pick.out["status"]), QStringLiteral("No music tracks imported — ") + why);
    }
  }

  // Songs a folder below the pruned one (Music/tmp/Album) are named too, counted without being
  // read; a path picked relative to the folder the tool runs in is made absolute and clean first,
  // so "../" names no folder of the rule.
  void theRuleCountsBelowThePrunedFolderAndReadsCleanPaths() {
    const QString catalog = d_ + QStringLiteral("/below/library/library_catalog.json");
    QVERIFY(QDir().mkpath(QFileInfo(catalog).absolutePath()));
    const QString music = d_ + QStringLiteral("/below/Music");
    tone(music + QStringLiteral("/tmp/Album/Artist U - One.wav"));
    tone(music + QStringLiteral("/tmp/Album/Artist U - Two.wav"));
    const test::ToolRun scan = test::runTool(home(), {"import", "--catalog", catalog, music});
    QCOMPARE(scan.code, 0);
    QCOMPARE(QString::fromStdString(scan.out["status"]),
             QStringLiteral("Scan complete (0 songs ready) · 2 files left out: they lie below %1/tmp, and files below a folder "
                            "named tmp count as studio or work material")
                 .arg(music));
    tone(music + QStringLiteral("/Artist V - Picked.wav"));
    QVERIFY(QDir().mkpath(music + QStringLiteral("/Sets")));
    const test::ToolRun pick =
        test::runTool(home(), {"import", "--catalog", catalog, "--pick", "../Artist V - Picked.wav"}, music + QStringLiteral("/Sets"));
    QCOMPARE(pick.code, 0);
    QCOMPARE(pick.out["newSongs"], 1);
    QCOMPARE(pick.out["libraryCount"], 1);
    QFile saved(catalog);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(test::catalogTrackPaths(saved.readAll()), QStringList{music + QStringLiteral("/Artist V - Picked.wav")});
  }

  // A file picked below a folder named work, which the library's read and save would drop: the
  // import takes nothing in, the status names the folder, and the library is as it was.
  void aFilePickedBelowAStudioFolderIsNotImported() {
    const QString picked = d_ + QStringLiteral("/picks/work/promo/Artist W - Promo.wav");
    tone(picked);
    const QString catalog = d_ + QStringLiteral("/picks-library/library_catalog.json");
    const test::ToolRun run = test::runTool(home(), {"import", "--catalog", catalog, "--pick", picked});
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out["newSongs"], 0);
    QCOMPARE(run.out["libraryCount"], 0);
    QCOMPARE(QString::fromStdString(run.out["status"].get<std::string>()),
             QStringLiteral("No music tracks imported — 1 file left out: it lies below %1/picks/work, and files below a folder "
                            "named work count as studio or work material")
                 .arg(d_));
    QFile saved(catalog);
    QVERIFY(!saved.exists() || (saved.open(QIODevice::ReadOnly) && test::catalogTrackPaths(saved.readAll()).isEmpty()));
  }

  void badToolInput() {
    QCOMPARE(test::runTool(home(), {"discover", "--nope"}).code, 2);
    QCOMPARE(test::runTool(home(), {"import", d_}).code, 2);
    QCOMPARE(test::runTool(home(), {"import", "--catalog", d_ + "/x.json", "--pick"}).code, 2);
  }
};

KAVREL_TEST_SUITE(LibraryDiscoveryTest)
#include "library_discovery_test.moc"
