#pragma once
// The production studio page: an eight-lane, sixteen-step probability drum sequencer driving the
// engine's pattern player, the kit chips, the Link chip, the play key, swing and master tempo,
// the sixteen-slot clip looper fed from deck A, and the library browser below.

#include <QWidget>

#include <array>
#include <memory>
#include <utility>

#include "state/value_notifier.h"

class QScrollArea;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class DeckKey;
class SectionSlider;
class SectionText;
class StudioLiveToolsPort;

// How one step cell is drawn, from the controller's matrix and the stored step values.
struct StepCellLook {
  bool matrixOn = false;
  double velocity = 0;
  double probability = 1;
  bool active = false;
  double shownVelocity = 0;
  bool playhead = false;
  bool operator==(const StepCellLook&) const = default;
};

StepCellLook stepCellLook(app::KavrelController& controller, int lane, int step);
// Moves the step one stage along off → 95 % → 55 % → 85 % at half chance → off.
void pressStepCell(app::KavrelController& controller, int lane, int step);

class StepGridPanel;
class ClipLooperPanel;

class StudioGrooveView : public QWidget {
  Q_OBJECT
 public:
  explicit StudioGrooveView(app::KavrelController& controller, QWidget* parent = nullptr);
  ~StudioGrooveView() override;
  StepGridPanel* grid() const { return grid_; }
  // The step grid's repaints asked for by the frame ticks (the playhead moving).
  int playheadRepaints() const { return playheadRepaints_; }

 private slots:
  void refresh();
  void servicesChanged();

 private:
  app::KavrelController& controller_;
  StudioLiveToolsPort& services_;
  SectionText* title_ = nullptr;
  SectionText* subtitle_ = nullptr;
  SectionText* swingText_ = nullptr;
  SectionText* tempoText_ = nullptr;
  SectionSlider* swing_ = nullptr;
  std::array<DeckKey*, 4> kits_{};
  DeckKey* link_ = nullptr;
  DeckKey* play_ = nullptr;
  StepGridPanel* grid_ = nullptr;
  ClipLooperPanel* looper_ = nullptr;
  QScrollArea* gridScroll_ = nullptr;
  std::unique_ptr<app::SelectedValue<std::pair<bool, int>>> playhead_;
  int playheadRepaints_ = 0;
};

}  // namespace kavrel::widgets
