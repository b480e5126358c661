#pragma once
// A measuring aid for the big-library walk (bench/big_library_walk.py), not a product feature:
// with KAVREL_UI_STALL_LOG naming a file, every stretch in which the UI thread stayed busy for
// longer than 40 ms appends lines to that file. Without the variable nothing is watched.
//
// A stretch's line: "stall", the monotonic time in milliseconds it began, its length, and the
// number of events delivered in it. Below it, one line for each event after whose delivery the
// thread stayed busy for more than 10 ms before the next event began (the event's own work, or
// what ran after it): the time, those milliseconds, the event type, and the receiver's class and
// object name with its parent's class. Lines whose receiver begins "top " give the time from an
// event the loop itself delivered (a timer, a queued call, a paint request, ...) to the next one.

namespace kavrel::app {

// Watches the UI thread when the variable is set; call once, after the application object exists.
void watchUiStalls();

}  // namespace kavrel::app
