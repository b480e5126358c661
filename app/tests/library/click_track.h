// A click track made with sox: a 20 ms 1 kHz click at the start of every beat over a quiet
// A minor chord (so the track has a key), about 40 s long.
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest>

namespace kavrel::app::test {

inline void runSox(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("sox"), args);
  QVERIFY2(p.waitForFinished(30000) && p.exitCode() == 0, qPrintable(QString::fromUtf8(p.readAllStandardError())));
}

inline void clickTrack(const QString& path, double bpm) {
  const double beat = 60.0 / bpm;
  const int beats = int(40.0 / beat);
  const QString clicks = path + QStringLiteral(".clicks.wav");
  const QString chord = path + QStringLiteral(".chord.wav");
  runSox({QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("2"), clicks,
          QStringLiteral("synth"), QStringLiteral("0.02"), QStringLiteral("sine"), QStringLiteral("1000"), QStringLiteral("pad"),
          QStringLiteral("0"), QString::number(beat - 0.02, 'f', 5), QStringLiteral("repeat"), QString::number(beats - 1)});
  runSox({QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("3"), chord,
          QStringLiteral("synth"), QString::number(beats * beat, 'f', 5), QStringLiteral("sine"), QStringLiteral("220"),
          QStringLiteral("sine"), QStringLiteral("261.63"), QStringLiteral("sine"), QStringLiteral("329.63"), QStringLiteral("remix"),
          QStringLiteral("1,2,3"), QStringLiteral("1,2,3"), QStringLiteral("gain"), QStringLiteral("-30")});
  runSox({QStringLiteral("-m"), clicks, chord, path});
  QFile::remove(clicks);
  QFile::remove(chord);
}

}  // namespace kavrel::app::test
