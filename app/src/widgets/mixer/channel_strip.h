#pragma once
// One channel of the mixer face: deck tag, header (letter, measured tempo, key, EQ mode tag),
// the trim, EQ and filter knobs with the crossfader assignment beside them, the CUE key, and the
// channel meter beside the channel fader. Every control calls one MixerController operation;
// values come from the controller's published channel state, the deck telemetry and the AI
// director's holds.

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "design/control_spec.h"
#include "design/k_pressable.h"
#include "ffi/mixer_bindings.h"
#include "library/kavrel_track.h"
#include "state/deck_action_bus.h"
#include "state/telemetry/telemetry_frame.h"
#include "state/value_notifier.h"
#include "widgets/mixer/mixer_sizes.h"

namespace kavrel::app {
class MixerController;
class TelemetryHub;
struct KavrelDeckState;
struct MixerChannelState;
}  // namespace kavrel::app
namespace kavrel::design {
class KFader;
class KFocusFrame;
class KKeyPlate;
class KKnob;
class KLabel;
class KSegmented;
class KToggle;
}  // namespace kavrel::design

namespace kavrel::widgets {

class ChannelMeter;
class MixerAiOutline;

// What the header shows of the deck telemetry and the deck's track.
struct ChannelHeader {
  std::optional<QString> tempo;
  std::optional<QString> key;
  std::optional<app::KavrelEqMode> eqMode;
  bool operator==(const ChannelHeader&) const = default;

  // The tempo is the one the deck shows (the mirrored BPM), while its track has a measured tempo:
  // the engine reads exactly 128 for a deck without one, so the reading alone cannot tell.
  static ChannelHeader read(const app::DeckTelemetry& telemetry, const std::optional<app::KavrelTrack>& track);
  // "Channel A, 126.0 BPM, key 8A" / "Channel A, tempo unknown, no key".
  QString semanticLabel(const QString& letter) const;
};

// One knob with its label line: the label, or the readout while turning (1 s after the last
// change) and while the AI director holds the control.
class MixerKnobCell : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kReadoutMs = 1000;

  MixerKnobCell(const QString& semanticLabel, const QString& label, design::ControlSpec spec, double value,
                double diameter, std::function<QString(double)> readout, std::function<void(double)> onChange,
                std::function<void()> gestureStart, std::function<void()> gestureEnd, QWidget* parent = nullptr);
  ~MixerKnobCell() override;

  void setValue(double value);
  void setLabel(const QString& label);
  void setAiHeld(bool held);
  bool aiHeld() const { return aiHeld_; }
  bool readoutShown() const { return readoutShown_; }
  // The text under the knob now.
  QString lineText() const;
  design::KKnob* knob() const { return knob_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void showReadout();
  void refreshLine();
  void place();

  design::ControlSpec spec_;
  double value_;
  double diameter_;
  QString label_;
  std::function<QString(double)> readout_;
  std::function<void(double)> onChange_;
  std::function<void()> gestureStart_;
  std::function<void()> gestureEnd_;
  bool aiHeld_ = false;
  bool dragging_ = false;
  bool readoutShown_ = false;
  QTimer hideTimer_;
  design::KKnob* knob_;
  design::KLabel* line_;
  MixerAiOutline* ring_;
};

// The EQ mode tag of the header: flips between the classic isolator and the stem EQ.
class MixerEqModeTag : public design::KPressable {
  Q_OBJECT
 public:
  MixerEqModeTag(const QString& letter, std::function<void(app::KavrelEqMode)> onEqMode, QWidget* parent = nullptr);
  void setMode(std::optional<app::KavrelEqMode> mode);
  std::optional<app::KavrelEqMode> mode() const { return mode_; }
  QString faceText() const;

 protected:
  void visualChanged(const design::PressVisual& visual) override;

 private:
  std::optional<app::KavrelEqMode> mode_;
  std::function<void(app::KavrelEqMode)> onEqMode_;
  design::KKeyPlate* plate_ = nullptr;
  design::KLabel* face_ = nullptr;
  design::KFocusFrame* frame_ = nullptr;
  QWidget* pressMark_ = nullptr;
};

class ChannelStrip : public QWidget {
  Q_OBJECT
 public:
  // Bits of the AI mask, one per control the director may hold.
  enum AiBit { aiTrim = 1, aiHigh = 2, aiMid = 4, aiLow = 8, aiFilter = 16, aiFader = 32 };

  // `deckState` is the controller's state of `deck`, for its track; `deckChanges` notifies when
  // that state changes (a load, an analysis that measured the track's tempo).
  ChannelStrip(app::MixerController& mixer, app::TelemetryHub& hub, app::KavrelDeckId deck,
               const app::KavrelDeckState& deckState, app::Listenable deckChanges, double width, MixerSizes sizes,
               QWidget* parent = nullptr);
  ~ChannelStrip() override;

  bool isWide() const { return width_ >= 100; }
  app::KavrelDeckId deck() const { return deck_; }
  int aiMask() const { return aiMask_; }
  const ChannelHeader& header() const { return header_; }
  // Controls in focus order.
  QList<QWidget*> focusChain() const;
  MixerKnobCell* knob(int index) const { return knobs_[static_cast<std::size_t>(index)]; }
  design::KFader* fader() const { return fader_; }
  design::KToggle* cue() const { return cue_; }
  design::KSegmented* assignment() const { return assign_; }
  MixerEqModeTag* eqModeTag() const { return eqTag_; }
  ChannelMeter* meter() const { return meter_; }

  QSize sizeHint() const override;

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void applyChannel();
  void applyHeader();
  void applyAi();
  int computeAiMask() const;
  void place();

  app::MixerController& mixer_;
  app::TelemetryHub& hub_;
  app::KavrelDeckId deck_;
  double width_;
  MixerSizes sizes_;
  QString letter_;
  ChannelHeader header_;
  bool pfl_ = false;
  int aiMask_ = 0;
  std::unique_ptr<app::SelectedValue<ChannelHeader>> headerValue_;
  std::unique_ptr<app::SelectedValue<bool>> pflValue_;
  std::unique_ptr<app::SelectedValue<int>> aiValue_;

  QWidget* tag_;
  QWidget* headerRow_;
  QWidget* headerBlock_;
  design::KLabel* letterLabel_;
  design::KLabel* keyLabel_;
  design::KLabel* bpmLabel_;
  MixerEqModeTag* eqTag_;
  QWidget* knobArea_;
  std::array<MixerKnobCell*, 5> knobs_{};
  design::KSegmented* assign_;
  QWidget* cueBox_;
  design::KToggle* cue_;
  ChannelMeter* meter_;
  design::KFader* fader_;
  MixerAiOutline* faderOutline_;
};

}  // namespace kavrel::widgets
