#include "crate_db/records_json.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace kavrel::engine::crate_db {

using nlohmann::json;

namespace {

json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

}  // namespace

json beat_grid_json(const BeatGridRecord& g) {
  json beats = json::array();
  for (double b : g.beats_s) beats.push_back(number(b));
  return json{{"trackId", g.track_id}, {"bpm", number(g.bpm)}, {"firstBeatS", number(g.first_beat_s)},
              {"confidence", number(g.confidence)}, {"isVariable", g.is_variable},
              {"beatsS", std::move(beats)}, {"updatedAt", g.updated_at}};
}

json track_section_json(const TrackSectionRecord& s) {
  return json{{"label", s.label},
              {"startS", number(s.start_s)},
              {"endS", number(s.end_s)},
              {"energy", number(s.energy)},
              {"colorHex", s.color_hex ? json(*s.color_hex) : json(nullptr)}};
}

}  // namespace kavrel::engine::crate_db
