// The set planner's front end: the brief filter and the planner shortlist over large libraries
// (to stay well inside 100 ms, the pause a DJ notices, at 10k and 100k tracks), and one whole
// round trip with 500 candidates through the engine's planner (beside a 16.7 ms frame and the
// 50 ms an auto-DJ refill may take on the UI thread).
#include <benchmark/benchmark.h>

#include <memory>
#include <utility>
#include <vector>

#include "autodj/set_planner.h"
#include "autodj/setplan/set_brief_filter.h"
#include "ffi/set_plan_port.h"

namespace {

using namespace kavrel::app;

std::vector<KavrelTrack> library(int count) {
  static const char* const keys[] = {"8A", "9A", "9B", "10A", "3B", "4A", "11B", "12A", ""};
  static const char* const genres[] = {"House", "Tech House", "Techno", "Afro House", "Hip-Hop", ""};
  std::vector<KavrelTrack> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    KavrelTrack t;
    t.id = QStringLiteral("t%1").arg(i);
    t.title = QStringLiteral("Song %1 (Extended Mix)").arg(i);
    t.artist = QStringLiteral("Artist %1").arg(i % 997);
    t.genre = QString::fromLatin1(genres[i % 6]);
    t.bpm = 100 + i % 60;
    t.camelotKey = QString::fromLatin1(keys[i % 9]);
    t.durationS = 180 + i % 240;
    t.energy = (i % 90) / 100.0;
    t.isAnalyzed = i % 4 != 0;
    t.integratedLufs = -6 - i % 14;
    t.assetPath = QStringLiteral("/music/%1/song%2.flac").arg(i % 40).arg(i);
    out.push_back(std::move(t));
  }
  return out;
}

// Every seventh track rated, under its id, its path key or its song key in turn (as catalog files
// and imports leave them), so that unrated tracks are looked up under every key kind.
SetBriefFilterInputs ratings(const std::vector<KavrelTrack>& tracks) {
  std::vector<std::pair<QString, int>> held;
  for (std::size_t i = 7; i < tracks.size(); i += 7) {
    const KavrelTrack& t = tracks[i];
    const QString key = i % 3 == 0   ? t.id
                        : i % 3 == 1 ? QStringLiteral("path:") + t.assetPath.toLower()
                                     : QStringLiteral("song:%1|%2").arg(t.artist.toLower(), t.title.toLower());
    held.emplace_back(key, 4);
  }
  auto shared = std::make_shared<const CatalogRatings>(held);
  SetBriefFilterInputs in;
  in.catalogRating = [shared](const KavrelTrack& t) { return shared->find(t); };
  in.typedPrompt = QStringLiteral("deep techno 120-128 bpm");
  return in;
}

// Second argument 1: the DJ's prompt narrows the tempo; 0: no prompt, every full song is kept and
// ranked (the most work).
void BM_FilterAndShortlist(benchmark::State& state) {
  const std::vector<KavrelTrack> tracks = library(static_cast<int>(state.range(0)));
  const KavrelSetBrief brief;
  SetBriefFilterInputs in = ratings(tracks);
  if (state.range(1) == 0) in.typedPrompt.clear();
  SetBriefFilter::filter(tracks, brief, in);  // the per-track facts are cached from here on
  for (auto _ : state) {
    const SetBriefFilterResult r = SetBriefFilter::filter(tracks, brief, in);
    benchmark::DoNotOptimize(SetBriefFilter::shortlistForPlanner(r.tracks, brief, {}, 12345));
  }
}
BENCHMARK(BM_FilterAndShortlist)->ArgsProduct({{10000, 100000}, {1, 0}})->Unit(benchmark::kMillisecond);

void BM_PlanRoundTrip500(benchmark::State& state) {
  auto port = std::make_shared<NativeSetPlanPort>(NativeLoader(QStringLiteral("linux"), QStringLiteral(KAVREL_BIN_DIR "/KavrelDJ")));
  if (!port->hasBindings()) {
    state.SkipWithError("the engine library is not built beside the benchmark");
    return;
  }
  SetPlanSituation situation;
  situation.library = library(500);
  SetPlanSession session(std::make_shared<SetPlanService>(port),
                         [&] { return SetPlanBriefAdapter::nightFromBrief(situation.brief); }, 7u);
  KavrelSetPlanner planner(session);
  for (auto _ : state) benchmark::DoNotOptimize(planner.runSetPlan(situation, {}));
}
BENCHMARK(BM_PlanRoundTrip500)->Unit(benchmark::kMillisecond);

}  // namespace
