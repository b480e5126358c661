#pragma once
// The process-wide runtime configuration, derived once from the process arguments.

#include <QStringList>

namespace kavrel::app {

struct KavrelRuntimeConfig {
  // Always false as built from the environment; kept so that callers can ask.
  bool isTestEnvironment = false;
  // "--smoke-exit": the start-up self-test.
  bool smokeExit = false;

  // `arguments` are the process arguments without the program path. Only an element equal to
  // "--smoke-exit" switches smoke mode on.
  static KavrelRuntimeConfig fromEnvironment(const QStringList& arguments = {});

  // The configuration of this process: the one set by the entry point, else one built from an
  // empty argument list on first read and kept.
  static const KavrelRuntimeConfig& current();
  static void setCurrent(const KavrelRuntimeConfig& config);
};

}  // namespace kavrel::app
