#pragma once
// The remix lab page: the producer bar (groove templates, remix tempo, one-click stem house remix
// bounce, mastering readout), four live capture slots, the eight-cell phrase slicer, the X/Y
// effect pad and deck A's four stem strips with gain, mute and solo.

#include <QColor>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <array>

class QPainter;

namespace kavrel::app {
class KavrelController;
struct KavrelControllerState;
class LayerWaveformStrip;
}

namespace kavrel::widgets {

class DeckKey;
class SectionPanel;
class SectionText;
class StudioLiveToolsPort;

// Paints the X/Y pad: a 4 × 4 grid, the crosshair and puck at the pad position, the label.
struct XyFxPadPainter {
  double x = 0.5;
  double y = 0.5;
  bool active = false;
  QString label;
  QColor deckA, deckB, deckC, border;

  void paint(QPainter& painter, QSizeF size) const;
  // True when any of the eight values differs from `old`'s.
  bool shouldRepaint(const XyFxPadPainter& old) const { return !(*this == old); }
  // Where the puck is drawn: x and y kept 5 % away from the edges, y growing upwards.
  QPointF puckCentre(QSizeF size) const;
  bool operator==(const XyFxPadPainter&) const = default;
};

// "MASTER " + loudness + " · TP " + true peak + " · GR " + reduction. Without telemetry the
// loudness is "–": no reading is shown as if it were measured.
QString masteringReadoutText(const app::KavrelControllerState& state, double gainReductionDb, bool hasTelemetry);

// Stem `role` (one of the first four) of deck A is soloed: it plays and the other three are muted.
bool isDeckAStemSoloed(const app::KavrelController& controller, int role);
// Solo of deck A's stem `role` among the first four: un-mutes all when it is already soloed,
// otherwise mutes the other three and un-mutes it, each through the controller's mute toggle.
void toggleDeckAStemSolo(app::KavrelController& controller, int role);

// The pad surface: drags send the position to the controller; a release leaves the pad idle.
class XyFxPadSurface : public QWidget {
  Q_OBJECT
 public:
  explicit XyFxPadSurface(app::KavrelController& controller, QWidget* parent = nullptr);
  XyFxPadPainter painter() const;
  // The painters that differed from the previous one and so repainted.
  int repaints() const { return repaints_; }
  void refresh();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void send(QPointF at);
  app::KavrelController& controller_;
  XyFxPadPainter last_;
  bool dragging_ = false;
  int repaints_ = 0;
};

class RemixLabView : public QWidget {
  Q_OBJECT
 public:
  explicit RemixLabView(app::KavrelController& controller, QWidget* parent = nullptr);
  app::LayerWaveformStrip* stemStrip(int role) const { return strips_[static_cast<std::size_t>(role)]; }

 private slots:
  void refresh();
  void refreshProducerBar();

 private:
  app::KavrelController& controller_;
  StudioLiveToolsPort& services_;
  SectionText* title_ = nullptr;
  SectionPanel* producer_ = nullptr;
  std::array<DeckKey*, 4> templates_{};
  DeckKey* bpmDown_ = nullptr;
  DeckKey* bpmUp_ = nullptr;
  DeckKey* bounce_ = nullptr;
  SectionText* bpmText_ = nullptr;
  SectionText* mastering_ = nullptr;
  SectionText* status_ = nullptr;
  QWidget* perform_ = nullptr;
  QWidget* captureBlock_ = nullptr;
  SectionText* captureHeading_ = nullptr;
  SectionText* slicerHeading_ = nullptr;
  std::array<DeckKey*, 4> slots_{};
  std::array<DeckKey*, 8> slices_{};
  XyFxPadSurface* pad_ = nullptr;
  std::array<app::LayerWaveformStrip*, 4> strips_{};
};

}  // namespace kavrel::widgets
