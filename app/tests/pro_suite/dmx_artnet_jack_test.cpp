// The DMX lighting tab on the engine as it ships (over a JACK dummy server): with the host set
// to 127.0.0.1, live transmit sends ArtDmx packets to a UDP socket on loopback port 6454, several
// in the first second and none once it stops, and the status line reports the frames as sent.
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include "crates/tools/pro_library_edit_service.h"
#include "devices/jack_harness.h"
#include "real_engine_controller.h"
#include "suite_rig.h"

using namespace kavrel::app;
using kavrel::app::test::ProDjSuiteDialog;
using kavrel::widgets::ProSuiteField;
using kavrel::widgets::SuitePill;

namespace pro_suite_artnet_test {

// ArtDmx: the "Art-Net" id with its zero and the opcode 0x5000 sent low byte first.
bool isArtDmx(const QByteArray& d) { return d.size() >= 18 && d.startsWith(QByteArray("Art-Net\0", 8)) && d[8] == 0x00 && d[9] == 0x50; }

class ProSuiteArtNetJackTest : public QObject {
  Q_OBJECT
 private slots:
  void liveTransmitReachesLoopback() {
    kavrel::test::JackServer server(2);
    if (!server.start()) QSKIP("jackd could not start a dummy-driver server here");
    kavrel::app::test::TempHome home;
    kavrel::test_support::TempDir dir("kavrel-suite-artnet");
    QUdpSocket receiver;
    if (!receiver.bind(QHostAddress::LocalHost, 6454, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
      QSKIP("UDP port 6454 on 127.0.0.1 is taken here");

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
    int packets = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1000) {
      QTest::qWait(20);
      while (receiver.hasPendingDatagrams())
        if (isArtDmx(receiver.receiveDatagram().data())) ++packets;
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
    while (receiver.hasPendingDatagrams())
      if (isArtDmx(receiver.receiveDatagram().data())) ++late;
    QCOMPARE(late, 0);
    s->closeSuite();
  }
};

KAVREL_TEST_SUITE(ProSuiteArtNetJackTest)

}  // namespace pro_suite_artnet_test

#include "dmx_artnet_jack_test.moc"
