#pragma once
// The small painted parts of the library pane: the colours by role of both themes, a pressable
// plate drawn by a function, the group chip, the quick filter pill, the action pill and the
// load button. All of them are stateless: the pane makes them with their texts, colours and
// actions at each build.

#include <QColor>
#include <QPainter>
#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>

#include "design/k_pressable.h"

class QLabel;

namespace kavrel::widgets::library {

// The pane's colours of one theme.
struct LibraryColours {
  QColor rowFill;
  QColor border;
  QColor text;
  QColor accent;
  QColor muted;
  QColor skip;
  QColor star;
  QColor loved;
  QColor surface;
  QColor background;
  static LibraryColours of(bool daylight);
};

QColor alpha(QColor colour, double opacity);
QFont monoFont(double size, int weight = QFont::DemiBold);
QFont sansFont(double size, int weight = QFont::Normal);
// The text cut with an ellipsis to `width`.
QString elided(const QFont& font, const QString& text, double width);

// A pressable plate whose face is painted by `paint` with the current press visual.
// A label in a font and a colour of its own.
QLabel* makeLabel(const QString& text, const QFont& font, QColor colour, QWidget* parent);

class PaintedPlate : public design::KPressable {
  Q_OBJECT
 public:
  using Painter = std::function<void(QPainter&, const QRectF&, const design::PressVisual&)>;
  PaintedPlate(const QString& key, const QString& semanticLabel, std::function<void()> onPressed,
               QWidget* parent = nullptr);
  void setPainter(Painter paint);
  void setHint(QSize hint) { hint_ = hint; updateGeometry(); }
  QSize sizeHint() const override { return hint_; }
  QSize minimumSizeHint() const override { return hint_; }

 private:
  class Face;
  Face* face_ = nullptr;
  QSize hint_{20, 20};
};

// A selectable chip: `label` in bold mono, filled with the active colour at 22 % when selected.
PaintedPlate* makeGroupChip(const QString& key, const QString& label, bool selected, QColor activeColor,
                            QColor idleColor, std::function<void()> onTap, QWidget* parent);

struct PillColours {
  QColor active;
  QColor idleText;
  QColor idleFill;
  QColor idleBorder;
};
// A toggle pill at most 22 high: an icon glyph, 3 px, then the label.
PaintedPlate* makeQuickFilterPill(const QString& key, const QString& icon, const QString& label, bool active,
                                  const PillColours& colours, std::function<void()> onPressed, QWidget* parent);
// An action pill filled with `color` at 12 %; the tooltip is the label when none is given.
PaintedPlate* makeCrateActionPill(const QString& key, const QString& icon, const QString& label,
                                  const QString& tooltip, QColor color, std::function<void()> onTap, QWidget* parent);
// The small load and queue button of a row: bold mono in `color` on it at 14 %, bordered at 55 %.
PaintedPlate* makeLoadDeckBtn(const QString& key, const QString& label, QColor color, std::function<void()> onTap,
                              QWidget* parent);
// A rounded plate of `colour`: filled at `fill`, bordered at `border`, with `label` centred in it.
void paintTintedPlate(QPainter& p, const QRectF& r, QColor colour, double fill, double border, double radius,
                      const QFont& font, const QString& label);
// Whether the path lies on a removable volume by its shape (no mount table is read).
bool isOnExternalVolume(const QString& path);
// The text width of a pill or chip face.
int pillWidth(const QString& icon, const QString& label);

}  // namespace kavrel::widgets::library
