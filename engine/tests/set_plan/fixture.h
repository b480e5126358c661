// Small builders for set-planning tests.
#pragma once

#include <optional>
#include <string>

#include "contracts/ai_plan.h"

namespace kavrel::engine::set_plan::test {

// The id goes into uri, title and artist, so tracks with different ids differ in song and artist.
// It is moved into the track first, which is why the strings read t.id and not the parameter.
inline contracts::SetPlanTrack track(std::string id, double bpm = 124.0, double duration_s = 300.0) {
  contracts::SetPlanTrack t;
  t.id = std::move(id);
  t.uri = "file:///music/" + t.id + ".flac";
  t.title = "Song " + t.id;
  t.artist = "Artist " + t.id;
  t.genre = "Tech House";
  t.duration_s = duration_s;
  t.bpm = bpm;
  return t;
}

// Moods and prompt are left at their defaults for a test to fill in.
inline contracts::SetPlanRequest request(float minutes = 60.0f) {
  contracts::SetPlanRequest r;
  r.target_minutes = minutes;
  r.style = contracts::PlanStyle::Smooth;
  r.pace = contracts::PlanPace::Club;
  r.curation = contracts::Curation::DeepCrate;
  r.tracks = {track("a", 120.0), track("b", 124.0), track("c", 128.0)};
  return r;
}

// Energy and lift stay unset when omitted, which differs from passing 0.
inline contracts::SetPhase phase(contracts::PhaseKind kind, float share,
                                 std::optional<float> energy = std::nullopt,
                                 std::optional<float> lift = std::nullopt) {
  contracts::SetPhase p;
  p.kind = kind;
  p.share = share;
  p.target_energy = energy;
  p.bpm_lift = lift;
  return p;
}

}  // namespace kavrel::engine::set_plan::test
