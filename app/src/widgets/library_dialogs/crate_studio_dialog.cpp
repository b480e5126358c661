/*
 * Lays a dimmed barrier over the host window and shows a card on it with two tabs: crate
 * suggestions to apply or dismiss, and the existing crates with a form for new ones and a panel of
 * suggested songs. Crates and suggestions live in the curator service; the dialog keeps only view
 * state such as the tab, status line, colour slot and ticked songs. Controls change the curator or
 * that view state, and a queued build then replaces the whole body, so widgets are not updated in
 * place. The handlers hold copies of ids and suggestions because the lists they came from end with
 * the build. Closing hides the dialog first and deletes it from the event loop, which lets a
 * handler inside it finish.
 */
#include "widgets/library_dialogs/crate_studio_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "design/kavrel_design.h"
#include "widgets/dock/dock_kit.h"
#include "widgets/library_dialogs/crate_discovery_kit.h"
#include "widgets/onboarding/onboarding_parts.h"

namespace kavrel::widgets::library {

namespace {

using app::AiCrateSuggestion;
using app::DjCrate;
using app::KavrelController;

// 0.54 * 255 = 137.7, rounded up to 138.
constexpr int kStudioBarrierAlpha = 138;  // the default modal barrier: black at 54 %
constexpr int kStudioPreviewChips = 5;
// Put before a crate id to form its scope id, so crate "a1" has the scope "crate:a1". Looking up,
// toggling and setting a scope must all use the same form.
const QString kStudioCrateScope = QStringLiteral("crate:");

// A small rounded chip of `text` in `colour`.
QWidget* studioChip(const QString& text, QColor colour, QWidget* parent) {
  QLabel* label = makeLabel(text, monoFont(8, QFont::Bold), colour, parent);
  label->setContentsMargins(7, 2, 7, 2);
  label->setAttribute(Qt::WA_StyledBackground);
  // The fill and border are the text colour at 12 % and 45 %, so one colour argument sets the
  // whole chip.
  label->setStyleSheet(QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: 8px; }")
                           .arg(alpha(colour, 0.12).name(QColor::HexArgb), alpha(colour, 0.45).name(QColor::HexArgb)));
  return label;
}

QWidget* studioDot(QColor colour, int size, QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setFixedSize(size, size);
  w->setAttribute(Qt::WA_StyledBackground);
  // Half the size as radius makes the square a circle: a 10 px dot gets a 5 px radius.
  w->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;").arg(colour.name()).arg(size / 2));
  return w;
}

}  // namespace

// Leaves at most one live studio on a window: an earlier one is closed before the new one is made,
// so its tab, status and ticked songs are not carried over. The window owns the result, which
// deletes itself after closing; a caller should not keep the pointer past closed().
AiCrateAssistantDialog* AiCrateAssistantDialog::show(QWidget* context, KavrelController& controller, int initialTab) {
  if (context == nullptr || context->window() == nullptr) return nullptr;
  if (AiCrateAssistantDialog* earlier = openOver(context)) earlier->closeDialog();
  return new AiCrateAssistantDialog(context->window(), controller, initialTab);
}

// A closed studio stays a child of the window until its deferred deletion runs, so closing_ has to
// be checked or a caller could be handed a dialog about to vanish. Only direct children are
// searched because the constructor parents the studio to the window itself.
AiCrateAssistantDialog* AiCrateAssistantDialog::openOver(const QWidget* widget) {
  if (widget == nullptr || widget->window() == nullptr) return nullptr;
  for (auto* studio : widget->window()->findChildren<AiCrateAssistantDialog*>(QString(), Qt::FindDirectChildrenOnly))
    if (!studio->closing_) return studio;
  return nullptr;
}

// The controller and its curator are held by reference and must outlive the use of this dialog.
// The panel, its outer layout and the name field are made once here; the rest of the card comes
// from build().
AiCrateAssistantDialog::AiCrateAssistantDialog(QWidget* host, KavrelController& controller, int initialTab)
    : QWidget(host), controller_(controller), curator_(app::CrateCuratorService::of(controller)), activeTab_(initialTab) {
  setObjectName(QStringLiteral("ai_crate_assistant_barrier"));
  setFocusPolicy(Qt::StrongFocus);
  panel_ = new QWidget(this);
  panel_->setObjectName(QStringLiteral("ai_crate_assistant_dialog"));
  panel_->setAccessibleName(QStringLiteral("DJ Crate Studio & AI Crate Suggestions"));
  panel_->setAttribute(Qt::WA_StyledBackground);
  auto* outer = new QVBoxLayout(panel_);
  outer->setContentsMargins(0, 0, 0, 0);
  // Made once and parented to the dialog, not to a tab, so typed text survives the rebuilds. It
  // stays hidden until the manage tab takes it in.
  newCrateName_ = new QLineEdit(this);
  newCrateName_->setObjectName(QStringLiteral("new_crate_name_field"));
  newCrateName_->setPlaceholderText(QStringLiteral("e.g., Saturday Peak Time, Rooftop Warmup, Secret Weapons..."));
  newCrateName_->hide();
  connect(newCrateName_, &QLineEdit::returnPressed, this, &AiCrateAssistantDialog::createManualCrate);
  // The ideas reflect the library as it is now.
  (void)curator_.generateCrateSuggestions();
  // Connected after the suggestions are generated, so a change signalled by that call queues no
  // second build on top of the direct one below.
  connect(&curator_, &app::CrateCuratorService::changed, this, &AiCrateAssistantDialog::scheduleBuild);
  // The service goes with the controller: the studio closes before a control could reach it.
  connect(&curator_, &QObject::destroyed, this, &AiCrateAssistantDialog::closeDialog);
  // The dialog is a plain child and no layout sizes it, so it watches the host's resize events to
  // keep covering it.
  host->installEventFilter(this);
  setGeometry(host->rect());
  build();
  // Qualified because the static show() of this class hides the inherited one.
  QWidget::show();
  raise();
  // Key events go to the focused widget, so Escape works from the start only if the dialog takes
  // the focus.
  setFocus(Qt::OtherFocusReason);
}

// Can be called more than once: the button, Escape, a click on the barrier and the end of the
// curator all lead here, and only the first call acts. The flag is set before closed() is emitted,
// so a listener that closes again returns at once. Deletion is deferred because the caller is
// often a handler of a child widget.
void AiCrateAssistantDialog::closeDialog() {
  if (closing_) return;
  closing_ = true;
  if (parentWidget()) parentWidget()->removeEventFilter(this);
  hide();
  emit closed();
  deleteLater();
}

// Folds several requests into one build. A handler that changes the curator and also sets a status
// may ask twice, but the second call finds buildQueued_ set and returns.
void AiCrateAssistantDialog::scheduleBuild() {
  if (buildQueued_ || closing_) return;
  buildQueued_ = true;
  // Once per turn of the event loop: the control whose press changed something is still inside
  // its handler.
  QTimer::singleShot(0, this, [this] {
    // Cleared before building, so a request made during the build queues another one and is not
    // lost.
    buildQueued_ = false;
    // The dialog may have been closed between the request and this turn of the event loop.
    if (!closing_) build();
  });
}

// An empty optional removes the status line. The build is queued in either case, so callers need
// not ask for one themselves.
void AiCrateAssistantDialog::setStatus(std::optional<QString> text) {
  statusMessage_ = std::move(text);
  scheduleBuild();
}

// Folds the slot into 0 to 5, so an out-of-range value still gives a colour: 7 becomes 1 and -2
// becomes 2. The palette must hold at least six stem colours.
QColor AiCrateAssistantDialog::crateColour(int slot) const {
  const auto& colours = design::KavrelDesign::of(this).p().waveform.stemColors;
  return design::tokenColor(colours[std::size_t(std::abs(slot) % 6)]);
}

// Null when the catalog has no track of this id, which callers must check because suggestions
// carry ids only. Use the pointer during the current build and do not keep it in a handler or
// painter.
const app::KavrelTrack* AiCrateAssistantDialog::lookup(const QString& id) const { return tracksById_.value(id, nullptr); }

// Replaces the whole body from the current state. Apart from the first call in the constructor it
// is reached through scheduleBuild(), so that no control is torn down while its own handler is
// running.
void AiCrateAssistantDialog::build() {
  tracksById_.clear();
  // The map stores addresses of catalog entries, not copies, so it is refilled at each build
  // before a tab looks up a track.
  for (const app::KavrelTrack& t : controller_.catalog().tracks()) tracksById_.insert(t.id, &t);
  const LibraryColours c = LibraryColours::of(controller_.state().daylightTheme);
  panel_->setStyleSheet(QStringLiteral("#ai_crate_assistant_dialog { background: %1; border: 1px solid %2; border-radius: 16px; }")
                            .arg(c.surface.name(), c.border.name()));
  // Read before scroll_ is replaced; the first build has none and starts at 0. The restoring timer
  // is tied to the new scroll area, so it lapses if that area is destroyed first. The scroll bar
  // limits the value to its range, so 300 becomes 120 if the new content scrolls only that far.
  const int scrollY = scroll_ ? scroll_->verticalScrollBar()->value() : 0;
  // The name field outlives the builds.
  newCrateName_->hide();
  // After a build of the manage tab the field is a child of a box inside the old body. It has to
  // move out before that body is deleted, or it would be destroyed with it.
  newCrateName_->setParent(this);
  if (body_) {
    // The old body lives on until its deferred deletion runs. Hiding it takes it out of the layout
    // at once, so the two bodies do not share the panel meanwhile.
    body_->hide();
    body_->deleteLater();
  }
  body_ = new QWidget(panel_);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(18, 14, 18, 14);
  column->setSpacing(10);
  column->addWidget(buildHeader(body_));
  column->addWidget(buildTabRow(body_));
  if (statusMessage_) {
    QLabel* status = makeLabel(*statusMessage_, sansFont(9.5, QFont::DemiBold), c.accent, body_);
    status->setObjectName(QStringLiteral("crate_assistant_status"));
    status->setWordWrap(true);
    column->addWidget(status);
  }
  scroll_ = new QScrollArea(body_);
  scroll_->setObjectName(QStringLiteral("crate_assistant_tab_scroll"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  makeDockScrollTransparent(scroll_);
  // Tab 0 shows the suggestions; another value shows the crates.
  scroll_->setWidget(activeTab_ == 0 ? buildAiIdeasTab(scroll_) : buildManageTab(scroll_));
  column->addWidget(scroll_, 1);
  panel_->layout()->addWidget(body_);
  // A child made under a parent that is already visible starts hidden, which is the case on each
  // build after the first.
  body_->show();
  // Back where the DJ was once the new content has its height.
  QTimer::singleShot(0, scroll_, [bar = scroll_->verticalScrollBar(), scrollY] { bar->setValue(scrollY); });
}

QWidget* AiCrateAssistantDialog::buildHeader(QWidget* parent) {
  const LibraryColours c = LibraryColours::of(controller_.state().daylightTheme);
  auto* header = new QWidget(parent);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(makeLabel(QStringLiteral("▤"), sansFont(15, QFont::Bold), c.accent, header));
  auto* title = new WizardElidedLabel(QStringLiteral("DJ Crate Studio & AI Crate Suggestions"), sansFont(13, QFont::Bold), c.text, header);
  title->setObjectName(QStringLiteral("ai_crate_assistant_title"));
  row->addWidget(title, 1);
  // The badge appears only while a crate scope is set for the AI set; without one the title takes
  // the space.
  if (curator_.hasAiSetCrateScope()) {
    QWidget* badge = studioChip(QStringLiteral("AI Set: ") + curator_.activeScopeSummaryLabel(), c.accent, header);
    badge->setObjectName(QStringLiteral("ai_crate_assistant_scope_badge"));
    row->addWidget(badge);
  }
  // The visible label is just a glyph, so the semantic label supplies a readable name for
  // accessibility.
  row->addWidget(makeDialogButton({QStringLiteral("ai_crate_assistant_close_btn"), QStringLiteral("✕"), {}, c.muted,
                                   DialogButtonLook::outlined, [this] { closeDialog(); }, QStringLiteral("Close DJ Crate Studio")},
                                  c.surface, header));
  return header;
}

QWidget* AiCrateAssistantDialog::buildTabRow(QWidget* parent) {
  const LibraryColours c = LibraryColours::of(controller_.state().daylightTheme);
  auto* tabs = new QWidget(parent);
  auto* row = new QHBoxLayout(tabs);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // A press only stores the tab and queues a build. The pill belongs to the body being replaced,
  // so switching directly would tear it down inside its own handler.
  const auto tabPill = [&](const QString& label, const QString& key, int tab, bool selected) {
    PaintedPlate* pill = makeGroupChip(key, label, selected, c.accent, c.muted, [this, tab] {
      activeTab_ = tab;
      scheduleBuild();
    }, tabs);
    pill->setHint(QSize(pill->sizeHint().width() + 8, 28));
    return pill;
  };
  // The counts are fixed when the row is built; the curator's changed signal is what brings them
  // up to date.
  row->addWidget(tabPill(QStringLiteral("AI Crate Ideas (%1)").arg(curator_.suggestions().size()),
                         QStringLiteral("crate_assistant_tab_ai"), 0, activeTab_ == 0));
  row->addWidget(tabPill(QStringLiteral("My Crates & AI Fill (%1)").arg(curator_.crates().size()),
                         QStringLiteral("crate_assistant_tab_manage"), 1, activeTab_ == 1));
  row->addStretch(1);
  row->addWidget(makeDialogButton({QStringLiteral("crate_assistant_refresh_btn"), QStringLiteral("Re-Analyze Library"), QStringLiteral("✦"),
                                   c.accent, DialogButtonLook::outlined,
                                   [this] {
                                     // Bringing back dismissed ideas may leave the list as it was,
                                     // but setStatus() queues a build anyway, so the press always
                                     // shows a result.
                                     curator_.resetDismissedSuggestions();
                                     setStatus(QStringLiteral("Analyzed %1 library items and refreshed AI crate suggestions.")
                                                   .arg(controller_.catalog().tracks().size()));
                                   }},
                                  c.surface, tabs));
  return tabs;
}

QWidget* AiCrateAssistantDialog::buildAiIdeasTab(QWidget* parent) {
  const LibraryColours c = LibraryColours::of(controller_.state().daylightTheme);
  auto* tab = new QWidget(parent);
  tab->setObjectName(QStringLiteral("crate_assistant_ideas"));
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(0, 0, 6, 0);
  column->setSpacing(10);
  // A copy taken for this build. It ends with this method, so the cards must not keep references
  // to its elements.
  const std::vector<AiCrateSuggestion> ideas = curator_.suggestions();
  if (ideas.empty()) {
    column->addStretch(1);
    QLabel* mark = makeLabel(QStringLiteral("✓"), sansFont(26, QFont::Bold), c.accent, tab);
    mark->setAlignment(Qt::AlignCenter);
    column->addWidget(mark);
    QLabel* note = makeLabel(QStringLiteral("All current AI crate ideas have been applied or dismissed."), sansFont(10), c.muted, tab);
    note->setObjectName(QStringLiteral("ai_crate_ideas_empty"));
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    column->addWidget(note);
    // Unlike the refresh button in the tab row, this one sets no status and queues no build; the
    // redraw comes through the curator's changed signal.
    auto* again = makeDialogButton({QStringLiteral("ai_crate_regenerate_btn"), QStringLiteral("Regenerate AI Suggestions"), {}, c.accent,
                                    DialogButtonLook::outlined, [this] { curator_.resetDismissedSuggestions(); }},
                                   c.surface, tab);
    column->addWidget(again, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return tab;
  }
  for (const AiCrateSuggestion& idea : ideas) column->addWidget(buildIdeaCard(idea, tab));
  // Takes up the spare height, so a few cards stay at the top and are not stretched.
  column->addStretch(1);
  return tab;
}

// The suggestion is only borrowed while the card is built. The two apply handlers capture a full
// copy and the dismiss handler just the id, as the list it came from is gone when a button is
// pressed.
QWidget* AiCrateAssistantDialog::buildIdeaCard(const AiCrateSuggestion& idea, QWidget* parent) {
  const LibraryColours c = LibraryColours::of(controller_.state().daylightTheme);
  const QColor colour = crateColour(idea.colorSlot);
  QVBoxLayout* column = nullptr;
  QWidget* card = makeDialogBox(QStringLiteral("ai_crate_idea_") + idea.id, alpha(c.rowFill, 0.9), alpha(colour, 0.5), parent, &column);
  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  head->addWidget(studioDot(colour, 10, card));
  QLabel* name = makeLabel(idea.name, sansFont(11, QFont::Bold), c.text, card);
  name->setWordWrap(true);
  head->addWidget(name, 1);
  head->addWidget(studioChip(QStringLiteral("%1 songs").arg(idea.trackIds.size()), colour, card));
  column->addLayout(head);
  QLabel* line = makeLabel(idea.description + QStringLiteral(" · ") + idea.rationale, sansFont(9), c.muted, card);
  line->setWordWrap(true);
  column->addWidget(line);
  DockWrap* previews = wrapRow(card, 6);
  previews->setObjectName(QStringLiteral("ai_crate_previews_") + idea.id);
  // Shows at most five songs: 3 ids give 3 chips and 40 give 5. An id among them that the catalog
  // lacks is skipped and not replaced by a later one, so fewer chips may appear than the limit
  // allows.
  for (int i = 0; i < std::min<int>(kStudioPreviewChips, int(idea.trackIds.size())); ++i)
    if (const app::KavrelTrack* t = lookup(idea.trackIds[i]))
      addToRow(previews, studioChip(QStringLiteral("%1 (%2 · %3)").arg(t->title, t->formattedBpm(), t->camelotKey), c.muted, previews));
  column->addWidget(previews);
  DockWrap* buttons = wrapRow(card, 6);
  addToRow(buttons, makeDialogButton({QStringLiteral("ai_crate_apply_") + idea.id, QStringLiteral("Create Crate"), QStringLiteral("+"), colour,
                                      DialogButtonLook::filled,
                                      [this, idea] {
                                        // The result is optional; when no crate comes back, the
                                        // previous status stays.
                                        if (const auto crate = curator_.applySuggestion(idea))
                                          setStatus(QStringLiteral("Created crate \"%1\" (%2 songs).").arg(crate->name).arg(crate->trackIds.size()));
                                      }},
                                     c.surface, buttons));
  addToRow(buttons, makeDialogButton({QStringLiteral("ai_crate_apply_and_set_") + idea.id, QStringLiteral("Create & Build AI Set"),
                                      QStringLiteral("✦"), colour, DialogButtonLook::outlined,
                                      [this, idea] {
                                        // The empty optional passes no selection of songs, in
                                        // contrast to addFill(), which passes the ticked ones. If
                                        // no crate results, the studio stays open and the set
                                        // architect is not started.
                                        if (!curator_.applySuggestion(idea, std::nullopt, true)) return;
                                        // Taken out before closing, so that nothing after
                                        // closeDialog() reads a member of the dialog. The studio
                                        // is hidden by the time the architect opens.
                                        KavrelController& controller = controller_;
                                        closeDialog();
                                        controller.openSetArchitect(2);
                                      }},
                                     c.surface, buttons));
  addToRow(buttons, makeDialogButton({QStringLiteral("ai_crate_dismiss_") + idea.id, QStringLiteral("Dismiss"), {}, c.muted,
                                      DialogButtonLook::outlined, [this, id = idea.id] { curator_.dismissSuggestion(id); }},
                                     c.surface, buttons));
  column->addWidget(buttons);
  return card;
}

// Builds the form, the crate rows and, while a fill is held, its panel at the end. The name field
// is borrowed for this body and is taken back by the next build.
QWidget* AiCrateAssistantDialog::buildManageTab(QWidget* parent) {
  const LibraryColours c = LibraryColours::of(controller_.state().daylightTheme);
  auto* tab = new QWidget(parent);
  tab->setObjectName(QStringLiteral("crate_assistant_manage"));
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(0, 0, 6, 0);
  column->setSpacing(10);

  // 1. A manual crate.
  QVBoxLayout* boxColumn = nullptr;
  QWidget* box = makeDialogBox(QStringLiteral("create_manual_crate_box"), alpha(c.rowFill, 0.9), c.border, tab, &boxColumn);
  boxColumn->addWidget(makeLabel(QStringLiteral("Create Manual DJ Crate"), sansFont(11, QFont::Bold), c.text, box));
  // setParent() hides a widget, hence the explicit show() once it is in the layout. The style is
  // set again on each build so that it follows a change of theme.
  newCrateName_->setParent(box);
  newCrateName_->setFont(sansFont(10));
  newCrateName_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; padding: 4px 8px; }")
                                   .arg(c.background.name(), c.text.name(), c.border.name()));
  boxColumn->addWidget(newCrateName_);
  newCrateName_->show();
  auto* swatches = new QHBoxLayout;
  swatches->setSpacing(8);
  for (int slot = 0; slot < 6; ++slot) {
    const QColor colour = crateColour(slot);
    const bool chosen = slot == newCrateColorSlot_;
    // The painter keeps the chosen state it was built with, so a press has to queue a build for
    // the white ring to move to the new slot.
    auto* swatch = new PaintedPlate(QStringLiteral("new_crate_color_%1").arg(slot), QStringLiteral("Select crate color"), [this, slot] {
      newCrateColorSlot_ = slot;
      scheduleBuild();
    }, box);
    swatch->setHint(QSize(24, 24));
    swatch->setSelectedState(chosen);
    swatch->setPainter([colour, chosen](QPainter& p, const QRectF& r, const design::PressVisual&) {
      // The inset leaves room for the 2 px ring: a 24 px plate gets an 18 px circle.
      const QRectF circle = r.adjusted(3, 3, -3, -3);
      p.setPen(chosen ? QPen(Qt::white, 2) : Qt::NoPen);
      p.setBrush(colour);
      p.drawEllipse(circle);
    });
    swatches->addWidget(swatch);
  }
  swatches->addStretch(1);
  swatches->addWidget(makeDialogButton({QStringLiteral("create_crate_submit_btn"), QStringLiteral("Create"), QStringLiteral("▣"), c.accent,
                                        DialogButtonLook::filled, [this] { createManualCrate(); }},
                                       c.surface, box));
  boxColumn->addLayout(swatches);
  column->addWidget(box);

  // 2. The crates, newest first.
  const std::vector<DjCrate> crates = curator_.crates();
  if (crates.empty()) {
    QLabel* note = makeLabel(QStringLiteral("No custom crates yet. Create a manual crate above or switch to \"AI Crate Ideas\" to let "
                                            "KavrelDJ organize your library automatically."),
                             sansFont(9.5), c.muted, tab);
    note->setObjectName(QStringLiteral("manage_crates_empty"));
    note->setWordWrap(true);
    column->addWidget(note);
  }
  for (const DjCrate& crate : crates) column->addWidget(buildCrateRow(crate, tab));

  // 3. The fill on show.
  if (fillSuggestion_) column->addWidget(buildFillPanel(tab));
  column->addStretch(1);
  return tab;
}

// Shows one crate with its actions. The handlers capture the crate id or scope and ask the curator
// again when pressed, so they do not act on old crate contents.
QWidget* AiCrateAssistantDialog::buildCrateRow(const DjCrate& crate, QWidget* parent) {
  const LibraryColours c = LibraryColours::of(controller_.state().daylightTheme);
  const QColor colour = crateColour(crate.colorSlot);
  QVBoxLayout* column = nullptr;
  QWidget* row = makeDialogBox(QStringLiteral("manage_crate_row_") + crate.id, alpha(colour, 0.06), alpha(colour, 0.6), parent, &column);
  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  head->addWidget(studioDot(colour, 10, row));
  // The number comes from the curator by id, not from the size of the list in this copy of the
  // crate.
  QLabel* name = makeLabel(QStringLiteral("%1 (%2 songs)").arg(crate.name).arg(curator_.countTracksInCrate(crate.id)),
                           sansFont(10.5, QFont::Bold), c.text, row);
  name->setObjectName(QStringLiteral("manage_crate_name_") + crate.id);
  name->setWordWrap(true);
  head->addWidget(name, 1);
  if (crate.isAiCurated) head->addWidget(studioChip(QStringLiteral("AI"), c.accent, row));
  const QString scope = kStudioCrateScope + crate.id;
  // Decides both the text and the look of the toggle. The press queues no build itself, so the new
  // look arrives with the curator's changed signal.
  const bool inSet = curator_.aiSetScopeIds().contains(scope);
  // The empty semantic label near the end falls back to the visible label; the last value picks
  // the small size.
  head->addWidget(makeDialogButton({QStringLiteral("manage_crate_ai_set_") + crate.id, inSet ? QStringLiteral("✓ In AI Set") : QStringLiteral("Use in AI Set"),
                                    {}, colour, inSet ? DialogButtonLook::filled : DialogButtonLook::outlined,
                                    [this, scope] { curator_.toggleAiSetScope(scope); }, {}, true},
                                   c.surface, row));
  column->addLayout(head);
  DockWrap* buttons = wrapRow(row, 6);
  const QString id = crate.id;
  addToRow(buttons, makeDialogButton({QStringLiteral("ai_fill_crate_") + id, QStringLiteral("AI Suggest Matching Songs"), QStringLiteral("✦"),
                                      colour, DialogButtonLook::outlined, [this, id] { runFillForCrate(id); }, {}, true},
                                     c.surface, buttons));
  addToRow(buttons, makeDialogButton({QStringLiteral("manage_crate_browse_") + id, QStringLiteral("Browse Crate"), QStringLiteral("◉"), colour,
                                      DialogButtonLook::outlined,
                                      [this, id] {
                                        // The crate is selected before closing, so listeners to
                                        // closed() already find it active.
                                        curator_.selectActiveCrate(id);
                                        closeDialog();
                                      },
                                      {}, true},
                                     c.surface, buttons));
  addToRow(buttons, makeDialogButton({QStringLiteral("manage_crate_build_set_") + id, QStringLiteral("Build AI Set"), QStringLiteral("≡"), colour,
                                      DialogButtonLook::outlined,
                                      [this, scope] {
                                        // Passes a list with just this crate, where the toggle in
                                        // the row above changes one entry among several.
                                        curator_.setAiSetScopes({scope});
                                        KavrelController& controller = controller_;
                                        closeDialog();
                                        controller.openSetArchitect(2);
                                      },
                                      {}, true},
                                     c.surface, buttons));
  addToRow(buttons, makeDialogButton({QStringLiteral("manage_crate_delete_") + id, QStringLiteral("Delete"), QStringLiteral("✕"), c.skip,
                                      DialogButtonLook::outlined,
                                      [this, id] {
                                        // A fill held for this crate is dropped before the
                                        // deletion, ticks included, so that no later build offers
                                        // to add songs to a crate that is gone. A fill for another
                                        // crate stays.
                                        if (fillSuggestion_ && fillSuggestion_->targetCrateId == id) {
                                          fillSuggestion_.reset();
                                          fillSelection_.clear();
                                        }
                                        curator_.deleteCrate(id);
                                        // Queued here as well, because dropping the fill is a
                                        // change in this dialog that the curator knows nothing
                                        // about.
                                        scheduleBuild();
                                      },
                                      {}, true},
                                     c.surface, buttons));
  column->addWidget(buttons);
  return row;
}

// Requires fillSuggestion_ to be set, which buildManageTab() checks before calling. The reference
// to it is used only while building, since handlers may reset the optional.
QWidget* AiCrateAssistantDialog::buildFillPanel(QWidget* parent) {
  const LibraryColours c = LibraryColours::of(controller_.state().daylightTheme);
  const AiCrateSuggestion& fill = *fillSuggestion_;
  QVBoxLayout* column = nullptr;
  QWidget* panel = makeDialogBox(QStringLiteral("ai_fill_suggestions_panel"), alpha(c.accent, 0.06), alpha(c.accent, 0.5), parent, &column);
  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  head->addWidget(makeLabel(QStringLiteral("✦"), sansFont(12, QFont::Bold), c.accent, panel));
  QLabel* title = makeLabel(fill.name + QStringLiteral(" · ") + fill.rationale, sansFont(10, QFont::Bold), c.text, panel);
  title->setWordWrap(true);
  head->addWidget(title, 1);
  // With nothing ticked the function stays empty, and makeDialogButton() then dims and blocks the
  // button. Since a toggle queues a build, the button wakes with the first tick.
  std::function<void()> add;
  if (!fillSelection_.isEmpty()) add = [this] { addFill(); };
  head->addWidget(makeDialogButton({QStringLiteral("ai_fill_apply_selected_btn"), QStringLiteral("Add %1 Selected").arg(fillSelection_.size()),
                                    {}, c.accent, DialogButtonLook::filled, add},
                                   c.surface, panel));
  column->addLayout(head);
  for (const QString& id : fill.trackIds) {
    const app::KavrelTrack* t = lookup(id);
    // An id the catalog does not know gets no row, as there is no title or tempo to show.
    if (t == nullptr) continue;
    const bool ticked = fillSelection_.contains(id);
    // Toggles by id and queues a build, which renews the tick and the count on the button. A song
    // ticked again goes to the end of the list; the order does not matter because addFill() turns
    // it into a set.
    auto* row = new PaintedPlate(QStringLiteral("ai_fill_row_") + id, QStringLiteral("Toggle ") + t->title, [this, id] {
      if (fillSelection_.contains(id)) fillSelection_.removeAll(id);
      else fillSelection_.append(id);
      scheduleBuild();
    }, panel);
    row->setToggled(ticked);
    row->setHint(QSize(200, 28));
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Both texts are made here and captured by value, so the painter never touches the track
    // pointer, which may not outlast the build.
    const QString left = t->title + QStringLiteral(" · ") + t->artist;
    const QString right = QStringLiteral("%1 · %2 · %3").arg(t->formattedBpm(), t->camelotKey, t->genre);
    row->setPainter([c, ticked, left, right](QPainter& p, const QRectF& r, const design::PressVisual& v) {
      if (v.hovered) {
        p.setPen(Qt::NoPen);
        p.setBrush(alpha(c.accent, 0.06));
        p.drawRoundedRect(r, 6, 6);
      }
      // A 14 px tick box, centred vertically: in a 28 px row starting at 0 it runs from 7 to 21.
      const QRectF box(r.left() + 4, r.center().y() - 7, 14, 14);
      p.setPen(QPen(ticked ? c.accent : c.muted, 1.4));
      p.setBrush(ticked ? c.accent : QColor(Qt::transparent));
      p.drawRoundedRect(box, 3, 3);
      if (ticked) {
        p.setPen(QPen(c.surface, 2));
        // Two strokes make the tick. Measured from the corner of the box they run from (3, 7) to
        // (6, 11) and on to (11, 3).
        p.drawLine(QPointF(box.left() + 3, box.center().y()), QPointF(box.left() + 6, box.bottom() - 3));
        p.drawLine(QPointF(box.left() + 6, box.bottom() - 3), QPointF(box.right() - 3, box.top() + 3));
      }
      const QFont mono = monoFont(8.5);
      // The readout takes its own width plus 4 px, up to 45 % of the row. In a 400 px row, text of
      // 150 px gives 154, below the cap of 180; the readout starts at 242 and the title gets 242 -
      // 18 - 16 = 208 px, from 26 to 234. Both are elided to their share, so they do not overlap.
      const double readoutWidth = std::min(r.width() * 0.45, QFontMetricsF(mono).horizontalAdvance(right) + 4);
      const QRectF readout(r.right() - readoutWidth - 4, r.top(), readoutWidth, r.height());
      const QRectF text(box.right() + 8, r.top(), readout.left() - box.right() - 16, r.height());
      const QFont sans = sansFont(9.5, QFont::DemiBold);
      p.setFont(sans);
      p.setPen(c.text);
      p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, elided(sans, left, text.width()));
      p.setFont(mono);
      p.setPen(c.muted);
      p.drawText(readout, Qt::AlignVCenter | Qt::AlignRight, elided(mono, right, readout.width()));
    });
    column->addWidget(row);
  }
  return panel;
}

// Shared by the Create button and the Return key. A name that is empty or only spaces does
// nothing, and the chosen colour slot stays for the next crate.
void AiCrateAssistantDialog::createManualCrate() {
  const QString name = newCrateName_->text().trimmed();
  if (name.isEmpty()) return;
  app::NewCrate options;
  options.colorSlot = newCrateColorSlot_;
  const DjCrate crate = curator_.createCrate(name, options);
  // The field is kept across builds, so a rebuild would not empty it.
  newCrateName_->clear();
  setStatus(QStringLiteral("Created manual crate \"%1\". Sort songs into it from the Library or click AI Suggest Matching Songs.").arg(crate.name));
}

// Replaces an earlier fill, whether or not the new request succeeds. No suggestion means an empty
// selection, no panel and a hint in the status line; a suggestion starts with its songs ticked and
// clears the old status.
void AiCrateAssistantDialog::runFillForCrate(const QString& crateId) {
  fillSuggestion_ = curator_.suggestTracksForCrate(crateId);
  fillSelection_ = fillSuggestion_ ? fillSuggestion_->trackIds : QStringList{};
  // Keeps the count on the button equal to the number of different songs: a, b, a becomes 2. It
  // also matches the set that addFill() makes later.
  fillSelection_.removeDuplicates();
  setStatus(fillSuggestion_ ? std::nullopt
                            : std::optional<QString>(QStringLiteral(
                                  "Add at least 1 song to this crate first so AI can match its BPM, key, genre, and energy.")));
}

// Applies the held fill to the ticked songs only and then removes the panel. Without a held fill
// it does nothing.
void AiCrateAssistantDialog::addFill() {
  if (!fillSuggestion_) return;
  // The count, the set and the suggestion are copied out before the members are reset. The reset
  // comes before the curator is called, so a build caused by its change no longer finds a fill to
  // show.
  const qsizetype n = fillSelection_.size();
  const QSet<QString> only(fillSelection_.begin(), fillSelection_.end());
  const AiCrateSuggestion fill = *fillSuggestion_;
  fillSuggestion_.reset();
  fillSelection_.clear();
  (void)curator_.applySuggestion(fill, only);
  setStatus(QStringLiteral("Added %1 AI-matched songs to crate.").arg(n));
}

// Dims the host; the card is a child widget and is painted on top of this.
void AiCrateAssistantDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, kStudioBarrierAlpha));
}

// Places the card anew for each size. The event filter's setGeometry() leads here when the host is
// resized, so no separate placement call is needed there.
void AiCrateAssistantDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  (void)placeCentredCard(panel_, this, kMaxWidth, kMaxHeight, 32);
}

// Accepting the event keeps the press from reaching the host below. A press on a part of the card
// that does not handle it also arrives here, so the position decides: only one outside the panel
// closes the studio.
void AiCrateAssistantDialog::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (!panel_->geometry().contains(event->position().toPoint())) closeDialog();
}

// Keys that a focused child leaves unhandled travel up to here, so Escape can close the studio
// from within a control too.
void AiCrateAssistantDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    closeDialog();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Follows the host's size and passes the event on to the base class, so the host still handles its
// own resize.
bool AiCrateAssistantDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

}  // namespace kavrel::widgets::library
