/*
 * Places a waveform lane's overlays (phrase bands, bar numbers, beat ticks, loop, cues, transition
 * curve and lyric words) and paints them. LaneOverlayInputs::from() gathers a snapshot from the
 * controller, the deck, the track and the view; LaneOverlayPainter keeps it and hashes part of it
 * into a signature when constructed. Each paint() passes the snapshot to computeLaneOverlays(),
 * which turns times into pixels and leaves out what does not fit, and then draws the resulting
 * table. Placement rules therefore belong in the compute step, and colours and stacking order
 * mostly in paint().
 */
#include "widgets/waveform/lane_overlays.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>

#include "design/kavrel_design.h"
#include "widgets/waveform/waveform_lane.h"

namespace kavrel::app {

namespace {

constexpr int kOverlayMaxBeat = 2000;
constexpr int kOverlayBarNumbers[] = {1, 5, 9, 17, 33};

// The shifted seed makes the result depend on order, so the same values mixed in another order
// normally give another hash.
std::size_t overlayHashMix(std::size_t seed, std::size_t v) { return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }
std::size_t overlayHashOf(double v) { return std::hash<double>{}(v); }

// Labels match exactly and in capitals; any other label, "Drop" included, gets the last colour.
QRgb phraseColourFor(const QString& label) {
  if (label == QLatin1String("INTRO")) return 0xFF4A9EFF;
  if (label == QLatin1String("VERSE") || label == QLatin1String("BUILD")) return 0xFFE8A33D;
  if (label == QLatin1String("DROP")) return 0xFFE06D44;
  return 0xFF4BB884;
}

QColor overlayColour(QRgb rgb, double opacity) {
  QColor c = QColor::fromRgba(rgb);
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

QFont overlayMonoFont(int weight) {
  QFont f;
  f.setFamilies({QStringLiteral("IBM Plex Mono"), QStringLiteral("monospace")});
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(8);  // 7.5 rounded: Qt sizes fonts in whole pixels
  f.setWeight(static_cast<QFont::Weight>(weight));
  f.setFixedPitch(true);
  return f;
}

QFont lyricFont(bool active) {
  QFont f;
  f.setFamilies({QStringLiteral("IBM Plex Sans"), QStringLiteral("sans-serif")});
  f.setPixelSize(9);  // 8.5 rounded
  f.setWeight(static_cast<QFont::Weight>(active ? 800 : 600));
  return f;
}

// The cap of 90 px is the width at which paint() elides the word, so the box and the spacing fit
// the shortened text.
double lyricWidth(const QString& text, bool active) {
  return std::min(90.0, QFontMetricsF(lyricFont(active)).horizontalAdvance(text));
}

}  // namespace

// The tables are static, so the returned reference stays valid.
const std::array<QRgb, 6>& laneStemColours(bool daylight) {
  static const std::array<QRgb, 6> dark{0xFFF0E7A9, 0xFF7E8796, 0xFF7CA7E3, 0xFF99C3AD, 0xFF96A486, 0xFFD8DBE2};
  static const std::array<QRgb, 6> light{0xFF675B12, 0xFF5D788D, 0xFF3B5993, 0xFF33483E, 0xFF6B2E02, 0xFF555F69};
  return daylight ? light : dark;
}

LaneOverlayInputs LaneOverlayInputs::from(KavrelController& controller, const KavrelDeckState& deck,
                                          const KavrelTrack& track, const WaveformView& view) {
  const KavrelControllerState& s = controller.state();
  WaveformViewsPort& port = waveformViewsOf(controller);
  LaneOverlayInputs in;
  in.overlays = s.overlays;
  in.daylight = s.daylightTheme;
  in.mixPointLinkArmed = s.mixPointLinkArmed;
  const double aDuration = controller.deck(KavrelDeckId::a).durationS;
  // The mix point comes from deck a, whichever deck this lane shows: 72 % of its duration but at
  // least 16 s. A 300 s track gives 216 s; a 20 s track gives 14.4, raised to 16, and a duration
  // that is not finite also ends at 16.
  in.mixTime = std::max((std::isfinite(aDuration) ? aDuration : 0.0) * 0.72, 16.0);
  in.duration = deck.durationS;
  in.bpm = deck.bpm;
  in.position = deck.positionS;
  in.loop = deck.loop;
  in.cues = track.cuePointsS;
  // The line break keeps id and path apart, so "ab" with "c" and "a" with "bc" give different
  // keys.
  in.trackKey = track.id + QLatin1Char('\n') + track.assetPath;
  in.sections = port.sectionsFor(track);
  in.words = port.lyricWordsFor(track);
  in.lyricWordsShown = s.karaokeVocalMute;
  in.view = view;
  return in;
}

LaneOverlayTable computeLaneOverlays(const LaneOverlayInputs& in, double w, double h, const LyricWidthFn& measure) {
  LaneOverlayTable t;
  // Written as negated comparisons so that NaN is turned away too, since every comparison with NaN
  // is false.
  if (!(w > 0) || !(h > 0) || !(in.duration > 0)) return t;
  const double center = in.view.centerSeconds(), span = in.view.seconds(), phi = in.view.playheadFraction();
  // The view's centre time lands at the playhead fraction of the width. With centre 60 s, span 8
  // s, fraction 0.5 and a width of 800, time 62 gives (0.25 + 0.5) * 800 = 600.
  const auto xOf = [&](double time) { return ((time - center) / span + phi) * w; };
  const auto on = [&](KavrelOverlay o) { return in.overlays.count(o) > 0; };
  // The floor of 40 also replaces a zero or non-finite tempo, so the divisions below are sound and
  // a beat lasts at most 1.5 s.
  const double bpm = std::max(std::isfinite(in.bpm) ? in.bpm : 0.0, 40.0);

  if (on(KavrelOverlay::phrase)) {
    for (const TrackSection& s : in.sections) {
      // Clamping cuts a section to its visible part. One wholly off the lane collapses to zero
      // width and is dropped with those of 12 px or less, and the label depends on the visible
      // width too.
      const double a = std::clamp(xOf(s.startS), 0.0, w), b = std::clamp(xOf(s.endS), 0.0, w);
      if (!(b > a + 12)) continue;
      t.bands.push_back({a, b, phraseColourFor(s.label), s.label, b - a > 52 && h >= 16});
    }
    for (int n : kOverlayBarNumbers) {
      // Bars have four beats and bar 1 starts at time zero: at 120 BPM bar 5 starts at 0.5 * 4 * 4
      // = 8 s. The 18 px kept free on the right leave room for the number.
      const double x = xOf(60.0 / bpm * 4 * (n - 1));
      if (x >= 4 && x <= w - 18) t.bars.push_back({n, x, h >= 28});
    }
  }
  if (on(KavrelOverlay::beatgrid)) {
    const double beat = 60.0 / bpm;
    // The time at the lane's left edge. At 120 BPM with centre 10 s, span 8 s and fraction 0.5 it
    // is 6 s, so beats 12 to 28 are visited. Ticks end at beat 2000, which is 1000 s at that
    // tempo.
    const double s0 = center - phi * span;
    const long long first = std::max(static_cast<long long>(std::floor(s0 / beat)), 0LL);
    const long long last = std::clamp(static_cast<long long>(std::ceil((s0 + span) / beat)), 0LL,
                                      static_cast<long long>(kOverlayMaxBeat));
    for (long long i = first; i <= last; ++i) {
      const double x = xOf(static_cast<double>(i) * beat);
      if (x >= 0 && x <= w) t.ticks.push_back({static_cast<int>(i), x, i % 4 == 0});
    }
  }
  if (on(KavrelOverlay::loop) && in.loop.active) {
    const double a = std::clamp(xOf(in.loop.startS), 0.0, w), b = std::clamp(xOf(in.loop.endS), 0.0, w);
    if (a < b) t.loop = std::make_pair(a, b);
  }
  if (on(KavrelOverlay::cue)) {
    const auto& colours = laneStemColours(in.daylight);
    for (std::size_t i = 0; i < in.cues.size(); ++i) {
      const double x = xOf(in.cues[i]);
      // The colour follows the cue's place in the full list, not among the visible ones, so it
      // stays the same while the lane scrolls; the seventh cue starts the colours again.
      if (x >= 0 && x <= w) t.cues.push_back({x, colours[i % 6]});
    }
  }
  if (on(KavrelOverlay::aiTransition)) {
    // The curve is fixed to the lane, rising from the middle near the bottom to 92 % of the width
    // near the top. Only the mix line follows track time.
    t.curve = std::array<std::pair<double, double>, 4>{
        {{0.5 * w, h - 4}, {0.647 * w, h - 4}, {0.773 * w, 6}, {0.92 * w, 6}}};
    if (in.mixPointLinkArmed) {
      const double x = xOf(in.mixTime);
      if (x >= 0 && x <= w) t.mixLine = x;
    }
  }
  if (in.lyricWordsShown && !in.words.empty() && h >= 34) {
    double lastRight = -1000;
    for (const TimedLyricWord& word : in.words) {
      const double x = xOf(word.startS);
      // Keeps words from overlapping, in list order. A word at 100 that is 40 wide sets lastRight
      // to 144, so the next one must start at 148 or later or it is skipped.
      if (x < -20 || x > w - 12 || x < lastRight + 4) continue;
      const bool active = word.startS <= in.position && in.position <= word.endS + 0.3;
      // A caller can supply its own measure; without one the lyric font is measured.
      const double width = measure ? measure(word.word, active) : lyricWidth(word.word, active);
      t.words.push_back({word.word, x, width, active});
      lastRight = x + width + 4;
    }
  }
  return t;
}

LaneOverlayPainter::LaneOverlayPainter(LaneOverlayInputs inputs) : in_(std::move(inputs)) {
  std::size_t h = 0;
  // The overlays are tested in a fixed order, so the hash does not depend on how the set iterates.
  for (KavrelOverlay o : {KavrelOverlay::beatgrid, KavrelOverlay::phrase, KavrelOverlay::cue, KavrelOverlay::loop,
                          KavrelOverlay::lyrics, KavrelOverlay::aiTransition})
    h = overlayHashMix(h, in_.overlays.count(o));
  h = overlayHashMix(h, in_.daylight);
  h = overlayHashMix(h, in_.mixPointLinkArmed);
  for (double v : {in_.mixTime, in_.duration, in_.bpm}) h = overlayHashMix(h, overlayHashOf(v));
  h = overlayHashMix(h, in_.loop.active);
  h = overlayHashMix(h, overlayHashOf(in_.loop.startS));
  h = overlayHashMix(h, overlayHashOf(in_.loop.endS));
  for (double c : in_.cues) h = overlayHashMix(h, overlayHashOf(c));
  h = overlayHashMix(h, qHash(in_.trackKey));
  h = overlayHashMix(h, overlayHashOf(in_.view.centerSeconds()));
  h = overlayHashMix(h, overlayHashOf(in_.view.seconds()));
  signature_ = h;
}

void LaneOverlayPainter::paint(QPainter& p, QSizeF size) const {
  const double w = size.width(), h = size.height();
  const LaneOverlayTable t = computeLaneOverlays(in_, w, h);
  if (t.empty()) return;
  p.save();
  p.setClipRect(QRectF(0, 0, w, h));
  p.setRenderHint(QPainter::Antialiasing);
  const QRgb mark = in_.daylight ? 0xFF000000 : 0xFFFFFFFF;
  for (const auto& band : t.bands) {
    p.fillRect(QRectF(band.a, 1, band.b - band.a, 3.5), overlayColour(band.colour, 0.78));
    if (band.labelled) {
      p.setFont(overlayMonoFont(700));
      p.setPen(overlayColour(band.colour, 0.88));
      // Text drawn at a point sits on its baseline, so adding the ascent puts the top of the label
      // at 5, just below the band.
      p.drawText(QPointF(band.a + 4, 5 + QFontMetricsF(p.font()).ascent()), band.label);
    }
  }
  for (const auto& bar : t.bars) {
    p.setPen(QPen(overlayColour(mark, 0.42), 1));
    p.drawLine(QPointF(bar.x, h - 12), QPointF(bar.x, h - 2));
    if (bar.labelled) {
      p.setFont(overlayMonoFont(600));
      p.setPen(overlayColour(mark, 0.68));
      p.drawText(QPointF(bar.x + 2, h - 11 + QFontMetricsF(p.font()).ascent()), QStringLiteral("B%1").arg(bar.bar));
    }
  }
  p.setPen(QPen(overlayColour(mark, 0.16), 1));
  for (const auto& tick : t.ticks) {
    if (tick.top)
      p.drawLine(QPointF(tick.x, 0), QPointF(tick.x, 11));
    else
      p.drawLine(QPointF(tick.x, h - 8), QPointF(tick.x, h));
  }
  // Drawn after the ticks and before the cues, so the loop tints the grid while the cue lines stay
  // clear on top.
  if (t.loop) p.fillRect(QRectF(t.loop->first, 0, t.loop->second - t.loop->first, h), overlayColour(0xFFE8A33D, 0.22));
  for (const auto& cue : t.cues) {
    p.setPen(QPen(overlayColour(cue.colour, 0.85), 1.5));
    p.drawLine(QPointF(cue.x, 0), QPointF(cue.x, h));
    QPainterPath flag;
    flag.moveTo(cue.x, 0);
    flag.lineTo(cue.x + 8, 4);
    flag.lineTo(cue.x, 8);
    flag.closeSubpath();
    p.fillPath(flag, QColor::fromRgba(cue.colour));
  }
  if (t.curve) {
    const auto& c = *t.curve;
    QPainterPath path(QPointF(c[0].first, c[0].second));
    path.cubicTo(QPointF(c[1].first, c[1].second), QPointF(c[2].first, c[2].second), QPointF(c[3].first, c[3].second));
    p.setPen(QPen(overlayColour(0xFF4BB884, 0.78), 1.6));
    // drawPath() also fills with the current brush, so a brush left by the caller would fill the
    // area under the curve.
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
  }
  if (t.mixLine) p.fillRect(QRectF(*t.mixLine - 1, 0, 2, h), QColor::fromRgba(0xFFE8A33D));
  for (const auto& word : t.words) {
    // Must be the font the width was measured with; the active word is heavier and so wider.
    const QFont font = lyricFont(word.active);
    const QFontMetricsF metrics(font);
    const double textHeight = metrics.height();
    const QRgb box = in_.daylight ? 0xFFFFFFFF : 0xFF000000;
    p.setPen(Qt::NoPen);
    p.setBrush(overlayColour(box, word.active ? 0.82 : 0.52));
    p.drawRoundedRect(QRectF(word.x - 2, 2, word.width + 4, textHeight + 2), 3, 3);
    p.setFont(font);
    p.setPen(word.active ? QColor::fromRgba(0xFFE8A33D)
                         : (in_.daylight ? QColor::fromRgba(0xFF141619) : overlayColour(0xFFFFFFFF, 0.85)));
    p.drawText(QRectF(word.x, 3, word.width, textHeight), Qt::AlignLeft | Qt::AlignTop,
               metrics.elidedText(word.text, Qt::ElideRight, 90));
  }
  p.restore();
}

}  // namespace kavrel::app
