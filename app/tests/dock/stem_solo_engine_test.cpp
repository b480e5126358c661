// A lane's "S" key in the waveforms-and-stems layout reaches the engine: over the logging stand-in
// engine, soloing deck A's bass (held at 0.4) sends gain 1 for it and 0 for the other five.
#include <QApplication>
#include <QtTest>

#include "dock_rig.h"
#include "design/kavrel_design.h"
#include "test_registry.h"
#include "widgets/layouts/waveforms_stems_layout.h"
#include "widgets/waveform/layer_waveform_strip.h"

using namespace kavrel::app;

namespace stem_solo_engine_test {

class StemSoloEngineTest : public QObject {
  Q_OBJECT
 private slots:
  void soloSendsTheGains() {
    DockRig rig;
    QVERIFY(rig.stub.ok());
    QWidget window;
    kavrel::design::KavrelDesign::install(&window, kavrel::design::KavrelPalette::obsidian(), 1.0);
    auto* layout = new kavrel::widgets::WaveformsStemsLayout(*rig.controller, &window);
    window.resize(1440, 900);
    layout->resize(1440, 900);
    window.show();
    QApplication::processEvents();
    rig.controller->setStemGain(KavrelDeckId::a, KavrelStemRole::bass, 0.4);
    rig.clearLogs();

    auto* bass = layout->findChild<kavrel::app::LayerWaveformStrip*>(QStringLiteral("stem_lane_A_bass"));
    QVERIFY(bass != nullptr);
    for (kavrel::app::StemButton* b : bass->findChildren<kavrel::app::StemButton*>())
      if (b->text() == QStringLiteral("S")) b->click();
    QApplication::processEvents();
    for (int stem = 0; stem < 6; ++stem) {
      const std::string line = "set_stem_gain(0," + std::to_string(stem) + "," + (stem == 2 ? "1" : "0") + ")";
      QVERIFY2(rig.logged(line), (line + " missing from:\n" + rig.engineLog()).c_str());
    }
  }
};

}  // namespace stem_solo_engine_test

using stem_solo_engine_test::StemSoloEngineTest;
KAVREL_TEST_SUITE(StemSoloEngineTest)
#include "stem_solo_engine_test.moc"
