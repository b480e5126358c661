#pragma once
// The markings over one lane of the stacked stage: phrase bands and bar markers, the beat grid,
// the active loop, cues, the AI transition curve with the mix point line, and lyric words, all on
// the lane's own time axis. Computed into a table first (so the geometry can be checked without
// painting), then painted.

#include <QRgb>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "controller/kavrel_controller.h"
#include "waveform/waveform_mapping.h"

class QPainter;
class QSizeF;

namespace kavrel::app {

struct LaneOverlayInputs {
  std::set<KavrelOverlay> overlays;
  bool daylight = false;
  bool mixPointLinkArmed = false;
  double mixTime = 16;  // max(deck A's duration × 0.72, 16)
  double duration = 0;
  double bpm = 0;
  double position = 0;
  KavrelLoopRegion loop;
  std::vector<double> cues;
  QString trackKey;  // the track by identity: its id and file
  std::vector<TrackSection> sections;
  std::vector<TimedLyricWord> words;
  bool lyricWordsShown = false;  // karaoke vocal mute
  WaveformView view{TransportShade::paused, WaveformStyle::spectral3, 0, 8};

  static LaneOverlayInputs from(KavrelController& controller, const KavrelDeckState& deck, const KavrelTrack& track,
                                const WaveformView& view);
};

struct LaneOverlayTable {
  struct Band {
    double a, b;
    QRgb colour;
    QString label;
    bool labelled;
  };
  struct BarMark {
    int bar;
    double x;
    bool labelled;
  };
  struct Tick {
    int beat;
    double x;
    bool top;  // a bar start: at the top; other beats at the bottom
  };
  struct CueMark {
    double x;
    QRgb colour;
  };
  struct Word {
    QString text;
    double x;
    double width;
    bool active;
  };
  std::vector<Band> bands;
  std::vector<BarMark> bars;
  std::vector<Tick> ticks;
  std::optional<std::pair<double, double>> loop;
  std::vector<CueMark> cues;
  // Start, two controls and end of the AI transition curve; none when the overlay is off.
  std::optional<std::array<std::pair<double, double>, 4>> curve;
  std::optional<double> mixLine;
  std::vector<Word> words;
  bool empty() const {
    return bands.empty() && bars.empty() && ticks.empty() && !loop && cues.empty() && !curve && !mixLine && words.empty();
  }
};

// Width in pixels of a lyric word as painted (8.5 pt Plex Sans); `active` words are bolder.
using LyricWidthFn = std::function<double(const QString& text, bool active)>;

LaneOverlayTable computeLaneOverlays(const LaneOverlayInputs& in, double width, double height,
                                     const LyricWidthFn& measure = {});

// The stem colours used for cues, by position, for the dark or light theme.
const std::array<QRgb, 6>& laneStemColours(bool daylight);

class LaneOverlayPainter {
 public:
  explicit LaneOverlayPainter(LaneOverlayInputs inputs);
  // A hash of everything that changes the picture except the position and the playhead fraction.
  std::size_t signature() const { return signature_; }
  bool shouldRepaint(const LaneOverlayPainter& old) const { return old.signature_ != signature_; }
  const LaneOverlayInputs& inputs() const { return in_; }
  void paint(QPainter& painter, QSizeF size) const;

 private:
  LaneOverlayInputs in_;
  std::size_t signature_;
};

}  // namespace kavrel::app
