#pragma once
// The application-wide theme of the stock Qt widgets (dialogs, fields, tool bars, group boxes,
// tooltips) built from a palette, plus the display and mono readout text styles and deck colours.

#include <QFont>
#include <QPalette>
#include <QString>
#include <optional>

#include "design/kavrel_design.h"

class QApplication;

namespace kavrel::theme {

using design::KavrelPalette;
using design::KavrelTextToken;
using design::KavrelThemeId;
using design::KTextStyle;

struct KavrelAppTheme {
  KavrelThemeId id;
  QPalette palette;
  QString styleSheet;
  QFont font;
};

class KavrelTheme {
 public:
  static KavrelAppTheme themeFor(KavrelThemeId id);
  static KavrelAppTheme darkTheme() { return themeFor(KavrelThemeId::obsidian); }
  static KavrelAppTheme daylightTheme() { return themeFor(KavrelThemeId::daylight); }
  // Installs the theme on the application (palette, style sheet, default font) at once.
  static void apply(QApplication& app, KavrelThemeId id);

  static KTextStyle displayStyle(const QColor& color, double size, int fontWeight = 700,
                                 std::optional<double> letterSpacing = std::nullopt);
  // Numeric readouts: IBM Plex Mono (fallback "monospace") with tabular figures.
  static KTextStyle monoReadout(const QColor& color, double size, int fontWeight = 600,
                                std::optional<double> letterSpacing = std::nullopt);
  // A token's style, unscaled.
  static KTextStyle tokenStyle(const KavrelTextToken& token, const QColor& color);
  // Colour of deck index 0..3 (A..D); any other index gives deck A's colour.
  static QColor deckColor(int deckIndex, bool daylight);
};

}  // namespace kavrel::theme
