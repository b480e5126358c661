// The subtitle, lyric and words-document parsers.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "performance/pads/word_parsers.h"
#include "test_registry.h"

namespace kavrel::app::test {

using Words = std::vector<WordPadSlice>;

namespace {

// Feeds short texts to the three parsers and compares the resulting words with hand-worked times.
// A _data method fills a table of text, expected words and a flat list of times, and the method of
// the same name turns each row into Span values for expectWords. Times come in pairs, so word i
// starts at entry 2i and ends at entry 2i + 1, and a row needs twice as many times as words. The
// last test builds its subtitle file in code and takes its expected times from a Python process
// instead.
struct Span {
  QString word;
  double startS;
  double endS;
};

// The size is compared first because the loop indexes got by the length of want. Expected times
// are already rounded to thousandths, so the 1e-9 tolerance still rejects an unrounded result such
// as 10.6667 against 10.667. Beyond the times, each word must carry its position as its index and
// be marked as transcribed. A failed check returns from this helper only, so callers make it their
// last step.
void expectWords(const Words& got, const std::vector<Span>& want) {
  QCOMPARE(int(got.size()), int(want.size()));
  for (std::size_t i = 0; i < want.size(); ++i) {
    QCOMPARE(got[i].word, want[i].word);
    QVERIFY2(qAbs(got[i].startS - want[i].startS) < 1e-9, qPrintable(QString::number(got[i].startS)));
    QVERIFY2(qAbs(got[i].endS - want[i].endS) < 1e-9, qPrintable(QString::number(got[i].endS)));
    QCOMPARE(got[i].index, int(i));
    QVERIFY(got[i].isTranscribed);
  }
}

}  // namespace

class WordParsersTest : public QObject {
  Q_OBJECT
 private slots:
  void srtCues_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QList<double>>("times");
    // A cue's time is split evenly between its words, and each word sounds for 92% of its share.
    // Here 2 s over three words gives shares of 0.667 s, so the second word starts at 10.667 and
    // ends 0.613 s later, at 11.28.
    QTest::newRow("three words share two seconds")
        << QStringLiteral("1\n00:00:10,000 --> 00:00:12,000\nhello big world\n") << QStringList{"hello", "big", "world"}
        << QList<double>{10.0, 10.613, 10.667, 11.28, 11.333, 11.947};
    // The limit applies to the cue before the 92% is taken, so one word ends at 0.92 * 10 = 9.2.
    // This row also uses a full stop before the milliseconds and has no cue number.
    QTest::newRow("a 30 s cue is cut to 10 s") << QStringLiteral("00:00:00.000 --> 00:00:30.000\nlong")
                                             << QStringList{"long"} << QList<double>{0.0, 9.2};
    // The short cue is raised to 0.25 s first, and 92% of that is 0.23 s, which ends the word at
    // 1.23.
    QTest::newRow("a 0.1 s cue gets 0.25 s") << QStringLiteral("00:00:01,000 --> 00:00:01,100\nblip")
                                           << QStringList{"blip"} << QList<double>{1.0, 1.23};
    // Both text lines of the first cue share its one second, so each word gets 0.5 s and sounds
    // for 0.46 s. The index runs on across cues, which expectWords checks.
    QTest::newRow("CRLF, two cues, lines joined")
        << QStringLiteral("1\r\n00:00:01,000 --> 00:00:02,000\r\nyes\r\nno\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nmaybe\r\n")
        << QStringList{"yes", "no", "maybe"} << QList<double>{1.0, 1.46, 1.5, 1.96, 3.0, 3.92};
  }
  void srtCues() {
    QFETCH(QString, text);
    QFETCH(QStringList, words);
    QFETCH(QList<double>, times);
    std::vector<Span> want;
    for (int i = 0; i < words.size(); ++i) want.push_back({words[i], times[2 * i], times[2 * i + 1]});
    expectWords(parseSrtWords(text), want);
  }

  void lrcLyrics_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("durationS");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QList<double>>("times");
    // With word tags present, the line's own stamp of 1.00 is not used as a start. A word lasts
    // until the next tag, and the last one, having no next tag, gets 0.4 s.
    QTest::newRow("word-timed") << QStringLiteral("[00:01.00]<00:01.50>hey <00:02.00>you") << 0.0
                                << QStringList{"hey", "you"} << QList<double>{1.5, 2.0, 2.0, 2.4};
    // A next tag that is not later would give an empty span, so the first word gets 0.35 s
    // instead, while the last word keeps its 0.4 s.
    QTest::newRow("word-timed, next tag at the same time")
        << QStringLiteral("<00:03.00>a<00:03.00>b") << 0.0 << QStringList{"a", "b"} << QList<double>{3.0, 3.35, 3.0, 3.4};
    // The blank word at 1.20 is dropped from the result only after its time has ended the word
    // before it. Dropping it earlier would stretch "one" to 4.0.
    QTest::newRow("word-timed, an empty word still ends the one before")
        << QStringLiteral("<00:01.00>one<00:01.20> \n<00:04.00>two") << 0.0 << QStringList{"one", "two"}
        << QList<double>{1.0, 1.2, 4.0, 4.4};
    // The track leaves 90 s after the stamp, cut to 8 s, so two words get 4 s each and sound for
    // 3.68 s. The tag without a time yields no words.
    QTest::newRow("line-timed, last line runs to the track end, cut to 8 s")
        << QStringLiteral("[ar:Someone]\n[00:10.00]one two") << 100.0 << QStringList{"one", "two"}
        << QList<double>{10.0, 13.68, 14.0, 17.68};
    QTest::newRow("line-timed, no duration: 3 s") << QStringLiteral("[00:10.00]one two") << 0.0
                                                 << QStringList{"one", "two"} << QList<double>{10.0, 11.38, 11.5, 12.88};
    // Line a has only 0.1 s before the next, so it is raised to 0.4 s and its word ends at 1.368,
    // past the start of b. Line c runs to the track end at 2.5, and 92% of 0.5 s gives 2.46. Only
    // the first stamp of a line is read as a time, and a second one stays in the word.
    QTest::newRow("line-timed spans to the next line, at least 0.4 s")
        << QStringLiteral("[00:01.00]a\n[00:01.10]b\n[00:02.00][00:09.00]c") << 2.5 << QStringList{"a", "b", "[00:09.00]c"}
        << QList<double>{1.0, 1.368, 1.1, 1.928, 2.0, 2.46};
    // The fraction is read as a decimal, whatever its number of digits: .5 is 500 ms, .05 is 50 ms
    // and .005 is 5 ms. Each end lies 0.92 * 3 = 2.76 s after the start.
    QTest::newRow("tenths") << QStringLiteral("[00:05.5]x") << 0.0 << QStringList{"x"} << QList<double>{5.5, 8.26};
    QTest::newRow("hundredths") << QStringLiteral("[00:05.05]x") << 0.0 << QStringList{"x"} << QList<double>{5.05, 7.81};
    QTest::newRow("thousandths") << QStringLiteral("[00:05.005]x") << 0.0 << QStringList{"x"} << QList<double>{5.005, 7.765};
  }
  void lrcLyrics() {
    QFETCH(QString, text);
    QFETCH(double, durationS);
    QFETCH(QStringList, words);
    QFETCH(QList<double>, times);
    std::vector<Span> want;
    for (int i = 0; i < words.size(); ++i) want.push_back({words[i], times[2 * i], times[2 * i + 1]});
    expectWords(parseLrcWords(text, durationS), want);
  }

  void wordsDocuments_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QList<double>>("times");
    // An entry is kept as one word even with a space inside it. An end that is not after the start
    // is replaced by start + 0.3.
    QTest::newRow("text trimmed, end before start") << QStringLiteral(R"({"words":[{"text":"  hi there  ","start":2,"end":1}]})")
                                                   << QStringList{"hi there"} << QList<double>{2.0, 2.3};
    QTest::newRow("negative start") << QStringLiteral(R"({"words":[{"word":"a","startS":-1,"endS":0.5}]})")
                                    << QStringList{"a"} << QList<double>{0.0, 0.5};
    // The entry that is not an object, the empty word and the segment without words are skipped
    // one by one, and the index counts only the words kept.
    QTest::newRow("segments without top-level words")
        << QStringLiteral(R"({"segments":[{"words":[{"word":" one","start":1,"end":1.5},"x",{"word":"","start":2}]},{"text":"no words"},{"words":[{"word":"two","start":3,"end":3.2}]}]})")
        << QStringList{"one", "two"} << QList<double>{1.0, 1.5, 3.0, 3.2};
    // The presence of the words key decides, not its content, so an empty list there still hides
    // the segments.
    QTest::newRow("words win over segments") << QStringLiteral(R"({"words":[],"segments":[{"words":[{"word":"s","start":1}]}]})")
                                             << QStringList{} << QList<double>{};
    // One start of the wrong type discards the good entry before it as well, unlike the malformed
    // entries in segments above, which are merely skipped.
    QTest::newRow("a start given as text empties the list")
        << QStringLiteral(R"({"words":[{"word":"ok","start":1,"end":2},{"word":"bad","start":"3"}]})") << QStringList{}
        << QList<double>{};
    QTest::newRow("not JSON") << QStringLiteral("{words") << QStringList{} << QList<double>{};
    QTest::newRow("not an object") << QStringLiteral("[1,2]") << QStringList{} << QList<double>{};
  }
  void wordsDocuments() {
    QFETCH(QString, text);
    QFETCH(QStringList, words);
    QFETCH(QList<double>, times);
    std::vector<Span> want;
    for (int i = 0; i < words.size(); ++i) want.push_back({words[i], times[2 * i], times[2 * i + 1]});
    expectWords(parseWhisperOrWordsJson(text), want);
  }

  // A long subtitle file: the cue times agree with an outside SubRip parser and the lazy cue text
  // does not exhaust the stack.
  void longSrtAgreesWithOutsideParser() {
    QString text;
    text.reserve(20000 * 60);
    for (int i = 0; i < 20000; ++i) {
      // Starts climb by about 1.5 s with shifting milliseconds, and cues last 200 to 9200 ms, so
      // many overlap the next. The last start is near 30 million ms, well within an int.
      const int startMs = i * 1500 + (i % 7) * 13;
      const int endMs = startMs + 200 + (i % 11) * 900;
      const auto stamp = [](int ms) {
        return QStringLiteral("%1:%2:%3,%4")
            .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
            .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
            .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
            .arg(ms % 1000, 3, 10, QLatin1Char('0'));
      };
      text += QStringLiteral("%1\n%2 --> %3\nword%1\n\n").arg(i + 1).arg(stamp(startMs), stamp(endMs));
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("long.srt"));
    {
      // The inner block closes the file, which flushes it, before Python opens it by name.
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(text.toUtf8());
    }
    const Words words = parseSrtWords(text);
    QCOMPARE(int(words.size()), 20000);
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral("import srt,sys\n"
                                                       "for s in srt.parse(open(sys.argv[1]).read()):\n"
                                                       "  print(s.start.total_seconds(), s.end.total_seconds())\n"),
                  file});
    // The test needs Python 3 with its srt module at this path; without the module the script
    // exits with an error and the next check fails.
    QVERIFY(python.waitForFinished(60000));
    QCOMPARE(python.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 20000);
    for (int i = 0; i < lines.size(); ++i) {
      const QStringList parts = lines[i].split(QLatin1Char(' '));
      const double start = parts[0].toDouble();
      // The same limits as the parser's are applied to the outside times. Cue 1 lasts 0.2 s, is
      // raised to 0.25 s and must end at 0.23.
      const double span = std::clamp(parts[1].toDouble() - start, 0.25, 10.0);
      QVERIFY2(qAbs(words[std::size_t(i)].startS - start) < 1e-9, qPrintable(lines[i]));
      QVERIFY2(qAbs(words[std::size_t(i)].endS - roundToThousandth(start + 0.92 * span)) < 1e-9, qPrintable(lines[i]));
    }
  }
};

static RegisterSuite<WordParsersTest> registerWordParsers;

}  // namespace kavrel::app::test

#include "word_parsers_test.moc"
