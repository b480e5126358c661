// One automatic transition A→B per iteration at level wild with every performer layer on, stepped
// at 60 displayed frames a second over an 8-second blend, for each of the twelve mix moves. The
// time of each `stepTransition` is taken on its own; the counters give its median and 99th
// percentile beside the 16.7 ms frame (goal: p99 under 0.5 ms), the deck action bus events per
// frame, and the engine commands per frame, counted as the mixer and deck values the director
// changed (without an engine every send is recorded as if it had gone out).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "autodj/brain/pro_dj_brain.h"
#include "controller_bench_rig.h"
#include "director/ai_action_director.h"

namespace {

using namespace kavrel::app;
using namespace kavrel::app::bench;
using D = KavrelDeckId;
using M = KavrelMixMove;

constexpr int kFrames = 8 * 60;
constexpr double kFrameMs = 1000.0 / 60.0;
constexpr std::array<M, 12> kMoves{M::fade,     M::phraseBlend, M::eqSwap,     M::bassSwap, M::filterBlend, M::cut,
                                   M::dropMix,  M::dropSwap,    M::doubleDrop, M::fxExit,   M::stemBuild,   M::tease};

DjTransitionSignature signatureFor(M move) {
  for (DjTransitionSignature s : allTransitionSignatures())
    if (transitionSignatureMixMove(s) == move) return s;
  return DjTransitionSignature::bassSwap;
}

// The values a frame may send: mixer channel controls, the crossfader, stems and the director's
// last-sent records of both decks.
std::vector<double> sentValues(KavrelController& c, AiActionDirector& d) {
  std::vector<double> v;
  for (D deck : {D::a, D::b}) {
    const MixerChannelState& m = c.mixer().requested(deck);
    v.insert(v.end(), {m.fader, m.eqLowDb, m.eqMidDb, m.eqHighDb, m.filter});
    const KavrelDeckState& s = c.deck(deck);
    v.insert(v.end(), s.stemGains.begin(), s.stemGains.end());
    v.insert(v.end(), {s.fx[0].wetDry, s.fx[0].enabled ? 1.0 : 0.0, s.fx[1].wetDry, s.fx[1].enabled ? 1.0 : 0.0});
    const AiActionDirector::DeckHolds& h = d.holds(deck);
    v.push_back(h.extendedFxSent ? h.extendedFxSent->amount + h.extendedFxSent->effect : -1);
    v.push_back(h.colorFxSent ? h.colorFxSent->amount + h.colorFxSent->effect : -1);
    v.push_back(h.mergeFxSent ? h.mergeFxSent->amount : -2);
    v.push_back(h.grooveSent ? h.grooveSent->gain + h.grooveSent->rollBeats : -1);
    v.push_back(h.loopBeats.value_or(-1));
    v.push_back(h.slipRollBeats.value_or(-1));
    v.push_back(h.flipPattern.value_or(-1));
    v.push_back(h.scratchRoutineSent ? h.scratchRoutineSent->routine : -1);
  }
  v.push_back(c.mixer().requestedCrossfader().position);
  return v;
}

void BM_TransitionStep(benchmark::State& state) {
  benchApplication();
  const M move = kMoves[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(mixMoveWireName(move).toStdString());
  auto neighbours = std::make_shared<RecordingNeighbours>();
  neighbours->recordCalls = false;
  FramePort* port = nullptr;
  KavrelControllerOptions options = frameControllerOptions(neighbours, port);
  options.neighbours.makeDirector = AiActionDirector::factory(AiActionDirector::isolatedOptions());
  KavrelController controller(std::move(options));
  auto* director = dynamic_cast<AiActionDirector*>(controller.aiActionDirector());
  controller.setAiActionLevel(KavrelAiActionLevel::wild);
  for (D deck : {D::a, D::b}) {
    KavrelTrack t;
    t.id = QStringLiteral("bench-") + deckLetter(deck);
    t.title = QStringLiteral("Bench Tune");
    t.genre = QStringLiteral("Hip Hop House");
    t.bpm = 120;
    t.durationS = 300;
    KavrelDeckState& d = controller.mutableDeck(deck);
    d.track = t;
    d.isLoaded = true;
    d.bpm = 120;
    d.durationS = 300;
  }
  ProTransitionDecision decision;
  decision.signature = signatureFor(move);
  decision.mixMove = move;
  decision.exitFx = transitionSignatureExitFx(decision.signature);
  decision.blendBars = 4;
  decision.dropBreath = 1;
  decision.vocalProtection = VocalProtectionMode::stemMuteOutgoingVocal;
  decision.title = transitionSignatureLabel(decision.signature);

  std::int64_t busEvents = 0;
  const int sub = controller.deckActionBus().subscribe([&busEvents](const DeckActionEvent&) { ++busEvents; });
  std::vector<double> stepMs;
  stepMs.reserve(static_cast<std::size_t>(kFrames) * 64);
  std::int64_t commands = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    director->beginTransition(D::b, D::a);
    std::vector<double> before = sentValues(controller, *director);
    for (int f = 0; f < kFrames; ++f) {
      const double t = static_cast<double>(f) / (kFrames - 1);
      const auto start = std::chrono::steady_clock::now();
      director->stepTransition(&decision, D::b, move, D::a, t, t);
      const auto end = std::chrono::steady_clock::now();
      stepMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
      const std::vector<double> after = sentValues(controller, *director);
      for (std::size_t i = 0; i < after.size(); ++i) commands += after[i] != before[i] ? 1 : 0;
      before = after;
      ++frames;
    }
    director->completeTransition(D::b, D::a);
  }
  controller.deckActionBus().unsubscribe(sub);
  std::sort(stepMs.begin(), stepMs.end());
  const auto quantile = [&stepMs](double q) {
    return stepMs.empty() ? 0.0 : stepMs[std::min(stepMs.size() - 1, static_cast<std::size_t>(q * stepMs.size()))];
  };
  state.counters["step_p50_ms"] = quantile(0.5);
  state.counters["step_p99_ms"] = quantile(0.99);
  state.counters["frame_ms"] = kFrameMs;
  state.counters["p99_share_of_frame_pct"] = 100.0 * quantile(0.99) / kFrameMs;
  state.counters["p99_under_goal"] = quantile(0.99) < 0.5 ? 1 : 0;
  state.counters["engine_commands_per_frame"] = frames ? static_cast<double>(commands) / frames : 0;
  state.counters["bus_events_per_frame"] = frames ? static_cast<double>(busEvents) / frames : 0;
  controller.dispose();
}
BENCHMARK(BM_TransitionStep)->DenseRange(0, static_cast<int>(kMoves.size()) - 1)->Unit(benchmark::kMillisecond);

}  // namespace
