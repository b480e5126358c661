/*
 * Shows the music discovery card over a dimmed window and turns its buttons into calls on the
 * controller and its services. A controller change, or a press on one of the dialog's two toggles,
 * queues one build for the next turn of the event loop. That build compares a list of the shown
 * values with the previous list and, if they differ, replaces the whole content and places the
 * card again. Button actions capture the controller, a service or a guarded pointer to the dialog,
 * since an action may close the dialog or finish after it is gone.
 */
#include "widgets/library_dialogs/music_discovery_dialog.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "controller/library_analysis_service.h"
#include "controller/library_maintenance_service.h"
#include "controller/music_discovery_service.h"
#include "library/catalog/track_metadata_store.h"
#include "library/view/library_group_mode.h"
#include "library/view/library_view_state.h"
#include "performance/routines/routine_pack_service.h"
#include "theme/kavrel_theme.h"
#include "widgets/dock/dock_kit.h"
#include "widgets/library_dialogs/crate_discovery_kit.h"
#include "widgets/onboarding/onboarding_parts.h"

namespace kavrel::widgets::library {

namespace {

using app::KavrelController;
using app::KavrelLibraryGroupMode;

constexpr int kDiscoveryBackdropAlpha = 178;  // 70 % black

// Pending is derived from the other two counts, so the three cannot disagree: 120 tracks with 90
// analysed leave 30.
struct DiscoveryCounts {
  int library = 0;
  int analysed = 0;
  int pending() const { return library - analysed; }
};

// Walks the whole catalogue at each call. An analysed track is also counted in the library, so
// pending cannot go below 0.
DiscoveryCounts discoveryCounts(const KavrelController& c) {
  DiscoveryCounts out;
  for (const app::KavrelTrack& t : c.catalog().tracks()) {
    ++out.library;
    if (t.isAnalyzed) ++out.analysed;
  }
  return out;
}

// The array is indexed by the enum's number, so a mode that is added or moved needs the same
// change here. The key becomes part of a button's object name.
QString groupModeKey(KavrelLibraryGroupMode mode) {
  static const char* names[] = {"all", "genres", "energy", "keys", "tempo", "smartCrates"};
  return QLatin1String(names[int(mode)]);
}

QLabel* discoveryWrappedLabel(const QString& text, const QFont& font, QColor colour, QWidget* parent) {
  QLabel* label = makeLabel(text, font, colour, parent);
  label->setWordWrap(true);
  return label;
}

// Offers the controller's chooser for a folder; `done` gets the first chosen path. Nothing
// chosen, or no chooser at all, ends the flow without a word.
void pickDiscoveryFolder(KavrelController& controller, std::function<void(const QString&)> done) {
  // The picker is a callable that may be empty; calling an empty one would throw.
  const app::AudioPicker& picker = controller.musicDiscovery().picker();
  if (!picker) return;
  // The choice may arrive after the controller has gone, so the answer looks at this guarded
  // pointer first. `done` therefore runs only while the controller exists, and callers may capture
  // it as a plain pointer.
  QPointer<KavrelController> alive(&controller);
  // An exception from the chooser ends the flow. One thrown by `done` is caught here only if the
  // chooser answers before it returns; after that it is up to `done`.
  try {
    picker(true, [alive, done = std::move(done)](QStringList chosen) {
      // A path of nothing but spaces counts as no choice; any other path is handed on untrimmed.
      if (!alive || alive->isDisposed() || chosen.isEmpty() || chosen.first().trimmed().isEmpty()) return;
      done(chosen.first());
    });
  } catch (...) {
  }
}

}  // namespace

// The card and its scroll area are made once and kept; build() replaces just the content inside
// them. They must exist before build() runs, which is why it comes last.
MusicDiscoveryDialog::MusicDiscoveryDialog(KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("music_discovery_dialog"));
  setAccessibleName(QStringLiteral("Music Discovery, Analysis & Auto-Grouping"));
  card_ = new QWidget(this);
  card_->setObjectName(QStringLiteral("music_discovery_card"));
  // Lets a plain widget draw the background and border of the style sheet that build() sets.
  card_->setAttribute(Qt::WA_StyledBackground);
  auto* outer = new QVBoxLayout(card_);
  // One pixel on each side keeps the scroll area off the card's border; placeCard() counts these
  // two pixels again.
  outer->setContentsMargins(1, 1, 1, 1);
  scroll_ = new QScrollArea(card_);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  makeDockScrollTransparent(scroll_);
  outer->addWidget(scroll_);
  if (parent) {
    // The dialog covers its parent, and a child is not told when its parent is resized, so
    // eventFilter() watches for it.
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  // Any change of the controller queues a build; whether the content is really made again is
  // decided by the comparison in build().
  connect(&controller_, &KavrelController::changed, this, &MusicDiscoveryDialog::scheduleBuild);
  build();
}

void MusicDiscoveryDialog::scheduleBuild() {
  if (buildQueued_) return;
  buildQueued_ = true;
  // Once per turn of the event loop: the controller notifies in bursts, and a control whose
  // press caused the notification is still inside its handler.
  QPointer<KavrelController> alive(&controller_);
  // With the dialog as the timer's context, the call is dropped if the dialog is destroyed first.
  QTimer::singleShot(0, this, [this, alive] {
    // Cleared before the build, so that a change raised while building can queue another one.
    buildQueued_ = false;
    if (alive && !alive->isDisposed()) build();
  });
}

// Lists the values the content is made from, as text to compare. Whatever the build methods come
// to show must get an entry here too, or a change of it alone would leave the old content
// standing. It runs at every queued build and goes through the whole catalogue and the sources,
// even when nothing is rebuilt.
QStringList MusicDiscoveryDialog::readShownValues() {
  KavrelController& c = controller_;
  const app::LibraryAnalysisService& analysis = c.libraryAnalysis();
  const DiscoveryCounts n = discoveryCounts(c);
  // The theme is part of the list because the colours are baked into the content when it is built.
  QStringList out{QString::number(int(c.state().daylightTheme)),
                  QString::number(n.library),
                  QString::number(n.analysed),
                  QString::number(int(includeDownloads_)),
                  QString::number(int(scanExternalDrives_)),
                  QString::number(int(c.isDiscoveringMusic())),
                  c.discoveredSourceSummaries().join(QChar(0x1f)),
                  QString::number(int(analysis.isAnalyzingLibrary())),
                  QString::number(int(analysis.isAnalysisPaused())),
                  QString::number(analysis.analysisCompletedCount()),
                  QString::number(analysis.analysisTotalCount()),
                  analysis.analysisCurrentTitle().value_or(QString())};
  // One entry per source, so a source that is added, removed, renamed or counted anew changes the
  // list.
  for (const app::MusicSourceRecord& s : c.libraryMaintenance().summarizeMusicSources())
    out << QStringLiteral("%1|%2|%3|%4|%5").arg(int(s.isExternal)).arg(int(s.isWatched)).arg(s.label, s.path).arg(s.playableCount);
  out << QString::number(int(c.libraryMaintenance().isReorganizing()));
  const app::RoutinePackService& packs = app::RoutinePackService::of(c);
  // The prefix keeps the two cases apart: a pack that is itself named "nopack" gives
  // "pack:nopack".
  out << (packs.mountedPack ? QStringLiteral("pack:") + packs.mountedPack->name : QStringLiteral("nopack"));
  return out;
}

void MusicDiscoveryDialog::build() {
  QStringList shown = readShownValues();
  // The first build always goes through, as there is no content yet. Later ones stop here when
  // nothing shown has changed, which spares the DJ's scroll position and the button under the
  // pointer.
  if (content_ != nullptr && shown == shown_) return;
  shown_ = std::move(shown);
  // Counts the builds that really made content, not the ones that were queued.
  ++builds_;
  const bool daylight = controller_.state().daylightTheme;
  const LibraryColours c = LibraryColours::of(daylight);
  card_->setStyleSheet(QStringLiteral("#music_discovery_card { background: %1; border: 1px solid %2; border-radius: 16px; }")
                           .arg(c.surface.name(), c.border.name()));
  // Read before the old content is taken out, because the scroll bar's range goes with it.
  const int scrollY = scroll_->verticalScrollBar()->value();
  // Made without a parent; the scroll area takes ownership in setWidget below.
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("music_discovery_content"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(18, 16, 18, 18);
  column->setSpacing(14);
  column->addWidget(buildHeader(content));
  column->addWidget(buildDiscoveryBox(content));
  column->addWidget(buildAnalysisBox(content));
  column->addWidget(buildOrganisationBox(content));
  column->addStretch(1);
  // setWidget alone would delete the old content at once. Taking it out first lets it go by
  // deleteLater, after any handler of one of its buttons that is still running.
  if (QWidget* old = scroll_->takeWidget()) {
    old->hide();
    old->deleteLater();
  }
  content_ = content;
  scroll_->setWidget(content_);
  // The card's height depends on the content's layout, so it is placed after content_ points to
  // the new content.
  placeCard();
  // Back where the DJ was once the new content has its height.
  QTimer::singleShot(0, scroll_, [bar = scroll_->verticalScrollBar(), scrollY] { bar->setValue(scrollY); });
}

QWidget* MusicDiscoveryDialog::buildHeader(QWidget* parent) {
  const bool daylight = controller_.state().daylightTheme;
  const LibraryColours c = LibraryColours::of(daylight);
  auto* header = new QWidget(parent);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  row->addWidget(makeLabel(QStringLiteral("♫"), sansFont(16, QFont::Bold), c.accent, header));
  // The title has the stretch and can be elided, so a narrow card shortens the title and keeps the
  // close button in view.
  auto* title = new WizardElidedLabel(QStringLiteral("Music Discovery, Analysis & Auto-Grouping"), sansFont(13, QFont::Bold),
                                      c.text, header);
  title->setObjectName(QStringLiteral("music_discovery_title"));
  row->addWidget(title, 1);
  // The action holds the controller and not the dialog, so it needs nothing of the dialog while it
  // closes it.
  KavrelController* controller = &controller_;
  auto* close = makeDialogButton({QStringLiteral("music_discovery_close_btn"), QStringLiteral("✕"), {}, c.muted,
                                  DialogButtonLook::outlined, [controller] { controller->closeMusicDiscoveryDialog(); },
                                  QStringLiteral("Close Music Discovery")},
                                 c.surface, header);
  row->addWidget(close);
  return header;
}

QWidget* MusicDiscoveryDialog::buildDiscoveryBox(QWidget* parent) {
  const bool daylight = controller_.state().daylightTheme;
  const LibraryColours c = LibraryColours::of(daylight);
  const QColor deckA = theme::KavrelTheme::deckColor(0, daylight);
  // makeDialogBox hands the box's layout back through this pointer.
  QVBoxLayout* column = nullptr;
  QWidget* box = makeDialogBox(QStringLiteral("discovery_box"), alpha(c.rowFill, 0.9), c.border, parent, &column);
  column->addWidget(makeLabel(QStringLiteral("1-Click Auto-Discover & Index Music"), sansFont(11, QFont::Bold), c.text, box));
  column->addWidget(discoveryWrappedLabel(QStringLiteral("Scans ~/Music, Apple Music XML, Rekordbox XML, VirtualDJ XML, and M3U8 playlists "
                                                "while automatically skipping sample packs and short <35s clips."),
                                 sansFont(9), c.muted, box));

  DockWrap* chips = wrapRow(box);
  QPointer<MusicDiscoveryDialog> self(this);
  addToRow(chips, makeGroupChip(QStringLiteral("discovery_include_downloads_chip"), QStringLiteral("Include Downloads"),
                                includeDownloads_, c.accent, c.muted,
                                [self] {
                                  // The toggle is the dialog's own state and the controller does
                                  // not notify about it, so the handler queues the build itself.
                                  // Both toggles are among the compared values, so the content is
                                  // made again.
                                  if (!self) return;
                                  self->includeDownloads_ = !self->includeDownloads_;
                                  self->scheduleBuild();
                                },
                                chips));
  addToRow(chips, makeGroupChip(QStringLiteral("discovery_scan_external_chip"), QStringLiteral("Scan External Drives"),
                                scanExternalDrives_, c.accent, c.muted,
                                [self] {
                                  if (!self) return;
                                  self->scanExternalDrives_ = !self->scanExternalDrives_;
                                  self->scheduleBuild();
                                },
                                chips));
  column->addWidget(chips);

  KavrelController* controller = &controller_;
  const bool discovering = controller_.isDiscoveringMusic();
  // Copied into the scan action as they stand now. A toggle rebuilds the content, and the new
  // button then carries the new values.
  const bool downloads = includeDownloads_;
  const bool external = scanExternalDrives_;
  DockWrap* buttons = wrapRow(box);
  std::function<void()> scan;
  // While a scan is running the button gets an empty action, so a second scan cannot be started
  // from here. The call takes the external drives first and the downloads last, the reverse of the
  // chips' order.
  if (!discovering)
    scan = [controller, downloads, external] { (void)controller->discoverAllUserMusic(external, {}, downloads); };
  addToRow(buttons, makeDialogButton({QStringLiteral("discovery_auto_scan_btn"),
                                      discovering ? QStringLiteral("Scanning...") : QStringLiteral("Auto-Discover All Music"),
                                      QStringLiteral("↯"), c.accent, DialogButtonLook::filled, scan},
                                     c.surface, buttons));
  addToRow(buttons, makeDialogButton({QStringLiteral("discovery_add_folder_btn"), QStringLiteral("Add Music Folder"), QStringLiteral("▣"),
                                      deckA, DialogButtonLook::outlined,
                                      [controller] { (void)controller->pickLocalAudioViaNativeDialog(true); }},
                                     c.surface, buttons));
  addToRow(buttons, makeDialogButton({QStringLiteral("discovery_add_files_btn"), QStringLiteral("Add Files / XML / M3U8"),
                                      QStringLiteral("+"), deckA, DialogButtonLook::outlined,
                                      [controller] { (void)controller->pickLocalAudioViaNativeDialog(false); }},
                                     c.surface, buttons));
  addToRow(buttons, makeDialogButton({QStringLiteral("discovery_open_streaming_btn"), QStringLiteral("Streaming services"),
                                      QStringLiteral("☁"), c.muted, DialogButtonLook::outlined,
                                      [controller] {
                                        // The dialog is closed before the hub opens, and the
                                        // action goes on afterwards; it captures the controller
                                        // alone for that reason.
                                        controller->closeMusicDiscoveryDialog();
                                        controller->streaming().openHub();
                                      }},
                                     c.surface, buttons));
  column->addWidget(buttons);

  const QStringList summaries = controller_.discoveredSourceSummaries();
  // Without summaries the line is left out, rather than showing its heading with nothing after it.
  if (!summaries.isEmpty()) {
    QLabel* line = discoveryWrappedLabel(QStringLiteral("Sources indexed: ") + summaries.join(QStringLiteral(" · ")), monoFont(8.5), c.muted, box);
    line->setObjectName(QStringLiteral("discovery_sources_indexed"));
    column->addWidget(line);
  }
  return box;
}

QWidget* MusicDiscoveryDialog::buildAnalysisBox(QWidget* parent) {
  const bool daylight = controller_.state().daylightTheme;
  const LibraryColours c = LibraryColours::of(daylight);
  const QColor deckC = theme::KavrelTheme::deckColor(2, daylight);
  const app::LibraryAnalysisService& analysis = controller_.libraryAnalysis();
  const DiscoveryCounts n = discoveryCounts(controller_);
  QVBoxLayout* column = nullptr;
  QWidget* box = makeDialogBox(QStringLiteral("analysis_box"), alpha(c.rowFill, 0.9), c.border, parent, &column);

  auto* heading = new QHBoxLayout;
  heading->setSpacing(10);
  QLabel* title = makeLabel(QStringLiteral("BPM, Camelot Key & Energy Analyzer"), sansFont(11, QFont::Bold), c.text, box);
  title->setWordWrap(true);
  heading->addWidget(title, 1);
  // With 120 tracks of which 90 are analysed this reads "90 / 120 analyzed (30 pending)". The
  // colour turns from the deck colour to the accent once nothing is pending.
  QLabel* count = makeLabel(QStringLiteral("%1 / %2 analyzed (%3 pending)").arg(n.analysed).arg(n.library).arg(n.pending()),
                            monoFont(9, QFont::Bold), n.pending() > 0 ? deckC : c.accent, box);
  count->setObjectName(QStringLiteral("discovery_analysis_count"));
  heading->addWidget(count);
  column->addLayout(heading);

  const bool running = analysis.isAnalyzingLibrary();
  const bool paused = analysis.isAnalysisPaused();
  // The bar and its line are there only during a run, which includes a paused one if the service
  // still reports it as running.
  if (running) {
    auto* bar = new QProgressBar(box);
    bar->setObjectName(QStringLiteral("discovery_analysis_progress"));
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    const int done = analysis.analysisCompletedCount();
    const int total = analysis.analysisTotalCount();
    if (total < 1) {
      // A range of 0 to 0 turns QProgressBar into a busy indicator, for as long as the total is
      // not known.
      bar->setRange(0, 0);
    } else {
      bar->setRange(0, total);
      // QProgressBar ignores a value outside its range, so a count that runs past the total is
      // held at the full bar.
      bar->setValue(std::clamp(done, 0, total));
    }
    // The track's colour is written with HexArgb because the default form of name() drops the
    // alpha.
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                      "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                           .arg(alpha(c.border, 0.8).name(QColor::HexArgb), deckC.name()));
    column->addWidget(bar);
    auto* line = new WizardElidedLabel(QStringLiteral("Analyzing %1/%2: %3").arg(done).arg(total).arg(analysis.analysisCurrentTitle().value_or(QString())),
                                       monoFont(8.5), c.muted, box);
    line->setObjectName(QStringLiteral("discovery_analysis_line"));
    column->addWidget(line);
  }

  KavrelController* controller = &controller_;
  DockWrap* buttons = wrapRow(box);
  std::function<void()> analyse;
  // A paused queue keeps the action even when no track is pending, so the button that then reads
  // "Resume Queue" still has something to run.
  if (n.pending() > 0 || paused) analyse = [controller] { (void)controller->analyzeAllLibraryTracks(false); };
  addToRow(buttons, makeDialogButton({QStringLiteral("discovery_analyze_unanalyzed_btn"),
                                      paused ? QStringLiteral("Resume Queue") : QStringLiteral("Analyze Pending (%1)").arg(n.pending()),
                                      QStringLiteral("≋"), deckC, DialogButtonLook::tonal, analyse},
                                     c.surface, buttons));
  std::function<void()> reanalyse;
  // An empty library leaves the action empty, as there is nothing to analyse again.
  if (n.library > 0) reanalyse = [controller] { (void)controller->analyzeAllLibraryTracks(true); };
  addToRow(buttons, makeDialogButton({QStringLiteral("discovery_reanalyze_all_btn"), QStringLiteral("Re-Analyze All Tracks"),
                                      QStringLiteral("↻"), c.muted, DialogButtonLook::outlined, reanalyse},
                                     c.surface, buttons));
  if (running) {
    app::LibraryAnalysisService* service = &controller_.libraryAnalysis();
    addToRow(buttons, makeDialogButton({QStringLiteral("discovery_analysis_pause_btn"),
                                        paused ? QStringLiteral("Resume") : QStringLiteral("Pause"),
                                        paused ? QStringLiteral("▶") : QStringLiteral("❚❚"), c.muted, DialogButtonLook::outlined,
                                        [service, paused] { paused ? service->resumeAnalysisQueue() : service->pauseAnalysisQueue(); }},
                                       c.surface, buttons));
  }
  column->addWidget(buttons);
  return box;
}

QWidget* MusicDiscoveryDialog::buildOrganisationBox(QWidget* parent) {
  const bool daylight = controller_.state().daylightTheme;
  const LibraryColours c = LibraryColours::of(daylight);
  const QColor deckA = theme::KavrelTheme::deckColor(0, daylight);
  const QColor deckC = theme::KavrelTheme::deckColor(2, daylight);
  KavrelController* controller = &controller_;
  app::LibraryMaintenanceService* upkeep = &controller_.libraryMaintenance();
  QVBoxLayout* column = nullptr;
  QWidget* box = makeDialogBox(QStringLiteral("organisation_box"), alpha(c.rowFill, 0.9), c.border, parent, &column);
  column->addWidget(makeLabel(QStringLiteral("Music Sources, Pro Hygiene & Routine Packs"), sansFont(11, QFont::Bold), c.text, box));

  // 1. One row per music source.
  const bool discovering = controller_.isDiscoveringMusic();
  // The list is a local copy that ends with this method, so the actions below take the path by
  // value and not the record.
  const std::vector<app::MusicSourceRecord> sources = upkeep->summarizeMusicSources();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const app::MusicSourceRecord& s = sources[i];
    auto* rowWidget = new QWidget(box);
    // The names carry the position in the list, so they shift when an earlier source goes away.
    rowWidget->setObjectName(QStringLiteral("discovery_source_row_%1").arg(i));
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(makeLabel(s.isExternal ? QStringLiteral("⌁") : QStringLiteral("▣"), sansFont(11, QFont::Bold),
                             s.isExternal ? deckC : deckA, rowWidget));
    auto* text = new WizardElidedLabel(QStringLiteral("%1 · %2 songs").arg(s.label).arg(s.playableCount), monoFont(8.5), c.text, rowWidget);
    text->setObjectName(QStringLiteral("discovery_source_label_%1").arg(i));
    row->addWidget(text, 1);
    std::function<void()> scan;
    const QString path = s.path;
    // Scans this one path with external drives and downloads off, whatever the two chips say.
    if (!discovering) scan = [controller, path] { (void)controller->discoverAllUserMusic(false, {path}, false); };
    row->addWidget(makeDialogButton({QStringLiteral("discovery_source_scan_%1").arg(i), QStringLiteral("Scan"), {}, deckA,
                                     DialogButtonLook::outlined, scan, QStringLiteral("Scan ") + s.label, true},
                                    c.surface, rowWidget));
    // Removing acts on the list of watched folders, so a source that is not watched gets no such
    // button.
    if (s.isWatched)
      row->addWidget(makeDialogButton({QStringLiteral("discovery_source_remove_%1").arg(i), QStringLiteral("Remove"), {}, c.skip,
                                       DialogButtonLook::outlined, [upkeep, path] { upkeep->removeWatchedFolder(path); },
                                       QStringLiteral("Remove ") + s.label, true},
                                      c.surface, rowWidget));
    column->addWidget(rowWidget);
  }

  // 2. Upkeep, routine packs and rating imports.
  DockWrap* plates = wrapRow(box);
  const bool reorganising = upkeep->isReorganizing();
  std::function<void()> reorganise;
  // Empty while a reorganisation is running, so a second one cannot be started from this button.
  if (!reorganising) reorganise = [upkeep] { (void)upkeep->reorganizeAndMigrateLibrary(false); };
  addToRow(plates, makeDialogButton({QStringLiteral("discovery_reorganize_library_btn"),
                                     reorganising ? QStringLiteral("Re-Organizing Library...")
                                                  : QStringLiteral("Re-Organize Library (Genres & Samples)"),
                                     QStringLiteral("⇅"), c.accent, DialogButtonLook::tonal, reorganise,
                                     QStringLiteral("Re-Organize Library (Genres & Samples)")},
                                    c.surface, plates));
  app::RoutinePackService& packs = app::RoutinePackService::of(controller_);
  QPointer<MusicDiscoveryDialog> self(this);
  // The shown text changes with the mounted pack, while the last string stays the same whichever
  // pack is mounted.
  addToRow(plates, makeDialogButton({QStringLiteral("discovery_load_routine_pack_btn"),
                                     packs.mountedPack ? QStringLiteral("Switch Routine Pack (%1)").arg(packs.mountedPack->name)
                                                       : QStringLiteral("Load Routine Pack (routine_v1.json)"),
                                     QStringLiteral("▤"), deckA, DialogButtonLook::tonal,
                                     [self] {
                                       // The method belongs to the dialog, so the pointer is
                                       // tested first; the actions that need only the controller
                                       // or a service do without it.
                                       if (self) self->loadRoutinePack();
                                     },
                                     QStringLiteral("Load Routine Pack")},
                                    c.surface, plates));
  // Unloading is offered only while a pack is mounted. Mounting or unloading changes the compared
  // values, so the button comes and goes with the next build.
  if (packs.mountedPack) {
    app::RoutinePackService* service = &packs;
    addToRow(plates, makeDialogButton({QStringLiteral("discovery_unload_routine_pack_btn"), QStringLiteral("Unload Routine Pack"),
                                       QStringLiteral("⏏"), c.muted, DialogButtonLook::tonal,
                                       [service] { service->unloadRoutinePack(); }},
                                      c.surface, plates));
  }
  addToRow(plates, makeDialogButton({QStringLiteral("discovery_import_ratings_json_btn"), QStringLiteral("Import Ratings JSON"),
                                     QStringLiteral("★"), c.star, DialogButtonLook::tonal,
                                     [self] {
                                       if (self) self->importRatings();
                                     },
                                     QStringLiteral("Import External Ratings JSON Folder")},
                                    c.surface, plates));
  column->addWidget(plates);

  // 3. The library groupings and the purge.
  DockWrap* groups = wrapRow(box);
  // The modes are written out because the ungrouped one, "all", has no button here.
  for (KavrelLibraryGroupMode mode : {KavrelLibraryGroupMode::genres, KavrelLibraryGroupMode::energy, KavrelLibraryGroupMode::keys,
                                      KavrelLibraryGroupMode::tempo, KavrelLibraryGroupMode::smartCrates}) {
    addToRow(groups, makeDialogButton({QStringLiteral("discovery_group_") + groupModeKey(mode), QStringLiteral("Group by ") + app::displayLabel(mode),
                                       {}, c.muted, DialogButtonLook::outlined,
                                       [controller, mode] {
                                         // The grouping is chosen first and the dialog closed
                                         // after it, so the library behind is already grouped when
                                         // it comes into view.
                                         controller->libraryBrowse().selectLibraryGroupMode(mode);
                                         controller->closeMusicDiscoveryDialog();
                                       }},
                                      c.surface, groups));
  }
  addToRow(groups, makeDialogButton({QStringLiteral("purge_samples_btn"), QStringLiteral("Remove Sample/Short Clips"), QStringLiteral("✧"),
                                     c.skip, DialogButtonLook::outlined, [controller] { (void)controller->purgeSampleAndDemoTracks(); }},
                                    c.surface, groups));
  column->addWidget(groups);
  return box;
}

// The closure outlives this call and perhaps the dialog, so it captures the controller alone;
// pickDiscoveryFolder() tests that the controller still exists before running it. Only a pack that
// loads closes the dialog, because the failing path returns before the close.
void MusicDiscoveryDialog::loadRoutinePack() {
  KavrelController* controller = &controller_;
  pickDiscoveryFolder(controller_, [controller](const QString& path) {
    try {
      (void)app::RoutinePackService::of(*controller).loadRoutinePack(path);
    } catch (...) {
      // A pack that cannot be mounted leaves the dialog open without a word.
      return;
    }
    controller->closeMusicDiscoveryDialog();
  });
}

// Looks in the chosen folder for two files by fixed names and imports what it finds. The dialog
// stays open, and the result is told by a status notice.
void MusicDiscoveryDialog::importRatings() {
  KavrelController* controller = &controller_;
  pickDiscoveryFolder(controller_, [controller](const QString& folder) {
    // Gives the path only for an existing regular file, so either file may be missing and is then
    // passed as no value. It may hold `folder` by reference because it is used within this call
    // alone.
    const auto kept = [&folder](const char* name) -> std::optional<QString> {
      const QString path = folder + QLatin1Char('/') + QLatin1String(name);
      return QFileInfo(path).isFile() ? std::optional<QString>(path) : std::nullopt;
    };
    const std::optional<QString> ratings = kept("library-ratings.json");
    const std::optional<QString> loved = kept("library-loved.json");
    // The loved file goes in before the ratings file, the reverse of the order in which they are
    // looked up above; both have the same type, so the compiler would not notice a swap.
    const int imported =
        controller->catalog().metadata().importExternalRatingsJson(controller->catalog().tracks(), loved, ratings);
    // Posted whatever the count is, so a folder with neither file still gets an answer.
    controller->postStatus(app::StatusNotice{
        QStringLiteral("Imported %1 durable ratings/loves + updated Peak Time Thumpers").arg(imported), app::StatusKind::result});
  });
}

// Works in two passes. The width is settled first without regard to the content, then the
// content's height is asked for at that width, and the second call sizes the card with it. Before
// there is any content the height stays 0.
void MusicDiscoveryDialog::placeCard() {
  int contentHeight = 0;
  if (content_ && content_->layout()) {
    const int w = clampedCardSize(size(), kInset, {kMinWidth, kMinHeight}, {kMaxWidth, kMaxHeight}).width();
    // The content's width in the viewport, with room for the scroll bar.
    const int inner = w - 2 - scroll_->verticalScrollBar()->sizeHint().width();
    QLayout* layout = content_->layout();
    // The 2 added is the border at top and bottom: a layout of 500 asks for a card of 502.
    contentHeight = (layout->hasHeightForWidth() ? layout->totalHeightForWidth(inner) : layout->totalSizeHint().height()) + 2;
  }
  const QSize s = clampedCardSize(size(), kInset, {kMinWidth, kMinHeight}, {kMaxWidth, kMaxHeight}, contentHeight);
  card_->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
}

void MusicDiscoveryDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Only the backdrop is painted here; the card is a child and draws itself on top of it.
  p.fillRect(rect(), QColor(0, 0, 0, kDiscoveryBackdropAlpha));
}

void MusicDiscoveryDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Wrapping depends on the width, so the height is measured again at each resize and not merely
  // centred anew.
  placeCard();
}

void MusicDiscoveryDialog::mousePressEvent(QMouseEvent* event) {
  // The backdrop takes the press and does nothing with it.
  event->accept();
}

bool MusicDiscoveryDialog::eventFilter(QObject* watched, QEvent* event) {
  // The new geometry leads to resizeEvent(), which places the card. The event itself is passed on,
  // so the parent still handles its own resize.
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

}  // namespace kavrel::widgets::library
