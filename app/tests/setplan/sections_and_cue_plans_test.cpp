// Generated sections and cues of tracks without usable structure, the fallback cue, the cue plans
// of a transition and of the set opener, and the load point a plan leaves for its own track only.
#include <QtTest>

#include <cmath>
#include <limits>
#include <vector>

#include "../native_bindings/test_registry.h"
#include "autodj/setplan/auto_cue_generator.h"
#include "autodj/setplan/auto_cue_plans.h"

using namespace kavrel::app;

namespace sections_and_cue_plans_test {

KavrelTrack track(const char* id, double bpm, double duration, const char* genre = "House") {
  KavrelTrack t;
  t.id = QString::fromLatin1(id);
  t.title = t.id;
  t.artist = QStringLiteral("Artist");
  t.genre = QString::fromLatin1(genre);
  t.bpm = bpm;
  t.durationS = duration;
  t.assetPath = QStringLiteral("/music/") + t.id + QStringLiteral(".flac");
  return t;
}

QStringList labelsOf(const std::vector<TrackSection>& sections) {
  QStringList out;
  for (const TrackSection& s : sections) out << s.label;
  return out;
}

}  // namespace sections_and_cue_plans_test

using namespace sections_and_cue_plans_test;

class SectionsAndCuePlansTest : public QObject {
  Q_OBJECT
 private slots:
  void fixedLayouts_data() {
    QTest::addColumn<double>("bpm");
    QTest::addColumn<double>("duration");
    QTest::addColumn<QString>("genre");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QList<double>>("cues");
    QTest::newRow("300 s house: seven sections")
        << 128.0 << 300.0 << "House"
        << QStringList{"INTRO", "BUILD", "DROP 1", "BREAK", "BUILD 2", "DROP 2", "OUTRO"}
        << QList<double>{0, 30, 75, 150, 180, 210, 255};
    QTest::newRow("150 s: six sections") << 128.0 << 150.0 << "House"
                                         << QStringList{"INTRO", "BUILD", "DROP 1", "BREAK", "DROP 2", "OUTRO"}
                                         << QList<double>{0, 15, 30, 75, 105, 135};
    QTest::newRow("200 s hip hop: verses and choruses")
        << 90.0 << 200.0 << "Hip Hop"
        << QStringList{"INTRO", "VERSE 1", "CHORUS 1", "VERSE 2", "BRIDGE", "CHORUS 2", "OUTRO"}
        << QList<double>{0, 21.33, 42.67, 106.67, 128, 149.33, 170.67};
    QTest::newRow("30 s at 174: the outro is too close and goes")
        << 174.0 << 30.0 << "DnB" << QStringList{"INTRO", "BUILD", "DROP 1", "BREAK", "DROP 2"}
        << QList<double>{0, 4.2, 11.03, 22.07, 27.59};
  }
  void fixedLayouts() {
    QFETCH(double, bpm);
    QFETCH(double, duration);
    QFETCH(QString, genre);
    QFETCH(QStringList, labels);
    QFETCH(QList<double>, cues);
    const GeneratedCues g = AutoCueGenerator::generateForTrack(genre, bpm, duration);
    QCOMPARE(labelsOf(g.sections), labels);
    QCOMPARE(QList<double>(g.cuePointsS.begin(), g.cuePointsS.end()), cues);
    // Each section ends where the next starts; the last at the end of the track.
    for (std::size_t i = 0; i + 1 < g.sections.size(); ++i) QCOMPARE(g.sections[i].endS, g.sections[i + 1].startS);
    QCOMPARE(g.sections.back().endS, duration);
  }

  void levelsMoveTheLayout() {
    // 15 levels are no data, as are 16 silent ones: the fixed layout.
    const GeneratedCues fixed = AutoCueGenerator::generateForTrack(QStringLiteral("House"), 128, 300);
    QCOMPARE(AutoCueGenerator::generateForTrack(QStringLiteral("House"), 128, 300, std::vector<double>(15, 1.0)).cuePointsS,
             fixed.cuePointsS);
    QCOMPARE(AutoCueGenerator::generateForTrack(QStringLiteral("House"), 128, 300, std::vector<double>(16, 0.0)).cuePointsS,
             fixed.cuePointsS);
    // Silent for 16 s, quiet until 90 s, loud after: the intro starts at the groove and the first
    // drop is found where the level rises.
    std::vector<double> levels(300, 1.0);
    for (int i = 0; i < 300; ++i) levels[i] = i < 16 ? 0.0 : i < 90 ? 0.3 : 1.0;
    const GeneratedCues found = AutoCueGenerator::generateForTrack(QStringLiteral("House"), 128, 300, levels);
    QCOMPARE(found.sections.front().label, QStringLiteral("INTRO"));
    QVERIFY2(std::abs(found.cuePointsS.front() - 16) < 2, qPrintable(QString::number(found.cuePointsS.front())));
    QCOMPARE(found.sections[2].label, QStringLiteral("DROP 1"));
    QVERIFY2(std::abs(found.sections[2].startS - 90) < 8, qPrintable(QString::number(found.sections[2].startS)));
  }

  void ensuringKeepsWhatIsUsable() {
    for (double bad : {29.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
      const KavrelTrack t = track("short", 128, bad);
      const KavrelTrack ensured = AutoCueGenerator::ensureCuesAndSections(t);
      QVERIFY(ensured.cuePointsS.empty() && ensured.sections.empty());
    }
    // Usable sections, four cues none after 6 s: new cues, the same sections.
    KavrelTrack t = track("t", 128, 300);
    t.sections = {{"A", 0, 60}, {"B", 60, 120}, {"C", 120, 200}, {"D", 200, 300}};
    t.cuePointsS = {0, 1, 2, 3};
    const KavrelTrack ensured = AutoCueGenerator::ensureCuesAndSections(t);
    QCOMPARE(ensured.sections, t.sections);
    QCOMPARE(ensured.cuePointsS, (std::vector<double>{0, 30, 75, 150, 180, 210, 255}));
  }

  void displaySectionsFollowTheTrack() {
    KavrelTrack t = track("t", 128, 300);
    QCOMPARE(labelsOf(AutoCueGenerator::sectionsForDisplay(t)).size(), 7);
    // The same id with another length is another track: no old entry.
    const KavrelTrack shorter = t.copyWith({}, {.durationS = 150.0});
    QCOMPARE(AutoCueGenerator::sectionsForDisplay(shorter).back().endS, 150.0);
    // Own sections that reach past 65 % are shown as they are, even fewer than four.
    t.sections = {{"ONLY", 0, 250}};
    QCOMPARE(AutoCueGenerator::sectionsForDisplay(t), t.sections);
  }

  void fallbackCue() {
    QCOMPARE(AutoCueGenerator::fallbackNonZeroCue(track("a", 128, 240), 1), 15.0);
    QCOMPARE(AutoCueGenerator::fallbackNonZeroCue(track("b", 128, 40), 1), 8.8);
    KavrelTrack cued = track("c", 128, 240);
    cued.cuePointsS = {0, 2, 32, 64, 230};
    QCOMPARE(AutoCueGenerator::fallbackNonZeroCue(cued, 2), 64.0);
    QCOMPARE(AutoCueGenerator::fallbackNonZeroCue(cued, 9), 64.0);
  }

  void cueTimeText() {
    QCOMPARE(SmartTransitionCuePlan::formatCueTime(-3), QStringLiteral("0:00"));
    QCOMPARE(SmartTransitionCuePlan::formatCueTime(59.9), QStringLiteral("0:59"));
    QCOMPARE(SmartTransitionCuePlan::formatCueTime(125.5), QStringLiteral("2:05"));
  }

  void houseTransition() {
    const KavrelTrack in = track("in", 128, 300), out = track("out", 128, 300);
    TransitionCueRequest r;
    r.incoming = &in;
    r.outgoing = &out;
    r.move = KavrelMixMove::phraseBlend;
    r.style = KavrelTransitionStyle::smooth;
    r.blendSeconds = 30;
    const SmartTransitionCuePlan plan = AutoCuePlans::selectTransitionCues(r);
    QCOMPARE(plan.incomingCueS, 45.0);
    QCOMPARE(plan.incomingCueLabel, QStringLiteral("MIX IN → DROP 1"));
    QCOMPARE(plan.incomingTimestampText(), QStringLiteral("0:45"));
    QCOMPARE(plan.outgoingExitS, 255.0);
    QCOMPARE(plan.outgoingExitLabel, QStringLiteral("OUTRO"));
    // No outgoing track, or one under 30 s: no exit.
    const KavrelTrack jingle = track("jingle", 128, 20);
    for (const KavrelTrack* o : {static_cast<const KavrelTrack*>(nullptr), &jingle}) {
      r.outgoing = o;
      const SmartTransitionCuePlan alone = AutoCuePlans::selectTransitionCues(r);
      QCOMPARE(alone.outgoingExitS, 0.0);
      QCOMPARE(alone.outgoingExitLabel, QStringLiteral("OUTRO"));
    }
  }

  void openerPlans() {
    KavrelTrack t = track("opener", 128, 300);
    t.sections = {{"INTRO", 0, 75}, {"DROP 1", 75, 150}, {"OUTRO", 150, 300}};
    AutoCuePlans plans;
    const SmartTransitionCuePlan peak = plans.armOpenerAutoCue(1, t, true, KavrelTransitionStyle::club, {});
    QCOMPARE(peak.incomingCueS, 60.0);
    QCOMPARE(peak.incomingCueLabel, QStringLiteral("PRE-DROP 1"));
    QCOMPARE(plans.planForDeck(1), std::optional(peak));
    QCOMPARE(plans.consumePendingLoadPoint(1, t.id), std::optional(60.0));
    QCOMPARE(plans.consumePendingLoadPoint(1, t.id), std::nullopt);
    // Arming again without the flag starts at 0 and leaves no point behind.
    plans.armOpenerAutoCue(1, t, true, KavrelTransitionStyle::club, {});
    const SmartTransitionCuePlan plain = plans.armOpenerAutoCue(1, t, false, KavrelTransitionStyle::club, {});
    QCOMPARE(plain.incomingCueS, 0.0);
    QCOMPARE(plain.incomingCueLabel, QStringLiteral("START"));
    QCOMPARE(plans.consumePendingLoadPoint(1, t.id), std::nullopt);
    // A silent first 16 s: the groove.
    std::vector<double> levels(300, 1.0);
    std::fill(levels.begin(), levels.begin() + 16, 0.0);
    const SmartTransitionCuePlan groove = AutoCuePlans::openerCues(t, false, KavrelTransitionStyle::club, levels);
    QCOMPARE(groove.incomingCueLabel, QStringLiteral("GROOVE"));
    QVERIFY(std::abs(groove.incomingCueS - 16) < 1.5);
  }

  void loadPointBelongsToItsTrack() {
    KavrelTrack x = track("x", 128, 300);
    x.sections = {{"INTRO", 0, 75}, {"DROP 1", 75, 150}, {"OUTRO", 150, 300}};
    AutoCuePlans plans;
    plans.armOpenerAutoCue(1, x, true, KavrelTransitionStyle::club, {});
    // Another track loaded on that deck starts at its own start, and the stale point is gone.
    QCOMPARE(plans.consumePendingLoadPoint(1, QStringLiteral("y")), std::nullopt);
    QCOMPARE(plans.consumePendingLoadPoint(1, x.id), std::nullopt);
    // Decks keep their own points.
    plans.armOpenerAutoCue(0, x, true, KavrelTransitionStyle::club, {});
    QCOMPARE(plans.consumePendingLoadPoint(1, x.id), std::nullopt);
    QCOMPARE(plans.consumePendingLoadPoint(0, x.id), std::optional(60.0));
  }
};

KAVREL_TEST_SUITE(SectionsAndCuePlansTest)
#include "sections_and_cue_plans_test.moc"
