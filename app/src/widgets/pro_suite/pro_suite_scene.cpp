/*
 * Builds a self-contained window with the suite open, over a controller that belongs to the
 * window. The root widget redirects HOME to a temporary folder for as long as it lives, and its
 * destructor undoes the set-up in reverse. The builder loads deck A, feeds one telemetry frame,
 * and opens the dialog last so that it finds this state in place.
 */
#include "widgets/pro_suite/pro_suite_scene.h"

#include <QPainter>
#include <QTemporaryDir>

#include <memory>

#include "controller/kavrel_controller.h"
#include "shell/application_neighbours.h"
#include "crates/tools/pro_library_edit_service.h"
#include "director/ai_action_director.h"
#include "widgets/deck/deck_services.h"
#include "widgets/pro_suite/pro_dj_suite_dialog.h"
#include "widgets/workspace/workspace_services.h"
#include "widgets/deck/deck_scene.h"

namespace kavrel::widgets {

namespace {

class SuiteSceneRoot : public QWidget {
 public:
  // HOME must point to the temporary folder before the controller is made. It is a setting of the
  // whole process, so other code sees it too while the scene lives.
  SuiteSceneRoot() : oldHome_(qgetenv("HOME")) {
    // The services read and write their files under the scene's own home folder.
    qputenv("HOME", home_.path().toUtf8());
    app::KavrelControllerOptions options;
    options.neighbours = app::sceneNeighbours(false);
    options.bindings.simulatedEngine = true;
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.dataFolder = home_.path();
    controller = std::make_unique<app::KavrelController>(std::move(options));
  }
  ~SuiteSceneRoot() override {
    // The dialogs refer to the controller, so they go first; left to ~QWidget they would be
    // deleted after it.
    qDeleteAll(findChildren<ProDjSuiteDialog*>(QString(), Qt::FindDirectChildrenOnly));
    controller->dispose();
    controller.reset();
    // A null array means HOME was not set at all, which differs from set but empty.
    if (oldHome_.isNull()) qunsetenv("HOME");
    else qputenv("HOME", oldHome_);
  }
  std::unique_ptr<app::KavrelController> controller;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), design::tokenColor(design::KavrelDesign::of(this).p().background));
  }

 private:
  QByteArray oldHome_;
  QTemporaryDir home_;
};

}  // namespace

// Returned by reference so a caller can pick the tab; the choice counts when set before the scene
// is built.
int& proSuiteSceneTab() {
  static int tab = 0;
  return tab;
}

QWidget* buildProSuiteScene(const design::KavrelPalette& palette, double scale) {
  auto* root = new SuiteSceneRoot();
  root->setObjectName(QStringLiteral("suite"));
  design::KavrelDesign::install(root, palette, scale);
  app::KavrelController& c = *root->controller;
  c.setDaylightTheme(palette.id == design::KavrelThemeId::daylight);
  app::KavrelTrack a = sceneDemoTrack();
  c.loadTrack(app::KavrelDeckId::a, a);
  app::TelemetryFrame frame;
  frame.sequence = 1;
  frame.decks[0].loaded = true;
  frame.decks[0].playheadS = 83.4;
  frame.decks[0].durationS = 312;
  frame.decks[0].bpm = 124;
  frame.decks[0].tempoRatio = 1;
  c.mirrorTelemetry(frame);
  c.clearStatusNotice();
  // Lighting frames of the scene go to this machine only (the service's default broadcasts); set
  // without saving, so the scene leaves the user's settings file alone.
  app::ProLibraryEditService::of(c).dmxTargetHost = QStringLiteral("127.0.0.1");
  ProDjSuiteDialog::open(root, c, proSuiteSceneTab());
  return root;
}

}  // namespace kavrel::widgets
