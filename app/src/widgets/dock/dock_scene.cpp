/*
 * Builds a dock widget around its own controller with a simulated engine, filled with fixed sample
 * data so that the scene can be rendered without a real library. The root widget owns the
 * controller and the dock. The builder first sets theme, tab and sampler state, then adds the data
 * the chosen tab needs, and creates the dock last, on top of a controller that is already filled.
 */
#include "widgets/dock/dock_scene.h"

#include <QPainter>
#include <QVBoxLayout>

#include <array>
#include <memory>
#include <tuple>

#include "autodj/planned_set_port.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "shell/application_neighbours.h"
#include "director/ai_action_director.h"
#include "widgets/dock/performance_dock.h"
#include "widgets/now_next/scene_mix.h"

namespace kavrel::widgets {

namespace {

// Compares the name with each tab's own name, case included; an unknown name gives an empty
// result, which the callers use as a check or replace with a default.
std::optional<app::KavrelDockTab> dockTabNamed(const QString& name) {
  for (app::KavrelDockTab tab : PerformanceDock::kTabs)
    if (app::dockTabName(tab) == name) return tab;
  return std::nullopt;
}

// A fixed crossfade over 32 beats: the outgoing track holds full gain up to beat 8 while the
// incoming one rises to 0.35. At beat 16 they stand at 0.85 and 0.8, and at beat 32 at 0 and 1.
QVariantMap sceneTransitionPlan() {
  auto lane = [](std::initializer_list<std::pair<double, double>> points) {
    QVariantList keys;
    for (const auto& [beat, gain] : points)
      keys.append(QVariantMap{{QStringLiteral("beat"), beat}, {QStringLiteral("gain"), gain}});
    return keys;
  };
  return {{QStringLiteral("ok"), true},
          {QStringLiteral("outgoingKeys"), lane({{0, 1}, {8, 1}, {16, 0.85}, {24, 0.4}, {32, 0}})},
          {QStringLiteral("incomingKeys"), lane({{0, 0}, {8, 0.35}, {16, 0.8}, {24, 1}, {32, 1}})}};
}

class DockSceneRoot : public QWidget {
 public:
  DockSceneRoot() {
    app::KavrelControllerOptions options;
    options.neighbours = app::sceneNeighbours(true);
    options.bindings.simulatedEngine = true;
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    // The simulated engine has no measured track facts to plan with: a typical EQ swap stands in.
    options.transitionPlanner = [](const QVariantMap&) { return sceneTransitionPlan(); };
    // The planned queue is the controller's own, planned by the engine's set planner.
    options.setPlanPort = std::make_shared<app::NativeSetPlanPort>();
    controller = std::make_unique<app::KavrelController>(std::move(options));
  }
  ~DockSceneRoot() override {
    // The dock holds a reference to the controller, so it must go first. Left to the base class
    // destructor, it would be deleted after the controller member is already gone. Deleting it
    // here also takes it out of the root's child list, so it is not deleted twice.
    delete dock;
    controller->dispose();
  }

  std::unique_ptr<app::KavrelController> controller;
  PerformanceDock* dock = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), design::tokenColor(design::KavrelDesign::of(this).p().background));
  }
};

// A set planned by the controller's set planner from a small library on an energy arc, for the
// auto-DJ tab's cards and spark line (the same seed gives the same set every time).
void planSceneSet(app::KavrelController& c) {
  static const char* const titles[] = {"Low Sun Dub",   "Glass Harbour", "Night Engine", "Copper Lights", "Afterglow Loop",
                                       "Salt Flats",    "Blue Hour",     "Iron Garden",  "Soft Machine",  "Tidal Bloom",
                                       "Paper Kites",   "Neon Chapel",   "Warm Static",  "Orbit Lane",    "Velvet Run",
                                       "Dust Choir",    "Second Sun",    "Quiet Riot",   "Lantern Drive", "Cold Fire"};
  static const char* const artists[] = {"Mara Veil", "Oto Lane", "Kessa", "Ruel & Ines", "Tomas Ode"};
  static const char* const keys[] = {"8A", "9A", "9B", "10B", "10A", "11A", "7A", "8B"};
  std::vector<app::KavrelTrack> library;
  // The bound matches the 20 titles; a higher one would read past that array, while artists and
  // keys wrap round by remainder.
  for (int i = 0; i < 20; ++i) {
    app::KavrelTrack t;
    t.id = QStringLiteral("scene_%1").arg(i + 1);
    t.title = QString::fromUtf8(titles[i]);
    t.artist = QString::fromUtf8(artists[i % 5]);
    t.genre = i % 2 ? QStringLiteral("Tech House") : QStringLiteral("Melodic House & Techno");
    // The factor 7 shares no divisor with 10, so tempos jump about but cover 120 to 129 evenly:
    // tracks 0, 1, 2 and 3 get 120, 127, 124 and 121.
    t.bpm = 120 + (i * 7) % 10;
    t.camelotKey = QString::fromLatin1(keys[i % 8]);
    t.durationS = 300 + 12 * (i % 6);
    // Multiplying by 3 modulo 20 gives each step from 0 to 19 once, spread over 0.4 to 0.9. Track
    // 13 gives 39 % 20 = 19 and so 0.9; track 7 gives 1 and so about 0.43.
    t.energy = 0.4 + 0.5 * ((i * 3) % 20) / 19.0;
    t.isAnalyzed = true;
    t.keyConfidence = 0.9;
    t.assetPath = QStringLiteral("/music/scene/%1.flac").arg(t.id);
    library.push_back(std::move(t));
  }
  // The library and the seed have to be in place before the set is planned from them.
  c.catalog().replaceTracks(library);
  c.setPlanner().seed = 7;
  c.neighbours().startup->planFreshSet(false);
}

}  // namespace

bool isDockSceneTab(const QString& tab) { return dockTabNamed(tab).has_value(); }

QWidget* buildDockScene(const design::KavrelPalette& palette, double scale, const QString& tab, bool mixing,
                        bool harmonized) {
  auto* root = new DockSceneRoot();
  root->setObjectName(QStringLiteral("dock"));
  // The design is installed on the root, where paintEvent looks up its background colour.
  design::KavrelDesign::install(root, palette, scale);
  app::KavrelController& c = *root->controller;
  // The controller has a daylight flag of its own, set from the palette so that both agree.
  c.setDaylightTheme(palette.id == design::KavrelThemeId::daylight);
  // An unknown name opens the auto-DJ tab, but the blocks below test the name itself and so add no
  // sample data for it.
  c.setActiveDockTab(dockTabNamed(tab).value_or(app::KavrelDockTab::autoDj));
  // A little life in the sampler: 64 pads on page 2 and the air horn just fired.
  c.setSamplerBankMode(app::KavrelSamplerBankMode::pads64);
  c.setActivePadPage(1);
  c.triggerSamplerPad(1);
  // The NEXT tab ranks a small crate against deck A's track, under the board strip.
  const bool next = tab == app::dockTabName(app::KavrelDockTab::next);
  if (next) {
    struct Pick {
      const char* id;
      const char* title;
      double bpm;
      const char* key;
      const char* genre;
    };
    const Pick picks[] = {{"p0", "Night Drive", 124, "8A", "Tech House"},   {"p1", "Solar Lines", 124.5, "8A", "Melodic Techno"},
                          {"p2", "Harbour Lights", 125.8, "9A", "Deep House"}, {"p3", "Paper Moons", 123, "7A", "Afro House"},
                          {"p4", "Lowland", 127.5, "8B", "Tech House"},       {"p5", "Undertow", 0, "8A", "Ambient"}};
    std::vector<app::KavrelTrack> library;
    for (const Pick& p : picks) {
      app::KavrelTrack t;
      t.id = QString::fromLatin1(p.id);
      t.title = QString::fromUtf8(p.title);
      t.assetPath = QStringLiteral("/music/") + t.id + QStringLiteral(".wav");
      t.durationS = 300;
      t.bpm = p.bpm;
      t.camelotKey = QString::fromLatin1(p.key);
      t.genre = QString::fromUtf8(p.genre);
      library.push_back(t);
    }
    c.catalog().replaceTracks(library);
    c.catalog().setCatalogRating(QStringLiteral("p3"), 4);
    // The crate's first track goes on deck A, so the others are ranked against 124 BPM in 8A. The
    // crate holds near tempos and keys as well as one entry with a tempo of 0.
    c.loadTrack(app::KavrelDeckId::a, library.front());
    c.setNextPicksFilters(16.0, false);
  }
  if (tab == QLatin1String("autoDj")) {
    planSceneSet(c);
    // The set starts on deck A with its opener and mixes into the next slot.
    if (mixing) {
      // Playback needs the set planned just above, and the mix needs the set playing, so the three
      // calls keep this order.
      c.playOrResumeSet();
      runSceneMix(c);
    }
  }
  // The timeline: five planned tracks and the plan of the next transition.
  if (tab == QLatin1String("timeline")) {
    const std::array<std::tuple<const char*, const char*, double>, 5> planned{
        {{"Midnight Circuit", "8A", 124}, {"Solar Drift", "9A", 125}, {"Velvet Room", "9B", 126},
         {"Afterglow Run", "10A", 126}, {"Neon Tide", "11A", 128}}};
    for (std::size_t i = 0; i < planned.size(); ++i) {
      app::KavrelTrack t;
      t.id = QStringLiteral("scene_%1").arg(i + 1);
      t.title = QString::fromUtf8(std::get<0>(planned[i]));
      t.camelotKey = QString::fromLatin1(std::get<1>(planned[i]));
      t.bpm = std::get<2>(planned[i]);
      t.durationS = 360;
      // Slots are inserted at rising indexes 0 to 4, so each one goes directly behind the previous
      // one.
      c.neighbours().autoDj->insertPlannedSlot(static_cast<int>(i), t);
    }
    if (harmonized) c.harmonizeTimelineArrangement();
    // Computed after the optional reordering, so that the plan belongs to the tracks that end up
    // next to each other.
    c.recomputeTransitionPlan();
  }
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  // The root is the dock's parent, and the pointer is also kept so that the root's destructor can
  // delete the dock ahead of the controller.
  root->dock = new PerformanceDock(c, false, root);
  layout->addWidget(root->dock);
  // The strip belongs to the dock and not to the controller's state, so it can be opened only once
  // the dock exists.
  if (next) root->dock->toggleBoardStrip();
  // The root has no parent, so the caller owns it; deleting it also takes down the dock and the
  // controller.
  return root;
}

}  // namespace kavrel::widgets
