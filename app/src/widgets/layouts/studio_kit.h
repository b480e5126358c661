#pragma once
// The small parts the AI studio's views share: their colour roles in both themes, a label with a
// rounded fill and outline, and the pressable pills and chips (a text face painted over a tinted
// plate). Each pressable keeps the text it shows in its "text" property and marks its highlight
// as its selected state.

#include <QColor>
#include <QLabel>
#include <QLayout>
#include <QString>

#include <functional>

#include "widgets/library/library_kit.h"

class QScrollArea;

namespace kavrel::widgets {

struct StudioColours {
  bool daylight = false;
  QColor panel, well, border, text, muted, amber, deckA, deckB, deckC, clash;
  static StudioColours of(bool daylight);
};

QFont studioMono(double size, int weight = QFont::Bold);
QLabel* studioLabel(const QString& text, QColor ink, const QFont& font, QWidget* parent, const QString& name = {});

// A label painting a rounded fill and outline under its text.
class StudioBadge : public QLabel {
 public:
  StudioBadge(const QString& text, QColor ink, QColor fill, QColor outline, double outlineWidth, QWidget* parent,
              double radius = 4);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QColor fill_, outline_;
  double outlineWidth_, radius_;
};

struct StudioPlateLook {
  QColor accent;
  bool active = false;
  double activeFill = 0.2;       // accent fill while active
  double activeOutline = 1.0;    // accent outline opacity while active
  double outlineWidth = 1.0;
  QColor idleFill = Qt::transparent;
  QColor idleOutline = Qt::transparent;
  QColor idleText;
  bool primary = false;          // filled with the accent, dark text
  double height = 24;
  double fontSize = 8.5;

  // A pill or chip that is either highlighted in `accent` or neutral.
  static StudioPlateLook toggle(QColor accent, bool active, const StudioColours& c, double height = 24,
                                double fontSize = 8.5);
};

// A pressable plate showing `icon` (optional) and `text`; no action means pressing does nothing.
library::PaintedPlate* studioPlate(const QString& key, const QString& icon, const QString& text,
                                   const StudioPlateLook& look, std::function<void()> action, QWidget* parent,
                                   const QString& semanticLabel = {});

// Makes a sideways-scrolling strip `height` high plus the room of its thin scroll bar.
void fitSidewaysScroll(QScrollArea* area, int height);

// Lays its items out left to right and wraps onto further lines; its height follows its width.
class StudioFlowLayout : public QLayout {
 public:
  explicit StudioFlowLayout(QWidget* parent = nullptr, int spacing = 5);
  ~StudioFlowLayout() override;
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override;
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override;

 private:
  int place(const QRect& rect, bool apply) const;
  std::vector<QLayoutItem*> items_;
  int gap_;
};

}  // namespace kavrel::widgets
