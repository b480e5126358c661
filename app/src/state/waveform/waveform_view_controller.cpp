/*
 * Holds the style and the visible time span of the waveform views and emits changed only when a
 * value really differs. Factors and preset steps both end in setSeconds, which clamps the span
 * before comparing it.
 */
#include "state/waveform/waveform_view_controller.h"

#include <cmath>

#include "waveform/waveform_zoom.h"

namespace kavrel::app {

namespace {
// Presets closer than this to the current span count as the current one.
constexpr double kPresetSlack = 0.001;
}  // namespace

WaveformViewController::WaveformViewController(MasterBpmSource masterBpm, QObject* parent)
    : QObject(parent), masterBpm_(std::move(masterBpm)), seconds_(defaultWaveformMapping().zoomDefaultSeconds) {}

void WaveformViewController::setStyle(KavrelWaveformStyle style) {
  if (style == style_) return;
  style_ = style;
  emit changed();
}

void WaveformViewController::setSeconds(double seconds) {
  const double clamped = defaultWaveformMapping().clampSeconds(seconds);
  if (clamped == seconds_) return;
  seconds_ = clamped;
  emit changed();
}

void WaveformViewController::multiplySeconds(double factor) {
  // Turns away NaN, infinities, zero and negative factors, leaving the span as it is.
  if (!std::isfinite(factor) || !(factor > 0)) return;
  // A product too large for a double is simply the longest span.
  const double next = seconds_ * factor;
  setSeconds(std::isfinite(next) ? next : defaultWaveformMapping().zoomMaxSeconds);
}

std::optional<double> WaveformViewController::tempo() const {
  const std::optional<double> bpm = masterBpm_ ? masterBpm_() : std::nullopt;
  // An unusable tempo counts as none, and the presets are then asked for without one.
  if (bpm && std::isfinite(*bpm) && *bpm > 0) return bpm;
  return std::nullopt;
}

void WaveformViewController::zoomIn() {
  const std::vector<double> presets = waveformZoomPresets(tempo());
  std::optional<double> pick;
  // Keeps the last smaller preset, while zoomOut takes the first larger one; both need an
  // ascending list. With presets 2, 4 and 8 and a span of 4.0005, the slack skips 4 and picks 2.
  for (double preset : presets)
    if (preset < seconds_ - kPresetSlack) pick = preset;
  if (pick) setSeconds(*pick);
}

void WaveformViewController::zoomOut() {
  for (double preset : waveformZoomPresets(tempo())) {
    if (preset > seconds_ + kPresetSlack) {
      setSeconds(preset);
      return;
    }
  }
}

}  // namespace kavrel::app
