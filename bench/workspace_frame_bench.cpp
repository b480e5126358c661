// One displayed frame of the workspace at 1440 x 900 in the pro booth with decks A and B playing:
// the telemetry pump's tick with a new frame (mirror, frame step, the frame tick the workspace
// forwards to the censor evaluation), then the repaint the toolkit does of what changed
// (offscreen platform). The frame must not rebuild any band at the telemetry rate: the counters
// report the builds of the frame, top bar, notice strips, body, routes and the booth's console
// during the measured frames, all expected 0. Budget: the 16.7 ms frame.
#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "controller_bench_rig.h"
#include "design/kavrel_design.h"
#include "widgets/layouts/pro_booth_layout.h"
#include "widgets/workspace/kavrel_workspace.h"

namespace {

using namespace kavrel::app;
using namespace kavrel::app::bench;

// Decks A and B playing; C and D empty.
RawFrame twoPlayingDecksFrame(std::uint64_t sequence) {
  RawFrame bytes = fourPlayingDecksFrame(sequence, static_cast<float>((sequence % 28) / 28.0));
  for (std::size_t d = 2; d < 4; ++d) {
    const std::size_t b = 8 + 248 * d;
    bytes[b + 1] = 0;
    bytes[b + 2] = 0;
  }
  return bytes;
}

struct Counts {
  int frame, topBar, notices, body, routes, console;
};

Counts countsOf(const kavrel::widgets::KavrelWorkspace& w, const kavrel::widgets::ProBoothConsole* row) {
  return {w.frameBuilds(), w.topBarBuilds(), w.noticeBuilds(), w.bodyBuilds(), w.routeBuilds(),
          row ? row->rebuildCount() : 0};
}

void BM_WorkspaceFrameTwoPlayingDecks(benchmark::State& state) {
  benchApplication();
  auto neighbours = std::make_shared<RecordingNeighbours>();
  FramePort* port = nullptr;
  auto controller = benchController(neighbours, port, 2);
  auto pump = controller->telemetryHub().createPump();
  std::uint64_t sequence = 1;
  port->frame = decodeTelemetryFrame(twoPlayingDecksFrame(sequence).data());
  std::int64_t micros = 0;
  pump->debugTick(std::chrono::microseconds(micros));

  QWidget window;
  kavrel::design::KavrelDesign::install(&window, kavrel::design::KavrelPalette::obsidian(), 1.0);
  auto* workspace = new kavrel::widgets::KavrelWorkspace(*controller, &window);
  window.resize(1440, 900);
  workspace->resize(1440, 900);
  window.show();
  QApplication::processEvents();
  // The booth follows the frame on a later turn of the loop.
  while (workspace->routePending()) QApplication::processEvents(QEventLoop::AllEvents, 5);
  auto* booth = qobject_cast<kavrel::widgets::ProBoothLayout*>(workspace->cachedRoute(QStringLiteral("mode:proBooth")));
  const kavrel::widgets::ProBoothConsole* row = booth ? booth->console() : nullptr;

  std::vector<std::shared_ptr<const TelemetryFrame>> frames;
  for (std::uint64_t s = 2; s < 130; ++s) frames.push_back(decodeTelemetryFrame(twoPlayingDecksFrame(s).data()));
  std::size_t i = 0;
  for (int warm = 0; warm < 8; ++warm) {
    port->frame = frames[i++ % frames.size()];
    micros += 16700;
    pump->debugTick(std::chrono::microseconds(micros));
    QApplication::processEvents();
  }
  const Counts before = countsOf(*workspace, row);
  std::int64_t frameTicks = 0;
  for (auto _ : state) {
    port->frame = frames[i++ % frames.size()];
    micros += 16700;
    pump->debugTick(std::chrono::microseconds(micros));
    QApplication::processEvents();
    ++frameTicks;
  }
  const Counts after = countsOf(*workspace, row);
  state.counters["frames"] = static_cast<double>(frameTicks);
  state.counters["frame_rebuilds"] = after.frame - before.frame;
  state.counters["topbar_rebuilds"] = after.topBar - before.topBar;
  state.counters["notice_rebuilds"] = after.notices - before.notices;
  state.counters["body_rebuilds"] = after.body - before.body;
  state.counters["route_rebuilds"] = after.routes - before.routes;
  state.counters["console_rebuilds"] = after.console - before.console;
  state.SetLabel(row ? "budget: the 16.7 ms frame" : "booth route missing");
  delete workspace;
  pump.reset();
  controller->dispose();
}
BENCHMARK(BM_WorkspaceFrameTwoPlayingDecks)->Unit(benchmark::kMillisecond);

}  // namespace
