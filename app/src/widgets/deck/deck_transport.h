#pragma once
// The transport block of a deck strip: the jog platter on the left; PLAY/PAUSE, CUE and SYNC; the
// 4-beat loop and the stem isolation keys; the beat-jump and loop keys; and the pitch row with its
// slider and tempo-range key. Each control calls one controller, hardware or service action.

#include <QWidget>

#include <array>
#include <memory>
#include <tuple>

#include "state/transport_session.h"
#include "widgets/deck/deck_keys.h"
#include "widgets/deck/deck_strip_context.h"
#include "widgets/deck/jog_platter.h"

namespace kavrel::widgets {

// The pitch slider: range 1 − r .. 1 + r, the thumb clamped into it; every drag step reports.
class DeckPitchSlider : public QWidget {
  Q_OBJECT
 public:
  explicit DeckPitchSlider(QWidget* parent = nullptr);
  void setRange(double range);
  void setValue(double ratio);
  void setColours(QColor active, QColor inactive);
  void setOnChanged(std::function<void(double)> onChanged) { onChanged_ = std::move(onChanged); }
  double minimum() const { return 1 - range_; }
  double maximum() const { return 1 + range_; }
  // The shown value (the ratio clamped into the range).
  double shownValue() const;
  // The value at x (widget coordinates).
  double valueAt(double x) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  double range_ = 0.08;
  double value_ = 1;
  QColor active_, inactive_;
  std::function<void(double)> onChanged_;
};

// "+0.0%" style pitch text of a tempo ratio.
QString deckPitchText(double tempoRatio);

class DeckTransportBlock : public QWidget {
  Q_OBJECT
 public:
  DeckTransportBlock(app::KavrelController& controller, KavrelDeckId deck, QWidget* parent);
  ~DeckTransportBlock() override;
  void setContext(const DeckStripContext& ctx);
  int preferredHeight() const;
  KavrelJogPlatter* jog() const { return jog_; }
  DeckPitchSlider* pitchSlider() const { return pitch_; }
  DeckKey* key(const QString& name) const;
  double jogSize() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  // What the block paints itself: the pitch caption and readout.
  using Look = std::tuple<QRectF, QRectF, QString, QColor>;
  Look look() const;
  void layoutBlock();
  void refreshJog();
  double secondRowHeight() const;
  double loopRowHeight() const;

  app::KavrelController& controller_;
  KavrelDeckId deck_;
  DeckStripContext ctx_;
  KavrelJogPlatter* jog_ = nullptr;
  DeckKey *play_ = nullptr, *cue_ = nullptr, *sync_ = nullptr, *loop4_ = nullptr, *acap_ = nullptr, *inst_ = nullptr;
  std::array<DeckKey*, 9> loopRow_{};
  DeckPitchSlider* pitch_ = nullptr;
  DeckKey* range_ = nullptr;
  QRectF pitchCaption_, pitchReadout_;
  Look painted_;
  std::unique_ptr<app::SelectedValue<app::DeckVisuals>> visuals_;
  std::unique_ptr<app::SelectedValue<app::DeckTransportControls>> controls_;
};

}  // namespace kavrel::widgets
