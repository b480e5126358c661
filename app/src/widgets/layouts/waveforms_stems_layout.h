#pragma once
// The booth band of the pro booth in separate-stems mode: decks A and B as stem columns (six stem
// lanes each with gain, mute and solo, and the key that separates the loaded track into six
// stems), with the mixer between them when there is room. Always decks A and B, also with four
// decks. Each column refreshes on every controller notification; the lanes are updated in place,
// so a gain slider under the finger survives the notifications its own moves cause.

#include <QSizeF>
#include <QWidget>

#include <array>

#include "controller/controller_state.h"
#include "state/deck_state.h"

class QScrollArea;

namespace kavrel::app {
class KavrelController;
class LayerWaveformStrip;
}  // namespace kavrel::app

namespace kavrel::design {
class KPressable;
}

namespace kavrel::widgets {

class LayoutPlate;
class SectionText;

// Sets lane `lane` of the deck solo: it ends unmuted at gain 1 and the other five muted at gain 0,
// toggling only the lanes whose mute flag differs and setting a gain only where it differs.
void soloStemLane(app::KavrelController& controller, app::KavrelDeckId deck, int lane);
// Lane `lane` is soloed: its own mute flag off and the other five on.
bool stemLaneSoloed(const app::KavrelDeckState& deck, int lane);

// The separation key's text and, while disabled, its blocked reason (empty while enabled).
struct StemSeparationKey {
  QString text;
  QString reason;
  bool ready = false;
};
StemSeparationKey stemSeparationKey(bool onDisk, bool separating);

// The six lanes of one deck: height clamp((H − 25) / 6, 44, 72) for a lane area of height H (300
// when H is not a positive finite number), in a scrolling list when 6h + 25 exceeds H + 1.
class StemLaneArea : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kGap = 5;
  static double laneHeightFor(double areaHeight);
  static bool scrollsFor(double areaHeight);

  StemLaneArea(app::KavrelController& controller, app::KavrelDeckId deck, QWidget* parent = nullptr);
  // Re-reads the deck's gains, mutes and the theme into the lanes.
  void refresh();
  double laneHeight() const { return laneHeight_; }
  bool scrolls() const { return scrolls_; }
  app::LayerWaveformStrip* lane(int i) const { return lanes_[static_cast<std::size_t>(i)]; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void place();
  app::KavrelController& controller_;
  app::KavrelDeckId deck_;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  std::array<app::LayerWaveformStrip*, 6> lanes_{};
  double laneHeight_ = 44;
  bool scrolls_ = false;
};

// One deck's stem column: the header ("DECK X STEMS", the title, the separation key, the tempo),
// an 8 px gap and the lane area.
class DeckStemColumn : public QWidget {
  Q_OBJECT
 public:
  DeckStemColumn(app::KavrelController& controller, app::KavrelDeckId deck, QWidget* parent = nullptr);
  void refresh();
  StemLaneArea* lanes() const { return lanes_; }
  int refreshCount() const { return refreshes_; }

 private:
  app::KavrelController& controller_;
  app::KavrelDeckId deck_;
  LayoutPlate* panel_ = nullptr;
  LayoutPlate* tag_ = nullptr;
  SectionText* title_ = nullptr;
  design::KPressable* separate_ = nullptr;
  LayoutPlate* tempo_ = nullptr;
  StemLaneArea* lanes_ = nullptr;
  int refreshes_ = 0;
};

class WaveformsStemsLayout : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kInset = 8;
  static constexpr double kGap = 8;
  static constexpr double kMixerMinWidth = 1100;
  // The mixer's design height.
  static constexpr double kMixerMinHeight = 536;

  // For the content size (the layout's size less the 8 px side insets).
  static bool showsMixer(QSizeF content) {
    return content.width() >= kMixerMinWidth && content.height() >= kMixerMinHeight;
  }

  explicit WaveformsStemsLayout(app::KavrelController& controller, QWidget* parent = nullptr);
  DeckStemColumn* column(app::KavrelDeckId deck) const { return deck == app::KavrelDeckId::b ? columnB_ : columnA_; }
  // The mixer's repaint region while it shows, else none.
  QWidget* mixer() const { return mixerShown_ ? mixer_ : nullptr; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void place();
  app::KavrelController& controller_;
  DeckStemColumn* columnA_ = nullptr;
  DeckStemColumn* columnB_ = nullptr;
  QWidget* regionA_ = nullptr;
  QWidget* regionB_ = nullptr;
  QWidget* mixer_ = nullptr;
  bool mixerShown_ = false;
};

}  // namespace kavrel::widgets
