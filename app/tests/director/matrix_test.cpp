// The director's per-level action matrix: its file as outside readers see it (the key order, jq's
// own two-space layout), a file cut short leaving the defaults, names it does not know skipped;
// the planners' queries with the companion kinds and the DJ's steering; and the deck effects of a
// switch at the live level.
#include <QFile>
#include <QProcess>
#include <QtTest>

#include "director_rig.h"
#include "state/stores/durable_file.h"

using namespace kavrel::app;
using kavrel::app::test::DirectorRig;
using D = KavrelDeckId;
using L = KavrelAiActionLevel;
using S = DjTransitionSignature;
using K = AiActionKind;

namespace matrix_test {

// jq's answer (its exit code and standard output) for `args` over the file.
std::pair<int, QByteArray> jq(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("jq"), args);
  if (!p.waitForFinished(20000)) return {-1, {}};
  return {p.exitCode(), p.readAllStandardOutput()};
}

template <class E>
bool has(const std::vector<E>& set, E value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

class MatrixTest : public QObject {
  Q_OBJECT
 private slots:
  void theFileReadsBackWithOutsideReaders() {
    DirectorRig rig;
    AiActionDirector& d = *rig.director;
    QVERIFY(!pathExists(rig.matrixPath()));
    d.setActionEnabledForLevel(L::balanced, K::dropImpact, false);
    d.setScratchChildEnabledForLevel(L::wild, DjScratchChild::tazer, false);
    QVERIFY(pathExists(rig.matrixPath()));
    const QString path = rig.matrixPath();
    const auto keys = jq({QStringLiteral("-e"),
                          QStringLiteral("keys_unsorted == [\"schemaVersion\",\"actions\",\"promotedActions\","
                                         "\"disabledActions\",\"signatures\",\"scratchChildren\"]"),
                          path});
    QCOMPARE(keys.first, 0);
    const auto pretty = jq({QStringLiteral("--indent"), QStringLiteral("2"), QStringLiteral("."), path});
    QCOMPARE(pretty.first, 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(pretty.second, file.readAll());
    QCOMPARE(jq({QStringLiteral("-c"), QStringLiteral(".disabledActions.balanced"), path}).second,
             QByteArray("[\"dropImpact\"]\n"));
    // A new director reads what the last one stored.
    DirectorRig again;
    again.director->saveActionMatrixToDisk();
    QFile::remove(again.matrixPath());
    QVERIFY(QFile::copy(path, again.matrixPath()));
    QVERIFY(again.director->loadActionMatrixFromDisk());
    QVERIFY(!again.director->isActionEnabledForLevel(L::balanced, K::dropImpact));
    QVERIFY(!has(again.director->enabledScratchChildrenForLevel(L::wild), DjScratchChild::tazer));
  }

  void aHalfFileLeavesTheDefaultsAndUnknownNamesAreSkipped() {
    DirectorRig writer;
    writer.director->setActionEnabledForLevel(L::subtle, K::bassSwap, false);
    QFile file(writer.matrixPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();

    DirectorRig rig;
    writeStoreFile(rig.matrixPath(), whole.left(whole.size() / 2));
    const int revision = rig.director->planRevision();
    QVERIFY(!rig.director->loadActionMatrixFromDisk());
    QCOMPARE(rig.director->planRevision(), revision);
    QVERIFY(rig.director->isActionEnabledForLevel(L::subtle, K::bassSwap));

    writeStoreFile(rig.matrixPath(), "{\"actions\": {\"subtle\": [\"mixIn\", \"nosuch\", \"hpfSweep\"], \"balanced\": 3}}");
    QVERIFY(rig.director->loadActionMatrixFromDisk());
    QCOMPARE(rig.director->enabledActionsForLevel(L::subtle), std::vector<K>{K::hpfSweep});
    QCOMPARE(rig.director->enabledActionsForLevel(L::balanced), AiLevelActionMatrix::defaultActionsForLevel(L::balanced));
    // A switch that finds the state as asked stores nothing.
    QFile::remove(rig.matrixPath());
    rig.director->setActionEnabledForLevel(L::subtle, K::hpfSweep, true);
    QVERIFY(!pathExists(rig.matrixPath()));
  }

  void planningFollowsTheCompanionKindsAndTheSteering() {
    DirectorRig rig;
    AiActionDirector& d = *rig.director;
    QVERIFY(has(d.effectiveSignaturesForPlanning(L::balanced), S::loopRollDropSwap));
    d.setActionEnabledForLevel(L::balanced, K::loopBuild, false);
    QVERIFY(d.isSignatureEnabledForLevel(L::balanced, S::loopRollDropSwap));
    QVERIFY(!has(d.effectiveSignaturesForPlanning(L::balanced), S::loopRollDropSwap));
    QCOMPARE(AiActionDirector::maybeEnabledSignaturesFor(*rig.controller, L::balanced), d.effectiveSignaturesForPlanning(L::balanced));
    // Off plans with the subtle defaults, unfiltered.
    QCOMPARE(d.effectiveSignaturesForPlanning(L::off), AiLevelActionMatrix::defaultSignaturesForLevel(L::subtle));
    // Scratch-in drop needs a scratch move: subtle gets the five balanced ones with it.
    QVERIFY(!d.allowsTransition(L::subtle, S::scratchInDrop));
    d.setSignatureEnabledForLevel(L::subtle, S::scratchInDrop, true);
    QVERIFY(d.allowsTransition(L::subtle, S::scratchInDrop));
    QCOMPARE(d.enabledScratchMoveIdsForLevel(L::subtle), (std::vector<int>{32, 33, 37, 38, 113}));
    // The DJ's steering: a preferred chirp, an avoided signature and kind.
    DjInstructionDirective steer;
    steer.scratchChild = DjScratchChild::chirp;
    steer.avoidedSignatures.insert(S::bassSwap);
    steer.avoidedActionKinds.insert(K::echoThrow);
    steer.preferredSignatures.insert(S::longMelodicBlend);
    d.steerActions(steer);
    QCOMPARE(d.enabledScratchMoveIdsForLevel(L::balanced), std::vector<int>{113});
    QVERIFY(!d.allowsTransition(L::balanced, S::bassSwap));
    QVERIFY(!d.allowsTransition(L::balanced, S::echoOutBridge));
    QVERIFY(!d.isActionEnabledForLevel(L::balanced, K::echoThrow));
    QCOMPARE(AiActionDirector::preferredSignaturesFor(*rig.controller), std::vector<S>{S::longMelodicBlend});
    d.setScratchChildEnabledForLevel(L::balanced, DjScratchChild::chirp, false);
    QVERIFY(d.enabledScratchMoveIdsForLevel(L::balanced).empty());
  }

  void aSwitchAtTheLiveLevelReachesTheDecks() {
    DirectorRig rig;
    AiActionDirector& d = *rig.director;
    QCOMPARE(rig.controller->state().aiActionLevel, L::balanced);
    d.setAiMergeFx(D::a, 2, 0.5);
    d.setAiLoop(D::b, true, 4);
    d.setActiveMidTrackAction(D::b, K::loopBuild);
    d.setAiFader(D::b, 0.3);
    const int revision = d.planRevision();
    d.setActionEnabledForLevel(L::wild, K::loopBuild, false);  // not the live level
    QVERIFY(rig.holds(D::b).loop);
    d.setActionEnabledForLevel(L::balanced, K::loopBuild, false);
    QCOMPARE(d.planRevision(), revision + 2);
    QVERIFY(!rig.holds(D::b).loop && !rig.holds(D::b).activeAction && !d.isDeckAiActive(D::b));
    QCOMPARE(rig.controller->mixer().requested(D::b).fader, 1.0);
    rig.mix.clear();
    d.setSignatureEnabledForLevel(L::balanced, S::mergeFxSlam, false);
    QCOMPARE(rig.transports(), std::string("transport(0,27,0,0)\n"));
    // The hamster style reverses the crossfader as the AI.
    d.setHamsterScratchStyle(true);
    QVERIFY(rig.controller->mixer().requestedCrossfader().reverse);
  }
};

KAVREL_TEST_SUITE(MatrixTest)

}  // namespace matrix_test

#include "matrix_test.moc"
