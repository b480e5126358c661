#pragma once
// The finger-sized performance layout: one card per deck (jog, readouts, chip keys for cue, sync,
// headphone cue, load, grid, loops, hot cues and stems, and a mixer drawer of EQ, filter, pitch and
// FX slots), a small mixer panel under the cards, and in the desktop form the library and the
// performance dock below. The compact form (the Decks tab of the compact workspace) starts with a
// header bar of view and set keys and by default shows only the focused deck. Every part rebuilds
// from its own selection; telemetry reaches only the readouts, the jogs, the loudness text and
// the crossfader.

#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <set>
#include <vector>

#include "controller/controller_state.h"
#include "state/deck_state.h"
#include "state/value_notifier.h"

class QGridLayout;
class QLabel;
class QVBoxLayout;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class TouchDeckCard;
class KavrelCrossfader;

// "+" for 0 dB and above, one decimal, "dB".
QString touchEqText(double db);
// "+" for ratios of 1 and above, (ratio − 1) × 100 with one decimal, "%".
QString touchPitchText(double ratio);
// Within 0.05 BPM of the master.
bool touchSyncLit(double bpm, double tempoRatio, double masterBpm);

// The header bar of the compact form.
struct TouchHeaderKey {
  bool daylight = false;
  bool fourDeck = false;
  bool dualView = false;
  app::KavrelDeckId focused = app::KavrelDeckId::a;
  bool setPlaying = false;
  bool autoDj = false;
  bool operator==(const TouchHeaderKey&) const = default;
};

// Which cards show.
struct TouchCardsKey {
  std::vector<app::KavrelDeckId> decks;
  bool focusMode = false;
  bool operator==(const TouchCardsKey&) const = default;
};

struct TouchMixerKey {
  bool daylight = false;
  app::KavrelEqMode deckAMode = app::KavrelEqMode::classicIsolator;
  app::KavrelCrossfaderFusion fusion = app::KavrelCrossfaderFusion::off;
  bool autoDj = false;
  bool operator==(const TouchMixerKey&) const = default;
};

class TouchLayout : public QWidget {
  Q_OBJECT
 public:
  // `desktop`: the "mode:touch" route with the library and the dock below; otherwise the compact
  // Decks tab with its header bar.
  TouchLayout(app::KavrelController& controller, bool desktop, QWidget* parent = nullptr);
  ~TouchLayout() override;

  bool desktop() const { return desktop_; }
  bool focusMode() const { return cardsKey_->value().focusMode; }
  const std::vector<app::KavrelDeckId>& shownDecks() const { return shown_; }
  const std::set<app::KavrelDeckId>& openDrawers() const { return openDrawers_; }
  // Opens or closes the deck's mixer drawer and rebuilds the cards.
  void toggleMixerDrawer(app::KavrelDeckId deck);
  // Whether the cards sit in rows of two.
  bool twoColumns() const { return twoColumns_; }

  int cardBuilds(app::KavrelDeckId deck) const;
  int cardsBuilds() const { return cardsBuilds_; }
  int mixerBuilds() const { return mixerBuilds_; }
  int headerBuilds() const { return headerBuilds_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void buildHeader();
  void buildCards();
  void arrangeCards();
  void buildMixer();
  void refreshMixerReadouts();

  app::KavrelController& controller_;
  bool desktop_;
  std::set<app::KavrelDeckId> openDrawers_;
  std::unique_ptr<app::SelectedValue<TouchHeaderKey>> headerKey_;
  std::unique_ptr<app::SelectedValue<TouchCardsKey>> cardsKey_;
  std::unique_ptr<app::SelectedValue<TouchMixerKey>> mixerKey_;
  QWidget* header_ = nullptr;
  QWidget* cardsHost_ = nullptr;
  QGridLayout* cardsGrid_ = nullptr;
  QWidget* mixerHost_ = nullptr;
  QLabel* lufs_ = nullptr;
  KavrelCrossfader* crossfader_ = nullptr;
  std::vector<app::KavrelDeckId> shown_;
  std::vector<TouchDeckCard*> cards_;
  bool twoColumns_ = false;
  int cardsBuilds_ = 0, mixerBuilds_ = 0, headerBuilds_ = 0;
};

}  // namespace kavrel::widgets
