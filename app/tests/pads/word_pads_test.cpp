// Word pads over the service: the pad press and its timers, where words come from (sidecars,
// the word cache, a speech-to-text program, the engine's slices, placeholders) and pasted lyrics.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <signal.h>

#include <nlohmann/json.hpp>

#include "pads_rig.h"
#include "performance/pads/speech_to_text.h"
#include "test_registry.h"

namespace kavrel::app::test {

using D = KavrelDeckId;

namespace {

// A program that writes its arguments to `argvFile` and a words JSON file into its output folder.
QString wordsTool(const QString& folder, const QString& argvFile) {
  const QString tool = folder + QStringLiteral("/words-tool");
  PadsRig::write(tool, QStringLiteral("#!/bin/sh\n"
                                      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\n"
                                      "out=''; prev=''\n"
                                      "for a in \"$@\"; do [ \"$prev\" = --output_dir ] && out=\"$a\"; prev=\"$a\"; done\n"
                                      "echo 'not words' > \"$out/a.json\"\n"
                                      "printf '{\"segments\":[{\"words\":[{\"word\":\" hey\",\"start\":1.0,\"end\":1.4}]}]}' > \"$out/b.json\"\n")
                               .arg(argvFile)
                               .toUtf8());
  QFile::setPermissions(tool, QFile::permissions(tool) | QFile::ExeOwner);
  return tool;
}

// A program that starts a child and never ends; both process ids go to `pidFile`.
QString endlessTool(const QString& folder, const QString& pidFile) {
  const QString tool = folder + QStringLiteral("/endless-tool");
  PadsRig::write(tool, QStringLiteral("#!/bin/sh\nsleep 600 &\necho $$ $! > '%1'\nwait\n").arg(pidFile).toUtf8());
  QFile::setPermissions(tool, QFile::permissions(tool) | QFile::ExeOwner);
  return tool;
}

// Gone, or ended and only waiting to be reaped by whoever inherited it.
bool processGone(qint64 pid) {
  for (int i = 0; i < 200; ++i) {
    if (::kill(pid_t(pid), 0) != 0) return true;
    const QByteArray stat = TempHome::read(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    if (close > 0 && stat.mid(close + 2, 1) == "Z") return true;
    QTest::qWait(10);
  }
  return false;
}

}  // namespace

class WordPadsTest : public QObject {
  Q_OBJECT
 private slots:
  // A stopped deck plays the word while held and lets it go after its length (120..4000 ms);
  // a playing deck jumps and lights the pad for 220 ms.
  void wordPadPressAndTimers() {
    PadsRig rig;
    KavrelTrack t = PadsRig::track(QStringLiteral("t1"));
    t.timedLyrics = {{QStringLiteral("short"), 2.0, 2.05}, {QStringLiteral("long"), 5.0, 15.0}, {QStringLiteral(" "), 20, 19}};
    rig.put(D::a, t);
    rig.pads().triggerWordPad(D::a, 0, true);
    QCOMPARE(rig.engineCalls(), QStringList{"transport(0,9,2,1)"});
    QCOMPARE(rig.deck(D::a).positionS, 2.0);
    QCOMPARE(rig.pads().wordAutoStopTimer[0].intervalMs(), 120);
    rig.clearLogs();
    rig.pads().wordAutoStopTimer[0].fireNow();
    QCOMPARE(rig.engineCalls(), QStringList{"transport(0,10,0,0)"});
    QVERIFY(!rig.pads().activeWordPad[0]);
    rig.pads().triggerWordPad(D::a, 1, true);
    QCOMPARE(rig.pads().wordAutoStopTimer[0].intervalMs(), 4000);
    // A release cancels the auto-stop.
    rig.pads().triggerWordPad(D::a, 1, false);
    QVERIFY(!rig.pads().wordAutoStopTimer[0].pending());
    // The empty timed word is numbered, and lasts 0.35 s.
    const std::vector<WordPadSlice> words = rig.pads().wordSlicesForDeck(D::a);
    QCOMPARE(words[2], (WordPadSlice{2, QStringLiteral("WORD 3"), 20, 20.35, true}));

    rig.deck(D::a).isPlaying = true;
    rig.clearLogs();
    rig.pads().triggerWordPad(D::a, 0, true);
    QCOMPARE(rig.engineCalls(), QStringList{"transport(0,9,2,0)"});
    QVERIFY(!rig.pads().wordAutoStopTimer[0].pending());
    QCOMPARE(rig.pads().wordFlashTimer[0].intervalMs(), 220);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.pads().activeWordPad[0], 1000);
    // A pad without a word does nothing.
    rig.clearLogs();
    rig.pads().triggerWordPad(D::a, 6, true);
    QVERIFY(rig.engineCalls().isEmpty());
  }

  void banksOfEight() {
    PadsRig rig;
    KavrelTrack t = PadsRig::track(QStringLiteral("t1"));
    for (int i = 0; i < 17; ++i) t.timedLyrics.push_back({QStringLiteral("w%1").arg(i), double(i), i + 0.5});
    rig.put(D::a, t);
    QCOMPARE(rig.pads().wordBankCount(D::a), 3);
    QSignalSpy changed(&rig.pads(), &PerformancePadsService::changed);
    rig.pads().setWordBankPage(D::a, 9);
    rig.pads().setWordBankPage(D::a, 2);
    QCOMPARE(changed.count(), 1);
    const auto visible = rig.pads().visibleWordPads(D::a);
    QCOMPARE(visible[0]->word, QStringLiteral("w16"));
    QVERIFY(std::all_of(visible.begin() + 1, visible.end(), [](const auto& w) { return !w; }));
    // 900 words: no bank past 99.
    t.id = QStringLiteral("t2");
    t.timedLyrics.assign(900, {QStringLiteral("x"), 0, 1});
    rig.put(D::b, t);
    rig.pads().setWordBankPage(D::b, 500);
    QCOMPARE(rig.pads().wordBankPage[1], 99);
  }

  // Sidecars are looked for without the extension: the text before the last full stop.
  void sidecarsInOrderThenTheCache() {
    PadsRig rig;
    QDir().mkpath(rig.path(QStringLiteral("a.b")));
    const QString audio = rig.path(QStringLiteral("a.b/track"));
    PadsRig::write(rig.path(QStringLiteral("a.lrc")), "[00:01.00]from lrc");
    PadsRig::write(rig.path(QStringLiteral("a.words.json")), "{\"words\":[]}");
    rig.put(D::a, PadsRig::track(QStringLiteral("t1"), 120, 240, audio));
    std::vector<WordPadSlice> words = rig.pads().wordSlicesForDeck(D::a);
    QCOMPARE(int(words.size()), 2);
    QCOMPARE(words[0].word, QStringLiteral("from"));
    // A words sidecar with words wins over the lyrics.
    PadsRig::write(rig.path(QStringLiteral("a.json")), "{\"words\":[{\"word\":\"json\",\"startS\":3,\"endS\":4}]}");
    const std::optional<std::vector<WordPadSlice>> found =
        PerformancePadsService::_loadWordSidecarOrCacheSync(PadsRig::track(QStringLiteral("t1"), 120, 240, audio));
    QVERIFY(found && found->size() == 1 && (*found)[0].word == QStringLiteral("json"));

    // The cache file: named by the whole SHA-256 of the key, read by the cache rules.
    const KavrelTrack noFile = PadsRig::track(QStringLiteral("Id-1"));
    const std::optional<QString> cache = PerformancePadsService::_wordCacheFileFor(noFile);
    QVERIFY(cache);
    QCOMPARE(*cache, rig.home.file(QStringLiteral("word_pads_cache/words_") +
                                   QString::fromLatin1(QCryptographicHash::hash("Id-1", QCryptographicHash::Sha256).toHex()) +
                                   QStringLiteral(".json")));
    PadsRig::write(*cache, R"({"schemaVersion":1,"words":[{"word":"a","startS":1,"endS":2,"isTranscribed":false},7,{"index":4.9}]})");
    const auto cached = PerformancePadsService::_loadWordSidecarOrCacheSync(noFile);
    QVERIFY(cached);
    QCOMPARE(*cached, (std::vector<WordPadSlice>{{0, QStringLiteral("a"), 1, 2, false}, {4, QStringLiteral("WORD 3"), 0, 0.35, true}}));
    PadsRig::write(*cache, R"({"words":[{"word":"a","startS":"1"}]})");
    QVERIFY(!PerformancePadsService::_loadWordSidecarOrCacheSync(noFile));
  }

  // No file, sidecar, cache or cue point: eight placeholders on the beat, kept in the cache.
  void placeholdersForAMissingFile() {
    PadsRig rig;
    const KavrelTrack t = PadsRig::track(QStringLiteral("t1"), 128, 240, rig.path(QStringLiteral("gone.wav")));
    rig.put(D::a, t);
    QSignalSpy changed(&rig.pads(), &PerformancePadsService::changed);
    QFuture<std::vector<WordPadSlice>> done = rig.pads().transcribeDeckVocal(D::a);
    QTRY_VERIFY(done.isFinished());
    const std::vector<WordPadSlice> words = done.result();
    QCOMPARE(int(words.size()), 8);
    QCOMPARE(words[0], (WordPadSlice{0, QStringLiteral("WORD 1"), 0.0, 0.398, false}));
    QCOMPARE(words[1], (WordPadSlice{1, QStringLiteral("WORD 2"), 0.469, 0.867, false}));
    QVERIFY(!rig.pads().wordTranscribing[0]);
    QVERIFY(changed.count() >= 2);
    const QByteArray saved = TempHome::read(*PerformancePadsService::_wordCacheFileFor(t));
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(saved.toStdString());
    QCOMPARE(doc["schemaVersion"].get<int>(), 1);
    QCOMPARE(QString::fromStdString(doc["path"].get<std::string>()), t.assetPath);
    QCOMPARE(doc["words"].size(), std::size_t(8));
    QCOMPARE(QByteArray::fromStdString(doc["words"][1].dump()),
             QByteArray(R"({"index":1,"word":"WORD 2","startS":0.469,"endS":0.867,"isTranscribed":false})"));
  }

  // The speech-to-text program gets the audio path and its output folder; its words win.
  void speechToTextWordsWin() {
    PadsRig rig;
    const QString audio = rig.path(QStringLiteral("-take.wav"));
    PadsRig::write(audio, "RIFF");
    const QString argvFile = rig.path(QStringLiteral("argv.txt"));
    rig.pads().setSpeechToText({rig.path(QStringLiteral("missing-tool")), wordsTool(rig.path(QString()), argvFile)}, 10000);
    bool engineAsked = false;
    rig.pads().engine.vocalSlices = [&engineAsked](const QString&) -> std::optional<QVariantMap> {
      engineAsked = true;
      return std::nullopt;
    };
    rig.put(D::a, PadsRig::track(QStringLiteral("t1"), 128, 240, audio));
    QFuture<std::vector<WordPadSlice>> done = rig.pads().transcribeDeckVocal(D::a, true);
    QVERIFY(rig.pads().wordTranscribing[0]);
    QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 10000);
    QCOMPARE(done.result(), (std::vector<WordPadSlice>{{0, QStringLiteral("hey"), 1.0, 1.4, true}}));
    QVERIFY(!engineAsked && !rig.pads().wordTranscribing[0]);
    const QStringList argv = QString::fromUtf8(TempHome::read(argvFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(argv.size(), 7);
    QCOMPARE(argv.mid(0, 6), (QStringList{audio, "--word_timestamps", "True", "--output_format", "json", "--output_dir"}));
    QVERIFY(QFileInfo(argv[6]).fileName().startsWith(QStringLiteral("kavrel_word_pads_")));
    QVERIFY(!QFileInfo::exists(argv[6]));
    QCOMPARE(rig.pads().wordSlicesForDeck(D::a)[0].word, QStringLiteral("hey"));
    QVERIFY(QFileInfo::exists(*PerformancePadsService::_wordCacheFileFor(*rig.deck(D::a).track)));
  }

  // A program that overruns is killed with its children at the limit; the engine's slices follow.
  void overrunningProgramIsKilledAndEngineSlicesFollow() {
    PadsRig rig;
    const QString audio = rig.path(QStringLiteral("song.wav"));
    PadsRig::write(audio, "RIFF");
    const QString pidFile = rig.path(QStringLiteral("pids.txt"));
    rig.pads().setSpeechToText({endlessTool(rig.path(QString()), pidFile), wordsTool(rig.path(QString()), rig.path("x"))}, 400);
    rig.pads().engine.vocalSlices = [](const QString&) -> std::optional<QVariantMap> {
      return QVariantMap{{QStringLiteral("ok"), true},
                         {QStringLiteral("slices"), QVariantList{QVariantMap{{"startS", 1.0}, {"endS", 1.5}}, 3,
                                                                 QVariantMap{{"startS", 2.0}, {"endS", 1.0}}}}};
    };
    rig.put(D::a, PadsRig::track(QStringLiteral("t1"), 128, 240, audio));
    QFuture<std::vector<WordPadSlice>> done = rig.pads().transcribeDeckVocal(D::a, true);
    QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 10000);
    QCOMPARE(done.result(), (std::vector<WordPadSlice>{{0, QStringLiteral("WORD 1"), 1.0, 1.5, false},
                                                       {2, QStringLiteral("WORD 3"), 2.0, 2.35, false}}));
    // The second program was not tried.
    QVERIFY(!QFileInfo::exists(rig.path("x")));
    const QStringList pids = QString::fromUtf8(TempHome::read(pidFile)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QCOMPARE(pids.size(), 2);
    QVERIFY(processGone(pids[0].trimmed().toLongLong()));
    QVERIFY(processGone(pids[1].trimmed().toLongLong()));
  }

  void alignLyrics() {
    PadsRig rig;
    rig.put(D::a, PadsRig::track(QStringLiteral("t1"), 120, 240));
    std::vector<WordPadSlice> words = rig.pads().alignLyricsToDeck(D::a, QStringLiteral("  Hello, world!!\n"));
    QCOMPARE(words, (std::vector<WordPadSlice>{{0, QStringLiteral("Hello"), 0.0, 0.425, true},
                                               {1, QStringLiteral("world"), 0.475, 0.9, true}}));
    // Laid over the deck's words: their times stay, apostrophes inside words too.
    words = rig.pads().alignLyricsToDeck(D::a, QStringLiteral("don't — stop"));
    QCOMPARE(words, (std::vector<WordPadSlice>{{0, QStringLiteral("don't"), 0.0, 0.425, true},
                                               {1, QStringLiteral("stop"), 0.475, 0.9, true}}));
    QCOMPARE(rig.pads().alignLyricsToDeck(D::a, QStringLiteral("-- —")), words);
    QVERIFY(rig.pads().alignLyricsToDeck(D::b, QStringLiteral("x")).empty());
  }
};

static RegisterSuite<WordPadsTest> registerWordPads;

}  // namespace kavrel::app::test

#include "word_pads_test.moc"
