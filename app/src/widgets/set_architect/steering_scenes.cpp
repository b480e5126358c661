/*
 * Builds stand-alone widgets that each show one overlay above a controller already holding a
 * planned set. The three build functions share one path: a SteeringSceneRoot makes its own
 * controller, fills it with generated tracks and plans a set, then the builder opens the wanted
 * view on that controller and constructs the overlay last, on the same controller. The root owns
 * both controller and overlay. It has no parent, so whoever receives it must delete it.
 */
#include "widgets/set_architect/steering_scenes.h"

#include <QPainter>
#include <QResizeEvent>

#include <functional>
#include <memory>

#include "autodj/planned_set_port.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "widgets/modals/online_director_dialog.h"
#include "widgets/modals/sly_booth_popover.h"
#include "widgets/set_architect/set_architect_dialog.h"

namespace kavrel::widgets {

namespace {

// The scene's workspace stand-in: a planned set on the controller, the overlay filling it.
class SteeringSceneRoot final : public QWidget {
 public:
  SteeringSceneRoot(const QString& name, const design::KavrelPalette& palette, double scale) {
    setObjectName(name);
    design::KavrelDesign::install(this, palette, scale);
    app::KavrelControllerOptions options;
    options.neighbours.makePlannedSet = app::KavrelPlannedSetPort::factory();
    options.bindings.simulatedEngine = true;
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.smokeMode = true;
    controller = std::make_unique<app::KavrelController>(std::move(options));
    controller->setDaylightTheme(palette.id == design::KavrelThemeId::daylight);
    std::vector<app::KavrelTrack> library = steeringSceneLibrary(60);
    controller->catalog().replaceTracks(library);
    // front() needs at least one track, so the count passed to steeringSceneLibrary above must
    // stay over zero.
    controller->loadTrack(app::KavrelDeckId::a, library.front());
    controller->neighbours().startup->planFreshSet(true);
  }
  // The overlay was built on a reference to the controller, so it goes first. Left to QWidget's
  // child cleanup it would outlive the controller member, which is destroyed before the base
  // class.
  ~SteeringSceneRoot() override {
    delete overlay_;
    controller->dispose();
  }
  void setOverlay(QWidget* w) {
    overlay_ = w;
    overlay_->setGeometry(rect());
  }
  std::unique_ptr<app::KavrelController> controller;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), design::tokenColor(design::KavrelDesign::of(this).p().background));
  }
  void resizeEvent(QResizeEvent*) override {
    // A resize can arrive before setOverlay, while overlay_ is still null.
    if (overlay_) overlay_->setGeometry(rect());
  }

 private:
  QWidget* overlay_ = nullptr;
};

}  // namespace

std::vector<app::KavrelTrack> steeringSceneLibrary(int count) {
  static const char* const keys[] = {"8A", "9A", "9B", "10A", "3B", "4A", "11B", "12A"};
  std::vector<app::KavrelTrack> out;
  // Everything derives from n, so the same count gives the same library. For n = 19: House (19 % 3
  // is 1), 119 BPM, key 10A (19 % 8 is 3), 259 seconds, energy 0.49.
  for (int n = 0; n < count; ++n) {
    app::KavrelTrack t;
    t.id = QStringLiteral("t%1").arg(n);
    t.title = QStringLiteral("Night Drive %1").arg(n + 1);
    t.artist = QStringLiteral("Kavrel Artist %1").arg(n % 37 + 1);
    t.genre = n % 3 ? QStringLiteral("House") : QStringLiteral("Tech House");
    t.bpm = 118 + n % 18;
    t.camelotKey = QString::fromLatin1(keys[n % 8]);
    t.durationS = 240 + n % 120;
    t.energy = 0.3 + (n % 60) / 100.0;
    t.isAnalyzed = true;
    t.keyConfidence = 0.9;
    t.assetPath = QStringLiteral("/music/song%1.flac").arg(n);
    out.push_back(t);
  }
  return out;
}

// Only the tab title is lowercased, so name must be lower case already: "Night" gives -1.
int architectSceneTab(const QString& name) {
  for (int i = 0; i < 5; ++i)
    if (SetArchitectDialog::tabTitle(i).toLower() == name) return i;
  return -1;
}

QWidget* buildArchitectScene(const design::KavrelPalette& palette, double scale, int tab) {
  auto* root = new SteeringSceneRoot(QStringLiteral("architect"), palette, scale);
  root->controller->openSetArchitect(tab);
  root->setOverlay(new SetArchitectDialog(*root->controller, root));
  return root;
}

QWidget* buildDirectorScene(const design::KavrelPalette& palette, double scale) {
  auto* root = new SteeringSceneRoot(QStringLiteral("director"), palette, scale);
  app::KavrelController& c = *root->controller;
  c.toggleOnlineDirector();
  c.toggleOnlineDirector();
  c.openOnlineDirectorDialog();
  root->setOverlay(new OnlineDirectorDialog(c, root));
  return root;
}

QWidget* buildSlyScene(const design::KavrelPalette& palette, double scale) {
  auto* root = new SteeringSceneRoot(QStringLiteral("sly"), palette, scale);
  root->controller->toggleSlyPopover();
  root->setOverlay(new SlyBoothPopover(*root->controller, root));
  return root;
}

}  // namespace kavrel::widgets
