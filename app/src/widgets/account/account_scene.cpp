/*
 * Builds the sign-in screen or the profile dialog inside a root widget that owns the controller
 * behind it. sceneRoot prepares the root, its design and the controller's theme first, and the
 * builder then creates the view on top and records it in the root for teardown.
 */
#include "widgets/account/account_scene.h"

#include <QVBoxLayout>

#include <memory>

#include "controller/kavrel_controller.h"
#include "shell/application_neighbours.h"
#include "widgets/account/auth_gate_screen.h"
#include "widgets/account/onboarding_profile_dialog.h"

namespace kavrel::widgets {

namespace {

class AccountSceneRoot : public QWidget {
 public:
  AccountSceneRoot() {
    app::KavrelControllerOptions options;
    options.neighbours = app::sceneNeighbours(false);
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.smokeMode = true;
    // The simulated back end never plays to a device (nor to a JACK server another run started).
    options.bindings.simulatedEngine = true;
    options.accountConfig = app::AccountConfig{};
    controller = std::make_unique<app::KavrelController>(std::move(options));
  }
  // The view goes first because it works on the controller by reference. Left to QWidget's own
  // child cleanup, it would outlive the controller, since members are destroyed before the base
  // class.
  ~AccountSceneRoot() override {
    delete view;
    controller->dispose();
  }
  std::unique_ptr<app::KavrelController> controller;
  QWidget* view = nullptr;
};

AccountSceneRoot* sceneRoot(const char* name, const design::KavrelPalette& palette, double scale) {
  auto* root = new AccountSceneRoot();
  root->setObjectName(QString::fromLatin1(name));
  design::KavrelDesign::install(root, palette, scale);
  // The screens take their colours from the controller, so its theme flag has to agree with the
  // installed palette before a view is built.
  root->controller->setDaylightTheme(palette.id == design::KavrelThemeId::daylight);
  return root;
}

}  // namespace

bool isAuthSceneTab(const QString& tab) {
  return tab == QLatin1String("signIn") || tab == QLatin1String("createAccount") || tab == QLatin1String("emailCode");
}

QWidget* buildAuthScene(const design::KavrelPalette& palette, double scale, const QString& tab) {
  AccountSceneRoot* root = sceneRoot("auth", palette, scale);
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* screen = new AuthGateScreen(*root->controller, root);
  // A name other than the two tested here falls back to the sign-in tab; isAuthSceneTab is the
  // check for callers.
  screen->selectTab(tab == QLatin1String("createAccount") ? AuthGateScreen::Tab::createAccount
                    : tab == QLatin1String("emailCode")   ? AuthGateScreen::Tab::emailCode
                                                          : AuthGateScreen::Tab::signIn);
  layout->addWidget(screen);
  root->view = screen;
  return root;
}

QWidget* buildProfileScene(const design::KavrelPalette& palette, double scale) {
  AccountSceneRoot* root = sceneRoot("profile", palette, scale);
  QPalette pal = root->palette();
  pal.setColor(QPalette::Window, design::tokenColor(palette.background));
  root->setPalette(pal);
  // A plain child widget does not fill its background by default, so the palette colour set above
  // needs this to show.
  root->setAutoFillBackground(true);
  auto* dialog = new OnboardingProfileDialog(*root->controller, root);
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(dialog);
  root->view = dialog;
  return root;
}

}  // namespace kavrel::widgets
