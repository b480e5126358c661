/*
 * Builds a stage whose decks look as if they were playing, with the ticker off and a build port
 * that never answers. The options are copied from one process-wide object when the build starts,
 * so a caller changes them beforehand. Each visible deck gets a track, a ready waveform and a
 * transport reading set directly on the controller's notifiers. The stage widget is created last,
 * when that state is already in place.
 */
#include "widgets/waveform/stage_scene.h"

#include <QCoreApplication>
#include <QDir>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"
#include "waveform/kwvf_synthetic.h"
#include "widgets/waveform/stacked_waveform_stage.h"

namespace kavrel::app {

namespace {

// Builds are never answered: the scene sets its waveforms itself.
class SceneBuildPort final : public WaveformBuildPort {
 public:
  void build(const QString&, WaveformBuildCallback) override {}
  void dispose() override {}
};

// A three-minute track whose bins rise and fall like bars of music, different per seed.
std::shared_ptr<KwvfData> sceneWaveform(int seed) {
  return makeKwvfData(180, [seed](int rate, std::size_t i) {
    // Rate 0 is the overview, whose fixed number of bins spans the 180 seconds; its bins per
    // second come from that division.
    const double t = i / (rate == 0 ? kKwvfOverviewBins / 180.0 : rate);
    // The phase within a beat, from 0 up to 1. At 124 beats a minute the envelope starts at 1.0
    // and falls to about 0.35 over 0.48 seconds.
    const double beat = std::fmod(t * (124 + seed) / 60.0, 1.0);
    const double envelope = 0.35 + 0.65 * std::exp(-beat * 5);
    const double amp = envelope * (0.6 + 0.4 * std::sin(t / 8 + seed)) * 0.5;
    const auto level = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255); };
    return std::array<std::uint8_t, 6>{level(amp), level(amp * 0.95), level(amp * 0.6), level(envelope * 0.8),
                                       level(0.3 + 0.3 * std::sin(t * 1.7 + seed)), level(0.2 + 0.2 * std::cos(t * 2.3))};
  });
}

}  // namespace

StageSceneOptions& stageSceneOptions() {
  static StageSceneOptions options;
  return options;
}

QWidget* buildStageScene(const design::KavrelPalette& palette, double scale) {
  const StageSceneOptions options = stageSceneOptions();
  auto* root = new QWidget();
  root->setObjectName(QStringLiteral("stage"));
  design::KavrelDesign::install(root, palette, scale);
  KavrelControllerOptions controllerOptions;
  controllerOptions.neighbours.makeDirector = AiActionDirector::factory(AiActionDirector::isolatedOptions());
  controllerOptions.autoStartTicker = false;
  controllerOptions.dataFolder = QDir::temp().filePath(QStringLiteral("kavrel-stage-scene"));
  controllerOptions.waveformWorker = std::make_shared<SceneBuildPort>();
  // The root widget is the controller's parent and so owns it.
  auto* controller = new KavrelController(std::move(controllerOptions), root);
  controller->setFourDeckMode(options.decks == 4);
  controller->setDaylightTheme(!palette.dark);
  // The default height of 162 gives a fraction of 0.18.
  controller->setWaveformHeightFraction(options.height / 900.0);
  int seed = 0;
  for (KavrelDeckId deck : controller->visibleDecks()) {
    KavrelTrack track;
    track.id = QStringLiteral("scene_") + deckLetter(deck);
    track.assetPath = QStringLiteral("/scene/") + track.id + QStringLiteral(".wav");
    track.title = QStringLiteral("Night Drive ") + deckLetter(deck);
    track.durationS = 180;
    // The same tempo formula as in sceneWaveform, so the drawn pulses match the track's stated
    // tempo.
    track.bpm = 124 + seed;
    track.cuePointsS = {16, 48, 96};
    controller->loadTrack(deck, track);
    // Events already queued are delivered here, before the ready state is set rather than after
    // it.
    QCoreApplication::processEvents();
    controller->waveforms().stateFor({track.id, track.assetPath}).set(WaveformState::ready(sceneWaveform(seed)));
    TransportTelemetry transport;
    transport.playing = true;
    // Gives 40, 57, 74 and 91 seconds for up to four decks, all inside the track.
    transport.playheadS = 40 + 17 * seed;
    transport.heardPlayheadS = ReadingValue<double>{transport.playheadS};
    controller->telemetryHub().transport(deckIndex(deck)).set(transport);
    ++seed;
  }
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(new StackedWaveformStage(*controller, 900, false, std::numeric_limits<double>::infinity(), root));
  layout->addStretch(1);
  return root;
}

}  // namespace kavrel::app
