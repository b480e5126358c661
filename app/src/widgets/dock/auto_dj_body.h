#pragma once
// The auto-DJ tab's body, the DJ's console for the automatic set: the transport tray (auto set,
// play or resume, pause, stop, previous, next, the set brief, the online director, mix approval,
// the live bay switch and the export menu), the live bay (set presets and director, AI live
// moves, room steering and set recording), the on-air panel with its countdown or mix-progress
// ring, the set energy spark line and the plan cards.
//
// It reads the controller and calls one controller action per control. It is built again
// whenever the controller notifies; between notifications only the on-air panel follows the
// frame counter, and it is built again only when its countdown tick changes.

#include <QColor>
#include <QWidget>

#include <memory>

#include "state/value_notifier.h"
#include "widgets/dock/auto_dj_parts.h"

class QMenu;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

enum class AutoDjBaySection { presets, live, room };

class AutoDjDockBody : public QWidget {
  Q_OBJECT
 public:
  AutoDjDockBody(app::KavrelController& controller, bool daylight, QColor bay, QColor well, QColor edge, QColor ink,
                 QColor muted, QColor deckA, QColor deckB, QColor deckC, QWidget* parent = nullptr);
  ~AutoDjDockBody() override;

  AutoDjBaySection baySection() const { return section_; }
  // How often the whole body and the on-air panel were built (tests).
  int builds() const { return builds_; }
  int onAirBuilds() const { return onAirBuilds_; }
  // The export menu; its actions carry their value ("plan", "wav", "save", "copy", "memory",
  // "usb") as data.
  QMenu* exportMenu() const { return exportMenu_; }
  // Below this width the on-air panel takes the full width above the cards.
  static constexpr int kNarrowWidth = 380;
  static constexpr int kOnAirWidth = 178;
  // From this width the expanded bay puts presets and room side by side.
  static constexpr int kWideBayWidth = 920;

 private slots:
  void build();

 private:
  struct Colours {
    bool daylight;
    QColor bay, well, edge, ink, muted, deckA, deckB, deckC, amber, onAmber, alert, recess;
  };
  QWidget* buildTray(QWidget* parent);
  QWidget* buildBay(QWidget* parent);
  QWidget* buildPresetsModule(QWidget* parent, bool expanded);
  QWidget* buildLiveModule(QWidget* parent, bool expanded);
  QWidget* buildRoomModule(QWidget* parent, bool expanded);
  QWidget* buildMainRow(QWidget* parent);
  void buildOnAir();
  void buildExportMenu();
  void selectSection(AutoDjBaySection section);

  app::KavrelController& controller_;
  Colours colours_;
  AutoDjBaySection section_ = AutoDjBaySection::presets;
  std::unique_ptr<app::SelectedValue<AutoDjCountdownTick>> countdownTick_;
  QWidget* content_ = nullptr;
  QWidget* onAir_ = nullptr;
  QMenu* exportMenu_ = nullptr;
  // The tick the on-air panel shows.
  AutoDjCountdownTick shownTick_;
  int builds_ = 0;
  int onAirBuilds_ = 0;
};

}  // namespace kavrel::widgets
