// Runs bin/kavrel-library with a home folder of the test's own and reads the one JSON object it
// prints on success.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "devices/jack_metadata_guard.h"

namespace kavrel::app::test {

struct ToolRun {
  // The exit status, -1 when the tool did not start, crashed or hung.
  int code = -1;
  nlohmann::ordered_json out;
};

inline ToolRun runTool(const QString& home, const QStringList& args) {
  // The tool's controller starts PortAudio, which opens a JACK client.
  ::kavrel::test::clear_wedged_jack_metadata();
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home);
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(KAVREL_BIN_DIR "/kavrel-library"), args);
  if (!p.waitForStarted() || !p.waitForFinished(60000)) return {};
  ToolRun run{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, nlohmann::ordered_json()};
  if (run.code == 0) run.out = nlohmann::ordered_json::parse(p.readAllStandardOutput().toStdString());
  return run;
}

}  // namespace kavrel::app::test
