#pragma once
// Conversion of parsed JSON (nlohmann) into Qt's variant types, and strict parsing that notices
// repeated member names. Include only from source files: the JSON header is heavy.

#include <QVariant>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace kavrel::app {

// Objects become QVariantMap, arrays QVariantList, integers qint64 (quint64 above its range),
// reals double, null an invalid QVariant. Throws JsonNestingError (state/json_nesting.h) for a
// value nested deeper than kMaxJsonNesting levels.
QVariant jsonToVariant(const nlohmann::json& value);

// The parsed document, or none for text that is not JSON. `repeatedKey` is set when any object
// of the text names one member twice (the parsed value keeps only the last of them). Text nested
// deeper than kMaxJsonNesting is no JSON here.
std::optional<nlohmann::json> parseJsonNoticingRepeats(std::string_view text, bool* repeatedKey);

}  // namespace kavrel::app
