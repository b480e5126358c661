#pragma once
// The level meter: vertical columns on a -60..+6 dBFS scale with peak, RMS and pre-fader
// readings, a 1500 ms peak hold per column, a clip lamp, an optional scale and a readout. The
// owner hands it plain readings on every update; the meter draws them as given (no smoothing).
// While the clip lamp is lit and a reset action is set, the whole meter is one reset button.

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "design/kavrel_design.h"

namespace kavrel::design {

class KFocusFrame;
class KMeterReadout;

struct KMeterBar {
  std::optional<double> peak;  // dBFS; none = no data, minus infinity = silence
  std::optional<double> rms;
  std::optional<double> preFader;
  bool operator==(const KMeterBar& o) const;
};

class KEngineMeterScale {
 public:
  static constexpr double kFloor = -60.0;
  static constexpr double kCeiling = 6.0;
  // Height fraction 0..1 of a level.
  static double fraction(double dbfs);
  // Short readout text (at most five characters for finite levels).
  static QString readout(double dbfs);
};

class KMeterScale {
 public:
  // "−12.3", "+4.0", "0.0", "−∞", "+∞".
  static QString format(double dbfs);
};

// One-shot timers of the UI event loop, replaceable by a fake clock in tests.
class KOneShotTimers {
 public:
  using Id = std::uint64_t;
  virtual ~KOneShotTimers() = default;
  virtual Id start(int ms, std::function<void()> fire) = 0;
  virtual void cancel(Id id) = 0;
  static KOneShotTimers& eventLoop();
};

class KMeter : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPeakHoldMs = 1500;

  KMeter(const QString& label, double height, bool showScale, QWidget* parent = nullptr,
         KOneShotTimers* timers = nullptr);
  ~KMeter() override;

  // The owner's update: new readings, clip state and reset action; feeds the peak hold.
  void setReadings(std::vector<KMeterBar> bars, std::optional<bool> clip,
                   std::function<void()> onClipReset);
  void setBars(std::vector<KMeterBar> bars);
  const std::vector<KMeterBar>& bars() const { return bars_; }
  std::optional<bool> clip() const { return clip_; }
  double held(int bar) const { return held_.at(static_cast<size_t>(bar)); }
  bool holdRunning(int bar) const { return timers_.at(static_cast<size_t>(bar)).has_value(); }
  bool isResettable() const;

  QString readoutText() const;
  QString semanticLabel() const;
  QString semanticValue() const;
  // The loudest peak in dBFS within the engine scale (its floor without data or in silence): the
  // number assistive tools read as the meter's value.
  double peakLevel() const;
  QString semanticHint() const;
  // Calls the reset action when resettable.
  void activate();

  // Geometry at the present design scale.
  double columnWidth() const;
  double columnsWidth() const;
  double labelWidth() const;
  QSizeF painterSize() const;
  KTextStyle readoutStyle() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  // The largest reading, treating NaN and minus infinity as lowest; none when all are none.
  static std::optional<double> loudest(const std::vector<std::optional<double>>& values);

 protected:
  bool event(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  friend class KMeterColumns;
  friend class KMeterLamp;
  void resetHolds();
  // Takes new readings; redraws only when they, the holds or the clip lamp changed.
  void takeBars(std::vector<KMeterBar> bars, bool clipChanged);
  // Feeds the peak holds; whether a held level changed.
  bool ingest();
  void take(size_t i, double v);
  void holdExpired(size_t i);
  void cancelTimer(size_t i);
  void syncInteraction();
  void relayout();
  void changed();

  QString label_;
  double height_;
  bool showScale_;
  KOneShotTimers* clock_;
  std::vector<KMeterBar> bars_;
  std::optional<bool> clip_;
  std::function<void()> onClipReset_;
  std::vector<double> held_;
  std::vector<std::optional<KOneShotTimers::Id>> timers_;
  bool focused_ = false;
  bool mouseDown_ = false;

  QWidget* body_ = nullptr;
  QWidget* lamp_ = nullptr;
  QWidget* columns_ = nullptr;
  KMeterReadout* readout_ = nullptr;
  KFocusFrame* frame_ = nullptr;
};

}  // namespace kavrel::design
