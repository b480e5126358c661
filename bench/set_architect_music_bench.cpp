// The set architect's music tab built again over a large library, as every brief, scope or
// controller change does: the crate scope's candidate pool, the brief filter behind the match
// banner and the tab's views, laid out (offscreen platform). Timed in alternation with the brief
// filter alone over the same tracks (medians). Goal: a rebuild within 8 ms at 10,000 tracks;
// 50,000 shows how it grows. A notification that changes nothing shown keeps every row; the
// second benchmark changes the brief on each build (a chip tapped), so the rows showing it are
// made again.
#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "autodj/setplan/set_brief_filter.h"
#include "controller/controller_catalog.h"
#include "controller_bench_rig.h"
#include "design/kavrel_design.h"
#include "widgets/set_architect/set_architect_dialog.h"

namespace {

using namespace kavrel::app;
using namespace kavrel::app::bench;

std::vector<KavrelTrack> benchLibrary(int n) {
  static const char* const keys[] = {"8A", "9A", "9B", "10A", "3B", "4A", "11B", "12A"};
  static const char* const genres[] = {"House", "Tech House", "Deep House", "Techno", "Melodic Techno"};
  std::vector<KavrelTrack> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    KavrelTrack t;
    t.id = QStringLiteral("track-%1").arg(i);
    t.title = QStringLiteral("Song %1").arg(i);
    t.artist = QStringLiteral("Artist %1").arg(i % 911);
    t.genre = QString::fromLatin1(genres[i % 5]);
    t.bpm = 100 + i % 50;
    t.camelotKey = QString::fromLatin1(keys[i % 8]);
    t.durationS = i % 23 == 0 ? 30 : 200 + i % 200;  // a few samples
    t.energy = 0.2 + (i % 70) / 100.0;
    t.isAnalyzed = true;
    t.assetPath = QStringLiteral("/music/%1.flac").arg(i);
    out.push_back(std::move(t));
  }
  return out;
}

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_MusicTabRebuild(benchmark::State& state) {
  benchApplication();
  static QTemporaryDir home;  // the crate service's file goes under it
  qputenv("HOME", home.path().toUtf8());
  const int n = static_cast<int>(state.range(0));
  auto neighbours = std::make_shared<RecordingNeighbours>();
  FramePort* port = nullptr;
  auto controller = std::make_unique<KavrelController>(frameControllerOptions(neighbours, port));
  controller->catalog().replaceTracks(benchLibrary(n));
  controller->openSetArchitect(2);
  QWidget window;
  kavrel::design::KavrelDesign::install(&window, kavrel::design::KavrelPalette::obsidian(), 1.0);
  window.resize(1440, 900);
  auto* dialog = new kavrel::widgets::SetArchitectDialog(*controller, &window);
  dialog->setGeometry(window.rect());
  window.show();
  QApplication::processEvents();

  const std::vector<KavrelTrack>& tracks = controller->catalog().tracks();
  SetBriefFilterInputs inputs;
  inputs.catalogRating = [&](const KavrelTrack& t) -> std::optional<int> {
    const int stars = controller->starRatingForTrack(t.id);
    return stars > 0 ? std::optional<int>(stars) : std::nullopt;
  };
  inputs.typedPrompt = controller->state().boothWhisper;
  KavrelSetBrief brief = controller->state().setBrief;

  std::vector<double> ours, reference;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    dialog->rebuild();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto t1 = std::chrono::steady_clock::now();
    brief.vibePrompt = dialog->vibeText();
    const SetBriefFilterResult result = SetBriefFilter::filter(tracks, brief, inputs);
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(result.tracks.data());
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    reference.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  const double a = medianOf(ours), b = medianOf(reference);
  state.counters["rebuild_ms"] = a;
  state.counters["filter_ms"] = b;
  char label[160];
  std::snprintf(label, sizeof label, "%d tracks: rebuild %.2f ms (filter alone %.2f ms)%s", n, a, b,
                n == 10000 ? (a <= 8.0 ? ", goal: <= 8 ms, goal met" : ", goal: <= 8 ms, goal missed") : "");
  state.SetLabel(label);
  delete dialog;
  controller->dispose();
}
BENCHMARK(BM_MusicTabRebuild)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// "Include Unrated" switched on every build: the banner and the star chips are made again.
void BM_MusicTabBriefChange(benchmark::State& state) {
  benchApplication();
  static QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  auto neighbours = std::make_shared<RecordingNeighbours>();
  FramePort* port = nullptr;
  auto controller = std::make_unique<KavrelController>(frameControllerOptions(neighbours, port));
  controller->catalog().replaceTracks(benchLibrary(int(state.range(0))));
  controller->openSetArchitect(2);
  QWidget window;
  kavrel::design::KavrelDesign::install(&window, kavrel::design::KavrelPalette::obsidian(), 1.0);
  window.resize(1440, 900);
  auto* dialog = new kavrel::widgets::SetArchitectDialog(*controller, &window);
  dialog->setGeometry(window.rect());
  window.show();
  QApplication::processEvents();
  std::vector<double> ms;
  for (auto _ : state) {
    KavrelSetBrief brief = controller->state().setBrief;
    brief.includeUnrated = !brief.includeUnrated;
    const auto t0 = std::chrono::steady_clock::now();
    controller->updateSetBrief(brief);  // the dialog builds on the notification
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  const double median = medianOf(ms);
  state.counters["rebuild_ms"] = median;
  char label[96];
  std::snprintf(label, sizeof label, "brief changed: rebuild %.2f ms, goal: <= 8 ms, %s", median,
                median <= 8.0 ? "goal met" : "goal missed");
  state.SetLabel(label);
  delete dialog;
  controller->dispose();
}
BENCHMARK(BM_MusicTabBriefChange)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
