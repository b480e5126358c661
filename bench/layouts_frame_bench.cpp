// One frame of each performance layout's own work with four playing decks in four-deck mode: the
// telemetry pump's tick with a new frame (mirror, frame step, the selections of the readouts,
// jogs, loudness and crossfader) and the events it posts, in a window that is laid out but never
// painted. Beside them, the built deck strips of the same
// four decks updating alone. A steady layout rebuilds nothing at the telemetry rate: the
// `rebuilds` counter sums the layout's build counters over the measured frames and should stay 0.
// Paint and update-request events are dropped while measuring, so the figure is the layout's own
// work. Goal: under 2 ms of the 16.7 ms frame.
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "controller_bench_rig.h"
#include "design/kavrel_design.h"
#include "state/telemetry/telemetry_frame.h"
#include "widgets/deck/deck_strip.h"
#include "widgets/layouts/pro_booth_layout.h"
#include "widgets/layouts/stage_layout.h"
#include "widgets/layouts/touch_layout.h"
#include "widgets/layouts/waveforms_stems_layout.h"

namespace {

using namespace kavrel::app;
using namespace kavrel::app::bench;
namespace w = kavrel::widgets;

// What one benchmark puts in the window, and the sum of its build counters.
// Drops every paint: the measured frames keep the layout, text and geometry work only.
class NoPainting : public QObject {
 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    return e->type() == QEvent::Paint || e->type() == QEvent::UpdateRequest || e->type() == QEvent::UpdateLater;
  }
};

constexpr int kWarmFrames = 8;
constexpr int kFrames = 2000;

struct Scene {
  QWidget* view = nullptr;
  std::function<int()> builds;
};
using SceneFactory = std::function<Scene(KavrelController&, QWidget* parent)>;

void layoutFrames(benchmark::State& state, const SceneFactory& make, bool separateStems = false) {
  benchApplication();
  auto neighbours = std::make_shared<RecordingNeighbours>();
  FramePort* port = nullptr;
  auto controller = benchController(neighbours, port, 4);
  controller->setSeparateStemsMode(separateStems);
  auto pump = controller->telemetryHub().createPump();
  std::uint64_t sequence = 1;
  port->frame = decodeTelemetryFrame(fourPlayingDecksFrame(sequence, 0).data());
  std::int64_t micros = 0;
  pump->debugTick(std::chrono::microseconds(micros));

  QWidget window;
  kavrel::design::KavrelDesign::install(&window, kavrel::design::KavrelPalette::obsidian(), 1.0);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  Scene scene = make(*controller, &window);
  column->addWidget(scene.view);
  window.resize(1440, 900);
  window.show();
  QApplication::processEvents();

  // A fresh sequence number for every measured frame: the hub skips a frame it has seen.
  std::vector<std::shared_ptr<const TelemetryFrame>> frames;
  for (std::uint64_t s = 2; s < 2 + kWarmFrames + kFrames; ++s)
    frames.push_back(decodeTelemetryFrame(fourPlayingDecksFrame(s, static_cast<float>((s % 28) / 28.0)).data()));
  std::size_t i = 0;
  auto frame = [&] {
    port->frame = frames[std::min(i++, frames.size() - 1)];
    micros += 16700;
    pump->debugTick(std::chrono::microseconds(micros));
    QApplication::processEvents();
  };
  for (int warm = 0; warm < kWarmFrames; ++warm) frame();
  NoPainting noPainting;
  qApp->installEventFilter(&noPainting);
  const int before = scene.builds();
  const std::int64_t ticksBefore = controller->frameTicks().value();
  std::int64_t count = 0;
  for (auto _ : state) {
    frame();
    ++count;
  }
  state.counters["frames"] = static_cast<double>(count);
  state.counters["rebuilds"] = scene.builds() - before;
  state.counters["frame_ticks"] = static_cast<double>(controller->frameTicks().value() - ticksBefore);
  qApp->removeEventFilter(&noPainting);
  state.SetLabel("goal: under 2 ms of the 16.7 ms frame");
  delete scene.view;
  pump.reset();
  controller->dispose();
}

void BM_ProBoothFrame(benchmark::State& state) {
  layoutFrames(state, [](KavrelController& c, QWidget* parent) {
    auto* booth = new w::ProBoothLayout(c, parent);
    return Scene{booth, [booth] { return booth->rebuildCount() + (booth->console() ? booth->console()->rebuildCount() : 0); }};
  });
}

void BM_WaveformsStemsFrame(benchmark::State& state) {
  layoutFrames(
      state,
      [](KavrelController& c, QWidget* parent) {
        auto* stems = new w::WaveformsStemsLayout(c, parent);
        // The columns refresh in place on controller notifications; count those.
        return Scene{stems, [stems] {
                       return stems->column(KavrelDeckId::a)->refreshCount() + stems->column(KavrelDeckId::b)->refreshCount();
                     }};
      },
      true);
}

void BM_StageFrame(benchmark::State& state) {
  layoutFrames(state, [](KavrelController& c, QWidget* parent) {
    auto* stage = new w::StageLayout(c, parent);
    return Scene{stage, [stage] {
                   return stage->deckBuilds(KavrelDeckId::a) + stage->deckBuilds(KavrelDeckId::b) + stage->mixerBuilds() +
                          stage->beatFxBuilds();
                 }};
  });
}

Scene touchScene(KavrelController& c, QWidget* parent, bool desktop) {
  auto* touch = new w::TouchLayout(c, desktop, parent);
  return Scene{touch, [touch] {
                 int n = touch->cardsBuilds() + touch->mixerBuilds() + touch->headerBuilds();
                 for (KavrelDeckId d : touch->shownDecks()) n += touch->cardBuilds(d);
                 return n;
               }};
}

void BM_TouchFrame(benchmark::State& state) {
  layoutFrames(state, [](KavrelController& c, QWidget* parent) { return touchScene(c, parent, true); });
}

// The compact form in its dual view: the same four cards under the header bar, no library or dock.
void BM_TouchCompactFrame(benchmark::State& state) {
  layoutFrames(state, [](KavrelController& c, QWidget* parent) {
    if (!c.state().mobileDualDeckView) c.toggleMobileDualDeckView();
    return touchScene(c, parent, false);
  });
}

// The comparison: the four decks' strips updating alone.
void BM_DeckStripsAloneFrame(benchmark::State& state) {
  layoutFrames(state, [](KavrelController& c, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* strips = new QHBoxLayout(row);
    strips->setContentsMargins(0, 0, 0, 0);
    std::vector<w::DeckStrip*> all;
    for (KavrelDeckId d : c.visibleDecks()) {
      auto* strip = new w::DeckStrip(c, d, true, row);
      strips->addWidget(strip);
      all.push_back(strip);
    }
    return Scene{row, [all] {
                   int n = 0;
                   for (const w::DeckStrip* s : all) n += s->rebuildCount();
                   return n;
                 }};
  });
}

BENCHMARK(BM_ProBoothFrame)->Unit(benchmark::kMillisecond)->Iterations(kFrames);
BENCHMARK(BM_WaveformsStemsFrame)->Unit(benchmark::kMillisecond)->Iterations(kFrames);
BENCHMARK(BM_StageFrame)->Unit(benchmark::kMillisecond)->Iterations(kFrames);
BENCHMARK(BM_TouchFrame)->Unit(benchmark::kMillisecond)->Iterations(kFrames);
BENCHMARK(BM_TouchCompactFrame)->Unit(benchmark::kMillisecond)->Iterations(kFrames);
BENCHMARK(BM_DeckStripsAloneFrame)->Unit(benchmark::kMillisecond)->Iterations(kFrames);

}  // namespace
