#pragma once
// The compact table of the harmonised track flow: a header counting every row and the first four
// rows (position and title, key badge, energy, the relation to the track before with its
// explanation as a tooltip, tempo and tempo change, a warning on a large tempo jump). Read-only;
// it follows the controller's mashup studio and takes no room while there are no rows.

#include <QColor>
#include <QString>
#include <QWidget>

#include "copilot/studio/studio_harmony.h"

class QVBoxLayout;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class StudioHarmonizeListCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kShownRows = 4;

  explicit StudioHarmonizeListCard(app::KavrelController& controller, QWidget* parent = nullptr);

  static QColor relationColor(app::TransitionRelationKind kind, QColor accent, QColor deck, QColor secondAccent);
  // The tempo with no decimals ("NaN" when it is not a number).
  static QString bpmText(double bpm);
  // "—" on the first row, else the change rounded with its sign ("+7%", "-3%").
  static QString changeText(double pct, bool first);
  static QString jumpWarningText(double pct);

  int rowCount() const { return rowCount_; }

 private:
  void rebuild();

  app::KavrelController& controller_;
  QVBoxLayout* column_ = nullptr;
  int rowCount_ = 0;
};

}  // namespace kavrel::widgets
