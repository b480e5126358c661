#pragma once

// A link request over the hand-made pair fixtures, with the planner's inputs filled in the way the
// engine's link preview fills them: confirmed grids, beat times, exit windows from the outgoing
// cue points, entry points from the incoming anchors and the outgoing airtime.

#include <string>

#include "fixture.h"
#include "transition/airtime.h"
#include "transition/situations/link_request.h"

namespace kavrel::engine::transition::test {

// Beat times of a steady tempo from beat 0 to `last_beat`.
inline std::vector<double> steady_beats(double bpm, double last_beat) {
  std::vector<double> t;
  for (int i = 0; i <= static_cast<int>(last_beat); ++i) t.push_back(i * 60.0 / bpm);
  return t;
}

// A fixture made ready for the planner.
inline TrackStructure link_ready(const std::string& name) {
  TrackStructure s = fixture(name);
  s.grid_confirmed = true;
  s.intel.beat_times_s = steady_beats(s.structure_bpm, s.last_beat + 8);
  s.exit_windows.clear();
  for (const CuePoint& c : s.cue_points)
    s.exit_windows.push_back(ExitWindow{c.label, c.beat, c.flag, c.cue_kind});
  s.entry_points.clear();
  s.entry_points.push_back(EntryPoint{0.0, true});
  for (const Anchor& a : s.anchors) s.entry_points.push_back(EntryPoint{a.beat, true});
  s.earliest_exit = 64.0;
  return s;
}

inline LinkRequest link_request(const TrackStructure& out, const TrackStructure& in,
                                double now_beat, std::uint8_t style = 0, std::uint64_t seed = 7) {
  LinkRequest r;
  r.out_structure = &out;
  r.in_structure = &in;
  r.out_bpm = out.structure_bpm;
  r.out_now_beat = now_beat;
  r.chooser.style = style;
  r.chooser.seed = seed;
  r.airtime = airtime::make(airtime::request_for(out, style));
  return r;
}

}  // namespace kavrel::engine::transition::test
