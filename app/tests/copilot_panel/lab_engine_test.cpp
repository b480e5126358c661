// The transition lab card on the engine library as it ships (simulated back end) with two
// sox-made tracks on decks A and B: scoring shows its busy state and then the critic's verdict
// as the pair lab file records it; the audition leaves a WAV that sox reads and offers its stop.
#include <QDir>
#include <QLabel>
#include <QtTest>

#include <cmath>

#include "../copilot/studio/studio_rig.h"
#include "design/k_pressable.h"
#include "design/kavrel_design.h"
#include "test_registry.h"
#include "widgets/copilot/copilot_panel.h"

using namespace kavrel::app;
using namespace kavrel::app::test;
using kavrel::design::KPressable;
using kavrel::widgets::SemiAssistCoPilotPanel;

namespace lab_engine_test {

// A stereo 16-bit sine of a few seconds, made by sox.
KavrelTrack soxTrack(const QString& folder, const QString& id, double hz, double bpm, const QString& key) {
  KavrelTrack t = StudioRig::track(id, bpm, key, 0.7, 4);
  t.assetPath = folder + QLatin1Char('/') + id + QStringLiteral(".wav");
  const auto [rc, out] = runTool(QStringLiteral("sox"), {"-n", "-r", "44100", "-c", "2", "-b", "16", t.assetPath, "synth",
                                                         "4", "sine", QString::number(hz)});
  if (rc != 0) qWarning("sox failed: %s", out.constData());
  return t;
}

class LabEngineTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    for (const char* tool : {"sox", "jq"})
      if (!haveTool(QString::fromLatin1(tool))) QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(tool)));
    if (!QFileInfo::exists(realEngineLibraryPath())) QSKIP("the engine library is not built");
  }

  void scoreAndAuditionOnTheEngine() {
    // Two turns: one for the pane's build, one for showing what it laid out.
    const auto settle = [] {
      QApplication::processEvents();
      QApplication::processEvents();
    };
    QTemporaryDir music;
    const KavrelTrack a = soxTrack(music.path(), QStringLiteral("first"), 220, 126, QStringLiteral("8A"));
    const KavrelTrack b = soxTrack(music.path(), QStringLiteral("second"), 330, 128, QStringLiteral("9A"));
    StudioRig rig(StudioRig::Engine::simulated, {}, {a, b});
    QVERIFY(rig.controller->bindings().engineTable() != nullptr);
    rig.controller->loadTrack(KavrelDeckId::a, a);
    rig.controller->loadTrack(KavrelDeckId::b, b);
    QWidget window;
    kavrel::design::KavrelDesign::install(&window, kavrel::design::KavrelPalette::obsidian(), 1.0);
    window.resize(SemiAssistCoPilotPanel::kPaneWidth, 900);
    auto* panel = new SemiAssistCoPilotPanel(*rig.controller, &window);
    panel->setGeometry(window.rect());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    settle();
    const auto plate = [panel](const char* key) { return panel->findChild<KPressable*>(QLatin1String(key)); };
    const auto waitForVetting = [&rig, &settle] {
      QTRY_VERIFY_WITH_TIMEOUT(!rig.studio().isVetting(), 60000);
      settle();
    };
    QCOMPARE(plate("copilot_premix_score_btn")->semanticValue(), QStringLiteral("SCORE MIX"));
    QVERIFY(!panel->findChild<QLabel*>(QStringLiteral("copilot_critic")));

    // The reply comes back through the event loop: the build made before it shows the busy state.
    KPressable* score = plate("copilot_premix_score_btn");
    QTest::mouseClick(score, Qt::LeftButton, {}, score->rect().center());
    QVERIFY(rig.studio().isVetting());
    panel->flushBuild();
    QCOMPARE(plate("copilot_premix_score_btn")->semanticValue(), QStringLiteral("VET..."));
    QVERIFY(plate("copilot_premix_score_btn")->isBlocked());
    QVERIFY(plate("copilot_audition_pfl_btn")->isBlocked());
    waitForVetting();
    QCOMPARE(plate("copilot_premix_score_btn")->semanticValue(), QStringLiteral("SCORE MIX"));
    QVERIFY(!plate("copilot_premix_score_btn")->isBlocked());

    const QString lab = rig.home.file(QStringLiteral("pairs-v1.jsonl"));
    const auto [rc, out] = runTool(QStringLiteral("jq"), {"-r", R"jq("\(.score) \(.chosenMove)")jq", lab});
    QVERIFY2(rc == 0, out.constData());
    const QStringList record = QString::fromUtf8(out).trimmed().split(QLatin1Char(' '));
    QCOMPARE(record.size(), 2);
    auto* critic = panel->findChild<QLabel*>(QStringLiteral("copilot_critic"));
    QVERIFY(critic);
    QCOMPARE(critic->text(), QStringLiteral("CRITIC %1/100 · ").arg(std::lround(record[0].toDouble())) + record[1].toUpper());

    KPressable* audition = plate("copilot_audition_pfl_btn");
    QCOMPARE(audition->semanticValue(), QStringLiteral("PFL LAB"));
    QTest::mouseClick(audition, Qt::LeftButton, {}, audition->rect().center());
    waitForVetting();
    QVERIFY(rig.studio().isAuditioning());
    QCOMPARE(plate("copilot_audition_pfl_btn")->semanticValue(), QStringLiteral("STOP PFL"));
    const QString wav = rig.home.file(QStringLiteral("audition_first_to_second.wav"));
    const auto [soxRc, soxOut] = runTool(QStringLiteral("sox"), {"--i", "-c", wav});
    QVERIFY2(soxRc == 0, soxOut.constData());
    QCOMPARE(soxOut.trimmed(), QByteArray("2"));
    audition = plate("copilot_audition_pfl_btn");
    QTest::mouseClick(audition, Qt::LeftButton, {}, audition->rect().center());
    QVERIFY(!rig.studio().isAuditioning());
    settle();
    QCOMPARE(plate("copilot_audition_pfl_btn")->semanticValue(), QStringLiteral("PFL LAB"));
  }
};

KAVREL_TEST_SUITE(LabEngineTest)

}  // namespace lab_engine_test

#include "lab_engine_test.moc"
