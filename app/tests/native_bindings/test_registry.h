// Several QtTest classes in one executable: each file registers its class here.
#pragma once

#include <QDir>
#include <QObject>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "devices/jack_metadata_guard.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace kavrel::app::test {

inline std::vector<std::function<std::unique_ptr<QObject>()>>& registry() {
  static std::vector<std::function<std::unique_ptr<QObject>()>> suites;
  return suites;
}

template <class T>
struct RegisterSuite {
  RegisterSuite() { registry().push_back([] { return std::make_unique<T>(); }); }
};

// The fatal signals the test framework answers with a report and a debugger's stack trace.
inline void dropCrashHandlers() {
  for (const int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, SIG_DFL);
}

inline QByteArray& runningSuite() {
  static QByteArray name;
  return name;
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's report holds the crash and its stack; this names the test it happened in, and
// takes the framework's handler off so that the abort after the report ends the process at once
// instead of a second report with a debugger's stack trace.
inline void sayWhichTestCrashed() {
  dropCrashHandlers();
  if (const char* function = QTest::currentTestFunction()) {
    const char* tag = QTest::currentDataTag();
    std::fprintf(stderr, "Crashed in %s::%s(%s)\n", runningSuite().constData(), function, tag != nullptr ? tag : "");
  }
}
#endif

// Runs one suite. The framework's crash handler stays installed after its run, and the next run
// saves it as the handler to chain to: a crash in any suite but the first would then report
// itself over and over, each time with a debugger's stack trace, until the time-out. Each run
// starts from the default actions, so a crash gives one report and ends the process.
inline int runSuite(QObject* suite, int argc, char** argv) {
  dropCrashHandlers();
  runningSuite() = suite->metaObject()->className();
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(sayWhichTestCrashed);
#endif
  const int failures = QTest::qExec(suite, argc, argv);
  // Past the suites (the leak checker's report at exit, say), a fatal signal ends the process.
  dropCrashHandlers();
  return failures;
}

// Runs every registered suite; a first argument naming a suite's class runs that suite alone with
// the arguments after it. A first argument "--suites=Word" runs the suites whose class name holds
// Word, "--suites=!Word" every other one (CTest runs a program's real-time JACK suites apart from
// the rest that way); "--suites=Word,!Other" runs those that meet every condition. The caller has made the application object. The suites share one
// temporary home folder, so nothing the services read or write there is the user's; a test
// program started by another keeps the home it was given.
inline int runRegisteredSuites(int argc, char** argv) {
  // (word, negated): a suite runs when its class name holds every word that is not negated and
  // none that is.
  std::vector<std::pair<QByteArray, bool>> parts;
  if (argc > 1 && std::strncmp(argv[1], "--suites=", 9) == 0) {
    for (QByteArray word : QByteArray(argv[1] + 9).split(',')) {
      const bool negated = word.startsWith('!');
      if (negated) word.remove(0, 1);
      if (negated && word == "Jack") qputenv("KAVREL_JACK_SUITES_APART", "1");
      parts.emplace_back(word, negated);
    }
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    argv[--argc] = nullptr;
  }
  std::optional<QTemporaryDir> home;
  if (!qEnvironmentVariableIsSet("KAVREL_TEST_HOME")) {
    // The suites' engines start PortAudio, which opens a JACK client: a database another
    // program's death left locked would hold every one of them.
    ::kavrel::test::clear_wedged_jack_metadata();
    home.emplace(QDir::tempPath() + QStringLiteral("/kavrel-test-home-XXXXXX"));
    if (home->isValid()) {
      qputenv("HOME", home->path().toUtf8());
      qputenv("KAVREL_TEST_HOME", home->path().toUtf8());
      qunsetenv("USERPROFILE");
    }
  }
  const char* only = argc > 1 && argv[1][0] != '-' ? argv[1] : nullptr;
  int failures = 0;
  bool ran = false;
  for (auto& make : registry()) {
    std::unique_ptr<QObject> suite = make();
    if (only != nullptr && std::strcmp(suite->metaObject()->className(), only) != 0) continue;
    const QByteArray name = suite->metaObject()->className();
    if (std::any_of(parts.begin(), parts.end(), [&](const auto& p) { return name.contains(p.first) == p.second; })) continue;
    ran = true;
    if (only != nullptr) {
      argv[1] = argv[0];
      failures += runSuite(suite.get(), argc - 1, argv + 1);
    } else {
      failures += runSuite(suite.get(), argc, argv);
    }
  }
  return failures == 0 && ran ? 0 : 1;
}

}  // namespace kavrel::app::test

#define KAVREL_TEST_SUITE(Class) static const kavrel::app::test::RegisterSuite<Class> kRegister##Class;
