#pragma once
// The two Camelot compatibility rules of the library. Both accept the same wheel number with
// either letter, and the same letter with numbers one step apart (12 next to 1); they differ on a
// key that is missing or cannot be read.

#include <QString>

namespace kavrel::app {

// The controller's rule, used by its own track list, the fits-deck test of that list and
// "key:~" searches there: a missing or unreadable key is never compatible. A key is its number
// (everything before the last character, read as an integer) and its last character; the letters
// are compared as written.
bool areCamelotCompatible(const QString& a, const QString& b);

// The library view's rule: a missing, empty or non-Camelot key on either side counts as
// compatible, so filtering by a key never hides tracks nobody has analysed.
bool areCamelotCompatibleFast(const QString& a, const QString& b);

}  // namespace kavrel::app
