/*
 * Builds the whole navigation column in one constructor. It reads the build's snapshot and the
 * live filter, crate, playlist and hardware state, and turns each way of narrowing the library
 * into a NavRow, which navRow() makes into a painted, pressable plate. A press changes only that
 * outside state, never the row itself: highlights, counts and the toggle direction are fixed when
 * the row is made. The column must therefore be built again after a change for the rows to show
 * it. Press handlers hold copies of ids and pointers to the controller's objects, never references
 * to the build, because they run after the constructor has returned.
 */
#include "widgets/library/genre_drive_sidebar.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <cstdlib>
#include <functional>
#include <optional>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "controller/library_maintenance_service.h"
#include "crates/crate_curator_service.h"
#include "design/kavrel_design.h"
#include "hardware/hardware_controller.h"
#include "library/library_enums.h"
#include "library/view/library_view_state.h"
#include "theme/camelot_wheel.h"
#include "widgets/library/crate_browser.h"
#include "widgets/library/library_kit.h"
#include "widgets/library_dialogs/crate_studio_dialog.h"

namespace kavrel::widgets::library {

using app::KavrelController;
using app::LibraryUse;

namespace {

// Everything one row shows and does. navRow() copies it whole into the paint function, so a NavRow
// may be a temporary.
struct NavRow {
  QString icon;
  QString label;
  int count = 0;
  bool active = false;
  QColor accent;
  std::function<void()> onPressed;
  // A valid colour puts a dot where the icon would be. A default QColor is invalid, so rows that
  // leave this out or pass {} draw their icon.
  QColor dotColor{};
  // Pixels by which the row's left edge moves in. The right edge stays put, so the counts of
  // indented and plain rows line up.
  int leftIndent = 0;
  QString key;
};

// Makes a fixed 22 pixel row as wide as the column. The count goes into the semantic label too,
// since the painted text is not a widget of its own.
PaintedPlate* navRow(const NavRow& r, const LibraryColours& c, bool daylight, QWidget* parent) {
  auto* plate = new PaintedPlate(r.key, QStringLiteral("%1 (%2)").arg(r.label).arg(r.count), r.onPressed, parent);
  plate->setHint(QSize(100, 22));
  plate->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  plate->setFixedHeight(22);
  plate->setSelectedState(r.active);
  // Row, colours and theme are captured by value: painting happens long after the caller's row and
  // build have gone.
  plate->setPainter([r, c, daylight](QPainter& p, const QRectF& box, const design::PressVisual& v) {
    // One pixel is left free above and below, so the fills of two neighbouring rows do not touch.
    const QRectF area = box.adjusted(r.leftIndent, 1, 0, -1);
    // The active look comes before hover, so pointing at the active row does not change it.
    if (r.active) {
      p.setPen(QPen(alpha(r.accent, 0.7), 1));
      p.setBrush(alpha(r.accent, daylight ? 0.14 : 0.18));
      p.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    } else if (v.hovered || v.pressed) {
      p.setPen(Qt::NoPen);
      p.setBrush(alpha(c.muted, 0.1));
      p.drawRoundedRect(area, 5, 5);
    }
    double x = area.left() + 6;
    if (r.dotColor.isValid()) {
      p.setPen(Qt::NoPen);
      p.setBrush(r.dotColor);
      p.drawEllipse(QPointF(x + 4, area.center().y()), 3.5, 3.5);
    } else {
      p.setPen(r.active ? r.accent : c.muted);
      p.setFont(sansFont(9, QFont::Bold));
      p.drawText(QRectF(x, area.top(), 10, area.height()), Qt::AlignCenter, r.icon);
    }
    // Dot and icon take the same 14 pixels, so labels start 20 pixels from the row's left edge in
    // both cases.
    x += 14;
    const QFont countFont = monoFont(8, QFont::Bold);
    const QString count = QString::number(r.count);
    // The count is measured first and the label gets what remains. With a count 20 pixels wide,
    // countW is 26: the label ends 26 pixels before the right edge and the number fills the span
    // from 24 to 4 pixels before it, which leaves a gap of 2 between them.
    const double countW = QFontMetricsF(countFont).horizontalAdvance(count) + 6;
    const QFont labelFont = sansFont(9, r.active ? QFont::Bold : QFont::Normal);
    p.setFont(labelFont);
    p.setPen(r.active ? c.text : alpha(c.text, 0.8));
    const QRectF labelRect(x, area.top(), area.right() - countW - x, area.height());
    // In a very narrow row labelRect has a negative width; elided() takes that as zero.
    p.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter, elided(labelFont, r.label, labelRect.width()));
    p.setFont(countFont);
    p.setPen(r.active ? r.accent : c.muted);
    p.drawText(QRectF(area.right() - countW, area.top(), countW - 4, area.height()), Qt::AlignRight | Qt::AlignVCenter, count);
  });
  return plate;
}

QLabel* header(const QString& text, QColor colour, QWidget* parent) {
  QLabel* label = makeLabel(text, monoFont(7.5, QFont::ExtraBold), colour, parent);
  label->setContentsMargins(4, 6, 0, 1);
  return label;
}

}  // namespace

// Sections are appended in the order they appear on screen, so moving a block here moves it in the
// column.
GenreDriveSidebar::GenreDriveSidebar(const CrateBuild& b, QWidget* parent) : QScrollArea(parent) {
  setObjectName(QStringLiteral("genre_sidebar"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The column follows the width of the viewport. With the horizontal bar off, a child that
  // demanded more width would be cut off at the right with no way to scroll to it.
  setWidgetResizable(true);
  auto* in = new QWidget;
  auto* column = new QVBoxLayout(in);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(1);

  KavrelController* controller = b.controller;
  app::LibraryViewState* view = &controller->libraryView();
  app::LibraryBrowseState* browse = &controller->libraryBrowse();
  app::HardwareController* hw = &controller->hardware();
  app::CrateCuratorService* crates = &app::CrateCuratorService::of(*controller);
  const app::LibraryViewSnapshot& s = *b.snapshot;
  // Stands in when the snapshot has no counts, so the sections below need no null check. It is a
  // local that counts may refer to, so no press handler may keep a reference to counts.
  const app::LibraryCounts empty;
  const app::LibraryCounts& counts = s.counts ? *s.counts : empty;
  const LibraryColours& c = b.colours;
  const QColor playAccent = b.deck[0], samplesAccent = b.deck[2], crateAccent = c.accent, remixAccent = b.deck[1];
  // Captures by reference, which holds only because it is called within this constructor and is
  // never stored.
  auto add = [&](const NavRow& r) { column->addWidget(navRow(r, c, b.daylight, in)); };
  // Samples mode goes off before a row of the song library acts.
  auto songsFirst = [hw](std::function<void()> then) {
    // The returned handler owns the wrapped action. The mode is switched off first, so the action
    // already runs with the song library showing, and the setter is skipped when the mode is off.
    return [hw, then = std::move(then)] {
      if (hw->showSamplesAndStems()) hw->setShowSamplesAndStems(false);
      then();
    };
  };
  const bool samplesMode = b.samples;
  const auto& use = view->selectedLibraryUseFilter();

  // The row for all tracks lights up only when none of these is set. One genre, an open crate or
  // samples mode is enough to turn it off.
  const bool allActive = !use && !view->selectedGenreFilter() && !view->selectedDrivePath() && !view->selectedCamelotKeyFilter() &&
                         !view->selectedBpmZoneFilter() && !view->selectedEnergyTierFilter() && !view->filterRemixesOnly() &&
                         !samplesMode && !crates->activeCrateId() && !browse->selectedSourcePlaylistId();
  // The open crate and the source playlist are held by other objects than the view state, so each
  // is cleared by its own call besides the quick filters.
  add({QStringLiteral("♫"), QStringLiteral("All Playable Tracks"), s.songCount, allActive, playAccent,
       [view, crates, browse, hw] {
         view->clearQuickFilters();
         crates->selectActiveCrate(std::nullopt);
         browse->selectSourcePlaylist(std::nullopt);
         if (hw->showSamplesAndStems()) hw->setShowSamplesAndStems(false);
       },
       {}, 0, QStringLiteral("genre_sidebar_all")});

  const std::vector<app::DjCrate> all = crates->crates();
  column->addWidget(header(QStringLiteral("MY CRATES (%1)").arg(all.size()), crateAccent, in));
  // The two studio buttons sit on a line of their own: the column is too narrow for both beside
  // the header.
  auto* crateHeader = new QWidget(in);
  auto* crateRow = new QHBoxLayout(crateHeader);
  crateRow->setContentsMargins(4, 0, 0, 2);
  crateRow->setSpacing(3);
  // Turns null when the column is destroyed, so a handler that runs after that opens no dialog
  // instead of using a dead parent.
  QPointer<QWidget> anchor = in;
  // Makes a press handler that opens the studio dialog on the given tab: 1 for the new crate
  // button, 0 for the suggestions.
  auto studio = [anchor, controller](int tab) {
    return [anchor, controller, tab] {
      if (anchor) (void)AiCrateAssistantDialog::show(anchor, *controller, tab);
    };
  };
  auto* newCrate = makeCrateActionPill(QStringLiteral("sidebar_new_crate_btn"), {}, QStringLiteral("+ New"), {}, crateAccent, studio(1), crateHeader);
  newCrate->setSemanticLabel(QStringLiteral("Create New Crate"));
  crateRow->addWidget(newCrate);
  auto* suggest = makeCrateActionPill(QStringLiteral("sidebar_ai_crates_btn"), {}, QStringLiteral("AI Suggest"), {}, crateAccent, studio(0), crateHeader);
  suggest->setSemanticLabel(QStringLiteral("AI Suggest Crates"));
  crateRow->addWidget(suggest);
  crateRow->addStretch(1);
  column->addWidget(crateHeader);
  const auto& crateColours = design::KavrelDesign::of(this).p().waveform.stemColors;
  for (const app::DjCrate& crate : all) {
    // Any slot number maps to one of six colours: 8 gives 2 and -1 gives 1. The sign is dropped
    // before the remainder, as a negative one would turn into a huge index in the cast to size_t.
    const QColor colour = design::tokenColor(crateColours[std::size_t(std::abs(crate.colorSlot) % 6)]);
    const QString id = crate.id;
    // An optional without a value equals no string, so with no crate open every crate row stays
    // unlit.
    const bool active = crates->activeCrateId() == id;
    // The crate service counts over the whole catalog here; the number does not come from the
    // snapshot. Pressing the open crate closes it, going by the active flag as it was at build
    // time.
    add({{}, crate.name, crates->countTracksInCrate(id, controller->catalog().tracks()), active, colour,
         songsFirst([crates, id, active] { crates->selectActiveCrate(active ? std::nullopt : std::optional<QString>(id)); }), colour,
         0, QStringLiteral("sidebar_crate_") + id});
  }
  app::LibraryMaintenanceService* upkeep = &controller->libraryMaintenance();
  // Read once, so the button's text and its enabled state agree. While a run is under way the
  // button is disabled and cannot start a second one.
  const bool organizing = upkeep->isReorganizing();
  auto* reorganize = makeCrateActionPill(QStringLiteral("sidebar_reorganize_library_btn"), QStringLiteral("↻"),
                                         organizing ? QStringLiteral("Organizing...") : QStringLiteral("Re-Organize Genres & Samples"), {},
                                         c.muted, [upkeep] { upkeep->reorganizeAndMigrateLibrary(false); }, in);
  reorganize->setSemanticLabel(QStringLiteral("Re-Organize Library (Genres & Samples)"));
  reorganize->setPlateEnabled(!organizing);
  // The rows take the column's width; the button's long text must not widen it.
  reorganize->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  column->addWidget(reorganize);

  column->addWidget(header(QStringLiteral("PLAY (%1)").arg(s.playUseCount), playAccent, in));
  // Lit only for play use without a genre or the remix filter, because those two light rows of
  // their own below.
  add({QStringLiteral("▶"), QStringLiteral("Play"), s.playUseCount,
       use == LibraryUse::play && !view->selectedGenreFilter() && !view->filterRemixesOnly(), playAccent,
       songsFirst([view] {
         view->setSelectedGenreFilter(std::nullopt);
         view->setSelectedLibraryUse(LibraryUse::play);
       }),
       {}, 0, QStringLiteral("sidebar_play_all")});
  if (counts.remixCount > 0) {
    const bool remixes = view->filterRemixesOnly();
    // Pressing toggles the remix filter but stays in play use either way: when it is on, the
    // handler passes false, otherwise true. The genre is cleared in both cases.
    add({QStringLiteral("⇄"), QStringLiteral("Remixes"), counts.remixCount, remixes, remixAccent, songsFirst([view, remixes] {
           view->setSelectedGenreFilter(std::nullopt);
           view->setSelectedLibraryUse(LibraryUse::play, !remixes);
         }),
         {}, 8, QStringLiteral("sidebar_play_remixes")});
  }
  for (const auto& [genre, count] : counts.genreCounts) {
    const QString g = genre;
    // Compared without regard to case, so a filter set as "house" still lights the row "House".
    // The filter is tested for a value before it is read.
    const bool active = view->selectedGenreFilter() && view->selectedGenreFilter()->toLower() == g.toLower();
    add({QStringLiteral("▤"), g, count, active, playAccent,
         songsFirst([view, g, active] { view->setSelectedGenreFilter(active ? std::nullopt : std::optional<QString>(g)); }), {}, 8,
         QStringLiteral("genre_sidebar_") + g});
  }
  // This section and the next one are left out, header included, when their count is zero.
  if (s.myMusicCount > 0) {
    column->addWidget(header(QStringLiteral("MY MUSIC"), playAccent, in));
    add({QStringLiteral("★"), QStringLiteral("My Productions"), s.myMusicCount, use == LibraryUse::myMusic, playAccent,
         songsFirst([view] { view->setSelectedLibraryUse(LibraryUse::myMusic); }), {}, 0, QStringLiteral("sidebar_my_music")});
  }
  if (s.remixSourceCount > 0) {
    column->addWidget(header(QStringLiteral("REMIX SOURCE"), remixAccent, in));
    add({QStringLiteral("≣"), QStringLiteral("Remix Source"), s.remixSourceCount, use == LibraryUse::remixSource, remixAccent,
         songsFirst([view] { view->setSelectedLibraryUse(LibraryUse::remixSource); }), {}, 0, QStringLiteral("sidebar_remix_source")});
  }
  column->addWidget(header(QStringLiteral("SAMPLES (%1)").arg(s.sampleCount), samplesAccent, in));
  // Lit by the samples use or by samples mode, but only while no category is chosen, since a
  // category has its own row. The handler is not wrapped in songsFirst, which would switch off the
  // very mode it turns on.
  add({QStringLiteral("▦"), QStringLiteral("All Samples & Tools"), s.sampleCount,
       (use == LibraryUse::samples || samplesMode) && !view->selectedSampleCategory(), samplesAccent,
       [view, hw] {
         view->setSelectedLibraryUse(LibraryUse::samples);
         hw->setShowSamplesAndStems(true);
       },
       {}, 0, QStringLiteral("sidebar_samples_all")});
  for (const auto& [category, count] : counts.sampleCategoryCounts) {
    // The list can hold categories without samples; they get no row.
    if (count <= 0) continue;
    const app::SampleCategory cat = category;
    QString label = app::displayLabel(cat);
    // Cuts the prefix the section header already gives, so a label such as "Samples · Loops" is
    // shown as "Loops".
    label.replace(label.indexOf(QStringLiteral("Samples · ")), QStringLiteral("Samples · ").size(), QString());
    add({QStringLiteral("≋"), label, count, use == LibraryUse::samples && view->selectedSampleCategory() == cat, samplesAccent,
         [view, hw, cat] {
           // The category is sent whether or not it is already chosen, so unlike a genre row this
           // one does not clear itself at a second press.
           view->setSelectedLibraryUse(LibraryUse::samples, false, cat);
           hw->setShowSamplesAndStems(true);
         },
         {}, 8, QStringLiteral("sidebar_sample_") + app::enumName(cat)});
  }
  // Shared by the key, tempo and energy sections. It captures by reference and is called only
  // below, while each row's handler takes its own copies of the setter, the value and the active
  // flag.
  auto filterRows = [&](const char* title, const app::CountList& list, const char* keyPrefix, const QString& icon,
                        const std::optional<QString>& current, const QString& suffix, bool keyDots,
                        std::function<void(std::optional<QString>)> set) {
    if (list.empty()) return;
    column->addWidget(header(QString::fromLatin1(title), c.accent, in));
    for (const auto& [value, count] : list) {
      const QString v = value;
      const bool active = current == v;
      // Key rows take their wheel colour as both dot and accent. The other lists pass an invalid
      // colour, which makes navRow() draw the icon.
      const QColor dot = keyDots ? theme::CamelotWheel::colorFor(v, b.daylight) : QColor();
      // The suffix belongs to the shown label only. A zone "120-125" reads "120-125 BPM", while
      // the filter and the row's key get the bare value.
      add({icon, v + suffix, count, active, keyDots ? dot : c.accent,
           [set, v, active] { set(active ? std::nullopt : std::optional<QString>(v)); }, dot, 0,
           QString::fromLatin1(keyPrefix) + v});
    }
  };
  filterRows("CAMELOT KEYS", counts.keyCounts, "sidebar_key_", {}, view->selectedCamelotKeyFilter(), {}, true,
             [view](std::optional<QString> k) { view->setSelectedCamelotKeyFilter(k); });
  filterRows("BPM ZONES", counts.bpmZoneCounts, "sidebar_bpm_", QStringLiteral("⏱"), view->selectedBpmZoneFilter(), QStringLiteral(" BPM"),
             false, [view](std::optional<QString> z) { view->setSelectedBpmZoneFilter(z); });
  filterRows("ENERGY TIERS", counts.energyTierCounts, "sidebar_energy_", QStringLiteral("ϟ"), view->selectedEnergyTierFilter(), {},
             false, [view](std::optional<QString> t) { view->setSelectedEnergyTierFilter(t); });
  if (!b.volumes.empty()) {
    column->addWidget(header(QStringLiteral("EXTERNAL DRIVES"), c.accent, in));
    for (const app::ExternalMusicVolume& volume : b.volumes) {
      const QString path = volume.path;
      const int count = b.countOnDrive(path);
      const bool active = view->selectedDrivePath() == path;
      // The count is captured because it decides what a press does.
      add({QStringLiteral("⏏"), volume.name, count, active, c.accent,
           [controller, view, path, count, active] {
             // A drive with no known tracks is searched rather than filtered, as the filter would
             // show an empty table. With count 0 and no discovery running, a press starts one for
             // this path and leaves the filter alone. With count 0 during a discovery, or with
             // count 12, it toggles the filter.
             if (count == 0 && !controller->isDiscoveringMusic()) {
               (void)controller->discoverAllUserMusic(true, {path}, false);
               return;
             }
             view->setSelectedDrivePath(active ? std::nullopt : std::optional<QString>(path));
           },
           {}, 0, QStringLiteral("sidebar_drive_") + volume.name});
    }
  }
  const auto& playlists = controller->catalog().savedPlaylists();
  if (!playlists.empty()) {
    column->addWidget(header(QStringLiteral("PLAYLISTS"), c.accent, in));
    for (const app::KavrelSavedPlaylist& playlist : playlists) {
      const QString id = playlist.id;
      const bool active = browse->selectedSourcePlaylistId() == id;
      // The number is that of the ids stored in the playlist; they are not looked up in the
      // catalog.
      add({QStringLiteral("☰"), playlist.name, int(playlist.trackIds.size()), active, c.accent,
           [browse, id, active] { browse->selectSourcePlaylist(active ? std::nullopt : std::optional<QString>(id)); }, {}, 0,
           QStringLiteral("sidebar_playlist_") + id});
    }
  }
  // Takes up the spare height when the rows are shorter than the viewport, so they stay packed at
  // the top.
  column->addStretch(1);
  // Comes last, once the layout is in place. From here the scroll area owns the column and,
  // through it, the rows.
  setWidget(in);
}

}  // namespace kavrel::widgets::library
