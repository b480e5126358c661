#pragma once
// One stem of one deck as a strip (colour, name, gain slider, M and S, and the stem's own scrolling
// waveform or why it has none), and the AI LAYER bar: five layer toggles, the focus deck's mono
// waveform and the AI action director's status.

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "controller/kavrel_controller.h"
#include "widgets/waveform/waveform_lane.h"

class QScrollArea;
class QSlider;

namespace kavrel::app {


// Colour of a stem role index by theme; an index outside the list takes the first entry.
QRgb stemRoleColour(int role, bool daylight);
QString stemRoleLabel(KavrelStemRole role);

struct LayerStripSpec {
  QString label;
  KavrelStemRole role = KavrelStemRole::vocals;
  int roleIndex = -1;  // when set (≥ 0 or out of range) it overrides `role` for the colour
  KavrelDeckId deck = KavrelDeckId::a;
  double gain = 1.0;
  bool muted = false;
  bool solo = false;
  bool daylight = false;
  std::function<void(double)> onGain;
  std::function<void()> onMute;
  std::function<void()> onSolo;
  double height = 56;
  double bottomGap = 0;
};

class StemButton : public QAbstractButton {
  Q_OBJECT
 public:
  StemButton(const QString& label, QRgb colour, bool daylight, QWidget* parent = nullptr);
  void setState(bool active, QRgb colour, bool daylight);
  bool isActive() const { return active_; }
  QSize sizeHint() const override { return {20, 20}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool active_ = false;
  QRgb colour_;
  bool daylight_;
};

class LayerWaveformStrip : public QWidget {
  Q_OBJECT
 public:
  LayerWaveformStrip(KavrelController& controller, LayerStripSpec spec, QWidget* parent = nullptr);
  void setSpec(LayerStripSpec spec);
  const LayerStripSpec& spec() const { return spec_; }
  QRgb colour() const;
  double borderWidth() const { return spec_.solo ? 1.2 : 1.0; }
  // The slider position in 0..1.5.
  double sliderValue() const;
  // The stem lane's status text ("Separating stems…", "Stems not separated for this track"), none
  // while the stem waveform shows.
  std::optional<QString> laneMessage() const;
  // The stem lane's view while it shows (none otherwise).
  KavrelWaveformView* stemLane() const;
  void refreshLane();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void listen(bool on);
  KavrelController& controller_;
  LayerStripSpec spec_;
  QSlider* slider_;
  StemButton* mute_;
  StemButton* solo_;
  class StemArea;
  StemArea* area_;
  QMetaObject::Connection transport_, stemState_, controllerChanged_;
};

// The seven values the AI bar is built from.
struct AiBarState {
  bool daylight = false;
  KavrelAiActionLevel level = KavrelAiActionLevel::balanced;
  bool autoDjOn = false;
  bool autoSetRunning = false;
  bool deckAPlaying = false;
  bool deckBPlaying = false;
  std::uint64_t layers = 0;  // bit i: layer i on
  bool operator==(const AiBarState&) const = default;
};

class AiLiveLayerScope : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::array<const char*, 5> kLayerNames{"BEATS", "BASS", "SOUNDS", "MASHUPS", "FX"};

  AiLiveLayerScope(KavrelController& controller, bool daylight, QWidget* parent = nullptr);
  ~AiLiveLayerScope() override;
  // Deck B when B plays and A does not; otherwise deck A.
  KavrelDeckId focusDeck() const;
  QString statusText() const;
  QColor statusColour() const;
  int builds() const { return builds_; }
  // The row of the five layer toggles, which scrolls sideways when the bar is too narrow.
  QScrollArea* toggleScroll() const { return toggleScroll_; }
  // Re-reads the director's status (it notifies on its own).
  void refreshStatus();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuildBar();
  KavrelController& controller_;
  bool daylight_;
  std::unique_ptr<SelectedValue<AiBarState>> barState_;
  std::array<QWidget*, 5> toggles_{};
  QScrollArea* toggleScroll_ = nullptr;
  DeckWaveformLane* waveform_ = nullptr;
  std::optional<KavrelDeckId> laneDeck_;
  QString status_;
  int builds_ = 0;
};

}  // namespace kavrel::app
