#pragma once
// Line glyphs of the navigation views and the command palette, drawn with the painter so no icon
// font is needed. Each glyph fills the square centred in the given box.

#include <QColor>
#include <QRectF>

class QPainter;

namespace kavrel::widgets {

enum class NavIcon {
  album,
  musicLibrary,
  autoMode,
  sparkle,
  grid,
  layers,
  microphone,
  gear,
  headphones,
  bolt,
  search,
  close,
  chevronLeft,
  chevronRight,
  backArrow,
  radar,
  folder,
  audioFile,
  stream,
  drum,
  tune,
  usb,
  piano,
  disc,
  screen,
  wizard,
  person,
  logout,
};

void paintNavIcon(QPainter& painter, NavIcon icon, const QRectF& box, const QColor& colour);

}  // namespace kavrel::widgets
