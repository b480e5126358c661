// Typing in the library search field of the pro booth (the whole workspace at 1440 x 900, two
// decks loaded, offscreen platform) over a library of 100,000 tracks, a key every 200 ms as a DJ
// types: words, a tempo range and a key, in the default order and then sorted by tempo with
// versions grouped. The UI thread's answer is each uninterrupted stretch of its work (the key
// itself, the debounced query, the pane's builds), seen as the longest gap between the ticks of
// a 1 ms timer; each key is charged the longest stretch in its 200 ms. Results: from the query reaching the view state to
// the pane showing the rows for it (checked, once the typing is over, against a view computed
// apart for the same query), taken as the time from the key less the pane's 100 ms debounce.
// Goals: every key answered within 16 ms; results within 100 ms of the query. With
// KAVREL_BENCH_EACH_KEY set each key's answer, query and results are printed to the error output.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <memory>
#include <vector>

#include "controller/controller_catalog.h"
#include "controller_bench_rig.h"
#include "design/kavrel_design.h"
#include "library/catalog/track_metadata_store.h"
#include "library/view/library_view_cache.h"
#include "library/view/library_view_state.h"
#include "widgets/library/crate_browser.h"
#include "widgets/library/crate_track_list.h"
#include "widgets/workspace/kavrel_workspace.h"

namespace {

using namespace kavrel::app;
using namespace kavrel::app::bench;

constexpr int kTracks = 100000;
constexpr int kKeyIntervalMs = 200;
constexpr double kAnswerGoalMs = 16.0;
constexpr double kResultsGoalMs = 100.0;
constexpr double kDebounceMs = kavrel::widgets::library::CrateBrowser::kSearchDebounceMs;

const char* const kWords[] = {"deep", "house", "night", "drive", "sunrise", "warehouse", "groove", "techno",
                              "dream", "machine", "soul", "fire", "ocean", "city", "love", "bass"};

std::vector<KavrelTrack> benchLibrary(int n) {
  const char* genres[] = {"Tech House", "Deep House", "Techno", "Melodic Techno", "", "Disco", "Afro House", "Trance"};
  const char* keys[] = {"08A", "01B", "12A", "", "05B", "09A", "Am"};
  const char* versions[] = {"", " (Extended Mix)", " (Radio Edit)", " (Someone Remix)", " (Dub)"};
  std::vector<KavrelTrack> tracks;
  tracks.reserve(std::size_t(n));
  std::uint32_t seed = 42;
  const auto word = [&] {
    seed = seed * 1664525u + 1013904223u;
    return QString::fromLatin1(kWords[(seed >> 8) % std::size(kWords)]);
  };
  QString title;
  for (int i = 0; i < n; ++i) {
    KavrelTrack t;
    t.id = QStringLiteral("lib_%1").arg(i);
    if (i % 3 == 0) title = word() + QLatin1Char(' ') + word() + QLatin1Char(' ') + QString::number(i / 3);
    t.title = title + QString::fromLatin1(versions[i % 5]);
    t.artist = QStringLiteral("DJ ") + word() + QStringLiteral(" %1").arg(i % 997);
    t.genre = QString::fromLatin1(genres[i % 8]);
    t.bpm = i % 37 == 0 ? 0 : 100 + (i * 7) % 60 + (i % 10) / 10.0;
    t.camelotKey = QString::fromLatin1(keys[i % 7]);
    t.energy = (i % 100) / 100.0;
    t.durationS = 180 + (i * 13) % 300;
    t.assetPath = QStringLiteral("/home/dj/Music/") + t.artist + QStringLiteral(" - ") + t.title + QStringLiteral(".mp3");
    t.addedEpochMs = 1700000000000LL + i;
    t.isAnalyzed = true;
    tracks.push_back(std::move(t));
  }
  return tracks;
}

// What the DJ types: each entry is one key (a character, or a backspace as "\b").
const char* const kTyping = "deep ho\b\b\bhouse\b\b\b\b\b\b bpm:120-128 key:8a";

// The key of a typed character (letters, digits and the punctuation of the typing above).
int keyOf(char c) {
  if (c >= 'a' && c <= 'z') return Qt::Key_A + (c - 'a');
  if (c >= '0' && c <= '9') return Qt::Key_0 + (c - '0');
  if (c == ':') return Qt::Key_Colon;
  if (c == '-') return Qt::Key_Minus;
  return Qt::Key_Space;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The UI thread's stretches of work, seen as the gaps between the ticks of a 1 ms timer: a key
// that arrives during a stretch waits until the stretch ends. Each gap is measured on the wall
// clock (what the DJ waits) and on the UI thread's own processor time (its work, without the
// time other programs on the machine took the core).
struct BusyStretches {
  BusyStretches() {
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [this] {
      note();
      clock.start();
      cpuAt = threadCpuMs();
    });
    probe.start();
  }
  // What runs between pause and resume, outside the event loop, is the benchmark's own, not the
  // UI's answer.
  void pause() { note(); }
  void resume() {
    clock.start();
    cpuAt = threadCpuMs();
  }
  // The longest stretch since the last call, on the wall clock and in processor time.
  std::pair<double, double> take() {
    pause();
    resume();
    return {std::exchange(longest, 0.0), std::exchange(longestCpu, 0.0)};
  }
  void note() {
    if (!clock.isValid()) return;
    longest = std::max(longest, double(clock.nsecsElapsed()) / 1e6 - 1.0);
    longestCpu = std::max(longestCpu, threadCpuMs() - cpuAt);
  }
  QTimer probe;
  QElapsedTimer clock;
  double cpuAt = 0;
  double longest = 0;
  double longestCpu = 0;
};

void runFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The booth over the library, with the view in the given order.
struct Booth {
  explicit Booth(bool tempoGrouped) {
    neighbours->recordCalls = false;
    controller = benchController(neighbours, port, 2, [&](KavrelControllerOptions& options) {
      options.dataFolder = home.path();
      neighbours->startupLoad->tracks = benchLibrary(kTracks);
    });
    if (tempoGrouped) {
      controller->libraryView().setSort(LibrarySortColumn::bpm);
      controller->libraryView().toggleGroupVersions();
    }
    kavrel::design::KavrelDesign::install(&window, kavrel::design::KavrelPalette::obsidian(), 1.0);
    workspace = new kavrel::widgets::KavrelWorkspace(*controller, &window);
    window.resize(1440, 900);
    workspace->resize(1440, 900);
    window.show();
    runFor(500);
    browser = window.findChild<kavrel::widgets::library::CrateBrowser*>();
  }
  ~Booth() {
    delete workspace;
    controller->dispose();
  }
  // The rows the pane should show for the current inputs, from a view cache of its own.
  std::pair<int, QString> expected() {
    const auto snapshot = reference.resolve(controller->libraryViewInputs(browser->externalVolumes()));
    const bool grouping = controller->libraryView().groupVersions();
    const int rows = grouping ? int(snapshot->versionGroups.size()) : int(snapshot->tracks.size());
    return {rows, snapshot->tracks.empty() ? QString() : snapshot->tracks.front()->id};
  }
  std::pair<int, QString> shown() const {
    const auto& snapshot = controller->libraryViewCache().lastSnapshot();
    const int rows = browser->trackList() && browser->trackList()->isVisible() ? browser->trackList()->model().rowCount : 0;
    return {rows, snapshot && !snapshot->tracks.empty() ? snapshot->tracks.front()->id : QString()};
  }

  QApplication& app = benchApplication();
  QTemporaryDir home;
  std::shared_ptr<RecordingNeighbours> neighbours = std::make_shared<RecordingNeighbours>();
  FramePort* port = nullptr;
  std::unique_ptr<KavrelController> controller;
  QWidget window;
  LibraryViewCache reference;
  kavrel::widgets::KavrelWorkspace* workspace = nullptr;
  kavrel::widgets::library::CrateBrowser* browser = nullptr;
};

void BM_LibrarySearchKeystrokes(benchmark::State& state) {
  const bool tempoGrouped = state.range(0) == 1;
  Booth booth(tempoGrouped);
  if (!booth.browser) {
    state.SkipWithError("the booth shows no library pane");
    return;
  }
  QLineEdit* field = booth.browser->searchField();
  // The DJ types into the focused field (the booth's key shortcuts stand back while a text field
  // has the focus).
  booth.window.activateWindow();
  field->setFocus(Qt::MouseFocusReason);
  runFor(50);
  if (!field->hasFocus()) {
    state.SkipWithError("the search field has no focus");
    return;
  }
  std::vector<double> answers, answersCpu, results;
  // Each key's query and results (none without a query, -1 not shown within the interval).
  std::vector<std::pair<QString, double>> keyResults;
  // What the pane showed after a key's query reached the view state, each change with its time
  // from the key.
  struct Shown {
    QString query;
    std::vector<std::pair<double, std::pair<int, QString>>> seen;
    double interval = 0;
  };
  BusyStretches stretches;
  for (auto _ : state) {
    field->clear();
    runFor(400);
    (void)stretches.take();
    std::vector<Shown> typed;
    for (const char* c = kTyping; *c; ++c) {
      const bool back = *c == '\b';
      const QString text = back ? QString() : QString(QChar::fromLatin1(*c));
      const int key = back ? Qt::Key_Backspace : keyOf(*c);
      QCoreApplication::postEvent(field, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
      QCoreApplication::postEvent(field, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
      // The query reaches the view state after the debounce; from then on, until the pane shows
      // its rows, the results are pending. What the pane shows is noted as it changes; whether
      // it is the query's rows is judged once the typing is over, so that the benchmark's own
      // view computation neither holds up the UI thread while the pane's view is on its way nor
      // takes the core from the view's worker, and the keys keep their pace.
      QElapsedTimer sinceKey;
      sinceKey.start();
      Shown shown;
      const QString before = booth.controller->libraryBrowse().searchQuery();
      while (sinceKey.elapsed() < kKeyIntervalMs) {
        runFor(1);
        const double now = double(sinceKey.nsecsElapsed()) / 1e6;
        // What runs here, outside the event loop, is the benchmark's own.
        stretches.pause();
        if (!shown.seen.empty() || booth.controller->libraryBrowse().searchQuery() != before)
          if (auto rows = booth.shown(); shown.seen.empty() || shown.seen.back().second != rows) shown.seen.emplace_back(now, std::move(rows));
        stretches.resume();
      }
      const auto [wall, cpu] = stretches.take();
      answers.push_back(wall);
      answersCpu.push_back(cpu);
      shown.interval = double(sinceKey.nsecsElapsed()) / 1e6;
      shown.query = booth.controller->libraryBrowse().searchQuery();
      typed.push_back(std::move(shown));
    }
    // The rows the pane should have shown for each query, from the view computed apart with the
    // query as typed then (the view state hears nothing of it).
    state.PauseTiming();
    LibraryBrowseState& browse = booth.controller->libraryBrowse();
    {
      const QString last = browse.searchQuery();
      const QSignalBlocker quiet(&browse);
      for (const Shown& shown : typed) {
        double shownAt = -1;
        if (!shown.seen.empty()) {
          browse.setSearchQuery(shown.query);
          const auto want = booth.expected();
          for (const auto& [at, rows] : shown.seen)
            if (rows == want) {
              shownAt = at;
              break;
            }
          // The query applies a debounce after the key (on time once the UI thread answers keys
          // at once); a query not shown within the interval counts the whole interval.
          results.push_back((shownAt < 0 ? shown.interval : shownAt) - kDebounceMs);
        }
        keyResults.emplace_back(shown.query, shown.seen.empty() ? -2 : shownAt < 0 ? -1 : shownAt - kDebounceMs);
      }
      browse.setSearchQuery(last);
    }
    state.ResumeTiming();
  }
  if (qEnvironmentVariableIsSet("KAVREL_BENCH_EACH_KEY"))
    for (std::size_t i = 0; i < answers.size(); ++i) {
      const auto& [query, shown] = keyResults[i];
      std::fprintf(stderr, "key %zu: answer %.1f (cpu %.1f), query \"%s\": %s\n", i, answers[i], answersCpu[i], qPrintable(query),
                   shown == -2 ? "no query" : shown == -1 ? "results not shown" : qPrintable(QStringLiteral("results %1").arg(shown, 0, 'f', 1)));
    }
  const double worst = percentile(answers, 1.0);
  const double p99 = percentile(answers, 0.99);
  const double resultsWorst = percentile(results, 1.0);
  state.counters["keys"] = double(answers.size());
  state.counters["pane_builds"] = booth.browser->buildCount();
  state.counters["view_builds"] = booth.controller->libraryViewCache().snapshotBuildCount();
  state.counters["pane_visible"] = booth.browser->isVisible();
  state.counters["answer_p50_ms"] = percentile(answers, 0.5);
  state.counters["answer_p99_ms"] = p99;
  state.counters["answer_worst_ms"] = worst;
  state.counters["answer_cpu_p99_ms"] = percentile(answersCpu, 0.99);
  state.counters["answer_cpu_worst_ms"] = percentile(answersCpu, 1.0);
  state.counters["results_p50_ms"] = percentile(results, 0.5);
  state.counters["results_worst_ms"] = resultsWorst;
  char label[200];
  std::snprintf(label, sizeof label, "goal: every key <= %.0f ms on the UI thread (worst %.1f), results <= %.0f ms (worst %.1f), %s",
                kAnswerGoalMs, worst, kResultsGoalMs, resultsWorst,
                worst <= kAnswerGoalMs && resultsWorst <= kResultsGoalMs ? "goal met" : "goal missed");
  state.SetLabel(label);
}
// 0: the default order; 1: sorted by tempo with versions grouped.
BENCHMARK(BM_LibrarySearchKeystrokes)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
