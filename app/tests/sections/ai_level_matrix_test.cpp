// The AI level actions matrix card of the booth settings over the director stand-in: the level it
// opens on and follows, its tabs with their own counts and the live dot, the level buttons and
// every check chip reaching the director, the labels saying what a press will do; and the matrix
// itself: defaults, the switches' side rules and its file.
#include <QtTest>

#include <algorithm>

#include "controller/ai_action_matrix.h"
#include "director/ai_action_director.h"
#include "sections_rig.h"
#include "state/stores/durable_file.h"
#include "support/temp_dir.h"
#include "widgets/sections/ai_level_matrix_card.h"

using namespace kavrel::app;
using kavrel::app::test::SectionsRig;
using kavrel::widgets::AiLevelActionsMatrixCard;
using kavrel::widgets::DeckKey;
using L = kavrel::app::KavrelAiActionLevel;

namespace ai_level_matrix_test {

struct CardRig : SectionsRig {
  explicit CardRig(bool realDirector = false)
      : SectionsRig(KavrelStudioSection::settings, kavrel::app::test::RigEngine::logging, QSize(1280, 860), realDirector) {}
  // Looked up on each call and null if the section holds no such card. The first test checks for
  // that; the other helpers need the card to exist.
  AiLevelActionsMatrixCard* card() const {
    return window->findChild<AiLevelActionsMatrixCard*>(QStringLiteral("settings_ai_level_matrix_card"));
  }
  // The key on the card now (the chips of an earlier level are gone first).
  DeckKey* key(const QString& name) const {
    // Processing events does not by itself deliver deferred deletes, so they are sent explicitly
    // first. Otherwise a chip waiting for deletion could still be found by name, and a check that
    // an earlier level's chip is gone would fail.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    return card()->findChild<DeckKey*>(name);
  }
  // A missing key gives a placeholder with its name, so the comparison fails with a readable
  // message instead of dereferencing null.
  QString text(const QString& name) const {
    DeckKey* k = key(name);
    return k ? k->face().text : QStringLiteral("<missing %1>").arg(name);
  }
  void press(const QString& name) {
    DeckKey* k = key(name);
    // On failure this leaves the helper, not the test that called it: the failure is recorded and
    // the caller goes on with its next line.
    QVERIFY2(k != nullptr, qPrintable(name));
    kavrel::app::test::click(k);
  }
  // A missing heading gives an empty string, which cannot match the full texts the tests compare
  // with.
  QString heading(const char* name) const {
    auto* t = card()->findChild<kavrel::widgets::SectionText*>(QString::fromLatin1(name));
    return t ? t->text() : QString();
  }
  // The dot marks the level that is live on the booth, while a tab's toggled state marks the level
  // the card is editing; the two can be on different tabs. The named tab must exist, since the key
  // is used unchecked.
  bool dotOn(const QString& tab) const { return key(tab)->face().icon == kavrel::widgets::DeckKeyIcon::dot; }
};

// Searches from the front of the vector. E is deduced from both arguments, so the value must have
// exactly the element type of the vector.
template <class E>
bool has(const std::vector<E>& set, E value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// The expected texts hold literal counts: 24 moves, 20 signatures and 13 scratch techniques in
// total, with defaults of 2, 6 and 0 on subtle and 16, 17 and 5 on balanced, which the card calls
// Club. Adding an entry or changing a default means updating these texts, including the counts
// after a press, which start from the defaults.
class AiLevelMatrixTest : public QObject {
  Q_OBJECT
 private slots:
  void opensOnTheLiveLevelWithEachTabsOwnCounts() {
    CardRig rig;
    QVERIFY(rig.card() != nullptr);
    QCOMPARE(rig.card()->effectiveLevel(), L::balanced);
    // All three tabs are read while the card is on balanced, so each count has to come from the
    // tab's own level and not from the one being shown.
    QCOMPARE(rig.text(QStringLiteral("settings_ai_matrix_tab_subtle")), QStringLiteral("Subtle (2/24 moves · 6/20 mixes)"));
    QCOMPARE(rig.text(QStringLiteral("settings_ai_matrix_tab_balanced")), QStringLiteral("Club (16/24 moves · 17/20 mixes)"));
    QCOMPARE(rig.text(QStringLiteral("settings_ai_matrix_tab_wild")), QStringLiteral("Wild (24/24 moves · 20/20 mixes)"));
    QCOMPARE(rig.key(QStringLiteral("settings_ai_matrix_tab_balanced"))->toggled(), std::optional<bool>(true));
    QVERIFY(rig.dotOn(QStringLiteral("settings_ai_matrix_tab_balanced")));
    QVERIFY(!rig.dotOn(QStringLiteral("settings_ai_matrix_tab_wild")));
    QCOMPARE(rig.text(QStringLiteral("settings_ai_matrix_activate_level")), QStringLiteral("ACTIVE ON BOOTH"));
    QCOMPARE(rig.heading("settings_ai_matrix_moves_heading"),
             QStringLiteral("MID-TRACK AI PERFORMANCE MOVES (16/24 ENABLED ON CLUB)"));
    QCOMPARE(rig.heading("settings_ai_matrix_scratch_heading"),
             QStringLiteral("SCRATCH TECHNIQUE VOCABULARY (5/13 ENABLED ON CLUB)"));
    QCOMPARE(rig.text(QStringLiteral("settings_ai_action_balanced_dropImpact")), QStringLiteral("☑ DRP · DROP IMPACT"));
    QCOMPARE(rig.text(QStringLiteral("settings_ai_sig_balanced_backspinSlam")), QStringLiteral("☐ BACKSPIN SLAM"));
    QCOMPARE(rig.text(QStringLiteral("settings_ai_scratch_balanced_chirp")), QStringLiteral("☑ CHIRP (#113)"));
    // The pattern leaves out the level, so the total also proves that chips exist for one level at
    // a time: with all three levels built there would be 72 move chips, not 24.
    QCOMPARE(rig.card()->findChildren<DeckKey*>(QRegularExpression(QStringLiteral("^settings_ai_action_"))).size(), 24);
    QCOMPARE(rig.card()->findChildren<DeckKey*>(QRegularExpression(QStringLiteral("^settings_ai_sig_"))).size(), 20);
    QCOMPARE(rig.card()->findChildren<DeckKey*>(QRegularExpression(QStringLiteral("^settings_ai_scratch_"))).size(), 13);
  }

  void withTheAiOffItEditsClubUntilActivated() {
    CardRig rig;
    rig.controller->setAiActionLevel(L::off);
    QApplication::processEvents();
    // Off has no tab of its own, so the card falls back to balanced for editing. The tab is
    // toggled, but no tab gets the dot because no level is live.
    QCOMPARE(rig.card()->effectiveLevel(), L::balanced);
    QCOMPARE(rig.key(QStringLiteral("settings_ai_matrix_tab_balanced"))->toggled(), std::optional<bool>(true));
    for (const char* tab : {"subtle", "balanced", "wild"})
      QVERIFY(!rig.dotOn(QStringLiteral("settings_ai_matrix_tab_") + QLatin1String(tab)));
    QCOMPARE(rig.text(QStringLiteral("settings_ai_matrix_activate_level")), QStringLiteral("Activate Club"));
    // The spoken label is worded differently from the visible text, so each is checked on its own.
    QCOMPARE(rig.key(QStringLiteral("settings_ai_matrix_activate_level"))->semanticLabel(), QStringLiteral("Use Club Now"));
    rig.press(QStringLiteral("settings_ai_matrix_activate_level"));
    QCOMPARE(rig.controller->state().aiActionLevel, L::balanced);
    QVERIFY(rig.dotOn(QStringLiteral("settings_ai_matrix_tab_balanced")));
    QCOMPARE(rig.text(QStringLiteral("settings_ai_matrix_activate_level")), QStringLiteral("ACTIVE ON BOOTH"));
  }

  void followsTheLiveLevelUntilATabIsPicked() {
    CardRig rig;
    rig.controller->setAiActionLevel(L::wild);
    QApplication::processEvents();
    QCOMPARE(rig.card()->effectiveLevel(), L::wild);
    QVERIFY(rig.key(QStringLiteral("settings_ai_action_wild_grooveSwap")) != nullptr);
    rig.press(QStringLiteral("settings_ai_matrix_tab_subtle"));
    // The chosen level stays unset until a tab is pressed. The effective level is the chosen one
    // if there is one, otherwise the live one, and balanced when the live level is off.
    QCOMPARE(rig.card()->chosenLevel(), std::optional<L>(L::subtle));
    // The level is part of the chip's name, so null here means the wild chip was removed and not
    // just restyled for subtle.
    QVERIFY(rig.key(QStringLiteral("settings_ai_action_wild_grooveSwap")) == nullptr);
    QCOMPARE(rig.text(QStringLiteral("settings_ai_action_subtle_grooveSwap")), QStringLiteral("☐ GRV · GROOVE DRUM SWAP"));
    // Picking a tab changes only the card: the live level stays, and later live changes do not move it.
    QCOMPARE(rig.controller->state().aiActionLevel, L::wild);
    QCOMPARE(rig.text(QStringLiteral("settings_ai_matrix_activate_level")), QStringLiteral("Activate Subtle"));
    rig.controller->setAiActionLevel(L::balanced);
    QApplication::processEvents();
    QCOMPARE(rig.card()->effectiveLevel(), L::subtle);
    QVERIFY(rig.dotOn(QStringLiteral("settings_ai_matrix_tab_balanced")));
    // Neither picking a tab nor changing the live level may write to the matrix, so no director
    // setter may have been recorded by now.
    QVERIFY(rig.fakes->callsOf(QStringLiteral("director.set")).isEmpty());
  }

  void chipsCallTheDirectorAndSayWhatAPressWillDo_data() {
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("labelBefore");
    QTest::addColumn<QString>("labelAfter");
    QTest::addColumn<QString>("textAfter");
    QTest::addColumn<QString>("headingName");
    QTest::addColumn<QString>("headingAfter");
    // Each row starts from the Club defaults, so the heading moves by one: 16 moves become 15 or
    // 17, 17 signatures become 18, and 5 scratch techniques become 4. The last argument of the
    // recorded call is the new state, 0 or 1, while the label names the opposite of the current
    // state, so it swaps between Disable and Enable.
    QTest::newRow("move off") << "settings_ai_action_balanced_dropImpact"
                              << "director.setActionEnabledForLevel(balanced,dropImpact,0)"
                              << "Disable DROP IMPACT on Club" << "Enable DROP IMPACT on Club" << "☐ DRP · DROP IMPACT"
                              << "settings_ai_matrix_moves_heading"
                              << "MID-TRACK AI PERFORMANCE MOVES (15/24 ENABLED ON CLUB)";
    QTest::newRow("move on") << "settings_ai_action_balanced_lpfTension"
                             << "director.setActionEnabledForLevel(balanced,lpfTension,1)"
                             << "Enable LOW-PASS TENSION on Club" << "Disable LOW-PASS TENSION on Club"
                             << "☑ LPF · LOW-PASS TENSION" << "settings_ai_matrix_moves_heading"
                             << "MID-TRACK AI PERFORMANCE MOVES (17/24 ENABLED ON CLUB)";
    QTest::newRow("signature on") << "settings_ai_sig_balanced_backspinSlam"
                                  << "director.setSignatureEnabledForLevel(balanced,backspinSlam,1)"
                                  << "Enable BACKSPIN SLAM transition on Club" << "Disable BACKSPIN SLAM transition on Club"
                                  << "☑ BACKSPIN SLAM" << "settings_ai_matrix_signatures_heading"
                                  << "AUTO-DJ TRANSITION SIGNATURES (18/20 ENABLED ON CLUB)";
    QTest::newRow("scratch off") << "settings_ai_scratch_balanced_tear"
                                 << "director.setScratchChildEnabledForLevel(balanced,tear,0)"
                                 << "Disable 1F2B TEAR (#37) scratch on Club" << "Enable 1F2B TEAR (#37) scratch on Club"
                                 << "☐ 1F2B TEAR (#37)" << "settings_ai_matrix_scratch_heading"
                                 << "SCRATCH TECHNIQUE VOCABULARY (4/13 ENABLED ON CLUB)";
  }

  void chipsCallTheDirectorAndSayWhatAPressWillDo() {
    QFETCH(QString, chip);
    QFETCH(QString, call);
    QFETCH(QString, labelBefore);
    QFETCH(QString, labelAfter);
    QFETCH(QString, textAfter);
    QFETCH(QString, headingName);
    QFETCH(QString, headingAfter);
    CardRig rig;
    QCOMPARE(rig.key(chip)->semanticLabel(), labelBefore);
    // An unset toggle state is taken as off, so after the press the key must report a definite on.
    const bool before = rig.key(chip)->toggled().value_or(false);
    rig.press(chip);
    // The whole list is compared, so a second director call caused by the same press would fail
    // the test as well.
    QCOMPARE(rig.fakes->callsOf(QStringLiteral("director.")), QStringList{call});
    QCOMPARE(rig.key(chip)->semanticLabel(), labelAfter);
    QCOMPARE(rig.key(chip)->toggled(), std::optional<bool>(!before));
    QCOMPARE(rig.text(chip), textAfter);
    QCOMPARE(rig.heading(headingName.toLatin1().constData()), headingAfter);
    // No rebuild for a switch: the same level's chips are restyled in place.
    QCOMPARE(rig.card()->builds(), 1);
  }

  void levelButtonsAndTheHamsterToggle() {
    CardRig rig;
    // The live level is still balanced, so the buttons below must act on the picked tab's level
    // and not on the live one.
    rig.press(QStringLiteral("settings_ai_matrix_tab_subtle"));
    // Check all: every move and signature, and the empty scratch set gets the balanced five.
    rig.press(QStringLiteral("settings_ai_matrix_select_all_actions"));
    // One press makes two calls, in this order. Neither names the scratch set, so the five
    // techniques in the heading have to come in as a side effect of these calls.
    QCOMPARE(rig.fakes->callsOf(QStringLiteral("director.")),
             (QStringList{QStringLiteral("director.setAllActionsForLevel(subtle,1)"),
                          QStringLiteral("director.setAllSignaturesForLevel(subtle)")}));
    QCOMPARE(rig.text(QStringLiteral("settings_ai_matrix_tab_subtle")), QStringLiteral("Subtle (24/24 moves · 20/20 mixes)"));
    QCOMPARE(rig.heading("settings_ai_matrix_scratch_heading"),
             QStringLiteral("SCRATCH TECHNIQUE VOCABULARY (5/13 ENABLED ON SUBTLE)"));
    // Uncheck clears the moves only.
    rig.press(QStringLiteral("settings_ai_matrix_clear_all_actions"));
    QCOMPARE(rig.text(QStringLiteral("settings_ai_matrix_tab_subtle")), QStringLiteral("Subtle (0/24 moves · 20/20 mixes)"));
    QCOMPARE(rig.heading("settings_ai_matrix_scratch_heading"),
             QStringLiteral("SCRATCH TECHNIQUE VOCABULARY (5/13 ENABLED ON SUBTLE)"));
    // Reset brings the level's defaults back; the other tabs keep their own counts.
    QCOMPARE(rig.text(QStringLiteral("settings_ai_matrix_reset_level")), QStringLiteral("Reset Subtle Defaults"));
    // Reset covers all three sets at once: moves go from 0 to 2, signatures from 20 to 6 and
    // scratch techniques from 5 to 0.
    rig.press(QStringLiteral("settings_ai_matrix_reset_level"));
    QCOMPARE(rig.text(QStringLiteral("settings_ai_matrix_tab_subtle")), QStringLiteral("Subtle (2/24 moves · 6/20 mixes)"));
    QCOMPARE(rig.heading("settings_ai_matrix_scratch_heading"),
             QStringLiteral("SCRATCH TECHNIQUE VOCABULARY (0/13 ENABLED ON SUBTLE)"));
    QCOMPARE(rig.text(QStringLiteral("settings_ai_matrix_tab_balanced")), QStringLiteral("Club (16/24 moves · 17/20 mixes)"));

    DeckKey* hamster = rig.key(QStringLiteral("settings_ai_hamster_toggle"));
    QCOMPARE(hamster->face().text, QStringLiteral("☐ Hamster Scratch (#223)"));
    QCOMPARE(hamster->semanticLabel(), QStringLiteral("Toggle Hamster Scratch Polarity"));
    // The log still holds the calls of the level buttons; without clearing it the exact list below
    // could not match.
    rig.fakes->calls.clear();
    rig.press(QStringLiteral("settings_ai_hamster_toggle"));
    // The call carries no level, unlike the switches above: this setting is not kept per level.
    QCOMPARE(rig.fakes->callsOf(QStringLiteral("director.")), QStringList{QStringLiteral("director.setHamsterScratchStyle(1)")});
    QCOMPARE(rig.text(QStringLiteral("settings_ai_hamster_toggle")), QStringLiteral("☑ Hamster Scratch (#223)"));
    QCOMPARE(rig.key(QStringLiteral("settings_ai_hamster_toggle"))->toggled(), std::optional<bool>(true));
  }

  // ---- The matrix itself ----

  void matrixSideRules() {
    // One matrix is changed step by step through the whole test, so the order of the blocks
    // matters. The setters return whether anything changed, which is how a refused switch or one
    // without effect is told from a real one.
    AiLevelActionMatrix m;
    QCOMPARE(m.enabledActionsForLevel(L::subtle), (std::vector<AiActionKind>{AiActionKind::bassSwap, AiActionKind::hpfSweep}));
    QVERIFY(m.enabledScratchChildrenForLevel(L::subtle).empty());
    QVERIFY(m.enabledActionsForLevel(L::off).empty());
    // Off answers no for a single signature, although its list of signatures, read a few lines
    // down, is not empty. The two queries are not interchangeable for off.
    QVERIFY(!m.isSignatureEnabledForLevel(L::off, DjTransitionSignature::bassSwap));
    // A transition half reads as enabled although the list of subtle's enabled moves, compared
    // above, does not contain it.
    QVERIFY(m.isActionEnabledForLevel(L::subtle, AiActionKind::mixOut));
    // Off reads the subtle defaults whatever subtle holds; off and the transition halves ignore switches.
    QVERIFY(m.setSignatureEnabled(L::subtle, DjTransitionSignature::bassSwap, false));
    // Subtle now holds five signatures, its six defaults less the bass swap, while off still gives
    // the six.
    QCOMPARE(m.enabledSignaturesForLevel(L::off).size(), std::size_t{6});
    QVERIFY(!m.setActionEnabled(L::off, AiActionKind::bassSwap, false));
    QVERIFY(!m.setActionEnabled(L::balanced, AiActionKind::mixIn, false));

    // Off and on again: promoted, not disabled; a switch to the state it already has changes nothing.
    QVERIFY(m.setActionEnabled(L::balanced, AiActionKind::vinylScratch, false));
    QVERIFY(has(m.disabledActionsForLevel(L::balanced), AiActionKind::vinylScratch));
    QVERIFY(m.setActionEnabled(L::balanced, AiActionKind::vinylScratch, true));
    QVERIFY(has(m.promotedActionsForLevel(L::balanced), AiActionKind::vinylScratch));
    QVERIFY(!has(m.disabledActionsForLevel(L::balanced), AiActionKind::vinylScratch));
    QVERIFY(!m.setActionEnabled(L::balanced, AiActionKind::vinylScratch, true));

    // Scratch-in drop on subtle brings the balanced techniques; on a level the user emptied it does not.
    QVERIFY(m.setSignatureEnabled(L::subtle, DjTransitionSignature::scratchInDrop, true));
    // Subtle's scratch set is empty by default and nobody has emptied it by hand, so it may be
    // filled; it gets exactly the balanced defaults.
    QCOMPARE(m.enabledScratchChildrenForLevel(L::subtle), AiLevelActionMatrix::defaultScratchChildrenForLevel(L::balanced));
    // Wild is emptied switch by switch, which the matrix remembers as the user's choice. That is
    // what keeps the next two calls from filling the set, though it looks just like subtle's empty
    // default.
    for (DjScratchChild t : allScratchChildren()) m.setScratchChildEnabled(L::wild, t, false);
    QVERIFY(m.enabledScratchChildrenForLevel(L::wild).empty());
    // Wild has every move and signature on by default, so this call and the next ask for a state
    // it already has, and their results are not checked.
    m.setSignatureEnabled(L::wild, DjTransitionSignature::scratchInDrop, true);
    m.setActionEnabled(L::wild, AiActionKind::vinylScratch, true);
    QVERIFY(m.enabledScratchChildrenForLevel(L::wild).empty());
    // Check all clears that memory and fills wild with all thirteen.
    QVERIFY(m.setAllActions(L::wild, true));
    // The amount depends on the level: the same button on subtle gives the five balanced
    // techniques, wild gets the full set.
    QCOMPARE(m.enabledScratchChildrenForLevel(L::wild).size(), std::size_t{13});
  }

  void matrixFileRoundTripAndBadFiles() {
    kavrel::test_support::TempDir dir("kavrel-matrix");
    // The test does not create the folder "deep", so saving has to create missing parent folders
    // itself.
    const QString path = QString::fromStdString((dir.path / "deep" / "ai_level_action_matrix_v1.json").string());
    AiLevelActionMatrix m;
    // Three changes of different kinds: a default move off, a move outside subtle's defaults on,
    // and a scratch technique off. A matrix that ignored the file and kept its defaults would
    // therefore fail the comparisons after loading.
    m.setActionEnabled(L::balanced, AiActionKind::dropImpact, false);
    m.setActionEnabled(L::subtle, AiActionKind::lpfTension, true);
    m.setScratchChildEnabled(L::wild, DjScratchChild::tazer, false);
    QVERIFY(m.save(path));
    const QByteArray text = readWholeFile(path);
    // Keys in the documented order, two-space indentation, off never written.
    QVERIFY(text.startsWith("{\n  \"schemaVersion\": 1,\n  \"actions\": {\n    \"subtle\": [\n      \"bassSwap\","));
    // The quotes are part of each search, so "actions" does not match inside "promotedActions". A
    // missing key gives -1: in first place the check above zero catches it, and later on it breaks
    // the ascending order.
    const qsizetype order[] = {text.indexOf("\"actions\""), text.indexOf("\"promotedActions\""),
                               text.indexOf("\"disabledActions\""), text.indexOf("\"signatures\""),
                               text.indexOf("\"scratchChildren\"")};
    QVERIFY(std::is_sorted(std::begin(order), std::end(order)) && order[0] > 0);
    QVERIFY(!text.contains("\"off\""));
    AiLevelActionMatrix back;
    QVERIFY(back.load(path));
    QCOMPARE(back.enabledActionsForLevel(L::balanced), m.enabledActionsForLevel(L::balanced));
    QCOMPARE(back.enabledActionsForLevel(L::subtle), m.enabledActionsForLevel(L::subtle));
    QCOMPARE(back.disabledActionsForLevel(L::balanced), m.disabledActionsForLevel(L::balanced));
    QCOMPARE(back.enabledScratchChildrenForLevel(L::wild), m.enabledScratchChildrenForLevel(L::wild));

    // An empty list is an empty set, a value that is not a list keeps the defaults, unknown names and
    // the transition halves are skipped.
    AiLevelActionMatrix r;
    // Bad entries do not make the read fail, it still returns true. A valid list replaces the
    // defaults instead of adding to them: subtle loses its default bassSwap and, with mixIn and
    // nope skipped, is left with hpfSweep alone.
    QVERIFY(r.readJson(R"({"actions": {"balanced": [], "wild": "all", "subtle": ["mixIn", "nope", "hpfSweep"]},
                          "scratchChildren": {"balanced": []}})"));
    QVERIFY(r.enabledActionsForLevel(L::balanced).empty());
    QCOMPARE(r.enabledActionsForLevel(L::wild).size(), std::size_t{24});
    QCOMPARE(r.enabledActionsForLevel(L::subtle), std::vector<AiActionKind>{AiActionKind::hpfSweep});
    QVERIFY(!r.toJson().contains("mixIn"));
    // The emptied scratch set counts as the user's: check-in of vinyl scratch leaves it empty.
    r.setActionEnabled(L::balanced, AiActionKind::vinylScratch, true);
    QVERIFY(r.enabledScratchChildrenForLevel(L::balanced).empty());

    // A file cut short, or not an object, changes nothing.
    const AiLevelActionMatrix kept = m;
    QVERIFY(!m.readJson(text.left(text.size() / 2)));
    QVERIFY(!m.readJson("[1, 2]"));
    QVERIFY(m == kept);
    QVERIFY(!m.load(path + QStringLiteral(".missing")));
  }

  void aMoveOffAtTheLiveLevelReachesTheDirectorsDecks() {
    CardRig rig(true);
    auto* director = dynamic_cast<AiActionDirector*>(rig.controller->aiActionDirector());
    QVERIFY(director);
    QCOMPARE(rig.controller->state().aiActionLevel, L::balanced);
    // Puts deck a under the director's control with a loop, the move in progress and a fader at
    // 0.3. The fader is set away from 1.0 so that its return can be seen below.
    director->setAiLoop(KavrelDeckId::a, true, 4);
    director->setActiveMidTrackAction(KavrelDeckId::a, AiActionKind::loopBuild);
    QVERIFY(director->setAiFader(KavrelDeckId::a, 0.3));
    // The loop signature may be planned while the loop move is on. Only the move's chip is
    // pressed, yet the signature has to leave the planning set too, so that set is narrower than
    // the signatures switched on.
    QVERIFY(has(director->effectiveSignaturesForPlanning(L::balanced), DjTransitionSignature::loopRollDropSwap));
    rig.press(QStringLiteral("settings_ai_action_balanced_loopBuild"));
    QVERIFY(!has(director->effectiveSignaturesForPlanning(L::balanced), DjTransitionSignature::loopRollDropSwap));
    QVERIFY(!director->holds(KavrelDeckId::a).loop && !director->isDeckAiActive(KavrelDeckId::a));
    // Clearing the director's own holds is not enough: the release must also reach the engine as a
    // transport call, and the mixer's requested fader must go from 0.3 back to 1.0.
    QVERIFY(rig.logged("transport(0,5,0,0)"));
    QCOMPARE(rig.controller->mixer().requested(KavrelDeckId::a).fader, 1.0);
    QCOMPARE(rig.text(QStringLiteral("settings_ai_action_balanced_loopBuild")), QStringLiteral("☐ BLD · LOOP BUILD"));
    // Nothing here asks for a save, so the press itself must have written the matrix file.
    QVERIFY(pathExists(rig.matrixDir.filePath(QStringLiteral("ai_level_action_matrix_v1.json"))));
  }

  void standInStoresOnlyRealChanges() {
    kavrel::test_support::TempDir dir("kavrel-matrix-standin");
    kavrel::app::test::RecordingDirector director(std::make_shared<RecordingNeighbours>());
    director.actionMatrixPath = QString::fromStdString((dir.path / "ai_level_action_matrix_v1.json").string());
    int notified = 0;
    QObject::connect(&director.matrixRevision, &ValueNotifierBase::changed, [&] { ++notified; });
    // No change means neither a write nor a notification; the real change after it must give one
    // notification and a file.
    director.setActionEnabledForLevel(L::balanced, AiActionKind::bassSwap, true);  // already on
    QVERIFY(!pathExists(director.actionMatrixPath));
    QCOMPARE(notified, 0);
    director.setActionEnabledForLevel(L::balanced, AiActionKind::bassSwap, false);
    QVERIFY(pathExists(director.actionMatrixPath));
    QCOMPARE(notified, 1);
    // A new matrix has this move on by default, so finding it off proves that the state came from
    // the file.
    AiLevelActionMatrix stored;
    QVERIFY(stored.load(director.actionMatrixPath));
    QVERIFY(!has(stored.enabledActionsForLevel(L::balanced), AiActionKind::bassSwap));
  }
};

KAVREL_TEST_SUITE(AiLevelMatrixTest)

}  // namespace ai_level_matrix_test

#include "ai_level_matrix_test.moc"
