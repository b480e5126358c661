#pragma once

// The strict ordered JSON form of TrackIntel and TrackStructure: every field present, in record
// order, with members out of order, repeated or unknown refused and nothing defaulted. Numbers that
// are not finite are written as null and read back as NaN (an optional number reads null as
// absent). The structure and its intel put one member per line; nested records are compact.
// Writing what was read gives the same text byte for byte.

#include <string>
#include <string_view>

#include "contracts/json/reader.h"
#include "transition/track.h"

namespace kavrel::engine::transition {

contracts::json::Result<TrackIntel> read_intel(std::string_view text);
contracts::json::Result<TrackStructure> read_structure(std::string_view text);
std::string write_intel(const TrackIntel& intel);
std::string write_structure(const TrackStructure& structure);

}  // namespace kavrel::engine::transition
