#pragma once
// The compact workspace's navigation: the five-tab bottom bar, the "more" hub (profile card and
// the tile grids that reach every other section and tool) and the header above a studio section
// page with its way back to the hub. Each view reads the controller and rebuilds when it notifies.

#include <QColor>
#include <QScrollArea>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

#include "controller/controller_state.h"
#include "widgets/navigation/nav_icons.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class NavKey;

class MobileBottomNavBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kHeight = 54;
  explicit MobileBottomNavBar(app::KavrelController& controller, QWidget* parent = nullptr);

  // The tab shown selected: the mobile tab in the perform section, `more` in any other section.
  static app::KavrelMobileTab selectedTab(const app::KavrelController& controller);
  NavKey* tab(app::KavrelMobileTab tab) const;
  // The live dot on the auto-DJ tab, shown while auto-DJ runs.
  bool autoDjDotShown() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  app::KavrelController& controller_;
  std::array<NavKey*, 5> tabs_{};
};

class CompactSectionHeaderBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kHeight = 38;
  explicit CompactSectionHeaderBar(app::KavrelController& controller, QWidget* parent = nullptr);
  NavKey* backButton() const { return back_; }
  // The active section's label.
  QString title() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  app::KavrelController& controller_;
  NavKey* back_ = nullptr;
};

// One tile of the hub: identity key, icon, title, subtitle, colour and action.
struct MoreActionTile {
  QString key;
  NavIcon icon = NavIcon::grid;
  QString title;
  QString subtitle;
  QColor colour;
  std::function<void()> action;
};

// A grid of tiles: three columns from 620 units of width, else two; 8 units between tiles.
class MoreTileGrid : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kThreeColumnWidth = 620;
  static constexpr double kGap = 8;
  static constexpr double kTileHeight = 58;
  explicit MoreTileGrid(app::KavrelController& controller, QWidget* parent = nullptr);
  // Keeps the tile keys when the keys are the same, else builds them anew.
  void setTiles(std::vector<MoreActionTile> tiles);
  int columns() const;
  int heightFor(int width) const;
  const std::vector<MoreActionTile>& tiles() const { return tiles_; }
  NavKey* tileKey(int index) const { return keys_[static_cast<std::size_t>(index)]; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void layoutTiles();
  app::KavrelController& controller_;
  std::vector<MoreActionTile> tiles_;
  std::vector<NavKey*> keys_;
};

class MoreProfileCard;

class MobileMoreHub : public QScrollArea {
  Q_OBJECT
 public:
  explicit MobileMoreHub(app::KavrelController& controller, QWidget* parent = nullptr);
  // The grids, top to bottom: music and streaming, studio wings and deck modes, booth tools.
  MoreTileGrid* grid(int index) const { return grids_[static_cast<std::size_t>(index)]; }
  QString stageNameText() const;
  // The signed-in e-mail address, or "Offline Session".
  QString accountLine() const;

 private slots:
  void rebuild();

 private:
  app::KavrelController& controller_;
  MoreProfileCard* card_ = nullptr;
  std::array<MoreTileGrid*, 3> grids_{};
  std::vector<QWidget*> titles_;
};

}  // namespace kavrel::widgets
