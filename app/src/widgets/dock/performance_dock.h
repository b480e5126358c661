#pragma once
// The bottom performance dock: a framed column with the header (the tab bay, AI SET, "64 Pad",
// BOARD and full view), the board strip while it is switched on, the body of the effective tab and,
// under every body but the sampler's, the quick record and broadcast strip. The chosen tab is the
// controller's (crate shows as Auto DJ); the dock's only own state is whether the board strip
// shows. Embedded, the dock takes the height of its content and leaves out BOARD and full view;
// otherwise the body column scrolls and fills the remaining height.
//
// The header keys restyle in place when the controller notifies; the body is built again only
// when the effective tab or the theme changes (a body listens to the controller itself).

#include <QWidget>

#include <array>

#include "controller/controller_state.h"

class QScrollArea;
class QVBoxLayout;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class DeckKey;

class PerformanceDock : public QWidget {
  Q_OBJECT
 public:
  PerformanceDock(app::KavrelController& controller, bool embedded, QWidget* parent = nullptr);

  // The tab the dock shows for a controller tab: crate counts as Auto DJ.
  static app::KavrelDockTab effectiveTab(app::KavrelDockTab tab);
  app::KavrelDockTab effectiveTab() const;
  bool embedded() const { return embedded_; }
  bool showBoardStrip() const { return showBoardStrip_; }
  // The BOARD key's action: shows or hides the board strip under the header.
  void toggleBoardStrip();

  QWidget* body() const { return body_; }
  QWidget* boardStrip() const { return boardStrip_; }
  // The quick record and broadcast strip; none on the sampler tab.
  QWidget* recordStrip() const { return recordStrip_; }
  // How often a body was built (tests).
  int bodyBuilds() const { return bodyBuilds_; }

  // The tab keys in bay order, with their labels.
  static constexpr std::array<app::KavrelDockTab, 5> kTabs{app::KavrelDockTab::autoDj, app::KavrelDockTab::next,
                                                           app::KavrelDockTab::timeline, app::KavrelDockTab::sampler,
                                                           app::KavrelDockTab::mic};
  static QString tabLabel(app::KavrelDockTab tab);

 protected:
  void paintEvent(QPaintEvent*) override;

 private slots:
  void refresh();

 private:
  void buildHeader();
  void restyleHeader();
  void rebuildBody();
  void syncBoardStrip(bool rebuild);
  bool daylight() const;

  app::KavrelController& controller_;
  const bool embedded_;
  bool showBoardStrip_ = false;
  app::KavrelDockTab builtTab_ = app::KavrelDockTab::autoDj;
  bool builtDaylight_ = false;
  QVBoxLayout* outer_ = nullptr;
  QWidget* headerRow_ = nullptr;
  std::array<DeckKey*, 5> tabKeys_{};
  DeckKey* aiSetKey_ = nullptr;
  DeckKey* quick64Key_ = nullptr;
  DeckKey* boardKey_ = nullptr;
  DeckKey* fullViewKey_ = nullptr;
  QWidget* boardSlot_ = nullptr;
  QWidget* boardStrip_ = nullptr;
  QScrollArea* bodyScroll_ = nullptr;
  QWidget* column_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* recordStrip_ = nullptr;
  int bodyBuilds_ = 0;
};

}  // namespace kavrel::widgets
