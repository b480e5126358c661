#pragma once
// The library pane: the header rows, the track table and, by the pane's width, the genre and
// drive sidebar, the co-pilot pane and the inline track inspector. It shows the library view the
// view cache computes and changes it only through the view state and the controller; it owns no
// library data. It rebuilds from a handful of sources (a selected record of the controller's
// fields, one of the hardware controller's, the view state, the user metadata and the crates),
// never from the controller's every notification.

#include <QColor>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "library/discovery/external_music_volume.h"
#include "library/kavrel_track.h"
#include "library/view/library_view_cache.h"
#include "state/value_notifier.h"
#include "widgets/library/crate_header_rows.h"
#include "widgets/library/library_kit.h"

class QLayoutItem;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace kavrel::app {
class KavrelController;
class TrackMetadataStore;
}  // namespace kavrel::app

namespace kavrel::widgets {
class SemiAssistCoPilotPanel;
}  // namespace kavrel::widgets

namespace kavrel::widgets::library {

class CrateTrackList;
class SearchBox;
class TrackInspectorPanel;

// What the width rule decides for a pane of width W and height H.
struct CrateBrowserLayout {
  bool shrinkWrap = false;
  // The shrink-wrapped body inside a vertical scroll view (a pane lower than 115 px).
  bool scrolled = false;
  bool sidebar = false;
  bool coPilot = false;
  bool inlineInspector = false;
  double tableWidth = 0;
  bool wideTable = false;
  bool operator==(const CrateBrowserLayout&) const = default;
  static CrateBrowserLayout of(double width, double height, bool compact, bool libraryExpanded, bool coPilotSplit);
};

// The controller fields the pane shows; a change of any of them rebuilds it.
struct CrateSelection {
  bool daylight = false;
  bool fourDeck = false;
  int trackCount = 0;
  QString firstId, lastId;
  // A track changed in place (an analysis result) shows too.
  std::uint64_t tracksRevision = 0;
  QString searchQuery;
  std::optional<QString> sourcePlaylistId;
  int playlistCount = 0;
  int groupMode = 0;
  std::optional<QString> autoGroupId;
  int autoGroupCount = 0;
  bool fitsA = false;
  QString deckAKey;
  long long deckATempo = 0;
  bool fitsB = false;
  QString deckBKey;
  long long deckBTempo = 0;
  bool discovering = false;
  // The start's read of the library runs: the library is not known yet.
  bool loading = false;
  bool analyzing = false;
  bool analysisPaused = false;
  int analysisCompleted = 0;
  int analysisTotal = 0;
  std::optional<QString> analysisTitle;
  bool operator==(const CrateSelection&) const = default;
};

struct HardwareSelection {
  int browseIndex = 0;
  bool libraryExpanded = false;
  bool samples = false;
  bool operator==(const HardwareSelection&) const = default;
};

// What one build computed, shared by its parts.
struct CrateBuild {
  app::KavrelController* controller = nullptr;
  app::TrackMetadataStore* store = nullptr;
  bool daylight = false;
  bool compact = false;
  bool samples = false;
  bool libraryExpanded = false;
  // The start still reads the library: it is not empty, only not known yet.
  bool loading = false;
  std::shared_ptr<const app::LibraryViewSnapshot> snapshot;
  std::vector<app::ExternalMusicVolume> volumes;
  LibraryColours colours;
  QColor deck[4];
  QString referenceKey;
  int countOnDrive(const QString& path) const;
};

class CrateBrowser final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSearchDebounceMs = 100;
  static constexpr int kBrowseFollowMs = 90;

  CrateBrowser(app::KavrelController& controller, bool compact, QWidget* parent = nullptr);
  ~CrateBrowser() override;

  // Builds made so far (each resolves the view once).
  int buildCount() const { return builds_; }
  const CrateBrowserLayout& layoutState() const { return layout_; }
  CrateTrackList* trackList() const { return list_; }
  // The inline inspector, once one was shown.
  TrackInspectorPanel* inlineInspector() const { return inspector_; }
  SemiAssistCoPilotPanel* coPilotPanel() const { return coPilot_; }
  QLineEdit* searchField() const;
  const std::vector<app::ExternalMusicVolume>& externalVolumes() const { return volumes_; }
  // Replaces the shown volumes (as a detection would) and rebuilds when they differ.
  void applyDetectedVolumes(std::vector<app::ExternalMusicVolume> volumes);
  // The track the inline inspector shows: the inspected one when visible, else the first.
  std::optional<app::KavrelTrack> resolveInspectedTrack() const;

  // Every quick filter, the search, the fits-deck filters and the automatic group off.
  void clearFilters();
  void onSearchInputChanged(const QString& text);
  void openInspectorDialog(const app::KavrelTrack& track);
  // Builds now instead of at the next turn of the event loop (tests).
  void buildNow();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void scheduleBuild();
  // A build of the whole pane, not only of the rows a new view changes.
  void scheduleWholeBuild();
  void build();
  // The header line, the filter row, the automatic groups and the analysis strip, with their
  // spacing, inserted into the pane's column from `at`; how many items were inserted. The facts
  // they show are kept for the builds in place.
  int addHeaderRows(QVBoxLayout& column, int at, const CrateBuild& b);
  // The list's entries and rows for the build's view (the list placed in `region`).
  void bindTrackList(const CrateBuild& b, bool useShrinkWrap, bool inlineInspector, QWidget* region);
  // The build for a new view alone: the rows above the table, the list's rows, the sidebar when
  // its figures changed and the inline inspector's track, in the pane as it stands.
  void rebuildRowsInPlace(const std::shared_ptr<CrateBuild>& b, const std::shared_ptr<const CrateBuild>& previous);
  void refreshExternalVolumes();
  void onHardwareChanged();
  QWidget* buildTrackRegion(const CrateBuild& b, bool useShrinkWrap, bool inlineInspector, QWidget* parent);
  QWidget* buildRowAt(const CrateBuild& b, int index, QWidget* recycled, QWidget* parent, bool inlineInspector);
  CrateSelection selectCrate() const;
  HardwareSelection selectHardware() const;

  app::KavrelController& controller_;
  bool compact_;
  std::unique_ptr<app::SelectedValue<CrateSelection>> crateSelector_;
  std::unique_ptr<app::SelectedValue<HardwareSelection>> hardwareSelector_;
  SearchBox* search_ = nullptr;
  CrateTrackList* list_ = nullptr;
  TrackInspectorPanel* inspector_ = nullptr;
  QWidget* inspectorPane_ = nullptr;  // holds inspector_
  SemiAssistCoPilotPanel* coPilot_ = nullptr;
  QWidget* content_ = nullptr;
  QScrollArea* pageScroll_ = nullptr;
  QTimer searchDebounce_;
  QString pendingQuery_;
  int lastBrowseStep_ = -1;
  std::vector<app::ExternalMusicVolume> volumes_;
  int lastLibraryCount_ = -1;
  bool buildPending_ = false;
  // A source other than the controller's fields and the view cache asked for a build.
  bool wholeBuildDue_ = true;
  // The controller's fields of the last whole build, without the search.
  CrateSelection builtSelection_;
  // The table layout of the last whole build (none when it had no table, shrink-wrapped) and its
  // sidebar.
  QLayoutItem* tableItem_ = nullptr;
  QWidget* sidebar_ = nullptr;
  // The header line and the filter row of the pane, with the facts they show.
  QPointer<QWidget> headerLine_, filterRow_;
  HeaderRowFacts headerFacts_;
  int builds_ = 0;
  CrateBrowserLayout layout_;
  QSize builtSize_;
  // The list entries of the last build while grouping: the group (when it has versions), the
  // child flag and the track.
  struct Entry {
    const app::VersionedTrackGroup* group = nullptr;
    bool isChild = false;
    app::TrackRef track;
  };
  std::vector<Entry> entries_;
  std::shared_ptr<CrateBuild> lastBuild_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kavrel::widgets::library
