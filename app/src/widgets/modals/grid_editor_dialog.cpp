/*
 * Builds a modal editor for one deck's beat grid, key shift and key lock, and keeps it in step
 * with the controller. The widgets are created once; after that a single refresh pass rereads the
 * controller state and sets texts, colours and switch positions again. Taps write no widget
 * themselves: they call the controller or the deck FX service, and the result comes back through a
 * changed signal. The target deck is looked up at each tap, so the same buttons serve whichever
 * deck is being edited. Two chip rows are replaced as a whole, but only when what they show has
 * changed.
 */
#include "widgets/modals/grid_editor_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "controller/kavrel_controller.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "theme/kavrel_theme.h"
#include "widgets/dock/dock_kit.h"

namespace kavrel::widgets {

using app::KavrelDeckId;

namespace {

// A rounded box with a fill and a border, behind its layout.
class GridBox final : public QWidget {
 public:
  using QWidget::QWidget;
  // Called on each refresh, so equal colours return early and cost no repaint.
  void setColours(const QColor& fill, const QColor& border) {
    if (fill == fill_ && border == border_) return;
    fill_ = fill;
    border_ = border;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(border_, 1));
    p.setBrush(fill_);
    // The half-pixel inset keeps the 1 px border inside the widget and on whole pixels: at width
    // 100 the outline runs from 0.5 to 99.5, so the pen covers 0..1 and 99..100.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }

 private:
  QColor fill_, border_;
};

// Sets no colour; the labels built with it get theirs in refresh() or, for anchor chips, from a
// style sheet.
QLabel* plainLabel(const QFont& font, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setFont(font);
  return l;
}

// Skips setText for an unchanged text, since this runs for every label on each refresh. The colour
// is passed on each time because the theme or the deck can change while the text stays the same.
void setLabel(QLabel* label, const QString& text, const QColor& colour) {
  if (label->text() != text) label->setText(text);
  colourModalLabel(label, colour);
}

// The push-pin of "+ Warp Anchor Here": a round head over a short needle.
void paintPin(QPainter& p, const QRectF& r, const QColor& colour) {
  // The head sits 2.5 above the centre so that the whole pin looks centred: the head reaches 5.9
  // above the middle (2.5 + 3.4) and the needle ends 5.5 below it (8 - 2.5).
  const QPointF c(r.center().x(), r.center().y() - 2.5);
  p.setPen(QPen(colour, 1.4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(c, QPointF(c.x(), c.y() + 8));
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  // Drawn after the needle so the head covers the needle's upper end.
  p.drawEllipse(c, 3.4, 3.4);
}

}  // namespace

// build() must come first, because refresh() uses the widgets without checking them for null. The
// closing refresh() fills in texts and colours before any signal has arrived.
GridEditorDialog::GridEditorDialog(app::KavrelController& controller, QWidget* parent)
    : ModalLayer(QStringLiteral("grid_editor_dialog"), kPanelMaxWidth, kPanelMaxHeight, parent), controller_(controller) {
  build();
  connect(&controller_, &app::KavrelController::changed, this, &GridEditorDialog::refresh);
  // Key sync and key reset write the key shift through the deck FX service, which tells only its
  // own listeners.
  connect(&app::ProDjDeckFxService::of(controller_), &app::ProDjDeckFxService::changed, this, &GridEditorDialog::refresh);
  refresh();
}

// Falls back to deck A while no deck is open in the editor, so refresh() has a deck to read even
// then. Code that must tell "deck A" from "none" has to check gridEditorDeck itself, as the chip
// selection in refresh() does.
KavrelDeckId GridEditorDialog::deck() const { return controller_.state().gridEditorDeck.value_or(KavrelDeckId::a); }

void GridEditorDialog::build() {
  QVBoxLayout* v = contentLayout();
  QWidget* host = content();

  auto* header = new QHBoxLayout;
  title_ = plainLabel(modalDisplayFont(15), host);
  title_->setObjectName(QStringLiteral("grid_editor_title"));
  title_->setWordWrap(true);
  header->addWidget(title_, 1);
  close_ = new ModalKey(QStringLiteral("grid_editor_close_btn"), QStringLiteral("✕"), host);
  close_->setSemanticLabel(QStringLiteral("Close"));
  // Closing is a state change: an empty optional clears the edited deck in the controller, and
  // nothing is hidden here.
  close_->setTap([this] { controller_.openGridEditor(std::optional<KavrelDeckId>()); });
  header->addWidget(close_);
  v->addLayout(header);

  // An empty placeholder that holds the row's place in the layout; rebuildDeckChips() swaps in a
  // filled row.
  deckRow_ = new DockWrap(6, 6, host);
  v->addWidget(deckRow_);

  auto* readouts = new QHBoxLayout;
  bpm_ = plainLabel(modalMonoFont(14, 700), host);
  bpm_->setObjectName(QStringLiteral("grid_bpm_readout"));
  offset_ = plainLabel(modalMonoFont(12, 500), host);
  offset_->setObjectName(QStringLiteral("grid_offset_readout"));
  readouts->addWidget(bpm_);
  readouts->addStretch(1);
  readouts->addWidget(offset_);
  v->addLayout(readouts);

  buttonRow_ = new DockWrap(6, 6, host);
  struct Row {
    const char* text;
    std::function<void(app::KavrelController&, KavrelDeckId)> press;
  };
  // Each entry takes the deck as an argument instead of capturing one. For doubleHalfBeatGrid,
  // false halves the BPM and true doubles it.
  const Row rows[] = {
      {"Slip -5 ms", [](auto& c, KavrelDeckId d) { c.adjustBeatGridOffset(d, -5); }},
      {"Slip +5 ms", [](auto& c, KavrelDeckId d) { c.adjustBeatGridOffset(d, 5); }},
      {"1/2x BPM", [](auto& c, KavrelDeckId d) { c.doubleHalfBeatGrid(d, false); }},
      {"2x BPM", [](auto& c, KavrelDeckId d) { c.doubleHalfBeatGrid(d, true); }},
      {"Key -1 st", [](auto& c, KavrelDeckId d) { c.shiftKeySemitones(d, -1); }},
      {"Key +1 st", [](auto& c, KavrelDeckId d) { c.shiftKeySemitones(d, 1); }},
  };
  for (const Row& r : rows) {
    auto* b = new ModalKey(QString(), QString::fromUtf8(r.text), buttonRow_);
    // The function is copied into the tap because the table is local to build(), while deck() is
    // evaluated at tap time and so follows a switch to another deck.
    b->setTap([this, press = r.press] { press(controller_, deck()); });
    buttons_.push_back(b);
  }
  // Makes a key that also has an object key and a spoken label. It joins the shared button list
  // like the others, and the returned pointer lets refresh() give it a look of its own.
  auto plate = [this](const char* key, const char* text, const char* label, std::function<void(KavrelDeckId)> press) {
    auto* b = new ModalKey(QString::fromLatin1(key), QString::fromUtf8(text), buttonRow_);
    b->setSemanticLabel(QString::fromUtf8(label));
    b->setTap([this, press = std::move(press)] { press(deck()); });
    buttons_.push_back(b);
    return b;
  };
  // The lambdas below keep a reference to the service beyond the end of build(), so the service
  // has to live as long as these keys can be tapped.
  app::ProDjDeckFxService& fx = app::ProDjDeckFxService::of(controller_);
  downbeat_ = plate("grid_set_downbeat_btn", "Set Beat 1 Here", "Set Beat 1 Downbeat Here",
                    [&fx](KavrelDeckId d) { fx.setDownbeatHere(d); });
  // The result is dropped on purpose; a changed key shift shows up through the service's changed
  // signal.
  keySync_ = plate("grid_key_sync_btn", "Key Sync", "Key Sync Deck", [&fx](KavrelDeckId d) { (void)fx.keySyncDeck(d); });
  keyReset_ = plate("grid_key_reset_btn", "Key Reset", "Reset Musical Key", [&fx](KavrelDeckId d) { fx.resetKeyShift(d); });
  for (ModalKey* b : buttons_) {
    b->resize(b->sizeHint());
    buttonRow_->addWidget(b);
  }
  v->addWidget(buttonRow_);

  // The fluid panel.
  fluid_ = new GridBox(host);
  fluid_->setObjectName(QStringLiteral("grid_fluid_panel"));
  auto* fv = new QVBoxLayout(fluid_);
  fv->setContentsMargins(12, 10, 12, 10);
  fv->setSpacing(8);
  auto* fluidHead = new QHBoxLayout;
  auto* fluidText = new QVBoxLayout;
  fluidText->setSpacing(2);
  fluidTitle_ = plainLabel(navSansFont(12.5, 700), fluid_);
  fluidTitle_->setText(QStringLiteral("Elastic Fluid Beatgrid (Live Drummer Warp)"));
  fluidTitle_->setWordWrap(true);
  anchorLine_ = plainLabel(navSansFont(11, 500), fluid_);
  anchorLine_->setObjectName(QStringLiteral("grid_fluid_anchor_line"));
  anchorLine_->setWordWrap(true);
  fluidText->addWidget(fluidTitle_);
  fluidText->addWidget(anchorLine_);
  fluidHead->addLayout(fluidText, 1);
  // The switch's own value is ignored and the controller toggles its state; refresh() then sets
  // the position from that state. This toggle takes no deck, unlike the anchors and the key lock.
  fluidSwitch_ = new ModalSwitch(QStringLiteral("fluid_beatgrid_switch"), QStringLiteral("Elastic Fluid Beatgrid"),
                                 [this](bool) { controller_.toggleFluidBeatgrid(); }, fluid_);
  fluidHead->addWidget(fluidSwitch_, 0, Qt::AlignTop);
  fv->addLayout(fluidHead);
  auto* anchorRow = new QHBoxLayout;
  addAnchor_ = new ModalKey(QStringLiteral("add_fluid_anchor_btn"), QStringLiteral("+ Warp Anchor Here"), fluid_);
  addAnchor_->setGlyph(paintPin, 8);
  addAnchor_->setTap([this] { controller_.addFluidWarpAnchor(deck()); });
  anchorRow->addWidget(addAnchor_);
  anchorRow_ = new DockWrap(4, 4, fluid_);
  anchorRow->addWidget(anchorRow_, 1);
  fv->addLayout(anchorRow);
  v->addWidget(fluid_);

  auto* lockRow = new QHBoxLayout;
  keyLock_ = plainLabel(navSansFont(12.5, 600), host);
  keyLock_->setObjectName(QStringLiteral("grid_key_lock_label"));
  lockRow->addWidget(keyLock_, 1);
  keyLockSwitch_ = new ModalSwitch(QStringLiteral("grid_key_lock_switch"), QStringLiteral("Key Lock"),
                                   [this](bool) { controller_.toggleKeyLock(deck()); }, host);
  lockRow->addWidget(keyLockSwitch_);
  v->addLayout(lockRow);
  // Takes up spare height at the bottom, so the rows above stay packed at the top.
  v->addStretch(1);
}

// These getters read the labels back, so they return what the last refresh wrote, not the
// controller's live values.
QString GridEditorDialog::title() const { return title_->text(); }
QString GridEditorDialog::bpmText() const { return bpm_->text(); }
QString GridEditorDialog::offsetText() const { return offset_->text(); }
QString GridEditorDialog::anchorLine() const { return anchorLine_->text(); }
QString GridEditorDialog::keyLockText() const { return keyLock_->text(); }

QStringList GridEditorDialog::anchorChips() const {
  QStringList out;
  for (const QLabel* l : anchorChips_) out.append(l->text());
  return out;
}

// Looks up a key by its visible text, not its spoken label: "Key Sync" matches, "Key Sync Deck"
// does not. Deck chips and the close key are not searched, and an unknown text gives null.
ModalKey* GridEditorDialog::button(const QString& text) const {
  for (ModalKey* b : buttons_)
    if (b->text() == text) return b;
  return text == addAnchor_->text() ? addAnchor_ : nullptr;
}

// Replaces the whole chip row when the list of decks or its order differs from the last one. The
// early return also matters for taps: a chip's tap can lead back here through the changed signal,
// and with the same decks the chip being tapped is not deleted.
void GridEditorDialog::rebuildDeckChips(const std::vector<KavrelDeckId>& decks) {
  if (decks == chipDecks_) return;
  chipDecks_ = decks;
  auto* row = new DockWrap(6, 6, content());
  // Cleared before the old row is deleted, as these pointers refer to that row's children.
  deckChips_.clear();
  for (const KavrelDeckId d : decks) {
    auto* chip = new ModalKey(QStringLiteral("grid_deck_chip_") + app::deckLetter(d), QStringLiteral("Deck ") + app::deckLetter(d), row);
    chip->setExclusiveGroup(true);
    chip->setTap([this, d] { controller_.openGridEditor(std::optional<KavrelDeckId>(d)); });
    chip->resize(chip->sizeHint());
    row->addWidget(chip);
    deckChips_.push_back(chip);
  }
  // replaceWidget hands back the old layout item, which the caller must delete. It leaves the old
  // widget alone, so the row is deleted separately and takes its chips with it.
  delete contentLayout()->replaceWidget(deckRow_, row);
  delete deckRow_;
  deckRow_ = row;
}

// Shows at most kAnchorChips anchors, from the front of the list. Only that shown part is
// compared, so an anchor added past the limit rebuilds nothing, though the count in the anchor
// line still rises. The deck colour is compared as well because it is written into each chip's
// style sheet.
void GridEditorDialog::rebuildAnchorChips(const std::vector<double>& anchors, const QColor& deckColour) {
  std::vector<double> shown(anchors.begin(), anchors.begin() + std::min<std::size_t>(anchors.size(), kAnchorChips));
  if (shown == chipAnchors_ && deckColour == chipColour_) return;
  chipAnchors_ = shown;
  chipColour_ = deckColour;
  auto* row = new DockWrap(4, 4, fluid_);
  anchorChips_.clear();
  for (const double a : shown) {
    auto* chip = plainLabel(modalMonoFont(10.5, 600), row);
    // One decimal is enough for a chip: 12.34 becomes "12.3s".
    chip->setText(QString::number(a, 'f', 1) + QLatin1Char('s'));
    // The background and border use the HexArgb form because the plain name() would drop their
    // alpha and paint them opaque.
    chip->setStyleSheet(QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 8px; padding: 2px 7px;")
                            .arg(deckColour.name(), modalAlpha(deckColour, 0.12).name(QColor::HexArgb),
                                 modalAlpha(deckColour, 0.6).name(QColor::HexArgb)));
    chip->resize(chip->sizeHint());
    row->addWidget(chip);
    anchorChips_.push_back(chip);
  }
  // The row sits in a nested layout inside the panel's own, so the search has to go through child
  // layouts to find it.
  delete anchorRow_->parentWidget()->layout()->replaceWidget(anchorRow_, row, Qt::FindChildrenRecursively);
  delete anchorRow_;
  anchorRow_ = row;
}

// Rewrites the whole dialog from the current state, whichever signal caused the call. It is cheap
// to repeat because the setters and chip builders skip unchanged values where they can.
void GridEditorDialog::refresh() {
  const app::KavrelControllerState& s = controller_.state();
  const KavrelDeckId id = deck();
  const app::KavrelDeckState& d = controller_.deck(id);
  const bool day = s.daylightTheme;
  const ModalColours c = ModalColours::of(day, QColor(0xDEDDDA), QColor(0x0A0D14));
  const QColor deckColour = theme::KavrelTheme::deckColor(app::deckIndex(id), day);
  const QString letter = app::deckLetter(id);
  setPanelLook(c.panel, modalAlpha(deckColour, 0.75), 1.2);

  setLabel(title_, QStringLiteral("BeatGrid & Pitch Editor · Deck ") + letter, c.text);
  ModalKey::Look closeLook;
  closeLook.text = c.secondary;
  closeLook.pressedFill = modalAlpha(c.line, 0.6);
  closeLook.font = navSansFont(15, 600);
  close_->setLook(closeLook);

  // Must run before the loop, which reads chipDecks_ and deckChips_ by the same index.
  rebuildDeckChips(controller_.visibleDecks());
  for (std::size_t i = 0; i < deckChips_.size(); ++i) {
    const KavrelDeckId chipDeck = chipDecks_[i];
    // With no deck open, deck() still answers A; the has_value() test keeps chip A from being
    // marked as selected then.
    const bool selected = chipDeck == id && s.gridEditorDeck.has_value();
    const QColor chipColour = theme::KavrelTheme::deckColor(app::deckIndex(chipDeck), day);
    ModalKey::Look look;
    look.fill = selected ? modalAlpha(chipColour, 0.18) : Qt::transparent;
    look.pressedFill = modalAlpha(chipColour, 0.25);
    look.border = selected ? chipColour : c.line;
    look.text = selected ? chipColour : c.secondary;
    look.radius = 15;
    look.font = navSansFont(11.5, selected ? 700 : 600);
    deckChips_[i]->setSelectedState(selected);
    deckChips_[i]->setLook(look);
  }
  // Done after the loop because the selected chip's bolder font can change the width its text
  // needs.
  deckRow_->relayout();

  setLabel(bpm_, QStringLiteral("BPM: ") + QString::number(d.bpm, 'f', 2), deckColour);
  setLabel(offset_, QStringLiteral("Grid Offset: ") + QString::number(d.beatGridOffsetMs, 'f', 1) + QStringLiteral(" ms"),
           c.secondary);

  ModalKey::Look outlined;
  outlined.border = c.line;
  outlined.text = c.text;
  outlined.pressedFill = modalAlpha(c.line, 0.6);
  outlined.font = navSansFont(11.5, 600);
  // Gives every button the base look first. The three plates are in this list too, so their own
  // looks must be set after it or they would be overwritten.
  for (ModalKey* b : buttons_) b->setLook(outlined);
  ModalKey::Look plate = outlined;
  plate.pressedFill = modalAlpha(deckColour, 0.25);
  plate.font = navSansFont(11.5, 700);
  ModalKey::Look downbeat = plate;
  downbeat.border = downbeat.text = deckColour;
  downbeat_->setLook(downbeat);
  keySync_->setLook(plate);
  ModalKey::Look reset = plate;
  reset.text = c.secondary;
  keyReset_->setLook(reset);

  const std::vector<double> anchors = controller_.fluidWarpAnchorsForDeck(id);
  // GridBox is local to this source file, so the member is cast back to it; this holds because
  // build() creates the panel as a GridBox.
  static_cast<GridBox*>(fluid_)->setColours(c.well, s.fluidBeatgridOn ? deckColour : c.line);
  // Passes the label its own text, so only the colour changes.
  setLabel(fluidTitle_, fluidTitle_->text(), c.text);
  setLabel(anchorLine_,
           QString::number(anchors.size()) + QStringLiteral(" Tempo Anchors Active · Variable BPM Drift Lock"), c.secondary);
  fluidSwitch_->setOn(s.fluidBeatgridOn, deckColour, c.line);
  addAnchor_->setLook(outlined);
  rebuildAnchorChips(anchors, deckColour);

  // The plus sign is added by hand because QString::number writes only a minus: 2 gives "+2 st", 0
  // gives "+0 st" and -3 gives "-3 st".
  setLabel(keyLock_,
           QStringLiteral("Key Lock (") + (d.keyShiftSemitones >= 0 ? QStringLiteral("+") : QString()) +
               QString::number(d.keyShiftSemitones) + QStringLiteral(" st)"),
           c.text);
  keyLockSwitch_->setOn(d.keyLock, deckColour, c.line);
}

}  // namespace kavrel::widgets
