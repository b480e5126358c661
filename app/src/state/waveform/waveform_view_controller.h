#pragma once
// The display style and visible span shared by every scrolling waveform lane, with its zoom steps
// over the presets at the master tempo. UI thread only.

#include <QObject>

#include <functional>
#include <optional>

namespace kavrel::app {

// The waveform looks a user can choose, in menu order.
enum class KavrelWaveformStyle { rgb, mono, stem };

class WaveformViewController : public QObject {
  Q_OBJECT
 public:
  // The master tempo as telemetry reads it now; none, zero or non-finite when unknown.
  using MasterBpmSource = std::function<std::optional<double>()>;

  explicit WaveformViewController(MasterBpmSource masterBpm = {}, QObject* parent = nullptr);

  KavrelWaveformStyle style() const { return style_; }
  void setStyle(KavrelWaveformStyle style);
  double seconds() const { return seconds_; }
  // Clamped to the zoom range; notifies only when the clamped value differs.
  void setSeconds(double seconds);
  // Multiplies the span by a finite factor above 0; anything else is ignored.
  void multiplySeconds(double factor);
  // To the next shorter (zoomIn) or longer (zoomOut) preset; none left, no change.
  void zoomIn();
  void zoomOut();

 signals:
  void changed();

 private:
  std::optional<double> tempo() const;

  MasterBpmSource masterBpm_;
  KavrelWaveformStyle style_ = KavrelWaveformStyle::rgb;
  double seconds_;
};

}  // namespace kavrel::app
