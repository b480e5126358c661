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

#include "controller_bench_rig.h"
#include "design/kavrel_design.h"
#include "state/telemetry/telemetry_frame.h"
#include "widgets/deck/deck_strip.h"

namespace {

using namespace kavrel::app;

using namespace kavrel::app::bench;

RawFrame playingDecksFrame(std::uint64_t sequence) {
  return fourPlayingDecksFrame(sequence, static_cast<float>((sequence % 28) / 28.0));
}

void fourPlayingStrips(benchmark::State& state, bool wholeBooth) {
  benchApplication();
  auto neighbours = std::make_shared<RecordingNeighbours>();
  FramePort* port = nullptr;
  auto controller = benchController(neighbours, port, 4);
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
