#pragma once
// The painted parts of the auto-DJ body: the countdown text and its per-frame tick, the progress
// ring, the set energy spark line and the plan cards with their lazily built strip.

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

#include "controller/controller_state.h"
#include "widgets/dock/dock_kit.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

// "MM:SS" of a countdown: whole minutes, then the whole seconds modulo 60, each at least two
// digits; a negative or non-finite count reads as zero.
QString autoDjCountdownText(double seconds);

// What the on-air panel follows every frame; it is built again only when one of these changes.
struct AutoDjCountdownTick {
  bool mixing = false;
  // The mix progress in 2.5 % steps (progress × 40, rounded).
  int progress40 = 0;
  // Whole seconds until the next automatic mix.
  int secondsLeft = 0;
  // The on-air playhead in 0.5 % steps (fraction × 200, rounded).
  int playhead200 = 0;
  bool operator==(const AutoDjCountdownTick&) const = default;
};
AutoDjCountdownTick autoDjCountdownTick(const app::KavrelController& controller);

// A 28-unit ring: a track in the edge colour at 70 % and the value's arc from the top, clockwise.
class AutoDjProgressRing : public QWidget {
  Q_OBJECT
 public:
  AutoDjProgressRing(double value, QColor colour, QColor edge, QWidget* parent = nullptr);
  double value() const { return value_; }
  QColor colour() const { return colour_; }
  static constexpr int kSize = 28;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double value_;
  QColor colour_, edge_;
};

// The energy line of the planned set across its box: one point per slot (energy clamped to
// 0.12..1), joined by cubic curves, filled down to the bottom edge under a vertical gradient when
// there is more than one point, stroked with a horizontal gradient, and a dot on every point.
class SetEnergySparkPainter {
 public:
  SetEnergySparkPainter(std::vector<app::KavrelPlannedSlot> queue, QColor start, QColor end);
  // The points for a box of `size`.
  std::vector<QPointF> points(const QSizeF& size) const;
  void paint(QPainter& painter, const QSizeF& size) const;
  const std::vector<app::KavrelPlannedSlot>& plannedSlots() const { return slots_; }

 private:
  std::vector<app::KavrelPlannedSlot> slots_;
  QColor start_, end_;
};

class SetEnergySpark : public QWidget {
  Q_OBJECT
 public:
  SetEnergySpark(SetEnergySparkPainter painter, QWidget* parent = nullptr);
  const SetEnergySparkPainter& painter() const { return painter_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  SetEnergySparkPainter painter_;
};

// The colours a plan card takes from its index.
struct PlanCardColours {
  QColor stripe;
  QColor border;
};
PlanCardColours planCardColours(int index, QColor deckA, QColor deckB, QColor deckC, QColor edge);

// The colours and daylight flag the plan cards share.
struct PlanCardTheme {
  bool daylight = false;
  QColor fill, edge, ink, muted, deckA, deckB, deckC, amber, alert;
};

// One planned slot: stripe, number, phase, BPM and key badge; title and artist; the planned move;
// and the slot's keys (mix, pre-listen, swap, lock, move left and right, remove).
class PlanCard : public QWidget {
  Q_OBJECT
 public:
  PlanCard(app::KavrelController& controller, const app::KavrelPlannedSlot& slot, int index,
           const PlanCardTheme& theme, QWidget* parent = nullptr);
  int index() const { return index_; }
  QString headline() const;
  QString titleLine() const;
  QString moveLine() const;
  static constexpr int kWidth = 214;
  static constexpr int kHeight = 84;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  app::KavrelPlannedSlot slot_;
  int index_;
  PlanCardTheme theme_;
  PlanCardColours colours_;
};

// A sideways-scrolling row of plan cards that builds a card only once it scrolls into view.
class PlanCardStrip : public HorizontalScroller {
  Q_OBJECT
 public:
  PlanCardStrip(app::KavrelController& controller, std::vector<app::KavrelPlannedSlot> queue,
                const PlanCardTheme& theme, QWidget* parent = nullptr);
  // The cards built so far, by index.
  const std::map<int, PlanCard*>& builtCards() const { return cards_; }
  static constexpr int kGap = 6;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void buildVisibleCards();

  app::KavrelController& controller_;
  std::vector<app::KavrelPlannedSlot> slots_;
  PlanCardTheme theme_;
  QWidget* row_;
  std::map<int, PlanCard*> cards_;
};

}  // namespace kavrel::widgets
