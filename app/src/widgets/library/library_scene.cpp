/*
 * Puts together top-level widgets that each carry a controller, its data and one piece of library
 * UI. Each builder makes a LibrarySceneRoot first, as the controller lives in it, then installs
 * the design and the theme, settles the library, and makes the content last, so that the content
 * starts from finished data. The content is kept in the root's `content`, by which the destructor
 * can take it down before the controller. Ratings, playlists and the inspector pick tracks by
 * their place in the generated list.
 */
#include "widgets/library/library_scene.h"

#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "shell/application_neighbours.h"
#include "crates/crate_curator_service.h"
#include "hardware/hardware_controller.h"
#include "library/catalog/track_metadata_store.h"
#include "library/view/library_view_state.h"
#include "widgets/library/crate_browser.h"
#include "widgets/library/track_inspector_panel.h"

namespace kavrel::widgets::library {

namespace {

// Each field comes from the index by remainders, so the list is the same at each run. Track 9 gets
// words[9] and words[28 % 10], "Orbit Pulse", by artists[3], at 118 + 63 % 20 = 121 BPM in key 10B
// and 200 + 333 % 220 = 313 s long. A changed formula or order changes what fillSceneLibrary and
// buildInspectorScene pick by index.
std::vector<app::KavrelTrack> sceneLibrary() {
  static const char* genres[] = {"House", "Techno", "Deep House", "Tech House", "Drum & Bass", "Disco"};
  static const char* artists[] = {"Kavrel", "Mira Sol", "Low Orbit", "Night Shift", "Sable", "Atlas Nine"};
  static const char* words[] = {"Midnight", "Circuit", "Velvet", "Signal", "Harbor", "Neon", "Drift", "Ember", "Pulse", "Orbit"};
  std::vector<app::KavrelTrack> out;
  for (int i = 0; i < 60; ++i) {
    app::KavrelTrack t;
    t.id = QStringLiteral("lib_%1").arg(i, 2, 10, QLatin1Char('0'));
    t.title = QStringLiteral("%1 %2").arg(QLatin1String(words[i % 10]), QLatin1String(words[(i * 3 + 1) % 10]));
    t.artist = QLatin1String(artists[i % 6]);
    t.genre = QLatin1String(genres[(i / 2) % 6]);
    t.bpm = 118 + (i * 7) % 20;
    t.camelotKey = QStringLiteral("%1%2").arg(1 + (i * 5) % 12).arg(i % 3 == 0 ? 'B' : 'A');
    t.keyConfidence = i % 9 == 4 ? 0.4 : 0.9;
    t.durationS = 200 + (i * 37) % 220;
    t.energy = 0.3 + (i % 7) * 0.1;
    t.isAnalyzed = i % 11 != 5;
    // Made from the generated title, ahead of the changes below: the path of track 1 still says
    // "Circuit Harbor".
    t.assetPath = QStringLiteral("/home/dj/Music/%1/%2 - %3.mp3").arg(t.genre, t.artist, t.title);
    t.addedEpochMs = 1700000000000LL + i * 60000LL;
    out.push_back(t);
  }
  out[1].title = QStringLiteral("Midnight Signal (Extended Mix)");
  out[2].title = QStringLiteral("Midnight Signal (Radio Edit)");
  out[2].artist = out[1].artist;
  out[3].title = QStringLiteral("Velvet Harbor (Sable Remix)");
  out[4].title = QStringLiteral("Snare Roll One Shot");
  out[4].libraryUse = app::LibraryUse::samples;
  out[4].sampleCategory = app::SampleCategory::fxOneShots;
  out[4].durationS = 4;
  out[5].assetPath = QStringLiteral("/media/dj/GIGDRIVE/Music/Night Shift - Ember Pulse.mp3");
  return out;
}

}  // namespace

// `home` is a member, so its folder is made before this body runs, and HOME is set before the
// controller exists. The controller comes last, as it takes over the finished options by move.
LibrarySceneRoot::LibrarySceneRoot(const QString& catalogPath) {
  // User data (ratings, crates) stays in the scene's own home folder.
  qputenv("HOME", home.path().toUtf8());
  app::KavrelControllerOptions options;
  options.neighbours = app::sceneNeighbours(false);
  if (!catalogPath.isEmpty()) {
    // The controller's own catalog reads the file.
    options.neighbours.persistedLibrary = nullptr;
    options.libraryCatalogPathOverride = catalogPath;
    options.crateDbPath = home.filePath(QStringLiteral("scene_library.db"));
  }
  options.bindings.simulatedEngine = true;
  options.autoStartTicker = false;
  options.autoDiscoverOnEmpty = false;
  options.dataFolder = home.path();
  options.musicDiscovery.home = home.path();
  options.musicDiscovery.volumes.mountInfoPath = home.filePath(QStringLiteral("no-mounts"));
  controller_ = std::make_unique<app::KavrelController>(std::move(options));
}

// The widgets go by hand because QWidget's own destructor deletes children only after
// `controller_` is gone, while they still refer to it. A deleted child leaves its parent, so none
// is deleted twice, and deleting a null `overlay` does nothing. The members then go in reverse
// order: the controller, then `home`.
LibrarySceneRoot::~LibrarySceneRoot() {
  delete overlay;
  delete content;
  controller_->dispose();
}

// replaceTracks comes first, as the later calls take tracks by index; the playlists name them by
// id, "lib_10" being index 10.
void fillSceneLibrary(app::KavrelController& c) {
  c.catalog().replaceTracks(sceneLibrary());
  c.catalog().replaceSavedPlaylists({{QStringLiteral("pl_warm"), QStringLiteral("Warm-up"), {QStringLiteral("lib_10"), QStringLiteral("lib_11")}},
                                     {QStringLiteral("pl_peak"), QStringLiteral("Peak Hour"), {QStringLiteral("lib_20")}}});
  app::TrackMetadataStore& store = c.catalog().metadata();
  const auto& tracks = c.catalog().tracks();
  store.setRating(tracks[6], 1);
  store.setRating(tracks[7], 5);
  store.setRating(tracks[8], 4);
  store.setNotes(tracks[9], QStringLiteral("Peak vocal — save for 1am"));
  app::CrateCuratorService& crates = app::CrateCuratorService::of(c);
  app::NewCrate crate;
  crate.initialTracks = {tracks[10], tracks[12]};
  crates.createCrate(QStringLiteral("Sunset Set"), crate);
}

bool isLibrarySceneForm(const QString& form) {
  return QStringList{"normal", "full", "samples", "empty", "compact"}.contains(form);
}

// `form` is not checked here: a name that no branch knows gives the same scene as "normal". The
// caller owns the returned root, which has no parent.
QWidget* buildLibraryScene(const design::KavrelPalette& palette, double scale, const QString& form,
                           const QString& catalogPath) {
  auto* root = new LibrarySceneRoot(catalogPath);
  root->setObjectName(QStringLiteral("library"));
  design::KavrelDesign::install(root, palette, scale);
  app::KavrelController& c = root->controller();
  c.setDaylightTheme(palette.id == design::KavrelThemeId::daylight);
  if (form != QLatin1String("empty") && catalogPath.isEmpty()) fillSceneLibrary(c);
  if (form == QLatin1String("full")) c.hardware().toggleLibraryExpanded();
  if (form == QLatin1String("samples")) c.hardware().setShowSamplesAndStems(true);
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(8, 8, 8, 8);
  root->content = new CrateBrowser(c, form == QLatin1String("compact"), root);
  layout->addWidget(root->content);
  c.clearStatusNotice();
  return root;
}

QWidget* buildInspectorScene(const design::KavrelPalette& palette, double scale) {
  auto* root = new LibrarySceneRoot();
  root->setObjectName(QStringLiteral("inspector"));
  design::KavrelDesign::install(root, palette, scale);
  app::KavrelController& c = root->controller();
  c.setDaylightTheme(palette.id == design::KavrelThemeId::daylight);
  fillSceneLibrary(c);
  // A copy: the sections go to the panel's track alone, and the catalog's track 9 stays without
  // them. OUTRO runs from 160 s to the track's end at 313 s.
  app::KavrelTrack track = c.catalog().tracks()[9];
  track.sections = {{QStringLiteral("INTRO"), 0, 32}, {QStringLiteral("BUILD"), 32, 64}, {QStringLiteral("DROP"), 64, 128},
                    {QStringLiteral("BREAKDOWN"), 128, 160}, {QStringLiteral("OUTRO"), 160, track.durationS}};
  c.catalog().metadata().setRating(track, 4);
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(24, 24, 24, 24);
  // The close function does nothing but must not be empty, as the panel makes its close button
  // only when it has one.
  auto* panel = new TrackInspectorPanel(c, track, [] {}, root);
  panel->setMaximumSize(420, 620);
  root->content = panel;
  layout->addWidget(panel);
  return root;
}

QWidget* buildFixtureLibraryScene(const design::KavrelPalette& palette, double scale, const QString& name,
                                  const std::function<QWidget*(app::KavrelController&, LibrarySceneRoot* root)>& make) {
  auto* root = new LibrarySceneRoot();
  root->setObjectName(name);
  design::KavrelDesign::install(root, palette, scale);
  app::KavrelController& c = root->controller();
  c.setDaylightTheme(palette.id == design::KavrelThemeId::daylight);
  fillSceneLibrary(c);
  // Cleared before `make` runs, so a notice raised by `make` itself stays in the scene.
  c.clearStatusNotice();
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  root->content = make(c, root);
  layout->addWidget(root->content);
  return root;
}

}  // namespace kavrel::widgets::library
