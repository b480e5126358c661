#pragma once
// The on-screen mixer face: one channel strip per visible deck, the master meter when there is
// room, and the crossfader section along the bottom. Designed at 304 x 536 (two channels) and
// 360 x 536 (four channels with the master meter) and scaled as a whole to the space it gets;
// below the design size it shows a "too small" face. It holds no mixer state of its own.

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "controller/controller_state.h"
#include "state/deck_action_bus.h"
#include "state/value_notifier.h"
#include "widgets/mixer/mixer_sizes.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class ChannelStrip;
class CrossfaderSection;
class MasterMeter;

// How the face is laid out in a given space.
struct MixerLayout {
  bool tooSmall = false;
  double faceWidth = 304;  // design units
  double scale = 1.0;
  MixerSizes sizes;
  double stripWidth = 120;  // design units
  std::vector<app::KavrelDeckId> decks;
  // Design units; none without a master meter.
  std::optional<double> masterMeterHeight;
  bool operator==(const MixerLayout&) const = default;
};

class MixerView : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kDesignWidth = 304;
  static constexpr double kFourDeckWidth = 360;
  static constexpr double kDesignHeight = 536;
  static constexpr double kSectionHeight = 86;
  static constexpr double kMasterMeterMax = 320;

  explicit MixerView(app::KavrelController& controller, QWidget* parent = nullptr);
  ~MixerView() override;

  static double widthFor(bool fourDeck) { return fourDeck ? kFourDeckWidth : kDesignWidth; }
  static double fitScale(double uiScale, double availableHeight);
  // The layout for an available width and height in logical pixels (none: unbounded).
  static MixerLayout layoutFor(bool fourDeck, double uiScale, std::optional<double> width,
                               std::optional<double> height);

  const MixerLayout& currentLayout() const { return layout_; }
  QWidget* face() const { return face_; }
  const std::vector<ChannelStrip*>& strips() const { return strips_; }
  MasterMeter* masterMeter() const { return master_; }
  CrossfaderSection* crossfaderSection() const { return section_; }

  QSize sizeHint() const override;

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  double uiScale() const;
  void relayout(bool force);
  void build();
  void place();

  app::KavrelController& controller_;
  std::unique_ptr<app::SelectedValue<bool>> fourDeck_;
  std::unique_ptr<app::SelectedValue<app::KavrelCrossfaderFusion>> fusion_;
  MixerLayout layout_;
  bool built_ = false;
  bool building_ = false;
  bool rebuildQueued_ = false;
  QWidget* host_ = nullptr;
  QWidget* face_ = nullptr;
  QWidget* tooSmall_ = nullptr;
  std::vector<ChannelStrip*> strips_;
  MasterMeter* master_ = nullptr;
  CrossfaderSection* section_ = nullptr;
};

}  // namespace kavrel::widgets
