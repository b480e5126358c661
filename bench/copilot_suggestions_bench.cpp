// The co-pilot's next-track ranking over 10,000 and 50,000 generated tracks with the real
// transition brain: a recomputation (goal: within 8 ms at 10,000 tracks) and a cached answer
// (goal: under 10 µs), beside a plain partial sort of as many precomputed scores.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "controller/controller_catalog.h"
#include "controller_bench_rig.h"
#include "copilot/assistance_copilot_service.h"

using namespace kavrel::app;

namespace {

constexpr double kMissGoalMs = 8.0;
constexpr double kHitGoalUs = 10.0;

std::vector<KavrelTrack> makeLibrary(int count) {
  const char* genres[] = {"Tech House", "Deep House", "Techno", "", "Disco", "Afro House"};
  const char* keys[] = {"8A", "9A", "8B", "3B", "", "12A", "7A", "1B"};
  std::vector<KavrelTrack> tracks;
  tracks.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) {
    KavrelTrack t;
    t.id = QStringLiteral("lib_%1").arg(i);
    t.artist = QStringLiteral("Artist %1").arg(i % 997);
    t.title = QStringLiteral("Track %1").arg(i);
    t.genre = QString::fromLatin1(genres[i % 6]);
    t.bpm = 110 + (i * 7) % 40 + (i % 10) / 10.0;
    t.camelotKey = QString::fromLatin1(keys[i % 8]);
    t.energy = (i % 100) / 100.0;
    t.durationS = 180 + (i * 13) % 300;
    t.assetPath = QStringLiteral("/home/dj/Music/") + t.artist + QStringLiteral(" - ") + t.title + QStringLiteral(".mp3");
    tracks.push_back(std::move(t));
  }
  return tracks;
}

struct Setup {
  explicit Setup(int count) {
    bench::benchApplication();
    bench::FramePort* port = nullptr;
    KavrelControllerOptions options = bench::frameControllerOptions(neighbours, port);
    options.neighbours.coPilot = nullptr;
    controller = std::make_unique<KavrelController>(std::move(options));
    controller->catalog().replaceTracks(makeLibrary(count));
    KavrelDeckState& a = controller->deckForServices(KavrelDeckId::a);
    a.track = controller->catalog().crateTracks().front();
    a.isLoaded = true;
    a.isPlaying = true;
    a.bpm = a.track->bpm;
    a.durationS = a.track->durationS;
    controller->mixer().setCrossfader(0.0);
  }
  ~Setup() { controller->dispose(); }
  AssistanceCoPilotService& service() { return AssistanceCoPilotService::of(*controller); }
  std::shared_ptr<InMemoryNeighbours> neighbours = std::make_shared<InMemoryNeighbours>();
  std::unique_ptr<KavrelController> controller;
};

void BM_SuggestionsMiss(benchmark::State& state) {
  Setup setup(int(state.range(0)));
  AssistanceCoPilotService& s = setup.service();
  benchmark::DoNotOptimize(s.computeSuggestions());  // each track's facts are computed once, here
  for (auto _ : state) {
    s.shuffleSuggestions();  // a new seed: the cache misses
    benchmark::DoNotOptimize(s.computeSuggestions());
  }
  state.counters["goal_ms"] = state.range(0) == 10000 ? kMissGoalMs : 0;
}
BENCHMARK(BM_SuggestionsMiss)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_SuggestionsHit(benchmark::State& state) {
  Setup setup(10000);
  AssistanceCoPilotService& s = setup.service();
  benchmark::DoNotOptimize(s.computeSuggestions());
  for (auto _ : state) benchmark::DoNotOptimize(s.computeSuggestions());
  state.counters["goal_us"] = kHitGoalUs;
}
BENCHMARK(BM_SuggestionsHit)->Unit(benchmark::kMicrosecond);

// The floor: ranking as many precomputed scores, the best ten first.
void BM_PartialSortOfScores(benchmark::State& state) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> score(0, 150);
  std::vector<double> scores(std::size_t(state.range(0)));
  for (double& v : scores) v = score(random);
  std::vector<double> work;
  for (auto _ : state) {
    work = scores;
    std::partial_sort(work.begin(), work.begin() + 10, work.end(), std::greater<>());
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_PartialSortOfScores)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
