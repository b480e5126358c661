#pragma once
// The first frame of the main window: a window read smaller than the minimum size in either
// direction opens at the default size instead, and the window is centred on the screen's
// available area.

#include <QRect>
#include <QSize>

namespace kavrel::runner {

inline constexpr QSize kMainWindowMinimumSize{1280, 800};
inline constexpr QSize kMainWindowDefaultSize{1440, 900};

// The frame of a window whose frame was `read` before the minimum size was set on it, centred on
// `available` (the screen's available geometry; with an empty one the origin stays as read).
QRect mainWindowFrame(const QRect& read, const QRect& available);

}  // namespace kavrel::runner
