// The central controller's share of one displayed frame: the telemetry mirror of a frame with four
// playing decks, then the frame step by 16.7 ms (playheads, recording poll, auto-DJ, director and
// co-pilot steps, the 33 ms and 112 ms cadences with the pattern sequencer running). The target is
// under 1 ms of the 16.7 ms frame; the engine is a session port that serves the frame, so only the
// controller's own work is timed.
#include <QCoreApplication>

#include <benchmark/benchmark.h>


#include "controller_bench_rig.h"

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

  auto neighbours = std::make_shared<InMemoryNeighbours>();
  FramePort* port = nullptr;
  KavrelControllerOptions options = frameControllerOptions(neighbours, port);
  KavrelController controller(std::move(options));
  for (int d = 0; d < 4; ++d) {
    KavrelTrack t;
    t.id = QStringLiteral("track-%1").arg(d);
    t.filePath = QStringLiteral("/nonexistent/%1.wav").arg(d);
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

}  // namespace
