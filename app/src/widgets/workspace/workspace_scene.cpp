/*
 * Builds ready-made scenes around a controller of their own. sceneRootWithDecks makes the root
 * widget with its controller, installs the design and loads two decks; buildWorkspaceScene then
 * puts the whole workspace into it, and buildLayoutScene one layout chosen by mode. State goes
 * into the controller before a view is constructed, so each view starts from the finished state.
 * The caller gets a root without a parent and has to delete it or give it one.
 */
#include "widgets/workspace/workspace_scene.h"

#include <QVBoxLayout>
#include <memory>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "shell/application_neighbours.h"
#include "autodj/planned_set_port.h"
#include "widgets/layouts/ai_studio_layout.h"
#include "widgets/layouts/pro_booth_layout.h"
#include "widgets/layouts/stage_layout.h"
#include "widgets/layouts/touch_layout.h"
#include "director/ai_action_director.h"
#include "widgets/deck/deck_services.h"
#include "widgets/workspace/kavrel_workspace.h"
#include "widgets/workspace/workspace_services.h"
#include "widgets/deck/deck_scene.h"

namespace kavrel::widgets {

namespace {

class WorkspaceSceneRoot : public QWidget {
 public:
  // With `plannedSet` the planned queue is the controller's own, as the application builds it.
  explicit WorkspaceSceneRoot(bool plannedSet) {
    app::KavrelControllerOptions options;
    options.neighbours = app::sceneNeighbours(plannedSet);
    options.bindings.simulatedEngine = true;
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    controller = std::make_unique<app::KavrelController>(std::move(options));
  }
  ~WorkspaceSceneRoot() override {
    // Members are destroyed before the QWidget base deletes its children, so the workspace, built
    // on a reference to the controller, is deleted by hand while the controller still exists.
    delete workspace;
    controller->dispose();
  }
  std::unique_ptr<app::KavrelController> controller;
  KavrelWorkspace* workspace = nullptr;
};

}  // namespace

namespace {

WorkspaceSceneRoot* sceneRootWithDecks(const design::KavrelPalette& palette, double scale, bool plannedSet = false) {
  auto* root = new WorkspaceSceneRoot(plannedSet);
  // Installed before any child exists, since a view may look its design up through its parent
  // while it is being constructed.
  design::KavrelDesign::install(root, palette, scale);
  app::KavrelController& c = *root->controller;
  // The controller keeps a daylight flag of its own; taking it from the palette's id keeps the two
  // in agreement.
  c.setDaylightTheme(palette.id == design::KavrelThemeId::daylight);
  loadWorkspaceSceneDecks(c);
  return root;
}

}  // namespace

void loadWorkspaceSceneDecks(app::KavrelController& c) {
  app::KavrelTrack a = sceneDemoTrack();
  a.cuePointsS = {16, 48, 96, 160};
  // A copy, so whatever is not overwritten below is the same as on deck A; the id of its own keeps
  // the two tracks apart.
  app::KavrelTrack b = a;
  b.id = QStringLiteral("scene_b");
  b.title = QStringLiteral("Low Orbit");
  b.durationS = 280;
  b.bpm = 126;
  b.cuePointsS = {8};
  c.loadTrack(app::KavrelDeckId::a, a);
  c.loadTrack(app::KavrelDeckId::b, b);
  // Index 0 is deck A and index 1 deck B, whose duration and tempo repeat those of its track. A's
  // playhead at 83.4 s falls between its cues at 48 and 96, B's at 12 s just after its only cue at
  // 8.
  app::TelemetryFrame frame;
  frame.sequence = 1;
  frame.decks[0].loaded = true;
  frame.decks[0].playing = true;
  frame.decks[0].playheadS = 83.4;
  frame.decks[0].durationS = 312;
  frame.decks[0].bpm = 124;
  frame.decks[0].tempoRatio = 1;
  frame.decks[1].loaded = true;
  frame.decks[1].playheadS = 12;
  frame.decks[1].durationS = 280;
  frame.decks[1].bpm = 126;
  frame.decks[1].tempoRatio = 1;
  c.mirrorTelemetry(frame);
  // Cleared last, so that no notice left by the calls above stays in the scene.
  c.clearStatusNotice();
}

QWidget* buildWorkspaceScene(const design::KavrelPalette& palette, double scale) {
  WorkspaceSceneRoot* root = sceneRootWithDecks(palette, scale);
  root->setObjectName(QStringLiteral("workspace"));
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  root->workspace = new KavrelWorkspace(*root->controller, root);
  layout->addWidget(root->workspace);
  return root;
}

// Exact, case-sensitive names. The list has to keep step with buildLayoutScene, which does not
// reject an unknown mode but shows the pro booth for it.
bool isLayoutSceneMode(const QString& mode) {
  return mode == QLatin1String("proBooth") || mode == QLatin1String("stems") || mode == QLatin1String("stage") ||
         mode == QLatin1String("touch") || mode == QLatin1String("touchCompact") || mode == QLatin1String("aiStudio") ||
         mode == QLatin1String("aiStudioMashup");
}

QWidget* buildLayoutScene(const design::KavrelPalette& palette, double scale, const QString& mode, int decks) {
  // The prefix covers aiStudio and aiStudioMashup; both need the planned queue that is filled
  // below.
  WorkspaceSceneRoot* root = sceneRootWithDecks(palette, scale, mode.startsWith(QLatin1String("aiStudio")));
  root->setObjectName(QStringLiteral("layout"));
  app::KavrelController& c = *root->controller;
  // Only 4 turns four decks on; any other number turns them off.
  c.setFourDeckMode(decks == 4);
  // This flag is all that sets stems apart from proBooth: both end in the same ProBoothLayout.
  c.setSeparateStemsMode(mode == QLatin1String("stems"));
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  QWidget* view = nullptr;
  if (mode.startsWith(QLatin1String("aiStudio"))) {
    // A planned set of six analysed tracks, also the library; the mashup shot loads a template.
    static const char* const titles[] = {"Sunset Ritual", "Kora Lines", "Amber Coast", "Night Bloom", "Peak Signal", "Glass Horizon"};
    static const char* const keys[] = {"8A", "9A", "9B", "10B", "4A", "11A"};
    std::vector<app::KavrelTrack> set;
    for (int i = 0; i < 6; ++i) {
      app::KavrelTrack t;
      t.id = QStringLiteral("studio_%1").arg(i + 1);
      t.title = QString::fromUtf8(titles[i]);
      t.artist = i % 2 ? QStringLiteral("Oto Lane") : QStringLiteral("Mara Veil");
      // Gives 118, 120, 122, 124, 132 and 128: the fifth track is lifted by 6 and so is the
      // fastest.
      t.bpm = 118 + 2 * i + (i == 4 ? 6 : 0);
      t.camelotKey = QString::fromLatin1(keys[i]);
      // Lengths run from 280 to 380 s and energies from 0.45 to 0.85 over the six tracks.
      t.durationS = 280 + 20 * i;
      t.energy = 0.45 + 0.08 * i;
      t.isAnalyzed = true;
      set.push_back(std::move(t));
    }
    std::vector<app::KavrelPlannedSlot> queue;
    for (const app::KavrelTrack& t : set) {
      app::KavrelPlannedSlot slot;
      // Copied rather than moved, because the same set becomes the library afterwards.
      slot.track = t;
      slot.slotId = t.id;
      queue.push_back(std::move(slot));
    }
    c.neighbours().autoDj->replacePlannedSlots(queue);
    c.catalog().replaceTracks(set);
    if (mode == QLatin1String("aiStudioMashup"))
      app::StudioMashupService::of(c).loadStarterMashupExample(QStringLiteral("first_dance"));
    view = new AiStudioLayout(c, root);
  } else if (mode == QLatin1String("stage")) view = new StageLayout(c, root);
  else if (mode == QLatin1String("touch")) view = new TouchLayout(c, true, root);
  else if (mode == QLatin1String("touchCompact")) {
    // The compact form as it opens: the focused deck alone, its drawer open.
    if (c.state().mobileDualDeckView) c.toggleMobileDualDeckView();
    // The call above is a toggle, so it depends on its state check: with the dual view already off
    // it would turn it on.
    view = new TouchLayout(c, false, root);
  }
  else view = new ProBoothLayout(c, root);
  layout->addWidget(view);
  return root;
}

}  // namespace kavrel::widgets
