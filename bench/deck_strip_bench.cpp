// One displayed frame of four playing deck strips in four-deck mode: the telemetry pump's tick with
// a new frame (mirror, frame step, the per-deck selectors that move the time readouts and jogs),
// then the repaint the toolkit does of what changed (offscreen platform), beside a repaint of the
// whole booth into an image each frame. A steady strip rebuilds nothing (the strip_rebuilds
// counter), so a frame is the jogs, time readouts and overviews repainting. Budget: the 16.7 ms
// frame.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>

#include "controller/in_memory_neighbours.h"
#include "controller/kavrel_controller.h"
#include "design/kavrel_design.h"
#include "state/telemetry/telemetry_frame.h"
#include "widgets/deck/deck_strip.h"

namespace {

using namespace kavrel::app;

std::array<std::uint8_t, 1080> playingDecksFrame(std::uint64_t sequence) {
  std::array<std::uint8_t, 1080> bytes{};
  auto put = [&bytes](std::size_t at, auto v) { std::memcpy(bytes.data() + at, &v, sizeof v); };
  put(0, sequence);
  put(1072, ~std::uint64_t{0});
  for (std::size_t d = 0; d < 4; ++d) {
    const std::size_t b = 8 + 248 * d;
    bytes[b + 1] = 1;
    bytes[b + 2] = 1;
    const std::string id = "track-" + std::to_string(d);
    bytes[b + 10] = static_cast<std::uint8_t>(id.size());
    std::memcpy(bytes.data() + b + 11, id.data(), id.size());
    put(b + 80, 30.0 + static_cast<double>(sequence) * 0.0167);
    put(b + 88, 240.0);
    put(b + 96, 126.0);
    put(b + 104, 1.0);
    put(b + 112, static_cast<float>((sequence % 28) / 28.0));
  }
  return bytes;
}

class StripFramePort final : public EngineSessionPort {
 public:
  EngineStartResult initializeSession() override { return {0, std::nullopt}; }
  std::shared_ptr<const TelemetryFrame> poll() override { return frame; }
  QList<AudioDeviceSummary> listAudioDevices() override { return {}; }
  int selectOutputDevice(const QString&) override { return 0; }
  std::optional<int> restartAudioEngine() override { return 0; }
  bool isStopped() override { return false; }
  std::set<EngineCap> probeCapabilities() override { return {}; }
  std::shared_ptr<const TelemetryFrame> frame;
};

class StripNoBuilds final : public WaveformBuildPort {
 public:
  void build(const QString&, WaveformBuildCallback) override {}
  void dispose() override {}
};

void fourPlayingStrips(benchmark::State& state, bool wholeBooth) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "deck_strip_bench";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);

  auto neighbours = std::make_shared<InMemoryNeighbours>();
  StripFramePort* port = nullptr;
  KavrelControllerOptions options;
  options.bindings.nativeLoader = NativeLoader(QStringLiteral("linux"), QStringLiteral("/nonexistent/KavrelDJ"));
  options.autoStartTicker = false;
  options.autoDiscoverOnEmpty = false;
  options.dataFolder = QStringLiteral("/nonexistent");
  options.waveformWorker = std::make_shared<StripNoBuilds>();
  options.neighbours = InMemoryNeighbours::all(neighbours);
  options.sessionPort = [&port](std::shared_ptr<KavrelBindings>) {
    auto p = std::make_unique<StripFramePort>();
    port = p.get();
    return p;
  };
  auto controller = std::make_unique<KavrelController>(std::move(options));
  controller->setFourDeckMode(true);
  for (int d = 0; d < 4; ++d) {
    KavrelTrack t;
    t.id = QStringLiteral("track-%1").arg(d);
    t.filePath = QStringLiteral("/nonexistent/%1.wav").arg(d);
    t.title = QStringLiteral("Bench Track %1").arg(d);
    t.bpm = 126;
    t.durationS = 240;
    t.cuePointsS = {16, 48, 96, 160};
    controller->loadTrack(static_cast<KavrelDeckId>(d), t);
  }
  auto pump = controller->telemetryHub().createPump();
  std::uint64_t sequence = 1;
  port->frame = decodeTelemetryFrame(playingDecksFrame(sequence).data());
  std::int64_t micros = 0;
  pump->debugTick(std::chrono::microseconds(micros));

  QWidget booth;
  kavrel::design::KavrelDesign::install(&booth, kavrel::design::KavrelPalette::obsidian(), 1.0);
  std::vector<kavrel::widgets::DeckStrip*> strips;
  int x = 0;
  for (KavrelDeckId d : controller->visibleDecks()) {
    auto* strip = new kavrel::widgets::DeckStrip(*controller, d, true, &booth);
    strip->setGeometry(x, 0, 320, 420);
    x += 320;
    strips.push_back(strip);
  }
  booth.resize(x, 420);
  booth.show();
  QApplication::processEvents();
  QImage target(booth.size(), QImage::Format_ARGB32_Premultiplied);

  std::vector<std::shared_ptr<const TelemetryFrame>> frames;
  for (std::uint64_t s = 2; s < 130; ++s) frames.push_back(decodeTelemetryFrame(playingDecksFrame(s).data()));
  std::size_t i = 0;
  for (int warm = 0; warm < 8; ++warm) {
    port->frame = frames[i++ % frames.size()];
    micros += 16700;
    pump->debugTick(std::chrono::microseconds(micros));
    QApplication::processEvents();
  }
  int rebuildsBefore = 0;
  for (auto* s : strips) rebuildsBefore += s->rebuildCount();
  for (auto _ : state) {
    port->frame = frames[i++ % frames.size()];
    micros += 16700;
    pump->debugTick(std::chrono::microseconds(micros));
    if (wholeBooth) {
      QApplication::sendPostedEvents();
      QPainter painter(&target);
      booth.render(&painter);
    } else {
      QApplication::processEvents();
    }
  }
  int rebuilds = -rebuildsBefore;
  for (auto* s : strips) rebuilds += s->rebuildCount();
  state.counters["strip_rebuilds"] = rebuilds;
  state.SetLabel("budget: the 16.7 ms frame");
  qDeleteAll(strips);
  pump.reset();
  controller->dispose();
}
void BM_FourPlayingStrips(benchmark::State& state) { fourPlayingStrips(state, false); }
void BM_FourPlayingStripsWholeRepaint(benchmark::State& state) { fourPlayingStrips(state, true); }
BENCHMARK(BM_FourPlayingStrips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourPlayingStripsWholeRepaint)->Unit(benchmark::kMillisecond);

}  // namespace
