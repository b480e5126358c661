// The engine's JACK patches across every re-open the DJ can ask for, on the engine as it ships
// (over a JACK dummy server): the top bar's "Restart Audio Engine", three times, and the audio
// tab's buffer, sample rate, device and mixer pills. The room is a JACK client of its own (the
// engine offers every client with ports as a device), so that what reaches it is recorded; deck A
// plays a tone on air. The DJ has taken the room's right link and every system link away, kept
// the room's left link and patched a recorder to both outputs: after every re-open the kept link
// and the recorder's patches are there, the removed links stay away, the room hears deck A on its
// left and nothing on its right, and the recorder hears deck A on both.
#include <QMenu>

#include "crates/tools/pro_library_edit_service.h"
#include "devices/jack_harness.h"
#include "hardware/hardware_controller.h"
#include "real_engine_controller.h"
#include "support/run_process.h"
#include "suite_rig.h"
#include "widgets/top_bar/engine_chip_menu.h"

using namespace kavrel::app;
using kavrel::app::test::ProDjSuiteDialog;
using kavrel::widgets::SuitePill;

namespace pro_suite_audio_patches_test {

class ProSuiteAudioPatchesJackTest : public QObject {
  Q_OBJECT
 private slots:
  void everyReopenKeepsThePatchesAndTheRoom() {
    kavrel::test::JackServer server(6);
    QVERIFY2(server.start(), server.failure().c_str());
    kavrel::app::test::TempHome home;
    kavrel::test_support::TempDir dir("kavrel-suite-patches");
    const std::string wav = (dir.path / "tone.wav").string();
    const auto made =
        kavrel::test_support::run({"sox", "-n", "-r", "48000", "-c", "2", wav, "synth", "60", "sine", "330", "gain", "-12"});
    QVERIFY2(made.status == 0, made.output.c_str());
    kavrel::test::JackCapture room;
    QVERIFY(room.open(server.name(), "room"));
    kavrel::test::JackCapture recorder;
    QVERIFY(recorder.open(server.name()));

    kavrel::app::test::RealEngineController rig;
    rig.start(QString::fromStdString(dir.path.string()));
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.controller;
    ProLibraryEditService& lib = ProLibraryEditService::of(c);
    QWidget window;
    window.resize(1280, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ProDjSuiteDialog* s = ProDjSuiteDialog::open(&window, c, 7);
    QApplication::processEvents();
    const auto press = [s](const QString& label) {
      SuitePill* pill = nullptr;
      for (SuitePill* p : s->tabContent()->findChildren<SuitePill*>())
        if (p->isVisibleTo(s) && p->label() == label) pill = p;
      QVERIFY2(pill != nullptr, qPrintable(label));
      QTest::mouseClick(pill, Qt::LeftButton, {}, pill->rect().center());
      QApplication::processEvents();
    };
    kavrel::widgets::EngineChipMenu chip(c, &window);
    const auto restart = [&chip] {
      QMenu* menu = chip.open();
      QAction* entry = nullptr;
      for (QAction* a : menu->actions())
        if (a->data().toString() == QLatin1String(kavrel::widgets::EngineChipMenu::kRestartValue)) entry = a;
      QVERIFY(entry != nullptr);
      entry->trigger();
      menu->close();
    };

    // The DJ's set-up: the room as the output, deck A on air.
    const QString roomName = QString::fromStdString(kavrel::test::process_client_name("room"));
    press(roomName);
    if (QTest::currentTestFailed()) return;
    KavrelTrack track;
    track.id = QStringLiteral("tone");
    track.title = QStringLiteral("Tone");
    track.durationS = 60;
    track.bpm = 120;
    track.assetPath = QString::fromStdString(wav);
    c.loadTrack(KavrelDeckId::a, track);
    QTRY_VERIFY_WITH_TIMEOUT(c.bindings().lastFrame() && c.bindings().lastFrame()->decks[0].loaded, 10000);
    QCOMPARE(c.mixer().setFader(KavrelDeckId::a, 1.0), 0);
    QCOMPARE(c.mixer().setCrossfader(0.0), 0);
    c.bindings().playPause(0, true);
    QTRY_VERIFY_WITH_TIMEOUT(c.bindings().lastFrame()->decks[0].playing, 5000);

    // The DJ's patches. PortAudio numbers its ports from 0.
    const std::string audio = kavrel::test::process_client_name("audio") + ":out_";
    const std::string left = audio + "0", right = audio + "1";
    const auto has = [&room](const std::string& port, const std::string& peer) {
      const std::vector<std::string> now = room.connections(port);
      return std::find(now.begin(), now.end(), peer) != now.end();
    };
    QTRY_VERIFY_WITH_TIMEOUT(has(right, room.input_name(1)), 2000);
    for (int i = 0; i < 6; ++i) (void)room.disconnect(audio + std::to_string(i), "system:playback_" + std::to_string(i + 1));
    QVERIFY(room.disconnect(right, room.input_name(1)));
    QVERIFY(recorder.connect(left, recorder.input_name(0)));
    QVERIFY(recorder.connect(right, recorder.input_name(1)));
    QTRY_VERIFY_WITH_TIMEOUT(room.connections(right) == std::vector<std::string>{recorder.input_name(1)}, 2000);
    const std::vector<std::string> patchedLeft{room.input_name(0), recorder.input_name(0)};
    const std::vector<std::string> patchedRight{recorder.input_name(1)};

    // What the room and the recorder get, and the patches around it (the server shows a
    // connection to other clients a moment after it was made).
    const auto connectedTo = [&room](const std::string& port, std::vector<std::string> expected) {
      std::sort(expected.begin(), expected.end());
      return QTest::qWaitFor([&] { return room.connections(port) == expected; }, 2000);
    };
    const auto check = [&](const QString& after) {
      const QByteArray what = after.toUtf8();
      QVERIFY2(connectedTo(left, patchedLeft), what.constData());
      QVERIFY2(connectedTo(right, patchedRight), what.constData());
      for (int i = 2; i < 6; ++i) QVERIFY2(connectedTo(audio + std::to_string(i), {room.input_name(i)}), what.constData());
      QTRY_VERIFY_WITH_TIMEOUT(c.bindings().lastFrame() && c.bindings().lastFrame()->decks[0].playing, 5000);
      QTest::qWait(100);
      const std::vector<double> heard = room.measure(150);
      const std::vector<double> recorded = recorder.measure(150);
      qInfo("%s: room %.4f / %.6f, recorder %.4f / %.4f", what.constData(), heard[0], heard[1], recorded[0], recorded[1]);
      QVERIFY2(heard[0] > 0.02, what.constData());
      QVERIFY2(heard[1] < 1e-6, what.constData());
      QVERIFY2(recorded[0] > 0.02 && recorded[1] > 0.02, what.constData());
    };
    check(QStringLiteral("the set-up"));
    if (QTest::currentTestFailed()) return;

    for (int k = 1; k <= 3; ++k) {
      restart();
      check(QStringLiteral("Restart Audio Engine %1").arg(k));
      if (QTest::currentTestFailed()) return;
    }
    const QString systemName = QStringLiteral("system");
    const QString reopens[] = {QStringLiteral("512"), QStringLiteral("44.1 kHz"), systemName, roomName,
                               QStringLiteral("MIXER: INTERNAL"), QStringLiteral("MIXER: EXTERNAL")};
    for (const QString& pill : reopens) {
      press(pill);
      if (QTest::currentTestFailed()) return;
      check(pill);
      if (QTest::currentTestFailed()) return;
    }
    QVERIFY(!lib.externalMixer);
    s->closeSuite();
    (void)QTest::qWaitFor([&rig] { return rig.controller->hardware().isReady(); }, 5000);
  }
};

KAVREL_TEST_SUITE(ProSuiteAudioPatchesJackTest)

}  // namespace pro_suite_audio_patches_test

#include "audio_patches_jack_test.moc"
