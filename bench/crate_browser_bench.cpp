// Paging through a 50,000-track library in the wide table of the library pane at 1440 x 900:
// each frame scrolls one page, resolves the view (a cache hit: nothing changed) and repaints
// the list (offscreen platform). The counters report the rows alive and the snapshot builds
// during the measured frames (expected 0). For comparison the same paging through a QListView
// over as many rows with the default delegate, in alternation. Goal: a frame within 8 ms (median).
#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "controller/controller_catalog.h"
#include "controller_bench_rig.h"
#include "design/kavrel_design.h"
#include "widgets/library/crate_browser.h"
#include "widgets/library/crate_track_list.h"

namespace {

using namespace kavrel::app;
using namespace kavrel::app::bench;

// Sets up one controller and one visible browser, then times two page steps in the same loop: one
// of the browser's list and one of a plain QListView. The generated tracks go into the startup
// load before the controller is constructed. Each iteration takes one clock sample per side, and
// the medians and the label are made from these after the loop. The QListView side also runs as a
// benchmark of its own, through the same pager.
constexpr int kTracks = 50000;

// Every varying field follows from the index, so each run gets the same library. Track 25 has
// Artist 25, 123 bpm (118 + 25 % 20) and key 2A (1 + 25 % 12).
std::vector<KavrelTrack> libraryOf(int count) {
  std::vector<KavrelTrack> out;
  out.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) {
    KavrelTrack t;
    t.id = QStringLiteral("t%1").arg(i);
    t.title = QStringLiteral("Song %1").arg(i);
    t.artist = QStringLiteral("Artist %1").arg(i % 97);
    t.genre = QStringLiteral("House");
    t.bpm = 118 + i % 20;
    t.camelotKey = QStringLiteral("%1A").arg(1 + i % 12);
    t.durationS = 240;
    t.assetPath = QStringLiteral("/music/House/Artist - Song %1.mp3").arg(i);
    t.isAnalyzed = true;
    out.push_back(t);
  }
  return out;
}

constexpr double kGoalMs = 8.0;

// Sorts its own copy, so the caller's samples keep their order. An even count gives the upper
// middle value: 1, 2, 3, 4 gives 3.
double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A QListView over as many rows with the default delegate, paged like the library pane.
struct ListViewPager {
  ListViewPager() : model(rowsOf()) {
    view.setUniformItemSizes(true);
    view.setModel(&model);
    view.resize(1440, 900);
    view.show();
    QApplication::processEvents();
  }
  static QStringList rowsOf() {
    QStringList rows;
    rows.reserve(kTracks);
    for (int i = 0; i < kTracks; ++i) rows << QStringLiteral("Song %1 · Artist %2 · 124.00 · 8A").arg(i).arg(i % 97);
    return rows;
  }
  void frame() {
    QScrollBar* bar = view.verticalScrollBar();
    // Goes back to the top when a whole step would pass the end: with a step of 300 and a maximum
    // of 1000 the positions run 300, 600, 900, 0.
    y = y + bar->pageStep() > bar->maximum() ? 0 : y + bar->pageStep();
    bar->setValue(y);
    // repaint() paints before it returns; update() would only queue the paint, outside the
    // measured time.
    view.viewport()->repaint();
  }
  // Declared before the view, so it is destroyed after it: setModel does not take ownership.
  QStringListModel model;
  QListView view;
  int y = 0;
};

void BM_CrateBrowserPageWideTable(benchmark::State& state) {
  benchApplication();
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  auto neighbours = std::make_shared<RecordingNeighbours>();
  neighbours->recordCalls = false;
  FramePort* port = nullptr;
  KavrelControllerOptions options = frameControllerOptions(neighbours, port);
  options.autoDiscoverOnEmpty = false;
  options.dataFolder = home.path();
  neighbours->startupLoad->tracks = libraryOf(kTracks);
  auto controller = std::make_unique<KavrelController>(std::move(options));

  QWidget window;
  kavrel::design::KavrelDesign::install(&window, kavrel::design::KavrelPalette::obsidian(), 1.0);
  auto* browser = new kavrel::widgets::library::CrateBrowser(*controller, false, &window);
  window.resize(1440, 900);
  browser->resize(1440, 900);
  window.show();
  QApplication::processEvents();
  browser->buildNow();
  QApplication::processEvents();
  kavrel::widgets::library::CrateTrackList* list = browser->trackList();
  QScrollBar* bar = list->verticalScrollBar();
  const int page = list->viewport()->height();
  ListViewPager reference;
  // Taken after the setup, so that builds made while opening the window are subtracted from the
  // counter.
  const int builds = controller->libraryViewCache().snapshotBuildCount();
  int y = 0;
  int most = 0;
  std::vector<double> ours, theirs;
  const auto since = [](std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
  };
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    y = y + page > bar->maximum() ? 0 : y + page;
    bar->setValue(y);
    benchmark::DoNotOptimize(controller->resolveLibraryView(browser->externalVolumes()));
    list->viewport()->repaint();
    // The sample ends before the live rows are counted, so the counting is not part of it.
    ours.push_back(since(start));
    most = std::max(most, list->liveRowCount());
    // Keeps the QListView frame out of the benchmark's own time; its sample comes from the
    // separate clock below.
    state.PauseTiming();
    const auto other = std::chrono::steady_clock::now();
    reference.frame();
    theirs.push_back(since(other));
    state.ResumeTiming();
  }
  const double a = medianOf(ours), b = medianOf(theirs);
  state.counters["frame_ms"] = a;
  state.counters["list_view_ms"] = b;
  state.counters["most_live_rows"] = most;
  state.counters["snapshot_builds"] = controller->libraryViewCache().snapshotBuildCount() - builds;
  char label[128];
  // The verdict compares the unrounded median: 8.004 prints as 8.00 ms and still reads "goal
  // missed".
  std::snprintf(label, sizeof label, "goal: frame <= %.0f ms: %.2f ms (QListView %.2f ms), %s", kGoalMs, a, b,
                a <= kGoalMs ? "goal met" : "goal missed");
  state.SetLabel(label);
  // The browser was built on *controller, so it goes before dispose(). Deleting it also takes it
  // out of the window's children, so the window does not delete it again.
  delete browser;
  controller->dispose();
}
BENCHMARK(BM_CrateBrowserPageWideTable)->Unit(benchmark::kMillisecond);

void BM_ListViewPage(benchmark::State& state) {
  benchApplication();
  ListViewPager pager;
  for (auto _ : state) pager.frame();
}
BENCHMARK(BM_ListViewPage)->Unit(benchmark::kMillisecond);

}  // namespace
