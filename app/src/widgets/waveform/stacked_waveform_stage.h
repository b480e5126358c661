#pragma once
// The band of scrolling waveforms at the top of the workspace: one lane per visible deck (C, A, B,
// D in four-deck mode, else A, B) with its overlays and name plate, the ribbon of style, overlay,
// stem, mix link, beat and zoom keys above them, one gesture layer over all lanes (scrub, zoom,
// hover readout), and the split handle below the stage.

#include <QAbstractButton>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

#include "controller/kavrel_controller.h"
#include "widgets/waveform/lane_overlays.h"
#include "widgets/waveform/waveform_lane.h"

class QHBoxLayout;
class QVBoxLayout;

namespace kavrel::app {

QString overlayLabel(KavrelOverlay overlay);
QString waveformStyleLabel(KavrelWaveformStyle style);

// "Lyrics: …" for the first visible deck at its position.
QString activeLyricText(const std::vector<TimedLyricWord>& words, double position, bool hasTrack);

// A small key of the ribbon: a label, optionally a state dot; announced as a (toggle) button.
class StageRibbonKey : public QAbstractButton {
  Q_OBJECT
 public:
  StageRibbonKey(const QString& label, double height, bool dot, QWidget* parent = nullptr);
  void setActive(std::optional<bool> active);
  std::optional<bool> active() const { return active_; }
  void setLabel(const QString& label);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double height_;
  bool dot_;
  std::optional<bool> active_;
};

// The lane of one deck: its waveform and, over it, the overlays and the name plate. Takes no
// pointer input (the gesture layer gets every event).
class StageLane : public QWidget {
  Q_OBJECT
 public:
  StageLane(KavrelController& controller, KavrelDeckId deck, bool compact, QWidget* parent = nullptr);
  KavrelDeckId deck() const { return deck_; }
  DeckWaveformLane& waveform() { return *waveform_; }
  // The painter of the overlays shown now (none without a ready waveform).
  const std::optional<LaneOverlayPainter>& overlayPainter() const;
  // The plate's texts: "Deck X" and, with a track on a wide stage, "title · 128.00".
  std::pair<QString, std::optional<QString>> plateText() const;
  void setCompact(bool compact);
  // The overlay and plate from the controller and the lane's builder.
  void refreshOverlay();
  // The overlay and the waveform both (for inputs the builder does not watch).
  void refresh();
  int overlayPaints() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  KavrelController& controller_;
  KavrelDeckId deck_;
  bool compact_;
  DeckWaveformLane* waveform_;
  class Overlay;
  Overlay* overlay_;
};

// The single input layer over all lanes.
class WaveformGestureLayer : public QWidget {
  Q_OBJECT
 public:
  WaveformGestureLayer(KavrelController& controller, QWidget* parent = nullptr);
  void setDecks(std::vector<KavrelDeckId> decks) { decks_ = std::move(decks); }
  const std::vector<KavrelDeckId>& decks() const { return decks_; }
  // The deck of the lane at height y (bands of equal height, clamped to the first and last).
  std::optional<KavrelDeckId> deckAt(double y) const;
  bool zooming() const { return zooming_; }
  std::optional<KavrelDeckId> hoverDeck() const { return hoverDeck_; }
  // The hover readout's text ("Deck B · DROP · 1:05") and line x, or none.
  std::optional<QString> hoverText() const;

 protected:
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void pointerDown(int id, QPointF p);
  void pointerMove(int id, QPointF p);
  void pointerUp(int id);
  void dragStart(QPointF p);
  void dragUpdate(QPointF q);
  void trackpadUpdate(double scale);
  void onHover(QPointF p);
  void clearHover();
  void refreshHover();
  double touchDistance() const;

  KavrelController& controller_;
  std::vector<KavrelDeckId> decks_;
  std::vector<std::pair<int, QPointF>> pointers_;  // in insertion order
  std::optional<double> pinchDistance_;
  double lastScale_ = 1;
  double nativeScale_ = 1;
  bool zooming_ = false;
  std::optional<KavrelDeckId> dragDeck_;
  QPointF dragOrigin_;
  double dragStartSeconds_ = 0;
  bool scrubbing_ = false;
  std::optional<int> dragPointer_;
  std::optional<QPointF> hoverPosition_;
  std::optional<KavrelDeckId> hoverDeck_;
  class HoverOverlay;
  HoverOverlay* hover_;
};

class StackedWaveformStage : public QWidget {
  Q_OBJECT
 public:
  StackedWaveformStage(KavrelController& controller, double availableHeight, bool compact,
                       double maxHeight = std::numeric_limits<double>::infinity(), QWidget* parent = nullptr);

  // The stage height for a fraction of the available height.
  static double heightFor(double fraction, double availableHeight, bool compact, double maxHeight);
  // The smallest height that shows n lanes: (n − 1) + 34 + n × one text line of a lane.
  static double minHeightFor(const QWidget* context, int lanes);
  static double laneLine(const QWidget* context);

  void setAvailableHeight(double availableHeight, double maxHeight = std::numeric_limits<double>::infinity());
  std::vector<StageLane*> lanes() const;
  WaveformGestureLayer& gestures() { return *gestures_; }
  StageRibbonKey* overlayKey(KavrelOverlay overlay) const;
  QString lyricLine() const;
  bool lyricLineShown() const;
  int beatBox() const;  // the lit box of the beat indicator (0..3)

 private:
  void rebuild();
  void rebuildRibbon();

  KavrelController& controller_;
  double available_;
  bool compact_;
  double maxHeight_;
  QVBoxLayout* column_ = nullptr;
  WaveformGestureLayer* gestures_ = nullptr;
  std::map<KavrelDeckId, StageLane*> lanes_;
  std::vector<KavrelDeckId> order_;
  std::vector<QWidget*> dividers_;
  std::map<KavrelWaveformStyle, StageRibbonKey*> styleKeys_;
  std::map<KavrelOverlay, StageRibbonKey*> overlayKeys_;
  StageRibbonKey* stemsKey_ = nullptr;
  StageRibbonKey* mixLinkKey_ = nullptr;
  class LyricLine;
  class BeatIndicator;
  LyricLine* lyric_ = nullptr;
  QWidget* lyricGap_ = nullptr;
  BeatIndicator* beat_ = nullptr;
};

// The drag handle below the stage: moves the controller's waveform height fraction (0.14..0.4).
class WaveformSplitHandle : public QWidget {
  Q_OBJECT
 public:
  WaveformSplitHandle(KavrelController& controller, double availableHeight, double maxStageHeight, double height,
                      QWidget* parent = nullptr);
  void setLimits(double availableHeight, double maxStageHeight);
  // Applies one vertical drag step of dy pixels.
  void dragBy(double dy);
  QSizeF gripSize() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  KavrelController& controller_;
  double available_;
  double maxStage_;
  double lastY_ = 0;
};

}  // namespace kavrel::app
