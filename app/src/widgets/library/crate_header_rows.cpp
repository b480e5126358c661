/*
 * Turns a CrateBuild (a snapshot, colours and pane flags) and the controller's current state into
 * the rows above the track list. The build functions read each value once and fix it in labels,
 * colours and press handlers, so a row shows the moment it was built. headerRowFacts reduces what
 * decides the rows' contents to comparable values, and showHeaderCounts and showFilterRowQuery can
 * then patch rows already on screen, finding the controls by object name. Presses go to the
 * controller, its view and browse states or a service. SearchBox is passed in ready made and moved
 * into the new header line.
 */
#include "widgets/library/crate_header_rows.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "controller/library_analysis_service.h"
#include "crates/crate_curator_service.h"
#include "hardware/hardware_controller.h"
#include "library/catalog/track_metadata_store.h"
#include "library/library_enums.h"
#include "library/view/library_view_state.h"
#include "state/streaming_controller.h"
#include "theme/camelot_wheel.h"
#include "widgets/copilot/camelot_wheel_filter_dialog.h"
#include "widgets/library/crate_browser.h"
#include "widgets/library/key_answer_probe.h"
#include "widgets/library/library_kit.h"
#include "widgets/library_dialogs/crate_studio_dialog.h"
#include "design/menu_text.h"

namespace kavrel::widgets::library {

using app::KavrelController;

// ---- SearchBox ----

SearchBox::SearchBox(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("crate_search_box"));
  setFixedHeight(24);
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("crate_search_field"));
  field_->setPlaceholderText(QStringLiteral("Search title, artist, note:, bpm:120-128, key:~8A, rating:>=4"));
  field_->setAccessibleName(QStringLiteral("Search library"));
  field_->setFrame(false);
  field_->setFont(sansFont(9.5));
  // The margins keep text clear of the glyph that paintEvent draws between x 4 and 18, and of the
  // clear button at the right end.
  field_->setTextMargins(18, 0, 18, 0);
  auto* clear = new PaintedPlate(QStringLiteral("crate_search_clear"), QStringLiteral("Clear search"), [this] {
    // With signals blocked the field emits no textChanged, so a press is reported once, through
    // cleared(). The handler that shows or hides the button does not run either, hence the
    // explicit hide below.
    field_->blockSignals(true);
    field_->clear();
    field_->blockSignals(false);
    clear_->hide();
    emit cleared();
  }, this);
  clear->setPainter([](QPainter& p, const QRectF& r, const design::PressVisual&) {
    p.setPen(QColor(0x9DA3AE));
    p.setFont(sansFont(10, QFont::Bold));
    p.drawText(r, Qt::AlignCenter, QStringLiteral("✕"));
  });
  // The press handler above reads clear_ when it runs, not when it is created, so assigning the
  // member after the constructor call is early enough.
  clear_ = clear;
  clear_->hide();
  // textChanged also fires when code sets the text, so the button follows a search restored by the
  // program as well as one typed by the user.
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) { clear_->setVisible(!text.isEmpty()); });
  watchKeyAnswers(field_);
}

// No layout is used: the field fills the box and the button lies over its right end, on top
// because it was created later. At 220 by 24 the button covers x 200 to 218 and y 2 to 22.
void SearchBox::resizeEvent(QResizeEvent*) {
  field_->setGeometry(rect());
  clear_->setGeometry(width() - 20, 2, 18, height() - 4);
}

void SearchBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(0x9DA3AE));
  p.setFont(sansFont(10, QFont::Bold));
  // The 14 pixel cell starting at 4 ends at 18, exactly the field's left text margin; change the
  // two together.
  p.drawText(QRectF(4, 0, 14, height()), Qt::AlignCenter, QStringLiteral("⌕"));
}

namespace {

// A row that scrolls sideways (by the wheel too) without showing a bar.
class SideScroll final : public QScrollArea {
 public:
  SideScroll(int height, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The inner widget grows to the viewport but never shrinks below the minimum its layout needs.
    // Whatever does not fit becomes the range of the hidden horizontal bar, which wheelEvent
    // moves.
    setWidgetResizable(true);
    setFixedHeight(height);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("background: transparent;"));
    auto* inner = new QWidget;
    row_ = new QHBoxLayout(inner);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(4);
    // The scroll area takes ownership of `inner`, which was created without a parent. The layout
    // is installed before this call because a widget given its layout afterwards may not show.
    setWidget(inner);
  }
  QHBoxLayout* row() const { return row_; }
  // Call this once, after the last control: the stretch takes the spare width and keeps the
  // controls packed to the left. A widget added later would land beyond the gap.
  void finish() { row_->addStretch(1); }

 protected:
  void wheelEvent(QWheelEvent* e) override {
    QScrollBar* bar = horizontalScrollBar();
    // Both wheel axes move the row, so a plain vertical wheel works: one notch up (+120) moves it
    // 120 pixels towards the start. setValue clamps at the ends.
    bar->setValue(bar->value() - e->angleDelta().y() - e->angleDelta().x());
    // Accepting even when the row is at its end keeps the event from passing on to a parent that
    // scrolls.
    e->accept();
  }

 private:
  QHBoxLayout* row_ = nullptr;
};

PillColours pillColours(const CrateBuild& b) {
  return {b.colours.accent, b.colours.muted, alpha(b.colours.surface, 0.6), alpha(b.colours.border, 0.9)};
}

QLabel* titleLabel(const QString& text, const CrateBuild& b, QWidget* parent) {
  QLabel* label = makeLabel(text, sansFont(11, QFont::Bold), b.colours.text, parent);
  // showHeaderCounts looks the label up by this same name to renew its text.
  label->setObjectName(QStringLiteral("crate_title"));
  return label;
}

QString titleText(const CrateBuild& b, double width) {
  const int visible = int(b.snapshot->tracks.size());
  // The width matters for samples only. Twelve samples read "FX (12)" at width 300 and "FX/Stems
  // (12)" at 500, while songs read "Library (12)" at both.
  const QString name = !b.samples ? QStringLiteral("Library (") : width >= 405 ? QStringLiteral("FX/Stems (") : QStringLiteral("FX (");
  // A count of the library while the start reads it would read as an empty library.
  if (b.loading && visible == 0) return name + QStringLiteral("Loading...)");
  // Also reached during loading, as soon as one track is in view.
  return name + QString::number(visible) + QStringLiteral(")");
}

// These keys serve twice: they name the controls when a row is built and find them again when it
// is patched. Two controls in one row must not share a key.
const QString kSongsKey = QStringLiteral("crate_mode_songs");
const QString kSamplesKey = QStringLiteral("crate_mode_samples");
const QString kImportMenuKey = QStringLiteral("crate_import_menu_btn");
const QString kSmartCrateKey = QStringLiteral("crate_save_smart_crate_btn");

// A segment of the songs and samples toggle with its count.
void bindModeSegment(PaintedPlate* plate, const CrateBuild& b, bool samples) {
  // Runs for a new segment and again for an existing one, so everything that depends on the counts
  // or the mode has to be set here and not in addModeToggle.
  const QString label = samples ? QStringLiteral("FX (%1)").arg(b.snapshot->sampleCount)
                                : QStringLiteral("Songs (%1)").arg(b.snapshot->songCount);
  // Exactly one of the two segments is on: with b.samples false, the songs segment (samples false)
  // matches and the FX segment does not.
  const bool on = samples == b.samples;
  plate->setSelectedState(on);
  // The width follows the label, so it is set again on each binding: "Songs (9)" grows when it
  // becomes "Songs (10)".
  plate->setHint(QSize(pillWidth({}, label), 22));
  const LibraryColours c = b.colours;
  // Colours, state and label are captured by value because the painter runs long after `b` may be
  // gone.
  plate->setPainter([c, on, label](QPainter& p, const QRectF& r, const design::PressVisual&) {
    p.setPen(Qt::NoPen);
    p.setBrush(on ? alpha(c.accent, 0.22) : alpha(c.surface, 0.5));
    p.drawRoundedRect(r.adjusted(0.5, 2, -0.5, -2), 5, 5);
    p.setPen(on ? c.accent : c.muted);
    p.setFont(monoFont(8.5, on ? QFont::ExtraBold : QFont::DemiBold));
    p.drawText(r, Qt::AlignCenter, label);
  });
}

void addModeToggle(const CrateBuild& b, QHBoxLayout* row, QWidget* parent) {
  app::HardwareController* hw = &b.controller->hardware();
  auto segment = [&](const QString& key, const QString& semantic, bool value) {
    // Each segment sets its own value instead of toggling, so pressing the one already on asks for
    // the mode already shown. The handler keeps a raw pointer, so the hardware controller must
    // outlive the plate.
    auto* plate = new PaintedPlate(key, semantic, [hw, value] { hw->setShowSamplesAndStems(value); }, parent);
    bindModeSegment(plate, b, value);
    row->addWidget(plate);
  };
  segment(kSongsKey, QStringLiteral("Show full songs"), false);
  segment(kSamplesKey, QStringLiteral("Show sound samples and stems for layers and FX"), true);
}

// A snapshot without counts yields 0, which the import menu treats the same as a library with
// nothing left to analyse.
int unanalyzedIn(const CrateBuild& b) { return b.snapshot->counts ? b.snapshot->counts->unanalyzedCount : 0; }

// The import menu of `more`, offering to analyse the `unanalyzed` tracks.
std::function<void()> importMenuOpener(PaintedPlate* more, KavrelController* controller, int unanalyzed) {
  // The count is copied into the handler, so it stays as it was when the handler was made; a
  // changed count needs a new handler, which showHeaderCounts installs.
  return [more, controller, unanalyzed] {
    // A new menu is made on every press and deletes itself on closing. As a child of the button it
    // also goes when the header line is destroyed.
    auto* menu = new QMenu(more);
    menu->setObjectName(QStringLiteral("crate_import_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The command travels in the action's data, so the visible text can change without affecting
    // the dispatch below.
    auto add = [menu](const QString& text, const QString& value) { menu->addAction(design::menuText(text))->setData(value); };
    add(QStringLiteral("+ Add Audio Files"), QStringLiteral("files"));
    add(QStringLiteral("+ Add Folder"), QStringLiteral("folder"));
    // The label and the argument passed on trigger depend on the same count. With 3 unanalysed
    // tracks it reads "Analyze (3)" and passes false; with 0 it reads "Re-Analyze Crate" and
    // passes true.
    add(unanalyzed >= 1 ? QStringLiteral("Analyze (%1)").arg(unanalyzed) : QStringLiteral("Re-Analyze Crate"),
        QStringLiteral("analyze"));
    add(QStringLiteral("Auto-Group Genres"), QStringLiteral("autogroup"));
    add(QStringLiteral("Export Club USB"), QStringLiteral("usb"));
    QObject::connect(menu, &QMenu::triggered, menu, [controller, unanalyzed](QAction* action) {
      const QString value = action->data().toString();
      if (value == QLatin1String("files")) (void)controller->pickLocalAudioViaNativeDialog(false);
      else if (value == QLatin1String("folder")) (void)controller->pickLocalAudioViaNativeDialog(true);
      else if (value == QLatin1String("analyze")) (void)controller->analyzeAllLibraryTracks(unanalyzed == 0);
      else if (value == QLatin1String("autogroup")) controller->autoOrganizeLibrary();
      else if (value == QLatin1String("usb")) controller->openClubUsbManager();
    });
    // popup returns at once, unlike exec, so the menu must live on the heap and its choice arrives
    // through the triggered signal. It opens at the button's lower left corner.
    menu->popup(more->mapToGlobal(QPoint(0, more->height())));
  };
}

std::function<void()> smartCrateSaver(KavrelController* controller, const QString& query) {
  // The text is copied when the handler is made; typing on does not change what a press saves
  // until showFilterRowQuery replaces the handler.
  return [controller, query] { controller->saveCurrentSearchAsSmartCrate(query); };
}

void addActionGroup(const CrateBuild& b, QHBoxLayout* row, QWidget* parent) {
  KavrelController* controller = b.controller;
  const LibraryColours c = b.colours;
  auto* aiSet = makeCrateActionPill(QStringLiteral("crate_ai_set_btn"), QStringLiteral("✦"), QStringLiteral("AI SET"),
                                    QStringLiteral("Create AI Set or Playlist"), c.accent,
                                    [controller] { controller->openSetArchitect(0); }, parent);
  aiSet->setSemanticLabel(QStringLiteral("Create AI Set or Playlist"));
  row->addWidget(aiSet);
  // The discovery state only picks the label, and only at build time; a press opens the dialog
  // either way.
  row->addWidget(makeCrateActionPill(QStringLiteral("discover_music_btn"), QStringLiteral("ϟ"),
                                     controller->isDiscoveringMusic() ? QStringLiteral("Scan...") : QStringLiteral("Discover"),
                                     {}, b.deck[1], [controller] { controller->openMusicDiscoveryDialog(); }, parent));
  if (!b.snapshot->tracks.empty())
    row->addWidget(makeCrateActionPill(QStringLiteral("play_filtered_ai_btn"), QStringLiteral("▶"), QStringLiteral("Mix"), {},
                                       b.deck[0], [controller] { controller->playGroupWithAiDj(); }, parent));
  // Made with an empty handler because importMenuOpener needs the finished plate as the menu's
  // parent and anchor; setOnPressed supplies it below.
  auto* more = new PaintedPlate(kImportMenuKey, QStringLiteral("Import, Analyze, Auto-Group & USB"), {}, parent);
  more->setToolTip(QStringLiteral("Import, Analyze, Auto-Group & USB"));
  more->setHint(QSize(24, 22));
  more->setPainter([c](QPainter& p, const QRectF& r, const design::PressVisual& v) {
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(c.muted, v.hovered ? 0.2 : 0.1));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.setPen(c.muted);
    p.setFont(sansFont(11, QFont::Bold));
    p.drawText(r, Qt::AlignCenter, QStringLiteral("⋯"));
  });
  more->setOnPressed(importMenuOpener(more, controller, unanalyzedIn(b)));
  row->addWidget(more);
  if (!b.compact) {
    app::HardwareController* hw = &controller->hardware();
    // This value decides only the look. The press toggles the state the hardware controller holds
    // at that moment.
    const bool expanded = b.libraryExpanded;
    auto* full = makeCrateActionPill(QStringLiteral("crate_expand_library_btn"), expanded ? QStringLiteral("⤡") : QStringLiteral("⤢"),
                                     expanded ? QStringLiteral("EXIT FULL VIEW · ESC") : QStringLiteral("FULL"), {},
                                     expanded ? c.accent : c.muted, [hw] { hw->toggleLibraryExpanded(); }, parent);
    full->setSemanticLabel(expanded ? QStringLiteral("Exit Full View Library") : QStringLiteral("Expand Library View"));
    full->setToggled(expanded);
    row->addWidget(full);
  }
}

}  // namespace

HeaderRowFacts headerRowFacts(const CrateBuild& b) {
  HeaderRowFacts f;
  const app::LibraryViewSnapshot& view = *b.snapshot;
  f.visible = int(view.tracks.size());
  f.songs = view.songCount;
  f.samples = view.sampleCount;
  f.unanalyzed = unanalyzedIn(b);
  // One count per drive in the order of b.volumes. The lists are compared position by position, so
  // a reordering of drives with different counts also shows as a change.
  for (const app::ExternalMusicVolume& volume : b.volumes) f.driveCounts.push_back(b.countOnDrive(volume.path));
  f.anySongs = view.songCount > 0;
  const app::LibraryBrowseState& browse = b.controller->libraryBrowse();
  // Only whether there is a search is kept, not its text. Going from "house" to "techno" leaves
  // the rows equal, while going from blank to "house" does not, because the clear and "+ Smart
  // Crate" pills appear.
  f.searching = !browse.searchQuery().trimmed().isEmpty();
  // The id and the name go into one flat list, so a renamed playlist counts as a change just as an
  // added or removed one does.
  for (const app::KavrelSavedPlaylist& playlist : b.controller->catalog().savedPlaylists()) f.playlists << playlist.id << playlist.name;
  f.fitsA = browse.filterFitsDeckA();
  f.fitsB = browse.filterFitsDeckB();
  // countLabel is part of each chip's text, so a changed count alone makes the rows differ.
  for (const app::KavrelAutoGroup& group : browse.autoGroups()) f.autoGroups << group.id << group.title << group.countLabel;
  return f;
}

void showHeaderCounts(QWidget* header, const CrateBuild& b, double width) {
  // findChild searches all descendants, so this works whether the controls sit directly in the
  // header or inside the scrolling line. The check on the title matters: from 405 up to 495 the
  // header has none.
  if (auto* title = header->findChild<QLabel*>(QStringLiteral("crate_title"))) title->setText(titleText(b, width));
  if (auto* songs = header->findChild<PaintedPlate*>(kSongsKey)) bindModeSegment(songs, b, false);
  if (auto* samples = header->findChild<PaintedPlate*>(kSamplesKey)) bindModeSegment(samples, b, true);
  // The import button's own face shows no number; the count lives in its handler, so the handler
  // is replaced. A menu already open keeps its old text.
  if (auto* more = header->findChild<PaintedPlate*>(kImportMenuKey))
    more->setOnPressed(importMenuOpener(more, b.controller, unanalyzedIn(b)));
}

QWidget* buildHeaderLine(CrateBrowser&, const CrateBuild& b, SearchBox* search, double width, QWidget* parent) {
  auto* header = new QWidget(parent);
  header->setObjectName(QStringLiteral("crate_header_line"));
  // There are three forms. At 500 everything, title included, stands on one line; at 450 the title
  // is dropped; at 300 the title and buttons share a line that scrolls sideways, with the search
  // below it.
  if (width >= 405) {
    header->setFixedHeight(28);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(3);
    if (width >= 495) row->addWidget(titleLabel(titleText(b, width), b, header));
    addModeToggle(b, row, header);
    // Reparenting takes the box out of the header line it was in before. That earlier header must
    // still be alive here, since destroying a parent destroys its children too.
    search->setParent(header);
    // The stretch factor gives the search all the width the fixed controls leave.
    row->addWidget(search, 1);
    addActionGroup(b, row, header);
    return header;
  }
  auto* column = new QVBoxLayout(header);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  auto* line = new SideScroll(26, header);
  line->row()->setSpacing(3);
  line->row()->addWidget(titleLabel(titleText(b, width), b, line->widget()));
  addModeToggle(b, line->row(), line->widget());
  addActionGroup(b, line->row(), line->widget());
  line->finish();
  column->addWidget(line);
  // The search stays outside the scrolling line, so it keeps the full width and stays put while
  // the buttons are scrolled.
  search->setParent(header);
  column->addWidget(search);
  return header;
}

QWidget* buildFilterRow(CrateBrowser& browser, const CrateBuild& b, QWidget* parent) {
  auto* scroll = new SideScroll(24, parent);
  scroll->setObjectName(QStringLiteral("crate_filter_row"));
  QWidget* in = scroll->widget();
  QHBoxLayout* row = scroll->row();
  KavrelController* controller = b.controller;
  // The handlers below keep these raw pointers and read the state when pressed, so the controller
  // and its states must outlive the row.
  app::LibraryViewState* view = &controller->libraryView();
  app::LibraryBrowseState* browse = &controller->libraryBrowse();
  app::CrateCuratorService& crates = app::CrateCuratorService::of(*controller);
  const LibraryColours c = b.colours;
  const PillColours pc = pillColours(b);

  auto* stream = makeCrateActionPill(QStringLiteral("open_streaming_hub_btn"), QStringLiteral("☁"), QStringLiteral("Stream"),
                                     QStringLiteral("Streaming services"), c.muted,
                                     [controller] { controller->streaming().openHub(); }, in);
  row->addWidget(stream);
  const std::size_t crateCount = crates.crates().size();
  // The pointer turns null if the row is destroyed, and the handler then does nothing instead of
  // anchoring a dialog to a dead widget.
  QPointer<QWidget> anchor = in;
  row->addWidget(makeCrateActionPill(
      QStringLiteral("open_ai_crates_btn"), QStringLiteral("▤"),
      crateCount > 0 ? QStringLiteral("Crates (%1)").arg(crateCount) : QStringLiteral("AI Crates"),
      QStringLiteral("Create manual crates, get AI crate suggestions & scope AI Sets"), c.accent,
      [anchor, controller] {
        if (anchor) (void)AiCrateAssistantDialog::show(anchor, *controller, 0);
      },
      in));
  const auto& playlists = controller->catalog().savedPlaylists();
  if (!playlists.empty()) {
    auto* picker = new QComboBox(in);
    picker->setObjectName(QStringLiteral("crate_playlist_picker"));
    picker->setFont(monoFont(8.5));
    // The invalid QVariant marks "no playlist"; the activated handler turns it into nullopt.
    picker->addItem(QStringLiteral("All Playlists"), QVariant());
    for (const app::KavrelSavedPlaylist& playlist : playlists) picker->addItem(playlist.name, playlist.id);
    const auto& selected = browse->selectedSourcePlaylistId();
    // findData returns -1 when the selected playlist is no longer listed; max turns that into 0,
    // the "All Playlists" entry.
    picker->setCurrentIndex(selected ? std::max(0, picker->findData(*selected)) : 0);
    // activated fires only when the user picks an entry, so setting the index from code never
    // writes a selection back.
    QObject::connect(picker, &QComboBox::activated, picker, [controller, picker](int index) {
      const QVariant id = picker->itemData(index);
      controller->libraryBrowse().selectSourcePlaylist(id.isValid() ? std::optional<QString>(id.toString()) : std::nullopt);
    });
    row->addWidget(picker);
  }
  using app::KavrelLibraryGroupMode;
  for (KavrelLibraryGroupMode mode : {KavrelLibraryGroupMode::all, KavrelLibraryGroupMode::genres, KavrelLibraryGroupMode::energy,
                                      KavrelLibraryGroupMode::keys, KavrelLibraryGroupMode::tempo,
                                      KavrelLibraryGroupMode::smartCrates}) {
    // Indexed by the enum's numeric value, so the table must follow those values and not the order
    // of the loop above. A mode valued above 5 needs an entry here or the lookup reads past the
    // end.
    static const char* names[] = {"all", "genres", "energy", "keys", "tempo", "smartCrates"};
    row->addWidget(makeGroupChip(QStringLiteral("group_mode_") + QLatin1String(names[int(mode)]), app::displayLabel(mode),
                                 browse->libraryGroupMode() == mode, b.deck[0], c.muted,
                                 [browse, mode] { browse->selectLibraryGroupMode(mode); }, in));
  }
  row->addWidget(makeGroupChip(QStringLiteral("filter_fits_deck_a"), QStringLiteral("Fits A"), browse->filterFitsDeckA(), b.deck[0],
                               c.muted, [browse] { browse->toggleFilterFitsDeckA(); }, in));
  row->addWidget(makeGroupChip(QStringLiteral("filter_fits_deck_b"), QStringLiteral("Fits B"), browse->filterFitsDeckB(), b.deck[1],
                               c.muted, [browse] { browse->toggleFilterFitsDeckB(); }, in));
  for (const app::ExternalMusicVolume& volume : b.volumes) {
    const int count = b.countOnDrive(volume.path);
    // With no drive selected the optional is empty and equals no path, so no drive pill is active.
    const bool active = view->selectedDrivePath() == volume.path;
    const QString label = count == 0 ? QStringLiteral("Scan SSD: ") + volume.name
                                     : QStringLiteral("SSD: %1 (%2)").arg(volume.name).arg(count);
    // A copy, because `volume` refers to an element of the build, which the handler may outlive.
    const QString path = volume.path;
    row->addWidget(makeQuickFilterPill(QStringLiteral("ssd_drive_pill_") + volume.name, QStringLiteral("⏏"), label, active, pc,
                                       [controller, view, count, active, path] {
                                         // A drive with no tracks in view is scanned on a press.
                                         // If a discovery is already running, or the count is
                                         // above 0, the press goes on to switch the drive filter.
                                         if (count == 0 && !controller->isDiscoveringMusic()) {
                                           (void)controller->discoverAllUserMusic(true, {path}, false);
                                           return;
                                         }
                                         // Pressing the active pill clears the filter, and
                                         // pressing another selects that drive in its place.
                                         view->setSelectedDrivePath(active ? std::nullopt : std::optional<QString>(path));
                                       },
                                       in));
  }
  row->addWidget(makeQuickFilterPill(QStringLiteral("quick_filter_top_rated"), QStringLiteral("★"), QStringLiteral("4+ Stars"),
                                     view->filterTopRated(), pc, [view] { view->toggleFilterTopRated(); }, in));
  row->addWidget(makeQuickFilterPill(QStringLiteral("quick_filter_club_mixes"), QStringLiteral("◉"), QStringLiteral("Club Mixes"),
                                     view->filterClubMixes(), pc, [view] { view->toggleFilterClubMixes(); }, in));
  row->addWidget(makeQuickFilterPill(QStringLiteral("quick_filter_never_played"), QStringLiteral("✧"), QStringLiteral("Unplayed"),
                                     view->filterNeverPlayed(), pc, [view] { view->toggleFilterNeverPlayed(); }, in));
  row->addWidget(makeQuickFilterPill(QStringLiteral("quick_filter_with_notes"), QStringLiteral("✎"), QStringLiteral("Notes"),
                                     view->filterWithNotes(), pc, [view] { view->toggleFilterWithNotes(); }, in));
  // The last three conditions keep these pills when no songs are in view, so that version grouping
  // or the Co-Pilot split, once on, can still be switched off from here.
  if (b.snapshot->songCount > 0 || view->groupVersions() || view->showCoPilotSplit() || b.libraryExpanded) {
    row->addWidget(makeQuickFilterPill(QStringLiteral("quick_filter_group_versions"), QStringLiteral("≣"),
                                       QStringLiteral("Group Versions"), view->groupVersions(), pc,
                                       [view] { view->toggleGroupVersions(); }, in));
    // The pill names the current density, not the one a press leads to: when it reads "Compact",
    // pressing it selects rich.
    const bool compactDensity = view->densityMode() == app::LibraryDensityMode::compact;
    row->addWidget(makeQuickFilterPill(QStringLiteral("crate_density_toggle"), compactDensity ? QStringLiteral("☰") : QStringLiteral("▦"),
                                       compactDensity ? QStringLiteral("Compact") : QStringLiteral("Rich"), compactDensity, pc,
                                       [view, compactDensity] {
                                         view->setDensityMode(compactDensity ? app::LibraryDensityMode::rich
                                                                             : app::LibraryDensityMode::compact);
                                       },
                                       in));
    const auto& keyFilter = view->selectedCamelotKeyFilter();
    QPointer<QWidget> wheelAnchor = in;
    row->addWidget(makeQuickFilterPill(QStringLiteral("crate_camelot_wheel_btn"), QStringLiteral("◎"),
                                       keyFilter ? QStringLiteral("Wheel: ") + theme::CamelotWheel::displayCode(*keyFilter)
                                                 : QStringLiteral("Wheel"),
                                       keyFilter.has_value(), pc,
                                       [wheelAnchor, controller, view] {
                                         if (wheelAnchor) CamelotWheelFilterDialog::open(wheelAnchor, *controller, *view);
                                       },
                                       in));
    row->addWidget(makeQuickFilterPill(QStringLiteral("crate_copilot_split_toggle"), QStringLiteral("✦"), QStringLiteral("Co-Pilot"),
                                       view->showCoPilotSplit(), pc, [view] { view->toggleCoPilotSplit(); }, in));
  }
  const QString sortText = QStringLiteral("Sort: ") + app::displayLabel(view->sortColumn()) +
                           (view->sortAscending() ? QStringLiteral(" ↑") : QStringLiteral(" ↓"));
  // Created without a handler because the menu needs the pill itself as parent and anchor.
  auto* sort = makeCrateActionPill(QStringLiteral("crate_sort_btn"), {}, sortText, QStringLiteral("Sort Library by Column"),
                                   c.muted, {}, in);
  sort->setOnPressed([sort, view] {
    auto* menu = new QMenu(sort);
    menu->setObjectName(QStringLiteral("crate_sort_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    using app::LibrarySortColumn;
    for (LibrarySortColumn column :
         {LibrarySortColumn::recent, LibrarySortColumn::title, LibrarySortColumn::artist, LibrarySortColumn::version,
          LibrarySortColumn::bpm, LibrarySortColumn::key, LibrarySortColumn::energy, LibrarySortColumn::duration,
          LibrarySortColumn::rating, LibrarySortColumn::plays}) {
      QString text = app::displayLabel(column);
      // The column and direction are read when the menu opens, so the arrow marks the sort in
      // force then, even if the pill is older.
      if (column == view->sortColumn()) text += view->sortAscending() ? QStringLiteral(" ↑") : QStringLiteral(" ↓");
      QAction* action = menu->addAction(design::menuText(text));
      // Only the column is passed; what happens to the direction is left to the view state.
      QObject::connect(action, &QAction::triggered, menu, [view, column] { view->setSort(column); });
    }
    menu->popup(sort->mapToGlobal(QPoint(0, sort->height())));
  });
  row->addWidget(sort);
  const QString query = browse->searchQuery().trimmed();
  // Covers filters that have no control in this row too, such as genre, tempo zone and energy
  // tier, so they can be cleared here. The sort and the group mode do not count.
  const bool anyFilter = view->selectedLibraryUseFilter() || view->selectedSampleCategory() || view->selectedGenreFilter() ||
                         view->selectedDrivePath() || view->selectedCamelotKeyFilter() || view->selectedBpmZoneFilter() ||
                         view->selectedEnergyTierFilter() || view->filterRemixesOnly() || view->filterTopRated() ||
                         view->filterNeverPlayed() || view->filterWithNotes() || view->filterClubMixes() ||
                         browse->filterFitsDeckA() || browse->filterFitsDeckB() || !query.isEmpty();
  if (anyFilter) {
    // clearFilters runs on the pane itself, and the guard makes a press harmless once the pane is
    // gone.
    QPointer<CrateBrowser> owner = &browser;
    row->addWidget(makeQuickFilterPill(QStringLiteral("quick_filter_clear"), QStringLiteral("✕"), QStringLiteral("Clear"), false, pc,
                                       [owner] {
                                         if (owner) owner->clearFilters();
                                       },
                                       in));
  }
  // A search of blanks only trims to nothing and offers no pill; " house " is saved as "house".
  if (!query.isEmpty())
    row->addWidget(makeCrateActionPill(kSmartCrateKey, {}, QStringLiteral("+ Smart Crate"), {}, c.accent,
                                       smartCrateSaver(controller, query), in));
  scroll->finish();
  return scroll;
}

void showFilterRowQuery(QWidget* row, const CrateBuild& b) {
  // The pill exists only in a row built while a search was on; otherwise nothing is found and
  // nothing changes.
  if (auto* save = row->findChild<PaintedPlate*>(kSmartCrateKey))
    save->setOnPressed(smartCrateSaver(b.controller, b.controller->libraryBrowse().searchQuery().trimmed()));
}

QWidget* buildAutoGroupRow(const CrateBuild& b, QWidget* parent) {
  app::LibraryBrowseState* browse = &b.controller->libraryBrowse();
  // The caller must expect null here and leave the row out.
  if (browse->libraryGroupMode() == app::KavrelLibraryGroupMode::all || browse->autoGroups().empty()) return nullptr;
  auto* scroll = new SideScroll(24, parent);
  scroll->setObjectName(QStringLiteral("crate_auto_group_row"));
  QWidget* in = scroll->widget();
  // Counts the whole catalogue, not the tracks in view, so this number stays the same while a
  // search or filter narrows the list.
  const int libraryCount = int(b.controller->catalog().tracks().size());
  scroll->row()->addWidget(makeGroupChip(QStringLiteral("auto_group_chip_all"),
                                         QStringLiteral("All %1 (%2)").arg(app::displayLabel(browse->libraryGroupMode())).arg(libraryCount),
                                         !browse->selectedAutoGroupId(), b.deck[0], b.colours.muted,
                                         [browse] { browse->selectAutoGroup(std::nullopt); }, in));
  for (const app::KavrelAutoGroup& group : browse->autoGroups()) {
    // The handler needs its own copy, since the group list belongs to the browse state and may be
    // replaced before the press.
    const QString id = group.id;
    scroll->row()->addWidget(makeGroupChip(QStringLiteral("auto_group_chip_") + id,
                                           QStringLiteral("%1 (%2)").arg(group.title, group.countLabel),
                                           browse->selectedAutoGroupId() == id, b.deck[0], b.colours.muted,
                                           [browse, id] { browse->selectAutoGroup(id); }, in));
  }
  scroll->finish();
  return scroll;
}

QWidget* buildAnalysisStrip(const CrateBuild& b, QWidget* parent) {
  KavrelController* controller = b.controller;
  const app::LibraryAnalysisService& analysis = controller->libraryAnalysis();
  if (!controller->isAnalyzingLibrary()) return nullptr;
  auto* strip = new QWidget(parent);
  strip->setObjectName(QStringLiteral("crate_analysis_strip"));
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // Created without a parent; addLayout below hands it to the strip's row.
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  const int done = analysis.analysisCompletedCount();
  const int total = analysis.analysisTotalCount();
  auto* text = new QLabel(strip);
  text->setObjectName(QStringLiteral("crate_analysis_text"));
  text->setFont(monoFont(8.5));
  // The title is filled in last, so a marker such as "%2" inside it stays as text and does not
  // swallow a number. Without a current title the line ends after the dot.
  const QString line = QStringLiteral("Analyzing %1/%2 · %3").arg(done).arg(total).arg(analysis.analysisCurrentTitle().value_or(QString()));
  // The visible text is cut to 600 pixels so that a long title cannot stretch the strip; the
  // tooltip keeps the whole line.
  text->setText(elided(text->font(), line, 600));
  text->setToolTip(line);
  QPalette pal = text->palette();
  pal.setColor(QPalette::WindowText, b.colours.muted);
  text->setPalette(pal);
  column->addWidget(text);
  auto* bar = new QProgressBar(strip);
  bar->setObjectName(QStringLiteral("crate_analysis_progress"));
  bar->setFixedHeight(3);
  bar->setTextVisible(false);
  // A range of 0 to 0 makes Qt show a busy bar. Taking this branch for a total below 1 also keeps
  // the division below away from zero.
  if (total < 1) bar->setRange(0, 0);
  else {
    bar->setRange(0, 1000);
    // Progress is in thousandths, rounded down: 37 of 150 is 0.2466, shown as 246. The clamp holds
    // the bar at 1000 should the completed count exceed the total.
    bar->setValue(int(std::clamp(double(done) / total, 0.0, 1.0) * 1000));
  }
  column->addWidget(bar);
  row->addLayout(column, 1);
  app::LibraryAnalysisService* service = &controller->libraryAnalysis();
  // The key, the glyph, the label and the action all come from this one reading, so they agree
  // with each other. The strip has to be built again to show a change between paused and running.
  const bool paused = analysis.isAnalysisPaused();
  row->addWidget(makeCrateActionPill(paused ? QStringLiteral("crate_analysis_resume") : QStringLiteral("crate_analysis_pause"),
                                     paused ? QStringLiteral("▶") : QStringLiteral("❚❚"), {}, paused ? QStringLiteral("Resume") : QStringLiteral("Pause"),
                                     b.colours.accent,
                                     [service, paused] {
                                       if (paused) service->resumeAnalysisQueue();
                                       else service->pauseAnalysisQueue();
                                     },
                                     strip));
  row->addWidget(makeCrateActionPill(QStringLiteral("crate_analysis_stop"), QStringLiteral("■"), {}, QStringLiteral("Stop"),
                                     b.colours.skip, [service] { service->cancelAnalysisQueue(); }, strip));
  return strip;
}

}  // namespace kavrel::widgets::library
