// Optional Camelot key fields of timeline and prompt records.
#pragma once

#include <optional>

#include "contracts/camelot.h"
#include "contracts/json/reader.h"

namespace kavrel::engine::timeline {

// Reads a record field that may hold a Camelot key. Null gives no key; a text is parsed as
// Camelot text and text that does not parse also gives no key (never an error); any other value
// is read as the key object {"number":1..12,"mode":"A"|"B"}, and one that does not fit fails the
// read of the record. An absent field is the caller's affair: it also means no key.
contracts::json::Result<std::optional<contracts::CamelotKey>> deserialize_opt_camelot_key(
    contracts::json::Value v);

}  // namespace kavrel::engine::timeline
