/*
 * Builds two dialogs over a filled library so that each can be shown as a fixed scene. Both
 * builders start from makeRoot, which installs the palette, sets the controller's theme to match
 * and fills the library, and only then create their dialog, because the discovery dialog reads the
 * controller as it is constructed. The caller gets the root, and the dialogs are created over it.
 */
#include "widgets/library_dialogs/discovery_crate_scenes.h"

#include <QPainter>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "widgets/library/library_scene.h"
#include "widgets/library_dialogs/crate_studio_dialog.h"
#include "widgets/library_dialogs/music_discovery_dialog.h"

namespace kavrel::widgets::library {

namespace {

// The window behind the dialogs: the design's background.
class DialogSceneRoot final : public LibrarySceneRoot {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), design::tokenColor(design::KavrelDesign::of(this).p().background));
  }
};

DialogSceneRoot* makeRoot(const QString& name, const design::KavrelPalette& palette, double scale) {
  auto* root = new DialogSceneRoot;
  root->setObjectName(name);
  design::KavrelDesign::install(root, palette, scale);
  app::KavrelController& c = root->controller();
  // The discovery dialog takes its colours from this flag and not from the installed palette, so
  // the two must agree.
  c.setDaylightTheme(palette.id == design::KavrelThemeId::daylight);
  fillSceneLibrary(c);
  return root;
}

}  // namespace

QWidget* buildDiscoveryScene(const design::KavrelPalette& palette, double scale) {
  DialogSceneRoot* root = makeRoot(QStringLiteral("discovery"), palette, scale);
  app::KavrelController& c = root->controller();
  // Set before the dialog is made, so that its first build already lists the folder among the
  // sources.
  c.catalog().replaceWatchedFolders({QStringLiteral("/home/dj/Music/House")});
  c.openMusicDiscoveryDialog();
  root->content = new MusicDiscoveryDialog(c, root);
  c.clearStatusNotice();
  return root;
}

QWidget* buildCrateStudioScene(const design::KavrelPalette& palette, double scale, int tab) {
  DialogSceneRoot* root = makeRoot(QStringLiteral("crateStudio"), palette, scale);
  app::KavrelController& c = root->controller();
  // A child of the root: it goes with the root's widgets.
  (void)AiCrateAssistantDialog::show(root, c, tab);
  c.clearStatusNotice();
  return root;
}

}  // namespace kavrel::widgets::library
