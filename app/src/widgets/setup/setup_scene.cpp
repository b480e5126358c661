#include "widgets/setup/setup_scene.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "controller/kavrel_controller.h"
#include "shell/application_neighbours.h"
#include "hardware/ble_midi_controller.h"
#include "shell/method_channel.h"
#include "widgets/onboarding/onboarding_wizard_screen.h"
#include "widgets/setup/bluetooth_controller_dialog.h"
#include "widgets/setup/club_visualizer.h"
#include "widgets/setup/dual_screen_dialog.h"
#include "widgets/setup/midi_learn_dialog.h"
#include "widgets/workspace/kavrel_workspace.h"
#include "widgets/workspace/workspace_scene.h"
#include "widgets/workspace/workspace_services.h"

namespace kavrel::widgets {

namespace {

// A controller with its own services (the engine's simulated back end, no account server, the
// settings in a temporary folder).
class SetupSceneRoot : public QWidget {
 public:
  SetupSceneRoot(const char* name, const design::KavrelPalette& palette, double scale) {
    setObjectName(QString::fromLatin1(name));
    app::KavrelControllerOptions options;
    options.neighbours = app::sceneNeighbours(false);
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.smokeMode = true;
    // The simulated back end never plays to a device (nor to a JACK server another run started).
    options.bindings.simulatedEngine = true;
    options.accountConfig = app::AccountConfig{};
    controller = std::make_unique<app::KavrelController>(std::move(options));
    controller->neighbours().settings->set(QStringLiteral("app.stageName"), QStringLiteral("Resident DJ"));
    design::KavrelDesign::install(this, palette, scale);
    controller->setDaylightTheme(palette.id == design::KavrelThemeId::daylight);
    QPalette pal = this->palette();
    pal.setColor(QPalette::Window, design::tokenColor(palette.background));
    setPalette(pal);
    setAutoFillBackground(true);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
  }
  ~SetupSceneRoot() override {
    delete view;
    delete backdrop;
    ble.reset();
    controller->dispose();
  }
  void place(QWidget* w) {
    view = w;
    layout_->addWidget(w);
  }

  std::unique_ptr<app::KavrelController> controller;
  std::unique_ptr<app::KavrelChannels> channels;
  std::unique_ptr<app::BleMidiController> ble;
  QWidget* view = nullptr;
  // What stands behind `view` (the booth behind a dialog), gone after it.
  QWidget* backdrop = nullptr;

 private:
  QVBoxLayout* layout_ = nullptr;
};

app::KavrelTrack sceneTrack(const char* id, const char* artist, const char* title, int lyricWords) {
  app::KavrelTrack t;
  t.id = QString::fromLatin1(id);
  t.artist = QString::fromLatin1(artist);
  t.title = QString::fromLatin1(title);
  t.bpm = 124;
  t.camelotKey = QStringLiteral("08A");
  t.durationS = 240;
  t.assetPath = QStringLiteral("/music/") + t.id + QStringLiteral(".wav");
  static const char* const words[] = {"lights", "down", "hands", "up", "we", "move", "as", "one", "under", "the", "night", "sky"};
  for (int i = 0; i < lyricWords; ++i) t.timedLyrics.push_back({QString::fromLatin1(words[i % 12]), i * 0.5, i * 0.5 + 0.4});
  return t;
}

}  // namespace

SetupSceneOptions& setupSceneOptions() {
  static SetupSceneOptions options;
  return options;
}

QWidget* buildWizardScene(const design::KavrelPalette& palette, double scale) {
  auto* root = new SetupSceneRoot("wizard", palette, scale);
  auto* wizard = new OnboardingWizardScreen(*root->controller, root);
  wizard->setStep(setupSceneOptions().step);
  root->place(wizard);
  return root;
}

QWidget* buildBluetoothScene(const design::KavrelPalette& palette, double scale) {
  auto* root = new SetupSceneRoot("bluetooth", palette, scale);
  if (setupSceneOptions().form == QLatin1String("devices")) {
    // A runner that answers the scan with three peripherals, one of them connected.
    root->channels = std::make_unique<app::KavrelChannels>();
    root->channels->setHandler(QString::fromLatin1(app::kKavrelBleMidiChannel),
                               [](const QString& method, const QVariant&, app::KavrelMethodReply reply) {
                                 if (method != QLatin1String("startScan")) return reply(app::KavrelMethodResult::success(true));
                                 auto dev = [](const char* id, const char* name, int rssi, bool connected, bool connecting) {
                                   return QVariantMap{{"id", id}, {"name", name}, {"rssi", rssi}, {"connected", connected},
                                                      {"connecting", connecting}};
                                 };
                                 reply(app::KavrelMethodResult::success(QVariantMap{
                                     {"bluetoothState", "poweredOn"},
                                     {"scanning", true},
                                     {"devices", QVariantList{dev("flx4", "DDJ-FLX4", -48, true, false),
                                                              dev("keys", "BLE Keys", -61, false, true),
                                                              dev("pad", "Pad Controller", -77, false, false)}},
                                     {"connectedIds", QVariantList{"flx4"}}}));
                               });
  }
  root->ble = std::make_unique<app::BleMidiController>(root->channels.get());
  // The booth as the top bar's Bluetooth key leaves it, and the dialog over it as that key opens it.
  loadWorkspaceSceneDecks(*root->controller);
  root->place(new KavrelWorkspace(*root->controller, root));
  root->backdrop = root->view;
  auto* dialog = new BluetoothControllerDialog(*root->controller, *root->ble, root->controller->hardware(), root);
  dialog->show();
  root->view = dialog;
  return root;
}

QWidget* buildMidiLearnScene(const design::KavrelPalette& palette, double scale) {
  auto* root = new SetupSceneRoot("midilearn", palette, scale);
  app::KavrelController& c = *root->controller;
  c.openMidiLearn();
  const QString form = setupSceneOptions().form;
  if (form == QLatin1String("learning") || form == QLatin1String("conflict")) c.startMidiLearn(QStringLiteral("Filter A"));
  if (form == QLatin1String("conflict")) c.bindMidiLearn(QStringLiteral("Filter A"), false);
  root->place(new MidiLearnDialog(c, root));
  return root;
}

QWidget* buildDualScreenScene(const design::KavrelPalette& palette, double scale) {
  auto* root = new SetupSceneRoot("dualscreen", palette, scale);
  app::KavrelController& c = *root->controller;
  const SetupSceneOptions& o = setupSceneOptions();
  c.setDualScreenMode(o.mode);
  c.setVisualizerScene(app::kVisualizerScenes[std::clamp(o.sceneIndex, 0, 4)]);
  if (!c.state().dualScreenOn) c.toggleDualScreen();
  if (o.partyTv) workspaceServicesOf(c).setPartyTvMode(true);
  c.loadTrack(app::KavrelDeckId::a, sceneTrack("a", "Nova Drift", "Midnight Circuit", 20));
  c.loadTrack(app::KavrelDeckId::b, sceneTrack("b", "Kavrel Crew", "Second Wind", 0));
  const QString shader = o.noShader ? QStringLiteral("/nonexistent/club_visualizer.frag") : QString();
  root->place(new DualScreenDialog(c, root, shader));
  return root;
}

void settleDualScreenScene(QWidget* root) {
  auto* scene = static_cast<SetupSceneRoot*>(root);
  auto* dialog = static_cast<DualScreenDialog*>(scene->view);
  // Give the program its turn to load and the surface its first frames.
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 400) {
    scene->controller->frameTicks().set(scene->controller->frameTicks().value() + 1);
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  (void)dialog;
}

int dumpVisualizerFrames(QWidget* root, const QString& path, int frames, double bpm, QTextStream& out) {
  auto* scene = static_cast<SetupSceneRoot*>(root);
  auto* dialog = static_cast<DualScreenDialog*>(scene->view);
  VisualizerShaderSurface* surface = dialog->canvas()->surface();
  if (surface == nullptr || surface->program() == nullptr) return 3;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
  QSize size;
  for (int i = 0; i < frames; ++i) {
    const double clock = i / 60.0;
    const double beats = clock * bpm / 60.0;
    const double beatPhase = beats - std::floor(beats);
    const int bar = static_cast<int>(std::floor(beats / 4.0));
    surface->uniformHook = [=](VisualizerUniforms& u) {
      u[2] = static_cast<float>(clock);
      u[3] = static_cast<float>(beatPhase);
      u[4] = static_cast<float>(std::clamp(((bar % 4) + beatPhase) / 4.0, 0.0, 1.0));
      u[5] = 1.0f;
      u[6] = 1.0f;
      u[7] = 1.0f;
      u[8] = 1.0f;
    };
    const QImage frame = surface->grabFramebuffer().convertToFormat(QImage::Format_RGBA8888);
    size = frame.size();
    for (int y = 0; y < frame.height(); ++y)
      file.write(reinterpret_cast<const char*>(frame.constScanLine(y)), static_cast<qint64>(frame.width()) * 4);
  }
  surface->uniformHook = {};
  out << "frames " << size.width() << ' ' << size.height() << ' ' << frames << '\n';
  return 0;
}

}  // namespace kavrel::widgets
