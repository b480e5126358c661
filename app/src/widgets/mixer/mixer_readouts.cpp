/*
 * Reduces stereo telemetry to displayable levels and formats knob values, with separate results
 * for missing, silent and rounded-to-zero input.
 */
#include "widgets/mixer/mixer_readouts.h"

#include <cmath>

namespace kavrel::widgets {

namespace {

const QChar kMixerMinus(0x2212);

bool silentOrUndefined(double level) { return std::isnan(level) || level == -INFINITY; }

}  // namespace

std::optional<double> loudestDb(const app::Reading<app::StereoDb>& reading) {
  if (!reading.hasValue()) return std::nullopt;
  const double l = reading.value().left;
  const double r = reading.value().right;
  // Comparisons with NaN are false, so l > r alone would pick a NaN right channel. Testing it
  // first makes -6 and NaN give -6.
  if (!silentOrUndefined(l)) return silentOrUndefined(r) || l > r ? l : r;
  return silentOrUndefined(r) ? -INFINITY : r;
}

app::Reading<app::StereoDb> masterPeakReading(const app::MasterTelemetry& master, bool frameArrived) {
  // Staleness is tested before the levels, so old but finite values are not passed on as current.
  if (master.crossfaderReading.isStale()) return app::Stale{};
  const auto usable = [](double level) { return std::isfinite(level) || level == -INFINITY; };
  if (frameArrived && usable(master.masterVu.left) && usable(master.masterVu.right))
    return app::ReadingValue<app::StereoDb>{master.masterVu};
  return app::Absent{};
}

QString dbReadout(const design::ControlSpec& spec, double x) {
  // A value that is not a number has no readout: it reads as a missing value.
  if (std::isnan(x)) return QString(QChar(0x2013));
  if (x > spec.min) {
    const QString magnitude = QString::number(std::abs(x), 'f', 1);
    // The sign is decided after rounding: -0.04 becomes "0.0" and is shown without a minus.
    if (magnitude == QLatin1String("0.0")) return magnitude;
    return (x >= 0 ? QStringLiteral("+") : QString(kMixerMinus)) + magnitude;
  }
  if (spec.minIsMinusInfinity) return QString(kMixerMinus) + QChar(0x221E);
  return QString(kMixerMinus) + QString::number(std::lround(std::abs(spec.min)));
}

QString filterReadout(double v) {
  // Rounded to whole percent first, so -0.004 gives 0 and takes no sign.
  const long p = std::lround(std::abs(v) * 100.0);
  if (p == 0) return QStringLiteral("0 %");
  return (v >= 0 ? QStringLiteral("+") : QString(kMixerMinus)) + QString::number(p) + QStringLiteral(" %");
}

}  // namespace kavrel::widgets
