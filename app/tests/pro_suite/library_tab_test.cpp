// The suite's library and history tab in a home folder of its own: sox-made recordings with the
// newest four listed and played on deck D, setlist and backup files with their status lines,
// relocation taking the folder as typed, the LAN server answering on loopback and shared on the
// network only while its pill is lit, and the overlay card's tags, colour and metadata overrides.
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>

#include "controller/controller_catalog.h"
#include "crates/tools/pro_library_edit_service.h"
#include "support/run_process.h"
#include "suite_rig.h"

using namespace kavrel::app;
using kavrel::app::test::ProDjSuiteDialog;
using kavrel::app::test::SuiteRig;
using kavrel::app::test::SuiteSlider;
using kavrel::widgets::ProSuiteField;

namespace pro_suite_library_test {

// Cuts the path out of a status line: "Library backup saved: /x/b.json" gives "/x/b.json". Any
// other status gives an empty string, so the caller's next check fails and prints the real
// message.
QString statusPath(const QString& status, const QString& prefix) {
  return status.startsWith(prefix) ? status.mid(prefix.size()) : QString();
}

// The local address of the TCP socket listening on `port` (ss reads the kernel's table).
QString listening(int port) {
  const auto ss = kavrel::test_support::run({"ss", "-Hltn", "sport = :" + std::to_string(port)});
  const QStringList fields = QString::fromStdString(ss.output).simplified().split(QLatin1Char(' '));
  return fields.size() > 3 ? fields[3].section(QLatin1Char(':'), 0, -2) : QString();
}

// Each slot opens tab 6 on a fresh rig and reaches the edit service through the rig's controller.
// Pills drive the service; the outcome is then read from its statusMessage or overlays, from files
// on disk, and from the lines the tab shows.
class ProSuiteLibraryTabTest : public QObject {
  Q_OBJECT
 private slots:
  void recordedMixes() {
    if (QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty()) QSKIP("sox is not installed");
    SuiteRig rig;
    const QString folder = rig.home.root() + QStringLiteral("/.kavreldj/recordings");
    QVERIFY(QDir().mkpath(folder));
    // Files made within moments of each other could share a modification time, so each gets its
    // own, a minute apart. mix_7 is 420 seconds after the base and thus the newest, and starting a
    // day back keeps all of them in the past.
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    for (int i = 0; i < 8; ++i) {
      const QString path = folder + QStringLiteral("/mix_%1.wav").arg(i);
      const auto made = kavrel::test_support::run({"sox", "-n", "-r", "8000", "-c", "1", path.toStdString(), "synth", "0.1", "sine", "440"});
      QVERIFY2(made.status == 0, made.output.c_str());
      QFile f(path);
      // setFileTime needs an open file. ReadWrite is used because WriteOnly alone would truncate
      // the recording.
      QVERIFY(f.open(QIODevice::ReadWrite) && f.setFileTime(base.addSecs(60 * i), QFileDevice::FileModificationTime));
    }
    ProLibraryEditService& lib = ProLibraryEditService::of(*rig.controller);
    lib.setRecordingGainLinear(3);
    rig.open(6);
    QVERIFY(rig.lines().contains(QStringLiteral("Recorded Mixes (8)")));
    // The slider ends at 2; the text tells the true gain.
    QCOMPARE(rig.sliderText(QStringLiteral("RECORDING GAIN")), QStringLiteral("300%"));
    QStringList rows;
    for (const QString& l : rig.lines())
      if (l.startsWith(QStringLiteral("mix_"))) rows << l;
    QCOMPARE(rows, QStringList({"mix_7.wav", "mix_6.wav", "mix_5.wav", "mix_4.wav"}));

    // The label occurs once per row, so pills() is needed instead of pill(). The order follows the
    // rows, which makes play[1] the pill of mix_6.wav.
    const QList<SuitePill*> play = rig.pills(QStringLiteral("PLAY"));
    QCOMPARE(play.size(), 4);
    rig.press(play[1]);
    // Fetched again rather than reusing `play`, so the check does not depend on the old pills
    // surviving the refresh after the press.
    const QList<SuitePill*> after = rig.pills(QStringLiteral("PLAY"));
    QCOMPARE(after.size(), 4);
    for (int i = 0; i < 4; ++i) QCOMPARE(after[i]->active(), i == 1);
    // No deck was chosen in the dialog, yet the mix goes to deck D.
    const KavrelDeckState& d = rig.controller->deck(KavrelDeckId::d);
    // Must come before the dereferences below: a failed QVERIFY leaves the slot while the optional
    // is still empty.
    QVERIFY(d.track.has_value());
    QCOMPARE(d.track->artist, QStringLiteral("Recorded Mix"));
    QCOMPARE(d.track->assetPath, folder + QStringLiteral("/mix_6.wav"));
    QVERIFY(d.isPlaying);
  }

  void historyFilesAndRelocation() {
    SuiteRig rig;
    ProLibraryEditService& lib = ProLibraryEditService::of(*rig.controller);
    KavrelTrack first;
    first.id = QStringLiteral("h1");
    first.title = QStringLiteral("Opener");
    first.artist = QStringLiteral("Ada");
    first.bpm = 122;
    first.camelotKey = QStringLiteral("8A");
    // Copied from the first track, so the artist and key carry over and both history rows match
    // the same filter.
    KavrelTrack second = first;
    second.id = QStringLiteral("h2");
    second.title = QStringLiteral("Peak");
    second.bpm = 128;
    lib.recordHistoryPlay(KavrelDeckId::a, first);
    lib.recordHistoryPlay(KavrelDeckId::b, second);
    ProDjSuiteDialog* s = rig.open(6);
    // The tab lists the latest play first, with the deck letter in front and the tempo to one
    // decimal, so 128 reads "128.0".
    QCOMPARE(rig.lines().filter(QStringLiteral(" · Ada - ")),
             QStringList({"B · Ada - Peak (128.0 · 8A)", "A · Ada - Opener (122.0 · 8A)"}));

    rig.press(QStringLiteral("EXPORT .M3U8"));
    // The file name has a part the test does not know, so the path comes from the status line, and
    // only its prefix, suffix and folder are compared.
    const QString setlist = statusPath(lib.statusMessage, QStringLiteral("Setlist exported to "));
    QVERIFY2(QFileInfo(setlist).fileName().startsWith(QStringLiteral("setlist_")) && setlist.endsWith(QStringLiteral(".m3u8")) &&
                 QFileInfo(setlist).absolutePath() == rig.home.root() + QStringLiteral("/.kavreldj/setlists"),
             qPrintable(lib.statusMessage));
    QVERIFY(rig.lines().contains(lib.statusMessage));
    QFile m3u(setlist);
    QVERIFY(m3u.open(QIODevice::ReadOnly));
    const QByteArray text = m3u.readAll();
    QVERIFY(text.startsWith("#EXTM3U"));
    // The setlist runs in playing order, the reverse of the rows on the tab.
    QVERIFY(text.indexOf("Opener") < text.indexOf("Peak"));

    rig.press(QStringLiteral("FULL LIBRARY BACKUP"));
    const QString backup = statusPath(lib.statusMessage, QStringLiteral("Library backup saved: "));
    QFile b(backup);
    QVERIFY2(b.open(QIODevice::ReadOnly), qPrintable(lib.statusMessage));
    // toInt() gives 0 for a missing value, and invalid JSON yields an empty object, so a damaged
    // backup cannot reach 1.
    QCOMPARE(QJsonDocument::fromJson(b.readAll()).object().value(QStringLiteral("schema")).toInt(), 1);

    // The folder goes as typed; the field keeps it.
    const QString typed = rig.home.root() + QStringLiteral("/nowhere ");
    s->text(ProSuiteField::relocateFolder).setText(typed);
    rig.press(QStringLiteral("RELOCATE"));
    // Either answer passes, because the test has not yet put tracks of its own into the catalogue;
    // replaceTracks below does that.
    QVERIFY2(lib.statusMessage == QStringLiteral("Folder not found: ") + typed ||
                 lib.statusMessage == QStringLiteral("All library tracks are present on disk."),
             qPrintable(lib.statusMessage));
    QCOMPARE(s->text(ProSuiteField::relocateFolder).text(), typed);

    // Two files gone from the library, one of them found again in a subfolder.
    KavrelTrack gone1 = first, gone2 = second;
    gone1.assetPath = rig.home.root() + QStringLiteral("/old/one.wav");
    gone2.assetPath = rig.home.root() + QStringLiteral("/old/two.wav");
    // The catalogue now holds just these two tracks, and /old is never created, so both count as
    // missing. This fixes the "of 2" in the message.
    rig.controller->catalog().replaceTracks({gone1, gone2});
    const QString moved = rig.home.root() + QStringLiteral("/moved");
    QVERIFY(QDir().mkpath(moved + QStringLiteral("/deep")));
    // The file lies one level below the folder that is typed in, so finding it takes a search
    // through subfolders. No two.wav exists there, hence 1 of 2.
    QFile found(moved + QStringLiteral("/deep/one.wav"));
    // Four bytes are enough for a match by relocation; no playable audio is needed. Comparing with
    // 4 also checks the write itself.
    QVERIFY(found.open(QIODevice::WriteOnly) && found.write("RIFF") == 4);
    found.close();
    s->text(ProSuiteField::relocateFolder).setText(moved);
    rig.press(QStringLiteral("RELOCATE"));
    QCOMPARE(lib.statusMessage, QStringLiteral("Relocated 1 of 2 missing file(s)."));
    QVERIFY(rig.lines().contains(lib.statusMessage));

    // A backup that cannot be written says so instead of failing silently.
    QFile::remove(backup);
    // The folder has to go first, since a file can't be opened for writing where a directory
    // stands.
    QDir(rig.home.root() + QStringLiteral("/.kavreldj/backups")).removeRecursively();
    // A plain file in the folder's place makes the backup fail for any user, which removing write
    // permission would not do for root.
    QFile blocker(rig.home.root() + QStringLiteral("/.kavreldj/backups"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    rig.press(QStringLiteral("FULL LIBRARY BACKUP"));
    QVERIFY2(lib.statusMessage.startsWith(QStringLiteral("Library backup failed: ")), qPrintable(lib.statusMessage));
  }

  void lanServer() {
    SuiteRig rig;
    ProLibraryEditService& lib = ProLibraryEditService::of(*rig.controller);
    rig.open(6);
    rig.press(QStringLiteral("START LAN / LIVE TRACKLIST"));
    // Polls while running the event loop, so the start may finish after the click returns.
    QTRY_VERIFY(lib.lanServerRunning());
    // An absent port becomes 0 and fails the next check instead of dereferencing an empty
    // optional.
    const int port = lib.lanServerPort.value_or(0);
    QVERIFY(port > 0);
    // The same pill starts and stops the server. Its label carries the port while running, so the
    // press that stops it must look for the new label.
    QTRY_VERIFY(rig.lit(QStringLiteral("LAN & LIVE TRACKLIST :%1").arg(port)));
    QVERIFY(rig.lines().contains(QStringLiteral("Mobile Sync / Live Tracklist Server: ") + lib.lanServerStatus));

    QNetworkAccessManager net;
    QNetworkReply* reply = net.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/api/tracklist").arg(port))));
    // The request is asynchronous and needs the event loop, which this wait keeps running.
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    // Nothing has been played in this rig, and the answer must still be a JSON array.
    QVERIFY(QJsonDocument::fromJson(reply->readAll()).isArray());
    reply->deleteLater();

    rig.press(QStringLiteral("LAN & LIVE TRACKLIST :%1").arg(port));
    QTRY_VERIFY(!lib.lanServerRunning());
    QTRY_VERIFY(rig.pill(QStringLiteral("START LAN / LIVE TRACKLIST")) != nullptr);
    QVERIFY(rig.lines().filter(QStringLiteral("Mobile Sync")).isEmpty());
  }

  // Sharing on the network is the DJ's choice: off at start (the server on 127.0.0.1), on only
  // while the pill is lit (every interface, with the addresses for a phone and a plain word on
  // what other devices can read). The listening socket's address is read with ss.
  void sharingOnTheNetwork() {
    SuiteRig rig;
    ProLibraryEditService& lib = ProLibraryEditService::of(*rig.controller);
    rig.open(6);
    QVERIFY(!rig.lit(QStringLiteral("SHARE ON LAN")));
    rig.press(QStringLiteral("START LAN / LIVE TRACKLIST"));
    QTRY_VERIFY(lib.lanServerRunning());
    // Asks the system which address is bound, rather than trusting what the service says about
    // itself.
    QCOMPARE(listening(*lib.lanServerPort), QStringLiteral("127.0.0.1"));
    const QString warning = QStringLiteral("Every device on this network can read the tracklist, the crates and the file paths of "
                                           "the library while sharing is on.");
    QVERIFY(!rig.lines().contains(warning));

    rig.press(QStringLiteral("SHARE ON LAN"));
    QTRY_VERIFY(rig.lit(QStringLiteral("SHARE ON LAN")));
    QVERIFY(lib.lanServerRunning());
    // Read again after the switch, so the test does not rely on the port staying the same.
    const int port = *lib.lanServerPort;
    QCOMPARE(listening(port), QStringLiteral("0.0.0.0"));
    QTRY_VERIFY(rig.lit(QStringLiteral("LAN & LIVE TRACKLIST :%1").arg(port)));
    QVERIFY(rig.lines().contains(warning));
    // Depends on the machine: with no network the list is empty and the tab must say so, otherwise
    // the addresses are joined with "or". Both cases are covered by building the expected line
    // from the same list.
    const QStringList addresses = lib.lanServerNetworkAddresses();
    const QString phone = addresses.isEmpty() ? QStringLiteral("No network connection: phones cannot reach this computer.")
                                              : QStringLiteral("On a phone on this network, open ") + addresses.join(QStringLiteral(" or "));
    QVERIFY2(rig.lines().contains(phone), qPrintable(rig.lines().join(QLatin1Char('\n'))));

    rig.press(QStringLiteral("SHARE ON LAN"));
    QTRY_VERIFY(!rig.lit(QStringLiteral("SHARE ON LAN")));
    // Switching sharing off leaves the server running, now bound to loopback again.
    QCOMPARE(listening(*lib.lanServerPort), QStringLiteral("127.0.0.1"));
    QVERIFY(!rig.lines().contains(warning));
    QVERIFY(rig.lines().filter(QStringLiteral("On a phone")).isEmpty());
    rig.press(QStringLiteral("LAN & LIVE TRACKLIST :%1").arg(*lib.lanServerPort));
    QTRY_VERIFY(!lib.lanServerRunning());
  }

  void trackOverlay() {
    SuiteRig rig;
    ProLibraryEditService& lib = ProLibraryEditService::of(*rig.controller);
    ProDjSuiteDialog* s = rig.open(6);
    // Without a loaded track there is no overlay card to save. pills() accepts an empty result
    // quietly, where pill() would log a warning.
    QVERIFY(rig.pills(QStringLiteral("SAVE META")).isEmpty());
    const KavrelTrack a = rig.loadTrack(KavrelDeckId::a, QStringLiteral("roof"));
    const KavrelTrack b = rig.loadTrack(KavrelDeckId::b, QStringLiteral("other"));
    QVERIFY(rig.lit(QStringLiteral("SAVE META")));

    // Only the first three tags of each category are offered.
    QVERIFY(rig.pill(QStringLiteral("#Peak")) != nullptr);
    QVERIFY(rig.pills(QStringLiteral("#Closer")).isEmpty());

    // The spaces check trimming: the stored tag is "Rooftop", and the field is emptied afterwards.
    s->text(ProSuiteField::myTag).setText(QStringLiteral(" Rooftop "));
    rig.press(QStringLiteral("+ TAG"));
    QVERIFY(lib.overlayFor(a).myTags.contains(QStringLiteral("Rooftop")));
    QCOMPARE(s->text(ProSuiteField::myTag).text(), QString());
    rig.press(QStringLiteral("#Peak"));
    QVERIFY(rig.lit(QStringLiteral("#Peak")));
    // Entering a tag the track already has removes it, so + TAG works as a toggle.
    s->text(ProSuiteField::myTag).setText(QStringLiteral("Rooftop"));
    rig.press(QStringLiteral("+ TAG"));
    QVERIFY(!lib.overlayFor(a).myTags.contains(QStringLiteral("Rooftop")));
    // A blank entry changes nothing, so only the tag set by its pill remains.
    s->text(ProSuiteField::myTag).setText(QStringLiteral("   "));
    rig.press(QStringLiteral("+ TAG"));
    QCOMPARE(lib.overlayFor(a).myTags, QStringList{QStringLiteral("Peak")});

    rig.press(QStringLiteral("COLOR 3"));
    QCOMPARE(rig.litPills().filter(QStringLiteral("COLOR ")), QStringList{QStringLiteral("COLOR 3")});

    // The title is stored beforehand to show that SAVE META merges: only the filled album field is
    // written, the title stays, and blank fields leave artist and genre unset rather than
    // overriding them with empty text.
    lib.updateTrackMetadata(a, {.title = QStringLiteral("Kept Title")});
    s->text(ProSuiteField::album).setText(QStringLiteral("  Night Album "));
    rig.press(QStringLiteral("SAVE META"));
    const TrackProOverlay o = lib.overlayFor(a);
    QCOMPARE(o.album, std::optional<QString>(QStringLiteral("Night Album")));
    QCOMPARE(o.title, std::optional<QString>(QStringLiteral("Kept Title")));
    QVERIFY(!o.artist && !o.genre);
    QCOMPARE(s->text(ProSuiteField::album).text(), QString());

    // Another deck shows its own track's overlay.
    s->setDeck(KavrelDeckId::b);
    // The overlay card is the last one on the tab, and loadTrack uses the id as the title, hence
    // "(other)".
    QVERIFY(rig.suite()->findChildren<kavrel::widgets::SuiteCard*>().last()->title().endsWith(QStringLiteral("(other)")));
    QVERIFY(!rig.lit(QStringLiteral("#Peak")));
    QVERIFY(rig.litPills().filter(QStringLiteral("COLOR ")).isEmpty());
    QVERIFY(!lib.overlayFor(b).album);
  }
};

KAVREL_TEST_SUITE(ProSuiteLibraryTabTest)

}  // namespace pro_suite_library_test

#include "library_tab_test.moc"
