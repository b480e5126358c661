/*
 * Builds a scrolling booth for touch: a card per shown deck, the mixer panel and either a header
 * or, on the desktop, the library and performance dock. Controller state is reduced to small keys
 * through app::select, and a changed key rebuilds only the part that depends on it. Values that
 * move often, such as slider positions, loudness and the crossfader, go into the existing widgets,
 * because a rebuild would replace a control while it is dragged. Pointers into a rebuilt part are
 * reset right after clearing, and the refresh methods return early while they are null.
 */
#include "widgets/layouts/touch_layout.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "crates/club_usb/club_usb_manager.h"
#include "design/k_pressable.h"
#include "design/kavrel_design.h"
#include "ffi/mixer_bindings.h"
#include "state/engine_session.h"
#include "state/mixer_controller.h"
#include "state/transport_session.h"
#include "theme/kavrel_theme.h"
#include "widgets/ai_actions/ai_actions_intensity_bar.h"
#include "widgets/ai_actions/ai_actions_lane.h"
#include "widgets/deck/jog_platter.h"
#include "widgets/deck/quantize_control.h"
#include "widgets/hardware/kavrel_crossfader.h"
#include "widgets/layouts/layout_kit.h"
#include "widgets/sections/section_parts.h"
#include "widgets/waveform/layer_waveform_strip.h"
#include "widgets/workspace/repaint_region.h"
#include "widgets/workspace/workspace_parts.h"

namespace kavrel::widgets {

using app::KavrelDeckId;
using app::KavrelEqMode;
using app::KavrelStemRole;

// Zero counts as positive, so 0 gives "+0.0dB"; -6 gives "-6.0dB", with the sign coming from the
// number formatting.
QString touchEqText(double db) {
  return (db >= 0 ? QStringLiteral("+") : QString()) + QString::number(db, 'f', 1) + QStringLiteral("dB");
}

// The ratio is turned into its distance from 1 in percent: 1.06 gives "+6.0%" and 0.92 gives
// "-8.0%".
QString touchPitchText(double ratio) {
  return (ratio >= 1 ? QStringLiteral("+") : QString()) + QString::number((ratio - 1) * 100, 'f', 1) + QStringLiteral("%");
}

// Compares tempos only, so a deck that happens to match the master is lit without a press of SYNC.
// With a master of 128, a 126 BPM track at ratio 1.0159 plays at about 128.003 and is lit; at
// 1.015 it plays at 127.89 and is not.
bool touchSyncLit(double bpm, double tempoRatio, double masterBpm) { return std::abs(bpm * tempoRatio - masterBpm) < 0.05; }

namespace {
constexpr int kTouchGap = 8;
}  // namespace

// The palette resolved to QColor for one theme. Cards index stems by stem role 0 to 3, and use the
// same entries again for ACAP (0), INST (1) and the four hot cues.
struct TouchColours {
  QColor panel, border, ink, muted;
  std::array<QColor, 6> stems;
  QColor deckC;
};

// Each build method resolves the colours anew and widgets keep what they were given, so a theme
// change shows only after a rebuild. That is why the keys carry the daylight flag.
TouchColours touchColours(bool daylight) {
  const design::KavrelPalette& p = layoutPalette(daylight);
  TouchColours c;
  c.panel = design::tokenColor(p.surface);
  c.border = design::tokenColor(p.outline);
  c.ink = design::tokenColor(p.ink);
  c.muted = design::tokenColor(p.inkDim);
  for (std::size_t i = 0; i < c.stems.size(); ++i) c.stems[i] = design::tokenColor(p.waveform.stemColors[i]);
  c.deckC = theme::KavrelTheme::deckColor(2, daylight);
  return c;
}

namespace {

// The round play key's face: a filled play or pause icon inside a ring.
class RoundPlayPlate : public QWidget {
 public:
  // Both values stay fixed for the plate's life; the card makes a new plate when its playing state
  // changes.
  RoundPlayPlate(bool playing, QColor colour) : playing_(playing), colour_(colour) { setFixedSize(40, 40); }
  QSize sizeHint() const override { return {40, 40}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 1 px inset leaves room for the 1.5 px ring, half of which lies outside the ellipse and
    // would be cut at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(colour_, 1.5));
    p.setBrush(withAlpha(colour_, 0.16));
    p.drawEllipse(box);
    p.setPen(Qt::NoPen);
    p.setBrush(colour_);
    const QPointF c = box.center();
    if (playing_) {
      p.drawRect(QRectF(c.x() - 6, c.y() - 7, 4, 14));
      p.drawRect(QRectF(c.x() + 2, c.y() - 7, 4, 14));
    } else {
      QPainterPath tri;
      // The triangle runs from -5 to +8 and not evenly around the centre. Its centre of mass then
      // lies at about -0.7, so the icon looks centred in the ring.
      tri.moveTo(c.x() - 5, c.y() - 8);
      tri.lineTo(c.x() + 8, c.y());
      tri.lineTo(c.x() - 5, c.y() + 8);
      tri.closeSubpath();
      p.drawPath(tri);
    }
  }

 private:
  bool playing_;
  QColor colour_;
};

}  // namespace

// A 26 px row: the label in a 36 px column, the slider, the value text right-aligned in 48 px.
class TouchSliderRow : public QWidget {
 public:
  // name is the stem of the object names: the slider gets "_slider" and the value label "_value"
  // appended. The value label stays empty until the first call of show().
  TouchSliderRow(const QString& name, const QString& label, double min, double max, QColor accent, QColor labelColour,
                   std::function<void(double)> onChanged, QWidget* parent)
      : QWidget(parent) {
    setObjectName(name);
    setFixedHeight(26);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* l = layoutLabel(label, labelColour, this);
    l->setFixedWidth(36);
    row->addWidget(l);
    slider_ = new SectionSlider(name + QStringLiteral("_slider"), min, max, 40, std::move(onChanged), this);
    slider_->setMinimumWidth(40);
    // Lifting the maximum lets the slider take all the width that the two fixed labels leave, with
    // 40 px as its least width.
    slider_->setMaximumWidth(QWIDGETSIZE_MAX);
    slider_->setStyleSheet(QStringLiteral("QSlider::sub-page:horizontal{background:%1;border-radius:2px;}"
                                          "QSlider::groove:horizontal{height:4px;background:%2;border-radius:2px;}"
                                          "QSlider::handle:horizontal{width:12px;margin:-5px 0;border-radius:6px;background:%1;}")
                               .arg(layoutRgba(accent), layoutRgba(labelColour, 0.25)));
    row->addWidget(slider_, 1);
    value_ = layoutLabel({}, labelColour, this, name + QStringLiteral("_value"));
    value_->setFixedWidth(48);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value_);
  }
  // From the state: moves the slider (clamped to its range) without calling the action.
  void show(double value, const QString& text) {
    // While the handle is held the slider keeps the user's position, so a state update cannot pull
    // it away; the text follows the state all the same. This method also hides QWidget::show() for
    // callers that hold a TouchSliderRow.
    if (!slider_->isSliderDown()) slider_->setValueQuietly(value);
    value_->setText(text);
  }

 private:
  SectionSlider* slider_ = nullptr;
  QLabel* value_ = nullptr;
};

// What the drawer's slider rows show.
struct TouchDrawerValues {
  // The card fills these by position, from eqHighDb to tempoRatio, so the order of the fields must
  // match that initialiser.
  double hi = 0, mid = 0, low = 0, filter = 0, ratio = 1;
  bool operator==(const TouchDrawerValues&) const = default;
};

// Everything a card shows that is not a readout, a jog, a loop or a slider value.
struct TouchCardKey {
  // A difference in this key rebuilds the whole card. Fast-moving values therefore have to stay
  // out or be reduced first, as the playback position is reduced to cueLit.
  bool daylight = false;
  bool loaded = false;
  QString title;
  bool playing = false;
  bool cueLit = false;
  bool syncLit = false;
  bool pfl = false;
  bool gridOpen = false;
  QString isolation;
  // Indexed by stem role, true when the stem is not muted: the reverse of the deck's stemMuted.
  std::array<bool, 4> stemsOn{};
  std::array<app::KavrelFxSlot, 3> fx{};
  // Capped at 4, the number of hot cue chips, so adding a fifth cue does not change the key.
  int cues = 0;
  int brightness = 3;
  // Written by hand because an effect slot counts only by its type and enabled flag; a change in
  // another part of a slot must not rebuild the card. A field added to the struct has to be added
  // to the comparison below too, or its changes leave the card as it was.
  bool operator==(const TouchCardKey& o) const {
    auto fxKey = [](const std::array<app::KavrelFxSlot, 3>& f) {
      return std::array<std::pair<int, bool>, 3>{std::pair{static_cast<int>(f[0].type), f[0].enabled},
                                                 std::pair{static_cast<int>(f[1].type), f[1].enabled},
                                                 std::pair{static_cast<int>(f[2].type), f[2].enabled}};
    };
    return daylight == o.daylight && loaded == o.loaded && title == o.title && playing == o.playing &&
           cueLit == o.cueLit && syncLit == o.syncLit && pfl == o.pfl && gridOpen == o.gridOpen &&
           isolation == o.isolation && stemsOn == o.stemsOn && fxKey(fx) == fxKey(o.fx) && cues == o.cues &&
           brightness == o.brightness;
  }
};

namespace {

// Two groups on one line pushed to both ends while they fit side by side, else one under the other.
class SpreadLayout : public QLayout {
 public:
  // Meant for at most two items: on a single line arrange() places just the first and the last
  // one.
  SpreadLayout(QWidget* parent, int hSpacing, int vSpacing) : QLayout(parent), h_(hSpacing), v_(vSpacing) {
    setContentsMargins(0, 0, 0, 0);
  }
  ~SpreadLayout() override {
    // Deletes the layout items only. The widgets behind them belong to the parent widget and are
    // not touched.
    for (QLayoutItem* item : items_) delete item;
  }
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  // Qt walks a layout by raising the index until it gets null, so an index past the end must
  // return null.
  QLayoutItem* itemAt(int i) const override { return i >= 0 && i < count() ? items_[static_cast<std::size_t>(i)] : nullptr; }
  QLayoutItem* takeAt(int i) override {
    if (i < 0 || i >= count()) return nullptr;
    // The item leaves the list without being deleted. From here on the caller owns it, and the
    // destructor no longer sees it.
    QLayoutItem* item = items_[static_cast<std::size_t>(i)];
    items_.erase(items_.begin() + i);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  // Measures with the routine that also places the items, so the height reported for a width is
  // the one used at that width.
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  // Asks for the one-line form. Each item adds a spacing, so the result is one spacing wider than
  // arrange() needs.
  QSize sizeHint() const override {
    int w = 0, hh = 0;
    for (QLayoutItem* item : items_) {
      w += item->sizeHint().width() + h_;
      hh = std::max(hh, item->sizeHint().height());
    }
    return {w, hh};
  }
  // Takes the largest single minimum and not the sum, so the parent may shrink the layout until
  // the groups have to stack.
  QSize minimumSize() const override {
    QSize m;
    for (QLayoutItem* item : items_) m = m.expandedTo(item->minimumSize());
    return m;
  }
  void setGeometry(const QRect& r) override {
    QLayout::setGeometry(r);
    arrange(r, true);
  }

 private:
  int heightAt(QLayoutItem* item, int width) const {
    // A group that wraps its chips grows taller as it gets narrower, so its size hint alone would
    // give the wrong height for a stacked line.
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
  }
  // Returns the height needed at r's width and moves items only when apply is true. Groups 300 and
  // 200 wide with a spacing of 12 need 512: at width 600 they share a line and the second starts
  // at x = 400, at width 500 both get the full width and the second goes below the first.
  int arrange(const QRect& r, bool apply) const {
    if (items_.empty()) return 0;
    int total = 0;
    for (QLayoutItem* item : items_) total += item->sizeHint().width();
    total += h_ * (count() - 1);
    if (total <= r.width()) {
      int line = 0;
      for (QLayoutItem* item : items_) line = std::max(line, item->sizeHint().height());
      if (apply) {
        QLayoutItem* first = items_.front();
        first->setGeometry(QRect(r.x(), r.y(), first->sizeHint().width(), line));
        QLayoutItem* last = items_.back();
        // With a single item the front and the back are the same, and it keeps its place on the
        // left.
        if (last != first) {
          const int w = last->sizeHint().width();
          // QRect::right() is x + width - 1, so 1 is added to reach the true right edge.
          last->setGeometry(QRect(r.right() + 1 - w, r.y(), w, line));
        }
      }
      return line;
    }
    int y = r.y();
    for (QLayoutItem* item : items_) {
      const int tall = heightAt(item, r.width());
      if (apply) item->setGeometry(QRect(r.x(), y, r.width(), tall));
      y += tall + v_;
    }
    // The loop adds a gap after the last item too. Taking off that gap and the starting y leaves
    // the pure height.
    return y - v_ - r.y();
  }
  std::vector<QLayoutItem*> items_;
  int h_, v_;
};

// The scroll area takes ownership of content. The fixed height keeps the strip to one line, so
// chips that do not fit are reached by scrolling and do not widen the card.
QWidget* horizontalScroller(QWidget* content, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Scrolled by wheel or drag; a bar would cover the chips.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setWidget(content);
  scroll->setFixedHeight(32);
  scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  // setWidget() switches automatic background filling on for its widget, so this has to come after
  // it; otherwise the strip would cover the card's plate.
  content->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  return scroll;
}

}  // namespace

// ---- TouchDeckCard ----

class TouchDeckCard : public QWidget {
 public:
  TouchDeckCard(app::KavrelController& controller, KavrelDeckId deck, bool drawerOpen, std::function<void()> toggleDrawer,
                std::function<void()> load, QWidget* parent)
      : QWidget(parent), controller_(controller), deck_(deck), drawerOpen_(drawerOpen),
        toggleDrawer_(std::move(toggleDrawer)), load_(std::move(load)) {
    app::KavrelController* c = &controller_;
    app::MixerController& mixer = controller_.mixer();
    // Frame ticks are among the sources because cueLit depends on the playback position. Only the
    // test against 0 enters the key, so the frames of a moving playhead give equal keys.
    key_ = app::select({app::Listenable::of(c, &app::KavrelController::changed), mixer.channel(deck).listenable(),
                        controller_.frameTicks().listenable()},
                       [c, deck] {
                         const app::KavrelDeckState& d = c->deck(deck);
                         TouchCardKey k;
                         k.daylight = c->state().daylightTheme;
                         // Needs both the flag and a track; if either is missing, the title line
                         // shows the hint to load one.
                         k.loaded = d.isLoaded && d.track.has_value();
                         k.title = d.track ? d.track->title : QString();
                         k.playing = d.isPlaying;
                         k.cueLit = !d.isPlaying && d.positionS > 0;
                         k.syncLit = touchSyncLit(d.bpm, d.tempoRatio, c->state().masterBpm);
                         k.pfl = d.headphoneCue;
                         k.gridOpen = c->state().gridEditorDeck == deck;
                         k.isolation = d.stemIsolation;
                         for (std::size_t i = 0; i < k.stemsOn.size(); ++i) k.stemsOn[i] = !d.stemMuted[i];
                         k.fx = d.fx;
                         k.cues = d.track ? static_cast<int>(std::min<std::size_t>(d.track->cuePointsS.size(), 4)) : 0;
                         k.brightness = static_cast<int>(c->clubUsb().cdjMySettings().jogLcdBrightness);
                         return k;
                       });
    // Kept apart from key_ so that moving a slider only updates the drawer's rows. If these values
    // were part of the key, each step of a drag would rebuild the card and replace the slider
    // under the finger.
    drawer_ = app::select({app::Listenable::of(c, &app::KavrelController::changed), mixer.channel(deck).listenable()},
                          [c, deck] {
                            const app::KavrelDeckState& d = c->deck(deck);
                            return TouchDrawerValues{d.eqHighDb, d.eqMidDb, d.eqLowDb, d.filter, d.tempoRatio};
                          });
    transport_ = app::selectDeckTransportControls(controller_, controller_.deck(deck));
    setObjectName(QStringLiteral("touch_deck_card_") + app::deckLetter(deck));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    body_ = new LayoutPlate({}, Qt::white, QColor(0, 0, 0, 0), QColor(0, 0, 0, 0), 1, this);
    body_->setRadius(10);
    outer->addWidget(body_);
    connect(key_.get(), &app::SelectedValueBase::changed, this, &TouchDeckCard::build);
    connect(drawer_.get(), &app::SelectedValueBase::changed, this, &TouchDeckCard::showDrawerValues);
    connect(transport_.get(), &app::SelectedValueBase::changed, this, &TouchDeckCard::buildTransport);
    // The connections cover later changes only, so the first content is built here. It needs body_
    // and all three selections, which is why it comes last.
    build();
  }

  // At least 1, since the constructor builds once. A card that replaces another starts its own
  // count.
  int builds() const { return builds_; }

 private:
  void build() {
    ++builds_;
    const TouchCardKey k = key_->value();
    clearLayoutHost(body_);
    // The widgets behind these pointers went with the clearing above. The reset keeps
    // buildTransport() and showDrawerValues() away from them until new ones exist, and rows_ stays
    // null when the drawer is closed.
    transportHost_ = nullptr;
    rows_ = {};
    const TouchColours tc = touchColours(k.daylight);
    const QString letter = app::deckLetter(deck_);
    const QColor colour = theme::KavrelTheme::deckColor(app::deckIndex(deck_), k.daylight);
    body_->setColours(tc.ink, tc.panel, k.playing ? withAlpha(colour, 0.78) : tc.border, k.playing ? 1.2 : 1.0);
    app::KavrelController* c = &controller_;
    const KavrelDeckId id = deck_;

    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);

    // Top row: jog, information, quantize and play.
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    auto* jog = new KavrelJogPlatter;
    jog->setObjectName(QStringLiteral("touch_jog_") + letter);
    jog->setDiameter(56);
    jog->setActions([c, id] { c->scratchDeck(id, true, 0); }, [c, id](double v) { c->scratchDeck(id, true, v); },
                    [c, id] { c->scratchDeck(id, false, 1); });
    // The jog follows a selection of its own, so a turning platter is updated without a rebuild.
    // Colour, theme and brightness are captured by value, which works because a change of theme or
    // brightness changes the key and so makes a new jog.
    auto visuals = app::selectDeckVisuals(controller_, controller_.deck(id));
    auto paint = [jog, v = visuals.get(), colour, daylight = k.daylight, level = k.brightness] {
      jog->setDeck(v->value(), colour, daylight, level);
    };
    connect(visuals.get(), &app::SelectedValueBase::changed, jog, paint);
    paint();
    // The lambda holds a plain pointer to the selection. As a child of the jog the selection lives
    // as long as the connection needs it; left in the unique_ptr, it would be destroyed at the end
    // of this method.
    visuals.release()->setParent(jog);
    top->addWidget(new RepaintRegion(QStringLiteral("jog.") + letter, jog), 0, Qt::AlignTop);
    top->addSpacing(kTouchGap);
    auto* info = new QVBoxLayout;
    info->setSpacing(2);
    auto* title = new SectionText(QStringLiteral("touch_title_") + letter, body_);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setStyle(tc.ink, titleFont);
    title->setText(QStringLiteral("Deck ") + letter + QStringLiteral(" · ") +
                   (k.loaded && !k.title.isEmpty() ? k.title : QStringLiteral("Tap Load to pick track")));
    // With no minimum and an ignored width hint, a long title cannot force the card to become
    // wider than its column.
    title->setMinimumWidth(0);
    title->setFixedHeight(QFontMetrics(titleFont).height() + 2);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    info->addWidget(title);
    info->addWidget(makeDeckReadout(controller_, id, colour, tc.muted, k.daylight, QStringLiteral("touch_"), body_));
    info->addStretch(1);
    top->addLayout(info, 1);
    QuantizeControlOptions q;
    q.deck = id;
    q.compact = true;
    q.toggleKey = QStringLiteral("touch_quantize_") + letter;
    top->addWidget(new QuantizeControl(controller_, q, body_), 0, Qt::AlignTop);
    top->addSpacing(4);
    auto* play = new design::KPressable(body_);
    play->setObjectName(QStringLiteral("touch_play_") + letter);
    // The plate shows what a press will do, pause while playing and play otherwise, and the
    // semantic label follows the same rule.
    play->setPlate(new RoundPlayPlate(k.playing, k.playing ? kLayoutAmber : colour));
    play->setSemanticLabel(k.playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    play->setOnPressed([c, id] { c->togglePlayPause(id); });
    top->addWidget(play, 0, Qt::AlignTop);
    column->addLayout(top);

    column->addWidget(new AiActionsLane(controller_, id, true, body_));

    // Action chips.
    auto* chips = new QWidget(body_);
    auto* chipFlow = new FlowLayout(chips, 4, 4);
    // The chips made here keep no state of their own. An action changes the controller or the
    // mixer, the key changes with it, and the card is built again with new selected flags.
    auto chip = [&](const QString& text, bool selected, QColor accent, std::function<void()> action, const QString& name,
                    QWidget* into) {
      return layoutChip(text, selected, accent, tc.panel, tc.border, tc.ink, std::move(action), name, into);
    };
    app::MixerController* mixer = &controller_.mixer();
    chipFlow->addWidget(chip(QStringLiteral("CUE"), k.cueLit, kLayoutAmber, [c, id] { c->cueDeck(id); },
                             QStringLiteral("touch_cue_") + letter, chips));
    chipFlow->addWidget(chip(QStringLiteral("SYNC"), k.syncLit, colour, [c, id] { c->syncDeck(id); },
                             QStringLiteral("touch_sync_") + letter, chips));
    chipFlow->addWidget(chip(QStringLiteral("PFL"), k.pfl, kLayoutAmber, [mixer, id] { mixer->togglePfl(id); },
                             QStringLiteral("touch_pfl_") + letter, chips));
    // load_ is copied into the chip and not moved, as later builds need it again; the same holds
    // for toggleDrawer_ below.
    chipFlow->addWidget(chip(QStringLiteral("LOAD"), false, colour, load_, QStringLiteral("touch_load_") + letter, chips));
    chipFlow->addWidget(chip(QStringLiteral("GRID"), k.gridOpen, tc.deckC, [c, id] { c->openGridEditor(id); },
                             QStringLiteral("touch_grid_") + letter, chips));
    chipFlow->addWidget(chip(drawerOpen_ ? QStringLiteral("EQ/FX -") : QStringLiteral("EQ/FX +"), drawerOpen_, tc.deckC,
                             toggleDrawer_, QStringLiteral("touch_mixer_toggle_") + letter, chips));
    column->addWidget(chips);

    // Loops and hot cues, rebuilt from the transport selection.
    transportHost_ = new QWidget;
    transportHost_->setObjectName(QStringLiteral("touch_transport_") + letter);
    column->addWidget(horizontalScroller(transportHost_, body_));
    // The host has to exist first, since buildTransport() returns at once without it. A later
    // change in the transport selection refills this strip alone.
    buildTransport();

    // Stems.
    auto* stems = new QWidget;
    auto* stemRow = new QHBoxLayout(stems);
    stemRow->setContentsMargins(0, 0, 0, 0);
    stemRow->setSpacing(4);
    // The texts ACAP and INST are both the argument of the action and the value that the lit state
    // is compared with, so the two uses must stay identical.
    stemRow->addWidget(chip(QStringLiteral("ACAP"), k.isolation == QLatin1String("ACAP"), tc.stems[0],
                            [c, id] { c->applyDeckStemIsolation(id, QStringLiteral("ACAP")); },
                            QStringLiteral("touch_acap_") + letter, stems));
    stemRow->addWidget(chip(QStringLiteral("INST"), k.isolation == QLatin1String("INST"), tc.stems[1],
                            [c, id] { c->applyDeckStemIsolation(id, QStringLiteral("INST")); },
                            QStringLiteral("touch_inst_") + letter, stems));
    for (int i = 0; i < 4; ++i) {
      // The index is cast to the role and also picks the lit flag and the colour, so the enum's
      // first four values, stemMuted and the stem colours must share one order.
      const auto role = static_cast<KavrelStemRole>(i);
      stemRow->addWidget(chip(stemRoleLabel(role).toUpper(), k.stemsOn[static_cast<std::size_t>(i)],
                              tc.stems[static_cast<std::size_t>(i)], [c, id, role] { c->toggleStemMute(id, role); },
                              QStringLiteral("touch_stem_%1_%2").arg(letter).arg(i), stems));
    }
    stemRow->addStretch(1);
    column->addWidget(horizontalScroller(stems, body_));

    if (drawerOpen_) buildDrawer(k, tc, colour, column);
  }

  void buildTransport() {
    if (transportHost_ == nullptr) return;
    const app::DeckTransportControls t = transport_->value();
    // The theme is read from the state and not from the key, because this method also runs on its
    // own, outside build().
    const TouchColours tc = touchColours(controller_.state().daylightTheme);
    clearLayoutHost(transportHost_);
    auto* row = new QHBoxLayout(transportHost_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const QString letter = app::deckLetter(deck_);
    app::KavrelController* c = &controller_;
    const KavrelDeckId id = deck_;
    for (int beats : {1, 2, 4, 8}) {
      // A loop of another length, such as 16 beats, lights none of the four chips, and neither
      // does a remembered length while the loop is off.
      const bool lit = t.loopActive && t.loopBeats == beats;
      row->addWidget(layoutChip(QStringLiteral("%1B").arg(beats), lit, kLayoutAmber, tc.panel, tc.border, tc.ink,
                                [c, id, beats] { c->toggleLoop(id, beats); },
                                QStringLiteral("touch_loop_%1_%2").arg(letter).arg(beats), transportHost_));
    }
    auto* divider = new QWidget(transportHost_);
    divider->setFixedSize(1, 20);
    divider->setStyleSheet(QStringLiteral("background:%1;").arg(layoutRgba(tc.border)));
    row->addWidget(divider);
    // The cue count comes from the deck and not from the transport selection. When it changes, the
    // key changes and build() calls this method again.
    const app::KavrelDeckState& d = controller_.deck(deck_);
    const std::size_t cues = d.track ? d.track->cuePointsS.size() : 0;
    for (int i = 0; i < 4; ++i) {
      // Chips light from the left: a track with two cues lights C1 and C2. An unlit chip still
      // calls triggerHotCue with its index.
      row->addWidget(layoutChip(QStringLiteral("C%1").arg(i + 1), cues > static_cast<std::size_t>(i),
                                tc.stems[static_cast<std::size_t>(i)], tc.panel, tc.border, tc.ink,
                                [c, id, i] { c->triggerHotCue(id, i); },
                                QStringLiteral("touch_hotcue_%1_%2").arg(letter).arg(i), transportHost_));
    }
    row->addStretch(1);
  }

  void buildDrawer(const TouchCardKey& k, const TouchColours& tc, QColor colour, QVBoxLayout* column) {
    const QString letter = app::deckLetter(deck_);
    const QString prefix = QStringLiteral("touch_slider_") + letter;
    app::KavrelController* c = &controller_;
    app::MixerController* mixer = &controller_.mixer();
    const KavrelDeckId id = deck_;
    // The column already leaves 6 between its rows, so 2 more bring the gap above the drawer to 8.
    column->addSpacing(kTouchGap - column->spacing());
    auto* drawer = new QWidget(body_);
    drawer->setObjectName(QStringLiteral("touch_mixer_drawer_") + letter);
    auto* rows = new QVBoxLayout(drawer);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Each EQ row hands over its own band and std::nullopt for the other two, so dragging one
    // slider never sends a stale value for another band.
    rows_[0] = new TouchSliderRow(prefix + QStringLiteral("_hi"), QStringLiteral("HI"), -24, 6, colour, tc.ink,
                                    [mixer, id](double v) { mixer->setEq(id, v, std::nullopt, std::nullopt); }, drawer);
    rows_[1] = new TouchSliderRow(prefix + QStringLiteral("_mid"), QStringLiteral("MID"), -24, 6, colour, tc.ink,
                                    [mixer, id](double v) { mixer->setEq(id, std::nullopt, v, std::nullopt); }, drawer);
    rows_[2] = new TouchSliderRow(prefix + QStringLiteral("_low"), QStringLiteral("LOW"), -24, 6, colour, tc.ink,
                                    [mixer, id](double v) { mixer->setEq(id, std::nullopt, std::nullopt, v); }, drawer);
    rows_[3] = new TouchSliderRow(prefix + QStringLiteral("_filter"), QStringLiteral("FILT"), -1, 1, tc.deckC, tc.ink,
                                    [mixer, id](double v) { mixer->setFilter(id, v); }, drawer);
    // The range is 16 percent either way. showDrawerValues() repeats it as a clamp, so both places
    // have to change together.
    rows_[4] = new TouchSliderRow(prefix + QStringLiteral("_pitch"), QStringLiteral("PITCH"), 0.84, 1.16, kLayoutAmber,
                                    tc.ink, [c, id](double v) { c->setTempoRatio(id, v); }, drawer);
    for (TouchSliderRow* r : rows_) rows->addWidget(r);
    // The new rows show nothing yet and drawer_ signals only changes, so they are filled at once.
    showDrawerValues();
    rows->addSpacing(6);
    auto* fx = new QWidget(drawer);
    auto* fxFlow = new FlowLayout(fx, 4, 4);
    // The slots come from the key, which compares type and enabled flag, so the label and the lit
    // state below change with a rebuild of the card.
    for (int i = 0; i < static_cast<int>(k.fx.size()); ++i) {
      const app::KavrelFxSlot& slot = k.fx[static_cast<std::size_t>(i)];
      fxFlow->addWidget(layoutChip(QStringLiteral("FX%1: %2").arg(i + 1).arg(app::fxTypeLabel(slot.type)), slot.enabled,
                                   tc.deckC, tc.panel, tc.border, tc.ink, [c, id, i] { c->toggleFxSlot(id, i); },
                                   QStringLiteral("touch_fx_%1_%2").arg(letter).arg(i), fx));
    }
    rows->addWidget(fx);
    column->addWidget(drawer);
  }

  void showDrawerValues() {
    // The five rows are made together, so the first one stands for all. It is null while the
    // drawer is closed, and then there is nothing to show.
    if (rows_[0] == nullptr) return;
    const TouchDrawerValues v = drawer_->value();
    rows_[0]->show(v.hi, touchEqText(v.hi));
    rows_[1]->show(v.mid, touchEqText(v.mid));
    rows_[2]->show(v.low, touchEqText(v.low));
    rows_[3]->show(v.filter, QString::number(v.filter, 'f', 2));
    // Only the handle is clamped: a ratio of 1.25 puts it at the right end while the text still
    // reads "+25.0%".
    rows_[4]->show(std::clamp(v.ratio, 0.84, 1.16), touchPitchText(v.ratio));
  }

  app::KavrelController& controller_;
  KavrelDeckId deck_;
  // Fixed for the life of the card. A toggle goes through toggleDrawer_ to the layout, which makes
  // new cards with the new value.
  bool drawerOpen_;
  std::function<void()> toggleDrawer_, load_;
  // Three selections with three reactions: key_ rebuilds the whole card, drawer_ updates the
  // slider rows and transport_ refills the loop and cue strip.
  std::unique_ptr<app::SelectedValue<TouchCardKey>> key_;
  std::unique_ptr<app::SelectedValue<TouchDrawerValues>> drawer_;
  std::unique_ptr<app::SelectedValue<app::DeckTransportControls>> transport_;
  LayoutPlate* body_ = nullptr;
  QWidget* transportHost_ = nullptr;
  // In the order HI, MID, LOW, FILT, PITCH, which showDrawerValues() relies on.
  std::array<TouchSliderRow*, 5> rows_{};
  int builds_ = 0;
};

// ---- TouchLayout ----

TouchLayout::TouchLayout(app::KavrelController& controller, bool desktop, QWidget* parent)
    : QWidget(parent), controller_(controller), desktop_(desktop) {
  setObjectName(QStringLiteral("TouchLayout"));
  app::KavrelController* c = &controller_;
  const app::Listenable changes = app::Listenable::of(c, &app::KavrelController::changed);
  headerKey_ = app::select({changes}, [c] {
    const app::KavrelControllerState& s = c->state();
    return TouchHeaderKey{s.daylightTheme, s.fourDeck, s.mobileDualDeckView, s.mobileFocusedDeck, c->isSetActivelyPlaying(),
                          s.autoDjOn};
  });
  // Focus mode shows one card and exists only off the desktop and outside the dual view. If the
  // focused deck is not visible, say C while just A and B are, the first visible deck stands in,
  // so this mode needs visibleDecks() to hold at least one deck.
  cardsKey_ = app::select({changes}, [c, desktop] {
    const app::KavrelControllerState& s = c->state();
    const std::vector<KavrelDeckId> visible = c->visibleDecks();
    const bool focus = !desktop && !s.mobileDualDeckView;
    if (!focus) return TouchCardsKey{visible, false};
    const bool shown = std::find(visible.begin(), visible.end(), s.mobileFocusedDeck) != visible.end();
    return TouchCardsKey{{shown ? s.mobileFocusedDeck : visible.front()}, true};
  });
  // Deck A's EQ mode stands for all decks here, so its channel is the only one watched. The
  // crossfader position is left out on purpose: in the key, it would rebuild the panel during a
  // fader drag.
  mixerKey_ = app::select({changes, controller_.mixer().channel(KavrelDeckId::a).listenable()}, [c] {
    const app::KavrelControllerState& s = c->state();
    return TouchMixerKey{s.daylightTheme, c->deck(KavrelDeckId::a).eqMode, s.crossfaderFusion, s.autoDjOn};
  });

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("touch_booth_scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("touch_booth_content"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(kTouchGap, kTouchGap, kTouchGap, kTouchGap);
  column->setSpacing(0);
  if (!desktop_) {
    header_ = new QWidget(content);
    header_->setObjectName(QStringLiteral("touch_header_bar"));
    column->addWidget(header_);
    column->addSpacing(kTouchGap);
    // On the desktop neither the header nor this connection is made, so buildHeader() runs only
    // when there is a header to fill.
    connect(headerKey_.get(), &app::SelectedValueBase::changed, this, &TouchLayout::buildHeader);
    buildHeader();
  }
  cardsHost_ = new QWidget(content);
  cardsHost_->setObjectName(QStringLiteral("touch_cards"));
  cardsGrid_ = new QGridLayout(cardsHost_);
  cardsGrid_->setContentsMargins(0, 0, 0, 0);
  cardsGrid_->setSpacing(kTouchGap);
  column->addWidget(cardsHost_);
  column->addSpacing(kTouchGap);
  mixerHost_ = new QWidget;
  mixerHost_->setObjectName(QStringLiteral("touch_mixer_panel"));
  column->addWidget(new RepaintRegion(QStringLiteral("mixer"), mixerHost_));
  if (desktop_) {
    column->addSpacing(kTouchGap);
    QWidget* library = makeCrateBrowser(controller_, true, nullptr);
    library->setMinimumHeight(360);
    column->addWidget(new RepaintRegion(QStringLiteral("library"), library));
    column->addSpacing(kTouchGap);
    QWidget* dock = makePerformanceDock(controller_, true, content);
    // The page scrolls, so the dock can keep its full preferred height, and at least 240, without
    // being squeezed by the sections above.
    dock->setMinimumHeight(std::max(240, dock->sizeHint().height()));
    column->addWidget(dock);
  }
  // Takes up the spare height on a tall window, so the sections stay together at the top.
  column->addStretch(1);
  scroll->setWidget(content);

  connect(cardsKey_.get(), &app::SelectedValueBase::changed, this, &TouchLayout::buildCards);
  connect(mixerKey_.get(), &app::SelectedValueBase::changed, this, &TouchLayout::buildMixer);
  // The loudness text is refreshed on frame ticks; the crossfader's own signal below brings fader
  // moves in without waiting for one.
  connect(&controller_.frameTicks(), &app::ValueNotifierBase::changed, this, &TouchLayout::refreshMixerReadouts);
  app::MixerController& mixer = controller_.mixer();
  connect(&mixer.crossfader(), &app::ValueNotifierBase::changed, this, &TouchLayout::refreshMixerReadouts);
  // The layout may not have its final width at this point. The resize event that follows arranges
  // the cards again.
  buildCards();
  buildMixer();
}

TouchLayout::~TouchLayout() = default;

// shown_ and cards_ run in parallel, so the index of the deck is the index of its card. A deck
// that is not shown gives 0, and the count starts over when buildCards() replaces the card.
int TouchLayout::cardBuilds(KavrelDeckId deck) const {
  for (std::size_t i = 0; i < shown_.size() && i < cards_.size(); ++i)
    if (shown_[i] == deck) return cards_[i]->builds();
  return 0;
}

void TouchLayout::toggleMixerDrawer(KavrelDeckId deck) {
  // erase() returns how many entries it removed, so an open drawer is closed and a deck that was
  // not in the set is added. The set is not part of cardsKey_, so no signal follows and the cards
  // are built directly.
  if (!openDrawers_.erase(deck)) openDrawers_.insert(deck);
  buildCards();
}

void TouchLayout::buildHeader() {
  ++headerBuilds_;
  const TouchHeaderKey k = headerKey_->value();
  clearLayoutHost(header_);
  const TouchColours tc = touchColours(k.daylight);
  app::KavrelController* c = &controller_;
  // Holds two groups, the view choices on the left and the set controls on the right; on a narrow
  // screen the second goes below the first.
  auto* flow = new SpreadLayout(header_, 12, 6);
  auto chip = [&](const QString& text, bool selected, QColor accent, std::function<void()> action, const QString& name,
                  QWidget* into) {
    return layoutChip(text, selected, accent, tc.panel, tc.border, tc.ink, std::move(action), name, into);
  };

  auto* view = new QWidget(header_);
  auto* viewFlow = new FlowLayout(view, 4, 4);
  const QColor deckA = theme::KavrelTheme::deckColor(0, k.daylight);
  viewFlow->addWidget(chip(k.fourDeck ? QStringLiteral("All 4") : QStringLiteral("Dual A+B"), k.dualView, deckA,
                           [c] {
                             // The call is a toggle, so the state is checked at the moment of the
                             // tap. Tapping the chip while the dual view is on changes nothing.
                             if (!c->state().mobileDualDeckView) c->toggleMobileDualDeckView();
                           },
                           QStringLiteral("touch_view_dual_btn"), view));
  for (KavrelDeckId d : controller_.visibleDecks()) {
    viewFlow->addWidget(chip(QStringLiteral("Deck ") + app::deckLetter(d), !k.dualView && k.focused == d,
                             theme::KavrelTheme::deckColor(app::deckIndex(d), k.daylight),
                             [c, d] {
                               // The focus is set before the dual view is left, so the single view
                               // opens on deck d and does not first show the deck focused before.
                               c->setMobileFocusedDeck(d);
                               if (c->state().mobileDualDeckView) c->toggleMobileDualDeckView();
                             },
                             QStringLiteral("touch_focus_deck_") + app::deckLetter(d), view));
  }
  flow->addWidget(view);

  auto* set = new QWidget(header_);
  auto* setFlow = new FlowLayout(set, 4, 4);
  const bool playing = k.setPlaying;
  // Label and action use the same value from the key, so a button that reads PAUSE SET pauses and
  // never starts the set.
  auto* playSet = layoutKey(playing ? QStringLiteral("❚❚ PAUSE SET") : QStringLiteral("▶ PLAY SET"),
                            QStringLiteral("touch_play_set_btn"), playing ? QStringLiteral("Pause Set") : QStringLiteral("Play Set"),
                            [c, playing] { playing ? c->pauseSet() : c->playOrResumeSet(); },
                            playing ? QColor(Qt::black) : tc.ink, playing ? kLayoutAmber : tc.panel, set);
  setFlow->addWidget(playSet);
  const QColor red = design::tokenColor(layoutPalette(k.daylight).danger);
  setFlow->addWidget(layoutKey(QStringLiteral("■ STOP"), QStringLiteral("touch_stop_set_btn"), QStringLiteral("Stop Set"),
                               [c] { c->stopSet(); }, red, withAlpha(red, 0.16), set));
  const QColor deckB = theme::KavrelTheme::deckColor(1, k.daylight);
  setFlow->addWidget(layoutKey(QStringLiteral("MIX NOW"), QStringLiteral("touch_mix_now_btn"), QStringLiteral("Mix Now"),
                               [c] { c->triggerAutoMixNow(); }, deckB, withAlpha(deckB, 0.16), set));
  setFlow->addWidget(chip(k.autoDj ? QStringLiteral("AUTO: ON") : QStringLiteral("AUTO: OFF"), k.autoDj, kLayoutAmber,
                          [c] { c->toggleAutoDj(); }, QStringLiteral("touch_autodj_quick_btn"), set));
  setFlow->addWidget(chip(k.fourDeck ? QStringLiteral("4D") : QStringLiteral("2D"), k.fourDeck, tc.deckC,
                          [c] { c->toggleFourDeck(); }, QStringLiteral("touch_4deck_quick_btn"), set));
  setFlow->addWidget(new AiActionsIntensityBar(controller_, set));
  flow->addWidget(set);
}

void TouchLayout::buildCards() {
  ++cardsBuilds_;
  const TouchCardsKey k = cardsKey_->value();
  // A drawer toggle begins in a chip on one of these cards, so deleting them outright would
  // destroy the chip while its action is still running. The old regions go through retireView()
  // instead.
  for (TouchDeckCard* card : cards_) retireView(card->parentWidget());  // the card's repaint region
  cards_.clear();
  while (QLayoutItem* item = cardsGrid_->takeAt(0)) delete item;
  // Filled in the same order as cards_, which cardBuilds() depends on.
  shown_ = k.decks;
  app::KavrelController* c = &controller_;
  for (KavrelDeckId d : shown_) {
    // In focus mode the drawer is open whatever openDrawers_ holds. The set is kept, and it
    // decides again once several decks are shown.
    const bool open = k.focusMode || openDrawers_.count(d) != 0;
    std::function<void()> load;
    if (desktop_) load = [c] { c->openMusicDiscoveryDialog(); };
    else load = [c] { c->setMobileTab(app::KavrelMobileTab::library); };
    auto* card = new TouchDeckCard(controller_, d, open, [this, d] { toggleMixerDrawer(d); }, std::move(load), nullptr);
    auto* region = new RepaintRegion(QStringLiteral("deck.") + app::deckLetter(d), card, cardsHost_);
    // A child created under a parent that is already visible starts hidden, so it has to be shown
    // explicitly.
    region->show();
    cards_.push_back(card);
  }
  twoColumns_ = !twoColumns_;  // forces the placement below
  arrangeCards();
}

void TouchLayout::arrangeCards() {
  // The outer margins are taken off first. Two columns need 600 inside, so a layout 616 wide gets
  // two and one 615 wide gets one; a lone card takes the full width at any size.
  const int width = this->width() - 2 * kTouchGap;
  const bool two = width >= 600 && cards_.size() > 1;
  // This runs on every resize, so it leaves early when the placement would stay the same. The
  // count test catches a grid that buildCards() has just emptied.
  if (two == twoColumns_ && cardsGrid_->count() == static_cast<int>(cards_.size())) return;
  // Emptying the grid deletes the layout items only; the regions stay alive as children of
  // cardsHost_ and are placed again below.
  twoColumns_ = two;
  while (QLayoutItem* item = cardsGrid_->takeAt(0)) delete item;
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    QWidget* region = cards_[i]->parentWidget();
    const int n = static_cast<int>(i);
    // Cards fill the grid row by row: index 2 goes to row 1, column 0 and index 3 to row 1, column
    // 1.
    if (two) cardsGrid_->addWidget(region, n / 2, n % 2, Qt::AlignTop);
    else cardsGrid_->addWidget(region, n, 0, Qt::AlignTop);
  }
  cardsGrid_->setColumnStretch(0, 1);
  // A grid keeps a column's stretch after its widgets are gone, so without the 0 an empty second
  // column would still take half the width.
  cardsGrid_->setColumnStretch(1, two ? 1 : 0);
}

void TouchLayout::resizeEvent(QResizeEvent*) { arrangeCards(); }

void TouchLayout::buildMixer() {
  ++mixerBuilds_;
  const TouchMixerKey k = mixerKey_->value();
  clearLayoutHost(mixerHost_);
  lufs_ = nullptr;
  crossfader_ = nullptr;
  const TouchColours tc = touchColours(k.daylight);
  app::KavrelController* c = &controller_;
  app::MixerController* mixer = &controller_.mixer();
  auto* column = new QVBoxLayout(mixerHost_);
  column->setContentsMargins(10, 8, 10, 8);
  column->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  // The chip names the mode that a tap leads to, not the present one: with stem EQ on deck A it
  // reads "Classic EQ". The tap sets all four decks to that mode, so they agree afterwards even if
  // they differed before.
  const KavrelEqMode next = k.deckAMode == KavrelEqMode::stemEq ? KavrelEqMode::classicIsolator : KavrelEqMode::stemEq;
  row->addWidget(layoutChip(next == KavrelEqMode::classicIsolator ? QStringLiteral("Classic EQ") : QStringLiteral("Stems EQ"),
                            false, tc.deckC, tc.panel, tc.border, tc.ink,
                            [mixer, next] {
                              for (KavrelDeckId d : {KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d})
                                mixer->setEqMode(d, next);
                            },
                            QStringLiteral("touch_eq_mode_btn"), mixerHost_));
  const bool armed = k.fusion != app::KavrelCrossfaderFusion::off;
  // The label shows the mode from the key, while the tap works out the next mode from the live
  // state.
  row->addWidget(layoutChip(QStringLiteral("FX: ") + app::crossfaderFusionLabel(k.fusion), armed, tc.deckC, tc.panel,
                            tc.border, tc.ink, [c] { c->setCrossfaderFusion(nextFusionMode(c->state().crossfaderFusion)); },
                            QStringLiteral("touch_xfader_fusion_btn"), mixerHost_));
  row->addStretch(1);
  lufs_ = layoutLabel({}, tc.ink, mixerHost_, QStringLiteral("touch_lufs_label"));
  row->addWidget(lufs_);
  column->addLayout(row);
  column->addSpacing(kTouchGap);
  const app::MixerCrossfaderState x = mixer->crossfader().value();
  // The position is passed twice, as the fader's value and as its marker, the pair that
  // refreshMixerReadouts() keeps up to date afterwards.
  crossfader_ = new KavrelCrossfader(x.position, x.position, k.autoDj, app::crossfaderCurveName(x.contour), k.daylight,
                                     [mixer](double v) { mixer->setCrossfader(v); }, armed,
                                     armed ? std::optional<QString>(app::crossfaderFusionLabel(k.fusion)) : std::nullopt,
                                     mixerHost_);
  crossfader_->setObjectName(QStringLiteral("touch_crossfader"));
  crossfader_->setFixedHeight(28);
  column->addWidget(crossfader_);
  // The loudness label was made empty, so it is filled now and does not stay blank until the next
  // frame tick.
  refreshMixerReadouts();
}

void TouchLayout::refreshMixerReadouts() {
  if (lufs_ == nullptr || crossfader_ == nullptr) return;
  lufs_->setText(masterLoudnessText(controller_));
  const app::MixerCrossfaderState s = controller_.mixer().crossfader().value();
  crossfader_->setValue(s.position);
  crossfader_->setMarker(s.position, controller_.state().autoDjOn);
  crossfader_->setCurveName(app::crossfaderCurveName(s.contour));
}

}  // namespace kavrel::widgets
