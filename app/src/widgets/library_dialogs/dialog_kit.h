#pragma once
// The parts the library dialogs share: their colours by role, a text plate, a check or radio row,
// and the full-window layer that dims the window and centres a panel on it.

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

#include "widgets/library/library_kit.h"

class QLabel;
class QScrollArea;

namespace kavrel::widgets::library_dialogs {

using library::PaintedPlate;

struct DialogColours {
  QColor panel;
  QColor border;
  QColor text;
  QColor muted;
  QColor accent;
  QColor warning;
  QColor danger;
  QColor background;
  static DialogColours of(bool daylight);
};

// Every plate made here carries its shown text in the property "text".
// A plate with `label` centred: filled with `colour` when `filled`, else tinted by it; dimmed and
// blocked when not `enabled`.
PaintedPlate* makeTextPlate(const QString& key, const QString& label, const QString& semanticLabel, QColor colour,
                            bool filled, bool enabled, std::function<void()> onPressed, QWidget* parent);
// A choice plate: tinted by `colour` and bold when selected.
PaintedPlate* makeChoicePlate(const QString& key, const QString& label, const QString& semanticLabel, bool selected,
                              const DialogColours& colours, std::function<void()> onPressed, QWidget* parent);
// A check box (`radio`: a radio button) row: a filled or an empty mark and the text beside it;
// its semantic label is the text.
PaintedPlate* makeMarkRow(const QString& key, const QString& text, bool on, bool radio, const DialogColours& colours,
                          std::function<void()> onPressed, QWidget* parent);
// A vertical scroll area with no frame and no background of its own, holding `content`.
QScrollArea* makeClearScroll(const QString& key, QWidget* content, QWidget* parent);
QLabel* makeText(const QString& text, double size, int weight, QColor colour, QWidget* parent, bool wrap = false);

// The rectangle of a panel centred in `area`: at most `maxSize`, `edge` from the sides.
QRect centredPanel(QSize area, QSize maxSize, int edge);

// A layer over the whole of its parent (following its size) filled with `scrim`, with the panel
// centred on it: at most `maxSize`, `margin` from the edges. A press on the scrim outside the
// panel runs `onScrimPressed` when one is given.
class DialogLayer : public QWidget {
  Q_OBJECT
 public:
  DialogLayer(QColor scrim, QSize maxSize, int margin, QWidget* parent);
  // The panel; ownership passes to the layer.
  void setPanel(QWidget* panel);
  QWidget* panel() const { return panel_; }
  void setOnScrimPressed(std::function<void()> action) { onScrimPressed_ = std::move(action); }
  // Whether the panel's own height (for its width) decides its height instead of the maximum.
  void setShrinkToPanel(bool shrink) { shrink_ = shrink; }
  void placePanel();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QColor scrim_;
  QSize maxSize_;
  int margin_;
  bool shrink_ = false;
  QWidget* panel_ = nullptr;
  std::function<void()> onScrimPressed_;
};

// A bar filled to `fraction` (clamped to 0..1, kept in the property "fraction") in `colour` over
// `track`.
class FillBar final : public QWidget {
 public:
  FillBar(double fraction, QColor colour, QColor track, int height, QWidget* parent);
  double fraction() const { return fraction_; }
  QColor colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double fraction_;
  QColor colour_;
  QColor track_;
};

// A panel widget painted with the dialogs' panel colour, border and rounded corners.
class DialogPanel : public QWidget {
 public:
  DialogPanel(const DialogColours& colours, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DialogColours colours_;
};

// Replaces the only widget of `host`'s layout with `next`; the old one goes once the event loop is
// back (it may be the one whose own press caused the change).
void replaceContent(QWidget* host, QWidget*& current, QWidget* next);

}  // namespace kavrel::widgets::library_dialogs
