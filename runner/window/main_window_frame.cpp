/*
 * Settles the size first, so that centring works from the final one.
 */
#include "window/main_window_frame.h"

namespace kavrel::runner {

QRect mainWindowFrame(const QRect& read, const QRect& available) {
  // One short side replaces both: 1300x700 becomes 1440x900.
  const QSize size = read.width() < kMainWindowMinimumSize.width() || read.height() < kMainWindowMinimumSize.height()
                         ? kMainWindowDefaultSize
                         : read.size();
  if (available.isEmpty()) return {read.topLeft(), size};
  // A window wider than the area starts left of it.
  return {QPoint(available.x() + (available.width() - size.width()) / 2,
                 available.y() + (available.height() - size.height()) / 2),
          size};
}

}  // namespace kavrel::runner
