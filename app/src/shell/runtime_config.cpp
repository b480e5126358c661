/*
 * Keeps the process configuration in one optional, filled by `setCurrent` or by the first read,
 * and finds smoke mode in the argument list.
 */
#include "shell/runtime_config.h"

#include <optional>

namespace kavrel::app {

namespace {
std::optional<KavrelRuntimeConfig>& processRuntimeConfig() {
  static std::optional<KavrelRuntimeConfig> config;
  return config;
}
}  // namespace

KavrelRuntimeConfig KavrelRuntimeConfig::fromEnvironment(const QStringList& arguments) {
  KavrelRuntimeConfig config;
  config.smokeExit = arguments.contains(QStringLiteral("--smoke-exit"), Qt::CaseSensitive);
  config.isTestEnvironment = false;
  return config;
}

const KavrelRuntimeConfig& KavrelRuntimeConfig::current() {
  auto& config = processRuntimeConfig();
  if (!config) config = fromEnvironment();
  return *config;
}

// Assigns into the same optional, so a reference obtained earlier from `current` shows the new
// values.
void KavrelRuntimeConfig::setCurrent(const KavrelRuntimeConfig& config) { processRuntimeConfig() = config; }

}  // namespace kavrel::app
