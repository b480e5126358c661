/*
 * Sets up the grid editor and the scratch pads as standalone scenes, each on a root widget that
 * owns its own controller. A builder creates the root, which installs the design and loads the
 * demo track, then brings the controller into the wanted state and only then creates the overlay.
 * The overlay works on the root's controller, so teardown runs in the reverse order.
 */
#include "widgets/modals/modal_scenes.h"

#include <QPainter>
#include <QResizeEvent>

#include <cmath>
#include <memory>

#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"
#include "performance/pro_dj_deck_fx_port.h"
#include "widgets/deck/deck_scene.h"
#include "widgets/modals/grid_editor_dialog.h"
#include "widgets/modals/scratch_pads_popover.h"

namespace kavrel::widgets {

namespace {

// The scene's workspace stand-in: the overlay fills it.
class ModalSceneRoot : public DeckToolsSceneRoot {
 public:
  using DeckToolsSceneRoot::DeckToolsSceneRoot;
  // Runs before the base destructor disposes of the controller. Left to QWidget's own child
  // cleanup, the overlay would outlive the controller it refers to.
  ~ModalSceneRoot() override { delete overlay; }
  void setOverlay(QWidget* w) {
    overlay = w;
    overlay->setGeometry(rect());
  }
  QWidget* overlay = nullptr;

 protected:
  void resizeEvent(QResizeEvent*) override {
    // A resize can arrive before setOverlay, hence the null check.
    if (overlay) overlay->setGeometry(rect());
  }
};

}  // namespace

DeckToolsSceneRoot::DeckToolsSceneRoot(const QString& name, const design::KavrelPalette& palette, double scale) {
  setObjectName(name);
  design::KavrelDesign::install(this, palette, scale);
  app::KavrelControllerOptions options;
  options.neighbours.director = nullptr;
  options.neighbours.makeDirector = app::AiActionDirector::factory(app::AiActionDirector::isolatedOptions());
  options.neighbours.makeDeckFx = app::ProDjDeckFxServicePort::factory();
  options.bindings.simulatedEngine = true;
  options.autoStartTicker = false;
  options.autoDiscoverOnEmpty = false;
  controller = std::make_unique<app::KavrelController>(std::move(options));
  // Keeps the controller's daylight flag in step with the installed palette, since overlays can
  // take their colours from either.
  controller->setDaylightTheme(palette.id == design::KavrelThemeId::daylight);
  controller->loadTrack(app::KavrelDeckId::a, sceneDemoTrack());
}

// Disposes while the controller is still whole; the unique_ptr frees it afterwards.
DeckToolsSceneRoot::~DeckToolsSceneRoot() { controller->dispose(); }

void DeckToolsSceneRoot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), design::tokenColor(design::KavrelDesign::of(this).p().background));
}

QWidget* buildGridScene(const design::KavrelPalette& palette, double scale) {
  auto* root = new ModalSceneRoot(QStringLiteral("grid"), palette, scale);
  root->controller->openGridEditor(app::KavrelDeckId::a);
  root->setOverlay(new GridEditorDialog(*root->controller, root));
  return root;
}

QWidget* buildScratchScene(const design::KavrelPalette& palette, double scale, int decks) {
  auto* root = new ModalSceneRoot(QStringLiteral("scratch"), palette, scale);
  app::KavrelController& c = *root->controller;
  // Any count other than 4 turns four-deck mode off.
  c.setFourDeckMode(decks == 4);
  // A captured loop on deck A, as a capture would leave it; the other decks show the hint.
  std::vector<double> wave;
  // The product of sine and cosine stays within ±1, so the samples lie between 0.05 and 0.95,
  // starting at 0.5. The formula is fixed, so each run draws the same wave.
  for (int i = 0; i < 96; ++i) wave.push_back(0.5 + 0.45 * std::sin(i * 0.37) * std::cos(i * 0.11));
  c.deckForServices(app::KavrelDeckId::a).scratchWaveform = std::move(wave);
  c.toggleScratchPopover();
  root->setOverlay(new ScratchPadsPopover(c, root));
  return root;
}

}  // namespace kavrel::widgets
