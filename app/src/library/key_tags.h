#pragma once
// Key tags in any common notation (Camelot, Open Key, key names with sharps and flats as signs or
// words) as one canonical Camelot code: two digits and the letter, "08A".

#include <QString>

#include <optional>

namespace kavrel::app {

// "01A".."12B", or none for no tag, an empty or filler tag ("N/A", "?", ...) and anything not
// recognised.
std::optional<QString> normalizeKeyTag(const std::optional<QString>& tag);
// The position on the Camelot wheel (1A is 1, 1B 2, ... 12B 24), 999 for a text that is not a
// Camelot code.
int camelotSortOrder(const QString& text);

}  // namespace kavrel::app
