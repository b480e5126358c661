// Paging through a 50,000-track library in the wide table of the library pane at 1440 x 900:
// each frame scrolls one page, resolves the view (a cache hit: nothing changed) and repaints
// the list (offscreen platform). The counters report the rows alive and the snapshot builds
// during the measured frames (expected 0). Budget: the 16.7 ms frame. For comparison the same
// paging through a QListView over as many rows with the default delegate.
#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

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

constexpr int kTracks = 50000;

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
  const int builds = controller->libraryViewCache().snapshotBuildCount();
  int y = 0;
  int most = 0;
  for (auto _ : state) {
    y = y + page > bar->maximum() ? 0 : y + page;
    bar->setValue(y);
    benchmark::DoNotOptimize(controller->resolveLibraryView(browser->externalVolumes()));
    list->viewport()->repaint();
    most = std::max(most, list->liveRowCount());
  }
  state.counters["most_live_rows"] = most;
  state.counters["snapshot_builds"] = controller->libraryViewCache().snapshotBuildCount() - builds;
  delete browser;
  controller->dispose();
}
BENCHMARK(BM_CrateBrowserPageWideTable)->Unit(benchmark::kMillisecond);

void BM_ListViewPage(benchmark::State& state) {
  benchApplication();
  QStringList rows;
  rows.reserve(kTracks);
  for (int i = 0; i < kTracks; ++i) rows << QStringLiteral("Song %1 · Artist %2 · 124.00 · 8A").arg(i).arg(i % 97);
  QStringListModel model(rows);
  QListView view;
  view.setUniformItemSizes(true);
  view.setModel(&model);
  view.resize(1440, 900);
  view.show();
  QApplication::processEvents();
  QScrollBar* bar = view.verticalScrollBar();
  const int page = bar->pageStep();
  int y = 0;
  for (auto _ : state) {
    y = y + page > bar->maximum() ? 0 : y + page;
    bar->setValue(y);
    view.viewport()->repaint();
  }
}
BENCHMARK(BM_ListViewPage)->Unit(benchmark::kMillisecond);

}  // namespace
