// Renders a named UI scene to a PNG file:
//   kavrel-uishot SCENE [--theme obsidian|daylight] [--scale S] [--size WxH] -o FILE.png [--probes | --probes-file FILE]
//   The mixer, deck and stage scenes take --decks 2|4 (two-deck or four-deck mode).
//   The mixer scene takes --director: its AI action director holds deck A's fader and EQ and the
//   crossfader. The deck scene takes --action: the director performs deck A's bass swap.
//   The dock scene takes --tab autoDj|next|timeline|sampler|mic; with --mixing its auto-DJ tab, and
//   the now/next strip ("nownext"), show the auto-DJ's mix at 42 %; with --harmonized its timeline
//   tab shows the planned tracks after the engine's harmonizer put them in order. With --probes,
//   a control's accessible description follows its rectangle as "detail KEY TEXT". The auth
//   scene (the sign-in screen) --tab signIn|createAccount|emailCode. "profile" is the account and
//   profile dialog.
//   "library" is the library pane over a fixed library with --form normal|full|samples|empty|compact
//   (--catalog PATH: the library of that catalog file instead);
//   "discovery" is the music discovery layer and "crateStudio" the crate studio at --tab 0|1,
//   both over that library;
//   "inspector" the track inspector's dialog panel.
//   "export" is the studio export dialog on --target NAME (audio, video, playlist, rekordbox,
//   serato, clubUsb, mixcloud, ableton or backup) over the AI studio; "clubUsb" the club USB sheet, "recovery" the
//   recording recovery dialog over two interrupted takes and "streaming" the streaming hub, each
//   over the fixed library.
//   The section scene takes --name studio|remixLab|vocalBooth|settings.
//   "wizard" is the first-run wizard at --step 0..4; "bluetooth" the pairing dialog with
//   --form none|devices; "midilearn" the MIDI learn overlay with --form idle|learning|conflict;
//   "dualscreen" the dual-screen panel with --mode visualizer|karaoke|video, --scene-index 0..4,
//   --partytv (the party TV overlay) and --no-shader (the ring fallback). With --dump-frames N
//   (and --bpm B) the dual-screen scene writes N frames of its shader, 1/60 s of clock apart, as
//   RGBA bytes to the -o file and prints "frames W H N".
//   "lane" is deck A's AI actions lane under the intensity bar, with --popover the second
//   marker's details pinned;
//   "copilot" is the co-pilot pane with --mode manual|coPilot|fullAi and "camelot" the Camelot
//   wheel key filter (08A, harmonic), both with decks A and B loaded from a 40-track library;
//   "grid" is the grid editor on deck A; "scratch" the scratch pads (--decks 2|4) with a captured
//   loop on deck A.
//   "architect" is the set architect at --tab night|journey|music|performance|review, "director"
//   the director log and "sly" the sly booth, each over a planned set of a generated library.
//   "suite" is the pro DJ suite open at --tab 0..7 over a controller on the simulated engine with
//   deck A loaded and the lighting host 127.0.0.1.
//                 [--form missing|mismatch|noOutput|telemetryLost]
// "workspace" is the workspace at --size over a controller on the simulated engine with two decks
// loaded; "layout" is one performance layout alone over the same controller, chosen by --mode
// proBooth|stems|stage|touch|touchCompact|aiStudio|aiStudioMashup (the mashup canvas with a template
// loaded), with --decks 2|4. "root" is the root view over a controller on the simulated engine; "unavailable" is the
// engine-unavailable screen in the form given by --form.
// With --probes it prints one line per named control shown: "probe NAME X Y W H" (plate rectangles
// in image pixels), so that tests can look at the pixels of each control.

#include <QApplication>
#include <QCommandLineParser>
#include <QImage>
#include <QPixmap>
#include <QFile>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include "design/chip_scene.h"
#include "design/font_licence.h"
#include "design/k_buttons.h"
#include "design/k_segmented.h"
#include "design/kit_scene.h"
#include "controller/kavrel_controller.h"
#include "shell/engine_unavailable_screen.h"
#include "shell/kavrel_app.h"
#include "theme/kavrel_theme.h"
#include "widgets/account/account_scene.h"
#include "widgets/ai_actions/ai_actions_scene.h"
#include "widgets/copilot/copilot_scene.h"
#include "widgets/deck/deck_scene.h"
#include "widgets/dock/dock_scene.h"
#include "widgets/library/library_scene.h"
#include "widgets/library_dialogs/library_dialog_scenes.h"
#include "widgets/library_dialogs/studio_export_spec.h"
#include "widgets/library_dialogs/discovery_crate_scenes.h"
#include "state/event_wait.h"
#include "widgets/mixer/mixer_scene.h"
#include "widgets/modals/modal_scenes.h"
#include "widgets/set_architect/steering_scenes.h"
#include "widgets/now_next/now_next_scene.h"
#include "widgets/pro_suite/pro_suite_scene.h"
#include "widgets/sections/section_scene.h"
#include "widgets/setup/setup_scene.h"
#include "widgets/workspace/kavrel_workspace.h"
#include "widgets/workspace/workspace_scene.h"

#include <QElapsedTimer>
#include <QWindow>
#include <QVBoxLayout>
#include <memory>
#include "widgets/waveform/stage_scene.h"
#include "widgets/waveform/waveform_gl_surface.h"

using namespace kavrel::design;

namespace {

// Deck count of the mixer and stage scenes (--decks).
int sceneDecks = 2;
// --director of the mixer scene.
bool g_mixerDirector = false;
// Width of the deck scene (--size).
int sceneWidth = 320;
// --tab of the crate studio scene.
int g_crateStudioTab = 0;
// --tab of the set architect scene.
int g_architectTab = 0;
// --action of the deck scene.
bool g_deckAction = false;
// --tab of the dock scene.
QString g_dockTab = QStringLiteral("autoDj");
// --mixing of the dock and now/next scenes.
bool g_mixing = false;
// --harmonized of the dock scene.
bool g_harmonized = false;
// --form of the "library" scene.
QString g_libraryForm = QStringLiteral("normal");
// --catalog of the "library" scene: a catalog file to show instead of the fixed library.
QString g_libraryCatalog;
// --target of the "export" scene.
QString g_exportTarget = QStringLiteral("audio");
// --form of the "unavailable" scene.
QString g_unavailableForm = QStringLiteral("noOutput");
// --popover of the "lane" scene.
bool g_lanePopover = false;
// --mode of the "layout" scene.
QString g_layoutMode = QStringLiteral("proBooth");
// --mode of the "copilot" scene.
QString g_copilotMode = QStringLiteral("coPilot");
// --name of the "section" scene.
QString g_sectionName = QStringLiteral("studio");

kavrel::app::EngineStatus statusForForm(const QString& form) {
  using namespace kavrel::app;
  if (form == QLatin1String("missing"))
    return EngineLibraryMissing{{QStringLiteral("/opt/kavreldj/bin/lib/libkavrel_engine.so")}};
  if (form == QLatin1String("mismatch")) return EngineSymbolMissing{QStringLiteral("kavrel_engine_poll_telemetry")};
  if (form == QLatin1String("telemetryLost")) return EngineTelemetryLost{30};
  return EngineStartFailed{-5};
}

QWidget* buildUnavailableScene(const KavrelPalette& palette, double scale) {
  auto* host = new QWidget;
  host->setObjectName(QStringLiteral("unavailable"));
  KavrelDesign::install(host, palette, scale);
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new kavrel::app::EngineUnavailableScreen(statusForForm(g_unavailableForm), false, [] {}, [] {}, host));
  return host;
}

// An engine session that starts at once and answers every poll with a new frame, so that the
// root view passes the start surface to the root screen without an audio device.
class SimulatedSessionPort final : public kavrel::app::EngineSessionPort {
 public:
  kavrel::app::EngineStartResult initializeSession() override { return {0, std::nullopt}; }
  std::shared_ptr<const kavrel::app::TelemetryFrame> poll() override {
    auto frame = std::make_shared<kavrel::app::TelemetryFrame>();
    frame->sequence = ++sequence_;
    return frame;
  }
  QList<kavrel::app::AudioDeviceSummary> listAudioDevices() override { return {}; }
  int selectOutputDevice(const QString&) override { return 0; }
  std::optional<int> restartAudioEngine() override { return 0; }
  bool isStopped() override { return false; }
  std::set<kavrel::app::EngineCap> probeCapabilities() override { return {kavrel::app::EngineCap::core}; }

 private:
  std::uint64_t sequence_ = 0;
};

// The root view and its controller; the view goes first.
class RootScene : public QWidget {
 public:
  RootScene(const KavrelPalette& palette, double scale) {
    setObjectName(QStringLiteral("root"));
    kavrel::app::KavrelControllerOptions options;
    options.smokeMode = true;  // no sign-in screen: the workspace shows
    options.bindings.simulatedEngine = true;
    options.sessionPort = [](std::shared_ptr<kavrel::app::KavrelBindings>) {
      return std::make_unique<SimulatedSessionPort>();
    };
    controller_ = std::make_unique<kavrel::app::KavrelController>(std::move(options));
    controller_->setDaylightTheme(palette.id == KavrelThemeId::daylight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    app_ = new kavrel::app::KavrelApp(*controller_, true, this);
    app_->appearance().setScale(scale);
    layout->addWidget(app_);
  }
  ~RootScene() override {
    delete app_;
    controller_->dispose();
  }
  // Runs the frame ticker until the engine has answered (or two seconds have passed).
  void settle() {
    kavrel::app::runEventsUntil([this] { return !controller_->engineSession().status().is<kavrel::app::EngineStarting>(); }, 2000);
  }

 private:
  std::unique_ptr<kavrel::app::KavrelController> controller_;
  kavrel::app::KavrelApp* app_ = nullptr;
};

struct Scene {
  std::function<QWidget*(const KavrelPalette&, double)> build;
  std::function<void(QWidget*)> afterShow;
};

const std::map<QString, Scene>& scenes() {
  static const std::map<QString, Scene> all{
      {QStringLiteral("kit1"), {buildKit1Scene, focusKit1Scene}},
      {QStringLiteral("kit2"), {buildKit2Scene, nullptr}},
      {QStringLiteral("chip"), {buildChipScene, {}}},
      {QStringLiteral("mixer"),
       {[](const KavrelPalette& p, double s) { return kavrel::widgets::buildMixerScene(p, s, sceneDecks, g_mixerDirector); },
        {}}},
      {QStringLiteral("deck"),
       {[](const KavrelPalette& p, double s) {
          return kavrel::widgets::buildDeckScene(p, s, sceneDecks, sceneWidth, g_deckAction);
        },
        {}}},
      {QStringLiteral("dock"),
       {[](const KavrelPalette& p, double s) { return kavrel::widgets::buildDockScene(p, s, g_dockTab, g_mixing, g_harmonized); }, {}}},
      {QStringLiteral("unavailable"), {buildUnavailableScene, {}}},
      {QStringLiteral("root"),
       {[](const KavrelPalette& p, double scale) -> QWidget* { return new RootScene(p, scale); },
        [](QWidget* w) { static_cast<RootScene*>(w)->settle(); }}},
      {QStringLiteral("stage"), {kavrel::app::buildStageScene, {}}},
      {QStringLiteral("nownext"),
       {[](const KavrelPalette& p, double s) { return kavrel::widgets::buildNowNextScene(p, s, g_mixing); }, {}}},
      {QStringLiteral("section"),
       {[](const KavrelPalette& p, double s) { return kavrel::widgets::buildSectionScene(p, s, g_sectionName); }, {}}},
      {QStringLiteral("workspace"), {kavrel::widgets::buildWorkspaceScene, {}}},
      {QStringLiteral("layout"),
       {[](const KavrelPalette& p, double s) { return kavrel::widgets::buildLayoutScene(p, s, g_layoutMode, sceneDecks); }, {}}},
      {QStringLiteral("library"),
       {[](const KavrelPalette& p, double s) { return kavrel::widgets::library::buildLibraryScene(p, s, g_libraryForm, g_libraryCatalog); }, {}}},
      {QStringLiteral("inspector"), {kavrel::widgets::library::buildInspectorScene, {}}},
      {QStringLiteral("export"),
       {[](const KavrelPalette& p, double s) { return kavrel::widgets::library_dialogs::buildExportScene(p, s, g_exportTarget); }, {}}},
      {QStringLiteral("clubUsb"), {kavrel::widgets::library_dialogs::buildClubUsbScene, {}}},
      {QStringLiteral("recovery"), {kavrel::widgets::library_dialogs::buildRecoveryScene, {}}},
      {QStringLiteral("streaming"), {kavrel::widgets::library_dialogs::buildStreamingScene, {}}},
      {QStringLiteral("discovery"), {kavrel::widgets::library::buildDiscoveryScene, {}}},
      {QStringLiteral("crateStudio"),
       {[](const KavrelPalette& p, double s) { return kavrel::widgets::library::buildCrateStudioScene(p, s, g_crateStudioTab); }, {}}},
      {QStringLiteral("auth"),
       {[](const KavrelPalette& p, double s) { return kavrel::widgets::buildAuthScene(p, s, g_dockTab); }, {}}},
      {QStringLiteral("profile"), {kavrel::widgets::buildProfileScene, {}}},
      {QStringLiteral("wizard"), {kavrel::widgets::buildWizardScene, {}}},
      {QStringLiteral("bluetooth"), {kavrel::widgets::buildBluetoothScene, {}}},
      {QStringLiteral("midilearn"), {kavrel::widgets::buildMidiLearnScene, {}}},
      {QStringLiteral("dualscreen"), {kavrel::widgets::buildDualScreenScene, kavrel::widgets::settleDualScreenScene}},
      {QStringLiteral("suite"), {kavrel::widgets::buildProSuiteScene, {}}},
      {QStringLiteral("grid"), {kavrel::widgets::buildGridScene, {}}},
      {QStringLiteral("lane"),
       {[](const KavrelPalette& p, double s) { return kavrel::widgets::buildLaneScene(p, s, g_lanePopover); }, {}}},
      {QStringLiteral("scratch"),
       {[](const KavrelPalette& p, double s) { return kavrel::widgets::buildScratchScene(p, s, sceneDecks); }, {}}},
      {QStringLiteral("copilot"),
       {[](const KavrelPalette& p, double s) { return kavrel::widgets::buildCoPilotScene(p, s, g_copilotMode); }, {}}},
      {QStringLiteral("camelot"), {kavrel::widgets::buildCamelotScene, {}}},
      {QStringLiteral("architect"),
       {[](const KavrelPalette& p, double s) { return kavrel::widgets::buildArchitectScene(p, s, g_architectTab); }, {}}},
      {QStringLiteral("director"), {kavrel::widgets::buildDirectorScene, {}}},
      {QStringLiteral("sly"), {kavrel::widgets::buildSlyScene, {}}},
  };
  return all;
}

// Every named control of the scene: the scene's own parts ("<scene>.…", shown or not) and every
// other widget with a name that is shown, save Qt's own inner parts ("qt_…").
void printProbes(QWidget* root, QTextStream& out) {
  const QString prefix = root->objectName() + QLatin1Char('.');
  for (QWidget* w : root->findChildren<QWidget*>()) {
    const QString& n = w->objectName();
    if (n.isEmpty() || n.startsWith(QLatin1String("qt_"))) continue;
    if (!n.startsWith(prefix) && !w->isVisibleTo(root)) continue;
    QWidget* target = w;
    if (auto* key = qobject_cast<KPressable*>(w); key && key->plate()) target = key->plate();
    const QRect r(target->mapTo(root, QPoint(0, 0)), target->size());
    out << "probe " << w->objectName() << ' ' << r.x() << ' ' << r.y() << ' ' << r.width() << ' '
        << r.height() << '\n';
    // What the control tells a screen reader beyond its name (the order of a list, a reading).
    if (!w->accessibleDescription().isEmpty())
      out << "detail " << w->objectName() << ' ' << w->accessibleDescription() << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Without a session bus, the accessibility bridge would have libdbus fork dbus-launch while the
  // hardware session's threads run; a pictures run needs no bus, so it gets an address that fails
  // at once. Accessibility runs bring their own bus (dbus-run-session sets the address).
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kavrel-uishot-no-session-bus");
  // The X11 platform takes "-name" and "--name" for itself and removes them before the parser
  // sees them, so the section's name is read from the arguments first.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--name") == 0 || std::strcmp(argv[i], "-name") == 0)
      g_sectionName = QString::fromLocal8Bit(argv[i + 1]);
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addPositionalArgument(QStringLiteral("scene"), QStringLiteral("scene name"));
  parser.addOption({QStringLiteral("theme"), QStringLiteral("obsidian or daylight"),
                    QStringLiteral("theme"), QStringLiteral("obsidian")});
  parser.addOption({QStringLiteral("scale"), QStringLiteral("UI scale"), QStringLiteral("scale"),
                    QStringLiteral("1.0")});
  parser.addOption({QStringLiteral("size"), QStringLiteral("WxH"), QStringLiteral("size"),
                    QStringLiteral("960x420")});
  parser.addOption({{QStringLiteral("o"), QStringLiteral("output")}, QStringLiteral("PNG file"),
                    QStringLiteral("file")});
  parser.addOption({QStringLiteral("probes"), QStringLiteral("print control rectangles")});
  // Standard error shares a reader's pipe with standard output, and libraries' threads write to
  // it in pieces (ALSA writes a line in several), which can break a probe line: a file of its own
  // holds them whole.
  parser.addOption({QStringLiteral("probes-file"), QStringLiteral("write the control rectangles to this file"),
                    QStringLiteral("file")});
  parser.addOption({QStringLiteral("stay-ms"), QStringLiteral("keep the scene on screen this long after the shot"),
                    QStringLiteral("ms"), QStringLiteral("0")});
  parser.addOption({QStringLiteral("decks"), QStringLiteral("2 or 4 (mixer and stage scenes)"), QStringLiteral("decks"),
                    QStringLiteral("2")});
  parser.addOption({QStringLiteral("form"), QStringLiteral("missing, mismatch, noOutput or telemetryLost"),
                    QStringLiteral("form"), QStringLiteral("noOutput")});
  parser.addOption({QStringLiteral("tab"), QStringLiteral("dock scene: autoDj, next, timeline, sampler or mic; auth scene: signIn, createAccount or emailCode; suite scene: 0..7"),
                    QStringLiteral("tab"), QStringLiteral("autoDj")});
  parser.addOption({QStringLiteral("mixing"), QStringLiteral("dock (autoDj tab) and nownext: the auto-DJ's mix at 42 %")});
  parser.addOption({QStringLiteral("harmonized"), QStringLiteral("dock (timeline tab): the planned tracks harmonized by the engine")});
  parser.addOption({QStringLiteral("director"), QStringLiteral("mixer: the AI director holds deck A's fader, EQ and the crossfader")});
  parser.addOption({QStringLiteral("popover"), QStringLiteral("lane: pin the second marker's details")});
  parser.addOption({QStringLiteral("action"), QStringLiteral("deck: the AI director performs deck A's bass swap")});
  parser.addOption({QStringLiteral("software"), QStringLiteral("stage: draw the lanes without OpenGL")});
  parser.addOption({QStringLiteral("name"), QStringLiteral("section: studio, remixLab, vocalBooth or settings"),
                    QStringLiteral("name"), QStringLiteral("studio")});
  parser.addOption({QStringLiteral("step"), QStringLiteral("wizard: step 0..4"), QStringLiteral("step"), QStringLiteral("0")});
  parser.addOption({QStringLiteral("mode"), QStringLiteral("dualscreen: visualizer, karaoke or video; layout: proBooth, stems, stage, touch, touchCompact, aiStudio or aiStudioMashup; copilot: manual, coPilot or fullAi"), QStringLiteral("mode"),
                    QStringLiteral("visualizer")});
  parser.addOption({QStringLiteral("scene-index"), QStringLiteral("dualscreen: visualizer scene 0..4"), QStringLiteral("index"),
                    QStringLiteral("0")});
  parser.addOption({QStringLiteral("catalog"), QStringLiteral("library: a catalog file to show"), QStringLiteral("path")});
  parser.addOption({QStringLiteral("target"), QStringLiteral("export: the target shown"), QStringLiteral("name"),
                    QStringLiteral("audio")});
  parser.addOption({QStringLiteral("partytv"), QStringLiteral("dualscreen: the party TV overlay")});
  parser.addOption({QStringLiteral("no-shader"), QStringLiteral("dualscreen: the ring fallback")});
  parser.addOption({QStringLiteral("dump-frames"), QStringLiteral("dualscreen: write N shader frames as RGBA to -o"),
                    QStringLiteral("n"), QStringLiteral("0")});
  parser.addOption({QStringLiteral("bpm"), QStringLiteral("dualscreen frame dump: beats per minute"), QStringLiteral("bpm"),
                    QStringLiteral("240")});
  parser.process(app);

  QTextStream err(stderr);
  const QStringList args = parser.positionalArguments();
  if (args.size() != 1 || !scenes().count(args[0])) {
    QStringList known;
    for (const auto& [name, scene] : scenes()) known << name;
    err << "kavrel-uishot: unknown scene; known: " << known.join(QStringLiteral(", ")) << "\n";
    return 2;
  }
  const QString theme = parser.value(QStringLiteral("theme"));
  if (theme != QLatin1String("obsidian") && theme != QLatin1String("daylight")) {
    err << "kavrel-uishot: --theme must be obsidian or daylight\n";
    return 2;
  }
  bool ok = false;
  const double scale = parser.value(QStringLiteral("scale")).toDouble(&ok);
  if (!ok || scale < 0.5 || scale > 3.0) {
    err << "kavrel-uishot: --scale must be a number between 0.5 and 3\n";
    return 2;
  }
  const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
  const int w = size.value(0).toInt();
  const int h = size.size() == 2 ? size.value(1).toInt() : 0;
  if (w <= 0 || h <= 0) {
    err << "kavrel-uishot: --size must be WxH\n";
    return 2;
  }
  const QString decks = parser.value(QStringLiteral("decks"));
  if (decks != QLatin1String("2") && decks != QLatin1String("4")) {
    err << "kavrel-uishot: --decks must be 2 or 4\n";
    return 2;
  }
  sceneDecks = decks.toInt();
  sceneWidth = w;
  g_deckAction = parser.isSet(QStringLiteral("action"));
  kavrel::widgets::SetupSceneOptions& setup = kavrel::widgets::setupSceneOptions();
  if (args[0] == QLatin1String("bluetooth") || args[0] == QLatin1String("midilearn")) {
    const bool bt = args[0] == QLatin1String("bluetooth");
    setup.form = parser.isSet(QStringLiteral("form")) ? parser.value(QStringLiteral("form"))
                                                       : (bt ? QStringLiteral("none") : QStringLiteral("idle"));
    const QStringList forms = bt ? QStringList{"none", "devices"} : QStringList{"idle", "learning", "conflict"};
    if (!forms.contains(setup.form)) {
      err << "kavrel-uishot: --form must be " << forms.join(QStringLiteral(", ")) << "\n";
      return 2;
    }
  } else if (args[0] == QLatin1String("library")) {
    g_libraryForm = parser.isSet(QStringLiteral("form")) ? parser.value(QStringLiteral("form")) : QStringLiteral("normal");
    g_libraryCatalog = parser.value(QStringLiteral("catalog"));
    if (!kavrel::widgets::library::isLibrarySceneForm(g_libraryForm)) {
      err << "kavrel-uishot: --form must be normal, full, samples, empty or compact\n";
      return 2;
    }
  } else {
    g_unavailableForm = parser.value(QStringLiteral("form"));
    if (!QStringList{"missing", "mismatch", "noOutput", "telemetryLost"}.contains(g_unavailableForm)) {
      err << "kavrel-uishot: --form must be missing, mismatch, noOutput or telemetryLost\n";
      return 2;
    }
  }
  setup.step = parser.value(QStringLiteral("step")).toInt(&ok);
  if (!ok || setup.step < 0 || setup.step > 4) {
    err << "kavrel-uishot: --step must be 0..4\n";
    return 2;
  }
  const QString mode = parser.value(QStringLiteral("mode"));
  if (args[0] == QLatin1String("layout")) {
    g_layoutMode = parser.isSet(QStringLiteral("mode")) ? mode : QStringLiteral("proBooth");
    if (!kavrel::widgets::isLayoutSceneMode(g_layoutMode)) {
      err << "kavrel-uishot: --mode must be proBooth, stems, stage, touch, touchCompact, aiStudio or aiStudioMashup\n";
      return 2;
    }
  } else if (mode == QLatin1String("visualizer")) setup.mode = kavrel::app::KavrelDualScreenMode::visualizer;
  else if (mode == QLatin1String("karaoke")) setup.mode = kavrel::app::KavrelDualScreenMode::karaoke;
  else if (mode == QLatin1String("video")) setup.mode = kavrel::app::KavrelDualScreenMode::video;
  else if (args[0] == QLatin1String("copilot") &&
           (mode == QLatin1String("manual") || mode == QLatin1String("coPilot") || mode == QLatin1String("fullAi"))) {
  } else {
    err << "kavrel-uishot: --mode must be visualizer, karaoke or video\n";
    return 2;
  }
  setup.sceneIndex = parser.value(QStringLiteral("scene-index")).toInt(&ok);
  if (!ok || setup.sceneIndex < 0 || setup.sceneIndex > 4) {
    err << "kavrel-uishot: --scene-index must be 0..4\n";
    return 2;
  }
  setup.partyTv = parser.isSet(QStringLiteral("partytv"));
  setup.noShader = parser.isSet(QStringLiteral("no-shader"));
  const int dumpFrames = parser.value(QStringLiteral("dump-frames")).toInt();
  const double dumpBpm = parser.value(QStringLiteral("bpm")).toDouble();
  g_dockTab = parser.value(QStringLiteral("tab"));
  if (args[0] == QLatin1String("suite")) {
    const int tab = parser.isSet(QStringLiteral("tab")) ? g_dockTab.toInt(&ok) : 0;
    if ((parser.isSet(QStringLiteral("tab")) && !ok) || tab < 0 || tab > 7) {
      err << "kavrel-uishot: --tab must be 0..7\n";
      return 2;
    }
    kavrel::widgets::proSuiteSceneTab() = tab;
  } else if (args[0] == QLatin1String("crateStudio")) {
    g_crateStudioTab = parser.isSet(QStringLiteral("tab")) ? g_dockTab.toInt(&ok) : 0;
    if ((parser.isSet(QStringLiteral("tab")) && !ok) || (g_crateStudioTab != 0 && g_crateStudioTab != 1)) {
      err << "kavrel-uishot: --tab must be 0 or 1\n";
      return 2;
    }
  } else if (args[0] == QLatin1String("architect")) {
    g_architectTab = parser.isSet(QStringLiteral("tab")) ? kavrel::widgets::architectSceneTab(g_dockTab) : 0;
    if (g_architectTab < 0) {
      err << "kavrel-uishot: --tab must be night, journey, music, performance or review\n";
      return 2;
    }
  } else if (args[0] == QLatin1String("auth")) {
    if (!parser.isSet(QStringLiteral("tab"))) g_dockTab = QStringLiteral("signIn");
    if (!kavrel::widgets::isAuthSceneTab(g_dockTab)) {
      err << "kavrel-uishot: --tab must be signIn, createAccount or emailCode\n";
      return 2;
    }
  } else if (!kavrel::widgets::isDockSceneTab(g_dockTab)) {
    err << "kavrel-uishot: --tab must be autoDj, next, timeline, sampler or mic\n";
    return 2;
  }
  if (parser.isSet(QStringLiteral("name"))) g_sectionName = parser.value(QStringLiteral("name"));
  if (!kavrel::widgets::isSectionSceneName(g_sectionName)) {
    err << "kavrel-uishot: --name must be studio, remixLab, vocalBooth or settings\n";
    return 2;
  }
  g_exportTarget = parser.value(QStringLiteral("target"));
  if (!kavrel::widgets::studioExportTargetNamed(g_exportTarget)) {
    err << "kavrel-uishot: --target must be audio, video, playlist, rekordbox, serato, clubUsb, mixcloud, ableton or backup\n";
    return 2;
  }
  const QString output = parser.value(QStringLiteral("output"));
  if (output.isEmpty()) {
    err << "kavrel-uishot: -o FILE.png is required\n";
    return 2;
  }

  kavrel::app::stageSceneOptions() = {sceneDecks, h};
  g_mixerDirector = parser.isSet(QStringLiteral("director"));
  g_lanePopover = parser.isSet(QStringLiteral("popover"));
  if (args[0] == QLatin1String("copilot") && parser.isSet(QStringLiteral("mode"))) g_copilotMode = parser.value(QStringLiteral("mode"));
  g_mixing = parser.isSet(QStringLiteral("mixing"));
  g_harmonized = parser.isSet(QStringLiteral("harmonized"));
  kavrel::app::waveformLanesUseGl() = args[0] == QLatin1String("stage") && !parser.isSet(QStringLiteral("software"));

  loadBundledFonts();
  const KavrelThemeId id =
      theme == QLatin1String("daylight") ? KavrelThemeId::daylight : KavrelThemeId::obsidian;
  kavrel::theme::KavrelTheme::apply(app, id);
  const Scene& scene = scenes().at(args[0]);
  QWidget* root = scene.build(KavrelPalette::of(id), scale);
  root->resize(w, h);
  root->show();
  // Under a busy X server the window's first expose and final geometry can come late: wait for
  // them (at most five seconds), then let the layouts they start run, before anything is drawn.
  QElapsedTimer shown;
  shown.start();
  kavrel::app::runEventsUntil(
      [&] { return root->windowHandle() && root->windowHandle()->isExposed() && root->size() == QSize(w, h); }, 5000);
  // A workspace builds its first route on a later turn of the loop than its frame.
  const auto routePending = [root] {
    const auto workspaces = root->findChildren<kavrel::widgets::KavrelWorkspace*>();
    auto* self = qobject_cast<kavrel::widgets::KavrelWorkspace*>(root);
    return std::any_of(workspaces.begin(), workspaces.end(), [](auto* w) { return w->routePending(); }) ||
           (self && self->routePending());
  };
  kavrel::app::runEventsUntil([&] { return !routePending(); }, std::max<qint64>(0, 5000 - shown.elapsed()));
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QApplication::processEvents();
  if (scene.afterShow) scene.afterShow(root);
  QApplication::processEvents();
  if (dumpFrames > 0) {
    QTextStream out(stdout);
    const int status = args[0] == QLatin1String("dualscreen")
                           ? kavrel::widgets::dumpVisualizerFrames(root, output, dumpFrames, dumpBpm, out)
                           : 2;
    if (status == 3) err << "kavrel-uishot: no shader runs in this scene (no OpenGL context, or the program failed)\n";
    delete root;
    return status;
  }
  const QImage image = root->grab().toImage();
  if (!image.save(output, "PNG")) {
    err << "kavrel-uishot: cannot write " << output << '\n';
    return 1;
  }
  if (parser.isSet(QStringLiteral("probes-file"))) {
    QFile file(parser.value(QStringLiteral("probes-file")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      err << "kavrel-uishot: cannot write " << file.fileName() << '\n';
      return 1;
    }
    QTextStream out(&file);
    printProbes(root, out);
  } else if (parser.isSet(QStringLiteral("probes"))) {
    QTextStream out(stdout);
    printProbes(root, out);
  }
  // An outside reader (an accessibility dump) may look at the scene while it stays up.
  const int stayMs = parser.value(QStringLiteral("stay-ms")).toInt();
  if (stayMs > 0) {
    QTimer::singleShot(stayMs, &app, &QApplication::quit);
    app.exec();
  }
  delete root;
  return 0;
}
