// What the command-line tools share: the bad-input signal, printing one JSON answer, number
// arguments and the subcommand dispatch with its exit statuses (0 done, 2 bad input).
#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavrel::tools {

// Thrown for a usage error or unreadable input; the tool prints it and exits with status 2.
struct BadInput {
  std::string message;
};

inline std::string utf8(const QString& s) { return s.toStdString(); }

inline void print(const nlohmann::ordered_json& out) { std::cout << out.dump() << '\n'; }

// The value of option `--name`, which must read as a number.
inline double numberArgument(const QString& name, const QString& text) {
  bool ok = false;
  const double value = text.toDouble(&ok);
  if (!ok) throw BadInput{"--" + utf8(name) + ": not a number: " + utf8(text)};
  return value;
}

using Subcommand = std::pair<const char*, std::function<int(const QStringList&)>>;

// Runs the subcommand named by the first of `args` with the rest; `usage` when there is none.
inline int runSubcommand(const char* tool, const char* usage, QStringList args, const std::vector<Subcommand>& commands) {
  try {
    if (args.isEmpty()) throw BadInput{usage};
    const QString command = args.takeFirst();
    for (const auto& [name, run] : commands)
      if (command == QLatin1String(name)) return run(args);
    throw BadInput{"unknown command: " + utf8(command)};
  } catch (const BadInput& bad) {
    std::fprintf(stderr, "%s: %s\n", tool, bad.message.c_str());
    return 2;
  }
}

}  // namespace kavrel::tools
