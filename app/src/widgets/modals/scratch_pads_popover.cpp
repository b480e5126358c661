/*
 * Turns taps and drags into controller calls and redraws whatever the controller then holds.
 * ScratchPadsPopover creates its header, chips and an empty card host once in build(), connects
 * the controller's changed signal to refresh(), and runs refresh() once by hand for the first
 * look. Taps do not restyle anything themselves: looks and selection come from controller state in
 * refresh(). Cards are replaced only when the list of visible decks changes, so a ScratchStrip
 * normally outlives many refreshes and can carry a drag across them. The strip sends press, move
 * and release gestures and receives its waveform and colours through setContent().
 */
#include "widgets/modals/scratch_pads_popover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "controller/kavrel_controller.h"
#include "theme/kavrel_theme.h"
#include "widgets/dock/dock_kit.h"
#include "widgets/onboarding/onboarding_parts.h"

namespace kavrel::widgets {

using app::KavrelDeckId;

namespace {

// Each word serves three purposes: the label ("Pitch MID"), in lower case the object name
// ("dvs_pitch_mid_chip"), and the value sent to and compared with the controller. refresh() pairs
// this array with pitch_ by index, so build() must create the chips in this order.
const char* const kPitchWords[3] = {"DOWN", "MID", "UP"};

// A deck card: the card colour behind its layout.
class ScratchCard final : public QWidget {
 public:
  using QWidget::QWidget;
  // A plain member, so assigning it does not repaint; whoever changes it must call update(), as
  // refresh() does.
  QColor fill;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 10, 10);
  }
};

}  // namespace

// ---- ScratchStrip ----

ScratchStrip::ScratchStrip(app::KavrelController& controller, KavrelDeckId deck, QWidget* parent)
    : QWidget(parent), controller_(controller), deck_(deck) {
  setObjectName(QStringLiteral("scratch_strip_") + app::deckLetter(deck));
  setFixedHeight(kHeight);
  setCursor(Qt::SizeHorCursor);
}

// refresh() calls this on every notification, so the comparison comes first and equal content
// costs no repaint. A new member that affects painting must join both the comparison and the
// assignments, or a change to it alone would not show.
void ScratchStrip::setContent(const std::vector<double>& waveform, const QColor& deckColour, const QColor& background,
                              const QColor& border) {
  if (waveform == waveform_ && deckColour == deckColour_ && background == background_ && border == border_) return;
  waveform_ = waveform;
  deckColour_ = deckColour;
  background_ = background;
  border_ = border;
  update();
}

QString ScratchStrip::hintText() {
  return QStringLiteral("Click \"Capture 4.0s\" then drag across surface to scratch");
}

// Splits the width into equal slots, one per value, and centres a bar in each. Four values on a
// 200 by 40 strip give 50-wide slots with x at 25, 75, 125 and 175; a value of 0.5 gets a half
// height of 0.44 * 0.5 * 40 = 8.8. An empty waveform or a width of zero or less gives no bars,
// which also keeps the division by n away from zero.
std::vector<ScratchStrip::Bar> ScratchStrip::bars(const std::vector<double>& waveform, double width, double height) {
  std::vector<Bar> out;
  if (waveform.empty() || width <= 0) return out;
  const double n = static_cast<double>(waveform.size());
  // A bar takes 72 % of its slot, held between 1 and 3. With 100 values over 200 that is 1.44;
  // with 400 values the computed 0.36 is raised to 1, so bars may then overlap.
  const double stroke = std::clamp(0.72 * width / n, 1.0, 3.0);
  out.reserve(waveform.size());
  for (std::size_t i = 0; i < waveform.size(); ++i) {
    // The floor of 0.04 keeps silence visible as a short tick, and the cap of 1 keeps the loudest
    // bar to 88 % of the height, inside the border.
    const double v = std::clamp(waveform[i], 0.04, 1.0);
    out.push_back({(static_cast<double>(i) + 0.5) * width / n, 0.44 * v * height, stroke});
  }
  return out;
}

void ScratchStrip::paintEvent(QPaintEvent*) {
  ++paints_;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(border_, 1));
  p.setBrush(background_);
  // The half-pixel inset centres the one-pixel border on pixel positions inside the widget, so its
  // outer half is not cut off.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  if (waveform_.empty()) {
    p.setFont(modalMonoFont(9.5, 500));
    p.setPen(modalAlpha(deckColour_, 0.7));
    // The text starts 10 pixels in and ends 2 before the right edge; max() keeps the rectangle
    // from going negative on a very narrow strip.
    p.drawText(QRectF(10, 0, std::max(0, width() - 12), height()), Qt::AlignLeft | Qt::AlignVCenter, hintText());
    return;
  }
  const double mid = height() / 2.0;
  for (const Bar& b : bars(waveform_, width(), height())) {
    p.setPen(QPen(modalAlpha(deckColour_, 0.85), b.stroke, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(b.x, mid - b.halfHeight), QPointF(b.x, mid + b.halfHeight));
  }
}

// Starts a drag with the left button only. This gesture has a speed of 0 and its second flag set;
// that flag stays true through the moves and turns false on release. lastX_ has to be set here,
// because the first move measures its distance from it.
void ScratchStrip::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  dragging_ = true;
  lastX_ = e->position().x();
  grabMouse();
  controller_.sendScratchGesture(deck_, false, true, 0);
}

void ScratchStrip::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  const double x = e->position().x();
  // The distance since the previous event, not since the press, so the sign follows the direction:
  // 5 pixels to the right send 5 * 12 = 60, and 5 to the left send -60. A mouse held still sends
  // nothing further.
  const double dx = x - lastX_;
  lastX_ = x;
  controller_.sendScratchGesture(deck_, true, true, dx * kSpeedPerPixel);
}

void ScratchStrip::mouseReleaseEvent(QMouseEvent* e) {
  // Releasing another button during the drag is ignored, so only the left one ends it. The grab
  // taken in mousePressEvent() is given back before the closing gesture goes out.
  if (!dragging_ || e->button() != Qt::LeftButton) return;
  dragging_ = false;
  releaseMouse();
  controller_.sendScratchGesture(deck_, false, false, 0);
}

// ---- ScratchPadsPopover ----

ScratchPadsPopover::ScratchPadsPopover(app::KavrelController& controller, QWidget* parent)
    : ModalLayer(QStringLiteral("scratch_pads_popover"), kPanelMaxWidth, kPanelMaxHeight, parent), controller_(controller) {
  // build() must run first, because refresh() uses the keys, the title and the card host without
  // null checks.
  build();
  connect(&controller_, &app::KavrelController::changed, this, &ScratchPadsPopover::refresh);
  refresh();
}

void ScratchPadsPopover::build() {
  QVBoxLayout* v = contentLayout();
  QWidget* host = content();
  auto* header = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("Scratch Pads & Battle DVS Polish"), host);
  title->setObjectName(QStringLiteral("scratch_pads_title"));
  title->setFont(modalDisplayFont(15));
  title->setWordWrap(true);
  title_ = title;
  header->addWidget(title, 1);
  close_ = new ModalKey(QStringLiteral("scratch_pads_close_btn"), QStringLiteral("✕"), host);
  close_->setSemanticLabel(QStringLiteral("Close"));
  close_->setTap([this] { controller_.toggleScratchPopover(); });
  header->addWidget(close_);
  v->addLayout(header);

  chipRow_ = new DockWrap(6, 6, host);
  // Creates a chip and records it in chips_, which chip() searches and the loop below hands to the
  // wrap row. The row therefore shows chips in the order of these calls.
  auto chip = [this](const QString& key, const QString& text, std::function<void()> press) {
    auto* c = new ModalKey(key, text, chipRow_);
    c->setTap(std::move(press));
    chips_.push_back(c);
    return c;
  };
  stickerLock_ = chip(QStringLiteral("dvs_sticker_lock_chip"), QStringLiteral("Sticker Lock 12h"),
                      [this] { controller_.toggleDvsStickerLock(); });
  // Sets this chip up with an on/off state that refresh() keeps current. The doubles chip gets
  // none, as it is a one-shot action.
  stickerLock_->setToggled(false);
  silentCue_ = chip(QStringLiteral("dvs_silent_cue_chip"), QStringLiteral("Silent Cue"), [this] { controller_.toggleDvsSilentCue(); });
  silentCue_->setToggled(false);
  doubles_ = chip(QStringLiteral("dvs_instant_doubles_chip"), QStringLiteral("Instant Doubles A→B"),
                  [this] { controller_.cloneDeckTo(KavrelDeckId::a, KavrelDeckId::b); });
  for (const char* word : kPitchWords) {
    const QString w = QString::fromLatin1(word);
    // The word is captured by value, since w ends with its loop pass while the tap handler lives
    // on with the chip.
    ModalKey* p = chip(QStringLiteral("dvs_pitch_") + w.toLower() + QStringLiteral("_chip"), QStringLiteral("Pitch ") + w,
                       [this, w] { controller_.setDvsPitchPlayRange(w); });
    p->setExclusiveGroup(true);
    pitch_.push_back(p);
  }
  for (ModalKey* c : chips_) {
    c->resize(c->sizeHint());
    chipRow_->addWidget(c);
  }
  v->addWidget(chipRow_);

  cardHost_ = new QWidget(host);
  auto* cv = new QVBoxLayout(cardHost_);
  cv->setContentsMargins(0, 0, 0, 0);
  cv->setSpacing(8);
  v->addWidget(cardHost_);
  v->addStretch(1);
}

// Null when the deck has no card. The pointer lasts only until the list of visible decks changes,
// as rebuildCards() then deletes the strips.
ScratchStrip* ScratchPadsPopover::strip(KavrelDeckId deck) const {
  for (const Card& c : cards_)
    if (c.deck == deck) return c.strip;
  return nullptr;
}

QString ScratchPadsPopover::cardTitle(KavrelDeckId deck) const {
  for (const Card& c : cards_)
    if (c.deck == deck) return c.title->text();
  return {};
}

// Compares the full visible text, "Pitch MID" rather than "MID". The close and capture keys are
// not in chips_ and so are not found here.
ModalKey* ScratchPadsPopover::chip(const QString& text) const {
  for (ModalKey* c : chips_)
    if (c->text() == text) return c;
  return nullptr;
}

// Replaces the whole set of cards when the decks or their order differ, and otherwise touches
// nothing. The early return matters: a strip holds its drag state and mouse grab, which would be
// lost if each notification made a new one.
void ScratchPadsPopover::rebuildCards(const std::vector<KavrelDeckId>& decks) {
  if (decks == cardDecks_) return;
  cardDecks_ = decks;
  // Deleting the box takes its title, capture key and strip along as child widgets and removes it
  // from the layout. cards_ is cleared right after, so no entry keeps a dangling pointer.
  for (Card& c : cards_) delete c.box;
  cards_.clear();
  auto* cv = static_cast<QVBoxLayout*>(cardHost_->layout());
  for (const KavrelDeckId d : decks) {
    const QString letter = app::deckLetter(d);
    Card card{d};
    card.box = new ScratchCard(cardHost_);
    card.box->setObjectName(QStringLiteral("scratch_card_") + letter);
    auto* bv = new QVBoxLayout(card.box);
    bv->setContentsMargins(10, 8, 10, 10);
    bv->setSpacing(6);
    auto* head = new QHBoxLayout;
    card.title = new WizardElidedLabel(QString(), modalMonoFont(11, 600), QColor(), card.box);
    head->addWidget(card.title, 1);
    card.capture = new ModalKey(QStringLiteral("capture_scratch_") + letter, QStringLiteral("Capture 4.0s"), card.box);
    card.capture->setTap([this, d] { controller_.captureScratchPad(d); });
    head->addWidget(card.capture);
    bv->addLayout(head);
    card.strip = new ScratchStrip(controller_, d, card.box);
    bv->addWidget(card.strip);
    cv->addWidget(card.box);
    cards_.push_back(card);
  }
}

void ScratchPadsPopover::refresh() {
  const app::KavrelControllerState& s = controller_.state();
  const bool day = s.daylightTheme;
  const ModalColours c = ModalColours::of(day, QColor(0xDEDDDA), QColor(0x22262C));
  const QColor blue(0x4A9EFF);
  setPanelLook(c.panel, modalAlpha(blue, 0.65), 1.2);
  colourModalLabel(static_cast<QLabel*>(title_), c.text);
  ModalKey::Look closeLook;
  closeLook.text = c.secondary;
  closeLook.pressedFill = modalAlpha(c.line, 0.6);
  closeLook.font = navSansFont(15, 600);
  close_->setLook(closeLook);

  // One look for every chip, differing only by selection. The doubles chip passes false
  // throughout, because it has no lasting state to show.
  auto chipLook = [&](bool selected) {
    ModalKey::Look look;
    look.fill = selected ? modalAlpha(blue, 0.18) : Qt::transparent;
    look.pressedFill = modalAlpha(blue, 0.25);
    look.border = selected ? blue : c.line;
    look.text = selected ? blue : c.text;
    look.radius = 15;
    look.font = navSansFont(11.5, selected ? 700 : 600);
    return look;
  };
  stickerLock_->setLook(chipLook(s.dvsStickerLock));
  stickerLock_->setSelectedState(s.dvsStickerLock);
  stickerLock_->setToggled(s.dvsStickerLock);
  silentCue_->setLook(chipLook(s.dvsSilentCue));
  silentCue_->setSelectedState(s.dvsSilentCue);
  silentCue_->setToggled(s.dvsSilentCue);
  doubles_->setLook(chipLook(false));
  for (int i = 0; i < 3; ++i) {
    // An exact, case-sensitive match. If the controller holds some other value, none of the three
    // chips is selected.
    const bool on = s.dvsPitchPlayRange == QLatin1String(kPitchWords[i]);
    pitch_[static_cast<std::size_t>(i)]->setLook(chipLook(on));
    pitch_[static_cast<std::size_t>(i)]->setSelectedState(on);
  }
  // Selected chips use a heavier font, which can change the width they need, so the row is laid
  // out again after the looks are set.
  chipRow_->relayout();

  // Must come before the loop below, which fills the cards in; new cards start with an empty title
  // and no colours.
  rebuildCards(controller_.visibleDecks());
  for (Card& card : cards_) {
    const app::KavrelDeckState& d = controller_.deck(card.deck);
    const QColor deckColour = theme::KavrelTheme::deckColor(app::deckIndex(card.deck), day);
    // The cast holds because rebuildCards() puts nothing but a ScratchCard into box. Card declares
    // it as QWidget since the class is local to this source file.
    auto* box = static_cast<ScratchCard*>(card.box);
    if (box->fill != c.well) {
      box->fill = c.well;
      box->update();
    }
    card.title->setText(QStringLiteral("Deck ") + app::deckLetter(card.deck) + QStringLiteral(" — ") +
                        (d.track ? d.track->title : QStringLiteral("Empty")));
    card.title->setColour(deckColour);
    ModalKey::Look capture;
    capture.border = c.line;
    capture.text = c.text;
    capture.pressedFill = modalAlpha(c.line, 0.6);
    capture.font = navSansFont(11, 600);
    card.capture->setLook(capture);
    // The border takes the deck colour while the deck reports a scratch touch. That comes from
    // controller state rather than from the strip's own drag flag.
    card.strip->setContent(d.scratchWaveform, deckColour, QColor(day ? 0xF4F3EF : 0x0E1012),
                           d.scratchTouch ? deckColour : c.line);
  }
}

}  // namespace kavrel::widgets
