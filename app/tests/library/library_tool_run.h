// Runs bin/kavrel-library with a home folder of the test's own and reads the one JSON object it
// prints on success (or all it printed); the tones and catalog reading its tests share.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <string>

#include <nlohmann/json.hpp>

#include "devices/jack_metadata_guard.h"

namespace kavrel::app::test {

struct ToolRun {
  // The exit status, -1 when the tool did not start, crashed or hung.
  int code = -1;
  nlohmann::ordered_json out;
};

// What the tool printed, as it printed it.
struct RawToolRun {
  // The exit status, -1 when the tool did not start, crashed or hung.
  int code = -1;
  QByteArray out, err;
};

// `cwd`: the folder the tool runs in (the test's own when empty).
inline RawToolRun runToolRaw(const QString& home, const QStringList& args, int timeoutMs = 120000, const QString& cwd = {}) {
  // The tool's controller starts PortAudio, which opens a JACK client.
  ::kavrel::test::clear_wedged_jack_metadata();
  QProcess p;
  if (!cwd.isEmpty()) p.setWorkingDirectory(cwd);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home);
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(KAVREL_BIN_DIR "/kavrel-library"), args);
  RawToolRun run;
  if (!p.waitForStarted() || !p.waitForFinished(timeoutMs)) return run;
  run.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  run.out = p.readAllStandardOutput();
  run.err = p.readAllStandardError();
  return run;
}

inline ToolRun runTool(const QString& home, const QStringList& args, const QString& cwd = {}) {
  const RawToolRun raw = runToolRaw(home, args, 60000, cwd);
  ToolRun run{raw.code, nlohmann::ordered_json()};
  if (run.code == 0) run.out = nlohmann::ordered_json::parse(raw.out.toStdString());
  return run;
}

// A 40 s tone made by sox.
inline void toolTone(const QString& path) {
  QProcess sox;
  sox.start(QStringLiteral("sox"), {"-n", "-r", "8000", "-c", "1", path, "synth", "40", "sine", "440"});
  QVERIFY(sox.waitForFinished(30000) && sox.exitCode() == 0);
}

// The files of a catalog's tracks, sorted.
inline QStringList catalogTrackPaths(const QByteArray& catalog) {
  QStringList out;
  const nlohmann::ordered_json document = nlohmann::ordered_json::parse(catalog.toStdString(), nullptr, false);
  if (document.is_object() && document.contains("tracks"))
    for (const nlohmann::ordered_json& t : document["tracks"]) out << QString::fromStdString(t.value("assetPath", std::string()));
  out.sort();
  return out;
}

}  // namespace kavrel::app::test
