#pragma once
// JSON form of the library database's own records (beat grids and sections) as generic JSON
// values: keys in ascending byte order when written, every key present, absent values and
// non-finite numbers null. Tracks, cues and loops are written by the shared library records.

#include <nlohmann/json_fwd.hpp>

#include "crate_db/records.h"

namespace kavrel::engine::crate_db {

nlohmann::json beat_grid_json(const BeatGridRecord& grid);
nlohmann::json track_section_json(const TrackSectionRecord& section);

}  // namespace kavrel::engine::crate_db
