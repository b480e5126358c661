/*
 * Shows the track library as header rows, a track table and side panes, and updates it by
 * building. Change signals from the controller and its services go through two schedulers that
 * merge them into one queued build(). That build asks for a view snapshot, freezes what it needs
 * into a CrateBuild, and then either swaps the rows in place or makes the whole content again,
 * carrying the search box, the list and the long-lived panes across. The list makes its cells on
 * demand through buildRowAt(), which reads the entries and the layout the last build left. Typed
 * text reaches the browse state after a debounce.
 */
#include "widgets/library/crate_browser.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "controller/library_analysis_service.h"
#include "controller/library_maintenance_service.h"
#include "crates/crate_curator_service.h"
#include "design/k_modal_dialog.h"
#include "ffi/owned_continuation.h"
#include "design/kavrel_design.h"
#include "hardware/hardware_controller.h"
#include "library/catalog/track_metadata_store.h"
#include "library/discovery/library_discovery_engine.h"
#include "library/view/library_view_state.h"
#include "theme/kavrel_theme.h"
#include "widgets/library/crate_header_rows.h"
#include "widgets/library/crate_track_list.h"
#include "widgets/library/genre_drive_sidebar.h"
#include "widgets/library/library_column_header.h"
#include "widgets/copilot/copilot_panel.h"
#include "widgets/library/track_inspector_panel.h"
#include "widgets/library/track_row.h"

namespace kavrel::widgets::library {

using app::KavrelController;
using app::KavrelDeckId;
using app::KavrelTrack;

namespace {

// In the shrink-wrap form a list of up to 40 rows takes the height of its rows; a longer one is
// held at 380 px.
constexpr int kShrinkWrapRows = 40;
constexpr int kShrinkWrapListHeight = 380;

// The track's own key comes first; the deck's key text stands in when there is no track.
QString deckKey(const app::KavrelDeckState& deck) { return deck.track ? deck.track->camelotKey : deck.keyText; }

// One cell of the list: the row, indented for a version child, with the version badge over the
// top right corner of a group's head.
class RowCell final : public QWidget {
 public:
  // The badge is made with the cell and hidden, so a recycled cell can turn from a plain row into
  // a group's head without making widgets.
  RowCell(KavrelController& controller, QWidget* parent) : QWidget(parent) {
    row_ = new TrackRow(controller, this);
    badge_ = new PaintedPlate({}, {}, {}, this);
    badge_->hide();
  }
  TrackRow* row() const { return row_; }
  // A recycled cell still carries its last row, so everything is set again. A null `group` has to
  // clear the badge's object name as well as hide it, or a lookup by name would find a stale
  // badge.
  void bind(const TrackRowInputs& inputs, bool child, const app::VersionedTrackGroup* group, bool expanded, QColor accent,
            std::function<void()> toggle) {
    child_ = child;
    row_->bind(inputs);
    if (group) {
      const QString text = QStringLiteral("%1 VERSIONS ").arg(group->versions.size()) +
                           (expanded ? QStringLiteral("▾") : QStringLiteral("▸"));
      badge_->setObjectName(QStringLiteral("version_group_toggle_") + group->key);
      badge_->setSemanticLabel(QStringLiteral("%1 versions of %2").arg(group->versions.size()).arg(group->baseTitle));
      badge_->setAccessibleDescription(text);
      badge_->setOnPressed(std::move(toggle));
      // place() takes the badge's size from this hint, so it has to be set before the call at the
      // end.
      badge_->setHint(QSize(pillWidth({}, text), 14));
      // The painter runs after bind() has returned, so it holds the text, state and colour by
      // value.
      badge_->setPainter([text, expanded, accent](QPainter& p, const QRectF& r, const design::PressVisual&) {
        p.setPen(Qt::NoPen);
        p.setBrush(alpha(accent, expanded ? 0.4 : 0.2));
        p.drawRoundedRect(r, 4, 4);
        p.setPen(accent);
        p.setFont(monoFont(7, QFont::ExtraBold));
        p.drawText(r, Qt::AlignCenter, text);
      });
      badge_->show();
      // The row fills the cell, so the badge must lie above it to be seen and pressed.
      badge_->raise();
    } else {
      badge_->setObjectName(QString());
      badge_->hide();
    }
    place();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  void place() {
    // The indent comes off the row's width, so its right edge stays at the cell's: in a 600 px
    // cell a child row runs from 16 to 600.
    const int indent = child_ ? 16 : 0;
    row_->setGeometry(indent, 0, width() - indent, height());
    if (badge_->isVisible()) {
      const QSize s = badge_->sizeHint();
      badge_->setGeometry(width() - 8 - s.width(), 2, s.width(), s.height());
    }
  }
  TrackRow* row_ = nullptr;
  PaintedPlate* badge_ = nullptr;
  bool child_ = false;
};

}  // namespace

// Works out from the size and the flags which parts fit. At 1200 × 600 with the library expanded
// and no co-pilot split, the sidebar and the inline inspector show, and the table gets 1200 - 199
// - 274 - 7 = 720, which counts as wide.
CrateBrowserLayout CrateBrowserLayout::of(double width, double height, bool compact, bool libraryExpanded, bool coPilotSplit) {
  CrateBrowserLayout out;
  out.shrinkWrap = compact || height < 115;
  // Both low panes and the compact form drop the side panes, but only a low pane outside the
  // compact form gets a scroll area of its own from build().
  out.scrolled = !compact && height < 115;
  out.sidebar = !out.shrinkWrap && libraryExpanded && width >= 900;
  out.coPilot = !out.shrinkWrap && coPilotSplit && width >= 980;
  // The co-pilot pane takes the inspector's place, so one allowance applies at a time.
  const double allowance = out.coPilot ? 348 : out.sidebar ? 274 : 0;
  const double gap = allowance > 0 ? 7 : 0;
  // The 199 is the sidebar's 192 px and the 7 px gap that build() adds; the two must change
  // together. With the sidebar and the co-pilot pane at a width of 980, 426 is left, too little
  // for the wide table.
  out.tableWidth = std::clamp(width - (out.sidebar ? 199 : 0) - allowance - gap, 240.0, 4000.0);
  out.wideTable = out.tableWidth >= 640;
  out.inlineInspector = out.sidebar && !out.coPilot;
  return out;
}

// Zero stands for an unknown path and also for a build whose snapshot or counts are absent.
int CrateBuild::countOnDrive(const QString& path) const {
  if (!snapshot || !snapshot->counts) return 0;
  for (const auto& [p, count] : snapshot->counts->driveCounts)
    if (p == path) return count;
  return 0;
}

CrateBrowser::CrateBrowser(KavrelController& controller, bool compact, QWidget* parent)
    : QWidget(parent), controller_(controller), compact_(compact) {
  setObjectName(QStringLiteral("crate_browser"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  search_ = new SearchBox(this);
  // Set before textChanged is connected, so restoring the stored query does not start a search.
  search_->field()->setText(controller_.libraryBrowse().searchQuery());
  connect(search_->field(), &QLineEdit::textChanged, this, &CrateBrowser::onSearchInputChanged);
  connect(search_, &SearchBox::cleared, this, [this] {
    // A query still waiting in the timer would otherwise come back after the clearing.
    searchDebounce_.stop();
    controller_.libraryBrowse().setSearchQuery(QString());
  });
  list_ = new CrateTrackList(this);
  list_->hide();
  searchDebounce_.setSingleShot(true);
  searchDebounce_.setInterval(kSearchDebounceMs);
  connect(&searchDebounce_, &QTimer::timeout, this, [this] { controller_.libraryBrowse().setSearchQuery(pendingQuery_); });

  // The selectors compare the fields picked by selectCrate() and selectHardware(), so a
  // notification that leaves those alone schedules no build through them.
  crateSelector_ = app::select({app::Listenable::of(&controller_, &KavrelController::changed)}, [this] { return selectCrate(); });
  hardwareSelector_ = app::select({app::Listenable::of(&controller_.hardware(), &app::HardwareController::changed)},
                                  [this] { return selectHardware(); });
  // The controller's fields are compared with those of the last whole build (a new search alone
  // changes only the rows and the counts beside them); every other source rebuilds the whole pane.
  connect(crateSelector_.get(), &app::SelectedValueBase::changed, this, &CrateBrowser::scheduleBuild);
  connect(hardwareSelector_.get(), &app::SelectedValueBase::changed, this, &CrateBrowser::scheduleWholeBuild);
  connect(&controller_.libraryView(), &app::LibraryViewState::changed, this, &CrateBrowser::scheduleWholeBuild);
  connect(&controller_.catalog().metadata(), &app::TrackMetadataStore::changed, this, &CrateBrowser::scheduleWholeBuild);
  connect(&app::CrateCuratorService::of(controller_), &app::CrateCuratorService::changed, this, &CrateBrowser::scheduleWholeBuild);
  // A view computed in the background is shown once it is there.
  connect(&controller_.libraryViewCache(), &app::LibraryViewCache::updated, this, &CrateBrowser::scheduleBuild);
  connect(&controller_.libraryMaintenance(), &app::LibraryMaintenanceService::changed, this, [this] {
    if (layout_.sidebar) scheduleWholeBuild();
  });
  // Connected apart from the hardware selector because following the cursor is a scroll, not a
  // build, and goes by the step counter.
  connect(&controller_.hardware(), &app::HardwareController::changed, this, &CrateBrowser::onHardwareChanged);
  // The query changed elsewhere (Clearing, commands, a smart crate) shows in the field.
  connect(&controller_.libraryBrowse(), &app::LibraryBrowseState::changed, this, [this] {
    const QString& query = controller_.libraryBrowse().searchQuery();
    // While the debounce runs, the field is ahead of the browse state, and writing the stored
    // query back would wipe what is being typed.
    if (search_->field()->text() != query && !searchDebounce_.isActive()) {
      // Without the block this write would come back as typed text and start the debounce again.
      const QSignalBlocker block(search_->field());
      search_->field()->setText(query);
    }
  });
  // Steps made before this pane existed must not scroll its list at the first notification.
  lastBrowseStep_ = controller_.hardware().browseStepCount();
  // Has to come before build(): it fills the volumes passed to the view request and stores the
  // library count, without which build() could start the scan itself.
  refreshExternalVolumes();
  build();
}

CrateBrowser::~CrateBrowser() {
  *alive_ = false;
  searchDebounce_.stop();
}

QLineEdit* CrateBrowser::searchField() const { return search_->field(); }

// Gathers the controller fields the pane depends on into one comparable value. It serves as the
// selector's value and, with the search text cleared, as the key build() keeps in builtSelection_.
CrateSelection CrateBrowser::selectCrate() const {
  const KavrelController& c = controller_;
  const app::LibraryBrowseState& browse = c.libraryBrowse();
  const auto& tracks = c.catalog().tracks();
  CrateSelection s;
  s.daylight = c.state().daylightTheme;
  s.fourDeck = c.state().fourDeck;
  s.trackCount = int(tracks.size());
  if (!tracks.empty()) {
    s.firstId = tracks.front().id;
    s.lastId = tracks.back().id;
  }
  s.tracksRevision = c.catalog().tracksRevision();
  s.searchQuery = browse.searchQuery();
  s.sourcePlaylistId = browse.selectedSourcePlaylistId();
  s.playlistCount = int(c.catalog().savedPlaylists().size());
  s.groupMode = int(browse.libraryGroupMode());
  s.autoGroupId = browse.selectedAutoGroupId();
  s.autoGroupCount = int(browse.autoGroups().size());
  const app::KavrelDeckState& a = c.deck(KavrelDeckId::a);
  const app::KavrelDeckState& b = c.deck(KavrelDeckId::b);
  // A deck's key and tempo join the selection only while its filter is on and the deck is loaded.
  // Otherwise they keep their defaults, and a tempo move on that deck causes no build.
  s.fitsA = browse.filterFitsDeckA() && a.isLoaded;
  if (s.fitsA) {
    s.deckAKey = deckKey(a);
    // Rounded to whole BPM so that a slight pitch move changes nothing: 124 at a ratio of 1.002 is
    // 124.248 and stays 124.
    s.deckATempo = std::llround(a.bpm * a.tempoRatio);
  }
  s.fitsB = browse.filterFitsDeckB() && b.isLoaded;
  if (s.fitsB) {
    s.deckBKey = deckKey(b);
    s.deckBTempo = std::llround(b.bpm * b.tempoRatio);
  }
  s.discovering = c.isDiscoveringMusic();
  s.loading = c.catalog().hydrating();
  s.analyzing = c.isAnalyzingLibrary();
  s.analysisPaused = c.libraryAnalysis().isAnalysisPaused();
  s.analysisCompleted = c.libraryAnalysis().analysisCompletedCount();
  s.analysisTotal = c.libraryAnalysis().analysisTotalCount();
  s.analysisTitle = c.libraryAnalysis().analysisCurrentTitle();
  return s;
}

// The browse index belongs here because buildRowAt() highlights the row under it while no track is
// inspected.
HardwareSelection CrateBrowser::selectHardware() const {
  const app::HardwareController& hw = controller_.hardware();
  return {hw.selectedBrowseIndex(), hw.libraryExpanded(), hw.showSamplesAndStems()};
}

// Merges a burst of signals: the first one queues a call on the event loop and the rest find the
// flag set. If buildNow() runs in between it clears the flag, and the queued call then does
// nothing. Qt drops the call if the browser is destroyed first.
void CrateBrowser::scheduleBuild() {
  if (buildPending_) return;
  buildPending_ = true;
  QMetaObject::invokeMethod(this, [this] {
    if (buildPending_) build();
  }, Qt::QueuedConnection);
}

// The flag is set even when a build is queued already, which turns that waiting build into a whole
// one.
void CrateBrowser::scheduleWholeBuild() {
  wholeBuildDue_ = true;
  scheduleBuild();
}

void CrateBrowser::buildNow() {
  wholeBuildDue_ = true;
  build();
}

void CrateBrowser::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Compared with the size of the last build, so an event that reports the same size again costs
  // nothing.
  if (e->size() != builtSize_) scheduleWholeBuild();
}

void CrateBrowser::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), LibraryColours::of(controller_.state().daylightTheme).background);
}

// Takes the cached volumes at once and starts a scan that ends in applyDetectedVolumes(). The
// library count is stored here because build() calls this when the count differs; without that,
// each build would start another scan.
void CrateBrowser::refreshExternalVolumes() {
  lastLibraryCount_ = int(controller_.catalog().tracks().size());
  volumes_ = app::LibraryDiscoveryEngine::cachedExternalMusicVolumes();
  app::thenOn(app::LibraryDiscoveryEngine::detectExternalMusicVolumesAsync(controller_.musicDiscovery().volumeSource()),
              this, [this](const std::vector<app::ExternalMusicVolume>& found) { applyDetectedVolumes(found); });
}

void CrateBrowser::applyDetectedVolumes(std::vector<app::ExternalMusicVolume> volumes) {
  // Compared by path and in order, so a scan that confirms the cached list causes no build. The
  // size test has to come first, as std::equal reads as many elements from the second list as the
  // first one holds.
  const bool same = volumes.size() == volumes_.size() &&
                    std::equal(volumes.begin(), volumes.end(), volumes_.begin(),
                               [](const auto& a, const auto& b) { return a.path == b.path; });
  if (same) return;
  volumes_ = std::move(volumes);
  scheduleWholeBuild();
}

void CrateBrowser::onHardwareChanged() {
  const app::HardwareController& hw = controller_.hardware();
  if (hw.browseStepCount() == lastBrowseStep_) return;
  // Stored before the visibility test, so steps made while the list is hidden do not scroll it
  // once it shows.
  lastBrowseStep_ = hw.browseStepCount();
  if (!list_->isVisible()) return;
  // The cursor row's own top: the rows here are 40.5 high in the wide table (and of their own
  // height otherwise), so a fixed 52 a row would scroll the cursor out of view further down.
  const int index = std::clamp(hw.selectedBrowseIndex(), 0, std::max(0, list_->model().rowCount - 1));
  // Puts the cursor row 35% down the viewport. Row 50 of the wide table starts at 2025, so in a
  // viewport 400 high the target is 2025 - 140 = 1885.
  const double target = list_->rowTop(index) - list_->viewport()->height() * 0.35;
  list_->animateTo(target, kBrowseFollowMs);
}

// An emptied field takes effect at once. Other text restarts the timer, so a run of keystrokes
// sets the query once, after the pause.
void CrateBrowser::onSearchInputChanged(const QString& text) {
  searchDebounce_.stop();
  if (text.isEmpty()) {
    controller_.libraryBrowse().setSearchQuery(QString());
    return;
  }
  pendingQuery_ = text;
  searchDebounce_.start();
}

void CrateBrowser::clearFilters() {
  controller_.libraryView().clearQuickFilters();
  // The timer is stopped and the field cleared with its signals blocked, so neither can set a
  // query besides the call below.
  searchDebounce_.stop();
  {
    const QSignalBlocker block(search_->field());
    search_->field()->clear();
  }
  app::LibraryBrowseState& browse = controller_.libraryBrowse();
  browse.setSearchQuery(QString());
  // These calls are toggles: a filter that is off has to be left alone, or clearing would switch
  // it on.
  if (browse.filterFitsDeckA()) browse.toggleFilterFitsDeckA();
  if (browse.filterFitsDeckB()) browse.toggleFilterFitsDeckB();
  if (browse.selectedAutoGroupId()) browse.selectAutoGroup(std::nullopt);
}

// Falls back to the first row when no track is picked or the picked one is not in the present
// view, and gives none for an empty view. The result is a copy, so it does not depend on the
// snapshot staying alive.
std::optional<KavrelTrack> CrateBrowser::resolveInspectedTrack() const {
  if (!lastBuild_ || !lastBuild_->snapshot || lastBuild_->snapshot->tracks.empty()) return std::nullopt;
  const auto& rows = lastBuild_->snapshot->tracks;
  if (const auto& id = controller_.libraryView().inspectedTrackId())
    for (const app::TrackRef& row : rows)
      if (row->id == *id) return *row;
  return *rows.front();
}

void CrateBrowser::openInspectorDialog(const KavrelTrack& track) {
  // A modal dialog over the window, on the default dimmed barrier, with a brief fade in.
  auto* dialog = new design::KModalDialog(this);
  dialog->setObjectName(QStringLiteral("crate_inspector_dialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The panel is a child of the dialog, so the captured pointer holds for as long as the panel can
  // use it. Closing deletes both through the attribute above.
  auto* pane = new TrackInspectorPanel(controller_, track, [dialog] { dialog->close(); }, dialog);
  dialog->setCard(pane);
  dialog->setCardPlacement(QSize(420, 620), 24);
  dialog->setEntranceMs(100);
  dialog->open();
}

// Goes one of three ways: it returns early while the wanted view is being computed, swaps the rows
// in place when only the view differs, or makes the whole content again.
void CrateBrowser::build() {
  buildPending_ = false;
  if (int(controller_.catalog().tracks().size()) != lastLibraryCount_) refreshExternalVolumes();
  // A large library's view that changed is computed in the background: while it is, the pane
  // keeps what it shows and builds once the new view is there (the cache's `updated`).
  std::shared_ptr<const app::LibraryViewSnapshot> snapshot = controller_.requestLibraryView(volumes_);
  // wholeBuildDue_ stays set on this way out, so a whole build that was asked for is still whole
  // when the view arrives.
  if (controller_.libraryViewCache().isComputing() && lastBuild_ && lastBuild_->snapshot == snapshot) return;
  ++builds_;
  builtSize_ = size();

  // The list's row maker shares this record, so rows made later, on a scroll, take their colours,
  // key and tracks from the build that set up the list.
  auto b = std::make_shared<CrateBuild>();
  b->controller = &controller_;
  b->store = &controller_.catalog().metadata();
  b->daylight = controller_.state().daylightTheme;
  b->compact = compact_;
  b->samples = controller_.hardware().showSamplesAndStems();
  b->libraryExpanded = controller_.hardware().libraryExpanded();
  b->loading = controller_.catalog().hydrating();
  b->volumes = volumes_;
  b->snapshot = std::move(snapshot);
  b->colours = LibraryColours::of(b->daylight);
  for (int i = 0; i < 4; ++i) b->deck[i] = theme::KavrelTheme::deckColor(i, b->daylight);
  // The rows rate their keys against the key the co-pilot hears on air.
  if (app::CoPilotPort* coPilot = controller_.neighbours().coPilot.get())
    if (const auto onAir = coPilot->resolveOnAirDeck()) b->referenceKey = coPilot->audibleKeyForDeck(*onAir).value_or(QString());
  // The last build (with the view it showed) goes once this one has taken its place, on the view
  // cache's worker: freeing a large view takes a while.
  std::shared_ptr<const CrateBuild> previous = std::exchange(lastBuild_, b);

  const double w = std::max(1, width());
  const CrateBrowserLayout shape =
      CrateBrowserLayout::of(w, height(), compact_, b->libraryExpanded, controller_.libraryView().showCoPilotSplit());
  CrateSelection selection = selectCrate();
  // builtSelection_ is stored in this form too, so a new search leaves the two equal and can go
  // the in-place way.
  selection.searchQuery.clear();
  // Only the view's rows changed (a new search, or its view computed in the background): the
  // rows above the table, the list's rows and what shows the view's counts or first row are
  // made again in place; the table and the panes beside it stay.
  const bool rowsOnly = !wholeBuildDue_ && tableItem_ && shape == layout_ && selection == builtSelection_ && previous &&
                        previous->snapshot && !previous->snapshot->tracks.empty() && !b->snapshot->tracks.empty();
  wholeBuildDue_ = false;
  builtSelection_ = std::move(selection);
  if (rowsOnly) {
    rebuildRowsInPlace(b, previous);
    controller_.libraryViewCache().disposeLater(std::move(previous));
    return;
  }
  // Stored before the content is made, because buildTrackRegion(), bindTrackList() and
  // buildRowAt() read it.
  layout_ = shape;
  // These two point into the content that is about to go. In the shrink-wrap form tableItem_ stays
  // null, which rules out the in-place way at the next build.
  tableItem_ = nullptr;
  sidebar_ = nullptr;

  // The parts that outlive a build (the search box, the list, the co-pilot pane and the inline
  // inspector) go straight from the old content to their places in the new one: each move of a
  // styled widget polishes its whole subtree again, and the list and the panes are large. Those
  // the new content has no place for are taken out of the old one before it goes. The one being
  // typed into gets its focus back at the end.
  QPointer<QWidget> focused = QApplication::focusWidget();
  if (focused && !(focused == search_->field() || (inspector_ && inspector_->isAncestorOf(focused)))) focused = nullptr;
  // When there is a page scroll area, content_ sits inside it, so taking the outer widget covers
  // both.
  QWidget* old = pageScroll_ ? static_cast<QWidget*>(pageScroll_) : content_;
  if (old) old->hide();
  // Built in place in the pane (once, not moved in afterwards), unless it goes into a scroll view.
  content_ = layout_.scrolled ? new QWidget : new QWidget(this);
  content_->setObjectName(QStringLiteral("crate_browser_body"));
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  addHeaderRows(*column, 0, *b);

  if (layout_.shrinkWrap) {
    column->addWidget(buildTrackRegion(*b, true, false, content_));
    column->addStretch(1);
  } else {
    auto* table = new QHBoxLayout;
    table->setSpacing(0);
    if (layout_.sidebar) {
      auto* sidebar = new GenreDriveSidebar(*b, content_);
      sidebar_ = sidebar;
      auto* sidebarPane = new QWidget(content_);
      sidebarPane->setObjectName(QStringLiteral("crate_sidebar_pane"));
      auto* sidebarColumn = new QVBoxLayout(sidebarPane);
      sidebarColumn->setContentsMargins(0, 0, 0, 0);
      sidebarColumn->addWidget(sidebar);
      sidebarPane->setFixedWidth(192);
      table->addWidget(sidebarPane);
      table->addSpacing(7);
    }
    QWidget* region = buildTrackRegion(*b, false, layout_.inlineInspector, content_);
    region->setObjectName(QStringLiteral("crate_track_list_pane"));
    table->addWidget(region, 1);
    if (layout_.coPilot) {
      table->addSpacing(7);
      // The pane outlives the build, so its prompt field keeps its text.
      if (!coPilot_) {
        coPilot_ = new SemiAssistCoPilotPanel(controller_, this);
        coPilot_->setFixedWidth(SemiAssistCoPilotPanel::kPaneWidth);
      }
      // setParent() hides a widget, hence the show() once it has its place.
      coPilot_->setParent(content_);
      table->addWidget(coPilot_);
      coPilot_->show();
    } else if (layout_.inlineInspector) {
      // An empty view has no track to inspect. The pane is then left out, and the loop near the
      // end takes it out of the old content.
      if (const auto inspected = resolveInspectedTrack()) {
        table->addSpacing(7);
        // The inline inspector outlives the build, so its notes field keeps its text and caret.
        if (!inspector_) {
          // The pane holds the panel: each keeps its own key.
          inspectorPane_ = new QWidget(this);
          inspectorPane_->setObjectName(QStringLiteral("crate_inspector_pane"));
          inspectorPane_->setFixedWidth(274);
          auto* paneColumn = new QVBoxLayout(inspectorPane_);
          paneColumn->setContentsMargins(0, 0, 0, 0);
          inspector_ = new TrackInspectorPanel(controller_, *inspected, {}, inspectorPane_);
          paneColumn->addWidget(inspector_);
        } else {
          inspector_->setTrack(*inspected);
        }
        inspectorPane_->setParent(content_);
        table->addWidget(inspectorPane_);
        inspectorPane_->show();
      }
    }
    column->addLayout(table, 1);
    // Marks where the header rows end: rebuildRowsInPlace() removes layout items up to this one.
    tableItem_ = table;
  }

  auto* root = static_cast<QVBoxLayout*>(layout());
  if (layout_.scrolled) {
    pageScroll_ = new QScrollArea(this);
    pageScroll_->setObjectName(QStringLiteral("crate_browser_page_scroll"));
    pageScroll_->setFrameShape(QFrame::NoFrame);
    pageScroll_->setWidgetResizable(true);
    pageScroll_->setWidget(content_);
    root->addWidget(pageScroll_);
  } else {
    // A scroll area from the last build is still held by `old` and goes with it.
    pageScroll_ = nullptr;
    root->addWidget(content_);
  }
  if (old) {
    // Qt deletes children with their parent, which would leave these members pointing at deleted
    // widgets. The list is among them when the new view is empty, since a card then takes its
    // place.
    for (QWidget* kept : {static_cast<QWidget*>(search_), static_cast<QWidget*>(list_), static_cast<QWidget*>(coPilot_), inspectorPane_})
      if (kept && old->isAncestorOf(kept)) {
        kept->setParent(this);
        kept->hide();
      }
    old->deleteLater();
  }
  content_->show();
  if (focused) focused->setFocus(Qt::OtherFocusReason);
  controller_.libraryViewCache().disposeLater(std::move(previous));
}

// Makes the part below the header rows: a card when the view has no tracks, otherwise the batch
// bar, the column header and the shared list. The card ways return without touching list_, so
// build() has to rescue it from the old content.
QWidget* CrateBrowser::buildTrackRegion(const CrateBuild& b, bool useShrinkWrap, bool inlineInspector, QWidget* parent) {
  auto* region = new QWidget(parent);
  auto* column = new QVBoxLayout(region);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const app::LibraryBrowseState& browse = controller_.libraryBrowse();
  const LibraryColours& c = b.colours;

  if (b.snapshot->tracks.empty()) {
    auto* card = new QWidget(region);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setAlignment(Qt::AlignCenter);
    if (b.loading) {
      // The start still reads the library: it is not empty, and no first-day action is offered
      // (a DJ would import again what is being read).
      card->setObjectName(QStringLiteral("library_loading_card"));
      QLabel* text = makeLabel(QStringLiteral("Loading DJ library..."), sansFont(13, QFont::Bold), c.text, card);
      text->setObjectName(QStringLiteral("library_loading_text"));
      text->setAlignment(Qt::AlignCenter);
      cardColumn->addWidget(text);
      column->addWidget(card, useShrinkWrap ? 0 : 1);
      return region;
    }
    // Tells a view without matches from an empty library. Tracks in the catalog, a search text or
    // a browse filter mean that nothing matched; a query of spaces alone does not count.
    const bool noMatch = !controller_.catalog().tracks().empty() || !browse.searchQuery().trimmed().isEmpty() ||
                         browse.filterFitsDeckA() || browse.filterFitsDeckB() || browse.selectedAutoGroupId();
    auto label = [&](const QString& text, const QFont& font, QColor ink) {
      QLabel* l = makeLabel(text, font, ink, card);
      l->setAlignment(Qt::AlignCenter);
      l->setWordWrap(true);
      cardColumn->addWidget(l);
      return l;
    };
    if (noMatch) {
      card->setObjectName(QStringLiteral("crate_no_match_card"));
      label(QStringLiteral("No tracks found matching \"") + browse.searchQuery() + QStringLiteral("\""), sansFont(11, QFont::DemiBold),
            c.text)
          ->setObjectName(QStringLiteral("crate_no_match_text"));
      QPointer<CrateBrowser> self = this;
      auto* clear = makeCrateActionPill(QStringLiteral("crate_no_match_clear"), {}, QStringLiteral("Clear Filters & Search"), {}, c.accent,
                                        [self] {
                                          if (self) self->clearFilters();
                                        },
                                        card);
      cardColumn->addWidget(clear, 0, Qt::AlignCenter);
    } else {
      card->setObjectName(QStringLiteral("empty_library_discovery_card"));
      label(QStringLiteral("♫"), sansFont(22, QFont::Bold), c.accent);
      label(QStringLiteral("Your DJ Library Is Clean & Ready"), sansFont(13, QFont::Bold), c.text);
      label(QStringLiteral("Discover your music across ~/Music, Apple Music, Rekordbox, Serato, and external drives — KavrelDJ "
                           "analyzes BPM, Camelot Keys, Energy & auto-groups genres automatically."),
            sansFont(9.5), c.muted);
      auto* buttons = new QHBoxLayout;
      buttons->setSpacing(8);
      buttons->setAlignment(Qt::AlignCenter);
      KavrelController* controller = &controller_;
      // The same state is part of selectCrate(), so this card is made again, and the key enabled
      // or disabled, when a scan starts or ends.
      const bool scanning = controller_.isDiscoveringMusic();
      auto* discover = makeCrateActionPill(QStringLiteral("empty_library_auto_discover"), QStringLiteral("ϟ"),
                                           scanning ? QStringLiteral("Scanning...") : QStringLiteral("Auto-Discover"), {}, c.accent,
                                           [controller] { (void)controller->discoverAllUserMusic(true, {}, false); }, card);
      discover->setPlateEnabled(!scanning);
      buttons->addWidget(discover);
      buttons->addWidget(makeCrateActionPill(QStringLiteral("empty_library_discovery_hub"), QStringLiteral("⚙"),
                                             QStringLiteral("Discovery Hub"), {}, c.muted,
                                             [controller] { controller->openMusicDiscoveryDialog(); }, card));
      buttons->addWidget(makeCrateActionPill(QStringLiteral("empty_library_choose_folder"), QStringLiteral("▤"),
                                             QStringLiteral("Choose Folder"), {}, c.muted,
                                             [controller] { (void)controller->pickLocalAudioViaNativeDialog(true); }, card));
      cardColumn->addLayout(buttons);
    }
    column->addWidget(card, useShrinkWrap ? 0 : 1);
    return region;
  }

  // The batch crate bar.
  app::CrateCuratorService& crates = app::CrateCuratorService::of(controller_);
  // The curator's change signal asks for a whole build, so the bar comes and goes with the
  // selection.
  if (const QStringList selected = crates.selectedTrackIds(); !selected.isEmpty()) {
    auto* bar = new QWidget(region);
    bar->setObjectName(QStringLiteral("batch_crate_sort_bar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(4);
    auto* text = new QLabel(QStringLiteral("%1 selected · Sort into Crate:").arg(selected.size()), bar);
    text->setFont(monoFont(8.5, QFont::Bold));
    row->addWidget(text);
    app::CrateCuratorService* service = &crates;
    const auto& crateColours = design::KavrelDesign::of(this).p().waveform.stemColors;
    for (const app::DjCrate& crate : crates.crates()) {
      const QString id = crate.id;
      // The slot is folded into six colours: slot 8 takes colour 2, and slot -3 takes colour 3.
      row->addWidget(makeCrateActionPill(QStringLiteral("batch_crate_add_") + id, {}, QStringLiteral("+ ") + crate.name, {},
                                         design::tokenColor(crateColours[std::size_t(std::abs(crate.colorSlot) % 6)]),
                                         [service, id] { service->addSelectedTracksToCrate(id); }, bar));
    }
    KavrelController* controller = &controller_;
    row->addWidget(makeCrateActionPill(QStringLiteral("batch_crate_new"), {}, QStringLiteral("+ New Crate"), {}, c.accent,
                                       [service, controller] {
                                         // The selection is read at the press and holds ids, while
                                         // the new crate takes tracks, so the catalog is walked to
                                         // match them. The tracks go in by catalog order, and an
                                         // id the catalog does not hold is dropped. With three
                                         // crates present the new one is named Crate 4.
                                         const QStringList ids = service->selectedTrackIds();
                                         app::NewCrate options;
                                         for (const KavrelTrack& t : controller->catalog().tracks())
                                           if (ids.contains(t.id)) options.initialTracks.push_back(t);
                                         service->createCrate(QStringLiteral("Crate %1").arg(service->crates().size() + 1), options);
                                         service->clearSelection();
                                       },
                                       bar));
    row->addWidget(makeCrateActionPill(QStringLiteral("batch_crate_clear"), {}, QStringLiteral("Clear"), {}, c.muted,
                                       [service] { service->clearSelection(); }, bar));
    row->addStretch(1);
    column->addWidget(bar);
  }

  ColumnHeaderInputs header{layout_.wideTable, layout_.tableWidth, controller_.state().fourDeck, b.daylight, c.surface, c.border,
                            c.muted, b.deck[0]};
  column->addWidget(new LibraryColumnHeader(controller_.libraryView(), header, region));
  column->addSpacing(2);

  bindTrackList(b, useShrinkWrap, inlineInspector, region);
  column->addWidget(list_, useShrinkWrap ? 0 : 1);
  // A move to another parent in bindTrackList() hides the list.
  list_->show();
  return region;
}

// Points the list at build `b`: fills the entries, works out the row heights, sets the size rules
// and hands over a new model. `b` must already be in lastBuild_, because that pointer is the one
// the row maker keeps.
void CrateBrowser::bindTrackList(const CrateBuild& b, bool useShrinkWrap, bool inlineInspector, QWidget* region) {
  const app::LibraryViewState& view = controller_.libraryView();
  // The entries while grouping.
  entries_.clear();
  const bool grouping = view.groupVersions();
  if (grouping)
    for (const app::VersionedTrackGroup& group : b.snapshot->versionGroups) {
      // A group of one version is shown as a plain row, without a group pointer and so without a
      // badge.
      const bool multi = group.versions.size() >= 2;
      entries_.push_back({multi ? &group : nullptr, false, group.primary});
      // Version 0 is skipped because the head row stands for it. A group of three gives one entry
      // while closed and three while expanded.
      if (multi && view.expandedVersionGroups().contains(group.key))
        for (std::size_t i = 1; i < group.versions.size(); ++i) entries_.push_back({nullptr, true, group.versions[i]});
    }
  const int rowCount = grouping ? int(entries_.size()) : int(b.snapshot->tracks.size());
  const bool compactDensity = view.densityMode() == app::LibraryDensityMode::compact;
  const bool fourDeck = controller_.state().fourDeck;

  TrackListModel model;
  model.rowCount = rowCount;
  // The 18 px taken off here are also taken off in heightAt() and buildRowAt(). At the narrowest
  // wide table, 640, a row is 622 wide and passes the test. While grouping, children may differ in
  // height, so no fixed extent is set.
  if (!grouping && layout_.wideTable && layout_.tableWidth - 18 >= 618) model.fixedExtent = kWideRowExtent;
  const double tableWidth = layout_.tableWidth;
  const bool wideTable = layout_.wideTable;
  // The entries hold pointers to groups inside the snapshot, so the model shares ownership of the
  // build for as long as it can be asked for rows.
  std::shared_ptr<const CrateBuild> keep = lastBuild_;
  // A row's height depends only on whether it is a group's child: both worked out once, not per
  // row (the narrow layout measures text for it).
  const auto heightAt = [&](bool child) {
    const double rowWidth = tableWidth - 18 - (child ? 16 : 0);
    return trackRowHeight(trackRowLayoutFor(rowWidth, wideTable), compactDensity, rowWidth, fourDeck);
  };
  // `grouping` has to be tested first: entries_ is empty without it, and indexing it would read
  // out of range.
  model.extentOf = [this, grouping, parentHeight = heightAt(false), childHeight = grouping ? heightAt(true) : 0.0](int i) {
    return grouping && entries_[std::size_t(i)].isChild ? childHeight : parentHeight;
  };
  model.buildRowAt = [this, keep, inlineInspector](int index, QWidget* recycled, QWidget* parent) {
    return buildRowAt(*keep, index, recycled, parent, inlineInspector);
  };
  const bool shrink = useShrinkWrap && rowCount <= kShrinkWrapRows;
  // The in-place way passes the parent the list has already, and skipping the move spares the list
  // a hide and another polish.
  if (list_->parentWidget() != region) list_->setParent(region);
  list_->setShrinkWrap(shrink);
  if (useShrinkWrap && !shrink) list_->setFixedHeight(kShrinkWrapListHeight);
  else if (!useShrinkWrap) {
    // setFixedHeight() pins both limits, so both have to be lifted here, or a list that was once
    // held at 380 px could not fill the table.
    list_->setMinimumHeight(0);
    list_->setMaximumHeight(QWIDGETSIZE_MAX);
  }
  list_->setModel(std::move(model));
}

// Inserts the rows from layout index `at` and returns how many layout items went in, spacings
// included: 4 without the group row and the analysis strip, 7 with both.
int CrateBrowser::addHeaderRows(QVBoxLayout& column, int at, const CrateBuild& b) {
  const int first = at;
  // Kept so that rebuildRowsInPlace() can tell whether the next build may leave these rows
  // standing.
  headerFacts_ = headerRowFacts(b);
  headerLine_ = buildHeaderLine(*this, b, search_, std::max(1, width()), content_);
  column.insertWidget(at++, headerLine_);
  search_->show();
  column.insertSpacing(at++, 3);
  filterRow_ = buildFilterRow(*this, b, content_);
  column.insertWidget(at++, filterRow_);
  if (QWidget* groups = buildAutoGroupRow(b, content_)) {
    column.insertSpacing(at++, 4);
    column.insertWidget(at++, groups);
  }
  if (QWidget* strip = buildAnalysisStrip(b, content_)) column.insertWidget(at++, strip);
  column.insertSpacing(at++, 4);
  return at - first;
}

namespace {

// The snapshot's figures the sidebar shows.
bool sameSidebarFigures(const app::LibraryViewSnapshot& a, const app::LibraryViewSnapshot& b) {
  return a.counts == b.counts && a.songCount == b.songCount && a.playUseCount == b.playUseCount && a.myMusicCount == b.myMusicCount &&
         a.remixSourceCount == b.remixSourceCount && a.sampleCount == b.sampleCount;
}

}  // namespace

// Brings the present content to build `b` and leaves the table's layout in place. build() comes
// here only with tableItem_ set and with tracks in both the old view and the new one, so the
// column and the list are there and no card is needed.
void CrateBrowser::rebuildRowsInPlace(const std::shared_ptr<CrateBuild>& b, const std::shared_ptr<const CrateBuild>& previous) {
  QPointer<QWidget> focused = QApplication::focusWidget();
  if (focused && !(focused == search_->field() || (inspector_ && inspector_->isAncestorOf(focused)))) focused = nullptr;
  auto* column = static_cast<QVBoxLayout*>(content_->layout());
  const HeaderRowFacts facts = headerRowFacts(*b);
  if (headerLine_ && filterRow_ && facts.sameRows(headerFacts_)) {
    // The rows above the table stay: the header line shows the new counts, and the filter row
    // saves the new search.
    if (!facts.sameCounts(headerFacts_)) showHeaderCounts(headerLine_, *b, std::max(1, width()));
    showFilterRowQuery(filterRow_, *b);
    headerFacts_ = facts;
  } else {
    // The rows above the table leave (the search box moves into the new header line first).
    std::vector<QWidget*> gone;
    while (column->count() > 0 && column->itemAt(0) != tableItem_) {
      QLayoutItem* item = column->takeAt(0);
      if (QWidget* widget = item->widget()) {
        widget->hide();
        gone.push_back(widget);
      }
      // takeAt() hands the item over to the caller. A nested layout is its own item, so deleting
      // it would destroy the layout; widget and spacer items are separate objects that have to be
      // deleted here.
      if (!item->layout()) delete item;
    }
    // The table is at index 0 by now, so inserting from 0 puts the new rows above it.
    addHeaderRows(*column, 0, *b);
    for (QWidget* widget : gone) widget->deleteLater();
  }
  if (sidebar_ && !sameSidebarFigures(*previous->snapshot, *b->snapshot)) {
    QWidget* pane = sidebar_->parentWidget();
    auto* fresh = new GenreDriveSidebar(*b, pane);
    // replaceWidget() returns the old sidebar's layout item, which belongs to the caller. Deleting
    // it leaves the sidebar widget itself, which goes through deleteLater() below.
    delete pane->layout()->replaceWidget(sidebar_, fresh);
    sidebar_->hide();
    sidebar_->deleteLater();
    sidebar_ = fresh;
    fresh->show();
  }
  // The shrink-wrap argument is false because that form leaves tableItem_ null and so does not
  // come this way.
  bindTrackList(*b, false, layout_.inlineInspector, list_->parentWidget());
  // The inspector keeps a track it shows already (it follows that track's changes itself).
  if (layout_.inlineInspector && inspector_)
    if (const auto inspected = resolveInspectedTrack(); inspected && !(*inspected == inspector_->track()))
      inspector_->setTrack(*inspected);
  if (focused) focused->setFocus(Qt::OtherFocusReason);
}

// Fills one cell for the list, reusing `recycled` when it is a RowCell and making a new one
// otherwise. The index counts entries_ while grouping and the snapshot's tracks otherwise.
QWidget* CrateBrowser::buildRowAt(const CrateBuild& b, int index, QWidget* recycled, QWidget* parent, bool inlineInspector) {
  const app::LibraryViewState& view = controller_.libraryView();
  const bool grouping = view.groupVersions();
  const Entry entry = grouping ? entries_[std::size_t(index)] : Entry{nullptr, false, b.snapshot->tracks[std::size_t(index)]};
  const int rowCount = grouping ? int(entries_.size()) : int(b.snapshot->tracks.size());
  auto* cell = dynamic_cast<RowCell*>(recycled);
  if (!cell) cell = new RowCell(controller_, parent);
  TrackRowInputs in;
  in.track = *entry.track;
  in.daylight = b.daylight;
  in.deckA = b.deck[0];
  in.deckB = b.deck[1];
  in.deckC = b.deck[2];
  in.deckD = b.deck[3];
  const auto& inspected = view.inspectedTrackId();
  // An inspected track takes the highlight by its id. Without one the hardware cursor does, held
  // within the list: an index of 80 among 50 rows marks row 49.
  in.highlighted = inspected ? *inspected == in.track.id
                             : index == std::clamp(controller_.hardware().selectedBrowseIndex(), 0, std::max(0, rowCount - 1));
  in.wideTable = layout_.wideTable;
  // Must equal the width heightAt() measures with, or the row would be laid out for another
  // height. A table of 720 gives 702 for a plain row and 686 for a child.
  in.rowWidth = layout_.tableWidth - 18 - (entry.isChild ? 16 : 0);
  in.fourDeck = controller_.state().fourDeck;
  in.referenceKey = b.referenceKey;
  app::LibraryViewState* state = &controller_.libraryView();
  const QString id = in.track.id;
  // The callbacks hold copies of the id and the track, so a later press does not depend on `in` or
  // on the entries of this build.
  const KavrelTrack track = in.track;
  in.onSelect = [state, id] { state->selectInspectedTrack(id); };
  QPointer<CrateBrowser> self = this;
  // The pick is recorded in both forms; the dialog opens only where there is no inline inspector
  // to show it.
  in.onInspect = [self, state, id, track, inlineInspector] {
    state->selectInspectedTrack(id);
    if (!inlineInspector && self) self->openInspectorDialog(track);
  };
  const bool expanded = entry.group && view.expandedVersionGroups().contains(entry.group->key);
  // Copied because the group lives in the snapshot and the callback is kept by the badge. For a
  // plain row it is empty, and bind() drops the callback.
  QString groupKey = entry.group ? entry.group->key : QString();
  cell->bind(in, entry.isChild, entry.group, expanded, b.colours.accent,
             [state, groupKey] { state->toggleExpandedVersionGroup(groupKey); });
  return cell;
}

}  // namespace kavrel::widgets::library
