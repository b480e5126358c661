// One displayed frame of the stacked stage's waveforms: 4 lanes of 1920 px (1280 columns) of
// playing decks painted into one image, through the mesh cache (frames that only shift the cached
// mesh, and frames whose window crosses a column so the mesh is rebuilt reusing the shown columns)
// beside a naive painter that recomputes and fills every column each frame. Budget: 8 ms a frame,
// and a playing frame at most 0.6 x the naive painter's.
#include <benchmark/benchmark.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "design/kavrel_design.h"
#include "waveform/kwvf_synthetic.h"
#include "waveform/waveform_mesh.h"

namespace {

using namespace kavrel::app;

constexpr int kLaneWidth = 1920, kLaneHeight = 60, kLanes = 4;

// A five-minute track with every level filled with varied bins.
std::shared_ptr<KwvfData> benchTrack() {
  static const std::shared_ptr<KwvfData> data = makeKwvfData(300, [](int, std::size_t i) {
    const auto v = static_cast<std::uint8_t>(40 + (i * 37) % 180);
    return std::array<std::uint8_t, 6>{v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v / 2),
                                       static_cast<std::uint8_t>(i % 255), 90, static_cast<std::uint8_t>(v / 3)};
  });
  return data;
}

struct CachedLanes {
  std::array<WaveformMeshCache, kLanes> caches;
  std::array<double, kLanes> playheads{60, 90, 120, 150};
};

// One frame of the cached painter; `step` is how far each deck's playhead moves per frame.
void cachedFrame(QImage& target, CachedLanes& lanes, double span, double step) {
  const auto data = benchTrack();
  const WaveformPalette& palette = waveformPaletteFor(kavrel::design::KavrelPalette::obsidian(), WaveformStyle::spectral3);
  QPainter painter(&target);
  for (int lane = 0; lane < kLanes; ++lane) {
    const auto l = static_cast<std::size_t>(lane);
    lanes.playheads[l] += step;
    const WaveformView view(TransportShade::playing, WaveformStyle::spectral3, lanes.playheads[l], span);
    WaveformPaintSpec spec;
    spec.background = QColor(0x0E, 0x10, 0x12);
    spec.playheadColor = Qt::white;
    spec.accent = QColor(0xE8, 0xA3, 0x3D);
    spec.picture = [&](QSizeF s) { return waveformLanePicture(lanes.caches[l], *data, palette, s, view); };
    spec.playheadX = [](double w) -> std::optional<double> { return w / 2; };
    painter.save();
    painter.translate(0, lane * kLaneHeight);
    paintWaveform(painter, QSizeF(kLaneWidth, kLaneHeight), spec);
    painter.restore();
  }
}

// One frame of a naive painter that recomputes every column and fills each bar with the painter.
void naiveFrame(QImage& target, std::array<double, kLanes>& playheads) {
  const auto data = benchTrack();
  const WaveformPalette& palette = waveformPaletteFor(kavrel::design::KavrelPalette::obsidian(), WaveformStyle::spectral3);
  QPainter painter(&target);
  for (int lane = 0; lane < kLanes; ++lane) {
    playheads[static_cast<std::size_t>(lane)] += 1.0 / 60;
    const WaveformView view(TransportShade::playing, WaveformStyle::spectral3, playheads[static_cast<std::size_t>(lane)], 8);
    const WaveformColumns c = computeColumns(*data, defaultWaveformMapping(), palette, view, kLaneWidth, kLaneHeight);
    const double y = lane * kLaneHeight;
    painter.fillRect(QRectF(0, y, kLaneWidth, kLaneHeight), QColor(0x0E, 0x10, 0x12));
    for (std::size_t i = 0; i < c.size(); ++i) {
      painter.fillRect(QRectF(c.x0[i], y + c.peakTop[i], c.x1[i] - c.x0[i], c.peakBottom[i] - c.peakTop[i]),
                       QColor::fromRgba(c.peakArgb[i]));
      if (c.coreArgb[i])
        painter.fillRect(QRectF(c.x0[i], y + c.coreTop[i], c.x1[i] - c.x0[i], c.coreBottom[i] - c.coreTop[i]),
                         QColor::fromRgba(c.coreArgb[i]));
    }
  }
}

QImage frameTarget() { return QImage(kLaneWidth, kLaneHeight * kLanes, QImage::Format_ARGB32_Premultiplied); }

void cachedFrames(benchmark::State& state, double span, double step) {
  QImage target = frameTarget();
  CachedLanes lanes;
  for (auto _ : state) {
    cachedFrame(target, lanes, span, step);
    benchmark::DoNotOptimize(target.constBits());
  }
  state.SetLabel("4 lanes x 1280 columns");
}

// 64 s over 1280 columns: a column is 50 ms, so a 60 Hz frame (16.7 ms) mostly only shifts.
void BM_CachedShiftOnlyFrames(benchmark::State& state) { cachedFrames(state, 64, 1.0 / 60 / 4); }
// Every frame moves the window by one whole column: each lane rebuilds, reusing shown columns.
void BM_CachedColumnCrossingFrames(benchmark::State& state) { cachedFrames(state, 8, 8.0 / 1280); }
// 8 s at 1x tempo: 2.7 columns a frame.
void BM_CachedPlayingFrames(benchmark::State& state) { cachedFrames(state, 8, 1.0 / 60); }

void BM_NaiveFrames(benchmark::State& state) {
  QImage target = frameTarget();
  std::array<double, kLanes> playheads{60, 90, 120, 150};
  for (auto _ : state) {
    naiveFrame(target, playheads);
    benchmark::DoNotOptimize(target.constBits());
  }
  state.SetLabel("4 lanes x 1280 columns");
}

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The speed goal: a playing frame (1x, 8 s) through the cache costs at most 0.6 x the naive
// painter's frame, both timed in alternation in the same run (medians).
void BM_PlayingAgainstNaive(benchmark::State& state) {
  QImage a = frameTarget(), b = frameTarget();
  CachedLanes lanes;
  std::array<double, kLanes> playheads{60, 90, 120, 150};
  std::vector<double> cached, naive;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    cachedFrame(a, lanes, 8, 1.0 / 60);
    auto t1 = std::chrono::steady_clock::now();
    naiveFrame(b, playheads);
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(a.constBits());
    benchmark::DoNotOptimize(b.constBits());
    cached.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    naive.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  const double c = medianOf(cached), n = medianOf(naive);
  state.counters["cached_ms"] = c;
  state.counters["naive_ms"] = n;
  state.counters["ratio"] = n > 0 ? c / n : 0;
  char label[128];
  std::snprintf(label, sizeof label, "goal: playing frame <= 0.6 x naive painter: %.2fx, %s", n > 0 ? c / n : 0,
                n > 0 && c <= 0.6 * n ? "met" : "not met");
  state.SetLabel(label);
}

BENCHMARK(BM_CachedShiftOnlyFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedColumnCrossingFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedPlayingFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NaiveFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayingAgainstNaive)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
