/*
 * Lays out the set architect's frame and its Night and Journey tabs from the controller's state.
 * Builds go through rebuild(), which fills one keyed column with header, tab strip, scrolling body
 * and footer, and a second one with the rows of the current tab. Most handlers copy the current
 * brief, change a field and hand the copy back to the controller, whose change signal leads to the
 * next build. While a slider is held, builds are put off and one catches up on release. The typed
 * instruction and the playlist name sit in two lasting fields that handlers read at the moment of
 * a click.
 */
#include "widgets/set_architect/set_architect_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "autodj/brain/dj_set_psychology.h"
#include "autodj/planned_set_port.h"
#include "controller/kavrel_controller.h"
#include "library/library_keys.h"
#include "copilot/extensions/phase12_controller_ext.h"
#include "crates/crate_curator_service.h"
#include "design/keyed_column.h"
#include "widgets/dock/dock_kit.h"
#include "widgets/navigation/nav_kit.h"
#include "widgets/onboarding/onboarding_parts.h"
#include "widgets/set_architect/architect_kit.h"

namespace kavrel::widgets {

using app::KavrelPhaseKind;
using app::KavrelPhaseStage;
using app::KavrelSetBrief;

namespace {

// Starts the suggested playlist name in the constructor and again whenever an occasion or shape
// chip is tapped, so a tap replaces a name the DJ has typed.
const QString kPlaylistPrefix = QStringLiteral("KavrelDJ Set · ");

// The label is also the value stored as the brief's occasion preset and compared to light the
// chip, so rewording one leaves briefs that hold the old text without a lit chip here.
const char* const kOccasions[] = {"Club Night 8PM–2AM", "Warm-Up → Peak → Close", "House Party",
                                  "Late Night Groove",  "Warm-Up to Peak",        "Peak to Closing"};

// The minutes are what the brief stores and what lights the chip; the label gives the chip its
// text and, as a slug, its object name.
struct ArchitectDuration {
  const char* label;
  int minutes;
};
// A brief with a length outside this table, say 100 minutes, simply lights no duration chip.
const ArchitectDuration kDurations[] = {{"1H", 60}, {"1.5H", 90}, {"2H", 120}, {"3H", 180}, {"4H", 240}, {"6H", 360}};

// The label is shown on the chip, while the phrase is what gets appended to the typed instruction.
struct ArchitectManipulation {
  const char* label;
  const char* phrase;
};
const ArchitectManipulation kManipulations[] = {
    {"Long Hypnotic Blends", "long hypnotic blends, no scratches"},
    {"Stem Vocal Mashups", "vocal stem mashups and acapella echoes"},
    {"Cuts & Spinbacks", "turntablist quick cuts, scratches, and spinbacks"},
    {"Dub Echo Washes", "dub echo out and space wash bridges"},
    {"Clean Minimal", "clean mix, minimal FX, let the tracks breathe"},
};

// Sets the order of the kinds in each phase card's combo box. The card finds its current row by
// position in this array, so the box must be filled from the same array.
const KavrelPhaseKind kArchitectKinds[] = {KavrelPhaseKind::warmUp, KavrelPhaseKind::groove, KavrelPhaseKind::build,
                                  KavrelPhaseKind::peak,   KavrelPhaseKind::deep,   KavrelPhaseKind::reset,
                                  KavrelPhaseKind::closing};

// The labels hold dashes and arrows outside Latin-1, so they have to be read as UTF-8.
QString nightText(const char* s) { return QString::fromUtf8(s); }

DockWrap* architectChipRow(QWidget* parent) { return new DockWrap(6, 6, parent); }

using design::PartSignature;

}  // namespace

// ---- Frame ----

SetArchitectDialog::SetArchitectDialog(app::KavrelController& controller, QWidget* parent)
    : ModalLayer(QStringLiteral("set_architect_dialog"), kPanelMaxWidth, kPanelMaxHeight, parent), controller_(controller) {
  setScrimOpacity(kScrim);
  const app::KavrelControllerState& s = controller_.state();
  // Both start at the controller's requested tab. The first notification then sees no new request
  // and leaves the DJ on the tab already shown.
  tab_ = lastSyncedTab_ = s.setArchitectTab;
  // Seeded from the brief once. Later builds don't write the brief's prompt back here, so unsaved
  // typing survives them; only chip handlers replace the text.
  vibe_ = new QPlainTextEdit(s.setBrief.vibePrompt, content());
  vibe_->setObjectName(QStringLiteral("architect_vibe_prompt_input"));
  vibe_->setPlaceholderText(QStringLiteral("Tell the AI DJ how to shape the crowd curve AND manipulate songs (e.g. \"") +
                            QStringLiteral("Rollercoaster peak + tempo reset, vocal stem mashups, no scratches") +
                            QStringLiteral("\")..."));
  // Room for two lines of text, plus 18 pixels for the field's frame and margins.
  vibe_->setFixedHeight(vibe_->fontMetrics().lineSpacing() * 2 + 18);
  playlistName_ = new QLineEdit(kPlaylistPrefix + s.setBrief.occasionPreset, content());
  playlistName_->setObjectName(QStringLiteral("architect_playlist_name_input"));
  playlistName_->setPlaceholderText(QStringLiteral("Playlist Save Name"));
  // Both fields belong to the content widget but sit in no layout yet. They stay hidden until the
  // Night or Review tab places them, or they would float over the panel.
  vibe_->hide();
  playlistName_->hide();
  connect(&controller_, &app::KavrelController::changed, this, &SetArchitectDialog::controllerChanged);
  // The crate scope is kept by the crate service and not in the brief, so its changes need a
  // connection of their own.
  connect(&app::CrateCuratorService::of(controller_), &app::CrateCuratorService::changed, this, &SetArchitectDialog::rebuild);
  // Comes last because the Night tab places the instruction field and the Music tab reads its
  // text, so the fields must exist before the first build.
  rebuild();
}

// Defined here, where the keyed column is a complete type. The header only declares it, and the
// unique pointers need the full type to delete it.
SetArchitectDialog::~SetArchitectDialog() = default;

// Clamps its argument, so 7 gives "Review" and -1 gives "Night" with no read outside the array.
QString SetArchitectDialog::tabTitle(int tab) {
  static const char* const titles[] = {"Night", "Journey", "Music", "Performance", "Review"};
  return QString::fromLatin1(titles[std::clamp(tab, 0, 4)]);
}

QString SetArchitectDialog::vibeText() const { return vibe_->toPlainText(); }

QString SetArchitectDialog::titleText() const { return title_; }

// Adds the counts of both live columns to the count carried over from row columns that were
// replaced, so the total doesn't fall when the body is made anew.
int SetArchitectDialog::madeCount() const {
  return madeBefore_ + (frame_ ? frame_->madeCount() : 0) + (rows_ ? rows_->madeCount() : 0);
}

// Leaves the last synced tab alone, so a later notification that still carries the old request
// doesn't pull the DJ back.
void SetArchitectDialog::showTab(int tab) {
  tab_ = tab;
  rebuild();
}

// Follows the controller's tab only when the request itself has changed. With 0 synced and the DJ
// on tab 2, a notification still asking for 0 keeps tab 2, while one asking for 4 moves to Review.
void SetArchitectDialog::controllerChanged() {
  const int requested = controller_.state().setArchitectTab;
  if (requested != lastSyncedTab_) tab_ = lastSyncedTab_ = requested;
  rebuild();
}

void SetArchitectDialog::updateBrief(const KavrelSetBrief& brief) { controller_.updateSetBrief(brief); }

// Bracketed by a slider's press and release. Releasing builds only if a build was asked for in
// between, so a press without a change costs nothing.
void SetArchitectDialog::holdRebuild(bool hold) {
  held_ = hold;
  if (!hold && pending_) rebuild();
}

// The single way to refresh the dialog, safe to call repeatedly: parts whose key and signature
// match the build before are kept, so a signature must name everything its part displays.
void SetArchitectDialog::rebuild() {
  // Replacing the card under a held slider would destroy the handle being dragged. Any number of
  // requests during the hold collapse into one pending build.
  if (held_) {
    pending_ = true;
    return;
  }
  pending_ = false;
  const SteeringLook look = SteeringLook::of(controller_);
  setPanelLook(look.c.panel, modalAlpha(look.accent, 0.55), 1.2);
  // Made on the first build and kept from then on, since the later builds compare their signatures
  // with what this column holds.
  if (!frame_) frame_ = std::make_unique<design::KeyedColumn>(contentLayout());
  // The title is composed before the header part because it is part of that part's signature; a
  // change in the brief's summary or the crate scope is what remakes the header.
  title_ = QStringLiteral("AI DJ Set Architect · ") + controller_.setBriefSummaryLabel();
  app::CrateCuratorService& crates = app::CrateCuratorService::of(controller_);
  if (crates.hasAiSetCrateScope()) title_ += QStringLiteral(" · ") + crates.activeScopeSummaryLabel();
  // An out-of-range tab lights the Review chip, in step with the default case of the switch below.
  // For example, tab 9 lights chip 4 and builds Review.
  const int shown = tab_ >= 0 && tab_ <= 4 ? tab_ : 4;
  frame_->begin();
  frame_->part(QStringLiteral("header"), PartSignature() << title_ << look.daylight,
               [&](QWidget* parent) { return buildHeader(look, parent); });
  // Only the lit tab and the daylight look can change the strip, so edits to the brief leave it in
  // place, along with its horizontal scroll position.
  frame_->part(QStringLiteral("tabs"), PartSignature() << shown << look.daylight,
               [&](QWidget* parent) { return buildTabStrip(look, shown, parent); });
  // Only the body scrolls: header, tabs and footer stay in view.
  frame_->part(QStringLiteral("body"), {}, [this](QWidget* parent) {
    // The body's signature is empty, so later builds keep this scroll area and its position. Its
    // rows change through their own column instead.
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("architect_body_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeDockScrollTransparent(scroll);
    body_ = new QWidget(scroll);
    body_->setObjectName(QStringLiteral("architect_body"));
    body_->setAttribute(Qt::WA_TranslucentBackground);
    auto* body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 6, 0);
    body->setSpacing(8);
    scroll->setWidget(body_);
    bodyScroll_ = scroll;
    // The old column's count would be lost when the pointer is replaced, so it is banked first.
    if (rows_) madeBefore_ += rows_->madeCount();
    // The row column is created inside the body part, which is why that part must come before the
    // first use of the rows below.
    rows_ = std::make_unique<design::KeyedColumn>(body);
    return scroll;
  }, 1);
  // Another tab starts at its top; the same tab keeps where the DJ was.
  if (tab_ != builtTab_ && bodyScroll_) bodyScroll_->verticalScrollBar()->setValue(0);
  rows_->begin();
  // Each tab adds its parts between begin and end. Switching tabs therefore drops the other tab's
  // rows, while the two lasting fields are placed again when their tab returns.
  switch (tab_) {
    case night: buildNightTab(*rows_, look); break;
    case journey: buildJourneyTab(*rows_, look); break;
    case music: buildMusicTab(*rows_, look); break;
    case performance: buildPerformanceTab(*rows_, look); break;
    default: buildReviewTab(*rows_, look); break;
  }
  // Takes up the spare height below the last row, so a short tab stays at the top of the body.
  rows_->stretch(1);
  rows_->end();
  frame_->part(QStringLiteral("footer"), PartSignature() << look.daylight,
               [&](QWidget* parent) { return buildFooter(look, parent); });
  frame_->end();
  // Recorded after the scroll check above has used the old value. It starts at -1, so the first
  // build also counts as a change of tab.
  builtTab_ = tab_;
}

QWidget* SetArchitectDialog::buildHeader(const SteeringLook& look, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(steeringText(row, {}, QStringLiteral("✦"), look.accent, navSansFont(16, 700), false));
  // The label shortens the title to the width it gets; the full text stays in the member that
  // titleText() returns.
  auto* title = new WizardElidedLabel(title_, modalDisplayFont(15), look.c.text, row);
  title->setObjectName(QStringLiteral("set_architect_title"));
  h->addWidget(title, 1);
  // Closing only asks the controller to do it, so the open state stays in one place.
  h->addWidget(steeringCloseKey(row, QStringLiteral("set_architect_close_btn"), look, [this] { controller_.closeSetArchitect(); }));
  return row;
}

// The chips sit in a scroll area of their own, so a narrow panel scrolls them sideways instead of
// squeezing them.
QWidget* SetArchitectDialog::buildTabStrip(const SteeringLook& look, int shown, QWidget* parent) {
  auto* strip = new QScrollArea(parent);
  strip->setFrameShape(QFrame::NoFrame);
  strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip->setWidgetResizable(true);
  auto* inner = new QWidget(strip);
  auto* h = new QHBoxLayout(inner);
  h->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < 5; ++i) {
    const QString title = tabTitle(i);
    h->addWidget(steeringChip(inner, QStringLiteral("architect_tab_") + title.toLower(), title, i == shown, look,
                              [this, i] { showTab(i); }));
  }
  h->addStretch(1);
  strip->setWidget(inner);
  // A scroll area would otherwise claim a flexible share of the height; this ties it to the chips'
  // own height plus 4 pixels.
  strip->setFixedHeight(inner->sizeHint().height() + 4);
  // The selector reaches the viewport and the widget inside it as well, since either would paint
  // its own background over the panel.
  strip->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }"));
  return strip;
}

// Both buttons first apply the typed instruction, then look at the outcome. The footer is kept
// across builds, so its handlers read the text at the click and capture none of it.
QWidget* SetArchitectDialog::buildFooter(const SteeringLook& look, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 6, 0, 0);
  h->addWidget(steeringButton(row, QStringLiteral("architect_build_plan_btn"), QStringLiteral("☰ Build Set Plan"), false, look,
                              [this] {
                                // Applied before the tab changes, so that Review is built with the
                                // queue this instruction led to.
                                app::KavrelPhase12ControllerExt::applySetDesignInstruction(controller_, vibeText());
                                showTab(review);
                              }));
  h->addStretch(1);
  h->addWidget(steeringButton(row, QStringLiteral("architect_create_and_play_btn"), QStringLiteral("▶ CREATE NEW SET & PLAY"),
                              true, look, [this] {
                                app::KavrelPhase12ControllerExt::applySetDesignInstruction(controller_, vibeText());
                                // Checked only after the instruction is applied, since that can
                                // change the queue. With tracks planned, the set plays and the
                                // dialog closes; with none, it stays open on Review, which shows
                                // why the queue is empty.
                                if (!controller_.plannedSetQueue().empty()) {
                                  controller_.playOrResumeSet();
                                  controller_.closeSetArchitect();
                                } else {
                                  showTab(review);
                                }
                              }));
  return row;
}

// ---- Night ----

QString SetArchitectDialog::withManipulation(const QString& current, const QString& phrase) {
  // With "Deep" and "dub echo" the result is "Deep · dub echo"; a second tap on the same chip then
  // finds the phrase and changes nothing.
  const QString trimmed = current.trimmed();
  // The search ignores case and returns the text untouched, outer spaces included, so callers can
  // compare the result with their input to see whether anything changed.
  if (trimmed.toLower().contains(phrase.toLower())) return current;
  return trimmed.isEmpty() ? phrase : trimmed + QStringLiteral(" · ") + phrase;
}

void SetArchitectDialog::buildNightTab(design::KeyedColumn& v, const SteeringLook& look) {
  // A copy for this build, used for signatures and lit chips. The handlers run later and read the
  // brief afresh, so they don't write back stale values.
  const KavrelSetBrief brief = controller_.state().setBrief;
  const bool daylight = look.daylight;

  v.part(QStringLiteral("occasion heading"), PartSignature() << daylight,
         [&](QWidget* host) { return steeringHeading(host, QStringLiteral("Occasion & Arc Preset"), look); });
  v.part(QStringLiteral("occasions"), PartSignature() << brief.occasionPreset << daylight, [&](QWidget* host) {
    DockWrap* occasions = architectChipRow(host);
    for (const char* o : kOccasions) {
      const QString label = nightText(o);
      occasions->addWidget(steeringChip(occasions, QStringLiteral("architect_occasion_") + app::slugKey(label), label,
                                        brief.occasionPreset == label, look, [this, label] {
                                          // The preset is applied to the current brief with the
                                          // typed text put in first, so words not yet saved take
                                          // part in it instead of being lost.
                                          KavrelSetBrief b = controller_.state().setBrief;
                                          b.vibePrompt = vibeText();
                                          const KavrelSetBrief next = app::SetPlanBriefAdapter::applyOccasionPreset(b, label);
                                          // Setting the text resets the cursor and the undo
                                          // history, so it is skipped when the preset leaves the
                                          // instruction as it was.
                                          if (next.vibePrompt != vibeText()) vibe_->setPlainText(next.vibePrompt);
                                          // Set before the brief is handed over, because that can
                                          // lead straight into a new build.
                                          playlistName_->setText(kPlaylistPrefix + label);
                                          updateBrief(next);
                                        }));
    }
    return occasions;
  });

  // The same section opens the Music tab, so the scope can be changed from either.
  addCrateScopeSelector(v, look);

  // The heading row also carries the clock chip, so the schedule flag belongs in its signature.
  v.part(QStringLiteral("duration heading"), PartSignature() << brief.useClockSchedule << daylight, [&](QWidget* host) {
    auto* row = new QWidget(host);
    auto* durationHead = new QHBoxLayout(row);
    durationHead->setContentsMargins(0, 0, 0, 0);
    durationHead->setSpacing(8);
    durationHead->addWidget(steeringHeading(row, QStringLiteral("Set Duration Window"), look), 1);
    const QString clock = QStringLiteral("Clock Schedule (") + QString::number(KavrelSetBrief::clockStartHour) +
                          QStringLiteral(":00–") + QString::number(KavrelSetBrief::clockEndHour) + QStringLiteral(":00)");
    durationHead->addWidget(steeringChip(row, QStringLiteral("architect_clock_schedule_chip"), clock, brief.useClockSchedule,
                                         look, [this] {
                                           KavrelSetBrief b = controller_.state().setBrief;
                                           // Flips the value read at the click, not the one drawn,
                                           // so the result is right even if something else changed
                                           // it since the build.
                                           b.useClockSchedule = !b.useClockSchedule;
                                           updateBrief(b);
                                         }));
    return row;
  });
  v.part(QStringLiteral("durations"), PartSignature() << brief.durationMinutes << daylight, [&](QWidget* host) {
    DockWrap* durations = architectChipRow(host);
    for (const ArchitectDuration& d : kDurations) {
      const int minutes = d.minutes;
      durations->addWidget(steeringChip(durations, QStringLiteral("architect_duration_") + app::slugKey(nightText(d.label)),
                                        nightText(d.label), brief.durationMinutes == minutes, look, [this, minutes] {
                                          KavrelSetBrief b = controller_.state().setBrief;
                                          b.durationMinutes = minutes;
                                          updateBrief(b);
                                        }));
    }
    return durations;
  });

  v.part(QStringLiteral("shapes heading"), PartSignature() << daylight,
         [&](QWidget* host) { return steeringHeading(host, QStringLiteral("Psychological Crowd Shapes"), look); });
  // The active shape comes from the psychology service, not from the brief copied above, so it
  // needs its own place in the signature below.
  const app::DjSetShape active = app::DjSetPsychologyService::activeShapeOf(controller_);
  v.part(QStringLiteral("shapes"), PartSignature() << active << brief.occasionPreset << daylight, [&](QWidget* host) {
    DockWrap* shapes = architectChipRow(host);
    for (int i = 0; i < app::kDjSetShapeCount; ++i) {
      // The cast relies on the shapes being numbered from 0 without gaps up to the count.
      const auto shape = static_cast<app::DjSetShape>(i);
      const QString label = app::setShapeLabel(shape);
      // A chip lights for the active shape or when the occasion preset carries its label, so two
      // can be lit if these disagree.
      shapes->addWidget(steeringChip(shapes, QStringLiteral("architect_shape_") + app::setShapeName(shape), label,
                                     shape == active || brief.occasionPreset == label, look, [this, shape, label] {
                                       app::DjSetPsychologyService::selectSetShape(controller_, shape);
                                       // Replaces the whole instruction with the shape's prompt,
                                       // whereas the manipulation chips further down add to what
                                       // is there.
                                       vibe_->setPlainText(app::DjSetPsychologyService::shapeVibePrompt(shape));
                                       playlistName_->setText(kPlaylistPrefix + label);
                                       // The fields above are changed outside the brief, so the
                                       // build is asked for here and doesn't depend on a
                                       // notification.
                                       rebuild();
                                     }));
    }
    return shapes;
  });

  v.part(QStringLiteral("vibe heading"), PartSignature() << daylight, [&](QWidget* host) {
    return steeringHeading(host, QStringLiteral("Vibe, Set Shape & Song Manipulation Instructions"), look);
  });
  // Puts the lasting field into this position instead of making a new one, which keeps its text
  // and cursor across builds.
  v.place(vibe_);
  v.part(QStringLiteral("manipulations"), PartSignature() << daylight, [&](QWidget* host) {
    DockWrap* manipulations = architectChipRow(host);
    for (const ArchitectManipulation& m : kManipulations) {
      const QString label = nightText(m.label);
      const QString phrase = nightText(m.phrase);
      auto* plate = steeringChip(manipulations, QStringLiteral("architect_manip_") + app::slugKey(label),
                                 QStringLiteral("+ ") + label, false, look, [this, phrase] {
                                   // Tapping "Clean Minimal" on an empty field gives just its
                                   // phrase; on "Late set" it gives "Late set · clean mix, minimal
                                   // FX, let the tracks breathe".
                                   const QString next = withManipulation(vibeText(), phrase);
                                   if (next != vibeText()) vibe_->setPlainText(next);
                                   rebuild();
                                 });
      // These chips add text and are not a choice that stays on, so they carry neither a selected
      // nor an unselected state.
      plate->setSelectedState(std::nullopt);
      manipulations->addWidget(plate);
    }
    return manipulations;
  });

  v.part(QStringLiteral("memory heading"), PartSignature() << daylight,
         [&](QWidget* host) { return steeringHeading(host, QStringLiteral("Same-Crowd Memory Quick Picks"), look); });
  const std::vector<app::KavrelCrowdMemoryEntry> memories = controller_.crowdMemories();
  PartSignature remembered;
  // Every entry's id, name and venue go into the signature, so adding, removing or renaming a
  // memory remakes the row.
  for (const app::KavrelCrowdMemoryEntry& m : memories) remembered << m.id << m.name << m.venue;
  v.part(QStringLiteral("memories"), remembered << daylight, [&](QWidget* host) {
    DockWrap* memoryRow = architectChipRow(host);
    // The save button is offered only while no memory exists; after that its place is taken by one
    // button per memory.
    if (memories.empty()) {
      memoryRow->addWidget(steeringButton(memoryRow, QStringLiteral("architect_save_crowd_memory_btn"),
                                          QStringLiteral("Save Current Room Profile as Crowd Memory"), false, look, [this] {
                                            controller_.rememberCurrentSetForCrowdMemory(
                                                QStringLiteral("Main Room Residency Curve"), QStringLiteral("Main Room"));
                                          }));
    } else {
      for (const app::KavrelCrowdMemoryEntry& m : memories) {
        // The id is copied into the handler because the list belongs to this build and is gone by
        // the time of a click.
        auto* button = steeringButton(memoryRow, QStringLiteral("architect_crowd_memory_") + m.id,
                                      QStringLiteral("⟳ ") + m.name + QStringLiteral(" (") + m.venue + QStringLiteral(")"),
                                      false, look, [this, id = m.id] { controller_.applyCrowdMemory(id); });
        memoryRow->addWidget(button);
      }
    }
    return memoryRow;
  });
}

// ---- Journey ----

void SetArchitectDialog::buildJourneyTab(design::KeyedColumn& v, const SteeringLook& look) {
  const std::vector<KavrelPhaseStage> phases = controller_.state().setBrief.phases;
  const bool backup = controller_.hasClearedPhaseStagesBackup();
  // The phase count is in the title and the backup decides on the undo button, so these two remake
  // the row; a change to one phase's energy doesn't.
  v.part(QStringLiteral("journey head"), PartSignature() << phases.size() << backup << look.daylight, [&](QWidget* host) {
    auto* head = new QWidget(host);
    auto* hh = new QHBoxLayout(head);
    hh->setContentsMargins(0, 0, 0, 0);
    hh->addWidget(steeringText(head, QStringLiteral("architect_journey_header"),
                               QStringLiteral("Multi-Stage Energy Journey (") + QString::number(phases.size()) +
                                   QStringLiteral(" Phases)"),
                               look.c.text, navSansFont(12.5, 700)),
                  1);
    hh->addWidget(steeringButton(head, QStringLiteral("architect_add_phase_btn"), QStringLiteral("+ Add Phase"), false, look,
                                 [this] { controller_.addPhaseStage(); }));
    hh->addWidget(steeringButton(head, QStringLiteral("architect_reset_phases_btn"), QStringLiteral("Reset"), false, look,
                                 [this] { controller_.resetPhaseStages(); }));
    hh->addWidget(steeringButton(head, QStringLiteral("architect_clear_phases_btn"), QStringLiteral("Clear"), false, look,
                                 [this] { controller_.clearPhaseStages(); }));
    if (backup)
      hh->addWidget(steeringButton(head, QStringLiteral("architect_undo_clear_phases_btn"), QStringLiteral("Undo Clear"), false,
                                   look, [this] { controller_.undoClearPhaseStages(); }));
    return head;
  });

  for (int i = 0; i < static_cast<int>(phases.size()); ++i) {
    // The handlers below keep this copy of the stage, so the signature must cover the fields they
    // send back as well as those shown.
    const KavrelPhaseStage stage = phases[static_cast<std::size_t>(i)];
    const QString n = QString::number(i);
    PartSignature signature;
    // Cards are keyed by position. If phase 0 is deleted, the next phase moves into its key with
    // another id, so the card is remade and its handlers hold the right index.
    signature << stage.id << stage.kind << stage.targetEnergy << stage.share << look.daylight;
    v.part(QStringLiteral("phase ") + n, signature, [&](QWidget* host) {
      auto* card = new QFrame(host);
      card->setObjectName(QStringLiteral("set_phase_slot_") + n);
      // The selector names this one frame; a plain QFrame rule would also draw the border around
      // the labels inside, which are frames too.
      card->setStyleSheet(QStringLiteral("QFrame#set_phase_slot_%1 { border: 1px solid %2; border-radius: 8px; background: %3; }")
                              .arg(n, look.c.line.name(), look.c.well.name()));
      auto* cv = new QVBoxLayout(card);
      cv->setContentsMargins(10, 6, 10, 6);
      auto* row = new QHBoxLayout;
      row->addWidget(steeringText(card, {}, QStringLiteral("#") + QString::number(i + 1), look.accent, modalMonoFont(12), false));
      auto* kind = new QComboBox(card);
      kind->setObjectName(QStringLiteral("set_phase_kind_") + n);
      // Each item carries its kind as data, so the handler needs no knowledge of the row order.
      for (KavrelPhaseKind k : kArchitectKinds) kind->addItem(app::phaseKindLabel(k), static_cast<int>(k));
      // Gives the kind's row in the array; groove, for instance, is row 1.
      kind->setCurrentIndex(static_cast<int>(std::find(std::begin(kArchitectKinds), std::end(kArchitectKinds), stage.kind) - std::begin(kArchitectKinds)));
      // The activated signal comes from the user's choice only, so selecting the current row while
      // building doesn't write to the controller.
      connect(kind, &QComboBox::activated, this, [this, i, stage, kind](int index) {
        if (index < 0) return;
        // The empty second value leaves the energy as it is; the slider below does the reverse and
        // leaves the kind.
        controller_.updatePhaseStage(i, stage.with(static_cast<KavrelPhaseKind>(kind->itemData(index).toInt()), std::nullopt));
      });
      row->addWidget(kind);
      auto* energy = steeringText(card, QStringLiteral("set_phase_energy_text_") + n,
                                  QStringLiteral("NRG ") + QString::number(stage.targetEnergy) + QStringLiteral("/10"),
                                  look.c.text, modalMonoFont(11.5), false);
      row->addWidget(energy, 1);
      row->addWidget(steeringButton(card, QStringLiteral("set_phase_delete_") + n, QStringLiteral("✕"), false, look,
                                    [this, i] { controller_.removePhaseStage(i); }));
      cv->addLayout(row);
      // Tenths of an energy step, so that a drag stores the nearest whole step.
      auto* slider = new QSlider(Qt::Horizontal, card);
      slider->setObjectName(QStringLiteral("set_phase_energy_") + n);
      slider->setRange(10, 100);
      slider->setTickInterval(10);
      slider->setTickPosition(QSlider::TicksBelow);
      // Set before the signals are connected, so building the card stores nothing. An energy of 7
      // puts the handle at 70.
      slider->setValue(stage.targetEnergy * 10);
      connect(slider, &QSlider::sliderPressed, this, [this] { holdRebuild(true); });
      connect(slider, &QSlider::sliderReleased, this, [this] { holdRebuild(false); });
      connect(slider, &QSlider::valueChanged, this, [this, i, stage, energy](int tenths) {
        // Rounds to the nearest step with halves going up: 74 stores 7 and 75 stores 8.
        const int whole = static_cast<int>(std::lround(tenths / 10.0));
        // Builds are held during a drag, so the label has to be updated by hand to follow the
        // handle.
        energy->setText(QStringLiteral("NRG ") + QString::number(whole) + QStringLiteral("/10"));
        controller_.updatePhaseStage(i, stage.with(std::nullopt, whole));
      });
      cv->addWidget(slider);
      return card;
    });
  }
}

}  // namespace kavrel::widgets
