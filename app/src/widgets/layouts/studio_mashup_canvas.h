#pragma once
// The mashup canvas: the transport, sync, undo, zoom and template pills, a time ruler numbered in
// bars of the master tempo, and one card per clip with its key, tempo, stems, echo, loop and start
// nudges, its position bar and, while expanded, its four stem lanes. Every state lives in the
// controller's mashup studio; the canvas rebuilds whenever the studio notifies.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <utility>

class QVBoxLayout;

namespace kavrel::app {
class KavrelController;
struct MashupCanvasClip;
}

namespace kavrel::widgets {

class StudioMashupCanvas : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kNudgeS = 4;
  static constexpr double kMinBarWidth = 56;

  explicit StudioMashupCanvas(app::KavrelController& controller, QWidget* parent = nullptr);

  // The project length: at least 60 s, else the latest clip end.
  static double projectLength(const std::vector<app::MashupCanvasClip>& clips);
  // The six ruler labels ("0:12  |7") over `lengthS` at `masterBpm`.
  static QStringList rulerLabels(double lengthS, double masterBpm);
  // Left edge and width of a clip's position bar on a line `lineWidth` wide.
  static std::pair<double, double> positionBar(double startS, double durationS, double lengthS, double zoom,
                                               double lineWidth);
  static QString tempoText(double bpm, double changePct);
  static QString barText(const app::MashupCanvasClip& clip);
  static QString zoomText(double zoom);

  int rebuildCount() const { return rebuilds_; }

 private:
  void rebuild();
  QWidget* buildPillRow();
  QWidget* buildClipCard(const app::MashupCanvasClip& clip, double lengthS);

  app::KavrelController& controller_;
  QVBoxLayout* column_ = nullptr;
  int rebuilds_ = 0;
};

}  // namespace kavrel::widgets
