#pragma once
// The deck strip's painted keys: one pressable key whose face a function draws from the press
// state, the small text key and the loop key faces, and the quick stem bay with its four mute
// tiles. A key may carry a secondary action (right click, or a long press of 500 ms).

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

#include "design/k_pressable.h"
#include "state/deck_state.h"
#include "widgets/deck/deck_colours.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

enum class DeckKeyIcon { none, play, pause, dropdown, dot };

// How a key face looks; lengths in logical pixels.
struct DeckKeyFace {
  QColor fill = Qt::transparent;
  QColor border = Qt::transparent;
  double borderWidth = 0;
  double radius = 4;
  bool leftCornersOnly = false;
  bool rightCornersOnly = false;
  // The border runs along the top, right and bottom sides only (a key joined to its left
  // neighbour).
  bool openLeft = false;
  double insetH = 4;
  double insetV = 2;
  QString text;
  QFont font;
  QColor textColour;
  DeckKeyIcon icon = DeckKeyIcon::none;
  double iconSize = 0;
  double iconGap = 4;
  QColor iconColour;
  // Centred in the whole key; otherwise drawn from the left inset.
  bool centred = true;

  bool operator==(const DeckKeyFace&) const = default;
};

// Paints `face` into `box`: plate, border, then icon and text, scaled down (never up) to fit.
void paintDeckKeyFace(QPainter& painter, const QRectF& box, const DeckKeyFace& face);
// The width the face needs for its content.
double deckKeyFaceWidth(const DeckKeyFace& face);

class DeckKey : public design::KPressable {
  Q_OBJECT
 public:
  using FaceFn = std::function<DeckKeyFace(const design::PressVisual&)>;
  using PaintFn = std::function<void(QPainter&, const QRectF&, const design::PressVisual&)>;
  explicit DeckKey(QWidget* parent = nullptr);

  void setFace(FaceFn face);
  void setPainter(PaintFn paint);
  // Right click or a 500 ms press; the tap that would follow a long press is dropped.
  void setOnSecondary(std::function<void()> action) { onSecondary_ = std::move(action); }
  void setTap(std::function<void()> action);
  // The face for the current press state (tests read labels and colours from it).
  DeckKeyFace face() const;
  double naturalWidth() const;
  // Names the key for assistive technology by its face text, unless a label was set by hand.
  void refreshSemanticLabel();
  // Repaints only when the face differs from the one last painted (a painter key always
  // repaints): owners call it on every refresh of theirs.
  void refreshLook();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void visualChanged(const design::PressVisual&) override { update(); }

 private:
  FaceFn face_;
  PaintFn paint_;
  std::function<void()> onSecondary_;
  std::function<void()> tap_;
  QTimer longPress_;
  bool suppressTap_ = false;
  bool autoLabel_ = false;
  std::optional<DeckKeyFace> painted_;
};

// The small text key of the strip (fill the tint at 22 % while active).
DeckKeyFace deckMicroKeyFace(const QString& label, bool active, QColor tint, bool daylight, bool centred);
// The loop in, out and reloop key (hover tint only while inactive).
DeckKeyFace loopMicroKeyFace(const QString& label, bool active, QColor tint, bool daylight, bool hovered);

// Four mute tiles (vocals, drums, bass, melody) with their level bars.
class DeckQuickStemBay : public QWidget {
  Q_OBJECT
 public:
  DeckQuickStemBay(app::KavrelController& controller, app::KavrelDeckId deck, QWidget* parent = nullptr);
  void setState(const app::KavrelDeckState& state, bool aiStems, const DeckColours& colours);
  DeckKey* tile(int k) const { return tiles_[static_cast<std::size_t>(k)]; }
  bool aiStems() const { return aiStems_; }
  QString caption() const { return aiStems_ ? QStringLiteral("AI STEMS") : QStringLiteral("STEMS"); }
  // The fraction of its bar a stem's level fills: 0 muted, else level ÷ 1.5 in 0..1.
  static double levelFraction(double level, bool muted);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  app::KavrelController& controller_;
  app::KavrelDeckId deck_;
  bool aiStems_ = false;
  bool shown_ = false;
  DeckColours colours_;
  std::array<double, 4> levels_{1, 1, 1, 1};
  std::array<bool, 4> muted_{};
  std::array<DeckKey*, 4> tiles_{};
};

}  // namespace kavrel::widgets
