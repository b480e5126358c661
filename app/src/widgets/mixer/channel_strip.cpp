/*
 * Builds the controls of one channel and keeps them in step with the mixer, the telemetry and the
 * AI director. User input goes out through callbacks into the MixerController; the shown state
 * comes back through change signals into applyChannel, applyHeader and applyAi, which push it into
 * the child widgets. All geometry is computed by hand in place(), from the size hints of the
 * children and the design scale, so a change of text style or scale must be followed by place().
 * The mixer, the hub and the deck state are held by reference and must outlive the strip.
 */
#include "widgets/mixer/channel_strip.h"

#include <QAccessible>
#include <QEvent>
#include <QPainter>
#include <QResizeEvent>
#include <cmath>

#include "controller/neighbour_ports.h"
#include "design/k_buttons.h"
#include "design/k_fader.h"
#include "design/k_knob.h"
#include "design/k_meter.h"
#include "design/k_segmented.h"
#include "design/k_skin.h"
#include "design/k_tooltip.h"
#include "state/deck_state.h"
#include "state/mixer_controller.h"
#include "state/mixer_controls.h"
#include "state/telemetry/legacy_mirror.h"
#include "state/telemetry/telemetry_hub.h"
#include "widgets/mixer/channel_meter.h"
#include "widgets/mixer/mixer_ai_outline.h"
#include "widgets/mixer/mixer_readouts.h"

namespace kavrel::widgets {

namespace {

using design::KavrelDesign;
using design::KavrelDesignData;
using design::tokenColor;

QColor stripDeckColour(const design::KavrelPalette& p, app::KavrelDeckId deck) {
  switch (deck) {
    case app::KavrelDeckId::a: return tokenColor(p.deckA);
    case app::KavrelDeckId::b: return tokenColor(p.deckB);
    case app::KavrelDeckId::c: return tokenColor(p.deckC);
    case app::KavrelDeckId::d: return tokenColor(p.deckD);
  }
  // Reached only by a value outside the four enumerators; it keeps the function from ending
  // without a result.
  return tokenColor(p.deckA);
}

// The readout style: the micro token set in the mono family with tabular figures.
design::KTextStyle stripReadoutStyle(const KavrelDesignData& d, const QColor& colour, double size) {
  design::KTextStyle style = d.text(design::text_tokens::micro, colour);
  style.families = design::familiesFor("IBM Plex Mono", true);
  style.letterSpacing = 0.0;
  style.tabularFigures = true;
  // A size of 0 keeps the size of the micro token, which is what the knob cells ask for.
  if (size > 0) style.size = size;
  return style;
}

// A plain painted box (the deck tag, the strip's right hairline).
class StripBar : public QWidget {
 public:
  // The colour is a function and not a value, because paintEvent calls it anew each time: after a
  // theme change a repaint is enough, with no setter to call.
  StripBar(QWidget* parent, std::function<QColor()> colour) : QWidget(parent), colour_(std::move(colour)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), colour_());
  }

 private:
  std::function<QColor()> colour_;
};

// Holds a widget and gives it an accessible name of its own (the strip's containers).
class StripContainer : public QWidget {
 public:
  StripContainer(QWidget* parent, const QString& name) : QWidget(parent) { setAccessibleName(name); }
  QWidget* child = nullptr;

 protected:
  // The child is not in a layout, so it follows the container only through this event. `child` is
  // set after construction and may still be null here.
  void resizeEvent(QResizeEvent*) override {
    if (child) child->setGeometry(rect());
  }
};

}  // namespace

// ---- header ----------------------------------------------------------------------------------

ChannelHeader ChannelHeader::read(const app::DeckTelemetry& t, const std::optional<app::KavrelTrack>& track) {
  // Fields that fail their test stay nullopt, which the strip shows as a dash. Tempo and key need
  // a loaded deck and an EQ mode reading that is not stale; the EQ mode itself depends only on its
  // own reading having a value.
  ChannelHeader h;
  const bool available = t.loaded && !t.eqModeReading.isStale();
  // The track's own tempo serves only as proof that a measurement exists. The number shown is the
  // mirrored BPM, with one decimal: 126.04 gives "126.0".
  const bool measured = track && std::isfinite(track->bpm) && track->bpm > 0;
  if (available && measured) h.tempo = QString::number(app::mirroredDeckBpm(t.bpm, track), 'f', 1);
  // Number and mode are both range-checked before they become text: 8 with mode 1 gives "8A", 8
  // with mode 2 gives "8B", and 0 or 13 gives no key at all.
  if (available && t.camelotNumber >= 1 && t.camelotNumber <= 12 && (t.camelotMode == 1 || t.camelotMode == 2))
    h.key = QString::number(t.camelotNumber) + (t.camelotMode == 1 ? QStringLiteral("A") : QStringLiteral("B"));
  // A reading other than 0 or 1 leaves eqMode empty, so an unknown mode looks the same as no
  // reading and the tag is disabled.
  if (t.eqModeReading.hasValue()) {
    if (t.eqModeReading.value() == 0) h.eqMode = app::KavrelEqMode::classicIsolator;
    if (t.eqModeReading.value() == 1) h.eqMode = app::KavrelEqMode::stemEq;
  }
  return h;
}

QString ChannelHeader::semanticLabel(const QString& letter) const {
  return QStringLiteral("Channel ") + letter + QStringLiteral(", ") +
         (tempo ? *tempo + QStringLiteral(" BPM") : QStringLiteral("tempo unknown")) + QStringLiteral(", ") +
         (key ? QStringLiteral("key ") + *key : QStringLiteral("no key"));
}

// ---- knob cell -------------------------------------------------------------------------------

MixerKnobCell::MixerKnobCell(const QString& semanticLabel, const QString& label, design::ControlSpec spec,
                             double value, double diameter, std::function<QString(double)> readout,
                             std::function<void(double)> onChange, std::function<void()> gestureStart,
                             std::function<void()> gestureEnd, QWidget* parent)
    : QWidget(parent),
      spec_(std::move(spec)),
      value_(value),
      diameter_(diameter),
      label_(label),
      readout_(std::move(readout)),
      onChange_(std::move(onChange)),
      gestureStart_(std::move(gestureStart)),
      gestureEnd_(std::move(gestureEnd)) {
  // The cell speaks in units of the spec (dB, for example) while the knob works in positions, and
  // the taper converts between them. The lambdas below hold their own copies of it, which stay
  // right because spec_ does not change after construction.
  const design::KnobTaper taper(spec_);
  knob_ = new design::KKnob(taper.toKnob(value_), {}, 0.5, true, diameter_, this);
  knob_->setDetentWidth(0.01);
  knob_->useTaper(taper);
  knob_->setSemanticLabel(semanticLabel);
  knob_->setValueText([this, taper](double t) { return readout_(taper.fromKnob(t)); });
  // The turn does not write value_; only setValue does, when the published state comes back. The
  // readout therefore shows the value the controller holds, not the raw position of the knob.
  knob_->setOnChanged([this, taper](double t) {
    if (onChange_) onChange_(taper.fromKnob(t));
    showReadout();
  });
  // dragging_ is set before the owner's callback, so that a change made from within it already
  // counts as part of the drag and starts no hide timer.
  knob_->setOnGestureStart([this] {
    dragging_ = true;
    if (gestureStart_) gestureStart_();
  });
  // The report may arrive after this cell is gone (destroyed mid-turn): the owner's end still
  // runs, the cell's own part only while the cell lives.
  knob_->setOnGestureEnd([self = QPointer<MixerKnobCell>(this), end = gestureEnd_] {
    if (end) end();
    if (!self) return;
    self->dragging_ = false;
    self->showReadout();
  });
  line_ = new design::KLabel(QString(), this);
  line_->setAttribute(Qt::WA_TransparentForMouseEvents);
  ring_ = new MixerAiOutline(knob_, true, 1.5);
  hideTimer_.setSingleShot(true);
  connect(&hideTimer_, &QTimer::timeout, this, [this] {
    readoutShown_ = false;
    refreshLine();
  });
  // Has to come after knob_ and line_ are created, since refreshLine styles the line and then
  // places both.
  refreshLine();
}

MixerKnobCell::~MixerKnobCell() { hideTimer_.stop(); }

// Redraws the line even when the value is the same; it neither shows the readout nor restarts the
// timer, so a change from outside leaves a plain label as it is.
void MixerKnobCell::setValue(double value) {
  value_ = value;
  knob_->setValue(design::KnobTaper(spec_).toKnob(value));
  refreshLine();
}

void MixerKnobCell::setLabel(const QString& label) {
  if (label_ == label) return;
  label_ = label;
  refreshLine();
}

void MixerKnobCell::setAiHeld(bool held) {
  if (aiHeld_ == held) return;
  aiHeld_ = held;
  ring_->setShown(held);
  refreshLine();
}

// Restarts the countdown on each change. During a drag no timer runs, so the readout stays up
// however long the knob is held still; the end of the gesture clears dragging_ and calls this
// again, and the label returns 1000 ms later.
void MixerKnobCell::showReadout() {
  hideTimer_.stop();
  if (!dragging_) hideTimer_.start(kReadoutMs);
  readoutShown_ = true;
  refreshLine();
}

// An AI hold shows the readout regardless of the timer: when the timer runs out during a hold,
// readoutShown_ turns false but the line keeps the value until setAiHeld(false).
QString MixerKnobCell::lineText() const { return readoutShown_ || aiHeld_ ? readout_(value_) : label_; }

// The object name changes together with the style, so the line can be found as "mixer.readout" or
// "mixer.label" depending on what it shows. The hold also picks the accent colour over the ink.
void MixerKnobCell::refreshLine() {
  const KavrelDesignData d = KavrelDesign::of(this);
  const bool readout = readoutShown_ || aiHeld_;
  if (readout) {
    line_->setTextStyle(stripReadoutStyle(d, tokenColor(aiHeld_ ? d.p().accent : d.p().ink), 0));
    line_->setObjectName(QStringLiteral("mixer.readout"));
  } else {
    line_->setTextStyle(d.text(design::text_tokens::micro, tokenColor(d.p().inkDim)));
    line_->setObjectName(QStringLiteral("mixer.label"));
  }
  line_->setText(lineText());
  place();
}

QSize MixerKnobCell::sizeHint() const {
  const KavrelDesignData d = KavrelDesign::of(this);
  const QSize knob = knob_->sizeHint();
  const double lineH = d.text(design::text_tokens::micro).lineHeight();
  // Must agree with place(), which lets the line overlap the bottom of the knob by 3 design units.
  // With a knob 40 high, a line of 12 and scale 1 the cell is 49 high.
  return {knob.width(), static_cast<int>(std::ceil(knob.height() + lineH - 3 * d.scale))};
}

bool MixerKnobCell::event(QEvent* e) {
  if (e->type() == KavrelDesign::changeEventType()) {
    refreshLine();
    updateGeometry();
  }
  return QWidget::event(e);
}

void MixerKnobCell::resizeEvent(QResizeEvent*) { place(); }

void MixerKnobCell::place() {
  const KavrelDesignData d = KavrelDesign::of(this);
  const QSize k = knob_->sizeHint();
  // The knob keeps its hinted size and is centred, while the line below takes the full width of
  // the cell. A wider cell thus gives longer readouts more room without moving the knob off
  // centre.
  knob_->setGeometry((width() - k.width()) / 2, 0, k.width(), k.height());
  const int lineH = static_cast<int>(std::ceil(d.text(design::text_tokens::micro).lineHeight()));
  line_->setGeometry(0, k.height() - static_cast<int>(std::lround(3 * d.scale)), width(), lineH);
}

// ---- EQ mode tag -----------------------------------------------------------------------------

MixerEqModeTag::MixerEqModeTag(const QString& letter, std::function<void(app::KavrelEqMode)> onEqMode,
                               QWidget* parent)
    : KPressable(parent), onEqMode_(std::move(onEqMode)) {
  setObjectName(QStringLiteral("mixer.") + letter + QStringLiteral(".eqMode"));
  setSemanticLabel(QStringLiteral("Channel ") + letter + QStringLiteral(" EQ mode"));
  plate_ = new design::KKeyPlate();
  face_ = new design::KLabel(QString());
  face_->setAlign(Qt::AlignHCenter);
  plate_->setContent(face_);
  setPlate(plate_);
  pressMark_ = new QWidget(plate_);
  pressMark_->setAttribute(Qt::WA_TransparentForMouseEvents);
  pressMark_->setAutoFillBackground(true);
  pressMark_->hide();
  // Created after the plate, the face and the press mark, because visualChanged takes a null
  // frame_ to mean that the tag is incomplete. The setMode call at the end then does the first
  // full styling.
  frame_ = new design::KFocusFrame(plate_, true, true, this);
  setOnPressed([this] {
    // With no known mode there is nothing to flip from, so a press does nothing. Otherwise the
    // opposite mode is only requested: stemEq asks for classicIsolator, and mode_ changes when the
    // header calls setMode with the new reading.
    if (!mode_ || !onEqMode_) return;
    onEqMode_(*mode_ == app::KavrelEqMode::stemEq ? app::KavrelEqMode::classicIsolator : app::KavrelEqMode::stemEq);
  });
  setMode(std::nullopt);
}

QString MixerEqModeTag::faceText() const {
  if (!mode_) return QString(QChar(0x2013));
  return *mode_ == app::KavrelEqMode::stemEq ? QStringLiteral("STEM\nEQ") : QStringLiteral("EQ");
}

// Disabling, reason, spoken value and face are all derived from the one optional, so they cannot
// disagree. A nullopt disables the plate, gives the reason and shows a dash.
void MixerEqModeTag::setMode(std::optional<app::KavrelEqMode> mode) {
  mode_ = mode;
  setPlateEnabled(mode.has_value());
  setReason(mode ? QString() : QStringLiteral("No EQ mode reading from the engine"));
  setSemanticValue(!mode ? QStringLiteral("no data")
                         : *mode == app::KavrelEqMode::stemEq ? QStringLiteral("STEM EQ")
                                                              : QStringLiteral("EQ"));
  face_->setText(faceText());
  visualChanged(visual());
}

void MixerEqModeTag::visualChanged(const design::PressVisual& v) {
  if (!frame_) return;  // still being built
  const KavrelDesignData d = KavrelDesign::of(this);
  const design::KPlateStyle style = design::plateStyleFor(d.p(), v);
  // The label colour comes from the actual visual state even when the plate below is drawn at
  // rest, so the text still matches the pressed block behind it.
  design::KTextStyle text = d.text(design::text_tokens::micro, style.label);
  text.letterSpacing = 0.0;
  face_->setTextStyle(text);
  // Focused and pressed: a resting plate with a block of the pressed fill 4 in from each edge.
  const bool focusedPress = v.focused && v.pressed;
  plate_->setPlateStyle(focusedPress ? design::plateStyleFor(d.p(), design::PressVisual{}) : style);
  if (focusedPress) {
    // The inset follows the design scale: 4 at scale 1, 6 at scale 1.5. It is computed from the
    // current plate rectangle each time the mark is about to be shown.
    const int inset = static_cast<int>(std::lround(4 * d.scale));
    pressMark_->setGeometry(plate_->rect().adjusted(inset, inset, -inset, -inset));
    QPalette pal = pressMark_->palette();
    pal.setColor(QPalette::Window, style.fill);
    pressMark_->setPalette(pal);
    pressMark_->raise();
  }
  pressMark_->setVisible(focusedPress);
  frame_->setFocused(v.focused);
}

// ---- strip -----------------------------------------------------------------------------------

ChannelStrip::ChannelStrip(app::MixerController& mixer, app::TelemetryHub& hub, app::KavrelDeckId deck,
                           const app::KavrelDeckState& deckState, app::Listenable deckChanges, double width,
                           MixerSizes sizes, QWidget* parent)
    : QWidget(parent), mixer_(mixer), hub_(hub), deck_(deck), width_(width), sizes_(sizes) {
  letter_ = app::deckLetter(deck);
  setObjectName(QStringLiteral("mixer.strip.") + letter_);
  const QString key = QStringLiteral("mixer.") + letter_ + QLatin1Char('.');
  const QString channel = QStringLiteral("Channel ") + letter_;
  const app::MixerChannelState& state = mixer_.channel(deck_).value();

  // The lambda reads the palette at paint time, unlike the fader further down, which receives its
  // deck colour as a value and needs setAccent after a theme change.
  tag_ = new StripBar(this, [this] { return stripDeckColour(KavrelDesign::of(this).p(), deck_); });
  tag_->setObjectName(QStringLiteral("mixer.tag.") + letter_);

  headerRow_ = new QWidget(this);
  headerBlock_ = new QWidget(headerRow_);
  headerBlock_->setAttribute(Qt::WA_TransparentForMouseEvents);
  letterLabel_ = new design::KLabel(letter_, headerBlock_);
  keyLabel_ = new design::KLabel(QString(), headerBlock_);
  keyLabel_->setObjectName(QStringLiteral("mixer.key"));
  bpmLabel_ = new design::KLabel(QString(), headerBlock_);
  bpmLabel_->setObjectName(QStringLiteral("mixer.bpm"));
  for (design::KLabel* l : {letterLabel_, keyLabel_, bpmLabel_}) l->setAlign(Qt::AlignLeft);
  eqTag_ = new MixerEqModeTag(letter_, [this](app::KavrelEqMode mode) { mixer_.setEqMode(deck_, mode); }, headerRow_);

  knobArea_ = new QWidget(this);
  // The shown reading wins when it has a value; otherwise the stored trim is used. applyChannel
  // makes the same choice, so the knob starts at the position that later updates would give it.
  const auto trimOf = [](const app::MixerChannelState& s) {
    return s.shownTrimDb.hasValue() ? s.shownTrimDb.value() : s.trimDb;
  };
  const auto dbOf = [](const design::ControlSpec& spec) {
    return [spec](double x) { return dbReadout(spec, x); };
  };
  // The indices are a fixed order: 0 trim, 1 HI, 2 MID, 3 LOW, 4 filter. The names below,
  // applyChannel, applyAi and focusChain all rely on it, so a knob that is added or moved has to
  // be changed in each of them.
  knobs_[0] = new MixerKnobCell(
      channel + QStringLiteral(" TRIM"), QStringLiteral("TRIM"), app::MixerSpecs::trim(), trimOf(state),
      sizes.knobDiameter, dbOf(app::MixerSpecs::trim()), [this](double db) { mixer_.setTrimDb(deck_, db); },
      [this] { mixer_.beginGesture(app::MixerControl::trim, deck_); },
      mixer_.gestureEndReport(app::MixerControl::trim, deck_), knobArea_);
  // Each EQ knob passes its own band and nullopt for the other two. The EQ and filter knobs have
  // no gesture callbacks; the cell tests for empty functions before calling them.
  knobs_[1] = new MixerKnobCell(channel + QStringLiteral(" HI"), QStringLiteral("HI"), app::MixerSpecs::eqBand(),
                                state.eqHighDb, sizes.knobDiameter, dbOf(app::MixerSpecs::eqBand()),
                                [this](double db) { mixer_.setEq(deck_, db, std::nullopt, std::nullopt); }, {}, {},
                                knobArea_);
  knobs_[2] = new MixerKnobCell(channel + QStringLiteral(" MID"), QStringLiteral("MID"), app::MixerSpecs::eqBand(),
                                state.eqMidDb, sizes.knobDiameter, dbOf(app::MixerSpecs::eqBand()),
                                [this](double db) { mixer_.setEq(deck_, std::nullopt, db, std::nullopt); }, {}, {},
                                knobArea_);
  knobs_[3] = new MixerKnobCell(channel + QStringLiteral(" LOW"), QStringLiteral("LOW"), app::MixerSpecs::eqBand(),
                                state.eqLowDb, sizes.knobDiameter, dbOf(app::MixerSpecs::eqBand()),
                                [this](double db) { mixer_.setEq(deck_, std::nullopt, std::nullopt, db); }, {}, {},
                                knobArea_);
  knobs_[4] = new MixerKnobCell(channel + QStringLiteral(" FILTER"), QStringLiteral("FILTER"),
                                app::MixerSpecs::filter(), state.filter, sizes.knobDiameter, filterReadout,
                                [this](double v) { mixer_.setFilter(deck_, v); }, {}, {}, knobArea_);
  const char* knobKeys[] = {"TRIM", "HI", "MID", "LOW", "FILTER"};
  for (std::size_t i = 0; i < knobs_.size(); ++i) knobs_[i]->knob()->setObjectName(key + QLatin1String(knobKeys[i]));

  // The selector gets a container with an accessible name of its own, since the segments only say
  // A, THRU and B. Its parent is the knob area, so place() positions it in the coordinates of that
  // area.
  auto* assignBox = new StripContainer(knobArea_, channel + QStringLiteral(" crossfader assignment"));
  assign_ = new design::KSegmented(
      {{QVariant::fromValue(static_cast<int>(app::CrossfaderAssign::a)), QStringLiteral("A")},
       {QVariant::fromValue(static_cast<int>(app::CrossfaderAssign::thru)), QStringLiteral("THRU")},
       {QVariant::fromValue(static_cast<int>(app::CrossfaderAssign::b)), QStringLiteral("B")}},
      QVariant::fromValue(static_cast<int>(state.assignment)),
      [this](const QVariant& v) { mixer_.setCrossfaderAssign(deck_, static_cast<app::CrossfaderAssign>(v.toInt())); },
      Qt::Vertical, assignBox);
  assign_->setObjectName(key + QStringLiteral("assign"));
  assignBox->child = assign_;

  auto* cueBox = new StripContainer(this, channel);
  cueBox_ = cueBox;
  // The toggle's own argument is ignored: a press asks the mixer to flip PFL, and the lit state is
  // set from pflValue_, that is, from what the telemetry reports.
  cue_ = new design::KToggle(QStringLiteral("CUE"), false, [this](bool) { mixer_.togglePfl(deck_); }, cueBox);
  cue_->setObjectName(key + QStringLiteral("PFL"));
  cueBox->child = cue_;

  // The clip reset goes to the mixer, and the scale is drawn only on a wide strip. The meter is
  // built 7 units shorter than the fader beside it.
  meter_ = new ChannelMeter(hub_, deck_, sizes.faderLength - 7, [this] { mixer_.clearClip(deck_); }, isWide(), this);
  const auto faderOf = [](const app::MixerChannelState& s) {
    return s.shownFader.hasValue() ? s.shownFader.value() : s.fader;
  };
  fader_ = new design::KFader(
      faderOf(state), [this](double v) { mixer_.setFader(deck_, v); }, faderOf(state), sizes.faderLength, {},
      stripDeckColour(KavrelDesign::of(this).p(), deck_), channel + QStringLiteral(" fader"),
      [this] { mixer_.beginGesture(app::MixerControl::fader, deck_); },
      mixer_.gestureEndReport(app::MixerControl::fader, deck_), this);
  fader_->setObjectName(key + QStringLiteral("fader"));
  faderOutline_ = new MixerAiOutline(fader_, false, 1.4, 3);

  auto* edge = new StripBar(this, [this] { return tokenColor(KavrelDesign::of(this).p().edge); });
  edge->setObjectName(QStringLiteral("mixer.edge"));

  // Change-notifying values: the header from the deck telemetry and the deck's track (a paused
  // deck's telemetry stays the same while the analysis measures its track's tempo), PFL from the
  // telemetry, the AI mask from the director attached to this mixer.
  app::ValueNotifier<app::DeckTelemetry>& deckTelemetry = hub_.deck(app::deckIndex(deck_));
  // Both captures are references that are read again on later notifications, so the hub's deck
  // value and the deck state have to stay at the same address for the life of the strip.
  headerValue_ = app::select({deckTelemetry.listenable(), std::move(deckChanges)}, [&deckTelemetry, &deckState] {
    return ChannelHeader::read(deckTelemetry.value(), deckState.track);
  });
  pflValue_ = app::select({deckTelemetry.listenable()}, [&deckTelemetry] {
    const app::Reading<bool>& pfl = deckTelemetry.value().pflReading;
    // A missing reading counts as off, so CUE is not lit until the telemetry reports a true value.
    return pfl.hasValue() && pfl.value();
  });
  connect(headerValue_.get(), &app::SelectedValueBase::changed, this, &ChannelStrip::applyHeader);
  connect(pflValue_.get(), &app::SelectedValueBase::changed, this, [this] {
    pfl_ = pflValue_->value();
    cue_->setValue(pfl_);
  });
  // The director is optional and looked up here once for the subscription. Without one aiValue_
  // stays null, and applyAi takes that as a mask of 0.
  if (app::DirectorPort* director = app::DirectorPort::maybeForMixer(&mixer_)) {
    aiValue_ = app::select({director->holdChanges()}, [this] { return computeAiMask(); });
    connect(aiValue_.get(), &app::SelectedValueBase::changed, this, &ChannelStrip::applyAi);
  }
  connect(&mixer_.channel(deck_), &app::ValueNotifierBase::changed, this, &ChannelStrip::applyChannel);

  // The connections report changes only, so the starting state is applied by hand. This has to
  // wait until all children exist, because applyHeader ends in place(), which touches nearly every
  // one of them.
  pfl_ = pflValue_->value();
  cue_->setValue(pfl_);
  applyHeader();
  applyAi();
  applyChannel();

  // Focus order: header, trim, HI, MID, LOW, assignment, filter, CUE, meter, fader.
  const QList<QWidget*> chain = focusChain();
  // setTabOrder links one pair at a time, so the pairs must be set from front to back, each
  // starting with the widget the previous one ended on.
  for (int i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
  place();
}

ChannelStrip::~ChannelStrip() = default;

QList<QWidget*> ChannelStrip::focusChain() const {
  // The filter knob is left out here and appended after the assignment segments. The segments are
  // listed one by one, because each is a focus stop of its own.
  QList<QWidget*> chain{eqTag_, knobs_[0]->knob(), knobs_[1]->knob(), knobs_[2]->knob(), knobs_[3]->knob()};
  for (int i = 0; i < assign_->count(); ++i) chain.append(assign_->segment(i));
  chain << knobs_[4]->knob() << cue_ << meter_->meter() << fader_;
  return chain;
}

// Asks the director about each control and packs the answers into one int, so a single selected
// value covers all six. Trim and fader held together give 1 | 32 = 33.
int ChannelStrip::computeAiMask() const {
  app::DirectorPort* director = app::DirectorPort::maybeForMixer(&mixer_);
  if (!director) return 0;
  const std::pair<app::AiControlTarget, int> bits[] = {
      {app::AiControlTarget::trim, aiTrim},   {app::AiControlTarget::eqHigh, aiHigh},
      {app::AiControlTarget::eqMid, aiMid},   {app::AiControlTarget::eqLow, aiLow},
      {app::AiControlTarget::filter, aiFilter}, {app::AiControlTarget::fader, aiFader}};
  int mask = 0;
  for (const auto& [target, bit] : bits)
    if (director->isControlAiActive(deck_, target)) mask |= bit;
  return mask;
}

// Besides a new header value this also serves theme and scale changes, as it sets the text styles
// again. It ends in place() because a new text or style changes the size hints that the header
// layout is computed from.
void ChannelStrip::applyHeader() {
  header_ = headerValue_->value();
  const KavrelDesignData d = KavrelDesign::of(this);
  const QString dash(QChar(0x2013));
  letterLabel_->setTextStyle(d.text(design::text_tokens::caption, tokenColor(d.p().ink), 600));
  design::KTextStyle readout = d.text(design::text_tokens::readout, tokenColor(d.p().ink));
  // Scales with the design but never drops below 11: a scale of 0.8 would give 9.6 and yields 11,
  // while 1.5 gives 18.
  readout.size = std::max(11.0, 12.0 * d.scale);
  keyLabel_->setTextStyle(readout);
  bpmLabel_->setTextStyle(readout);
  keyLabel_->setText(header_.key.value_or(dash));
  bpmLabel_->setText(header_.tempo.value_or(dash));
  headerRow_->setAccessibleName(header_.semanticLabel(letter_));
  headerBlock_->setAccessibleName(header_.semanticLabel(letter_));
  eqTag_->setMode(header_.eqMode);
  place();
}

void ChannelStrip::applyAi() {
  aiMask_ = aiValue_ ? aiValue_->value() : 0;
  // Same order as knobs_; the fader is not a knob cell and is handled through its own outline
  // below.
  const int bits[] = {aiTrim, aiHigh, aiMid, aiLow, aiFilter};
  for (std::size_t i = 0; i < knobs_.size(); ++i) knobs_[i]->setAiHeld((aiMask_ & bits[i]) != 0);
  faderOutline_->setShown((aiMask_ & aiFader) != 0);
}

// Takes the whole published state, whichever control caused the change. Values set by the user
// come back this way too, which is what brings the readouts of the knob cells up to date.
void ChannelStrip::applyChannel() {
  const app::MixerChannelState& s = mixer_.channel(deck_).value();
  knobs_[0]->setValue(s.shownTrimDb.hasValue() ? s.shownTrimDb.value() : s.trimDb);
  knobs_[1]->setValue(s.eqHighDb);
  knobs_[2]->setValue(s.eqMidDb);
  knobs_[3]->setValue(s.eqLowDb);
  knobs_[4]->setValue(s.filter);
  // The sign picks the label: -0.4 shows LPF, 0.4 shows HPF, and only exactly 0 shows FILTER. The
  // accessible name of the knob stays the one given at construction.
  knobs_[4]->setLabel(s.filter < 0   ? QStringLiteral("LPF")
                      : s.filter > 0 ? QStringLiteral("HPF")
                                     : QStringLiteral("FILTER"));
  assign_->setSelected(QVariant::fromValue(static_cast<int>(s.assignment)));
  const double fader = s.shownFader.hasValue() ? s.shownFader.value() : s.fader;
  fader_->setValue(fader);
  // The reset value moves along with the published position, just as the constructor passes the
  // same number for both.
  fader_->setResetValue(fader);
}

QSize ChannelStrip::sizeHint() const {
  const double s = KavrelDesign::of(this).scale;
  // width_ and the height of 450 are design units: a strip 80 wide at scale 1.25 asks for 100 by
  // 563 pixels.
  return {static_cast<int>(std::lround(width_ * s)), static_cast<int>(std::lround(450 * s))};
}

bool ChannelStrip::event(QEvent* e) {
  if (e->type() == KavrelDesign::changeEventType()) {
    applyHeader();
    // The fader was given its colour as a value at construction, so it has to be told the new one;
    // the painted bars look theirs up when they repaint.
    fader_->setAccent(stripDeckColour(KavrelDesign::of(this).p(), deck_));
    place();
  }
  return QWidget::event(e);
}

void ChannelStrip::resizeEvent(QResizeEvent*) { place(); }

// Works from both ends: the tag and header stack down from the top, the fader and CUE rows are
// measured up from the bottom, and the knob area takes what remains. Positions are kept as doubles
// and rounded when a geometry is set, so rounding errors do not add up from row to row.
void ChannelStrip::place() {
  const KavrelDesignData d = KavrelDesign::of(this);
  const double s = d.scale;
  const double hl = d.p().hairline;
  const double minHit = design::KitSkinScope::minHitAt(this);
  const int W = width();
  const int H = height();
  const auto px = [](double v) { return static_cast<int>(std::lround(v)); };

  double y = 0;
  tag_->setGeometry(0, 0, W, px(3 * s));
  y += 3 * s + 1 * s;

  // Header row.
  const double headerLeft = 3 * s;
  const double tagW = 34 * s;
  headerRow_->setGeometry(px(headerLeft), px(y), px(W - hl - headerLeft), px(minHit));
  eqTag_->setGeometry(headerRow_->width() - px(tagW), 0, px(tagW), px(minHit));
  headerBlock_->setGeometry(0, 0, std::max(0, headerRow_->width() - px(tagW)), px(minHit));
  {
    const QSize letter = letterLabel_->sizeHint();
    const QSize keyS = keyLabel_->sizeHint();
    const int line1 = std::max(letter.height(), keyS.height());
    const QSize bpm = bpmLabel_->sizeHint();
    // Centres the two text lines as a block: with a height of 32 and lines of 15 and 14 the block
    // starts at 1. When the texts are taller than the row, it starts at 0 instead of above it.
    const int top = std::max(0, (headerBlock_->height() - line1 - bpm.height()) / 2);
    letterLabel_->setGeometry(0, top + (line1 - letter.height()) / 2, letter.width(), letter.height());
    const int keyX = letter.width() + px(4 * s);
    keyLabel_->setGeometry(keyX, top + (line1 - keyS.height()) / 2, std::max(0, headerBlock_->width() - keyX),
                           keyS.height());
    bpmLabel_->setGeometry(0, top + line1, headerBlock_->width(), bpm.height());
  }
  y += minHit;

  // Bottom rows: CUE, meter and fader, bottom gap.
  const QSize faderSize = fader_->sizeHint();
  const QSize meterSize = meter_->sizeHint();
  // The taller of meter and fader sets the row, so neither reaches past the bottom gap.
  const double rowH = std::max(faderSize.height(), meterSize.height());
  const double cueRowH = minHit + 8 * s;
  // With H = 450, scale 1, a row of 180 and a minimum hit size of 24, the CUE row takes 32 and
  // bottom is 450 - 4 - 180 - 32 = 234. The header ends at 28, which leaves 206 for the knobs.
  const double bottom = H - 4 * s - rowH - cueRowH;

  // Knob area.
  const double areaH = std::max(0.0, bottom - y);
  knobArea_->setGeometry(0, px(y), W, px(areaH));
  // A narrow strip reserves the selector's column, so the knobs are centred in what is left of it:
  // W = 80 with a hairline of 1 gives 45. A wide strip centres them over the full width.
  const double colW = isWide() ? W : W - 34 * s - hl;
  double cellsH = 0;
  for (MixerKnobCell* c : knobs_) cellsH += c->sizeHint().height();
  // Five cells have six gaps, counting those above the first and below the last. An area of 300
  // with 250 of cells gives gaps of about 8.3; when the cells do not fit, the gap is 0 and they
  // are stacked without space.
  const double gap = std::max(0.0, (areaH - cellsH) / 6.0);
  double cy = gap;
  for (MixerKnobCell* c : knobs_) {
    const QSize cs = c->sizeHint();
    // A cell may grow by up to 16 design units to give its line room, limited by the column but
    // never narrower than its hint. A hint of 40 becomes 45 in a column of 45 and 56 in a column
    // of 80.
    const int cw = std::max(cs.width(), px(std::min(colW, static_cast<double>(cs.width()) + 16 * s)));
    c->setGeometry(px((colW - cw) / 2), px(cy), cw, cs.height());
    cy += cs.height() + gap;
  }
  QWidget* assignBox = assign_->parentWidget();
  const QSize a = assign_->sizeHint();
  // Centres the selector at 80 % of the area's height unless it would run past the bottom. In an
  // area of 300, a height of 90 gives min(195, 210) = 195, while a height of 150 gives min(165,
  // 150) = 150 and ends flush with the area.
  const double selectorTop = std::min(0.8 * areaH - a.height() / 2.0, areaH - a.height());
  assignBox->setGeometry(px(W - hl - 34 * s), px(selectorTop), px(34 * s), a.height());
  // On a wide strip the centred cells can reach under the selector: at W = 100 a cell 56 wide ends
  // at 78, while the selector starts at 65. Raising it keeps its segments on top and clickable.
  assignBox->raise();

  // CUE row.
  cueBox_->setGeometry(px(4 * s), px(bottom + 4 * s), px(W - 8 * s - hl), px(minHit));

  // Meter and fader row.
  const double rowTop = bottom + cueRowH;
  const double rightPad = isWide() ? hl : 4 * s + hl;
  const double avail = W - rightPad;
  if (isWide()) {
    // Splits the free width into three equal parts: left of the meter, between the two, and right
    // of the fader. With 119 available, a meter of 30 and a fader of 41, each part is 16 and the
    // fader starts at 62.
    const double spare = std::max(0.0, (avail - meterSize.width() - faderSize.width()) / 3.0);
    meter_->setGeometry(px(spare), px(rowTop), meterSize.width(), meterSize.height());
    fader_->setGeometry(px(2 * spare + meterSize.width()), px(rowTop), faderSize.width(), faderSize.height());
  } else {
    // The narrow strip packs from the right: with 75 available and a fader of 36 the fader starts
    // at 39, and a meter of 24 ends 4 before it, starting at 11.
    const double faderX = avail - faderSize.width();
    fader_->setGeometry(px(faderX), px(rowTop), faderSize.width(), faderSize.height());
    meter_->setGeometry(px(faderX - 4 * s - meterSize.width()), px(rowTop), meterSize.width(), meterSize.height());
  }

  // The hairline has no member of its own and is found by the object name set in the constructor,
  // so the two strings must match. It is at least 1 pixel wide and raised, so that the rows do not
  // cover it.
  if (auto* edge = findChild<QWidget*>(QStringLiteral("mixer.edge"), Qt::FindDirectChildrenOnly)) {
    edge->setGeometry(W - std::max(1, px(hl)), 0, std::max(1, px(hl)), H);
    edge->raise();
  }
}

}  // namespace kavrel::widgets
