#pragma once
// Every number that shapes a painted waveform, from one built-in mapping document validated once
// on first use, and the small value types the waveform painters share.

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "state/status_notice.h"

namespace kavrel::app {

// The built-in document broke one of its rules.
class WaveformMappingFormatError : public std::runtime_error {
 public:
  explicit WaveformMappingFormatError(const std::string& message) : std::runtime_error(message) {}
};

// An argument outside what a waveform function accepts: the argument's name, the rule it broke
// and the value given.
class WaveformArgumentError : public ArgumentError {
 public:
  WaveformArgumentError(std::string name, std::string message, double value);
  explicit WaveformArgumentError(const std::string& message);
  const std::string& name() const { return name_; }
  const std::string& rule() const { return rule_; }

 private:
  std::string name_;
  std::string rule_;
};

enum class WaveformStyle { spectral3, mono, daylight };
// "spectral3", "mono", "daylight": the key of the style in the mapping's styles table.
std::string_view waveformStyleName(WaveformStyle style);

// Picks the dim factor of a lane.
enum class TransportShade { unloaded, paused, playing };

class WaveformMapping {
 public:
  // Reads the document's keys in table order; throws WaveformMappingFormatError on the first rule
  // broken, then on any inconsistency of ranges or presets.
  static WaveformMapping fromJson(std::string_view json);
  // The mapping document compiled into the application.
  static std::string_view builtInDocument();

  // `seconds` clamped to the zoom range; WaveformArgumentError("seconds") when not finite.
  double clampSeconds(double seconds) const;

  double columnWidthPx = 0;
  int columnsMin = 0;
  int columnsMax = 0;
  std::vector<int> levelRatesHz;
  double halfHeight = 0;
  double amplitudeGain = 0;
  double minHalfPx = 0;
  double coreScale = 0;
  double coreMinRms = 0;
  double dimUnloaded = 0;
  double dimPaused = 0;
  double dimPlaying = 0;
  double alphaPlayed = 0;
  double alphaUnplayed = 0;
  double alphaCore = 0;
  double coreInkMix = 0;
  double spectralExponentLow = 0;
  double spectralExponentMid = 0;
  double spectralExponentHigh = 0;
  double spectralFloor = 0;
  std::map<std::string, std::string> styleSets;  // style name → set name
  std::vector<int> zoomBarPresets;
  int zoomDefaultBars = 0;
  double zoomMinBpm = 0;
  std::vector<double> zoomSecondPresets;
  double zoomDefaultSeconds = 0;
  double zoomMinSeconds = 0;
  double zoomMaxSeconds = 0;
  double playheadFraction = 0;
  double playheadWidthPx = 0;

  double dimFor(TransportShade shade) const;

 private:
  WaveformMapping() = default;
};

// The one process-wide mapping, built from the built-in document on first use.
const WaveformMapping& defaultWaveformMapping();

// The window a lane draws: the track time at the playhead line, the span in seconds (always
// within the zoom range) and where the playhead sits across the width.
class WaveformView {
 public:
  WaveformView(TransportShade shade, WaveformStyle style, double centerSeconds, double seconds);
  WaveformView(TransportShade shade, WaveformStyle style, double centerSeconds, double seconds,
               double playheadFraction);

  double centerSeconds() const { return centerSeconds_; }
  double seconds() const { return seconds_; }
  double playheadFraction() const { return playheadFraction_; }
  WaveformStyle style() const { return style_; }
  TransportShade shade() const { return shade_; }
  double startSeconds() const { return centerSeconds_ - playheadFraction_ * seconds_; }
  double endSeconds() const { return startSeconds() + seconds_; }
  bool operator==(const WaveformView&) const = default;

 private:
  TransportShade shade_;
  WaveformStyle style_;
  double centerSeconds_;
  double seconds_;
  double playheadFraction_;
};

}  // namespace kavrel::app
