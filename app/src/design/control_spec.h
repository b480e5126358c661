#pragma once
// The immutable range of one mixer control: limits, default, centre and unit step.

#include <QString>
#include <optional>

namespace kavrel::design {

struct ControlSpec {
  QString id;
  double min = 0;
  double max = 1;
  double defaultValue = 0;
  std::optional<double> centre;
  double stepSize = 0.01;
  QString unit;
  QString label;
  // Set only for the trim range, whose minimum reads as minus infinity.
  bool minIsMinusInfinity = false;

  double centreValue() const { return centre.value_or(defaultValue); }
};

}  // namespace kavrel::design
