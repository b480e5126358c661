#pragma once
// A measuring aid for the big-library walk (bench/big_library_walk.py), not a product feature:
// with KAVREL_KEY_ANSWER_LOG naming a file, each key pressed in a watched field appends one line
// to that file. Without the variable nothing is watched and nothing is written.
//
// A line holds, in milliseconds: the monotonic time the key reached the field in the UI thread,
// the monotonic time the UI thread next went idle after painting the field, and the key's X server
// time (0 when the platform gives none).

class QWidget;

namespace kavrel::widgets::library {

// Watches `field` when the variable is set; the watch ends with the field.
void watchKeyAnswers(QWidget* field);

}  // namespace kavrel::widgets::library
