/*
 * Builds and paints two widgets: a strip for one separated stem of a deck, and a bar of AI layer
 * toggles with a waveform and a status text. The strip mirrors its spec: clicks and drags leave
 * through the spec's callbacks, and setSpec brings the result back. Its lane is filled by
 * refreshLane from controller, telemetry and waveform state, with those connections held while the
 * strip is shown. The bar works from a snapshot of controller state that drives rebuildBar. Both
 * paint frames and text beneath their child widgets, so layout margins and painted coordinates
 * have to agree.
 */
#include "widgets/waveform/layer_waveform_strip.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "design/k_pressable.h"
#include "design/kavrel_design.h"
#include "theme/kavrel_theme.h"
#include "widgets/dock/dock_kit.h"
#include "widgets/waveform/lane_overlays.h"

namespace kavrel::app {

namespace {

constexpr QRgb kStripBorderDark = 0xFF2E333B, kStripBorderLight = 0xFFD9D8D5;
QRgb stripBorder(bool daylight) { return daylight ? kStripBorderLight : kStripBorderDark; }
QRgb stripInk(bool daylight) { return daylight ? 0xFF141619 : 0xFFF2F1EC; }

QFont stripLabelFont() {
  QFont f;
  f.setFamilies({QStringLiteral("IBM Plex Sans"), QStringLiteral("sans-serif")});
  f.setPixelSize(11);  // 10.5 rounded
  f.setWeight(QFont::Bold);
  return f;
}

}  // namespace

QRgb stemRoleColour(int role, bool daylight) {
  const auto& colours = laneStemColours(daylight);
  return role >= 0 && role < static_cast<int>(colours.size()) ? colours[static_cast<std::size_t>(role)] : colours[0];
}

QString stemRoleLabel(KavrelStemRole role) {
  switch (role) {
    case KavrelStemRole::vocals: return QStringLiteral("Vocal");
    case KavrelStemRole::drums: return QStringLiteral("Drum");
    case KavrelStemRole::bass: return QStringLiteral("Bass");
    case KavrelStemRole::melody: return QStringLiteral("Melody");
    case KavrelStemRole::guitar: return QStringLiteral("Guitar");
    case KavrelStemRole::keys: return QStringLiteral("Keys");
  }
  // A value outside the enumerators falls through the switch and yields a null string.
  return {};
}

// ---- StemButton ----

StemButton::StemButton(const QString& label, QRgb colour, bool daylight, QWidget* parent)
    : QAbstractButton(parent), colour_(colour), daylight_(daylight) {
  setText(label);
  setFixedSize(20, 20);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(label);
}

// Active is a state of its own, separate from QAbstractButton's checked state. A click does not
// change it; the look follows when the strip's setSpec passes the new mute or solo value in.
void StemButton::setState(bool active, QRgb colour, bool daylight) {
  active_ = active;
  colour_ = colour;
  daylight_ = daylight;
  update();
}

void StemButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = QColor::fromRgba(colour_);
  fill.setAlphaF(0.25f);
  p.setBrush(active_ ? QBrush(fill) : Qt::NoBrush);
  p.setPen(QPen(QColor::fromRgba(active_ ? colour_ : stripBorder(daylight_)), 1));
  // The half-pixel inset centres the 1 px pen on pixel centres: the outline runs from 0.5 to 19.5
  // and so fills the outermost pixels of the 20 px button without being cut off.
  p.drawRoundedRect(QRectF(0.5, 0.5, 19, 19), 4, 4);
  p.setFont(theme::KavrelTheme::monoReadout(Qt::white, 9.5, 700).font());
  p.setPen(QColor::fromRgba(active_ ? colour_ : stripInk(daylight_)));
  p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- LayerWaveformStrip ----

class LayerWaveformStrip::StemArea : public QWidget {
 public:
  // The lane exists from the start and is hidden rather than destroyed, so resizeEvent and
  // showMessage can use it without a null check.
  explicit StemArea(KavrelDeckId deck, QWidget* parent) : QWidget(parent) {
    lane_ = new KavrelWaveformView(deck, this);
    lane_->hide();
  }
  // Switches to the status line. With nullopt, which refreshLane passes for a deck without a
  // track, message() is empty just as it is while the lane shows; lane() tells the two apart.
  void showMessage(std::optional<QString> message) {
    lane_->hide();
    message_ = std::move(message);
    showingLane_ = false;
    update();
  }
  // Switches to the waveform. The geometry is set here as well as in resizeEvent, so the lane fits
  // the area before it becomes visible.
  void showLane(const WaveformState& state, const WaveformView& view, double playhead) {
    message_.reset();
    showingLane_ = true;
    lane_->setGeometry(rect());
    lane_->setContent(state, view, playhead);
    lane_->show();
  }
  const std::optional<QString>& message() const { return message_; }
  KavrelWaveformView* lane() const { return showingLane_ ? lane_ : nullptr; }

 protected:
  void resizeEvent(QResizeEvent*) override { lane_->setGeometry(rect()); }
  void paintEvent(QPaintEvent*) override {
    // The lane covers the whole area while it shows, so nothing beneath it needs painting.
    if (showingLane_) return;
    QPainter p(this);
    p.fillRect(rect(), design::tokenColor(design::KavrelDesign::of(this).p().background));
    paintWaveformStatusLine(p, this, size(), message_);
  }

 private:
  KavrelWaveformView* lane_;
  std::optional<QString> message_;
  bool showingLane_ = false;
};

LayerWaveformStrip::LayerWaveformStrip(KavrelController& controller, LayerStripSpec spec, QWidget* parent)
    : QWidget(parent), controller_(controller), spec_(std::move(spec)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(1, 1, 1, 1);
  row->setSpacing(0);
  auto* panel = new QWidget(this);
  panel->setFixedWidth(176);
  auto* controls = new QHBoxLayout(panel);
  // The left margin leaves room for the role bar that paintEvent draws in the strip: 8 px inset, 3
  // px of bar and 6 px of gap, 17 px in total.
  controls->setContentsMargins(8 + 3 + 6, 0, 8, 0);
  controls->setSpacing(0);
  auto* middle = new QVBoxLayout();
  middle->setSpacing(2);
  middle->addStretch(1);
  // An empty widget that reserves the label's place. paintEvent finds it by this object name and
  // draws the text over its rectangle, so the two names must stay the same.
  auto* name = new QWidget(panel);
  name->setObjectName(QStringLiteral("layer_strip_label"));
  name->setFixedHeight(14);
  middle->addWidget(name);
  slider_ = new QSlider(Qt::Horizontal, panel);
  // QSlider holds integers, so the gain is kept in thousandths: 1500 stands for 1.5, and a drag to
  // 750 reports 0.75 to onGain.
  slider_->setRange(0, 1500);
  middle->addWidget(slider_);
  middle->addStretch(1);
  controls->addLayout(middle, 1);
  controls->addSpacing(4);
  mute_ = new StemButton(QStringLiteral("M"), 0xFFE5484D, spec_.daylight, panel);
  controls->addWidget(mute_);
  controls->addSpacing(3);
  solo_ = new StemButton(QStringLiteral("S"), colour(), spec_.daylight, panel);
  controls->addWidget(solo_);
  row->addWidget(panel);
  area_ = new StemArea(spec_.deck, this);
  row->addWidget(area_, 1);
  connect(slider_, &QSlider::sliderMoved, this, [this](int v) {
    if (spec_.onGain) spec_.onGain(v / 1000.0);
  });
  connect(mute_, &QAbstractButton::clicked, this, [this] {
    if (spec_.onMute) spec_.onMute();
  });
  connect(solo_, &QAbstractButton::clicked, this, [this] {
    if (spec_.onSolo) spec_.onSolo();
  });
  // Runs last because setSpec touches the slider, both buttons and the area. The argument is a
  // copy, so moving it back into spec_ is fine. The strip is not yet visible here, so refreshLane
  // makes no connection.
  setSpec(spec_);
}

// A roleIndex of -1 means unset and falls back to the role. Any other value is passed on, even one
// outside the list: -2 or 9 gives the first colour instead of the role's own.
QRgb LayerWaveformStrip::colour() const {
  return stemRoleColour(spec_.roleIndex >= 0 || spec_.roleIndex < -1 ? spec_.roleIndex : static_cast<int>(spec_.role),
                        spec_.daylight);
}

void LayerWaveformStrip::setSpec(LayerStripSpec spec) {
  spec_ = std::move(spec);
  // The gap is part of the widget but not of the drawn box. With a height of 56 and a gap of 8 the
  // widget is 64 px high, the bottom margin keeps the children out of the last 8 px, and
  // paintEvent draws its box from spec_.height alone.
  setFixedHeight(static_cast<int>(std::round(spec_.height + spec_.bottomGap)));
  setContentsMargins(0, 0, 0, static_cast<int>(std::round(spec_.bottomGap)));
  // During a drag setValue can emit sliderMoved, which would send the gain straight back through
  // onGain. The blocker breaks that loop for the rest of this method.
  const QSignalBlocker block(slider_);
  slider_->setValue(static_cast<int>(std::lround(sliderValue() * 1000)));
  mute_->setState(spec_.muted, 0xFFE5484D, spec_.daylight);
  solo_->setState(spec_.solo, colour(), spec_.daylight);
  refreshLane();
  update();
}

// A muted strip shows 0 while spec_.gain keeps its value, so unmuting brings the slider back. The
// finite check comes first because std::clamp lets NaN through, and setSpec's lround has no usable
// result for it. A gain of 2.0 shows as 1.5.
double LayerWaveformStrip::sliderValue() const {
  if (spec_.muted) return 0;
  return std::isfinite(spec_.gain) ? std::clamp(spec_.gain, 0.0, 1.5) : 0.0;
}

std::optional<QString> LayerWaveformStrip::laneMessage() const { return area_->message(); }
KavrelWaveformView* LayerWaveformStrip::stemLane() const { return area_->lane(); }

// Picks what the lane shows, in order: an empty status without a track, a reason without a stem
// track, otherwise the stem's waveform. It runs on every transport change while the strip is
// shown, so the early exits come before any waveform work.
void LayerWaveformStrip::refreshLane() {
  const KavrelDeckState& deck = controller_.deck(spec_.deck);
  if (!deck.track) {
    area_->showMessage(std::nullopt);
    return;
  }
  WaveformViewsPort& port = waveformViewsOf(controller_);
  const auto stemTrack = port.separatedStemWaveformTrackFor(*deck.track, static_cast<int>(spec_.role));
  if (!stemTrack) {
    area_->showMessage(port.isSeparatingStemsFor(&*deck.track) ? QStringLiteral("Separating stems…")
                                                               : QStringLiteral("Stems not separated for this track"));
    return;
  }
  WaveformStateNotifier& stateNotifier = controller_.waveforms().stateFor({stemTrack->id, stemTrack->assetPath});
  // Asks for the waveform just while its state is none, so repeated refreshes do not ask again
  // once the state has moved on. The notifier is read afresh for showLane below, which picks up a
  // change made during the request.
  if (stateNotifier.value().kind == WaveformState::Kind::none)
    controller_.waveforms().request({stemTrack->id, stemTrack->assetPath});
  const TransportTelemetry& transport = controller_.telemetryHub().transport(deckIndex(spec_.deck)).value();
  double playhead = playheadSecondsOf(transport);
  // Falls back to the deck's stored position when telemetry gives none. With telemetry at 0 and
  // positionS at 42.5 the playhead is 42.5. The negated comparison also catches NaN, which a plain
  // <= would miss.
  if (!(playhead > 0.001) && deck.positionS > 0.001) playhead = deck.positionS;
  // Mute wins over playback: a muted stem is shaded as paused even while its deck runs. Otherwise
  // either source reporting playback is enough.
  const TransportShade shade = spec_.muted || !(transport.playing || deck.isPlaying) ? TransportShade::paused
                                                                                     : TransportShade::playing;
  area_->showLane(stateNotifier.value(),
                  WaveformView(shade, WaveformStyle::spectral3, playhead, controller_.waveformView().seconds()), playhead);
  // Connects once per shown period or controller change. The visibility test keeps a refresh of a
  // hidden strip, such as the one from the constructor, from leaving a connection behind.
  if (isVisible() && !stemState_)
    stemState_ = connect(&stateNotifier, &ValueNotifierBase::changed, this, &LayerWaveformStrip::refreshLane);
}

// Drops every connection before making new ones, so calling it twice with true does not double the
// refreshes. Resetting the handles matters too, because refreshLane tests stemState_ to decide
// whether to connect.
void LayerWaveformStrip::listen(bool on) {
  disconnect(transport_);
  disconnect(stemState_);
  disconnect(controllerChanged_);
  transport_ = stemState_ = controllerChanged_ = {};
  if (!on) return;
  transport_ = connect(&controller_.telemetryHub().transport(deckIndex(spec_.deck)), &ValueNotifierBase::changed, this,
                       &LayerWaveformStrip::refreshLane);
  // A controller change can mean another track, and so another waveform notifier. Dropping the old
  // connection lets refreshLane connect to the current one; otherwise the strip would stay tied to
  // the previous stem.
  controllerChanged_ = connect(&controller_, &KavrelController::changed, this, [this] {
    disconnect(stemState_);
    stemState_ = {};
    refreshLane();
  });
}

void LayerWaveformStrip::showEvent(QShowEvent* event) {
  // The order matters: listen clears stemState_, so calling it after refreshLane would cut the
  // waveform connection that refreshLane had just made.
  listen(true);
  refreshLane();
  QWidget::showEvent(event);
}

void LayerWaveformStrip::hideEvent(QHideEvent* event) {
  listen(false);
  QWidget::hideEvent(event);
}

void LayerWaveformStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool day = spec_.daylight;
  const QRgb border = stripBorder(day);
  const QRectF box(0.5, 0.5, width() - 1, spec_.height - 1);
  p.setPen(QPen(QColor::fromRgba(spec_.solo ? colour() : border), borderWidth()));
  p.setBrush(QColor::fromRgba(day ? 0xFFDEDDDA : 0xFF22262C));
  p.drawRoundedRect(box, 6, 6);
  // The divider sits in the last pixel column of the 176 px control panel, which starts at x = 1
  // because of the layout margin.
  p.fillRect(QRectF(176, 1, 1, spec_.height - 2), QColor::fromRgba(border));
  const double cy = spec_.height / 2;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(colour()));
  // The role bar is centred on the box, not on the widget with its gap: for a height of 56 it runs
  // from y = 15 to y = 41.
  p.drawRoundedRect(QRectF(8, cy - 13, 3, 26), 2, 2);
  p.setFont(stripLabelFont());
  p.setPen(QColor::fromRgba(stripInk(day)));
  const QWidget* label = findChild<QWidget*>(QStringLiteral("layer_strip_label"));
  // The placeholder's position is mapped to strip coordinates because it lies inside the panel.
  // The fixed rectangle serves when no such child is found.
  const QRect r = label ? QRect(label->mapTo(this, QPoint(0, 0)), label->size()) : QRect(17, 4, 140, 14);
  p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(p.font()).elidedText(spec_.label, Qt::ElideRight, r.width()));
}

// ---- AiLiveLayerScope ----

namespace {

// The plate of one layer toggle. It fills the toggle's hit box and draws its box, as wide as the
// name needs, at the hit box's left, centred in its height (a short name's hit box is wider than
// the box, so the toggles stand 3 px apart all the same); its size hint is that box, so no row
// squeezes the name.
class AiLayerPlate : public QWidget {
 public:
  AiLayerPlate(QString name, QWidget* parent) : QWidget(parent), name_(std::move(name)) {}
  void setState(bool on, QRgb colour, bool daylight) {
    // The weight differs between on and off, and with it the width in sizeHint, so the layout
    // needs telling when the state flips but not for a mere colour change.
    if (on != on_) updateGeometry();
    on_ = on;
    colour_ = colour;
    daylight_ = daylight;
    update();
  }
  bool on() const { return on_; }
  QSize sizeHint() const override {
    const QFontMetricsF m(font(on_));
    // Adds 5 px of room on either side of the name and 2 px above and below, rounded up so the
    // text is not clipped: a name 30.2 px wide asks for 41 px.
    return {static_cast<int>(std::ceil(m.horizontalAdvance(name_) + 10)), static_cast<int>(std::ceil(m.height() + 4))};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = QColor::fromRgba(colour_), line = QColor::fromRgba(colour_);
    fill.setAlphaF(0.2f);
    line.setAlphaF(0.75f);
    const QSizeF size = sizeHint();
    // The box takes the hinted size, not the widget's: in a plate 32 px high with a hint of 16 px
    // it starts at y = 8.
    const QRectF box(QPointF(0, (height() - size.height()) / 2), size);
    p.setBrush(on_ ? QBrush(fill) : Qt::NoBrush);
    p.setPen(QPen(on_ ? line : QColor::fromRgba(stripBorder(daylight_)), 0.8));
    p.drawRoundedRect(box.adjusted(0.4, 0.4, -0.4, -0.4), 3.5, 3.5);
    p.setFont(font(on_));
    p.setPen(QColor::fromRgba(on_ ? colour_ : (daylight_ ? 0xFF565C66 : 0xFF9DA3AE)));
    p.drawText(box, Qt::AlignCenter, name_);
  }

 private:
  static QFont font(bool on) { return theme::KavrelTheme::monoReadout(Qt::white, 7.8, on ? 800 : 600).font(); }
  QString name_;
  bool on_ = false;
  QRgb colour_ = 0;
  bool daylight_ = false;
};

}  // namespace

AiLiveLayerScope::AiLiveLayerScope(KavrelController& controller, bool daylight, QWidget* parent)
    : QWidget(parent), controller_(controller), daylight_(daylight) {
  setObjectName(QStringLiteral("ai_live_layer_scope"));
  setFixedHeight(32);
  KavrelController* c = &controller;
  // The selector captures the controller pointer, not the widget. Since this value's signal runs
  // rebuildBar, state that the bar starts to depend on belongs in this snapshot.
  barState_ = std::make_unique<SelectedValue<AiBarState>>(
      std::vector<Listenable>{Listenable::of(c, &KavrelController::changed)}, [c] {
        const KavrelControllerState& s = c->state();
        AiBarState b;
        b.daylight = s.daylightTheme;
        b.level = s.aiActionLevel;
        b.autoDjOn = s.autoDjOn;
        b.autoSetRunning = s.autoDjRunning;
        b.deckAPlaying = c->deck(KavrelDeckId::a).isPlaying;
        b.deckBPlaying = c->deck(KavrelDeckId::b).isPlaying;
        // Packs the layers into bits: layers 0 and 2 on give 5. The limit of 64 is needed because
        // shifting a 64-bit value by 64 or more is undefined.
        for (std::size_t i = 0; i < s.aiPerformerLayers.size() && i < 64; ++i)
          if (s.aiPerformerLayers[i]) b.layers |= std::uint64_t{1} << i;
        return b;
      });
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8 + 70, 0, 8, 0);  // the badge is painted in the first 70 px
  row->setSpacing(0);
  // The toggles keep the widths their names need; when the bar is too narrow for them their row
  // scrolls sideways.
  auto* toggleRow = new QWidget;
  toggleRow->setObjectName(QStringLiteral("ai_layer_bar_toggles"));
  auto* toggleLayout = new QHBoxLayout(toggleRow);
  toggleLayout->setContentsMargins(0, 0, 0, 0);
  toggleLayout->setSpacing(0);
  for (std::size_t i = 0; i < kLayerNames.size(); ++i) {
    const QString name = QString::fromLatin1(kLayerNames[i]);
    auto* toggle = new design::KPressable(toggleRow);
    toggle->setObjectName(QStringLiteral("ai_layer_bar_toggle_") + name.toLower());
    toggle->setSemanticLabel(QStringLiteral("Toggle AI Layer ") + name);
    toggle->setTightPlate(true);
    toggle->setPlate(new AiLayerPlate(name, toggle));
    const int index = static_cast<int>(i);
    toggle->setOnPressed([c, index] { c->toggleAiPerformerLayer(index); });
    // As wide as the plate asks; as high as the bar, whatever the skin's minimum hit size.
    toggle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    toggles_[i] = toggle;
    toggleLayout->addWidget(toggle);
    toggleLayout->addSpacing(3);
  }
  toggleScroll_ = new widgets::HorizontalScroller(toggleRow, this);
  toggleScroll_->setObjectName(QStringLiteral("ai_layer_bar_toggle_scroll"));
  // Never wider than the toggles; narrower only when the bar has no room for them.
  toggleScroll_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  row->addWidget(toggleScroll_);
  row->addSpacing(6);
  // This stretch must stay the last item of the row, because rebuildBar inserts the waveform just
  // before the last item.
  row->addStretch(1);
  connect(barState_.get(), &SelectedValueBase::changed, this, &AiLiveLayerScope::rebuildBar);
  // The status follows the director, which the controller's notifications carry here.
  connect(&controller, &KavrelController::changed, this, &AiLiveLayerScope::refreshStatus);
  // The signals report later changes, so the first build is done by hand. It sets the toggles,
  // creates the waveform and fills the status text.
  rebuildBar();
}

AiLiveLayerScope::~AiLiveLayerScope() = default;

// With both decks playing, or neither, the answer is deck A, so the waveform moves to B just while
// B plays alone.
KavrelDeckId AiLiveLayerScope::focusDeck() const {
  const AiBarState s = barState_->value();
  return s.deckBPlaying && !s.deckAPlaying ? KavrelDeckId::b : KavrelDeckId::a;
}

QString AiLiveLayerScope::statusText() const { return status_; }

QColor AiLiveLayerScope::statusColour() const {
  // The level has no "off" value here, so the status is always in the AI colour.
  return theme::KavrelTheme::deckColor(2, daylight_);
}

// The director's own text is used when a director exists and AI is active on either deck;
// otherwise the text is put together from the auto DJ flags and the action level. Repainting is
// skipped when the text is unchanged, since this runs on every controller notification.
void AiLiveLayerScope::refreshStatus() {
  DirectorPort* director = controller_.aiActionDirector();
  const AiBarState s = barState_->value();
  QString text;
  if (director && (director->isDeckAiActive(KavrelDeckId::a) || director->isDeckAiActive(KavrelDeckId::b)))
    text = director->statusText();
  else
    text = (s.autoDjOn || s.autoSetRunning ? QStringLiteral("AUTO DIRECTOR") : QStringLiteral("AI ACTIONS")) +
           QStringLiteral(" · ") + aiActionLevelLabel(s.level).toUpper();
  if (text != status_) {
    status_ = text;
    update();
  }
}

// Brings toggles, waveform and status in line with the current state. The toggles are updated in
// place, while the waveform is replaced when the focus deck changes.
void AiLiveLayerScope::rebuildBar() {
  ++builds_;
  const AiBarState s = barState_->value();
  const auto& layers = controller_.state().aiPerformerLayers;
  for (std::size_t i = 0; i < toggles_.size(); ++i) {
    // The layer list may be shorter than the row of toggles; the missing entries count as off.
    const bool on = i < layers.size() && layers[i];
    // This cast and the plate's rely on the constructor, which fills toggles_ with KPressable
    // objects that carry an AiLayerPlate. Another widget type in either place would make them
    // undefined behaviour.
    auto* toggle = static_cast<design::KPressable*>(toggles_[i]);
    toggle->setToggled(on);
    static_cast<AiLayerPlate*>(toggle->plate())->setState(on, stemRoleColour(static_cast<int>(i % 6), daylight_), daylight_);
    toggle->updateGeometry();  // the name is bolder, so wider, while the layer is on
  }
  const KavrelDeckId focus = focusDeck();
  // laneDeck_ is empty before the first build and so differs from any deck, which makes the first
  // waveform here as well.
  if (laneDeck_ != focus) {
    // Deleting at once also takes the old lane out of the layout, so the count used for the
    // insertion below is right. With deleteLater it would still be counted and stand beside the
    // new one.
    delete waveform_;
    KavrelController* c = &controller_;
    waveform_ = new DeckWaveformLane(
        controller_, focus,
        [c](const DeckWaveformRecord& r) {
          return WaveformView(r.shade, WaveformStyle::mono, r.playheadSeconds, c->waveformView().seconds());
        },
        {}, this);
    waveform_->setObjectName(QStringLiteral("ai_layer_waveform"));
    // The row holds the scroller, a spacing and the stretch, so count() - 1 is 2 and the waveform
    // lands between spacing and stretch. Its factor of 4 against the stretch's 1 gives it most of
    // the spare width.
    static_cast<QHBoxLayout*>(layout())->insertWidget(layout()->count() - 1, waveform_, 4);
    laneDeck_ = focus;
  }
  (void)s;
  refreshStatus();
  update();
}

void AiLiveLayerScope::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), QColor::fromRgba(daylight_ ? 0xFFFAF9F6 : 0xFF171A1E));
  p.fillRect(QRectF(0, 0, width(), 1), QColor::fromRgba(stripBorder(daylight_)));
  const QColor ai = theme::KavrelTheme::deckColor(2, daylight_);
  const QFont badgeFont = theme::KavrelTheme::monoReadout(ai, 9, 800).font();
  const QFontMetricsF bm(badgeFont);
  const QString badge = QStringLiteral("AI LAYER");
  const QRectF badgeBox(8, (height() - (bm.height() + 4)) / 2, bm.horizontalAdvance(badge) + 12, bm.height() + 4);
  QColor fill = ai, line = ai;
  fill.setAlphaF(0.16f);
  line.setAlphaF(0.65f);
  p.setBrush(fill);
  p.setPen(QPen(line, 1));
  p.drawRoundedRect(badgeBox, 4, 4);
  p.setFont(badgeFont);
  p.setPen(ai);
  p.drawText(badgeBox, Qt::AlignCenter, badge);
  const QFont statusFont = theme::KavrelTheme::monoReadout(ai, 8.8, 700).font();
  p.setFont(statusFont);
  p.setPen(statusColour());
  const double sw = QFontMetricsF(statusFont).horizontalAdvance(status_);
  // Right-aligns the status by measuring it: in a bar 600 px wide a text of 120 px starts at x =
  // 472, leaving 8 px at the edge. The extra pixel of width absorbs rounding in the text measure.
  p.drawText(QRectF(width() - 8 - sw, 0, sw + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, status_);
}

}  // namespace kavrel::app
