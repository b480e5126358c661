/*
 * Turns a deck's live state into a painted waveform lane. A builder watches the transport, the
 * controller and the track's waveform state; on a change the lane reads one record from it,
 * derives a view and a label, and passes them to setContent, which schedules a repaint if
 * something differs. Painting runs through QPainter or, if the GPU switch was on at construction,
 * through an OpenGL surface with a decor layer above it, and both routes use the same paint spec.
 * Listening follows the show and hide events. The section and clock helpers at the end depend only
 * on their arguments.
 */
#include "widgets/waveform/waveform_lane.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "autodj/setplan/auto_cue_generator.h"
#include "copilot/extensions/phase12_controller_ext.h"
#include "design/kavrel_design.h"
#include "widgets/waveform/waveform_gl_surface.h"

namespace kavrel::app {

double playheadSecondsOf(const TransportTelemetry& transport) {
  // A NaN or infinite reading falls through to the next choice, so the view arithmetic always gets
  // a finite playhead.
  if (transport.heardPlayheadS.hasValue() && std::isfinite(transport.heardPlayheadS.value()))
    return transport.heardPlayheadS.value();
  if (std::isfinite(transport.playheadS)) return transport.playheadS;
  return 0;
}

namespace {

// The views' services of one controller, a child of it (found by its name): the record's own
// sections in start order and its own timed words, the automatic cues, and the separated stems of
// the controller's extensions.
class TrackWaveformViews final : public QObject, public WaveformViewsPort {
 public:
  static constexpr const char* kName = "kavrel_waveform_views";
  explicit TrackWaveformViews(KavrelController& controller) : QObject(&controller), controller_(controller) {
    setObjectName(QLatin1String(kName));
  }

  std::vector<TrackSection> sectionsFor(const KavrelTrack& track) override {
    // Sorts a copy, leaving the track as it was; the stable sort keeps sections with equal starts
    // in their recorded order.
    std::vector<TrackSection> sections = track.sections;
    std::stable_sort(sections.begin(), sections.end(),
                     [](const TrackSection& a, const TrackSection& b) { return a.startS < b.startS; });
    return sections;
  }
  std::vector<TrackSection> sectionsForDisplay(const KavrelTrack& track) override {
    return AutoCueGenerator::sectionsForDisplay(track);
  }
  std::vector<TimedLyricWord> lyricWordsFor(const KavrelTrack& track) override { return track.timedLyrics; }
  // The stem queries are the controller extensions' separated stems.
  bool hasSeparatedStemsOnDisk(const KavrelTrack* track) override {
    return KavrelPhase12ControllerExt::hasSeparatedStemsOnDisk(controller_, track);
  }
  bool isSeparatingStemsFor(const KavrelTrack* track) override {
    return KavrelPhase12ControllerExt::isSeparatingStemsFor(controller_, track);
  }
  std::optional<KavrelTrack> separatedStemWaveformTrackFor(const KavrelTrack& track, int stemRole) override {
    // The range check must precede the cast, since the role arrives as a plain int.
    if (stemRole < 0 || stemRole >= static_cast<int>(KavrelPhase12ControllerExt::stemRoles().size())) return std::nullopt;
    return KavrelPhase12ControllerExt::separatedStemWaveformTrackFor(controller_, track,
                                                                      static_cast<KavrelStemRole>(stemRole));
  }

 private:
  KavrelController& controller_;
};

WaveformTrack waveformTrackOf(const KavrelTrack& track) { return {track.id, track.assetPath}; }

}  // namespace

WaveformViewsPort& waveformViewsOf(KavrelController& controller) {
  if (const auto& port = controller.neighbours().waveformViews) return *port;
  if (auto* views = controller.findChild<TrackWaveformViews*>(QLatin1String(TrackWaveformViews::kName),
                                                             Qt::FindDirectChildrenOnly))
    return *views;
  // The constructor makes the controller its parent, which then owns it, and sets the name by
  // which the next call finds it.
  return *new TrackWaveformViews(controller);
}

// ---- DeckWaveformBuilder ----

DeckWaveformBuilder::DeckWaveformBuilder(KavrelController& controller, KavrelDeckId deck, QObject* parent)
    : QObject(parent), controller_(controller), deck_(deck) {}

// Samples the current values on each call, so it works whether or not listening is on.
DeckWaveformRecord DeckWaveformBuilder::read() const {
  const KavrelDeckState& d = controller_.shownDeck(deck_);
  const TransportTelemetry& transport = controller_.telemetryHub().transport(deckIndex(deck_)).value();
  DeckWaveformRecord r;
  r.playheadSeconds = playheadSecondsOf(transport);
  // Unloaded wins over playing: a deck without a loaded track is never shaded as playing, whatever
  // its transport says.
  r.shade = !d.isLoaded ? TransportShade::unloaded : transport.playing ? TransportShade::playing : TransportShade::paused;
  if (d.track) r.state = controller_.waveforms().stateFor(waveformTrackOf(*d.track)).value();
  return r;
}

void DeckWaveformBuilder::setListening(bool on) {
  // Repeated calls with the same value do nothing, so no signal gets connected twice.
  if (on == listening_) return;
  listening_ = on;
  if (!on) {
    disconnect(transport_);
    disconnect(controllerChanged_);
    disconnect(state_);
    // With the key gone, the next rewire treats the loaded track as new and connects to its state
    // again.
    trackKey_.reset();
    return;
  }
  transport_ = connect(&controller_.telemetryHub().transport(deckIndex(deck_)), &ValueNotifierBase::changed, this,
                       &DeckWaveformBuilder::changed);
  // A controller change may bring another track, so the state connection moves before the change
  // is announced.
  controllerChanged_ = connect(&controller_, &KavrelController::changed, this, [this] {
    rewire();
    emit changed();
  });
  rewire();
}

void DeckWaveformBuilder::rewire() {
  const auto& track = controller_.shownDeck(deck_).track;
  std::optional<QString> key;
  // The line break keeps the two parts apart: "ab" with "c" and "a" with "bc" give different keys.
  if (track) key = track->id + QLatin1Char('\n') + track->assetPath;
  // Nothing to do if the same track still has a live connection, or if there is still no track.
  if (key == trackKey_ && (state_ || !key)) return;
  disconnect(state_);
  state_ = {};
  trackKey_ = key;
  if (track)
    state_ = connect(&controller_.waveforms().stateFor(waveformTrackOf(*track)), &ValueNotifierBase::changed, this,
                     &DeckWaveformBuilder::changed);
}

// ---- Status line and label ----

void paintWaveformLabel(QPainter& painter, const QWidget* host, QSizeF size, const QString& text, bool centred,
                        double inset) {
  const design::KavrelDesignData d = design::KavrelDesign::of(host);
  design::KTextStyle style = d.text(design::text_tokens::micro, design::tokenColor(d.p().inkDim));
  style.letterSpacing = 0.0;
  const QFont font = style.font();
  const QFontMetricsF metrics(font);
  // Leaves 4 px of padding on each side of the text. At width 200 and inset 8 the text gets at
  // most 184 px, so the plate ends at 200. Narrow lanes clamp to 0.
  const double maxText = std::max(0.0, size.width() - inset - 8);
  const QString shown = metrics.elidedText(text, Qt::ElideRight, maxText);
  const double w = metrics.horizontalAdvance(shown) + 8, h = metrics.height();
  const double top = centred ? (size.height() - h) / 2 : 0;
  painter.fillRect(QRectF(inset, top, w, h), design::tokenColor(d.p().background));
  painter.setFont(font);
  painter.setPen(style.color);
  painter.drawText(QRectF(inset + 4, top, w - 4, h), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

void paintWaveformStatusLine(QPainter& painter, const QWidget* host, QSizeF size, const std::optional<QString>& message) {
  const design::KavrelDesignData d = design::KavrelDesign::of(host);
  painter.save();
  painter.setClipRect(QRectF(QPointF(0, 0), size));
  // The line goes first, so that the message's background plate then interrupts it.
  painter.fillRect(QRectF(0, std::floor(size.height() / 2), size.width(), 1), design::tokenColor(d.p().inkDim));
  if (message) paintWaveformLabel(painter, host, size, *message, true);
  painter.restore();
}

// ---- KavrelWaveformView ----

WaveformDecorLayer::WaveformDecorLayer(std::function<void(QPainter&, QSizeF)> paint, QWidget* parent)
    : QWidget(parent), paint_(std::move(paint)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Keeps Qt from filling a background, which would hide the surface below.
  setAttribute(Qt::WA_NoSystemBackground);
}

void WaveformDecorLayer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint_(painter, size());
}

KavrelWaveformView::KavrelWaveformView(KavrelDeckId deck, QWidget* parent) : QWidget(parent), deck_(deck) {
  setAccessibleName(QStringLiteral("Deck ") + deckLetter(deck) + QStringLiteral(" waveform"));
  // Qt no longer erases the widget before a paint, so painting has to cover the whole area.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The switch is read once here; a lane keeps its painting route for life.
  if (waveformLanesUseGl()) {
    gl_ = new WaveformGlSurface(
        [this](QSizeF s) -> std::optional<WaveformPicture> {
          const WaveformPaintSpec spec = paintSpec();
          // Written as negated comparisons so that a NaN size is rejected along with zero and
          // negative ones.
          if (!spec.picture || !(s.width() > 0) || !(s.height() > 0)) return std::nullopt;
          return spec.picture(s);
        },
        design::tokenColor(design::KavrelDesign::of(this).p().background), this);
    // The edge, playhead and texts go on a transparent layer above the GPU surface.
    decor_ = new WaveformDecorLayer([this](QPainter& painter, QSizeF s) {
      paintWaveformDecor(painter, s, paintSpec());
      paintTexts(painter, s);
    }, this);
  }
}

void KavrelWaveformView::resizeEvent(QResizeEvent* event) {
  if (gl_) gl_->setGeometry(rect());
  if (decor_) {
    decor_->setGeometry(rect());
    // The decor must stay above the GPU surface, or the playhead and texts would be covered.
    decor_->raise();
  }
  QWidget::resizeEvent(event);
}

void KavrelWaveformView::setContent(const WaveformState& state, const WaveformView& view, double playheadSeconds,
                                    std::optional<QString> label) {
  // view_ is empty until the first call, so that call always goes through. The playhead is
  // compared exactly, so even a tiny move repaints.
  if (state == state_ && view_ && *view_ == view && playheadSeconds == playhead_ && label == label_) return;
  state_ = state;
  view_ = view;
  playhead_ = playheadSeconds;
  label_ = std::move(label);
  update();
  // The surface and the decor are widgets of their own and are scheduled separately from the lane.
  if (gl_) gl_->update();
  if (decor_) decor_->update();
}

std::optional<QString> KavrelWaveformView::shownText() const {
  // A status message takes precedence over the label, which appears only over ready data;
  // paintTexts follows the same order.
  if (auto message = state_.message()) return message;
  if (state_.kind == WaveformState::Kind::ready && state_.data && label_) return label_;
  return std::nullopt;
}

WaveformPaintSpec KavrelWaveformView::paintSpec() {
  const design::KavrelDesignData d = design::KavrelDesign::of(this);
  const design::KavrelPalette& p = d.p();
  // Indexed by deckIndex, so the order here has to match it.
  const QRgb deckColours[] = {p.deckA, p.deckB, p.deckC, p.deckD};
  WaveformPaintSpec spec;
  spec.background = design::tokenColor(p.background);
  spec.playheadColor = design::tokenColor(p.ink);
  spec.accent = design::tokenColor(deckColours[deckIndex(deck_)]);
  const bool hasData = state_.kind == WaveformState::Kind::ready && state_.data;
  if (view_) {
    const WaveformView view = *view_;
    if (hasData) {
      const WaveformPalette* palette = &waveformPaletteFor(p, view.style());
      const KwvfData* data = state_.data.get();
      // Captures this and a bare pointer into state_, so a spec is for immediate use and must not
      // be kept past the next setContent.
      spec.picture = [this, data, palette, view](QSizeF s) { return waveformLanePicture(cache_, *data, *palette, s, view); };
    }
    const double playhead = playhead_;
    spec.playheadX = [view, playhead](double width) -> std::optional<double> {
      // With centre 60, a span of 8 seconds, fraction 0.25 and width 800, a playhead at 62 lands
      // at (2 / 8 + 0.25) × 800 = 400. A playhead at the centre time lands at 200.
      return ((playhead - view.centerSeconds()) / view.seconds() + view.playheadFraction()) * width;
    };
  }
  return spec;
}

void KavrelWaveformView::paintTexts(QPainter& painter, QSizeF size) {
  const bool hasData = state_.kind == WaveformState::Kind::ready && state_.data;
  if (auto message = state_.message())
    paintWaveformStatusLine(painter, this, size, message);
  else if (hasData && label_)
    paintWaveformLabel(painter, this, size, *label_, false);
}

void KavrelWaveformView::paintEvent(QPaintEvent*) {
  // Counted before the early return, so paint events on the GPU route are included.
  ++paints_;
  if (gl_) return;  // the GPU surface paints the lane
  QPainter painter(this);
  paintWaveform(painter, size(), paintSpec());
  paintTexts(painter, size());
}

// ---- DeckWaveformLane ----

DeckWaveformLane::DeckWaveformLane(KavrelController& controller, KavrelDeckId deck, ViewFor viewFor, LabelFor labelFor,
                                   QWidget* parent)
    : KavrelWaveformView(deck, parent), builder_(controller, deck, this), viewFor_(std::move(viewFor)),
      labelFor_(std::move(labelFor)) {
  connect(&builder_, &DeckWaveformBuilder::changed, this, &DeckWaveformLane::refresh);
  // Fills in the content at once, since listening starts only when the lane is shown.
  refresh();
}

void DeckWaveformLane::refresh() {
  const DeckWaveformRecord r = builder_.read();
  setContent(r.state, viewFor_(r), r.playheadSeconds, labelFor_ ? labelFor_(r) : std::nullopt);
}

void DeckWaveformLane::showEvent(QShowEvent* event) {
  builder_.setListening(true);
  // Catches up on changes made while the lane was hidden, when no signal reached it.
  refresh();
  KavrelWaveformView::showEvent(event);
}

void DeckWaveformLane::hideEvent(QHideEvent* event) {
  builder_.setListening(false);
  KavrelWaveformView::hideEvent(event);
}

// ---- Track sections ----

std::optional<TrackSection> resolveTrackSectionAt(const std::vector<TrackSection>& sections, double seconds) {
  // Expects sections in start order, because the fallback below relies on the first and last
  // entries.
  if (sections.empty() || !std::isfinite(seconds)) return std::nullopt;
  const double s = std::max(seconds, 0.0);
  // The end is exclusive: with sections 16–48 and 48–96, a time of 48 belongs to the second.
  for (const TrackSection& section : sections)
    if (section.startS <= s && s < section.endS) return section;
  // For a time inside no section. With the same two sections, 100 gives the last and 5 gives the
  // first.
  return s >= sections.front().startS ? sections.back() : sections.front();
}

QString formatTrackSectionDisplayLabel(const QString& label) {
  const QString t = label.trimmed();
  if (t.isEmpty()) return QStringLiteral("SECTION");
  const QString upper = t.toUpper();
  if (upper == QLatin1String("BREAK")) return QStringLiteral("BREAKDOWN");
  // Skips the six characters of the prefix, so "Break 2" becomes "BREAKDOWN 2". "Breakdown"
  // matches neither test and is only put in upper case.
  if (upper.startsWith(QLatin1String("BREAK "))) return QStringLiteral("BREAKDOWN ") + upper.mid(6);
  return upper;
}

QRgb trackSectionAccentColor(const QString& label) {
  const QString t = label.trimmed().toUpper();
  // The first word found wins, so the order matters: "Pre-Chorus" gets the CHORUS colour because
  // that rule stands before PRE.
  static const std::pair<const char*, QRgb> rules[] = {{"DROP", 0xFFFB7185},  {"CHORUS", 0xFFE87956},
                                                       {"BUILD", 0xFFF59E0B}, {"PRE", 0xFFF59E0B},
                                                       {"BREAK", 0xFF818CF8}, {"BRIDGE", 0xFF818CF8},
                                                       {"VERSE", 0xFF34D399}, {"OUTRO", 0xFF94A3B8}};
  for (const auto& [word, colour] : rules)
    if (t.contains(QLatin1String(word))) return colour;
  return 0xFF60A5FA;
}

QString waveformClockText(double seconds) {
  // The test comes before the cast, as converting NaN or infinity to an integer is undefined.
  const long long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
  // 65.9 seconds gives "1:05". Minutes do not roll over into hours, so 3661 gives "61:01".
  return QString::number(s / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace kavrel::app
