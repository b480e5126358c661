#pragma once
// The AI actions lane under a deck: a header with the director's status line, a thin strip with
// one marker per planned action at its start, the playhead, and a details popover for one action
// at a time (opened by hovering a marker, pinned by pressing it) with a button that seeks the deck
// to the action. It reads the director's snapshot of the deck on every rebuild (controller,
// director and deck visuals notify); per frame only the playhead moves, and the markers are built
// again only when what they show changed.

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "design/k_pressable.h"
#include "director/deck_timeline_snapshot.h"
#include "state/deck_state.h"
#include "state/value_notifier.h"

namespace kavrel::app {
class KavrelController;
struct DeckVisuals;
}  // namespace kavrel::app

namespace kavrel::widgets {

class AiActionPopover;
class LaneMarker;
class LanePlayhead;
class LaneTicks;

class AiActionsLane : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kShowDelayMs = 90;
  static constexpr double kHideDelayMs = 320;
  static constexpr double kPopoverMaxWidth = 292;

  AiActionsLane(app::KavrelController& controller, app::KavrelDeckId deck, bool compact, QWidget* parent = nullptr);
  ~AiActionsLane() override;

  // One placed marker: the index of its action in the list and its left edge.
  using Placement = std::pair<std::size_t, double>;
  // Markers in list order, 2 px apart, the last action always at the right end (pushing out the
  // markers it would overlap); markers that do not fit are left out.
  static std::vector<Placement> layoutMarkers(const std::vector<app::AiScheduledAction>& actions, double durationS,
                                              double width, double markerWidth);
  // The marker accent of an action kind (the lane's deck colour for the mix-in).
  static QColor accentFor(app::AiActionKind kind, app::KavrelDeckId deck, const QWidget* context);
  // The kind's subtitle ("EQ MOVE").
  static QString kindSubtitle(app::AiActionKind kind);

  app::KavrelDeckId deck() const { return deck_; }
  bool compact() const { return compact_; }
  void setCompact(bool compact);
  double markerWidth() const { return compact_ ? 20 : 23; }
  double stripHeight() const { return compact_ ? 14 : 17; }
  double headerHeight() const { return compact_ ? 10.5 : 12; }
  double headerGap() const { return compact_ ? 1 : 1.5; }
  int preferredHeight() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // What the lane shows.
  const app::AiDeckTimelineSnapshot& snapshot() const { return snapshot_; }
  QString statusText() const { return snapshot_.statusLine; }
  // The markers in their order (their names "ai_marker_" + deck letter + "_" + kind tag).
  std::vector<design::KPressable*> markers() const;
  // The playhead's x in the strip, none while it is hidden.
  std::optional<double> playheadX() const;
  QWidget* strip() const { return strip_; }
  // The popover's state.
  const std::optional<QString>& shownActionId() const { return shownId_; }
  bool pinned() const { return pinned_; }
  bool popoverAbove() const { return above_; }
  AiActionPopover* popover() const { return popoverGuard_ ? popover_ : nullptr; }
  int markerBuilds() const { return markerBuilds_; }
  int headerPaints() const { return headerPaints_; }

 public slots:
  void rebuild();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class LaneMarker;
  friend class AiActionPopover;

  void layoutStrip();
  void rebuildMarkers();
  void placePlayhead();
  const app::AiScheduledAction* actionById(const QString& id) const;
  QColor deckColour() const;

  // The hover and press rules.
  void onMarkerPressed(const QString& id, double anchorX);
  void onMarkerHover(const QString& id, double anchorX, double screenY);
  void onMarkerLeft(const QString& id);
  void showAction(const QString& id, bool pinned, double anchorX, double width);
  void scheduleHoverHideIfIdle();
  void hideHover();
  void closePopover();
  void onPopoverHover(bool inside);
  void syncPopover();
  void placePopover();

  app::KavrelController& controller_;
  app::KavrelDeckId deck_;
  bool compact_;
  app::AiDeckTimelineSnapshot snapshot_;
  double durationS_ = 0;
  double positionS_ = 0;
  bool hasTrack_ = false;
  bool levelOff_ = false;
  bool active_ = false;
  std::unique_ptr<app::SelectedValue<app::DeckVisuals>> visuals_;

  QWidget* strip_ = nullptr;
  LaneTicks* ticks_ = nullptr;
  LanePlayhead* playhead_ = nullptr;
  std::vector<LaneMarker*> markers_;
  // What the markers were built from: per marker the id, kind, status and left edge, and the
  // marker width and the strip's look.
  struct MarkerKey {
    QString id;
    app::AiActionKind kind;
    app::AiActionStatus status;
    double left;
    bool operator==(const MarkerKey&) const = default;
  };
  std::vector<MarkerKey> builtMarkers_;
  double builtMarkerWidth_ = 0;
  bool builtDaylight_ = false;
  int markerBuilds_ = 0;
  int headerPaints_ = 0;
  QString shownStatus_;

  // Popover state.
  // The popover lives in the window's layer; the guard tells whether the window still has it.
  AiActionPopover* popover_ = nullptr;
  QPointer<QWidget> popoverGuard_;
  bool laneHovered_ = false;
  bool above_ = true;
  std::optional<double> lastPointerY_;
  std::set<QString> hoveredMarkers_;
  QTimer showTimer_;
  QTimer hideTimer_;
  std::optional<QString> shownId_;
  double anchorX_ = 0;
  double anchorWidth_ = 0;
  bool pinned_ = false;
  bool popoverHovered_ = false;
  bool filtering_ = false;
};

}  // namespace kavrel::widgets
