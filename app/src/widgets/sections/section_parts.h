#pragma once
// Pieces shared by the studio section views: the console colours, painted keys and chips, framed
// panels, a wrapping row layout, a horizontal value slider, and the places of views other
// subsystems build (the library browser, the AI level actions matrix card).

#include <QColor>
#include <QLayout>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "theme/console_palette.h"
#include "widgets/deck/deck_keys.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

// The console palette of the section pages, by theme.
// The console palette with the record red and the stem colours.
struct SectionColours : theme::ConsolePalette {
  QColor red;
  // Stem colour `i` (taken modulo the six stem colours of the theme).
  QColor stem(int i) const;
  static SectionColours of(bool daylight);
};

// The console palette in the controller's theme.
SectionColours sectionColoursOf(const app::KavrelController& controller);

// A painted key whose face is drawn from the live state on every paint; a tap fires on release.
DeckKey* makeSectionKey(QWidget* parent, const QString& name, const QString& semanticLabel, DeckKey::FaceFn face,
                        std::function<void()> tap);

// A chip: plate in the well colour, or tinted with `tint` (fill at 22 %, border and text in it)
// while selected; a stronger fill while pressed.
DeckKeyFace sectionChipFace(const SectionColours& c, const QString& text, bool selected, const QColor& tint,
                            const design::PressVisual& v, double fontSize = 10);
// A key filled with `fill`, text in `ink`.
DeckKeyFace sectionFilledFace(const QString& text, const QColor& fill, const QColor& ink, const design::PressVisual& v,
                              double fontSize = 11);

// A text line whose colour and font the owner sets (a QLabel that keeps its object name).
class SectionText : public QWidget {
  Q_OBJECT
 public:
  SectionText(const QString& name, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return text_; }
  void setStyle(const QColor& colour, const QFont& font);
  QColor colour() const { return colour_; }
  // Wraps over several lines inside the width it gets.
  void setWrapping(bool wrap);
  void setAlignment(Qt::Alignment alignment);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return wrap_; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  QColor colour_ = Qt::white;
  QFont font_;
  bool wrap_ = false;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

// A framed panel: well fill and edge border, or the border colour and width its owner sets.
class SectionPanel : public QWidget {
  Q_OBJECT
 public:
  explicit SectionPanel(const QString& name, QWidget* parent = nullptr);
  void setLook(const QColor& fill, const QColor& border, double borderWidth);
  QColor borderColour() const { return border_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor fill_, border_;
  double borderWidth_ = 1;
};

// Lays its items out left to right and wraps to a new line when the width runs out.
class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int hSpacing = 6, int vSpacing = 6);
  ~FlowLayout() override;
  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int doLayout(const QRect& rect, bool apply) const;
  std::vector<QLayoutItem*> items_;
  int hSpacing_, vSpacing_;
};

// A horizontal slider over min..max; moving it calls `onChanged` with the value, setting it from
// the state does not.
class SectionSlider : public QSlider {
  Q_OBJECT
 public:
  SectionSlider(const QString& name, double min, double max, int width, std::function<void(double)> onChanged,
                QWidget* parent = nullptr);
  void setValueQuietly(double value);
  double realValue() const;
  // Moves the slider as a drag would (tests and keyboard).
  void moveTo(double value);

 private:
  double min_, max_;
  std::function<void(double)> onChanged_;
};


// The library pane of the section pages: the library browser with a 10-unit margin all round.
QWidget* makeSectionLibraryPane(app::KavrelController& controller, QWidget* parent);
// The AI level actions matrix card of the booth settings.
QWidget* makeAiLevelActionsMatrixCard(app::KavrelController& controller, QWidget* parent);

}  // namespace kavrel::widgets
