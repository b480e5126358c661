#pragma once

#include <QStringList>

namespace kavrel::app {

// What the process arguments ask of this run.
struct RuntimeConfig {
  bool smoke_mode = false;  // --smoke-exit: headless start-up self-test

  static RuntimeConfig from_arguments(const QStringList& args) {
    RuntimeConfig config;
    config.smoke_mode = args.contains(QStringLiteral("--smoke-exit"));
    return config;
  }
};

}  // namespace kavrel::app
