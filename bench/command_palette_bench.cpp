// Keystrokes in the command palette over a large library: each stores the query in the controller,
// which notifies; the palette filters the library and the list shows the rows (offscreen
// platform, the events a keystroke posts processed). Timed in alternation with a plain substring
// scan over pre-lowered texts of the same tracks (medians). Goal: at most 8 ms of UI-thread time
// per keystroke at 100,000 tracks.
#include <QApplication>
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
#include "widgets/modals/command_palette_dialog.h"

namespace {

using namespace kavrel::app;
using namespace kavrel::app::bench;

// Types a fixed series of queries into a real palette over a generated library and times each one,
// then runs the same query through a plain scan. The library comes from a generator with a fixed
// seed that draws on these words. The two times of each iteration go into separate lists whose
// medians become the counters, and the two hit counts must agree or the run is marked as failed.
// The benchmark's own time covers both parts and the check, so the counters are the figures to
// read.
const char* const kWords[] = {"deep", "house", "night", "drive", "sunrise", "warehouse", "groove", "techno",
                              "dream", "machine", "soul", "fire", "ocean", "city", "love", "bass"};

std::vector<KavrelTrack> benchLibrary(int n) {
  std::vector<KavrelTrack> tracks;
  tracks.reserve(static_cast<std::size_t>(n));
  std::uint32_t seed = 42;
  const auto word = [&] {
    // Unsigned arithmetic wraps at 32 bits, as the generator needs. The shift drops the lowest
    // bits, whose cycles are the shortest.
    seed = seed * 1664525u + 1013904223u;
    return QString::fromLatin1(kWords[(seed >> 8) % std::size(kWords)]);
  };
  for (int i = 0; i < n; ++i) {
    KavrelTrack t;
    t.id = QStringLiteral("track-%1").arg(i);
    t.assetPath = QStringLiteral("/music/%1.mp3").arg(i);
    t.title = word() + QLatin1Char(' ') + word() + (i % 3 ? QString() : QLatin1Char(' ') + word());
    // The capital makes the match depend on case folding. Index 0 exists because no entry of
    // kWords is empty.
    t.title[0] = t.title[0].toUpper();
    t.artist = QStringLiteral("DJ ") + word() + QLatin1Char(' ') + word();
    // Spreads tempos from 90 to 170.5 in quarter steps; track 100 gets 90 + 20 + 2 * 0.25 = 110.5.
    t.bpm = 90 + i % 80 + (i % 7) * 0.25;
    t.durationS = 240;
    t.camelotKey = QStringLiteral("8A");
    tracks.push_back(std::move(t));
  }
  return tracks;
}

// Takes its own copy, as it sorts. With an even count it returns the upper middle value: 1, 2, 3,
// 4 gives 3.
double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The keystrokes: typing, deleting, typing again.
const QString kTyped[] = {QStringLiteral("d"),    QStringLiteral("de"),  QStringLiteral("dee"), QStringLiteral("deep"),
                          QStringLiteral("deep "), QStringLiteral("deep h"), QStringLiteral("deep"), QStringLiteral("dee"),
                          QStringLiteral("de"),   QStringLiteral("d"),   QString(),              QStringLiteral("1"),
                          QStringLiteral("12"),   QStringLiteral("128"), QStringLiteral("12"),   QStringLiteral("1"),
                          QString()};

void BM_PaletteKeystrokes(benchmark::State& state) {
  benchApplication();
  const int n = static_cast<int>(state.range(0));
  auto neighbours = std::make_shared<RecordingNeighbours>();
  const std::vector<KavrelTrack> library = benchLibrary(n);
  FramePort* port = nullptr;
  auto controller = benchController(neighbours, port, 0);
  controller->catalog().replaceTracks(library);
  controller->openCommandPalette();
  QWidget window;
  kavrel::design::KavrelDesign::install(&window, kavrel::design::KavrelPalette::obsidian(), 1.0);
  window.resize(1440, 900);
  auto* palette = new kavrel::widgets::CommandPaletteDialog(*controller, &window);
  window.show();
  // Handles the events of the first show here, so the first keystroke is not charged for them.
  QApplication::processEvents();

  // The reference: the texts lower-cased once, then scanned.
  std::vector<QString> titles, artists, bpms;
  for (const KavrelTrack& t : library) {
    titles.push_back(t.title.toLower());
    artists.push_back(t.artist.toLower());
    bpms.push_back(kavrel::widgets::formattedBpm(t.bpm));
  }
  std::vector<int> hits;
  // Room for every track up front, since an empty query matches all and growing the list would
  // count in the scan's time.
  hits.reserve(static_cast<std::size_t>(n));

  std::vector<double> ours, reference;
  std::size_t k = 0;
  int listed = 0;
  for (auto _ : state) {
    const QString& typed = kTyped[k++ % std::size(kTyped)];
    const auto t0 = std::chrono::steady_clock::now();
    controller->setCommandPaletteQuery(typed);
    // Runs what the notification posted, so deferred list updates fall inside the keystroke's
    // time.
    QApplication::processEvents();
    const auto t1 = std::chrono::steady_clock::now();
    const QString q = typed.trimmed().toLower();
    hits.clear();
    for (int i = 0; i < n; ++i) {
      const auto u = static_cast<std::size_t>(i);
      if (q.isEmpty() || titles[u].contains(q) || artists[u].contains(q) || bpms[u].contains(q)) hits.push_back(i);
    }
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(hits.data());
    // Read after t2, so the check falls in neither sample.
    listed = palette->listedTrackCount();
    if (static_cast<std::size_t>(listed) != hits.size()) state.SkipWithError("the palette lists other tracks than the scan");
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    reference.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  const double a = medianOf(ours), b = medianOf(reference);
  state.counters["keystroke_ms"] = a;
  state.counters["scan_ms"] = b;
  char label[160];
  if (n >= 100000)
    std::snprintf(label, sizeof label, "goal: keystroke <= 8 ms at %d tracks: %.2f ms (plain scan %.2f ms), %s", n, a, b,
                  a <= 8.0 ? "met" : "not met");
  else
    std::snprintf(label, sizeof label, "%d tracks: %.2f ms (plain scan %.2f ms)", n, a, b);
  state.SetLabel(label);
  // The palette was built on the controller, so it goes first. Deleting it also takes it off
  // window's child list, so window does not delete it again.
  delete palette;
  controller->dispose();
}
BENCHMARK(BM_PaletteKeystrokes)->Arg(2000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
