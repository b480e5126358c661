/*
 * Sets up a root widget with its own controller, puts that controller through a fixed list of
 * calls, and only then builds the section page over it. The page and the services reached through
 * `of(c)` share this one controller, so the state is already in place when the page first reads
 * it. The waveform port swapped into the options gives lyrics by a fixed rule and answers its
 * other queries with nothing. Teardown takes the page first and the controller after it.
 */
#include "widgets/sections/section_scene.h"

#include <QPainter>
#include <QVBoxLayout>

#include <memory>

#include "controller/kavrel_controller.h"
#include "shell/application_neighbours.h"
#include "director/ai_action_director.h"
#include "performance/routines/routine_pack_service.h"
#include "copilot/studio/studio_mashup_service.h"
#include "widgets/sections/studio_section_router.h"
#include "widgets/deck/deck_scene.h"

namespace kavrel::widgets {

namespace {

// Deck A's track has timed lyrics in the scene; nothing is separated.
class SceneWaveformViews final : public app::WaveformViewsPort {
 public:
  std::vector<app::TrackSection> sectionsFor(const app::KavrelTrack&) override { return {}; }
  std::vector<app::TrackSection> sectionsForDisplay(const app::KavrelTrack&) override { return {}; }
  // Words start 0.5 s apart from 20 s and last 0.4 s, so word n (from 0) covers 20 + 0.5n to 20.4
  // + 0.5n. Another track id gets an empty list.
  std::vector<app::TimedLyricWord> lyricWordsFor(const app::KavrelTrack& track) override {
    if (track.id != QLatin1String("scene_a")) return {};
    const QStringList text = QStringLiteral("Lights down low we move as one tonight the city hums below "
                                            "hands up hands up feel the bass line carry us home")
                                 .split(QLatin1Char(' '));
    std::vector<app::TimedLyricWord> words;
    double t = 20;
    for (const QString& w : text) {
      words.push_back({w, t, t + 0.4});
      t += 0.5;
    }
    return words;
  }
  bool hasSeparatedStemsOnDisk(const app::KavrelTrack*) override { return false; }
  bool isSeparatingStemsFor(const app::KavrelTrack*) override { return false; }
  std::optional<app::KavrelTrack> separatedStemWaveformTrackFor(const app::KavrelTrack&, int) override {
    return std::nullopt;
  }
};

class SectionSceneRoot : public QWidget {
 public:
  SectionSceneRoot() {
    app::KavrelControllerOptions options;
    options.neighbours = app::sceneNeighbours(false);
    // Replaces the port held in the neighbours just assigned, so it has to come after that line.
    options.neighbours.waveformViews = std::make_shared<SceneWaveformViews>();
    options.bindings.simulatedEngine = true;
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    controller = std::make_unique<app::KavrelController>(std::move(options));
  }
  // The page was built on the controller, so it goes while the controller still exists. Left to
  // QWidget's child cleanup, it would be deleted after the `controller` member was gone. Deleting
  // it here also takes it off the child list, so it isn't deleted twice.
  ~SectionSceneRoot() override {
    delete router;
    controller->dispose();
  }

  std::unique_ptr<app::KavrelController> controller;
  StudioSectionRouter* router = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), design::tokenColor(design::KavrelDesign::of(this).p().background));
  }
};

}  // namespace

bool isSectionSceneName(const QString& name) {
  return name == QLatin1String("studio") || name == QLatin1String("remixLab") || name == QLatin1String("vocalBooth") ||
         name == QLatin1String("settings");
}

QWidget* buildSectionScene(const design::KavrelPalette& palette, double scale, const QString& name) {
  auto* root = new SectionSceneRoot();
  root->setObjectName(QStringLiteral("section"));
  design::KavrelDesign::install(root, palette, scale);
  app::KavrelController& c = *root->controller;
  c.setDaylightTheme(palette.id == design::KavrelThemeId::daylight);
  app::KavrelTrack a = sceneDemoTrack();
  c.loadTrack(app::KavrelDeckId::a, a);
  // 23.1 s lies within lyric word 6 ("one"), which runs from 23.0 to 23.4 s.
  c.seekDeck(app::KavrelDeckId::a, 23.1);
  c.toggleStemMute(app::KavrelDeckId::a, app::KavrelStemRole::drums);
  c.toggleRemixSliceMute(2);
  c.updateXyFxPad(false, 0.3, 0.7);
  c.setTalkoverMode(QStringLiteral("TALK"));
  app::RoutinePackService& drums = app::RoutinePackService::of(c);
  // These two steps carry the values of pressStepCell's 55 % and half-chance stages. Both
  // velocities pass stepCellLook's 0.05 threshold, so the cells look active whatever their matrix
  // bits say.
  drums.setDrumStep(1, 6, 0.55, 1.0);
  drums.setDrumStep(3, 9, 0.85, 0.5);
  // Two of the studio's seeded slots play.
  app::StudioMashupService& studio = app::StudioMashupService::of(c);
  studio.toggleClipSlot(1);
  studio.toggleClipSlot(5);
  c.clearStatusNotice();

  // A name that yields no section falls back to the studio page, and so gets the sequencer toggle
  // below too.
  const auto section = app::studioSectionNamed(name).value_or(app::KavrelStudioSection::studio);
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  root->router = new StudioSectionRouter(c, section, root);
  layout->addWidget(root->router);
  if (section == app::KavrelStudioSection::studio) c.toggleStudioSequencer();
  return root;
}

}  // namespace kavrel::widgets
