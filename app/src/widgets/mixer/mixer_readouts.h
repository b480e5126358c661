#pragma once
// Text and level helpers of the mixer face: knob readouts, and the reduction of stereo telemetry
// readings to the one level a meter bar shows.

#include <QString>
#include <optional>

#include "design/control_spec.h"
#include "state/telemetry/telemetry_frame.h"

namespace kavrel::widgets {

// The louder channel of a present reading; NaN and minus infinity count as silence, so two
// silent channels give minus infinity. None when the reading holds no value.
std::optional<double> loudestDb(const app::Reading<app::StereoDb>& reading);

// The master level a meter may show: Stale once the hub marked the telemetry stale, the master
// VU when a frame has arrived and both channels are finite or minus infinity, else Absent.
app::Reading<app::StereoDb> masterPeakReading(const app::MasterTelemetry& master, bool frameArrived);

// "+2.5", "−6.0", "0.0"; at or below the range's minimum "−∞" (trim) or "−60" (EQ).
QString dbReadout(const design::ControlSpec& spec, double x);
// "−37 %", "+50 %", "0 %".
QString filterReadout(double v);

}  // namespace kavrel::widgets
