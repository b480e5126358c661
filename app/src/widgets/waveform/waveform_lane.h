#pragma once
// The scrolling waveform lane of one deck, the builder that feeds it the deck's playhead, shade and
// waveform state, and the small status line and label painted over lanes.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include "controller/kavrel_controller.h"
#include "waveform/waveform_mesh.h"

namespace kavrel::app {

// The heard playhead when it is a present finite reading; else the playhead when finite; else 0.
double playheadSecondsOf(const TransportTelemetry& transport);

// The views' neighbour services: the controller's port, else the controller's own (the track's
// sections and timed words, the automatic cues and the separated stems), made on first use.
WaveformViewsPort& waveformViewsOf(KavrelController& controller);

struct DeckWaveformRecord {
  double playheadSeconds = 0;
  TransportShade shade = TransportShade::unloaded;
  WaveformState state;
};

// Listens to one deck's transport telemetry and waveform state while listening is on (a hidden
// view turns it off) and says `changed` on each change.
class DeckWaveformBuilder : public QObject {
  Q_OBJECT
 public:
  DeckWaveformBuilder(KavrelController& controller, KavrelDeckId deck, QObject* parent = nullptr);
  DeckWaveformRecord read() const;
  KavrelDeckId deck() const { return deck_; }
  void setListening(bool on);
  bool isListening() const { return listening_; }

 signals:
  void changed();

 private:
  void rewire();
  KavrelController& controller_;
  KavrelDeckId deck_;
  bool listening_ = false;
  QMetaObject::Connection transport_, controllerChanged_, state_;
  std::optional<QString> trackKey_;
};

// Paints a centre line (1 px at floor(h ÷ 2)) and, when given, a message at the centre left.
void paintWaveformStatusLine(QPainter& painter, const QWidget* host, QSizeF size, const std::optional<QString>& message);
// A one-line label on the background colour, `inset` from the left, at the top or the centre.
void paintWaveformLabel(QPainter& painter, const QWidget* host, QSizeF size, const QString& text, bool centred,
                        double inset = 8.0);

// A transparent layer that paints through a function (the lane's edge, playhead and texts over
// its GPU surface).
class WaveformDecorLayer : public QWidget {
  Q_OBJECT
 public:
  WaveformDecorLayer(std::function<void(QPainter&, QSizeF)> paint, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void(QPainter&, QSizeF)> paint_;
};

class KavrelWaveformView : public QWidget {
  Q_OBJECT
 public:
  KavrelWaveformView(KavrelDeckId deck, QWidget* parent = nullptr);
  // Repaints only when one of the painted values changed.
  void setContent(const WaveformState& state, const WaveformView& view, double playheadSeconds,
                  std::optional<QString> label = std::nullopt);
  const WaveformMeshCache& meshCache() const { return cache_; }
  const WaveformState& state() const { return state_; }
  const std::optional<WaveformView>& view() const { return view_; }
  double playheadSeconds() const { return playhead_; }
  // The text shown over the lane (a status message or the label), or none.
  std::optional<QString> shownText() const;
  int paintCount() const { return paints_; }
  // The GPU surface when lanes draw through OpenGL, else null.
  QWidget* glSurface() const { return gl_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  WaveformPaintSpec paintSpec();
  void paintTexts(QPainter& painter, QSizeF size);
  QWidget* gl_ = nullptr;
  QWidget* decor_ = nullptr;
  KavrelDeckId deck_;
  WaveformState state_;
  std::optional<WaveformView> view_;
  double playhead_ = 0;
  std::optional<QString> label_;
  WaveformMeshCache cache_;
  int paints_ = 0;
};

// A lane fed by its own builder: only the lane repaints on each telemetry frame, and a hidden lane
// stops listening.
class DeckWaveformLane : public KavrelWaveformView {
  Q_OBJECT
 public:
  using ViewFor = std::function<WaveformView(const DeckWaveformRecord&)>;
  using LabelFor = std::function<std::optional<QString>(const DeckWaveformRecord&)>;
  DeckWaveformLane(KavrelController& controller, KavrelDeckId deck, ViewFor viewFor, LabelFor labelFor = {},
                   QWidget* parent = nullptr);
  DeckWaveformBuilder& builder() { return builder_; }
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  DeckWaveformBuilder builder_;
  ViewFor viewFor_;
  LabelFor labelFor_;
};

// ---- Track sections ----
std::optional<TrackSection> resolveTrackSectionAt(const std::vector<TrackSection>& sections, double seconds);
QString formatTrackSectionDisplayLabel(const QString& label);
QRgb trackSectionAccentColor(const QString& label);
// m:ss of whole seconds (0 for anything not finite and above 0).
QString waveformClockText(double seconds);

}  // namespace kavrel::app
