#pragma once
// The argument errors of the strict binding families (mixer, transport) and the clamp shared by
// the forgiving setters.

#include <QLocale>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "state/status_notice.h"

namespace kavrel::app {

// An index outside its inclusive range, naming the argument ("deck").
class IndexRangeError : public ArgumentError {
 public:
  IndexRangeError(QString name, long long index, long long min, long long max)
      : ArgumentError(QStringLiteral("RangeError (%1): Invalid value: Not in inclusive range %2..%3: %4")
                          .arg(name)
                          .arg(min)
                          .arg(max)
                          .arg(index)
                          .toStdString()),
        name_(std::move(name)),
        index_(index),
        min_(min),
        max_(max) {}
  const QString& name() const { return name_; }
  long long index() const { return index_; }
  long long min() const { return min_; }
  long long max() const { return max_; }

 private:
  QString name_;
  long long index_, min_, max_;
};

// A value the callee does not accept, with the argument's name, the value and the reason.
class InvalidValueError : public ArgumentError {
 public:
  InvalidValueError(QString name, double value, QString message)
      : ArgumentError(QStringLiteral("Invalid argument (%1): %2: %3").arg(name, message).arg(value).toStdString()),
        name_(std::move(name)),
        value_(value),
        message_(std::move(message)) {}
  const QString& name() const { return name_; }
  double value() const { return value_; }
  const QString& message() const { return message_; }

 private:
  QString name_;
  double value_;
  QString message_;
};

// The strict families' deck check: 0..3, else an IndexRangeError naming "deck".
inline void checkDeckIndex(int deck) {
  if (deck < 0 || deck > 3) throw IndexRangeError(QStringLiteral("deck"), deck, 0, 3);
}

// The nearest bound for a value outside lo..hi; NaN counts as larger than every number.
inline double clampHigh(double x, double lo, double hi) { return std::isnan(x) ? hi : std::clamp(x, lo, hi); }
inline int clampIndex(int x, int lo, int hi) { return std::clamp(x, lo, hi); }
// A deck number as the engine takes it, 0..3.
inline std::uint8_t deckByte(int deck) { return static_cast<std::uint8_t>(clampIndex(deck, 0, 3)); }

// The shortest decimal form that reads back as x, always with a fraction ("1.0", "0.1").
inline QString shortestDecimal(double x) {
  QString text = QString::number(x, 'g', QLocale::FloatingPointShortest);
  if (std::isfinite(x) && !text.contains(u'.') && !text.contains(u'e')) text += QStringLiteral(".0");
  return text;
}

}  // namespace kavrel::app
