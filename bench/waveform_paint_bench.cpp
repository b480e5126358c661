// One displayed frame of the stacked stage's waveforms: 4 lanes of 1920 px (1280 columns) of
// playing decks painted into one image, through the mesh cache (frames that only shift the cached
// mesh, and frames whose window crosses a column so the mesh is rebuilt reusing the shown columns)
// beside a naive painter that recomputes and fills every column each frame. Budget: 8 ms a frame.
#include <benchmark/benchmark.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <array>
#include <cmath>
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

// Runs frames of the cached painter; `step` is how far each deck's playhead moves per frame.
void cachedFrames(benchmark::State& state, double span, double step) {
  const auto data = benchTrack();
  const WaveformPalette& palette = waveformPaletteFor(kavrel::design::KavrelPalette::obsidian(), WaveformStyle::spectral3);
  QImage target(kLaneWidth, kLaneHeight * kLanes, QImage::Format_ARGB32_Premultiplied);
  std::array<WaveformMeshCache, kLanes> caches;
  std::array<double, kLanes> playheads{60, 90, 120, 150};
  for (auto _ : state) {
    QPainter painter(&target);
    for (int lane = 0; lane < kLanes; ++lane) {
      playheads[static_cast<std::size_t>(lane)] += step;
      const WaveformView view(TransportShade::playing, WaveformStyle::spectral3, playheads[static_cast<std::size_t>(lane)], span);
      WaveformPaintSpec spec;
      spec.background = QColor(0x0E, 0x10, 0x12);
      spec.playheadColor = Qt::white;
      spec.accent = QColor(0xE8, 0xA3, 0x3D);
      spec.picture = [&](QSizeF s) { return waveformLanePicture(caches[static_cast<std::size_t>(lane)], *data, palette, s, view); };
      spec.playheadX = [](double w) -> std::optional<double> { return w / 2; };
      painter.save();
      painter.translate(0, lane * kLaneHeight);
      paintWaveform(painter, QSizeF(kLaneWidth, kLaneHeight), spec);
      painter.restore();
    }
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

// Recomputes every column and fills each bar with the painter, every frame.
void BM_NaiveFrames(benchmark::State& state) {
  const auto data = benchTrack();
  const WaveformPalette& palette = waveformPaletteFor(kavrel::design::KavrelPalette::obsidian(), WaveformStyle::spectral3);
  QImage target(kLaneWidth, kLaneHeight * kLanes, QImage::Format_ARGB32_Premultiplied);
  std::array<double, kLanes> playheads{60, 90, 120, 150};
  for (auto _ : state) {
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
    benchmark::DoNotOptimize(target.constBits());
  }
  state.SetLabel("4 lanes x 1280 columns");
}

BENCHMARK(BM_CachedShiftOnlyFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedColumnCrossingFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedPlayingFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NaiveFrames)->Unit(benchmark::kMillisecond);

}  // namespace
