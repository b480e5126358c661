#pragma once
// The per-deck performance column of the booth: header card, whole-track overview with cue marks,
// the AI actions lane, the transport block with jog, the FX slot keys, the quick stem bay (from
// 460 px of height) and the performance pads, laid out against the strip's height. The strip holds
// no deck data: it reads the controller and the services on each rebuild and calls their actions.
// Only the time readout, the jog, the cue overlay and the pads repaint per frame; a steady deck
// rebuilds nothing.

#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "state/waveform/waveform_controller.h"
#include "controller/neighbour_ports.h"
#include "widgets/deck/deck_strip_context.h"

class QScrollArea;

namespace kavrel::app {
class WaveformOverview;
class DeckWaveformBuilder;
}  // namespace kavrel::app

namespace kavrel::widgets {

class AiActionsLane;
class DeckStripHeader;
class DeckTransportBlock;
class DeckQuickStemBay;
class DeckPerformancePads;
class DeckKey;

// Paints the cue lines over the overview: one 1.2 px line per cue at its share of the duration
// (clamped to the ends), in stem colour i mod 6 at 78 %.
class OverviewCueOverlay : public QWidget {
  Q_OBJECT
 public:
  explicit OverviewCueOverlay(QWidget* parent);
  // True when anything differs and a repaint was asked for.
  bool setCues(std::vector<double> cues, double durationS, bool daylight);
  // The x of each line in a width (none when the duration is not above 0).
  static std::vector<double> lineXs(const std::vector<double>& cues, double durationS, double width);
  int paintCount() const { return paints_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::vector<double> cues_;
  double duration_ = 0;
  bool daylight_ = false;
  int paints_ = 0;
};

class DeckStrip : public QWidget {
  Q_OBJECT
 public:
  DeckStrip(app::KavrelController& controller, KavrelDeckId deck, bool fourDeck, QWidget* parent = nullptr);
  ~DeckStrip() override;

  KavrelDeckId deck() const { return deck_; }
  bool fourDeck() const { return fourDeck_; }
  // The strip's available height for the metrics; none before the first layout.
  const DeckStripContext& context() const { return ctx_; }
  const DeckStripMetrics& metrics() const { return ctx_.metrics; }
  int rebuildCount() const { return rebuilds_; }
  int aiHighlightMask() const;
  QString fxCaption() const;
  DeckKey* fxKey(int slot) const;
  QString fxLabel(int slot) const;
  DeckStripHeader* header() const { return header_; }
  DeckTransportBlock* transport() const { return transport_; }
  DeckQuickStemBay* stemBay() const { return stemBay_; }
  DeckPerformancePads* pads() const { return pads_; }
  AiActionsLane* aiLane() const { return aiLane_; }
  OverviewCueOverlay* cueOverlay() const { return cueOverlay_; }
  app::WaveformOverview* overview() const { return overview_; }
  bool stemBayShown() const;
  // The frame's border colour and width.
  QColor borderColour() const;
  double borderWidth() const;
  QSize sizeHint() const override;

 public slots:
  void rebuild();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void layoutBands();
  void refreshOverview();
  double insetH() const { return fourDeck_ ? 4.5 : 8; }
  double insetV() const { return fourDeck_ ? 4.5 : 5; }

  // What the frame paints: its border and fill.
  using FrameLook = std::tuple<bool, bool, QColor, QColor>;
  // What the overview was last handed.
  struct OverviewInput {
    app::WaveformState state;
    std::optional<double> playhead;
    double duration = 0;
    std::vector<app::TrackSection> sections;
    bool operator==(const OverviewInput&) const = default;
  };

  app::KavrelController& controller_;
  KavrelDeckId deck_;
  bool fourDeck_;
  DeckStripContext ctx_;
  FrameLook frameLook_;
  std::optional<OverviewInput> overviewIn_;
  int rebuilds_ = 0;
  std::unique_ptr<app::SelectedValue<int>> mask_;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  DeckStripHeader* header_ = nullptr;
  app::WaveformOverview* overview_ = nullptr;
  OverviewCueOverlay* cueOverlay_ = nullptr;
  app::DeckWaveformBuilder* builder_ = nullptr;
  AiActionsLane* aiLane_ = nullptr;
  DeckTransportBlock* transport_ = nullptr;
  QWidget* fxRow_ = nullptr;
  std::array<DeckKey*, 3> fxKeys_{};
  DeckQuickStemBay* stemBay_ = nullptr;
  DeckPerformancePads* pads_ = nullptr;
};

}  // namespace kavrel::widgets
