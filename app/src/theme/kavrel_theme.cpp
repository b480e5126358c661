/*
 * Turns a colour palette and its text tokens into what Qt needs to draw the application: a
 * QPalette, a style sheet and a default font. The theme id selects the palette, both builders read
 * from that same palette, and applying the theme hands the three results to the application
 * object. The text style helpers and the deck colour lookup stand apart from this path and can be
 * called without a theme having been applied. Nothing is cached, so a theme is built anew on each
 * request.
 */
#include "theme/kavrel_theme.h"

#include <QApplication>

namespace kavrel::theme {

using design::tokenColor;

namespace {

// Writes the alpha as an integer from 0 to 255, so an opaque colour ends in 255.
QString css(QRgb argb) {
  const QColor c = tokenColor(argb);
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(c.alpha());
}

// Only the first two families, the rounded size and the weight reach the style sheet; letter
// spacing, line height and colour are left out. A size of 12.5 is written as 13px.
QString fontCss(const KTextStyle& s) {
  return QStringLiteral("font-family: \"%1\", %2; font-size: %3px; font-weight: %4;")
      .arg(s.families.value(0), s.families.value(1))
      .arg(qRound(s.size))
      .arg(s.weight);
}

QPalette buildPalette(const KavrelPalette& p) {
  QPalette pal;
  const QColor background = tokenColor(p.background);
  const QColor surface = tokenColor(p.surface);
  const QColor plate = tokenColor(p.plate);
  const QColor ink = tokenColor(p.ink);
  const QColor inkDim = tokenColor(p.inkDim);
  const QColor inkFaint = tokenColor(p.inkFaint);
  const QColor accent = tokenColor(p.accent);
  // Each group is filled explicitly. Disabled differs only in the three text roles that switch to
  // the faint ink; a new text role needs the same choice to look disabled.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    pal.setColor(group, QPalette::Window, background);
    pal.setColor(group, QPalette::WindowText, disabled ? inkFaint : ink);
    pal.setColor(group, QPalette::Base, plate);
    pal.setColor(group, QPalette::AlternateBase, surface);
    pal.setColor(group, QPalette::Text, disabled ? inkFaint : ink);
    pal.setColor(group, QPalette::PlaceholderText, inkDim);
    pal.setColor(group, QPalette::Button, surface);
    pal.setColor(group, QPalette::ButtonText, disabled ? inkFaint : ink);
    pal.setColor(group, QPalette::BrightText, tokenColor(p.danger));
    pal.setColor(group, QPalette::Highlight, accent);
    pal.setColor(group, QPalette::HighlightedText, tokenColor(p.onAccent));
    pal.setColor(group, QPalette::ToolTipBase, plate);
    pal.setColor(group, QPalette::ToolTipText, ink);
    pal.setColor(group, QPalette::Link, accent);
    pal.setColor(group, QPalette::LinkVisited, tokenColor(p.accentPressed));
    // Qt styles draw bevels and frames from the roles from here to Shadow. Dark and Shadow equal
    // the window background, so those edges melt into it.
    pal.setColor(group, QPalette::Light, tokenColor(p.edge));
    pal.setColor(group, QPalette::Midlight, tokenColor(p.outline));
    pal.setColor(group, QPalette::Mid, tokenColor(p.outline));
    pal.setColor(group, QPalette::Dark, background);
    pal.setColor(group, QPalette::Shadow, background);
  }
  return pal;
}

QString buildStyleSheet(const KavrelPalette& p) {
  const QString hairline = QString::number(p.hairline);
  const KTextStyle caption = KavrelTheme::tokenStyle(design::text_tokens::caption, tokenColor(p.ink));
  const KTextStyle body = KavrelTheme::tokenStyle(design::text_tokens::body, tokenColor(p.ink));
  QString s;
  s += QStringLiteral("QMainWindow, QDialog { background: %1; color: %2; }\n")
           .arg(css(p.background), css(p.ink));
  s += QStringLiteral("QToolBar, QMenuBar, QStatusBar { background: %1; color: %2; border: none; }\n")
           .arg(css(p.surface), css(p.ink));
  // The card look applies to a QFrame whose dynamic property kavrelCard is true. Qt evaluates such
  // selectors when a widget is polished, so setting the property later needs a re-polish to show.
  s += QStringLiteral("QGroupBox, QFrame[kavrelCard=\"true\"] { background: %1; border: %2px solid %3;"
                      " border-radius: 6px; }\n")
           .arg(css(p.surface), hairline, css(p.outline));
  // The five values go in with one arg() call, which replaces the markers in a single pass; text
  // already inserted is not searched for markers again.
  s += QStringLiteral("QToolTip { background: %1; color: %2; border: %3px solid %4;"
                      " border-radius: 4px; %5 }\n")
           .arg(css(p.plate), css(p.ink), hairline, css(p.outline), fontCss(caption));
  s += QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QComboBox { background: %1;"
                      " color: %2; border: %3px solid %4; border-radius: 4px; padding: 2px 4px; %5 }\n")
           .arg(css(p.plate), css(p.ink), hairline, css(p.outline), fontCss(body));
  // The :focus state makes this rule more specific than the one above, so its border wins while
  // the other properties stay. The width is 2px whatever the hairline is.
  s += QStringLiteral("QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus,"
                      " QComboBox:focus { border: 2px solid %1; }\n")
           .arg(css(p.accent));
  // 4 and 5 are the values of QFrame::HLine and QFrame::VLine, so this colours separator lines.
  s += QStringLiteral("QFrame[frameShape=\"4\"], QFrame[frameShape=\"5\"] { color: %1; }\n")
           .arg(css(p.outline));
  return s;
}

}  // namespace

KavrelAppTheme KavrelTheme::themeFor(KavrelThemeId id) {
  const KavrelPalette& p = KavrelPalette::of(id);
  KavrelAppTheme theme{id, buildPalette(p), buildStyleSheet(p), {}};
  // The default font comes from the same body token as the input fields in the style sheet, which
  // keeps the two in step.
  theme.font = tokenStyle(design::text_tokens::body, tokenColor(p.ink)).font();
  return theme;
}

// Replaces all three application-wide settings, so it can be called again to switch themes. Where
// palette and style sheet both set a property, the style sheet wins.
void KavrelTheme::apply(QApplication& app, KavrelThemeId id) {
  const KavrelAppTheme theme = themeFor(id);
  app.setPalette(theme.palette);
  app.setFont(theme.font);
  app.setStyleSheet(theme.styleSheet);
}

KTextStyle KavrelTheme::displayStyle(const QColor& color, double size, int fontWeight,
                                     std::optional<double> letterSpacing) {
  KTextStyle s;
  s.families = design::familiesFor("IBM Plex Sans", false);
  s.size = size;
  s.weight = fontWeight;
  s.letterSpacing = letterSpacing;
  s.color = color;
  return s;
}

// Starts from displayStyle() and then swaps the families, so size, weight and spacing follow the
// same path. Tabular figures give digits equal width, which keeps a changing number from
// jittering.
KTextStyle KavrelTheme::monoReadout(const QColor& color, double size, int fontWeight,
                                    std::optional<double> letterSpacing) {
  KTextStyle s = displayStyle(color, size, fontWeight, letterSpacing);
  s.families = design::familiesFor("IBM Plex Mono", true);
  s.tabularFigures = true;
  return s;
}

KTextStyle KavrelTheme::tokenStyle(const KavrelTextToken& token, const QColor& color) {
  KTextStyle s;
  s.families = design::familiesFor(token.family, token.mono);
  s.size = token.size;
  s.weight = token.weight;
  s.letterSpacing = token.letterSpacing;
  s.height = token.height;
  // Tabular figures follow the token's mono flag, in line with monoReadout().
  s.tabularFigures = token.mono;
  s.color = color;
  return s;
}

// Picks between the daylight and obsidian palettes only, whichever theme id is applied. Index 0
// and any index outside 1..3 give the colour of deck A, so a bad index still yields a usable
// colour.
QColor KavrelTheme::deckColor(int deckIndex, bool daylight) {
  const KavrelPalette& p = daylight ? KavrelPalette::daylight() : KavrelPalette::obsidian();
  switch (deckIndex) {
    case 1:
      return tokenColor(p.deckB);
    case 2:
      return tokenColor(p.deckC);
    case 3:
      return tokenColor(p.deckD);
    default:
      return tokenColor(p.deckA);
  }
}

}  // namespace kavrel::theme
