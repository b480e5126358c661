#pragma once
// One row of the library table: the track with the DJ's own data about it (stars, love, note,
// plays, vibe, crates), its key against the key on air, and every per-track action (select,
// inspect, rate, love, vibe, crates, load, queue). The row keeps nothing between binds: each
// bind reads the user data afresh, and each action goes to a service or the controller, which
// the pane shows at its next build. Rows are recycled: the list binds a row it scrolled away to
// the next index it needs. The row paints itself and the faces of its controls in one pass; the
// controls are pressable boxes over the painted faces (named, focusable, read by assistive
// tools), and a control whose look changes (hover, press) repaints the row under it.

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <vector>

#include "library/kavrel_track.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::design {
class KPressable;
}

namespace kavrel::widgets::library {

enum class TrackRowLayout { narrow, medium, wide };

// Below 460 narrow; the wide table from 618; else medium.
TrackRowLayout trackRowLayoutFor(double rowWidth, bool wideTable);
// The row's own height (the wide one is the table's fixed extent).
double trackRowHeight(TrackRowLayout layout, bool compactDensity, double rowWidth, bool fourDeck);
constexpr double kWideRowExtent = 40.5;
constexpr double kStarWidth = 13.5;

// One cell of a table line: the gap before it and a fixed width, or a flex share of what is left.
struct TableCell {
  double gap = 0;
  double width = 0;
  int flex = 0;
};
// The cells placed from the left of `area`, each over the full height.
std::vector<QRectF> placeCells(const std::vector<TableCell>& cells, const QRectF& area);

// The stars a press at `x` within the star group gives, with the current rating: the star under
// the pointer (clamped to the five), and the current star again clears.
int ratingForStarPress(double x, int currentRating);

struct TrackRowInputs {
  app::KavrelTrack track;
  bool daylight = false;
  QColor deckA, deckB, deckC, deckD;
  bool highlighted = false;
  bool wideTable = false;
  double rowWidth = 0;
  bool fourDeck = false;
  // The key heard on air, "" when no deck is on air.
  QString referenceKey;
  std::function<void()> onSelect;
  std::function<void()> onInspect;
};

class TrackRow final : public QWidget {
  Q_OBJECT
 public:
  TrackRow(app::KavrelController& controller, QWidget* parent = nullptr);
  void bind(const TrackRowInputs& inputs);
  const TrackRowInputs& inputs() const { return in_; }
  TrackRowLayout layoutKind() const { return layout_; }

  // What a choice of the crate menu does ("toggle:<id>", "remove_active", "select_batch",
  // "new_with_track", "open_ai_crates"); an unknown value changes nothing.
  // `context`: where the crate studio opens (over its window); none opens nothing.
  static void applyCrateChoice(app::KavrelController& controller, const app::KavrelTrack& track, const QString& value,
                               QWidget* context = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  class StarGroup;
  void buildPlates();
  void place();
  void openCrateMenu();
  void paintTitleBlock(QPainter& p, const QRectF& r, bool compactLine);
  void paintKey(QPainter& p, const QRectF& bar, const QRectF& badge);
  void paintControls(QPainter& p);

  app::KavrelController& controller_;
  TrackRowInputs in_;
  // Bound at least once.
  bool bound_ = false;
  TrackRowLayout layout_ = TrackRowLayout::medium;
  // Facts read at bind.
  int rating_ = 0;
  bool loved_ = false;
  QString note_;
  int plays_ = 0;
  bool skip_ = false;
  bool external_ = false;
  bool compact_ = false;
  QString version_;
  QString vibe_;
  QColor slot_;
  double keyEmphasis_ = 1;
  QString matchLabel_;
  QString crateLabel_;
  QColor crateColor_;
  bool crateSelected_ = false;
  bool inCrate_ = false;
  // Cell rectangles of the current layout.
  QRectF card_, titleRect_, artistRect_, genreRect_, versionRect_, bpmRect_, keyBarRect_, keyBadgeRect_, matchRect_,
      energyRect_, timeRect_, playsRect_;

  design::KPressable* title_ = nullptr;
  design::KPressable* vibeBtn_ = nullptr;
  design::KPressable* heart_ = nullptr;
  design::KPressable* noteBtn_ = nullptr;
  design::KPressable* crate_ = nullptr;
  StarGroup* stars_ = nullptr;
  // Load A, Load B, + Set, the crate button, C and D, with their natural widths.
  std::vector<design::KPressable*> loads_;
  std::vector<double> loadWidths_;
};

}  // namespace kavrel::widgets::library
