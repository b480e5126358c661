// The suite's cues and track edit tab: the empty deck, the cue-name field's two pills, memory cue
// pills that seek, saved loops, censor zones, the dual-player blend, the section editor's order,
// removal and extension limits, and an edit export the stand-in engine cannot render.
#include <QFile>
#include <QFileInfo>

#include "crates/tools/pro_library_edit_service.h"
#include "state/mixer_controller.h"
#include "suite_rig.h"

using namespace kavrel::app;
using kavrel::app::test::SuiteRig;
using kavrel::app::test::ProDjSuiteDialog;
using kavrel::app::test::SuiteSlider;
using kavrel::widgets::ProSuiteField;

namespace pro_suite_cues_test {

class ProSuiteCuesTabTest : public QObject {
  Q_OBJECT
 private slots:
  void emptyDeck() {
    SuiteRig rig;
    ProDjSuiteDialog* s = rig.open(3);
    QVERIFY(rig.lines().contains(QStringLiteral("Load a track on Deck A to edit its sections.")));
    QVERIFY(rig.pills(QStringLiteral("UP")).isEmpty());
    QVERIFY(rig.lit(QStringLiteral("+ ADD MEMORY CUE")) && rig.lit(QStringLiteral("DUAL PLAYER: OFF")) == false);

    // Without a track the rename keeps the text; a named memory cue always clears it.
    s->text(ProSuiteField::cueName).setText(QStringLiteral(" Drop "));
    rig.press(QStringLiteral("RENAME CUE 1"));
    QCOMPARE(s->text(ProSuiteField::cueName).text(), QStringLiteral(" Drop "));
    rig.press(QStringLiteral("+ NAMED MEM"));
    QCOMPARE(s->text(ProSuiteField::cueName).text(), QString());
    QVERIFY(rig.fx().memoryCues.empty());

    // The loop nudges still reach the engine.
    rig.clearLogs();
    rig.press(QStringLiteral("LOOP SHIFT +4B"));
    rig.press(QStringLiteral("OUT -20ms"));
    QVERIFY2(!rig.engineLog().empty(), "no engine call");

    s->setDeck(KavrelDeckId::c);
    QVERIFY(rig.lines().contains(QStringLiteral("Load a track on Deck C to edit its sections.")));
  }

  void cuesAndLoops() {
    SuiteRig rig;
    const KavrelTrack track = rig.loadTrack(KavrelDeckId::a, QStringLiteral("cues"));
    ProDjDeckFxService& fx = rig.fx();
    ProDjSuiteDialog* s = rig.open(3);

    // A blank rename does nothing; a typed one names hot cue 1 and clears the field.
    s->text(ProSuiteField::cueName).setText(QStringLiteral("   "));
    rig.press(QStringLiteral("RENAME CUE 1"));
    QCOMPARE(s->text(ProSuiteField::cueName).text(), QStringLiteral("   "));
    s->text(ProSuiteField::cueName).setText(QStringLiteral(" Intro "));
    rig.press(QStringLiteral("RENAME CUE 1"));
    QCOMPARE(s->text(ProSuiteField::cueName).text(), QString());

    rig.controller->seekDeck(KavrelDeckId::a, 32.5);
    s->text(ProSuiteField::cueName).setText(QStringLiteral(" Drop "));
    rig.press(QStringLiteral("+ NAMED MEM"));
    rig.controller->seekDeck(KavrelDeckId::a, 12.25);
    rig.press(QStringLiteral("+ ADD MEMORY CUE"));
    const auto cues = fx.memoryCuesFor(&track);
    QCOMPARE(cues.size(), std::size_t{2});
    // Sorted by position: the later-added cue comes first.
    const QString first = cues[0].name + QStringLiteral(" (12.3s)");
    QVERIFY2(rig.pill(first) != nullptr, qPrintable(first));
    rig.press(QStringLiteral("Drop (32.5s)"));
    QCOMPARE(rig.controller->deck(KavrelDeckId::a).positionS, 32.5);

    fx.savedLoops[ProDjDeckFxService::_trackKey(track)] = {
        TrackSavedLoop{QStringLiteral("l1"), 12, 19.5, 4, QStringLiteral("LOOP 1 (4B)"), false, 2},
        TrackSavedLoop{QStringLiteral("l2"), 40, 48, 8, QStringLiteral("LOOP 2 (8B)"), false, 2}};
    emit fx.changed();
    QApplication::processEvents();
    QVERIFY(rig.lines().contains(QStringLiteral("LOOP 1 (4B) [12.0s..19.5s]")));
    QCOMPARE(rig.pills(QStringLiteral("ARM ACTIVE")).size(), 2);
    rig.press(rig.pills(QStringLiteral("ARM ACTIVE")).at(1));
    QVERIFY(rig.lit(QStringLiteral("ACTIVE LOOP ON")));
    QVERIFY(fx.savedLoopsFor(track)[1].isActiveLoop);
  }

  void censorZonesAndDualPlayer() {
    SuiteRig rig;
    const KavrelTrack track = rig.loadTrack(KavrelDeckId::a, QStringLiteral("zones"));
    ProLibraryEditService& lib = ProLibraryEditService::of(*rig.controller);
    rig.open(3);
    lib.censorZones[ProLibraryEditService::trackKey(track)] = {
        ActiveCensorZone{QStringLiteral("z1"), 61.2, 62.125, QStringLiteral("reverse"), QStringLiteral("CENSOR 1")},
        ActiveCensorZone{QStringLiteral("z2"), 90, 91, QStringLiteral("roll"), QStringLiteral("CENSOR 2")}};
    emit lib.changed();
    QApplication::processEvents();
    QVERIFY(rig.lines().contains(QStringLiteral("CENSOR 1 (reverse) 61.20s - 62.13s")));
    rig.press(rig.pills(QStringLiteral("DEL")).at(0));
    QCOMPARE(lib.censorZonesFor(&track).size(), std::size_t{1});
    QCOMPARE(rig.pills(QStringLiteral("DEL")).size(), 1);
    QVERIFY(rig.lines().contains(QStringLiteral("CENSOR 2 (roll) 90.00s - 91.00s")));

    // The blend exists only in dual-player mode; leaving the mode keeps the crossfader.
    QVERIFY(rig.suite()->findChildren<SuiteSlider*>().isEmpty());
    rig.press(QStringLiteral("DUAL PLAYER: OFF"));
    QVERIFY(rig.lit(QStringLiteral("DUAL PLAYER: ON")));
    QCOMPARE(rig.sliderText(QStringLiteral("DUAL PLAYER A/B BLEND")), QStringLiteral("50%"));
    rig.slider(QStringLiteral("DUAL PLAYER A/B BLEND"))->dragTo(0.3);
    QApplication::processEvents();
    QCOMPARE(rig.sliderText(QStringLiteral("DUAL PLAYER A/B BLEND")), QStringLiteral("30%"));
    QCOMPARE(rig.controller->mixer().crossfader().value().position, 0.3);
    rig.press(QStringLiteral("DUAL PLAYER: ON"));
    QVERIFY(rig.suite()->findChildren<SuiteSlider*>().isEmpty());
    QCOMPARE(rig.controller->mixer().crossfader().value().position, 0.3);
  }

  void sectionEditor() {
    SuiteRig rig;
    const KavrelTrack track = rig.loadTrack(KavrelDeckId::a, QStringLiteral("edit"));
    ProLibraryEditService& lib = ProLibraryEditService::of(*rig.controller);
    rig.open(3);
    auto regionLines = [&rig] {
      QStringList out;
      for (const QString& l : rig.lines())
        if (l.size() > 2 && l[0].isDigit() && l[1] == QLatin1Char('.')) out << l;
      return out;
    };
    const QStringList defaults{"1. INTRO  x1  [0.00s - 45.00s]", "2. VERSE  x1  [45.00s - 90.00s]", "3. DROP  x1  [90.00s - 135.00s]",
                               "4. OUTRO  x1  [135.00s - 180.00s]"};
    QCOMPARE(regionLines(), defaults);

    // The ends do not move past the list.
    rig.press(rig.pills(QStringLiteral("UP")).first());
    rig.press(rig.pills(QStringLiteral("DN")).last());
    QCOMPARE(regionLines(), defaults);
    rig.press(rig.pills(QStringLiteral("DN")).first());
    QCOMPARE(regionLines().mid(0, 2), QStringList({"1. VERSE  x1  [45.00s - 90.00s]", "2. INTRO  x1  [0.00s - 45.00s]"}));
    rig.press(QStringLiteral("RESET SECTIONS"));
    QCOMPARE(regionLines(), defaults);

    for (int i = 0; i < 5; ++i) rig.press(QStringLiteral("+ INTRO EXTENSION"));
    rig.press(QStringLiteral("+ OUTRO EXTENSION"));
    QCOMPARE(regionLines().first(), QStringLiteral("1. INTRO  x4  [0.00s - 45.00s]"));
    QCOMPARE(regionLines().last(), QStringLiteral("4. OUTRO  x2  [135.00s - 180.00s]"));

    // A removed region keeps its place, dims and offers the way back.
    rig.press(rig.pills(QStringLiteral("REMOVE")).at(1));
    QCOMPARE(regionLines().at(1), QStringLiteral("2. VERSE  x1  [45.00s - 90.00s]  (REMOVED)"));
    QVERIFY(rig.lit(QStringLiteral("RESTORE")));
    QCOMPARE(rig.pills(QStringLiteral("REMOVE")).size(), 3);

    // The stand-in engine renders nothing: the kept clips are saved as an edit project.
    rig.press(QStringLiteral("EXPORT EDITED WAV"));
    QTRY_VERIFY(!lib.editExportRunning());
    const QString prefix = QStringLiteral("Edited track saved as edit project: ");
    QVERIFY2(lib.statusMessage.startsWith(prefix), qPrintable(lib.statusMessage));
    const QString project = lib.statusMessage.mid(prefix.size());
    QVERIFY2(QFileInfo(project).absolutePath().endsWith(QStringLiteral(".kavreldj/track_edits")), qPrintable(project));
    QFile file(project.endsWith(QStringLiteral(".edit.json")) ? project : project + QStringLiteral(".edit.json"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QByteArray json = file.readAll();
    // Intro four times, drop once, outro twice: seven clips, the verse left out.
    QCOMPARE(json.count("\"startS\""), 7);
    QCOMPARE(lib.editRegionsFor(track).size(), std::size_t{4});
  }
};

KAVREL_TEST_SUITE(ProSuiteCuesTabTest)

}  // namespace pro_suite_cues_test

#include "cues_tab_test.moc"
