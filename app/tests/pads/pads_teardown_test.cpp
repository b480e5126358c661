// The pads service deleted with its controller while a riff, a vocal slice analysis or a
// speech-to-text program still runs: what comes back afterwards finds nobody to answer, and
// nothing of the service is touched.

#include <QFile>
#include <QSemaphore>
#include <QtTest>

#include <memory>

#include "pads_rig.h"
#include "test_registry.h"

namespace kavrel::app::test {

using D = KavrelDeckId;

namespace {

enum class HeldStep { riff, vocalSlices, speechToText };

}  // namespace

class PadsTeardownTest : public QObject {
  Q_OBJECT

 private slots:
  void aControllerGoneFirstTakesTheAnswer_data() {
    QTest::addColumn<HeldStep>("step");
    QTest::newRow("riff extraction") << HeldStep::riff;
    QTest::newRow("vocal slices") << HeldStep::vocalSlices;
    QTest::newRow("speech to text") << HeldStep::speechToText;
  }
  void aControllerGoneFirstTakesTheAnswer() {
    QFETCH(HeldStep, step);
    PadsRig rig;
    const QString audio = rig.path(QStringLiteral("take.wav"));
    PadsRig::write(audio, "RIFF");
    // The latch: the engine calls wait on the semaphore, the program for the latch file.
    auto latch = std::make_shared<QSemaphore>();
    auto entered = std::make_shared<QSemaphore>();
    const QString latchFile = rig.path(QStringLiteral("latch"));
    const auto held = [latch, entered](const QString&) -> std::optional<QVariantMap> {
      entered->release();
      latch->acquire();
      return QVariantMap{{QStringLiteral("ok"), true}};
    };
    rig.pads().engine.melodyRiff = held;
    rig.pads().engine.vocalSlices = held;
    QFuture<void> asked;
    if (step == HeldStep::riff) {
      rig.put(D::b, PadsRig::track(QStringLiteral("partner"), 120, 240, audio, QStringLiteral("8A")));
      asked = QFuture<void>(rig.pads().extractOtherDeckRiff(D::a));
    } else {
      const QString tool = rig.path(QStringLiteral("slow-words"));
      const QString started = rig.path(QStringLiteral("started"));
      PadsRig::write(tool, QStringLiteral("#!/bin/sh\n: > '%1'\nwhile [ ! -e '%2' ]; do sleep 0.02; done\n")
                               .arg(started, latchFile)
                               .toUtf8());
      QFile::setPermissions(tool, QFile::permissions(tool) | QFile::ExeOwner);
      rig.pads().setSpeechToText({step == HeldStep::speechToText ? tool : rig.path(QStringLiteral("missing-tool"))}, 60000);
      rig.put(D::a, PadsRig::track(QStringLiteral("vocal"), 120, 240, audio));
      asked = QFuture<void>(rig.pads().transcribeDeckVocal(D::a, true));
      if (step == HeldStep::speechToText) QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 20000);
    }
    if (step != HeldStep::speechToText) QTRY_VERIFY_WITH_TIMEOUT(entered->available() == 1, 20000);
    QVERIFY(!asked.isFinished());

    rig.tearDown();
    // Whoever waited for the answer is told it will not come.
    QVERIFY(asked.isFinished() && asked.isCanceled());
    latch->release();
    PadsRig::write(latchFile, "");
    // The worker ends and its answer would come due on the next turns of the event loop.
    QTest::qWait(200);
  }
};

KAVREL_TEST_SUITE(PadsTeardownTest)

}  // namespace kavrel::app::test

#include "pads_teardown_test.moc"
