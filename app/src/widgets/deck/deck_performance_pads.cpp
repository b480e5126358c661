/*
 * Shows a deck's eight pads under a row of mode chips and a bar of small keys, and turns presses
 * into controller and service calls. refresh() is the hub: it reads a fresh PadContext, hands
 * faces to the pads, chips and pills, then lays out and repaints what changed. It runs on the
 * services' change signal and after local changes such as opening the lyrics row. Presses act on
 * the context of the latest refresh. Layout places the pills before painting, because the bar's
 * texts are positioned from the pills' geometry.
 */
#include "widgets/deck/deck_performance_pads.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"

namespace kavrel::widgets {

namespace {

using PM = ExtendedPadMode;

constexpr double kPadRowGap = 3;
constexpr double kPadGap = 4;

QColor chipColourFor(PM mode, const DeckColours& c) {
  return mode == PM::wordPads || mode == PM::melodyPads ? c.accent : c.deck;
}

// Decks pair as a with b and c with d; the result names the deck shown on the FOLLOW pill.
KavrelDeckId melodyPairedDeck(KavrelDeckId deck) {
  switch (deck) {
    case KavrelDeckId::a: return KavrelDeckId::b;
    case KavrelDeckId::b: return KavrelDeckId::a;
    case KavrelDeckId::c: return KavrelDeckId::d;
    case KavrelDeckId::d: return KavrelDeckId::c;
  }
  // Reached only by a value outside the four enumerators, so that every path returns something.
  return KavrelDeckId::a;
}

// Sums the chip, the padding above and below it, and the gap under the row. With a text height of
// 10 that is 14 + 4 + 3 = 21, or 14 + 3 + 2 = 19 when compact. Layout and painting subtract the 3
// or 2 again to get the box itself, so the gap must change in all these places together.
double chipRowHeight(bool compact) {
  const double chip = std::ceil(QFontMetricsF(deckSansFont(8.3, 500)).height()) + 4;
  return chip + 2 * (compact ? 1.5 : 2) + (compact ? 2 : 3);
}

// The 3 added here is twice the 1.5 vertical inset of padMiniPillFace, which lets the text fit
// without being scaled down.
double pillHeight() { return std::ceil(QFontMetricsF(deckMonoFont(7.2, 800)).height()) + 3; }

// A pad for assistive technology: a button named by its label, described by its sub label,
// pressed while the pad is engaged; its press action presses and releases it.
class PerformancePadAccessible : public QAccessibleWidget {
 public:
  explicit PerformancePadAccessible(PerformancePad* pad) : QAccessibleWidget(pad, QAccessible::Button), pad_(pad) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return pad_->face().label;
    if (t == QAccessible::Description) return pad_->face().sub.value_or(QString());
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.pressed = pad_->face().active;
    return s;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    // Press and release follow each other within this one call, so an assistive press cannot hold
    // a pad down.
    if (name == pressAction()) pad_->tap();
  }

 private:
  PerformancePad* pad_;
};

// A mode chip: one of a group of radio buttons, checked for the deck's current mode.
class PadModeChipAccessible : public QAccessibleWidget {
 public:
  explicit PadModeChipAccessible(PadModeChip* chip) : QAccessibleWidget(chip, QAccessible::RadioButton), chip_(chip) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return padModeLabel(chip_->mode());
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = chip_->isCurrent();
    return s;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name == pressAction()) chip_->choose();
  }

 private:
  PadModeChip* chip_;
};

// Null for other objects lets Qt go on to the other installed factories. Qt's accessibility cache
// owns the interfaces returned here.
QAccessibleInterface* padAccessibleFactory(const QString&, QObject* object) {
  if (auto* pad = qobject_cast<PerformancePad*>(object)) return new PerformancePadAccessible(pad);
  if (auto* chip = qobject_cast<PadModeChip*>(object)) return new PadModeChipAccessible(chip);
  return nullptr;
}

// Called by the constructors of both pads and chips; the function-local static makes the
// installation happen once per process.
void installPadAccessibleFactory() {
  static const bool installed = [] {
    QAccessible::installFactory(padAccessibleFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace

// Selection wins over hover. A missing action affects the text colour alone and wins over
// selection there: the transcribe pill while busy is selected without an action, so it has a
// filled plate and faint text.
DeckKeyFace padMiniPillFace(QColor colour, bool selected, bool hovered, bool hasAction, QColor dim, const QString& text) {
  DeckKeyFace f;
  f.fill = selected ? withOpacity(colour, 0.25) : hovered ? withOpacity(colour, 0.12) : QColor(Qt::transparent);
  f.border = selected ? colour : withOpacity(dim, 0.4);
  f.borderWidth = 0.75;
  f.radius = 3;
  f.insetH = 5;
  f.insetV = 1.5;
  f.text = text;
  f.font = deckMonoFont(7.2, 800);
  f.textColour = !hasAction ? withOpacity(dim, 0.4) : selected ? colour : dim;
  return f;
}

// ---- DeckLyricsField ----

DeckLyricsField::DeckLyricsField(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  setFont(deckSansFont(10, 400));
  // 6 across and 3 down, counting the line edit's own 2-pixel text margin across.
  setTextMargins(4, 3, 4, 3);
  // The hint is painted by hand in paintEvent, so it is also given as the accessible name for
  // assistive technology to read.
  setAccessibleName(hintText());
  setAttribute(Qt::WA_MacShowFocusRect, false);
  setColours(DeckColours::of(0, false));
}

QString DeckLyricsField::hintText() { return QStringLiteral("Paste vocal words to map onto pads..."); }

void DeckLyricsField::setColours(const DeckColours& colours) {
  // The empty style sheet test lets the first call through even when the colours equal the
  // member's initial value. Later calls with equal colours stop here, which spares a restyling on
  // each refresh.
  if (colours == colours_ && !styleSheet().isEmpty()) return;
  colours_ = colours;
  // The strip's scroll area carries a style sheet, so the field's look is set the same way: no
  // panel of its own (the outline is painted below), the text in the text colour.
  setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; "
                               "selection-background-color: %2; selection-color: %1; }")
                    .arg(colours.ink.name(QColor::HexArgb), withOpacity(colours.accent, 0.35).name(QColor::HexArgb)));
  // The outline and the hint are not part of the style sheet, so they need their own repaint.
  update();
}

void DeckLyricsField::paintEvent(QPaintEvent* e) {
  // The line edit paints first, so that the outline and the hint land on top of it.
  QLineEdit::paintEvent(e);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colours_.outline, 1));
  p.setBrush(Qt::NoBrush);
  // The half-pixel inset centres the 1-pixel pen on the pixel row, which keeps the outline inside
  // the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  if (!text().isEmpty()) return;
  const QFont hint = deckSansFont(9.5, 400);
  const QFontMetricsF fm(hint);
  // The hint starts just right of the caret, so the two do not overlap in an empty field.
  const double left = cursorRect().center().x() + 1;
  const QRectF room(left, 3, std::max(0.0, width() - left - 6), height() - 6);
  p.setFont(hint);
  p.setPen(colours_.inkDim);
  p.drawText(room, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(hintText(), Qt::ElideRight, room.width()));
}

// ---- PerformancePad ----

PerformancePad::PerformancePad(DeckPerformancePads* owner, int n) : QWidget(owner), owner_(owner), n_(n) {
  installPadAccessibleFactory();
  setAttribute(Qt::WA_Hover);
}

// Plays a whole press and release for callers that have no pointer, such as the accessible press
// action.
void PerformancePad::tap() {
  owner_->press(n_);
  owner_->release(n_);
}

void PerformancePad::setFace(const PadFace& face, bool bigLabel, const DeckColours& colours, double padHeight) {
  // Compares the inputs of paintEvent with the stored ones, so a refresh that changes nothing on
  // this pad costs no repaint. This and the next comparison must both run before the members are
  // overwritten.
  const bool same = face.label == face_.label && face.sub == face_.sub && face.colour == face_.colour &&
                    face.lit == face_.lit && face.active == face_.active && bigLabel == bigLabel_ &&
                    colours.daylight == colours_.daylight && padHeight == padHeight_;
  const bool renamed = face.label != face_.label || face.sub != face_.sub;
  face_ = face;
  bigLabel_ = bigLabel;
  colours_ = colours;
  padHeight_ = padHeight;
  if (!same) update();
  // The event is built only while an assistive technology is listening.
  if (renamed && QAccessible::isActive()) {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
}

void PerformancePad::paintEvent(QPaintEvent*) {
  ++paints_;
  QPainter p(this);
  const PadFace& f = face_;
  const QColor idle = QColor::fromRgba(colours_.daylight ? 0xFFDEDDDA : 0xFF0E121B);
  const QColor activeInk = QColor::fromRgba(0xFF080A0F);
  DeckKeyFace plate;
  // Engaged beats lit, and lit beats idle; the border and text colours below follow the same
  // order.
  plate.fill = f.active ? f.colour : f.lit ? withOpacity(f.colour, colours_.daylight ? 0.22 : 0.28) : idle;
  plate.border = f.active ? colours_.ink : f.lit ? withOpacity(f.colour, 0.85) : colours_.outline;
  plate.borderWidth = f.active ? 1.6 : 1;
  plate.radius = 5;
  paintDeckKeyFace(p, QRectF(0, 0, width(), height()), plate);

  const QFont labelFont = deckSansFont(bigLabel_ ? 10.2 : 9, 800);
  const QFontMetricsF lm(labelFont);
  // The sub label needs a pad at least 24 high. A pad 21 high shows its label alone, centred in
  // the full height.
  const bool showSub = f.sub && padHeight_ >= 24;
  const QFont subFont = deckMonoFont(6.8, 700);
  const QFontMetricsF sm(subFont);
  const double total = lm.height() + (showSub ? sm.height() : 0);
  // Centres the text block as a whole: in a pad 30 high, a 14 label and a 9 sub label total 23, so
  // the label starts at 3.5 and the sub label at 17.5.
  double y = (height() - total) / 2;
  // Leaves 4 on either side, and stays at zero for a pad narrower than 8.
  const double w = std::max(0.0, width() - 8.0);
  p.setFont(labelFont);
  p.setPen(f.active ? activeInk : f.lit ? colours_.ink : colours_.inkDim);
  p.drawText(QRectF(4, y, w, lm.height()), Qt::AlignCenter, lm.elidedText(f.label, Qt::ElideRight, w));
  y += lm.height();
  if (showSub) {
    p.setFont(subFont);
    p.setPen(f.active ? activeInk : withOpacity(f.colour, 0.9));
    p.drawText(QRectF(4, y, w, sm.height()), Qt::AlignCenter, sm.elidedText(*f.sub, Qt::ElideRight, w));
  }
}

void PerformancePad::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // Remembers that this pad took the press, so that its release can be matched to it. Qt sends the
  // release to the pressed widget even when the pointer has left it, so a held pad is still let
  // go.
  down_ = true;
  owner_->press(n_);
}

void PerformancePad::mouseReleaseEvent(QMouseEvent* e) {
  // Drops a release that had no left press on this pad, as well as releases of other buttons.
  if (!down_ || e->button() != Qt::LeftButton) return;
  down_ = false;
  owner_->release(n_);
}

// ---- PadModeChip ----

PadModeChip::PadModeChip(ExtendedPadMode mode, std::function<void(ExtendedPadMode)> choose, QWidget* parent)
    : QWidget(parent), mode_(mode), choose_(std::move(choose)) {
  installPadAccessibleFactory();
}

// Shared by the mouse and the accessible action. The test matters because calling an empty
// std::function throws.
void PadModeChip::choose() {
  if (choose_) choose_(mode_);
}

void PadModeChip::setLook(bool current, QColor colour, QColor dim) {
  // refresh() calls this for all chips on every change, so equal values must not cause a repaint.
  if (current == current_ && colour == colour_ && dim == dim_) return;
  current_ = current;
  colour_ = colour;
  dim_ = dim;
  update();
}

// Measures in weight 700 even for a chip drawn in 500, so the row does not shift when another mode
// becomes current. The 12 and 4 are twice the insets of 6 and 2 used in paintEvent.
QSize PadModeChip::sizeHint() const {
  const QFontMetricsF fm(deckSansFont(8.3, 700));
  return {static_cast<int>(std::ceil(fm.horizontalAdvance(padModeLabel(mode_)) + 12)), static_cast<int>(std::ceil(fm.height() + 4))};
}

void PadModeChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  DeckKeyFace f;
  f.fill = current_ ? withOpacity(colour_, 0.22) : QColor(Qt::transparent);
  f.radius = 3.5;
  f.insetH = 6;
  f.insetV = 2;
  f.text = padModeLabel(mode_);
  f.font = deckSansFont(8.3, current_ ? 700 : 500);
  f.textColour = current_ ? colour_ : dim_;
  paintDeckKeyFace(p, QRectF(0, 0, width(), height()), f);
}

void PadModeChip::mousePressEvent(QMouseEvent* e) {
  // Other buttons are accepted too and do nothing, which keeps them from travelling on to the
  // parent widgets.
  e->accept();
  if (e->button() == Qt::LeftButton) choose();
}

// ---- DeckPerformancePads ----

DeckPerformancePads::DeckPerformancePads(app::KavrelController& controller, KavrelDeckId deck, QWidget* parent)
    : QWidget(parent), controller_(controller), deck_(deck) {
  const QString letter = app::deckLetter(deck);
  setObjectName(QStringLiteral("deck_pads_") + letter);
  chipScroll_ = new QScrollArea(this);
  chipScroll_->setFrameShape(QFrame::NoFrame);
  chipScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chipScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // layoutChildren sizes the host to the sum of its chips. A resizable host would be fitted to the
  // viewport instead, and chips past its edge would be cut off.
  chipScroll_->setWidgetResizable(false);
  chipScroll_->viewport()->setAutoFillBackground(false);
  chipScroll_->setStyleSheet(QStringLiteral("background: transparent;"));
  chipHost_ = new QWidget;
  chipHost_->setAutoFillBackground(false);
  for (PM mode : padModeChipOrder()) {
    auto* chip = new PadModeChip(mode, [this](PM m) { chooseMode(m); }, chipHost_);
    chip->setObjectName(QStringLiteral("deck_%1_pad_mode_%2").arg(letter, padModeName(mode)));
    chips_.push_back(chip);
  }
  // The host was made without a parent; from here the scroll area owns it, and the chips with it.
  chipScroll_->setWidget(chipHost_);
  for (int n = 0; n < 8; ++n) pads_[static_cast<std::size_t>(n)] = new PerformancePad(this, n);

  DeckServicesPort& s = deckServicesOf(controller_);
  const QString prefix = QStringLiteral("deck_") + letter;
  // Pills created with an empty text get their wording from refreshPills, since it changes with
  // the state.
  transcribe_ = pill(prefix + QStringLiteral("_word_transcribe_btn"), {});
  transcribe_->setTap([this] {
    DeckServicesPort& sv = deckServicesOf(controller_);
    // A pill drawn faint still has its tap set, so the handler itself must test whether there is
    // anything to do. The two page pills do the same.
    if (!sv.isTranscribing(deck_)) sv.transcribeDeckVocal(deck_, true);
  });
  lyrics_ = pill(prefix + QStringLiteral("_word_align_btn"), QStringLiteral("LYRICS"));
  lyrics_->setTap([this] {
    lyricsOpen_ = !lyricsOpen_;
    // The open flag is local to this widget and no service reports it, so the tap has to refresh
    // by itself.
    refresh();
  });
  autoStop_ = pill(prefix + QStringLiteral("_word_autostop_btn"), {});
  autoStop_->setTap([this] { deckServicesOf(controller_).toggleWordAutoStop(deck_); });
  pagePrev_ = pill(prefix + QStringLiteral("_word_page_prev"), QStringLiteral("<"));
  pagePrev_->setTap([this] {
    DeckServicesPort& sv = deckServicesOf(controller_);
    // Pages count from 0, so page 0 has nothing before it.
    if (sv.wordBankPage(deck_) >= 1) sv.setWordBankPage(deck_, sv.wordBankPage(deck_) - 1);
  });
  pageNext_ = pill(prefix + QStringLiteral("_word_page_next"), QStringLiteral(">"));
  pageNext_->setTap([this] {
    DeckServicesPort& sv = deckServicesOf(controller_);
    // With 3 banks, page 2 is the last one: 2 + 1 < 3 fails and the page stays.
    if (sv.wordBankPage(deck_) + 1 < sv.wordBankCount(deck_)) sv.setWordBankPage(deck_, sv.wordBankPage(deck_) + 1);
  });
  map_ = pill(prefix + QStringLiteral("_word_map_btn"), QStringLiteral("MAP"));
  map_->setTap([this] { mapLyrics(); });
  lyricsField_ = new DeckLyricsField(this);
  lyricsField_->setObjectName(prefix + QStringLiteral("_word_lyrics_field"));
  // Return in the field does the same as the MAP pill.
  connect(lyricsField_, &QLineEdit::returnPressed, this, [this] { mapLyrics(); });

  follow_ = pill(prefix + QStringLiteral("_melody_follow_toggle"), {});
  follow_->setTap([this] {
    DeckServicesPort& sv = deckServicesOf(controller_);
    sv.setFollowOtherDeck(deck_, !sv.followOtherDeck(deck_));
  });
  penta_ = pill(prefix + QStringLiteral("_melody_mode_penta"), QStringLiteral("PENTA"));
  penta_->setTap([this] { deckServicesOf(controller_).setMelodyMode(deck_, MelodyFollowMode::pentatonicLock); });
  scale_ = pill(prefix + QStringLiteral("_melody_mode_scale"), QStringLiteral("SCALE"));
  scale_->setTap([this] { deckServicesOf(controller_).setMelodyMode(deck_, MelodyFollowMode::scaleLock); });
  riff_ = pill(prefix + QStringLiteral("_melody_mode_riff"), QStringLiteral("RIFF"));
  riff_->setTap([this] { deckServicesOf(controller_).setMelodyMode(deck_, MelodyFollowMode::riffFollow); });
  octDown_ = pill(prefix + QStringLiteral("_melody_octave_down"), QStringLiteral("-8va"));
  octDown_->setTap([this] { deckServicesOf(controller_).shiftMelodyOctave(deck_, -1); });
  octUp_ = pill(prefix + QStringLiteral("_melody_octave_up"), QStringLiteral("+8va"));
  octUp_->setTap([this] { deckServicesOf(controller_).shiftMelodyOctave(deck_, 1); });

  volDown_ = pill(prefix + QStringLiteral("_sampler_vol_down"), QStringLiteral("-"));
  volDown_->setTap([this] {
    DeckServicesPort& sv = deckServicesOf(controller_);
    // Steps by 0.1 within 0 to 2, shown as 0% to 200%; from 0.05 a step down gives 0, not a
    // negative volume.
    sv.setSamplerMasterVolume(std::clamp(sv.samplerMasterVolume() - 0.1, 0.0, 2.0));
  });
  volUp_ = pill(prefix + QStringLiteral("_sampler_vol_up"), QStringLiteral("+"));
  volUp_->setTap([this] {
    DeckServicesPort& sv = deckServicesOf(controller_);
    sv.setSamplerMasterVolume(std::clamp(sv.samplerMasterVolume() + 0.1, 0.0, 2.0));
  });

  // The signal is given as a meta-method, so the slot is looked up by its signature at run time.
  // refresh() must stay a slot without parameters under this exact name; otherwise the lookup
  // finds nothing and the connection fails while the code still compiles.
  connect(s.changes().object, s.changes().signal, this, metaObject()->method(metaObject()->indexOfSlot("refresh()")));
  // Fills ctx_ before the first press, layout or paint can use it.
  refresh();
}

// Creates a hidden key owned by this widget and enters it in barPills_. refreshBar shows and hides
// the keys of that list, so a bar key made any other way would be missed.
DeckKey* DeckPerformancePads::pill(const QString& name, const QString& text) {
  auto* key = new DeckKey(this);
  key->setObjectName(name);
  key->setSemanticLabel(text);
  key->hide();
  barPills_.push_back(key);
  return key;
}

void DeckPerformancePads::configure(bool daylight, bool fourDeck, bool compact, double padHeight) {
  // Must be worked out before the members take the new values.
  const bool relayout = fourDeck != fourDeck_ || compact != compact_ || padHeight != padHeight_;
  daylight_ = daylight;
  fourDeck_ = fourDeck;
  compact_ = compact;
  padHeight_ = padHeight;
  refresh();
  // In four-deck mode refreshBar skips the layout, so a new pad height or a change of form needs
  // this call.
  if (relayout) layoutChildren();
}

// Sets the mode first, then starts the work that the new mode needs for its content.
void DeckPerformancePads::chooseMode(PM mode) {
  DeckServicesPort& s = deckServicesOf(controller_);
  s.setExtendedPadMode(deck_, mode);
  const app::KavrelDeckState& d = controller_.deck(deck_);
  // Starts a transcription only for a loaded track without word slices, so returning to a deck
  // that has them does not repeat the work.
  if (mode == PM::wordPads && s.wordSliceCount(deck_) == 0 && d.isLoaded && d.track) s.transcribeDeckVocal(deck_, false);
  if (mode == PM::melodyPads && s.melodyMode(deck_) == MelodyFollowMode::riffFollow) s.extractOtherDeckRiff(deck_);
}

// Passes on the field's text as it stands, even when empty, and closes the lyrics row. The text
// stays in the field for the next time the row is opened.
void DeckPerformancePads::mapLyrics() {
  deckServicesOf(controller_).alignLyricsToDeck(deck_, lyricsField_->text());
  lyricsOpen_ = false;
  refresh();
}

PadFace DeckPerformancePads::face(int n) const { return padFace(ctx_, n); }

void DeckPerformancePads::press(int n) { pressPad(controller_, ctx_, n); }

void DeckPerformancePads::release(int n) {
  // The latest rebuild's mode and content; the hot-cue row test runs again inside.
  releasePad(controller_, ctx_, n);
}

QString DeckPerformancePads::keyShiftBadge() const {
  const int shift = ctx_.services->keyShift(deck_);
  if (shift == 0) return {};
  return shift > 0 ? QStringLiteral("+%1st").arg(shift) : QStringLiteral("%1st").arg(shift);
}

void DeckPerformancePads::refresh() {
  ++refreshes_;
  // The old mode and bar state are taken before ctx_ is replaced, because barHeight() reads the
  // mode from it.
  const PM before = ctx_.mode;
  const bool hadBar = barHeight() > 0;
  ctx_ = PadContext::read(controller_, deck_, fourDeck_, daylight_);
  const QString letter = app::deckLetter(deck_);
  const bool big = ctx_.mode == PM::wordPads || ctx_.mode == PM::melodyPads;
  for (int n = 0; n < 8; ++n) {
    PerformancePad* pad = pads_[static_cast<std::size_t>(n)];
    // The object name carries the current mode and a pad number from 0 to 7, so a lookup by name
    // finds a pad only under the mode it shows now.
    pad->setObjectName(QStringLiteral("deck_%1_pad_%2_%3").arg(letter, padModeName(ctx_.mode)).arg(n));
    pad->setFace(padFace(ctx_, n), big, ctx_.colours, padHeight_);
  }
  for (PadModeChip* chip : chips_)
    chip->setLook(chip->mode() == ctx_.mode, chipColourFor(chip->mode(), ctx_.colours), ctx_.colours.inkDim);
  chipScroll_->setVisible(!fourDeck_);
  refreshBar();
  // A bar that appears or disappears moves the pads and changes the height this section wants, so
  // the parent layout is told as well.
  if (before != ctx_.mode || hadBar != (barHeight() > 0)) {
    layoutChildren();
    updateGeometry();
  }
  // The section's own painting (chip row box, badges, bar frame and texts) repaints only when it
  // changes; a pad that lights repaints itself alone.
  if (!painted_ || !(look() == *painted_)) update();
}

// Collects the state that this widget's own paintEvent depends on, for refresh() to compare with
// the last painted one. Anything new drawn there must be added here, or its changes will not
// trigger a repaint.
DeckPerformancePads::Look DeckPerformancePads::look() const {
  Look l;
  l.daylight = daylight_;
  l.fourDeck = fourDeck_;
  l.compact = compact_;
  l.lyricsOpen = lyricsOpen_;
  l.mode = ctx_.mode;
  l.colours = ctx_.colours;
  l.size = size();
  // Nothing is drawn by the section itself in these cases, so the remaining fields stay at their
  // defaults.
  if (!ctx_.services || fourDeck_) return l;
  DeckServicesPort& s = *ctx_.services;
  l.badges = keyShiftBadge() + (s.packLocksCues() ? QStringLiteral("|LOCK") : QString());
  if (ctx_.mode == PM::sampler) {
    // Rounded to whole percent just like the painted text, so a change too small to alter the text
    // causes no repaint.
    l.bar = QString::number(std::lround(s.samplerMasterVolume() * 100));
  } else if (ctx_.mode == PM::wordPads) {
    l.bar = QStringLiteral("%1/%2").arg(s.wordBankPage(deck_) + 1).arg(std::max(1, s.wordBankCount(deck_)));
  } else if (ctx_.mode == PM::melodyPads || ctx_.mode == PM::keyboard) {
    // The follow flag is kept beside the summary because it changes the frame and text colours
    // even when the summary reads the same.
    l.bar = (s.followOtherDeck(deck_) ? QStringLiteral("1|") : QStringLiteral("0|")) + s.melodyFollowSummary(deck_);
  }
  // Painted texts are placed against the pills, so a pill that moves, appears or disappears also
  // calls for a repaint.
  for (const DeckKey* k : barPills_)
    if (k->isVisibleTo(this)) l.pills.push_back(k->geometry());
  return l;
}

// The last 3 in each sum is the gap below the bar, which paintEvent takes off again for the frame.
// With a pill height of 12, the word bar is 20 high, or 45 with its lyrics row open, and the
// sampler bar is 19.
int DeckPerformancePads::barHeight() const {
  if (fourDeck_) return 0;
  switch (ctx_.mode) {
    case PM::wordPads: return static_cast<int>(std::ceil(pillHeight() + 5 + 3 + (lyricsOpen_ ? 3 + 22 : 0)));
    case PM::melodyPads:
    case PM::keyboard: return static_cast<int>(std::ceil(pillHeight() + 5 + 3));
    case PM::sampler: return static_cast<int>(std::ceil(pillHeight() + 4 + 3));
    default: return 0;
  }
}

int DeckPerformancePads::preferredHeight() const {
  const double chips = fourDeck_ ? 0 : chipRowHeight(compact_);
  // Two pad rows and the gap between them, below the chips and the bar. In four-deck mode with
  // pads 18 high that is 2 × 18 + 3 = 39.
  return static_cast<int>(std::ceil(chips + barHeight() + 2 * padHeight_ + kPadRowGap));
}

void DeckPerformancePads::refreshBar() {
  lyricsField_->setColours(ctx_.colours);
  lyricsField_->setVisible(!fourDeck_ && ctx_.mode == PM::wordPads && lyricsOpen_);
  // Pills change visibility only where the mode asks (hiding and showing again would repaint them).
  std::vector<DeckKey*> shown;
  // In four-deck mode the list stays empty, so the next step hides all the pills.
  if (!fourDeck_) refreshPills(shown);
  for (DeckKey* k : barPills_) k->setVisible(std::find(shown.begin(), shown.end(), k) != shown.end());
  // Pill widths follow their texts, so the bar is laid out after each refresh. It must come after
  // the visibility step, because the melody layout asks whether PENTA is shown.
  if (!fourDeck_) layoutChildren();
}

void DeckPerformancePads::refreshPills(std::vector<DeckKey*>& shown) {
  DeckServicesPort& s = *ctx_.services;
  const DeckColours& c = ctx_.colours;
  const QColor dim = c.inkDim;
  // Gives a pill its name and face and marks it as shown. The inner function copies its values,
  // since the key keeps calling it after this method has returned; a reference to a local would
  // dangle.
  auto face = [dim, &shown](DeckKey* key, QColor colour, bool selected, bool hasAction, QString text) {
    key->setSemanticLabel(text);
    key->setFace([=](const design::PressVisual& v) {
      return padMiniPillFace(colour, selected, v.hovered, hasAction, dim, text);
    });
    shown.push_back(key);
  };
  if (ctx_.mode == PM::wordPads) {
    const bool busy = s.isTranscribing(deck_);
    face(transcribe_, c.accent, busy, !busy, busy ? QStringLiteral("SLICING...") : QStringLiteral("TRANSCRIBE"));
    face(lyrics_, c.accent, lyricsOpen_, true, QStringLiteral("LYRICS"));
    const bool stop = s.wordAutoStop(deck_);
    face(autoStop_, c.accent, stop, true, stop ? QStringLiteral("1-WORD") : QStringLiteral("HOLD"));
    // An empty bank list counts as one page, so the text reads 1/1 and both arrows are faint.
    const int page = s.wordBankPage(deck_), pages = std::max(1, s.wordBankCount(deck_));
    face(pagePrev_, c.accent, false, page >= 1, QStringLiteral("<"));
    face(pageNext_, c.accent, false, page + 1 < pages, QStringLiteral(">"));
    if (lyricsOpen_) face(map_, c.accent, true, true, QStringLiteral("MAP"));
  } else if (ctx_.mode == PM::melodyPads || ctx_.mode == PM::keyboard) {
    const bool f = s.followOtherDeck(deck_);
    const MelodyFollowMode m = s.melodyMode(deck_);
    face(follow_, c.accent, f, true, f ? QStringLiteral("FOLLOW ") + app::deckLetter(melodyPairedDeck(deck_)) : QStringLiteral("FREE"));
    // The three melody modes are offered only while the deck follows its partner.
    if (f) {
      face(penta_, c.accent, m == MelodyFollowMode::pentatonicLock, true, QStringLiteral("PENTA"));
      face(scale_, c.accent, m == MelodyFollowMode::scaleLock, true, QStringLiteral("SCALE"));
      face(riff_, c.accent, m == MelodyFollowMode::riffFollow, true, QStringLiteral("RIFF"));
    }
    // The octave pills light by the sign of the shift, so at octave 0 neither is lit.
    face(octDown_, c.accent, s.melodyOctave(deck_) < 0, true, QStringLiteral("-8va"));
    face(octUp_, c.accent, s.melodyOctave(deck_) > 0, true, QStringLiteral("+8va"));
  } else if (ctx_.mode == PM::sampler) {
    face(volDown_, c.deck, false, true, QStringLiteral("-"));
    face(volUp_, c.deck, false, true, QStringLiteral("+"));
  }
}

void DeckPerformancePads::resizeEvent(QResizeEvent*) { layoutChildren(); }

void DeckPerformancePads::layoutChildren() {
  const double W = width();
  double y = 0;
  if (!fourDeck_) {
    const double pad = compact_ ? 1.5 : 2;
    const double rowH = chipRowHeight(compact_) - (compact_ ? 2 : 3);
    double x = 0;
    const int chipH = static_cast<int>(std::ceil(QFontMetricsF(deckSansFont(8.3, 500)).height()) + 4);
    for (PadModeChip* chip : chips_) {
      const int w = chip->sizeHint().width();
      chip->setGeometry(static_cast<int>(x), 0, w, chipH);
      x += w;
    }
    chipHost_->resize(static_cast<int>(std::ceil(x)), chipH);
    QFontMetricsF bm(deckMonoFont(7.4, 800));
    // Reserves 12 per badge, which is the 8 that paintEvent adds to the text width plus the 4 it
    // leaves between badges. The chip row ends before them, so chips scroll instead of running
    // under a badge.
    double badges = 0;
    if (ctx_.services && ctx_.services->packLocksCues()) badges += bm.horizontalAdvance(QStringLiteral("LOCK")) + 12;
    if (ctx_.services && !keyShiftBadge().isEmpty()) badges += bm.horizontalAdvance(keyShiftBadge()) + 12;
    chipScroll_->setGeometry(QRectF(pad, pad, std::max(0.0, W - 2 * pad - badges), rowH - 2 * pad).toRect());
    y += chipRowHeight(compact_);
    // Bar pills, left to right after their texts; right-hand groups from the right edge.
    const double pillH = pillHeight();
    // Half of the 4 or 5 that barHeight() adds around the pill, so the pills sit centred in the
    // frame.
    const double barTop = y + (ctx_.mode == PM::sampler ? 2 : 2.5);
    auto place = [&](DeckKey* key, double& at, double gapAfter) {
      const double w = key->naturalWidth();
      key->setGeometry(QRectF(at, barTop, w, pillH).toRect());
      at += w + gapAfter;
    };
    // Works inwards from the right edge, so the rightmost key is placed first. With the edge at
    // 295, a key 16 wide lands at 279, and after a gap of 2 the next one ends at 277.
    auto placeRight = [&](DeckKey* key, double& right, double gapBefore) {
      const double w = key->naturalWidth();
      right -= w;
      key->setGeometry(QRectF(right, barTop, w, pillH).toRect());
      right -= gapBefore;
    };
    if (ctx_.mode == PM::wordPads) {
      // Starts after the painted WORD PADS title. The font and the left edge of 5 must match those
      // in paintEvent, or the title and the first pill will collide.
      double x0 = 5 + QFontMetricsF(deckMonoFont(7.5, 800)).horizontalAdvance(QStringLiteral("WORD PADS")) + 6;
      place(transcribe_, x0, 4);
      place(lyrics_, x0, 4);
      place(autoStop_, x0, 4);
      double right = W - 5;
      const QString pageText = QStringLiteral("%1/%2").arg(ctx_.services->wordBankPage(deck_) + 1).arg(std::max(1, ctx_.services->wordBankCount(deck_)));
      // The gap between the two arrows is sized for the page text with 4 on either side;
      // paintEvent centres the text there.
      placeRight(pageNext_, right, 4 + QFontMetricsF(deckMonoFont(7.5, 600)).horizontalAdvance(pageText) + 4);
      placeRight(pagePrev_, right, 0);
      if (lyricsOpen_) {
        const double row2 = barTop + pillH + 3;
        double mr = W - 5;
        placeRight(map_, mr, 4);
        // placeRight put the key in the first row, so it is moved down and centred in the 22-high
        // lyrics row: a pill height of 12 puts it 5 below the row's top. The field then takes the
        // width left of it.
        map_->move(map_->x(), static_cast<int>(row2 + (22 - pillH) / 2));
        lyricsField_->setGeometry(QRectF(5, row2, std::max(0.0, mr - 5), 22).toRect());
      }
    } else if (ctx_.mode == PM::melodyPads || ctx_.mode == PM::keyboard) {
      double x0 = 5;
      place(follow_, x0, 4);
      // While hidden, these three keep their old geometry and take no room.
      if (penta_->isVisibleTo(this)) {
        place(penta_, x0, 3);
        place(scale_, x0, 3);
        place(riff_, x0, 5);
      }
      double right = W - 5;
      placeRight(octUp_, right, 2);
      placeRight(octDown_, right, 0);
    } else if (ctx_.mode == PM::sampler) {
      double right = W - 5;
      placeRight(volUp_, right, 2);
      placeRight(volDown_, right, 4);
    }
    // Adds 0 in the modes without a bar, so the pads follow directly under the chip row.
    y += barHeight();
  }
  // Four columns share the width left by three gaps: width 300 gives 72 per pad and columns at 0,
  // 76, 152 and 228. Positions are computed from the column number, so rounding to whole pixels
  // does not add up along the row.
  const double padW = std::max(0.0, (W - 3 * kPadGap) / 4);
  for (int n = 0; n < 8; ++n) {
    const int row = n / 4, col = n % 4;
    pads_[static_cast<std::size_t>(n)]->setGeometry(
        QRectF(col * (padW + kPadGap), y + row * (padHeight_ + kPadRowGap), padW, padHeight_).toRect());
  }
}

void DeckPerformancePads::paintEvent(QPaintEvent*) {
  // Recorded before the early return, so that in four-deck mode, too, refresh() finds a matching
  // look and does not ask for another paint.
  painted_ = look();
  if (fourDeck_ || !ctx_.services) return;
  QPainter p(this);
  const DeckColours& c = ctx_.colours;
  DeckServicesPort& s = *ctx_.services;
  const double W = width();
  // Chip row box.
  const double rowH = chipRowHeight(compact_) - (compact_ ? 2 : 3);
  DeckKeyFace box;
  box.fill = QColor::fromRgba(daylight_ ? 0xFFDEDDDA : 0xFF07090F);
  box.border = withOpacity(c.outline, 0.7);
  box.borderWidth = 1;
  box.radius = 5;
  paintDeckKeyFace(p, QRectF(0, 0, W, rowH), box);
  double right = W - (compact_ ? 1.5 : 2);
  // Draws a badge leftwards from the running right edge, so the key shift sits outermost and LOCK
  // to its left. The widths must stay within what layoutChildren reserved.
  auto badge = [&](const QString& text, bool border) {
    const QFont f = deckMonoFont(border ? 7.2 : 7.4, 800);
    const double w = QFontMetricsF(f).horizontalAdvance(text) + 8;
    const double h = QFontMetricsF(f).height() + 2;
    right -= w;
    DeckKeyFace b;
    b.fill = withOpacity(c.accent, 0.2);
    b.border = border ? withOpacity(c.accent, 0.7) : QColor(Qt::transparent);
    b.borderWidth = border ? 0.7 : 0;
    b.radius = 3;
    b.insetH = 4;
    b.insetV = 1;
    b.text = text;
    b.font = f;
    b.textColour = c.accent;
    paintDeckKeyFace(p, QRectF(right, (rowH - h) / 2, w, h), b);
    right -= 4;
  };
  const QString shift = keyShiftBadge();
  if (!shift.isEmpty()) badge(shift, false);
  if (s.packLocksCues()) badge(QStringLiteral("LOCK"), true);

  const int bar = barHeight();
  if (bar <= 0) return;
  const double top = chipRowHeight(compact_);
  // Leaves out the 3 of gap that barHeight() includes below the frame.
  const QRectF frame(0, top, W, bar - 3);
  DeckKeyFace fr;
  fr.radius = 4;
  const double pillH = pillHeight();
  auto text = [&](const QRectF& r, const QString& t, const QFont& f, const QColor& col, Qt::Alignment a) {
    p.setFont(f);
    p.setPen(col);
    p.drawText(r, a | Qt::AlignVCenter, QFontMetricsF(f).elidedText(t, Qt::ElideRight, r.width()));
  };
  if (ctx_.mode == PM::sampler) {
    fr.fill = withOpacity(c.deck, 0.08);
    fr.border = withOpacity(c.outline, 0.5);
    fr.borderWidth = 0.7;
    paintDeckKeyFace(p, frame, fr);
    // Decks b and d show the second bank of eight, so their title reads 9–16 where a and c read
    // 1–8.
    const int o = deck_ == KavrelDeckId::b || deck_ == KavrelDeckId::d ? 8 : 0;
    const QRectF line(5, top + 2, W - 10, pillH);
    text(line, QStringLiteral("SAMPLER SLOTS %1–%2").arg(o + 1).arg(o + 8), deckMonoFont(7.5, 800), c.deck, Qt::AlignLeft);
    const QString vol = QStringLiteral("VOL %1%").arg(std::lround(s.samplerMasterVolume() * 100));
    // The volume text ends 4 left of the minus pill, so it relies on layoutChildren having placed
    // that pill.
    const double volRight = volDown_->geometry().left() - 4;
    const QFont vf = deckMonoFont(7.5, 600);
    // The extra pixel keeps rounding from making the text a hair too wide for its box, which would
    // elide it.
    const double vw = QFontMetricsF(vf).horizontalAdvance(vol) + 1;
    text(QRectF(volRight - vw, top + 2, vw, pillH), vol, vf, c.ink, Qt::AlignRight);
  } else if (ctx_.mode == PM::wordPads) {
    fr.fill = withOpacity(c.accent, 0.08);
    fr.border = withOpacity(c.accent, 0.35);
    fr.borderWidth = 0.8;
    paintDeckKeyFace(p, frame, fr);
    text(QRectF(5, top + 2.5, W, pillH), QStringLiteral("WORD PADS"), deckMonoFont(7.5, 800), c.accent, Qt::AlignLeft);
    const QString pageText = QStringLiteral("%1/%2").arg(s.wordBankPage(deck_) + 1).arg(std::max(1, s.wordBankCount(deck_)));
    // QRect::right() is the last pixel inside the rectangle, so 1 is added to get the true edge.
    const double l = pagePrev_->geometry().right() + 1, r = pageNext_->geometry().left();
    text(QRectF(l, top + 2.5, std::max(0.0, r - l), pillH), pageText, deckMonoFont(7.5, 600), c.ink, Qt::AlignHCenter);
  } else {
    // Only melodyPads and keyboard arrive here: the other modes without a branch above have no bar
    // and returned earlier.
    const bool f = s.followOtherDeck(deck_);
    fr.fill = withOpacity(c.accent, f ? 0.10 : 0.04);
    fr.border = withOpacity(f ? c.accent : c.outline, 0.45);
    fr.borderWidth = 0.8;
    paintDeckKeyFace(p, frame, fr);
    // The summary starts after the last pill on the left, which is RIFF while following and the
    // follow pill otherwise, and ends before the octave pills.
    const DeckKey* last = riff_->isVisibleTo(this) ? riff_ : follow_;
    const double l = last->geometry().right() + 1 + 5, r = octDown_->geometry().left() - 4;
    text(QRectF(l, top + 2.5, std::max(0.0, r - l), pillH), s.melodyFollowSummary(deck_), deckMonoFont(7.4, 700),
         f ? c.accent : c.inkDim, Qt::AlignLeft);
  }
}

}  // namespace kavrel::widgets
