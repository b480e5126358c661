// The central controller's share of one displayed frame: the telemetry mirror of a frame with four
// playing decks, then the frame step by 16.7 ms (playheads, recording poll, auto-DJ, director and
// co-pilot steps, the 33 ms and 112 ms cadences with the pattern sequencer running). The target is
// under 1 ms of the 16.7 ms frame; the engine is a session port that serves the frame, so only the
// controller's own work is timed.
//
// BM_MixAndActions: the same frame with the AI action director at work, at 16.7 and 8.3 ms per
// frame: an automatic mix A→B stepped by the transition performer while decks C and D perform
// mid-track actions (a drop impact and a loop build) through the controller's frame step. The goal
// is a 99th percentile under 0.5 ms and no heap allocation in the director's steady-state steps
// (counted on a second pass that calls the two director steps alone).
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>

#include "autodj/brain/pro_dj_brain.h"
#include "director/ai_action_director.h"

#include "controller_bench_rig.h"

namespace {

// Heap allocations made by the benchmark's thread.
thread_local std::uint64_t t_allocations = 0;
// Set for one counted frame when KAVREL_TRACE_ALLOCS is set: each allocation then calls
// kavrelTraceAlloc, where a debugger's breakpoint shows who allocates
// (gdb: break kavrelTraceAlloc, commands bt 8; continue).
thread_local int t_trace = 0;

}  // namespace

extern "C" __attribute__((noinline)) void kavrelTraceAlloc(std::size_t size) { asm volatile("" ::"r"(size)); }
void* operator new(std::size_t size) {
  ++t_allocations;
  if (t_trace) kavrelTraceAlloc(size);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace kavrel::app;

using namespace kavrel::app::bench;

RawFrame fourPlayingDecks(std::uint64_t sequence) {
  RawFrame bytes = fourPlayingDecksFrame(sequence, 0.25f);
  for (std::size_t d = 0; d < 4; ++d) {
    const std::size_t b = 8 + 248 * d;
    putRaw(bytes, b + 116, 0.5f);
    putRaw(bytes, b + 120, 0.5f);
  }
  putRaw(bytes, 1000, -9.0f);
  putRaw(bytes, 1008, 0.7f);
  return bytes;
}

void BM_MirrorAndStep(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "controller_step_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);

  auto neighbours = std::make_shared<RecordingNeighbours>();
  FramePort* port = nullptr;
  KavrelControllerOptions options = frameControllerOptions(neighbours, port);
  KavrelController controller(std::move(options));
  for (int d = 0; d < 4; ++d) {
    KavrelTrack t;
    t.id = QStringLiteral("track-%1").arg(d);
    t.assetPath = QStringLiteral("/nonexistent/%1.wav").arg(d);
    t.bpm = 126;
    t.durationS = 240;
    controller.loadTrack(static_cast<KavrelDeckId>(d), t);
    controller.togglePlayPause(static_cast<KavrelDeckId>(d));
  }
  controller.toggleStudioSequencer();
  auto pump = controller.telemetryHub().createPump();
  std::uint64_t sequence = 1;
  port->frame = decodeTelemetryFrame(fourPlayingDecks(sequence).data());
  pump->debugTick(std::chrono::microseconds(0));
  pump->debugTick(std::chrono::microseconds(16700));  // the session now has telemetry

  std::vector<std::shared_ptr<const TelemetryFrame>> frames;
  for (std::uint64_t s = 2; s < 66; ++s) frames.push_back(decodeTelemetryFrame(fourPlayingDecks(s).data()));
  std::size_t i = 0;
  for (auto _ : state) {
    controller.mirrorTelemetry(*frames[i++ % frames.size()]);
    controller.stepFrame(std::chrono::microseconds(16700));
    if ((i & 1023) == 0) {
      state.PauseTiming();
      neighbours->calls.clear();  // the stand-in keeps every call; a real service does not
      state.ResumeTiming();
    }
  }
  state.SetLabel("budget: under 1 ms of the 16.7 ms frame");
  controller.dispose();
}
BENCHMARK(BM_MirrorAndStep)->Unit(benchmark::kMicrosecond);

using D = KavrelDeckId;

void BM_MixAndActions(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "controller_step_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  const auto frameMicros = std::chrono::microseconds(state.range(0));
  const double frameS = static_cast<double>(state.range(0)) / 1e6;

  auto neighbours = std::make_shared<RecordingNeighbours>();
  neighbours->recordCalls = false;
  FramePort* port = nullptr;
  KavrelControllerOptions options = frameControllerOptions(neighbours, port);
  options.neighbours.director = nullptr;
  options.neighbours.makeDirector = AiActionDirector::factory(AiActionDirector::isolatedOptions());
  KavrelController controller(std::move(options));
  controller.setFourDeckMode(true);
  controller.setAiActionLevel(KavrelAiActionLevel::wild);
  auto* director = dynamic_cast<AiActionDirector*>(controller.aiActionDirector());
  for (int d = 0; d < 4; ++d) {
    KavrelTrack t;
    t.id = QStringLiteral("track-%1").arg(d);
    t.title = QStringLiteral("Bench Track");
    t.genre = QStringLiteral("House");
    t.assetPath = QStringLiteral("/nonexistent/%1.wav").arg(d);
    t.bpm = 126;
    t.durationS = 240;
    controller.loadTrack(static_cast<D>(d), t);
    controller.togglePlayPause(static_cast<D>(d));
  }
  auto pump = controller.telemetryHub().createPump();
  port->frame = decodeTelemetryFrame(fourPlayingDecks(1).data());
  pump->debugTick(std::chrono::microseconds(0));
  pump->debugTick(frameMicros);

  // The windows C and D perform: the drop impact and the build before the first drop.
  auto window = [&](D deck, std::initializer_list<AiActionKind> kinds) -> std::optional<AiScheduledAction> {
    for (const AiScheduledAction& a : director->snapshotForDeck(deck).actions)
      if (a.status != AiActionStatus::dimmed && std::find(kinds.begin(), kinds.end(), a.kind) != kinds.end()) return a;
    return std::nullopt;
  };
  const std::optional<AiScheduledAction> actionC = window(D::c, {AiActionKind::dropImpact});
  const std::optional<AiScheduledAction> actionD = window(D::d, {AiActionKind::loopBuild, AiActionKind::slipRollBuild});
  if (!actionC || !actionD) {
    state.SkipWithError("no drop impact or build in the bench tracks' plans");
    return;
  }
  // 64 frames of telemetry: A and B play on, C and D move through the first part of their windows.
  std::vector<std::shared_ptr<const TelemetryFrame>> frames;
  for (std::uint64_t s = 2; s < 66; ++s) {
    RawFrame bytes = fourPlayingDecks(s);
    const double into = static_cast<double>(s - 2) * frameS;
    putRaw(bytes, 8 + 248 * 2 + 80, actionC->startS + 0.01 + std::fmod(into, 0.5 * (actionC->endS - actionC->startS)));
    putRaw(bytes, 8 + 248 * 3 + 80, actionD->startS + 0.01 + std::fmod(into, 0.2));
    frames.push_back(decodeTelemetryFrame(bytes.data()));
  }

  ProTransitionDecision decision;
  decision.signature = DjTransitionSignature::bassSwap;
  decision.mixMove = transitionSignatureMixMove(decision.signature);
  decision.exitFx = transitionSignatureExitFx(decision.signature);
  decision.blendBars = 8;
  decision.title = transitionSignatureLabel(decision.signature);
  controller.setAutoDjStatus(true, D::a, true);
  director->beginTransition(D::b, D::a);
  const double mixFrames = decision.blendDurationSeconds(126, 240) / frameS;

  // Actions that finished are opened again (a seek back before them), outside the timing.
  auto reopenFinished = [&] {
    for (const auto& [deck, action] : {std::pair{D::c, *actionC}, std::pair{D::d, *actionD}})
      if (director->doneActionIds(deck).count(action.id)) director->onUserSeek(deck, action.startS - 1.0);
  };
  std::vector<double> micros;
  micros.reserve(1 << 20);
  std::size_t i = 0;
  std::int64_t performing = 0;
  for (auto _ : state) {
    const double progress = 0.05 + 0.9 * std::fmod(static_cast<double>(i) / mixFrames, 1.0);
    const auto begin = std::chrono::steady_clock::now();
    controller.mirrorTelemetry(*frames[i++ % frames.size()]);
    director->stepTransition(&decision, D::b, decision.mixMove, D::a, progress, progress);
    controller.stepFrame(frameMicros);
    const auto end = std::chrono::steady_clock::now();
    if (micros.size() < micros.capacity())
      micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
    performing += (director->activeMidTrackEntry(D::c) ? 1 : 0) + (director->activeMidTrackEntry(D::d) ? 1 : 0);
    state.PauseTiming();
    reopenFinished();
    state.ResumeTiming();
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&micros](double q) {
    return micros.empty() ? 0.0 : micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
  };
  state.counters["p50_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["decks_performing"] =
      static_cast<double>(performing) / static_cast<double>(std::max<std::size_t>(i, 1));

  // The director's two steps alone, after a warm-up: heap allocations per frame.
  std::uint64_t mixAllocations = 0, actionAllocations = 0;
  std::size_t counted = 0;
  for (std::size_t k = 0; k < 2000; ++k) {
    const double progress = 0.05 + 0.9 * std::fmod(static_cast<double>(k) / mixFrames, 1.0);
    controller.mirrorTelemetry(*frames[k % frames.size()]);
    const std::uint64_t before = t_allocations;
    t_trace = (k == 1000 && std::getenv("KAVREL_TRACE_ALLOCS")) ? 1 : 0;
    director->stepTransition(&decision, D::b, decision.mixMove, D::a, progress, progress);
    const std::uint64_t between = t_allocations;
    director->stepMidTrackActions(controller.runningSeconds());
    t_trace = 0;
    const bool steady = director->activeMidTrackEntry(D::c) && director->activeMidTrackEntry(D::d);
    if (k > 200 && steady) {
      mixAllocations += between - before;
      actionAllocations += t_allocations - between;
      ++counted;
    }
    reopenFinished();
  }
  const double n = counted ? static_cast<double>(counted) : -1.0;
  state.counters["mix_allocs_per_frame"] = static_cast<double>(mixAllocations) / n;
  state.counters["action_allocs_per_frame"] = static_cast<double>(actionAllocations) / n;
  state.SetLabel("goal: p99 under 0.5 ms, no steady-state allocation in the director");
  controller.setAutoDjStatus(false, D::b, false);
  controller.dispose();
}
BENCHMARK(BM_MixAndActions)->Arg(16700)->Arg(8300)->Unit(benchmark::kMicrosecond);

}  // namespace
