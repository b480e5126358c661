/*
 * Merges analysis replies, which arrive as loosely typed maps, into a fixed base track and checks
 * what each field becomes. A usable value is taken and brought into range, while a missing or
 * unusable one falls back to the old value or a default; confidences are the exception and are
 * cleared. The merge also decides from length, id and path whether a track becomes a sample.
 * Separate cases cover the success test and failure text for a reply, and the worker that runs a
 * caller's function on its own thread, one request at a time.
 */
#include <QtTest>

#include "library/discovery/track_analysis.h"
#include "test_registry.h"

using namespace kavrel::app;

namespace {

// Each value is chosen so that a change shows: 0 BPM lies below the accepted range, the key and
// texts differ from those in the replies, and both confidences are set so that clearing them can
// be seen. Energy is not set here.
KavrelTrack baseTrack() {
  KavrelTrack t;
  t.id = QStringLiteral("local_1");
  t.title = QStringLiteral("Old Title");
  t.artist = QStringLiteral("Old Artist");
  t.assetPath = QStringLiteral("/music/Artist - Song.mp3");
  t.bpm = 0;
  t.camelotKey = QStringLiteral("05A");
  t.durationS = 240;
  t.sections = {{QStringLiteral("INTRO"), 0, 30}};
  t.keyConfidence = 0.4;
  t.energyConfidence = 0.5;
  t.addedEpochMs = 42;
  return t;
}

// The smallest successful reply is ok() with no fields. The map is taken by value, so adding the
// flag leaves the caller's map alone.
QVariantMap ok(QVariantMap extra = {}) {
  extra.insert(QStringLiteral("ok"), true);
  return extra;
}

}  // namespace

class AnalysisReplyTest : public QObject {
  Q_OBJECT
 private slots:
  void clampsAndFallbacks_data() {
    QTest::addColumn<QVariantMap>("reply");
    QTest::addColumn<double>("bpm");
    QTest::addColumn<double>("energy");
    QTest::addColumn<double>("durationS");
    // An empty reply keeps the track's 0 BPM, which is then raised to the lower limit of 40. At
    // the other end, 300 comes down to 240.
    QTest::newRow("no bpm on a 0-BPM track") << ok() << 40.0 << 0.625 << 240.0;
    QTest::newRow("bpm above range") << ok({{"bpm", 300}}) << 240.0 << 0.625 << 240.0;
    QTest::newRow("energy above range") << ok({{"energy", 1.2}}) << 40.0 << 0.99 << 240.0;
    // Without an energy value the loudness stands in for it: -8 LUFS gives 0.96 and -35 LUFS gives
    // 0.25.
    QTest::newRow("energy from loud track") << ok({{"integratedLufs", -8}}) << 40.0 << 0.96 << 240.0;
    QTest::newRow("energy from quiet track") << ok({{"integratedLufs", -35}}) << 40.0 << 0.25 << 240.0;
    // Sets longer than two hours keep their length (up to a day).
    QTest::newRow("three-hour set") << ok({{"durationS", 10800.0}}) << 40.0 << 0.625 << 10800.0;
    QTest::newRow("duration below 1 s") << ok({{"durationS", 0.2}}) << 40.0 << 0.625 << 1.0;
    // Text counts as a missing value and not as zero: the results equal those of the empty reply,
    // with energy at 0.625.
    QTest::newRow("text where a number belongs") << ok({{"bpm", "fast"}, {"energy", "high"}}) << 40.0 << 0.625 << 240.0;
  }
  void clampsAndFallbacks() {
    QFETCH(QVariantMap, reply);
    QFETCH(double, bpm);
    QFETCH(double, energy);
    QFETCH(double, durationS);
    const KavrelTrack out = applyAnalysisReply(baseTrack(), reply);
    // QCOMPARE allows a tiny relative difference between doubles, so computed values such as 0.96
    // need not match to the last bit.
    QCOMPARE(out.bpm, bpm);
    QCOMPARE(out.energy, energy);
    QCOMPARE(out.durationS, durationS);
    QVERIFY(out.isAnalyzed);
    // The id and the time of adding identify the library entry, so a reply must leave them as they
    // were.
    QCOMPARE(out.id, QStringLiteral("local_1"));
    QCOMPARE(out.addedEpochMs, std::int64_t(42));
  }

  void keyTextsAndConfidences() {
    // The first key present is used; one that does not normalise keeps the old key.
    QCOMPARE(applyAnalysisReply(baseTrack(), ok({{"initialKeyTag", "Am"}, {"key", "C"}})).camelotKey, QStringLiteral("08A"));
    // camelotKey also goes before key, and its number is padded to two digits, from 9B to 09B.
    QCOMPARE(applyAnalysisReply(baseTrack(), ok({{"camelotKey", "9B"}, {"key", "Am"}})).camelotKey, QStringLiteral("09B"));
    QCOMPARE(applyAnalysisReply(baseTrack(), ok({{"camelotKey", "??"}})).camelotKey, QStringLiteral("05A"));
    // Confidences the reply lacks are cleared, present ones taken.
    const KavrelTrack cleared = applyAnalysisReply(baseTrack(), ok());
    // The base track had 0.4 and 0.5; keeping them would attach old confidences to a new analysis.
    QVERIFY(!cleared.keyConfidence && !cleared.energyConfidence);
    const KavrelTrack set = applyAnalysisReply(baseTrack(), ok({{"keyConfidence", 0.9}}));
    QCOMPARE(*set.keyConfidence, 0.9);
    QVERIFY(!set.energyConfidence);
    // Texts are trimmed; blank ones keep the old value.
    const KavrelTrack texts = applyAnalysisReply(baseTrack(), ok({{"title", "  New  "}, {"artist", "   "}}));
    QCOMPARE(texts.title, QStringLiteral("New"));
    QCOMPARE(texts.artist, QStringLiteral("Old Artist"));
  }

  void sectionsAndCues() {
    // The first section ends past the track, the second has only a negative start, and the third
    // element is no section at all.
    const QVariantList sections{QVariantMap{{"label", "DROP"}, {"startS", 60}, {"endS", 999}}, QVariantMap{{"startS", -5}},
                                QStringLiteral("not a map")};
    const KavrelTrack out =
        applyAnalysisReply(baseTrack(), ok({{"sections", sections}, {"durationS", 200}, {"cuePointsS", QVariantList{1.5, 32}}}));
    // Sections are cut to the reply's own length, not the old 240 s: 999 becomes 200. The second
    // gets the label PART, its start rises from -5 to 0 and its missing end becomes 200; the text
    // element is dropped.
    QCOMPARE(out.sections, (std::vector<TrackSection>{{"DROP", 60, 200}, {"PART", 0, 200}}));
    QCOMPARE(out.cuePointsS, (std::vector<double>{1.5, 32}));
    // Only non-map elements: the old sections stay.
    const KavrelTrack kept = applyAnalysisReply(baseTrack(), ok({{"sections", QVariantList{1, "x"}}}));
    QCOMPARE(kept.sections, baseTrack().sections);
  }

  // Length alone decides for ids starting with lib_: 20 s becomes a sample, 40 s does not. An
  // imported track of 20 s stays a track unless its path points to samples, as in the last row.
  void shortTracksBecomeSamples_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("path");
    QTest::addColumn<double>("durationS");
    QTest::addColumn<bool>("sample");
    QTest::newRow("discovered, 20 s") << "lib_1" << "/music/Artist - Song.wav" << 20.0 << true;
    QTest::newRow("discovered, 40 s") << "lib_1" << "/music/Artist - Song.wav" << 40.0 << false;
    QTest::newRow("imported, 20 s") << "local_1" << "/music/Artist - Song.wav" << 20.0 << false;
    QTest::newRow("imported sample pack, 20 s") << "local_1" << "/music/Samples/Kick 01.wav" << 20.0 << true;
  }
  void shortTracksBecomeSamples() {
    QFETCH(QString, id);
    QFETCH(QString, path);
    QFETCH(double, durationS);
    QFETCH(bool, sample);
    KavrelTrack t = baseTrack();
    t.id = id;
    t.assetPath = path;
    const KavrelTrack out = applyAnalysisReply(t, ok({{"durationS", durationS}}));
    QCOMPARE(out.libraryUse == LibraryUse::samples, sample);
    // A category is present exactly when the track is a sample, so neither field may change
    // without the other.
    QCOMPARE(out.sampleCategory.has_value(), sample);
  }

  void failureTexts() {
    QCOMPARE(analysisFailureText(std::nullopt), QStringLiteral("decode_failed"));
    QCOMPARE(analysisFailureText(QVariantMap{{"ok", false}}), QStringLiteral("decode_failed"));
    QCOMPARE(analysisFailureText(QVariantMap{{"ok", false}, {"error", "engine_unavailable"}}), QStringLiteral("engine_unavailable"));
    // QVariant would convert the text "true" to a true bool, so success has to depend on the
    // value's type as well.
    QVERIFY(!analysisSucceeded(QVariantMap{{"ok", "true"}}));
    QVERIFY(analysisSucceeded(QVariantMap{{"ok", true}}));
  }

  void workerServesEachRequestItsOwnReply() {
    // The counters are atomic because the worker's thread changes them while the test's thread
    // reads them. They are declared before the worker and so outlive it, which the lambda's
    // references need.
    std::atomic<int> concurrent{0};
    std::atomic<int> maxConcurrent{0};
    TrackAnalysisWorker worker([&](const QString& path) -> std::optional<QVariantMap> {
      const int now = ++concurrent;
      maxConcurrent = std::max(maxConcurrent.load(), now);
      // The pause keeps each call open long enough for calls running side by side to be counted
      // together.
      QThread::msleep(5);
      --concurrent;
      // An exception must not end the worker: this request gets an empty reply and "c" after it is
      // still served.
      if (path == QStringLiteral("throw")) throw std::runtime_error("boom");
      return QVariantMap{{"path", path}, {"thread", QThread::currentThread()->objectName()}};
    });
    std::vector<QFuture<std::optional<QVariantMap>>> replies;
    for (const char* path : {"a", "throw", "c"}) replies.push_back(worker.analyze(QString::fromLatin1(path)));
    replies[2].waitForFinished();
    QCOMPARE(replies[0].result()->value("path").toString(), QStringLiteral("a"));
    QCOMPARE(replies[0].result()->value("thread").toString(), QStringLiteral("kavrel_analysis_worker"));
    QVERIFY(!replies[1].result());
    QCOMPARE(replies[2].result()->value("path").toString(), QStringLiteral("c"));
    QCOMPARE(maxConcurrent.load(), 1);
    worker.dispose();
    // After disposal every request answers none at once.
    QFuture<std::optional<QVariantMap>> late = worker.analyze(QStringLiteral("d"));
    // isFinished() is asked first, since result() would wait on an unfinished future and hang the
    // test where it should fail.
    QVERIFY(late.isFinished() && !late.result());
  }
};

KAVREL_TEST_SUITE(AnalysisReplyTest)
#include "analysis_reply_test.moc"
