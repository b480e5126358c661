// The suite on the engine as it ships (over a JACK dummy server): with the host set to 127.0.0.1
// the lighting tab's live transmit sends ArtDmx packets to a UDP socket on loopback port 6454,
// several in the first second and none once it stops, and the status line reports the frames as
// sent; the section editor's export renders the kept regions with their repeats into a WAV file;
// the audio tab's interface pills name the devices the engine lists.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QNetworkDatagram>
#include <QSet>
#include <QUdpSocket>

#include "crates/tools/pro_library_edit_service.h"
#include "devices/jack_harness.h"
#include "hardware/hardware_controller.h"
#include "real_engine_controller.h"
#include "support/run_process.h"
#include "suite_rig.h"

using namespace kavrel::app;
using kavrel::app::test::ProDjSuiteDialog;
using kavrel::widgets::ProSuiteField;
using kavrel::widgets::SuitePill;

namespace pro_suite_artnet_test {

// ArtDmx: the "Art-Net" id with its zero and the opcode 0x5000 sent low byte first.
bool isArtDmx(const QByteArray& d) { return d.size() >= 18 && d.startsWith(QByteArray("Art-Net\0", 8)) && d[8] == 0x00 && d[9] == 0x50; }

// Lets the controller's hardware start end before the controller goes: a session handle whose
// start is still running when the controller is disposed is never freed.
void settleHardware(kavrel::app::test::RealEngineController& rig) {
  (void)QTest::qWaitFor([&rig] { return rig.controller->hardware().isReady(); }, 5000);
}

class ProSuiteArtNetJackTest : public QObject {
  Q_OBJECT
 private slots:
  void liveTransmitReachesLoopback() {
    kavrel::test::JackServer server(2);
    QVERIFY2(server.start(), server.failure().c_str());
    kavrel::app::test::TempHome home;
    kavrel::test_support::TempDir dir("kavrel-suite-artnet");
    // The port is held alone: a second socket on it (another run of this test on the machine)
    // would take its share of the engine's packets. A run that holds it ends within seconds.
    QUdpSocket receiver;
    QElapsedTimer waited;
    waited.start();
    while (!receiver.bind(QHostAddress::LocalHost, 6454, QUdpSocket::DontShareAddress)) {
      if (waited.elapsed() > 60000) QSKIP("UDP port 6454 on 127.0.0.1 is taken here");
      QTest::qWait(100);
    }

    kavrel::app::test::RealEngineController rig;
    rig.start(QString::fromStdString(dir.path.string()));
    if (QTest::currentTestFailed()) return;
    ProLibraryEditService& lib = ProLibraryEditService::of(*rig.controller);
    QWidget window;
    window.resize(1280, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ProDjSuiteDialog* s = ProDjSuiteDialog::open(&window, *rig.controller, 4);
    QApplication::processEvents();
    auto pill = [s](const QString& label) -> SuitePill* {
      for (SuitePill* p : s->tabContent()->findChildren<SuitePill*>())
        if (p->isVisibleTo(s) && p->label() == label) return p;
      return nullptr;
    };
    auto press = [&](const QString& label) {
      SuitePill* p = pill(label);
      QVERIFY2(p != nullptr, qPrintable(label));
      QTest::mouseClick(p, Qt::LeftButton, {}, p->rect().center());
      QApplication::processEvents();
    };

    // Never the broadcast default: the host goes first.
    s->text(ProSuiteField::dmxHost).setText(QStringLiteral("127.0.0.1"));
    press(QStringLiteral("APPLY HOST"));
    QCOMPARE(lib.dmxTargetHost, QStringLiteral("127.0.0.1"));
    while (receiver.hasPendingDatagrams()) receiver.receiveDatagram();

    press(QStringLiteral("START LIVE DMX TX"));
    // Another program on this machine may use the port too: the engine's packets are told by the
    // port they come from.
    int packets = 0;
    QSet<quint16> senders;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1000) {
      QTest::qWait(20);
      while (receiver.hasPendingDatagrams()) {
        const QNetworkDatagram d = receiver.receiveDatagram();
        if (isArtDmx(d.data()) && d.senderAddress().isLoopback()) {
          ++packets;
          senders.insert(quint16(d.senderPort()));
        }
      }
    }
    QVERIFY2(packets >= 5, qPrintable(QString::number(packets)));

    // Any press rebuilds the status line from the last frame.
    press(QStringLiteral("Cobalt Deep"));
    QString status;
    for (QLabel* l : s->tabContent()->findChildren<QLabel*>())
      if (l->text().startsWith(QLatin1Char('U'))) status = l->text();
    QVERIFY2(status.startsWith(QStringLiteral("U0 TX LIVE · RGB(")) && status.contains(QStringLiteral(") DIM ")), qPrintable(status));

    press(QStringLiteral("ART-NET LIVE TX: ON"));
    QTest::qWait(150);
    while (receiver.hasPendingDatagrams()) receiver.receiveDatagram();
    QTest::qWait(400);
    int late = 0;
    while (receiver.hasPendingDatagrams()) {
      const QNetworkDatagram d = receiver.receiveDatagram();
      if (isArtDmx(d.data()) && senders.contains(quint16(d.senderPort()))) ++late;
    }
    QCOMPARE(late, 0);
    s->closeSuite();
    settleHardware(rig);
  }

  void editedTrackExportRendersTheKeptRegions() {
    if (QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty()) QSKIP("sox is not installed");
    kavrel::test::JackServer server(2);
    QVERIFY2(server.start(), server.failure().c_str());
    kavrel::app::test::TempHome home;
    kavrel::test_support::TempDir dir("kavrel-suite-edit");
    const std::string wav = (dir.path / "tone.wav").string();
    const auto made = kavrel::test_support::run({"sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "20", "sine", "220"});
    QVERIFY2(made.status == 0, made.output.c_str());

    kavrel::app::test::RealEngineController rig;
    rig.start(QString::fromStdString(dir.path.string()));
    if (QTest::currentTestFailed()) return;
    ProLibraryEditService& lib = ProLibraryEditService::of(*rig.controller);
    KavrelTrack track;
    track.id = QStringLiteral("tone");
    track.title = QStringLiteral("Tone");
    track.durationS = 20;
    track.bpm = 120;
    track.assetPath = QString::fromStdString(wav);
    rig.controller->loadTrack(KavrelDeckId::a, track);
    QWidget window;
    window.resize(1280, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ProDjSuiteDialog* s = ProDjSuiteDialog::open(&window, *rig.controller, 3);
    QApplication::processEvents();
    auto pills = [s](const QString& label) {
      QList<SuitePill*> out;
      for (SuitePill* p : s->tabContent()->findChildren<SuitePill*>())
        if (p->isVisibleTo(s) && p->label() == label) out << p;
      return out;
    };
    auto press = [](SuitePill* p) {
      QTest::mouseClick(p, Qt::LeftButton, {}, p->rect().center());
      QApplication::processEvents();
    };
    // Quarters of 5 s: the intro twice, the drop removed: 10 + 5 + 5 seconds.
    press(pills(QStringLiteral("+ INTRO EXTENSION")).at(0));
    press(pills(QStringLiteral("REMOVE")).at(2));
    press(pills(QStringLiteral("EXPORT EDITED WAV")).at(0));
    QTRY_VERIFY_WITH_TIMEOUT(!lib.editExportRunning(), 60000);
    const QString prefix = QStringLiteral("Edited track exported: ");
    QVERIFY2(lib.statusMessage.startsWith(prefix), qPrintable(lib.statusMessage));
    const QString out = lib.statusMessage.mid(prefix.size());
    QCOMPARE(QFileInfo(out).absolutePath(), home.root() + QStringLiteral("/.kavreldj/track_edits"));
    const auto length = kavrel::test_support::run({"soxi", "-D", out.toStdString()});
    QVERIFY2(length.status == 0, length.output.c_str());
    QVERIFY2(std::abs(std::stod(length.output) - 20.0) < 0.05, length.output.c_str());
    s->closeSuite();
    settleHardware(rig);
  }

  void interfacePillsNameTheEnginesDevices() {
    kavrel::test::JackServer server(2);
    QVERIFY2(server.start(), server.failure().c_str());
    kavrel::app::test::TempHome home;
    kavrel::test_support::TempDir dir("kavrel-suite-devices");
    kavrel::app::test::RealEngineController rig;
    rig.start(QString::fromStdString(dir.path.string()));
    if (QTest::currentTestFailed()) return;
    const QList<QVariantMap> devices = rig.controller->bindings().listAudioDevices();
    QVERIFY(!devices.isEmpty());
    QWidget window;
    window.resize(1280, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ProDjSuiteDialog* s = ProDjSuiteDialog::open(&window, *rig.controller, 7);
    QApplication::processEvents();
    QStringList shown;
    for (SuitePill* p : s->tabContent()->findChildren<SuitePill*>())
      if (p->isVisibleTo(s)) shown << p->label();
    for (qsizetype i = 0; i < std::min<qsizetype>(5, devices.size()); ++i) {
      const QString name = devices[i].value(QStringLiteral("name")).toString();
      QVERIFY2(!name.isEmpty() && shown.contains(name), qPrintable(name));
    }
    s->closeSuite();
    settleHardware(rig);
  }
};

KAVREL_TEST_SUITE(ProSuiteArtNetJackTest)

}  // namespace pro_suite_artnet_test

#include "dmx_artnet_jack_test.moc"
