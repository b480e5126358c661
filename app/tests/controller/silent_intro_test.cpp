// The jump past a silent intro when a playing track's waveform becomes ready while the auto-DJ is
// on: the waveform comes from the builder as a KWVF image made here (silent, then at full level),
// through the real waveform controller and its cache.
#include <QRegularExpression>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <functional>

#include "controller_rig.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using kavrel::app::test::FrameBuilder;
using D = KavrelDeckId;

namespace silent_intro_test {

// A KWVF image of `seconds`: every overview bin before `loudFromS` silent, the rest at full level.
QByteArray kwvfImage(double seconds, double loudFromS) {
  const auto bins = [&](int rate) { return static_cast<std::uint32_t>(std::ceil(seconds * rate)); };
  const std::uint32_t b75 = bins(75), b150 = bins(150), b300 = bins(300);
  QByteArray bytes(static_cast<qsizetype>(kKwvfOverviewEnd + kKwvfBinSize * (b75 + b150 + b300)), '\0');
  const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
  std::memcpy(bytes.data(), "KWVF", 4);
  const std::uint16_t version = 1;
  std::memcpy(bytes.data() + 4, &version, 2);
  put32(8, 44100);
  put32(12, static_cast<std::uint32_t>(std::lround(seconds * 1000)));
  const float amplitude = 2.0f;
  std::memcpy(bytes.data() + 16, &amplitude, 4);
  put32(20, kKwvfOverviewBins);
  put32(24, b75);
  put32(28, b150);
  put32(32, b300);
  for (std::size_t bin = 0; bin < kKwvfOverviewBins; ++bin)
    if (static_cast<double>(bin) / kKwvfOverviewBins * seconds >= loudFromS)
      bytes[static_cast<qsizetype>(kKwvfHeaderSize + bin * kKwvfBinSize + 2)] = char(255);
  return bytes;
}

// Loads `track` on `deck`, serves frames until the engine side shows it and starts it.
void playConfirmed(ControllerRig& rig, D deck, const KavrelTrack& track) {
  FrameBuilder frame;
  rig.loadConfirmed(deck, track, frame);
  rig.controller->togglePlayPause(deck);
}

bool skipLogged(const ControllerRig& rig) {
  for (const KavrelDirectorLogEntry& entry : rig.controller->directorActivityLog())
    if (entry.text.startsWith(QStringLiteral("Skipped silent intro"))) return true;
  return false;
}

}  // namespace silent_intro_test

using namespace silent_intro_test;

class SilentIntroTest : public QObject {
  Q_OBJECT
 private slots:
  // 26 s of silence at 128 BPM: the groove starts on the bar line at 24.375 s; at 8 % faster the
  // bar is shorter and the line falls at 24.31 s.
  void jumpSeeksAndLogs_data() {
    QTest::addColumn<int>("deck");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<double>("position");
    QTest::addColumn<QString>("seek");
    QTest::newRow("deck A") << 0 << 1.0 << 24.38 << "seek(0,24.38)";
    QTest::newRow("deck B at its own tempo") << 1 << 1.08 << 24.31 << "seek(1,24.31)";
  }
  void jumpSeeksAndLogs() {
    QFETCH(int, deck);
    QFETCH(double, ratio);
    QFETCH(double, position);
    QFETCH(QString, seek);
    const D id = static_cast<D>(deck);
    ControllerRig rig;
    const KavrelTrack track = rig.track(QStringLiteral("a1"), 128, 240);
    playConfirmed(rig, id, track);
    rig.controller->setTempoRatio(id, ratio);
    rig.controller->setAutoDjStatus(true, id, false);
    QTRY_COMPARE(rig.builds->pending.size(), std::size_t{1});
    rig.clearLogs();

    rig.builds->answerAll(kwvfImage(240, 26));
    QCOMPARE(rig.deck(id).positionS, position);
    QVERIFY2(rig.logged(seek.toStdString()), rig.engineLog().c_str());
    QCOMPARE(rig.fakes->callsOf(QStringLiteral("director.onUserSeek")).size(), 1);
    const KavrelDirectorLogEntry& entry = rig.controller->directorActivityLog().front();
    QCOMPARE(entry.source, QStringLiteral("SetDirector"));
    QCOMPARE(entry.text, QStringLiteral("Skipped silent intro on a1 title → jumped to 0:24"));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(entry.timeText).hasMatch(),
             qPrintable(entry.timeText));
    QCOMPARE(rig.changed->count(), 1);
  }

  void nothingHappens_data() {
    QTest::addColumn<QString>("situation");
    QTest::newRow("auto DJ off") << "auto DJ off";
    QTest::newRow("deck C") << "deck C";
    QTest::newRow("paused") << "paused";
    QTest::newRow("another file") << "another file";
    QTest::newRow("after dispose") << "after dispose";
  }
  void nothingHappens() {
    QFETCH(QString, situation);
    ControllerRig rig;
    const D id = situation == QStringLiteral("deck C") ? D::c : D::a;
    const KavrelTrack track = rig.track(QStringLiteral("a1"), 128, 240);
    if (situation == QStringLiteral("another file")) {
      // Another file's waveform is built first and becomes ready while a1 plays.
      const KavrelTrack other = rig.track(QStringLiteral("b1"), 128, 240);
      rig.controller->waveforms().request({other.id, other.assetPath});
    }
    playConfirmed(rig, id, track);
    if (situation == QStringLiteral("paused")) rig.controller->togglePlayPause(id);
    rig.controller->setAutoDjStatus(situation != QStringLiteral("auto DJ off"), D::a, false);
    QTRY_COMPARE(rig.builds->pending.size(), std::size_t{1});
    if (situation == QStringLiteral("another file")) QVERIFY(rig.builds->paths.last().endsWith(QStringLiteral("b1.wav")));
    if (situation == QStringLiteral("after dispose")) {
      rig.pump.reset();
      rig.controller->dispose();
    }
    const double before = rig.deck(id).positionS;
    rig.clearLogs();

    rig.builds->answerAll(kwvfImage(240, 26));
    QCOMPARE(rig.deck(id).positionS, before);
    QVERIFY2(rig.engineLog().find("seek(") == std::string::npos, rig.engineLog().c_str());
    QVERIFY(!skipLogged(rig));
  }

  // The opener of a track with 16 s of silence first, cued from its cached waveform: the groove,
  // taken by the load of that track on deck B and by no other.
  void openerStartsAtTheGroove() {
    ControllerRig rig;
    const KavrelTrack track = rig.track(QStringLiteral("a1"), 128, 240);
    rig.controller->waveforms().request({track.id, track.assetPath});
    QTRY_COMPARE(rig.builds->pending.size(), std::size_t{1});
    rig.builds->answerAll(kwvfImage(240, 16));
    const std::vector<double> levels = rig.controller->waveforms().cachedOverviewRms({track.id, track.assetPath});
    QVERIFY(levels.size() >= 16);
    const SmartTransitionCuePlan plan =
        rig.controller->cuePlans().armOpenerAutoCue(1, track, false, KavrelTransitionStyle::club, levels);
    QCOMPARE(plan.incomingCueLabel, QStringLiteral("GROOVE"));
    QVERIFY2(std::abs(plan.incomingCueS - 16) < 2, qPrintable(QString::number(plan.incomingCueS)));
    rig.clearLogs();
    rig.controller->loadTrack(D::b, track);
    QVERIFY2(rig.logged("set_deck_load_point(1," + QString::number(plan.incomingCueS).toStdString() + ")"),
             rig.engineLog().c_str());
    QCOMPARE(rig.deck(D::b).positionS, plan.incomingCueS);

    rig.controller->cuePlans().armOpenerAutoCue(1, track, false, KavrelTransitionStyle::club, levels);
    rig.clearLogs();
    const KavrelTrack other = rig.track(QStringLiteral("b1"), 128, 240);
    rig.controller->loadTrack(D::b, other);
    QVERIFY2(rig.engineLog().find("set_deck_load_point(1,") == std::string::npos, rig.engineLog().c_str());
    QCOMPARE(rig.deck(D::b).positionS, 0.0);
  }
};

KAVREL_TEST_SUITE(SilentIntroTest)
#include "silent_intro_test.moc"
