// `kavrel-autodj run` on a private JACK server (dummy driver): four sox-made tracks (a kick on
// every beat over a tone) played by the AI DJ through two automatic mixes. The trace shows each
// mix with the incoming deck playing, the crossfader crossing to its side and the outgoing deck
// stopped and loaded with the next track; the mix recorder's WAV, read by ffmpeg, holds
// no silence over a second, keeps its loudness through the blends and every kick on the beat.
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "../library/test_music_root.h"
#include "devices/jack_harness.h"
#include "support/temp_dir.h"
#include "test_registry.h"

namespace autodj_run_jack_test {

struct Made {
  const char* hz;
  int seconds;
  double bpm;
};

// Runs `program` with `args`; its exit code (-1 when it did not finish) and what it printed.
struct Ran {
  int exitCode = -1;
  QString out, err;
};
Ran runProgram(const QString& program, const QStringList& args, int timeoutMs = 60000) {
  QProcess p;
  p.start(program, args);
  Ran r;
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

// A track of `m.seconds` with a short kick on every beat at `m.bpm` over a sine at `m.hz`.
bool makeTrack(const QString& dir, const QString& path, const Made& m) {
  const QString kick = dir + QStringLiteral("/kick.wav"), beat = dir + QStringLiteral("/beat.wav"),
                loop = dir + QStringLiteral("/loop.wav"), tone = dir + QStringLiteral("/tone.wav");
  const QStringList format{QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("2"),
                           QStringLiteral("-b"), QStringLiteral("16")};
  const int beats = static_cast<int>(std::ceil(m.seconds * m.bpm / 60.0));
  const QList<QStringList> steps{
      QStringList{QStringLiteral("-n")} + format +
          QStringList{kick, QStringLiteral("synth"), QStringLiteral("0.12"), QStringLiteral("sine"), QStringLiteral("150:45"),
                      QStringLiteral("fade"), QStringLiteral("0"), QStringLiteral("0.12"), QStringLiteral("0.09"),
                      QStringLiteral("gain"), QStringLiteral("-4")},
      {kick, beat, QStringLiteral("pad"), QStringLiteral("0"), QString::number(60.0 / m.bpm - 0.12, 'f', 6)},
      {beat, loop, QStringLiteral("repeat"), QString::number(beats - 1)},
      QStringList{QStringLiteral("-n")} + format +
          QStringList{tone, QStringLiteral("synth"), QString::number(m.seconds), QStringLiteral("sine"),
                      QString::fromLatin1(m.hz), QStringLiteral("gain"), QStringLiteral("-16")},
      {QStringLiteral("-m"), loop, tone, path, QStringLiteral("trim"), QStringLiteral("0"), QString::number(m.seconds)}};
  for (const QStringList& step : steps)
    if (runProgram(QStringLiteral("sox"), step).exitCode != 0) return false;
  return true;
}

// The integrated loudness ffmpeg's ebur128 gives the file, or NaN.
double integratedLoudness(const QString& path) {
  const Ran r = runProgram(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"),
                                                      path, QStringLiteral("-af"), QStringLiteral("ebur128"), QStringLiteral("-f"),
                                                      QStringLiteral("null"), QStringLiteral("-")});
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Integrated loudness:\\s*I:\\s*(-?[0-9.]+) LUFS")).match(r.err);
  return m.hasMatch() ? m.captured(1).toDouble() : std::nan("");
}

// A table read from CSV text with a header row (fields without embedded line breaks).
struct Trace {
  std::map<QString, int> column;
  std::vector<QStringList> rows;
  QString at(std::size_t row, const char* name) const { return rows[row].value(column.at(QString::fromLatin1(name))); }
  double number(std::size_t row, const char* name) const { return at(row, name).toDouble(); }
};
QStringList csvFields(const QString& line) {
  QStringList out;
  QString field;
  bool quoted = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar ch = line[i];
    if (quoted) {
      if (ch == QLatin1Char('"') && i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
        field += ch;
        ++i;
      } else if (ch == QLatin1Char('"')) {
        quoted = false;
      } else {
        field += ch;
      }
    } else if (ch == QLatin1Char('"')) {
      quoted = true;
    } else if (ch == QLatin1Char(',')) {
      out << field;
      field.clear();
    } else {
      field += ch;
    }
  }
  out << field;
  return out;
}
Trace readTrace(const QString& path) {
  Trace t;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return t;
  const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  if (lines.isEmpty()) return t;
  const QStringList header = csvFields(lines[0]);
  for (int i = 0; i < header.size(); ++i) t.column[header[i]] = i;
  for (qsizetype i = 1; i < lines.size(); ++i) t.rows.push_back(csvFields(lines[i]));
  return t;
}

// One automatic mix in the trace: its rows [first, last], the decks and the move.
struct Mix {
  std::size_t first = 0, last = 0;
  QString out, in, move, exitFx;
};

// The moves that blend along a smooth crossfader curve (as every move does where the AI actions
// are off and the director falls back to a phrase blend).
bool smoothBlend(const Mix& m) {
  return QStringList{QStringLiteral("fade"), QStringLiteral("eq_swap"), QStringLiteral("bass_swap"), QStringLiteral("phrase_blend"),
                     QStringLiteral("filter_blend")}
      .contains(m.move);
}

// The kicks of a recording (seconds): ffmpeg keeps the band below 150 Hz, where the kicks sweep
// and no tone of these tracks lies, and a kick begins where that band's peak in 1 ms steps rises
// past a quarter of its loud level (its 99th percentile), at least 150 ms after the last one.
std::vector<double> kickOnsets(const QString& wav) {
  QProcess p;
  p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"), wav,
                                     QStringLiteral("-af"), QStringLiteral("lowpass=f=150,lowpass=f=150"), QStringLiteral("-ac"),
                                     QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-f"),
                                     QStringLiteral("f32le"), QStringLiteral("-")});
  if (!p.waitForStarted(10000)) return {};
  QByteArray bytes;
  while (p.state() != QProcess::NotRunning) {
    p.waitForReadyRead(1000);
    bytes += p.readAllStandardOutput();
  }
  bytes += p.readAllStandardOutput();
  if (p.exitCode() != 0) return {};
  const std::size_t n = static_cast<std::size_t>(bytes.size()) / sizeof(float);
  std::vector<float> x(n);
  std::memcpy(x.data(), bytes.constData(), n * sizeof(float));
  constexpr std::size_t kHop = 48;
  std::vector<float> peaks;
  for (std::size_t at = 0; at + kHop <= n; at += kHop) {
    float m = 0;
    for (std::size_t i = at; i < at + kHop; ++i) m = std::max(m, std::fabs(x[i]));
    peaks.push_back(m);
  }
  if (peaks.empty()) return {};
  std::vector<float> sorted = peaks;
  std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() * 99 / 100), sorted.end());
  const float threshold = 0.25f * sorted[sorted.size() * 99 / 100];
  std::vector<double> onsets;
  std::ptrdiff_t last = -1000;
  for (std::size_t i = 1; i < peaks.size(); ++i)
    if (peaks[i] >= threshold && peaks[i - 1] < threshold && std::ptrdiff_t(i) - last > 150) {
      onsets.push_back(static_cast<double>(i) / 1000.0);
      last = std::ptrdiff_t(i);
    }
  return onsets;
}

class AutoDjRunJackTest : public QObject {
  Q_OBJECT
 private slots:
  void usageAndBadFolder() {
    const QString tool = QStringLiteral(KAVREL_BIN_DIR "/kavrel-autodj");
    const Ran none = runProgram(tool, {QStringLiteral("run"), QStringLiteral("--tracks")});
    QCOMPARE(none.exitCode, 2);
    QVERIFY2(none.err.startsWith(QStringLiteral("kavrel-autodj: ")), qPrintable(none.err));
    const Ran missing = runProgram(tool, {QStringLiteral("run"), QStringLiteral("--tracks"), QStringLiteral("/nonexistent/folder"),
                                          QStringLiteral("--transitions"), QStringLiteral("2"), QStringLiteral("--trace"),
                                          QStringLiteral("t.csv"), QStringLiteral("--record"), QStringLiteral("m.wav")});
    QCOMPARE(missing.exitCode, 2);
    QVERIFY2(missing.err.contains(QStringLiteral("not a folder")), qPrintable(missing.err));
  }

  void twoAutomaticMixesRecorded() {
    kavrel::test::JackServer server(6);
    QVERIFY2(server.start(), server.failure().c_str());
    kavrel::test_support::TempDir dir("kavrel-autodj-run");
    const QString work = QString::fromStdString(dir.path.string());
    // A set takes songs of a minute or more, in a folder the library reads as music.
    const std::unique_ptr<QTemporaryDir> music = kavrel::app::test::testMusicDir();
    const QString songs = music->path();
    const Made made[] = {{"220", 60, 126}, {"247", 62, 128}, {"262", 64, 124}, {"294", 66, 126}};
    std::map<QString, double> loudness;
    for (int i = 0; i < 4; ++i) {
      const QString id = QStringLiteral("song%1").arg(i);
      const QString path = songs + QLatin1Char('/') + id + QStringLiteral(".wav");
      QVERIFY(makeTrack(work, path, made[i]));
      loudness[id] = integratedLoudness(path);
      QVERIFY(std::isfinite(loudness[id]));
    }

    const QString trace = work + QStringLiteral("/trace.csv"), wav = work + QStringLiteral("/mix.wav");
    const Ran ran = runProgram(QStringLiteral(KAVREL_BIN_DIR "/kavrel-autodj"),
                               {QStringLiteral("run"), QStringLiteral("--tracks"), songs, QStringLiteral("--transitions"),
                                QStringLiteral("2"), QStringLiteral("--trace"), trace, QStringLiteral("--record"), wav,
                                QStringLiteral("--skip-ahead"), QStringLiteral("4"), QStringLiteral("--action-level"),
                                QStringLiteral("off"), QStringLiteral("--timeout"), QStringLiteral("150")},
                               240000);
    // The tool's own lines, without the audio libraries' chatter around them.
    QVERIFY2(ran.exitCode == 0, qPrintable(ran.err.split(QLatin1Char('\n')).filter(QStringLiteral("kavrel-autodj:")).join(QLatin1Char('\n'))));

    const Trace t = readTrace(trace);
    QVERIFY(t.rows.size() > 100);
    std::vector<Mix> mixes;
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
      const bool mixing = !t.at(i, "move").isEmpty();
      if (mixing && (mixes.empty() || mixes.back().last + 1 != i)) {
        Mix m;
        m.first = i;
        m.out = t.at(i, "on_air");
        m.in = m.out == QLatin1String("A") ? QStringLiteral("B") : QStringLiteral("A");
        m.move = t.at(i, "move");
        m.exitFx = t.at(i, "exit_fx");
        mixes.push_back(m);
      }
      if (mixing) mixes.back().last = i;
    }
    QCOMPARE(mixes.size(), std::size_t(2));
    auto column = [](const QString& deck, const char* name) {
      return (deck.toLower() + QLatin1Char('_') + QLatin1String(name)).toLatin1();
    };
    for (const Mix& m : mixes) {
      const QString what = QStringLiteral("%1 → %2 (%3)").arg(m.out, m.in, m.move);
      bool incomingPlays = false, announced = false;
      for (std::size_t i = m.first; i <= m.last; ++i) {
        incomingPlays = incomingPlays || t.at(i, column(m.in, "playing")) == QLatin1String("1");
        const QString status = t.at(i, "status");
        announced = announced || (status.startsWith(QStringLiteral("Auto-Mixing (")) && status.contains(QStringLiteral(") → ")) &&
                                  status.contains(QStringLiteral(" @ ")));
      }
      QVERIFY2(incomingPlays && announced, qPrintable(what));
      // The crossfader starts on the outgoing side, is between the sides half-way through a blend
      // (a crossfader held on the outgoing side would cut to the incoming deck at the end) and
      // reaches the incoming side. The engine's readings trail the moves by some frames (more on a
      // loaded machine), and with these songs the next mix may begin one frame after this one
      // ends: the hand-over is read from the mix's own last row on, where the blend's curve has
      // all but reached the incoming side, up to the next mix.
      const double side = m.in == QLatin1String("B") ? 1.0 : 0.0;
      QVERIFY2(std::abs(t.number(m.first, "crossfader") - (1 - side)) < 0.1, qPrintable(what));
      if (smoothBlend(m)) {
        std::size_t half = m.first;
        while (half < m.last && t.number(half, "progress") < 0.5) ++half;
        const double reading = t.number(half, "crossfader");
        QVERIFY2(reading > 0.2 && reading < 0.8,
                 qPrintable(what + QStringLiteral(": crossfader %1 half-way through the blend").arg(reading)));
      }
      const std::size_t after = std::min(m.last + 1, t.rows.size() - 1);
      const std::size_t next = &m == &mixes.back() ? t.rows.size() : (&m + 1)->first;
      bool reached = false;
      for (std::size_t i = m.last; i < next && !reached; ++i) reached = std::abs(t.number(i, "crossfader") - side) < 0.02;
      QVERIFY2(reached, qPrintable(what + QStringLiteral(": crossfader %1 at the end of the mix").arg(t.number(m.last, "crossfader"))));
      QCOMPARE(t.at(after, "on_air"), m.in);
      // The outgoing deck stops and holds another track. The engine's stop may be reported only
      // after the next mix has begun (which starts that deck again once its new track is in), so
      // it is looked for up to the end of the next mix (after the last one: the trace's end, a
      // second or more later).
      const std::size_t until = &m == &mixes.back() ? t.rows.size() : (&m + 1)->last + 1;
      bool stoppedAndLoaded = false;
      for (std::size_t i = after; i < until && !stoppedAndLoaded; ++i)
        stoppedAndLoaded = t.at(i, column(m.out, "playing")) == QLatin1String("0") && !t.at(i, column(m.out, "track")).isEmpty() &&
                           t.at(i, column(m.out, "track")) != t.at(m.last, column(m.out, "track"));
      QVERIFY2(stoppedAndLoaded, qPrintable(what));
    }

    // Trace times (wall clock) onto the file's time: the dummy driver's clock may run slow on a
    // loaded machine, so by the ratio of the lengths.
    const Ran silence = runProgram(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"),
                                                              wav, QStringLiteral("-af"), QStringLiteral("silencedetect=noise=-50dB:d=1,ebur128=metadata=0"),
                                                              QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    QCOMPARE(silence.exitCode, 0);
    const QRegularExpressionMatch length = QRegularExpression(QStringLiteral("Duration: (\\d+):(\\d+):([0-9.]+)")).match(silence.err);
    QVERIFY(length.hasMatch());
    const double fileSeconds = length.captured(1).toDouble() * 3600 + length.captured(2).toDouble() * 60 + length.captured(3).toDouble();
    const double scale = fileSeconds / t.number(t.rows.size() - 1, "time_s");
    QVERIFY2(scale > 0.7 && scale < 1.1, qPrintable(QString::number(scale)));
    auto fileTime = [&](std::size_t row) { return t.number(row, "time_s") * scale; };
    // The recorder runs before the first track starts.
    std::size_t firstPlaying = 0;
    while (firstPlaying < t.rows.size() && t.at(firstPlaying, "a_playing") != QLatin1String("1") &&
           t.at(firstPlaying, "b_playing") != QLatin1String("1"))
      ++firstPlaying;
    const double startS = fileTime(firstPlaying);
    // A brake or a breath before a drop may go quiet on purpose.
    auto mayGoQuiet = [](const Mix& m) {
      return m.exitFx == QLatin1String("brake") || m.move == QLatin1String("cut") || m.move.startsWith(QStringLiteral("drop")) ||
             m.move == QLatin1String("double_drop");
    };
    auto starts = QRegularExpression(QStringLiteral("silence_start: (-?[0-9.]+)")).globalMatch(silence.err);
    while (starts.hasNext()) {
      const double at = starts.next().captured(1).toDouble();
      const bool excused = at < startS + 0.5 || std::any_of(mixes.begin(), mixes.end(), [&](const Mix& m) {
        return mayGoQuiet(m) && at >= fileTime(m.first) - 0.5 && at <= fileTime(m.last) + 0.5;
      });
      QVERIFY2(excused, qPrintable(QStringLiteral("silence at %1 s of %2 s").arg(at).arg(fileSeconds)));
    }

    // Through a blend the short-term loudness stays within 6 LU of the quieter track's own.
    std::vector<std::pair<double, double>> shortTerm;  // (time, LUFS)
    auto st = QRegularExpression(QStringLiteral("t:\\s*([0-9.]+)\\s.*?S:\\s*(-?[0-9.]+)")).globalMatch(silence.err);
    while (st.hasNext()) {
      const QRegularExpressionMatch m = st.next();
      shortTerm.emplace_back(m.captured(1).toDouble(), m.captured(2).toDouble());
    }
    QVERIFY(shortTerm.size() > 100);
    for (const Mix& m : mixes) {
      if (!smoothBlend(m)) continue;
      const double own = std::min(loudness.at(t.at(m.first, column(m.out, "track"))), loudness.at(t.at(m.first, column(m.in, "track"))));
      for (const auto& [at, lufs] : shortTerm)
        if (at >= fileTime(m.first) && at <= fileTime(m.last))
          QVERIFY2(lufs >= own - 6, qPrintable(QStringLiteral("%1 LUFS at %2 s in a %3 (tracks %4)").arg(lufs).arg(at).arg(m.move).arg(own)));
    }

    // The kicks as the room hears them, from the first track's start to the end of the last mix:
    // each track has one on every beat on a 1 ms grid, and through a blend the synced decks' kicks
    // fall together. A beat out of place (a deck that skips or jumps, a follower off the master's
    // beat) is an interval between kicks more than 8 % off the set's own.
    const std::vector<double> kicks = kickOnsets(wav);
    std::vector<double> beats;
    for (const double at : kicks)
      if (at >= startS + 3 && at <= fileTime(mixes.back().last)) beats.push_back(at);
    QVERIFY2(beats.size() > 40, qPrintable(QString::number(beats.size())));
    std::vector<double> intervals;
    for (std::size_t i = 0; i + 1 < beats.size(); ++i) intervals.push_back(beats[i + 1] - beats[i]);
    std::vector<double> sorted = intervals;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    // The set's own beat is the tempo the engine reports for the deck on air over the same span
    // (a mix may lead the set a little off the songs' own tempos): the kicks heard keep it.
    std::vector<double> played;
    for (std::size_t i = firstPlaying; i < t.rows.size() && fileTime(i) <= fileTime(mixes.back().last); ++i)
      if (fileTime(i) >= startS + 3) played.push_back(t.number(i, column(t.at(i, "on_air"), "bpm")));
    QVERIFY(!played.empty());
    std::nth_element(played.begin(), played.begin() + std::ptrdiff_t(played.size() / 2), played.end());
    const double reportedBpm = played[played.size() / 2];
    QVERIFY2(reportedBpm > 118 && reportedBpm < 136, qPrintable(QString::number(reportedBpm)));
    QVERIFY2(std::abs(median * reportedBpm / 60 - 1) < 0.02,
             qPrintable(QStringLiteral("kicks %1 s apart; the engine reports %2 BPM on air (%3 s)")
                            .arg(median, 0, 'f', 4)
                            .arg(reportedBpm, 0, 'f', 3)
                            .arg(60 / reportedBpm, 0, 'f', 4)));
    QStringList outOfPlace;
    for (std::size_t i = 0; i < intervals.size(); ++i)
      if (std::abs(intervals[i] / median - 1) > 0.08)
        outOfPlace << QStringLiteral("%1 s after the kick at %2 s").arg(intervals[i], 0, 'f', 3).arg(beats[i], 0, 'f', 3);
    QVERIFY2(outOfPlace.isEmpty(), qPrintable(QStringLiteral("beats out of place against %1 s (mixes at %2-%3 s and %4-%5 s): %6")
                                                  .arg(median, 0, 'f', 4)
                                                  .arg(fileTime(mixes[0].first), 0, 'f', 1)
                                                  .arg(fileTime(mixes[0].last), 0, 'f', 1)
                                                  .arg(fileTime(mixes[1].first), 0, 'f', 1)
                                                  .arg(fileTime(mixes[1].last), 0, 'f', 1)
                                                  .arg(outOfPlace.join(QStringLiteral("; ")))));
  }
};

KAVREL_TEST_SUITE(AutoDjRunJackTest)

}  // namespace autodj_run_jack_test

#include "autodj_run_jack_test.moc"
