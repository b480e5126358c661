#pragma once
// Zoom spans of the scrolling lanes: bar presets at the master tempo, or second presets without one.

#include <optional>
#include <vector>

#include "waveform/waveform_mapping.h"

namespace kavrel::app {

// The presets in seconds: the bar presets at `masterBpm`, or the mapping's second presets when
// there is no tempo.
std::vector<double> waveformZoomPresets(std::optional<double> masterBpm,
                                        const WaveformMapping& mapping = defaultWaveformMapping());

// The span of `bars` bars (four beats each) at the tempo, never slower than the mapping's lowest
// tempo, clamped to the zoom range. WaveformArgumentError for bars below 1 or a non-finite tempo.
double secondsForBars(int bars, const WaveformMapping& mapping, double masterBpm);

}  // namespace kavrel::app
