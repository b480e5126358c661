// The real-window key probe: the workspace in a top-level window on the display of the run; xdotool
// focuses the window and types Control + K through the X server, and the probe reports whether
// the command palette opened ("palette_open=1", exit 0) or not (exit 1).
#pragma once

#include <QProcess>
#include <QTextStream>

#include "workspace_rig.h"

namespace kavrel::app::test {

inline constexpr const char* kKeyProbeVariable = "KAVREL_WORKSPACE_KEY_PROBE";
inline constexpr const char* kKeyProbeTitle = "KavrelWorkspaceKeyProbe";

inline int runKeyProbe() {
  QTextStream out(stdout);
  WorkspaceRig rig(QSize(1280, 800), false);
  rig.window->setWindowTitle(QString::fromLatin1(kKeyProbeTitle));
  rig.window->show();
  if (!QTest::qWaitForWindowExposed(rig.window.get(), 10000)) {
    out << "window_not_exposed\n";
    return 1;
  }
  QProcess xdotool;
  xdotool.setProcessChannelMode(QProcess::MergedChannels);
  xdotool.start(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), QString::fromLatin1(kKeyProbeTitle),
                 QStringLiteral("windowfocus"), QStringLiteral("--sync"), QStringLiteral("key"), QStringLiteral("ctrl+k")});
  // The window must keep answering the X server while xdotool waits for it.
  const bool finished = QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 20000);
  out << "xdotool: " << xdotool.readAll().trimmed() << '\n';
  if (!finished || xdotool.exitCode() != 0) {
    out << "xdotool_failed\n";
    return 1;
  }
  const bool open = QTest::qWaitFor([&] { return rig.controller->state().commandPaletteOpen; }, 5000);
  out << "palette_open=" << (open ? 1 : 0) << '\n';
  out << "palette_overlay=" << (rig.workspace->overlay(QStringLiteral("commandPalette")) ? 1 : 0) << '\n';
  return open ? 0 : 1;
}

}  // namespace kavrel::app::test
