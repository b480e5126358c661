#pragma once
// A time in seconds as "MM:SS": whole minutes and the whole seconds left, each at least two
// digits; minutes are not folded into hours. A value that is not finite or not above 0 is 0.

#include <QString>

#include <cmath>

namespace kavrel::app {

inline QString formatTimestamp(double seconds) {
  const double s = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
  const auto whole = static_cast<long long>(std::floor(s));
  return QStringLiteral("%1:%2").arg(whole / 60, 2, 10, QLatin1Char('0')).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace kavrel::app
