#pragma once
// The two-deck stage layout: large cards for decks A and B around the stage mixer, the beat FX bar
// under them and the library below. Each part rebuilds from its own selection of controller
// state, so that telemetry reaches only the readouts, the jogs and the loudness chip.

#include <QString>
#include <QWidget>

#include <memory>

#include "controller/controller_state.h"
#include "state/deck_state.h"
#include "state/value_notifier.h"

class QBoxLayout;
class QLabel;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

struct StageDeckKey {
  bool daylight = false;
  QString trackId;
  QString title;
  bool loaded = false;
  bool playing = false;
  QString keyText;
  bool harmonicMatch = false;
  bool telemetry = false;
  bool operator==(const StageDeckKey&) const = default;
};

struct StageMixerKey {
  bool daylight = false;
  bool autoDj = false;
  app::KavrelCrossfaderFusion fusion = app::KavrelCrossfaderFusion::off;
  bool operator==(const StageMixerKey&) const = default;
};

struct StageBeatFxKey {
  bool daylight = false;
  int type = 0;
  bool on = false;
  int depthPercent = 0;
  int channel = 0;
  QString division;
  bool operator==(const StageBeatFxKey&) const = default;
};

// "FUSION: " and the mode's upper-case label.
QString stageFusionText(app::KavrelCrossfaderFusion mode);
// The beat FX type's upper-case label, the index clamped to the seven types.
QString stageBeatFxTypeText(int index);
// "CH1", "CH2", else "MST".
QString stageBeatFxChannelText(int channel);

class StageLayout : public QWidget {
  Q_OBJECT
 public:
  explicit StageLayout(app::KavrelController& controller, QWidget* parent = nullptr);
  ~StageLayout() override;
  int deckBuilds(app::KavrelDeckId deck) const { return deck == app::KavrelDeckId::a ? deckABuilds_ : deckBBuilds_; }
  int mixerBuilds() const { return mixerBuilds_; }
  int beatFxBuilds() const { return beatFxBuilds_; }
  // Whether the loudness chip follows the loudness (only while the layout is shown).
  bool loudnessListening() const;

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void buildDeck(app::KavrelDeckId deck);
  void buildMixer();
  void buildBeatFx();
  void followLoudness(bool on);
  QString lufsText() const;

  app::KavrelController& controller_;
  std::unique_ptr<app::SelectedValue<QString>> lufs_;
  std::unique_ptr<app::SelectedValue<StageDeckKey>> deckA_, deckB_;
  std::unique_ptr<app::SelectedValue<StageMixerKey>> mixer_;
  std::unique_ptr<app::SelectedValue<StageBeatFxKey>> beatFx_;
  QWidget* deckAHost_ = nullptr;
  QWidget* deckBHost_ = nullptr;
  QWidget* mixerHost_ = nullptr;
  QWidget* beatFxHost_ = nullptr;
  QLabel* lufsChip_ = nullptr;
  QMetaObject::Connection lufsLink_;
  int deckABuilds_ = 0, deckBBuilds_ = 0, mixerBuilds_ = 0, beatFxBuilds_ = 0;
};

}  // namespace kavrel::widgets
