// The co-pilot pane's rebuild over 10,000 and 50,000 generated tracks with deck A on air: the
// notification, the build (the booth radar, the suggestions, the cards whose contents changed made
// anew), its layout and a paint of the whole pane into an image. With the suggestions cached (a notification that changes
// no input) and with a miss (a fresh shuffle), beside the suggestion ranking alone on a miss.
// Goal: the rebuild on a notification at most 8 ms (median) at 10,000 tracks.
#include <QApplication>
#include <QImage>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>
#include <memory>

#include "copilot_bench_rig.h"
#include "design/kavrel_design.h"
#include "widgets/copilot/copilot_panel.h"

namespace {

using namespace kavrel::app;
using kavrel::widgets::SemiAssistCoPilotPanel;

constexpr double kFrameMs = 16.7;
constexpr double kGoalMs = 8.0;

struct PanelSetup : bench::CoPilotBenchSetup {
  explicit PanelSetup(int count) : CoPilotBenchSetup(count) {
    service().setBpmWindow(CoPilotBpmWindow::any);
    kavrel::design::KavrelDesign::install(&window, kavrel::design::KavrelPalette::obsidian(), 1.0);
    window.resize(SemiAssistCoPilotPanel::kPaneWidth, 1000);
    panel = new SemiAssistCoPilotPanel(*controller, &window);
    panel->setGeometry(window.rect());
    window.show();
    QApplication::processEvents();
  }
  // One notified rebuild as the event loop runs it, then the pane painted.
  void rebuild(const std::function<void()>& notify) {
    notify();
    QApplication::processEvents();  // the build, then the showing of what it laid out
    QApplication::processEvents();
    panel->render(&image);
  }
  QWidget window;
  SemiAssistCoPilotPanel* panel = nullptr;
  QImage image{SemiAssistCoPilotPanel::kPaneWidth, 1000, QImage::Format_ARGB32_Premultiplied};
};

void report(benchmark::State& state, const SemiAssistCoPilotPanel& panel, int buildsBefore, int madeBefore) {
  state.counters["builds_per_iteration"] =
      benchmark::Counter(panel.buildCount() - buildsBefore, benchmark::Counter::kAvgIterations);
  state.counters["made_per_iteration"] = benchmark::Counter(panel.madeCount() - madeBefore, benchmark::Counter::kAvgIterations);
  state.counters["frame_ms"] = kFrameMs;
  state.SetLabel("budget: the 16.7 ms frame");
}

void BM_PanelRebuildCached(benchmark::State& state) {
  PanelSetup setup(int(state.range(0)));
  AssistanceCoPilotService& s = setup.service();
  const int before = setup.panel->buildCount();
  const int madeBefore = setup.panel->madeCount();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    setup.rebuild([&s] { emit s.changed(); });
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  report(state, *setup.panel, before, madeBefore);
  std::sort(ms.begin(), ms.end());
  const double median = ms.empty() ? 0 : ms[ms.size() / 2];
  state.counters["median_ms"] = median;
  if (state.range(0) == 10000) {
    char label[96];
    std::snprintf(label, sizeof label, "goal: rebuild <= %.0f ms at 10,000: %.2f ms, %s", kGoalMs, median,
                  median <= kGoalMs ? "goal met" : "goal missed");
    state.SetLabel(label);
  }
}
BENCHMARK(BM_PanelRebuildCached)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_PanelRebuildMiss(benchmark::State& state) {
  PanelSetup setup(int(state.range(0)));
  AssistanceCoPilotService& s = setup.service();
  const int before = setup.panel->buildCount();
  const int madeBefore = setup.panel->madeCount();
  for (auto _ : state) setup.rebuild([&s] { s.shuffleSuggestions(); });
  report(state, *setup.panel, before, madeBefore);
}
BENCHMARK(BM_PanelRebuildMiss)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The ranking on its own, as the miss above computes it.
void BM_SuggestionsAloneMiss(benchmark::State& state) {
  bench::CoPilotBenchSetup setup(int(state.range(0)));
  AssistanceCoPilotService& s = setup.service();
  s.setBpmWindow(CoPilotBpmWindow::any);
  benchmark::DoNotOptimize(s.computeSuggestions());
  for (auto _ : state) {
    s.shuffleSuggestions();
    benchmark::DoNotOptimize(s.computeSuggestions());
  }
}
BENCHMARK(BM_SuggestionsAloneMiss)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
