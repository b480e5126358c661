// Several QtTest classes in one executable: each file registers its class here.
#pragma once

#include <QDir>
#include <QObject>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstring>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "devices/jack_metadata_guard.h"

namespace kavrel::app::test {

inline std::vector<std::function<std::unique_ptr<QObject>()>>& registry() {
  static std::vector<std::function<std::unique_ptr<QObject>()>> suites;
  return suites;
}

template <class T>
struct RegisterSuite {
  RegisterSuite() { registry().push_back([] { return std::make_unique<T>(); }); }
};

// The test framework's crash handler stays installed after its last run. At exit it would answer
// the leak checker's abort (a leak report) by running a debugger for a stack trace, over and over
// until the time-out: past the suites, a fatal signal ends the process at once.
inline void dropCrashHandlers() {
  for (const int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, SIG_DFL);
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
      failures += QTest::qExec(suite.get(), argc - 1, argv + 1);
    } else {
      failures += QTest::qExec(suite.get(), argc, argv);
    }
  }
  dropCrashHandlers();
  return failures == 0 && ran ? 0 : 1;
}

}  // namespace kavrel::app::test

#define KAVREL_TEST_SUITE(Class) static const kavrel::app::test::RegisterSuite<Class> kRegister##Class;
