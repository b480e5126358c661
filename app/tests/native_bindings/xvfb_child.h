// Programs run under an X server of their own (Xvfb, through xvfb_run.sh beside this header) with
// the xcb platform, so that a test can use a real X server (its clipboard, its windows) while the
// rest stays offscreen: the calling test program itself,
// or a tool such as kavrel-uishot.
//
// Every such program runs without a session bus. The xcb platform would otherwise look for one,
// and with none set libdbus starts one by forking from a thread of this sanitizer-built process:
// the child can hang before its exec on an allocator lock another thread held, and the program
// waits on it for good. A program that needs a bus starts a private one (dbus-run-session).
#pragma once

#include <QCoreApplication>
#include <QStandardPaths>
#include <QtTest>

#include <cstdio>
#include <chrono>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "support/run_process.h"

namespace kavrel::app::test {

// Long enough for a sanitizer build's run on two loaded cores; a hung program ends the test
// with what it printed.
inline constexpr std::chrono::seconds kXvfbChildTimeout{180};

// Whether every one of `programs` is on PATH.
inline bool haveAll(std::initializer_list<const char*> programs) {
  for (const char* p : programs)
    if (QStandardPaths::findExecutable(QString::fromLatin1(p)).isEmpty()) return false;
  return true;
}

// The script that runs a command against an X server of its own (see there why not xvfb-run -a).
inline constexpr const char* kXvfbRun = KAVREL_TEST_SOURCE_DIR "/../native_bindings/xvfb_run.sh";

// The argument vector that runs `command` under Xvfb with `environment` ("NAME=value" entries)
// added, QT_QPA_PLATFORM unset and no session bus.
inline std::vector<std::string> xvfbCommand(const std::vector<std::string>& command,
                                            const std::vector<std::string>& environment = {}) {
  std::vector<std::string> argv{"env", "-u", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv.push_back(kXvfbRun);
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// Runs `command` under Xvfb (see xvfbCommand). One that has not ended after `timeout` is
// ended with its X server; its result is marked timed out and holds what it printed.
inline kavrel::test_support::ProcessResult runUnderXvfb(const std::vector<std::string>& command,
                                                        const std::vector<std::string>& environment = {},
                                                        std::chrono::milliseconds timeout = kXvfbChildTimeout) {
  return kavrel::test_support::run_within(xvfbCommand(command, environment), timeout);
}

// Empty when `r` ended well; else the end of what the program printed, for a failure's message.
// QtTest cuts a message short, so the whole output goes to standard error first: the end is where
// a program's own failure, or a sanitizer's summary, stands.
inline std::string childFailure(const kavrel::test_support::ProcessResult& r, const std::string& what) {
  if (r.status == 0 && !r.timed_out) return {};
  std::fprintf(stderr, "---- output of %s (status %d%s) ----\n%s\n---- end of its output ----\n", what.c_str(), r.status,
               r.timed_out ? ", timed out" : "", r.output.c_str());
  return r.output.size() > 700 ? "..." + r.output.substr(r.output.size() - 700) : r.output;
}

// Runs only `suite` of this program under Xvfb with `childVariable` set to "1" (the test's
// own branch for the child) and `extra` in its environment; fails the calling test unless the
// child passes. The caller skips first when Xvfb is missing.
inline void runSelfUnderXvfb(const char* childVariable, const QString& suite,
                             std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
  // The xcb platform brings in D-Bus (through the accessibility bridge) and fontconfig, whose own
  // leaks are not ours. Their suppressions name those libraries, so the child records whole
  // allocation stacks: the fast unwinder stops at the first frame of a library built without frame
  // pointers, and a leak of Qt's D-Bus thread at exit then showed Qt Core alone (about one run in
  // eight), which no suppression of ours may cover.
  std::string sanitizer = qEnvironmentVariable("ASAN_OPTIONS").toStdString();
  sanitizer += (sanitizer.empty() ? "" : ":") + std::string("fast_unwind_on_malloc=0");
  std::vector<std::string> environment{std::string(childVariable) + "=1", "ASAN_OPTIONS=" + sanitizer,
                                       "LSAN_OPTIONS=suppressions=" KAVREL_TEST_SOURCE_DIR "/../design/lsan.supp"};
  for (const auto& [name, value] : extra) environment.push_back(std::string(name) + "=" + value);
  const auto r = runUnderXvfb({QCoreApplication::applicationFilePath().toStdString(), suite.toStdString()}, environment);
  const std::string failure = childFailure(r, ("the child run of " + suite).toStdString());
  QVERIFY2(failure.empty(), failure.c_str());
}

}  // namespace kavrel::app::test
