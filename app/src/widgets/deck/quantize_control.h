#pragma once
// The quantize key: turns beat-grid quantize on and off for one deck or for every deck at once,
// optionally with a second key that opens the menu of divisions (1/16 beat to 4 beats, or off).

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "state/value_notifier.h"
#include "widgets/deck/deck_keys.h"
#include "widgets/deck/deck_services.h"

class QMenu;
class QStyle;

namespace kavrel::widgets {

struct QuantizeDivision {
  double beats;
  const char* shortText;
  const char* title;
};
// The eight divisions of the menu, in menu order.
const std::array<QuantizeDivision, 8>& quantizeDivisions();

struct QuantizeControlOptions {
  std::optional<KavrelDeckId> deck;  // none: every deck
  bool compact = false;
  bool fullLabel = false;
  bool divisionMenu = false;
  QString toggleKey;
  QString menuKey;
};

class QuantizeControl : public QWidget {
  Q_OBJECT
 public:
  QuantizeControl(app::KavrelController& controller, QuantizeControlOptions options, QWidget* parent = nullptr);
  ~QuantizeControl() override;

  bool isOn() const;
  // The division in force while on (0 when none is positive), 0 while off: the menu's mark.
  double currentDivision() const;
  QString label() const;
  QString toggleText() const;
  QString accessibilityLabel() const;
  QString tooltipText() const;
  DeckKey* toggleKey() const { return toggle_; }
  DeckKey* menuKey() const { return menuKey_; }
  // Opens the division menu over the menu key; none without a laid-out key.
  QMenu* openMenu();
  void chooseDivision(double beats);
  QSize sizeHint() const override;

 public slots:
  void refresh();

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  double activeDivision() const;
  double shownDivision() const;

  app::KavrelController& controller_;
  QuantizeControlOptions options_;
  DeckKey* toggle_ = nullptr;
  DeckKey* menuKey_ = nullptr;
  QPointer<QMenu> menu_;
  std::unique_ptr<QStyle> menuStyle_;
  std::vector<std::unique_ptr<app::SelectedValueBase>> watches_;
};

}  // namespace kavrel::widgets
