// Saving the deck performance preferences (every saved loop, memory cue and hot cue name of the
// library in one document) against writing the same bytes atomically: the document's share of a
// save. Goal: 1,000 tracks with 8 loops, 8 cues and 8 names each saved within one 16.7 ms frame.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "controller_bench_rig.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "state/stores/durable_file.h"

namespace {

using namespace kavrel::app;

// Fills the maps of the deck service in memory, then times a full save, the encoding alone and the
// write of bytes encoded beforehand, so the three results can be set against each other. Every
// benchmark builds its own rig before its loop, which keeps the filling out of the measured time.
// HOME has to point at the temporary folder before the controller is created. The service pointer
// is borrowed, and the controller is disposed before the members go, the temporary folder last.
struct PrefsRig {
  explicit PrefsRig(int tracks) {
    bench::benchApplication();
    qputenv("HOME", home.path().toUtf8());
    neighbours = std::make_shared<RecordingNeighbours>();
    controller = bench::benchController(neighbours, port, 0);
    ProDjDeckFxService& s = ProDjDeckFxService::of(*controller);
    for (int t = 0; t < tracks; ++t) {
      // One arg() replaces both %1 markers, so track 7 becomes "Artist 7/Track 7.flac" and every
      // track has its own key.
      const QString key = QStringLiteral("/music/library/Artist %1/Track %1.flac").arg(t);
      std::vector<TrackSavedLoop>& loops = s.savedLoops[key];
      std::vector<TrackMemoryCue>& cues = s.memoryCues[key];
      std::map<int, CustomHotCueMeta>& names = s.hotCueMeta[key];
      for (int i = 0; i < 8; ++i) {
        // For i = 2 the loop runs from 20.0 to 21.875 and is labelled "LOOP 3 (4B)"; labels count
        // from 1, indices from 0.
        loops.push_back(TrackSavedLoop{QStringLiteral("loop_%1_%2").arg(t).arg(i), 10.0 * i, 10.0 * i + 1.875, 4,
                                       QStringLiteral("LOOP %1 (4B)").arg(i + 1), i == 0, i % 8});
        cues.push_back(TrackMemoryCue{QStringLiteral("mem_%1_%2").arg(t).arg(i), 12.5 * i, QStringLiteral("MEM %1").arg(i + 1), i});
        names[i] = CustomHotCueMeta{QStringLiteral("CUE %1").arg(i + 1), i, std::nullopt};
      }
    }
    service = &s;
    path = *s._prefsFile();
  }
  ~PrefsRig() { controller->dispose(); }

  QTemporaryDir home;
  std::shared_ptr<RecordingNeighbours> neighbours;
  bench::FramePort* port = nullptr;
  std::unique_ptr<KavrelController> controller;
  ProDjDeckFxService* service = nullptr;
  QString path;
};

void BM_SavePrefs(benchmark::State& state) {
  PrefsRig rig(static_cast<int>(state.range(0)));
  for (auto _ : state) rig.service->_savePersisted();
  // Encoded once more after the loop, only to report the size, so it adds nothing to the time.
  state.counters["bytes"] = static_cast<double>(rig.service->encodePersisted().size());
}
BENCHMARK(BM_SavePrefs)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The document alone, without the write.
void BM_EncodePrefs(benchmark::State& state) {
  PrefsRig rig(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(rig.service->encodePersisted());
}
BENCHMARK(BM_EncodePrefs)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ReplaceSameBytes(benchmark::State& state) {
  PrefsRig rig(static_cast<int>(state.range(0)));
  const QByteArray bytes = rig.service->encodePersisted();
  // The write below bypasses the service, so the folder is made here first; mkpath also succeeds
  // when it already exists.
  QDir().mkpath(QFileInfo(rig.path).absolutePath());
  for (auto _ : state) writeStoreFile(rig.path, bytes);
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ReplaceSameBytes)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
