/*
 * Draws the mashup project as a row of pills, a time ruler and one card per clip, all rebuilt from
 * the mashup service whenever it signals a change. The canvas holds no project data of its own: a
 * press calls the service with a clip id or a new value, and the canvas redraws when the signal
 * comes back. Each pass works out one project length and uses it for the ruler and for the clip
 * bars, so both share a time scale. The static rules hold the arithmetic and the texts apart from
 * the widgets.
 */
#include "widgets/layouts/studio_mashup_canvas.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "copilot/studio/studio_mashup_service.h"
#include "design/kavrel_design.h"
#include "theme/camelot_wheel.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/layouts/studio_kit.h"
#include "widgets/workspace/workspace_parts.h"

namespace kavrel::widgets {

namespace {

using app::MashupCanvasClip;
using app::StudioMashupService;

// Dart-style rounding: halves away from zero.
long long nearest(double v) { return std::isfinite(v) ? std::llround(v) : 0; }

// The clip's span on the project line, drawn in the key colour.
class MashupPositionBar : public QWidget {
 public:
  // Copies what it paints instead of keeping the clip, because the clip list is local to rebuild
  // and is gone before the first paint.
  MashupPositionBar(const MashupCanvasClip& clip, double lengthS, double zoom, QColor colour, QWidget* parent)
      : QWidget(parent), startS_(clip.startS), durationS_(clip.durationS), lengthS_(lengthS), zoom_(zoom), colour_(colour),
        text_(StudioMashupCanvas::barText(clip)) {
    setFixedHeight(18);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The span is worked out at paint time because it depends on the bar's current width, so a
    // resize needs no rebuild.
    const auto [left, width] = StudioMashupCanvas::positionBar(startS_, durationS_, lengthS_, zoom_, this->width());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel offset puts the one-pixel outline on whole pixels. The width is held at zero
    // or more for a bar too narrow to draw.
    const QRectF box(left + 0.5, 0.5, std::max(0.0, width - 1), height() - 1.0);
    p.setPen(QPen(withOpacity(colour_, 0.78), 1));
    p.setBrush(withOpacity(colour_, 0.22));
    p.drawRoundedRect(box, 4, 4);
    const QFont font = studioMono(7.5, QFont::Bold);
    p.setFont(font);
    p.setPen(colour_);
    const QRectF textBox = box.adjusted(5, 0, -5, 0);
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(font).elidedText(text_, Qt::ElideRight, std::max(0.0, textBox.width())));
  }

 private:
  double startS_, durationS_, lengthS_, zoom_;
  QColor colour_;
  QString text_;
};

// A stem's bar: its colour at 25 % outlined at 80 %, or the neutral outline colour while muted.
class MashupStemBar : public QWidget {
 public:
  MashupStemBar(QColor colour, bool muted, QColor neutral, QWidget* parent)
      : QWidget(parent), colour_(colour), muted_(muted), neutral_(neutral) {
    setFixedHeight(14);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel of inset keeps the outline within the widget instead of clipping it at the
    // edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (muted_) {
      p.setPen(QPen(neutral_, 0.8));
      p.setBrush(withOpacity(neutral_, 0.22));
    } else {
      p.setPen(QPen(withOpacity(colour_, 0.8), 0.8));
      p.setBrush(withOpacity(colour_, 0.25));
    }
    p.drawRoundedRect(box, 3, 3);
  }

 private:
  QColor colour_;
  bool muted_;
  QColor neutral_;
};

}  // namespace

// ---- Rules ----

double StudioMashupCanvas::projectLength(const std::vector<MashupCanvasClip>& clips) {
  // Starting at 60 seconds gives an empty project a ruler and keeps the length above zero, which
  // positionBar divides by. Ends that are not finite are skipped; clips ending at 45 and 200 give
  // 200.
  double end = 60;
  for (const MashupCanvasClip& c : clips) {
    const double e = c.startS + c.durationS;
    if (std::isfinite(e)) end = std::max(end, e);
  }
  return end;
}

// Six labels stand at fifths of the length, each with its time and its bar, counted from 1 in
// four-beat bars. At 200 seconds and 120 BPM the second label is at 40 seconds, which is 80 beats
// or 20 full bars, so it reads "0:40  |21".
QStringList StudioMashupCanvas::rulerLabels(double lengthS, double masterBpm) {
  QStringList out;
  for (int k = 0; k <= 5; ++k) {
    const long long s = nearest(lengthS * k / 5);
    // The bar follows from the rounded second, so it matches the time printed beside it.
    const long long bar = nearest(static_cast<double>(s) * masterBpm / 60 / 4) + 1;
    out << QStringLiteral("%1:%2  |%3").arg(s / 60).arg(s % 60, 2, 10, QChar(u'0')).arg(bar);
  }
  return out;
}

// Works in fractions of the line and turns them into pixels last. Zoom stretches the width but
// does not move the start. A clip at 30 lasting 60 in a 200 second project, at zoom 1 on a line of
// 500, gives 0.15 and 0.3, so left 75 and width 150 unless kMinBarWidth is larger.
std::pair<double, double> StudioMashupCanvas::positionBar(double startS, double durationS, double lengthS, double zoom,
                                                          double lineWidth) {
  // Stopping the start at 0.72 leaves at least 0.28 of the line. The clamp below needs this,
  // because its lower bound of 0.24 must not exceed its upper bound.
  const double l = std::clamp(startS / lengthS, 0.0, 0.72);
  const double q = std::clamp(durationS / lengthS * zoom, 0.24, 1 - l);
  const double left = l * lineWidth;
  // The minimum width is applied before the cut at the line's end, so a widened bar still does not
  // run past it.
  const double width = std::min(std::max(q * lineWidth, kMinBarWidth), lineWidth - left);
  return {left, std::max(0.0, width)};
}

QString StudioMashupCanvas::tempoText(double bpm, double changePct) {
  return QString::number(bpm, 'f', 1) + QStringLiteral(" BPM (") + (changePct >= 0 ? QStringLiteral("+") : QString()) +
         QString::number(changePct, 'f', 1) + QStringLiteral("%)");
}

QString StudioMashupCanvas::barText(const MashupCanvasClip& clip) {
  // The end is rounded from the exact sum, not from the rounded start: 10.4 plus 20.3 gives "10s →
  // 31s".
  QString text = QString::number(nearest(clip.startS)) + QStringLiteral("s → ") +
                 QString::number(nearest(clip.startS + clip.durationS)) + QStringLiteral("s");
  if (clip.clipFx.contains(QStringLiteral("Echo"))) text += QStringLiteral(" · ECHO");
  return text;
}

// A factor of 1.25 reads "125%"; a factor that is not finite reads "0%".
QString StudioMashupCanvas::zoomText(double zoom) { return QString::number(nearest(zoom * 100)) + QStringLiteral("%"); }

// ---- Construction ----

StudioMashupCanvas::StudioMashupCanvas(app::KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("studio_mashup_canvas"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(4);
  // The signal is connected before the first build, and having this canvas as receiver ends the
  // connection when it is destroyed.
  connect(&StudioMashupService::of(controller_), &StudioMashupService::changed, this, &StudioMashupCanvas::rebuild);
  rebuild();
}

QWidget* StudioMashupCanvas::buildPillRow() {
  StudioMashupService& s = StudioMashupService::of(controller_);
  const StudioColours c = StudioColours::of(controller_.state().daylightTheme);
  // Made without a parent; adding it to the column in rebuild gives it one.
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("mashup_pill_row"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  fitSidewaysScroll(scroll, 25);
  auto* row = new QWidget;
  row->setAutoFillBackground(false);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(5);
  // The actions outlive this function, so they capture this pointer by value.
  StudioMashupService* sp = &s;
  // This helper captures locals by reference, which is sound only because it is called while the
  // row is being built.
  auto add = [&](const QString& key, const QString& icon, const QString& text, bool active, QColor accent,
                 std::function<void()> action) {
    h->addWidget(studioPlate(key, icon, text, StudioPlateLook::toggle(accent, active, c), std::move(action), row));
  };
  const bool playing = s.transportPlaying();
  add(QStringLiteral("mashup_transport_play"), playing ? QStringLiteral("❚❚") : QStringLiteral("▶"),
      playing ? QStringLiteral("PAUSE") : QStringLiteral("PLAY"), playing, c.amber, [sp] { sp->toggleTransportPlay(); });
  add(QStringLiteral("mashup_transport_loop"), QStringLiteral("⟳"), QStringLiteral("LOOP"), s.transportLooping(), c.deckA,
      [sp] { sp->toggleTransportLoop(); });
  // Passed as active each time, so this pill is highlighted whatever the sync state; it is an
  // action, not a switch.
  add(QStringLiteral("mashup_auto_sync_btn"), QStringLiteral("⇅"),
      QStringLiteral("SYNC ") + QString::number(nearest(s.masterBpm())) + QStringLiteral(" BPM · ") + s.masterKey(), true,
      c.deckC, [sp] { sp->syncAllClipsToMaster(); });
  // With nothing to undo or redo, the pill is drawn neutral and given an empty action.
  const bool undo = s.canUndo(), redo = s.canRedo();
  add(QStringLiteral("mashup_undo_btn"), QStringLiteral("↶"), QStringLiteral("UNDO"), undo, c.deckA,
      undo ? std::function<void()>([sp] { sp->undo(); }) : std::function<void()>());
  add(QStringLiteral("mashup_redo_btn"), QStringLiteral("↷"), QStringLiteral("REDO"), redo, c.deckA,
      redo ? std::function<void()>([sp] { sp->redo(); }) : std::function<void()>());
  // The zoom is read once, so both buttons step from the value shown between them: from 1 they ask
  // for 0.75 or 1.25. A changed zoom reaches them through the next rebuild.
  const double zoom = s.zoom();
  add(QStringLiteral("mashup_zoom_out_btn"), QString(), QStringLiteral("-"), false, c.deckA,
      [sp, zoom] { sp->setZoom(zoom - 0.25); });
  h->addWidget(studioLabel(zoomText(zoom), c.text, studioMono(8.5, QFont::Bold), row, QStringLiteral("mashup_zoom_readout")));
  add(QStringLiteral("mashup_zoom_in_btn"), QString(), QStringLiteral("+"), false, c.deckA,
      [sp, zoom] { sp->setZoom(zoom + 0.25); });
  struct Template {
    const char* key;
    const char* text;
    const char* project;
    const char* id;
  };
  // Each entry pairs the id that a press loads with the project name that marks its pill as
  // active. The two must stay in step: if a template's project name changes, its pill no longer
  // lights up.
  static constexpr std::array<Template, 3> kTemplates{{
      {"mashup_example_first_dance", "First Dance", "First Dance Mashup", "first_dance"},
      {"mashup_example_set_starter", "Set Starter (3T)", "3-Track Set Starter Opener", "set_starter"},
      {"mashup_example_event_opener", "Event Opener", "12m Event Show Opener", "event_opener"},
  }};
  for (const Template& t : kTemplates) {
    const QString id = QString::fromLatin1(t.id);
    add(QString::fromLatin1(t.key), QString(), QString::fromUtf8(t.text), s.projectName() == QLatin1String(t.project), c.amber,
        [sp, id] { sp->loadStarterMashupExample(id); });
  }
  // The stretch takes the spare width, so the pills stay together on the left.
  h->addStretch(1);
  scroll->setWidget(row);
  scroll->viewport()->setAutoFillBackground(false);
  return scroll;
}

// Builds one clip's card without a parent, which the list layout supplies. The length must be the
// same for every card in a pass, or the bars could not be compared with each other or with the
// ruler.
QWidget* StudioMashupCanvas::buildClipCard(const MashupCanvasClip& clip, double lengthS) {
  StudioMashupService& s = StudioMashupService::of(controller_);
  StudioMashupService* sp = &s;
  const bool daylight = controller_.state().daylightTheme;
  const StudioColours c = StudioColours::of(daylight);
  // The clip's own key sets the colour of the border, badge and position bar, even when the clip
  // is shifted to another key.
  const QColor keyColour = theme::CamelotWheel::colorFor(clip.camelotKey, daylight);
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("mashup_clip_lane_") + clip.trackId);
  // Naming the card in the selector keeps the border off the labels inside it, which are frames as
  // well.
  card->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 7px; background: transparent; }")
                          .arg(card->objectName(), withOpacity(keyColour, 0.55).name(QColor::HexArgb)));
  auto* v = new QVBoxLayout(card);
  v->setContentsMargins(7, 5, 7, 5);
  v->setSpacing(4);

  auto* line = new QHBoxLayout;
  line->setSpacing(5);
  // A shifted clip shows where it came from and the master key, as in "8A→9A"; an unshifted one
  // shows its own key alone.
  const QString keyText =
      clip.keyShiftSemitones != 0 ? clip.camelotKey + QStringLiteral("→") + s.masterKey() : clip.camelotKey;
  auto* badge = new StudioBadge(keyText, keyColour, theme::CamelotWheel::badgeBgFor(clip.camelotKey, daylight), keyColour,
                                0.9, card);
  badge->setObjectName(QStringLiteral("mashup_key_badge"));
  badge->setFont(studioMono(8, QFont::Bold));
  badge->setContentsMargins(5, 1, 5, 1);
  line->addWidget(badge);
  QLabel* title = studioLabel(QStringLiteral("L%1 · ").arg(clip.laneIndex + 1) + clip.artist + QStringLiteral(" — ") + clip.title,
                              c.text, studioMono(8.5, QFont::DemiBold), card, QStringLiteral("mashup_clip_title"));
  title->setMinimumWidth(40);
  // Ignoring the size hint stops a long title from widening the card; the label takes the room
  // that is left, but at least 40 pixels.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  line->addWidget(title, 1);
  line->addWidget(studioLabel(tempoText(clip.bpm, clip.bpmChangePct), c.muted, studioMono(8, QFont::DemiBold), card,
                              QStringLiteral("mashup_clip_tempo")));
  // Copied so that the actions stay valid after the clip list is gone. Object names use the track
  // id and would coincide for two clips of one track, so the actions go by the clip's id instead.
  const QString id = clip.id;
  // Small plates start from the common toggle look and then drop the idle fill, so an inactive one
  // shows only its outline and text.
  auto mini = [&](const QString& key, const QString& text, bool active, QColor accent, std::function<void()> action) {
    StudioPlateLook look = StudioPlateLook::toggle(accent, active, c, 20, 7.5);
    look.activeFill = 0.22;
    look.outlineWidth = 0.8;
    look.idleFill = Qt::transparent;
    return studioPlate(key, QString(), text, look, std::move(action), card);
  };
  line->addWidget(mini(QStringLiteral("mashup_stems_btn_") + clip.trackId,
                       clip.stemExpanded ? QStringLiteral("STEMS ON") : QStringLiteral("1-CLICK STEMS"), clip.stemExpanded,
                       c.amber, [sp, id] { sp->toggleClipStems(id); }));
  line->addWidget(mini(QStringLiteral("mashup_echo_btn_") + clip.trackId, QStringLiteral("ECHO"),
                       clip.clipFx.contains(QStringLiteral("Echo")), c.amber, [sp, id] { sp->toggleClipFx(id); }));
  line->addWidget(mini(QStringLiteral("mashup_loop_btn_") + clip.trackId, QStringLiteral("LOOP"), clip.loopEnabled, c.deckA,
                       [sp, id] { sp->toggleClipLoop(id); }));
  // The two nudges are plain presses with no state to show, so they are never highlighted; they
  // move the start by the same step in opposite directions.
  line->addWidget(mini(QStringLiteral("mashup_nudge_back_") + clip.trackId, QStringLiteral("◀"), false, c.deckA,
                       [sp, id] { sp->nudgeClipStart(id, -kNudgeS); }));
  line->addWidget(mini(QStringLiteral("mashup_nudge_on_") + clip.trackId, QStringLiteral("▶"), false, c.deckA,
                       [sp, id] { sp->nudgeClipStart(id, kNudgeS); }));
  v->addLayout(line);

  auto* bar = new MashupPositionBar(clip, lengthS, s.zoom(), keyColour, card);
  bar->setObjectName(QStringLiteral("mashup_position_bar_") + clip.trackId);
  v->addWidget(bar);

  // The lanes exist only while the clip is expanded; opening or closing them takes a rebuild, not
  // a change of visibility.
  if (clip.stemExpanded) {
    auto* lanes = new QWidget(card);
    lanes->setObjectName(QStringLiteral("mashup_stem_lanes_") + clip.trackId);
    auto* lv = new QVBoxLayout(lanes);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(3);
    const design::KavrelPalette& palette = daylight ? design::KavrelPalette::daylight() : design::KavrelPalette::obsidian();
    // The order matters: one index picks the name, the waveform colour, the mute flag and the stem
    // that a press toggles. Reordering this list alone would label the stems wrongly.
    static const std::array<const char*, 4> kStems{"DRUMS", "BASS", "INSTR", "VOCALS"};
    for (int k = 0; k < 4; ++k) {
      const QColor colour = QColor::fromRgba(palette.waveform.stemColors[static_cast<std::size_t>(k)]);
      const bool muted = clip.stemMuted[static_cast<std::size_t>(k)];
      auto* row = new QHBoxLayout;
      row->setSpacing(6);
      QLabel* name = studioLabel(QString::fromLatin1(kStems[static_cast<std::size_t>(k)]), muted ? c.muted : colour,
                                 studioMono(7.5, QFont::Bold), lanes);
      name->setFixedWidth(48);
      row->addWidget(name);
      row->addWidget(new MashupStemBar(colour, muted, c.border, lanes), 1);
      // Highlighted means audible, so the flag is inverted: a muted stem gets the neutral look and
      // the text "MUTED".
      StudioPlateLook look = StudioPlateLook::toggle(colour, !muted, c, 18, 7);
      look.activeFill = 0.22;
      look.outlineWidth = 0.8;
      look.idleFill = Qt::transparent;
      row->addWidget(studioPlate(QStringLiteral("mashup_stem_mute_%1_%2").arg(clip.trackId).arg(k),
                                 QString(), muted ? QStringLiteral("MUTED") : QStringLiteral("ON"), look,
                                 [sp, id, k] { sp->toggleClipStemMute(id, k); }, lanes));
      lv->addLayout(row);
    }
    v->addWidget(lanes);
  }
  return card;
}

void StudioMashupCanvas::rebuild() {
  // Deleting a layout item leaves its widget alive, so the widget is handed to retireView before
  // the item goes.
  while (QLayoutItem* item = column_->takeAt(0)) {
    retireView(item->widget());
    delete item;
  }
  ++rebuilds_;
  StudioMashupService& s = StudioMashupService::of(controller_);
  const StudioColours c = StudioColours::of(controller_.state().daylightTheme);
  // This local list must last until the cards are built, since buildClipCard takes its clips by
  // reference.
  const std::vector<MashupCanvasClip> clips = s.clips();
  const double lengthS = projectLength(clips);

  column_->addWidget(buildPillRow());

  auto* ruler = new QWidget(this);
  ruler->setObjectName(QStringLiteral("mashup_ruler"));
  ruler->setFixedHeight(20);
  auto* rh = new QHBoxLayout(ruler);
  rh->setContentsMargins(2, 0, 2, 0);
  const QStringList labels = rulerLabels(lengthS, s.masterBpm());
  for (int k = 0; k < labels.size(); ++k) {
    // Stretches go between labels only, so the first and last sit at the two ends of the ruler.
    if (k > 0) rh->addStretch(1);
    rh->addWidget(studioLabel(labels[k], c.muted, studioMono(7.5, QFont::DemiBold), ruler, QStringLiteral("mashup_ruler_label_%1").arg(k)));
  }
  column_->addWidget(ruler);

  auto* area = new QScrollArea(this);
  area->setObjectName(QStringLiteral("mashup_clip_area"));
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setStyleSheet(QStringLiteral("QScrollArea#mashup_clip_area { border: 1px solid %1; border-radius: 8px; background: %2; }")
                          .arg(c.border.name(QColor::HexArgb), c.well.name(QColor::HexArgb)));
  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("mashup_clip_list"));
  auto* lv = new QVBoxLayout(list);
  lv->setContentsMargins(6, 6, 6, 6);
  lv->setSpacing(5);
  if (clips.empty()) {
    QLabel* empty = studioLabel(
        QStringLiteral("Open Mashup Canvas — pick a template above or add tracks from your library below."), c.muted,
        studioMono(9, QFont::DemiBold), list, QStringLiteral("mashup_empty_text"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setWordWrap(true);
    lv->addWidget(empty, 1);
  } else {
    // The stretch after the cards keeps a short list at the top instead of spreading it over the
    // height.
    for (const MashupCanvasClip& clip : clips) lv->addWidget(buildClipCard(clip, lengthS));
    lv->addStretch(1);
  }
  area->setWidget(list);
  // Must follow setWidget, which switches the widget's background fill on. Left on, the list would
  // cover the well colour set on the area; the viewport is cleared for the same reason.
  list->setAutoFillBackground(false);
  area->viewport()->setAutoFillBackground(false);
  // The clip area alone has a stretch factor, so extra height goes to it and not to the pills or
  // the ruler.
  column_->addWidget(area, 1);
}

}  // namespace kavrel::widgets
