// Column tables, palettes and the mesh cache, checked without rendering.
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

#include "../native_bindings/test_registry.h"
#include "design/kavrel_design.h"
#include "synthetic_waveform.h"
#include "waveform/compute_columns.h"
#include "waveform/waveform_mesh.h"

using namespace kavrel::app;
using kavrel::app::test::syntheticWaveform;
using kavrel::app::test::uniformWaveform;
using kavrel::app::test::WaveBin;

namespace waveform_columns_test {

// Checks the way from waveform bytes to pixels stage by stage. A view and a size choose a column
// count and a detail level, computeColumns turns bins into arrays of edges and colours, and
// WaveformMesh turns those into triangles and a raster image. WaveformMeshCache holds a mesh for
// one set of data, palette and key at an integer column offset, and after a scroll it keeps
// columns that were already shown. Expected values are worked out by hand or by a second, plainer
// computation. In the scrolling tests the order of calls matters, because a call starts from the
// mesh the last one left.
const WaveformMapping& mapping() { return defaultWaveformMapping(); }
// Callers rely on getting a reference to a shared object: the mesh cache receives &spectral() as
// an input, so a copy per call would look like a changed palette.
const WaveformPalette& spectral() {
  return waveformPaletteFor(kavrel::design::KavrelPalette::obsidian(), WaveformStyle::spectral3);
}
int alphaOf(std::uint32_t argb) { return static_cast<int>(argb >> 24); }

// The window is centred on the playhead, so playing(10, 8) shows 6 s to 14 s.
WaveformView playing(double center, double seconds) {
  return WaveformView(TransportShade::playing, WaveformStyle::spectral3, center, seconds);
}

// Columns whose peak tops carry a marker, so reuse can be told from a fresh build.
WaveformColumns markedColumns(std::size_t n, float marker, std::uint32_t argb = 0xEB112233u) {
  WaveformColumns c(n);
  for (std::size_t i = 0; i < n; ++i) {
    c.x0[i] = static_cast<float>(i);
    c.x1[i] = static_cast<float>(i + 1);
    // The value also tells the old index: after a scroll by three, a 3 in new column 0 means it
    // was kept from old column 3 of a table with marker 0.
    c.peakTop[i] = marker + static_cast<float>(i);
    // One colour throughout lets shifted columns count as unchanged; a test alters a single entry
    // to force a fresh column.
    c.peakArgb[i] = argb;
  }
  return c;
}

}  // namespace waveform_columns_test

class WaveformColumnsTest : public QObject {
  Q_OBJECT
 private slots:
  // A column is about 1.5 px wide, within limits of 96 and 1280 columns. 150.75 / 1.5 = 100.5
  // gives 101 and 144.75 / 1.5 = 96.5 gives 97, so halves round up, where rounding to even would
  // give 100 and 96.
  void columnCountsFollowTheWidth() {
    const struct {
      double width;
      int count;
    } table[] = {{600, 400}, {100, 96}, {3000, 1280}, {150.75, 101}, {1920, 1280}, {144.75, 97}};
    for (const auto& row : table) QCOMPARE(waveformColumnCount(waveform_columns_test::mapping(), row.width, 80), row.count);
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
      QVERIFY_THROWS_EXCEPTION(WaveformArgumentError, waveformColumnCount(waveform_columns_test::mapping(), bad, 80));
      QVERIFY_THROWS_EXCEPTION(WaveformArgumentError, waveformColumnCount(waveform_columns_test::mapping(), 80, bad));
    }
    // A lane holds count + 1 columns; the overview exactly count.
    const auto data = uniformWaveform(30, {});
    // The extra column fills the right edge when the window starts inside a column and the picture
    // is shifted by that fraction.
    QCOMPARE(computeColumns(*data, waveform_columns_test::mapping(), waveform_columns_test::spectral(),
                            waveform_columns_test::playing(10, 8), 600, 100).size(),
             std::size_t{401});
    QCOMPARE(computeOverviewColumns(*data, waveform_columns_test::mapping(), waveform_columns_test::spectral(), 100, 5, 600).size(),
             std::size_t{400});
  }

  // A lane reads the coarsest detail level with at least one bin per column, or the finest if none
  // has. At 400 columns, 8 s means 50 columns per second and takes 75 Hz, while 5.3 s means 75.5
  // and already needs 150 Hz. The 64 s row shows that a long span still reads 75 Hz and not the
  // overview, whose peak is 40.
  void levelFollowsTheSpan() {
    // Each level's bins carry a different peak, so the column height names the level read.
    const auto data = syntheticWaveform(60, [](int rate, int) {
      const std::uint8_t peak = rate == 75 ? 10 : rate == 150 ? 20 : rate == 300 ? 30 : 40;
      return WaveBin{peak, peak, 0, 0, 0, 0};
    });
    const struct {
      double width, span;
      int peak;
    } table[] = {{600, 8, 10}, {600, 4, 20}, {600, 2, 30}, {1920, 2, 30}, {600, 64, 10}, {600, 5.3, 20}};
    for (const auto& row : table) {
      const WaveformColumns c = computeColumns(*data, waveform_columns_test::mapping(), waveform_columns_test::spectral(),
                                               waveform_columns_test::playing(30, row.span), row.width, 100);
      // Column 300 lies inside the track in each row: for 64 s the window starts at -2 s and this
      // column at 46 s. A peak of 10 rises 10 / 255 * 2 * 45 = 3.5 px.
      const double up = 50.0 - c.peakTop[300];
      QVERIFY2(std::abs(up - row.peak / 255.0 * 2 * 45) < 1e-3, qPrintable(QString::number(row.span)));
    }
  }

  void columnGeometryAndColour() {
    using namespace waveform_columns_test;
    // 64 rises 22.59 px above a 100 px lane's centre; 128 saturates at 45; silence keeps 0.8.
    const struct {
      std::uint8_t peak;
      double up;
    } heights[] = {{64, 64 / 255.0 * 2 * 45}, {128, 45}, {255, 45}, {0, 0.8}};
    // Peaks are doubled and then clipped at 1: 128 / 255 * 2 = 1.004 becomes 1 and fills the 45
    // px, just as 255 does.
    for (const auto& row : heights) {
      const auto data = uniformWaveform(30, {row.peak, row.peak, 0, 0, 0, 0});
      const WaveformColumns c = computeColumns(*data, mapping(), spectral(), playing(10, 8), 600, 100);
      QVERIFY(std::abs((50 - c.peakTop[100]) - row.up) < 1e-4);
      QVERIFY(std::abs((c.peakBottom[100] - 50) - row.up) < 1e-4);
      // Without RMS the core collapses onto the centre line, and its colour 0 draws nothing.
      QCOMPARE(c.coreTop[100], 50.0f);
      QCOMPARE(c.coreArgb[100], 0u);
    }
    // Silence mixes the three band colours with the floor weights.
    const auto silent = uniformWaveform(30, {});
    const WaveformColumns s = computeColumns(*silent, mapping(), spectral(), playing(10, 8), 600, 100);
    const WaveformRgb mix = spectral().rgbForBands(mapping(), 0, 0, 0);
    // The mask removes the alpha byte, so the colour is compared apart from the dimming of played
    // columns.
    QCOMPARE(s.peakArgb[100] & 0xFFFFFFu, mix.argb(0));
    // The core appears above the RMS floor and mixes toward the ink.
    for (std::uint8_t rms : {std::uint8_t{10}, std::uint8_t{11}, std::uint8_t{200}}) {
      const auto data = uniformWaveform(30, {100, 100, rms, 255, 0, 0});
      const WaveformColumns c = computeColumns(*data, mapping(), spectral(), playing(10, 8), 600, 100);
      // The comparison is strict, so an RMS equal to the floor has no core. Reading coreMinRms
      // keeps the expectation in step with the mapping.
      const bool core = rms / 255.0 > mapping().coreMinRms;
      QCOMPARE(c.coreArgb[100] != 0, core);
      if (core) {
        // The core is doubled and clipped like the peak and then takes 0.62 of the half height: an
        // RMS of 11 gives 2.4 px, and 200 clips to 27.9 px.
        const double half = std::min(1.0, rms / 255.0 * 2) * 0.62 * 45;
        QVERIFY(std::abs((50 - c.coreTop[100]) - half) < 1e-4);
        const WaveformRgb bands = spectral().rgbForBands(mapping(), 1, 0, 0);
        // Column 100 starts at 8 s, before the playhead at 10 s, so the played alpha 0.52 is
        // multiplied by the core's 0.8, which gives about 106 of 255.
        QCOMPARE(c.coreArgb[100], bands.mix(spectral().ink, 0.58).argb(waveformByte(0.52 * 0.8 * 255)));  // played side
      }
    }
  }

  void playedAlphaAndDimming() {
    using namespace waveform_columns_test;
    const auto data = uniformWaveform(60, {100, 100, 50, 100, 100, 100});
    const WaveformColumns c = computeColumns(*data, mapping(), spectral(), playing(30, 8), 600, 100);
    for (int i : {0, 199}) QCOMPARE(alphaOf(c.peakArgb[static_cast<std::size_t>(i)]), waveformByte(0.52 * 255));
    // Column 200 starts exactly at the playhead, 30 s, and counts as not yet played. Column 400 is
    // the extra one past the right edge and follows the same rule.
    for (int i : {200, 399, 400}) QCOMPARE(alphaOf(c.peakArgb[static_cast<std::size_t>(i)]), waveformByte(0.92 * 255));
    const WaveformView paused(TransportShade::paused, WaveformStyle::spectral3, 30, 8);
    const WaveformColumns p = computeColumns(*data, mapping(), spectral(), paused, 600, 100);
    // Pausing multiplies the alpha instead of replacing it: 0.92 * 0.86 = 0.79, about 202 of 255.
    QCOMPARE(alphaOf(p.peakArgb[300]), waveformByte(0.92 * 0.86 * 255));
    const WaveformView unloaded(TransportShade::unloaded, WaveformStyle::spectral3, 30, 8);
    const WaveformColumns u = computeColumns(*data, mapping(), spectral(), unloaded, 600, 100);
    // The unloaded shade lowers the bars to 0.35 of their height, here from 35.3 px to 12.4 px.
    QVERIFY(std::abs((50 - u.peakTop[300]) - 100 / 255.0 * 2 * 45 * 0.35) < 1e-4);
  }

  void columnsOutsideTheTrackStayTransparent() {
    using namespace waveform_columns_test;
    const auto data = uniformWaveform(10, {100, 100, 50, 100, 100, 100});
    // The window starts 4 s before the track and ends 2 s after it.
    const WaveformColumns before = computeColumns(*data, mapping(), spectral(), playing(0, 8), 600, 100);
    QCOMPARE(before.peakArgb[0], 0u);
    // Outside the track a column keeps the minimum height of 0.8 px; its zero colour is what hides
    // it.
    QCOMPARE(before.peakTop[0], static_cast<float>(50 - 0.8));
    // At 0.02 s per column the track starts at column 200. Columns 198 and 201 stand clear of that
    // boundary, so the test does not fix how the columns touching it are treated.
    QCOMPARE(before.peakArgb[198], 0u);
    QVERIFY(before.peakArgb[201] != 0);
    // This window runs from 8 s to 16 s. Column 50 starts at 9 s and is drawn, while column 399
    // starts at 15.98 s, past the track's end at 10 s.
    const WaveformColumns after = computeColumns(*data, mapping(), spectral(), playing(12, 8), 600, 100);
    QVERIFY(after.peakArgb[50] != 0);
    QCOMPARE(after.peakArgb[399], 0u);
  }

  void palettesPerThemeAndStyle() {
    using namespace waveform_columns_test;
    const auto& dark = kavrel::design::KavrelPalette::obsidian();
    const auto& light = kavrel::design::KavrelPalette::daylight();
    const WaveformPalette& mono = waveformPaletteFor(dark, WaveformStyle::mono);
    QVERIFY(mono.mono);
    QCOMPARE(&mono, &waveformPaletteFor(dark, WaveformStyle::mono));
    // A mono palette ignores the bands and answers with its low colour.
    QCOMPARE(mono.rgbForBands(mapping(), 0.9, 0.1, 0.4), mono.low);
    // On a light theme every style takes the daylight set, one shared object.
    const WaveformPalette& day = waveformPaletteFor(light, WaveformStyle::mono);
    QVERIFY(!day.mono);
    QCOMPARE(&day, &waveformPaletteFor(light, WaveformStyle::spectral3));
    QCOMPARE(day.low, WaveformRgb(qRed(light.waveform.low), qGreen(light.waveform.low), qBlue(light.waveform.low)));
    // A mono core still moves toward the ink.
    const auto data = uniformWaveform(30, {100, 100, 200, 255, 0, 0});
    const WaveformColumns c = computeColumns(*data, mapping(), mono, playing(10, 8), 600, 100);
    QCOMPARE(c.peakArgb[10] & 0xFFFFFFu, mono.low.argb(0));
    QCOMPARE(c.coreArgb[10] & 0xFFFFFFu, mono.low.mix(mono.ink, 0.58).argb(0));
  }

  void badInputIsRefused() {
    using namespace waveform_columns_test;
    QVERIFY_THROWS_EXCEPTION(WaveformFormatError, WaveformRgb(256, 0, 0));
    QVERIFY_THROWS_EXCEPTION(WaveformFormatError, WaveformRgb(0, -1, 0));
    // Bands must lie in 0..1. NaN is tried as well, because a plain test for below 0 or above 1 is
    // false for it.
    for (double bad : {-0.01, 1.01, std::numeric_limits<double>::quiet_NaN()})
      QVERIFY_THROWS_EXCEPTION(WaveformArgumentError, spectral().rgbForBands(mapping(), 0.5, bad, 0.5));
    auto data = uniformWaveform(10, {});
    // Shortens the view by a byte, so its length is no longer a multiple of 6. The call below
    // needs 50 columns per second and therefore reads this very level.
    data->detail75Hz = data->detail75Hz.first(data->detail75Hz.size() - 1);
    QVERIFY_THROWS_EXCEPTION(WaveformFormatError, computeColumns(*data, mapping(), spectral(), playing(5, 8), 600, 100));
    data->header.durationMs = 0;
    // The object still has its short 75 Hz level, yet the expected type is the argument error, so
    // it is the zero duration that gets reported.
    QVERIFY_THROWS_EXCEPTION(WaveformArgumentError, computeOverviewColumns(*data, mapping(), spectral(), 100, 1, 600));
    const auto ok = uniformWaveform(10, {});
    QVERIFY_THROWS_EXCEPTION(WaveformArgumentError,
                             computeOverviewColumns(*ok, mapping(), spectral(), 100, std::numeric_limits<double>::infinity(), 600));
  }

  void cacheReturnsTheSameMeshUntilAnInputChanges() {
    using namespace waveform_columns_test;
    const auto data = uniformWaveform(10, {});
    // Equal bytes in another object: the cache goes by address and has to rebuild for it.
    const auto other = uniformWaveform(10, {});
    const WaveformPalette& mono = waveformPaletteFor(kavrel::design::KavrelPalette::obsidian(), WaveformStyle::mono);
    WaveformMeshCache cache;
    int builds = 0;
    // Builds are marked 100, 200 and so on, which ties a mesh to the call that built it.
    const auto build = [&] { return markedColumns(8, 100.0f * static_cast<float>(++builds)); };
    // The fields are width, height, span in seconds, the playhead's place as a fraction of the
    // window, and the shade as a number.
    const WaveformMeshKey key{600, 100, 8, 0.5, 2};
    const WaveformMesh* first = &cache.mesh(data.get(), &spectral(), key, 5, build);
    QCOMPARE(&cache.mesh(data.get(), &spectral(), key, 5, build), first);
    QCOMPARE(builds, 1);
    // Any other input rebuilds without reusing columns (fresh markers at index 0).
    const struct {
      const KwvfData* data;
      const WaveformPalette* palette;
      WaveformMeshKey key;
    } changes[] = {{other.get(), &spectral(), key},
                   {data.get(), &mono, key},
                   {data.get(), &spectral(), {601, 100, 8, 0.5, 2}},
                   {data.get(), &spectral(), {600, 100, 16, 0.5, 2}},
                   {data.get(), &spectral(), {600, 100, 8, 0.4, 2}},
                   {data.get(), &spectral(), {600, 100, 8, 0.5, 1}}};
    for (const auto& change : changes) {
      // Puts the base input back, so a change is measured against it and not against the change
      // before. This call may build too, which is why builds is read after it.
      cache.mesh(data.get(), &spectral(), key, 5, build);
      const int before = builds;
      // Offset 6 after 5 would be a scroll by one column if the inputs matched. A column kept by
      // mistake would show an older marker plus 1 at index 0.
      const WaveformMesh& m = cache.mesh(change.data, change.palette, change.key, 6, build);
      QCOMPARE(builds, before + 1);
      QCOMPARE(m.columns().peakTop[0], 100.0f * static_cast<float>(builds));
    }
    cache.dispose();
    QVERIFY(cache.current() == nullptr);
  }

  void scrollReusesShownColumns() {
    using namespace waveform_columns_test;
    const auto data = uniformWaveform(10, {});
    WaveformMeshCache cache;
    const WaveformMeshKey key{600, 100, 8, 0.5, 2};
    // The offset is the grid index of the first column. Going from 10 to 13 moves the content
    // three columns left, so 17 of the 20 columns overlap.
    cache.mesh(data.get(), &spectral(), key, 10, [] { return markedColumns(20, 0); });
    // Column 7 of the new grid (old column 10) crossed the playhead: its alpha changed.
    const WaveformMesh& m = cache.mesh(data.get(), &spectral(), key, 13, [] {
      WaveformColumns c = markedColumns(20, 1000);
      // Only the alpha differs from the 0xEB of the other columns, and that is enough: a kept
      // column would show the wrong side of the playhead.
      c.peakArgb[7] = 0x85112233u;
      return c;
    });
    for (int i = 0; i < 17; ++i) {
      const float expected = i == 7 ? 1007.0f : static_cast<float>(i + 3);
      QCOMPARE(m.columns().peakTop[static_cast<std::size_t>(i)], expected);
      QCOMPARE(m.columns().x0[static_cast<std::size_t>(i)], static_cast<float>(i));  // edges stay the new ones
    }
    // Indices 17 to 19 have no old counterpart, since 17 + 3 = 20 lies past the end of the old
    // table.
    for (int i = 17; i < 20; ++i) QCOMPARE(m.columns().peakTop[static_cast<std::size_t>(i)], 1000.0f + static_cast<float>(i));
  }

  void laneScrollByOneColumnShiftsTheTable() {
    using namespace waveform_columns_test;
    // Varied bins, so shifted columns would differ if they were recomputed on a new grid.
    const auto data = syntheticWaveform(60, [](int, int i) {
      // 37 and 200 share no factor, so v takes 200 different values before it repeats.
      const auto v = static_cast<std::uint8_t>((i * 37) % 200);
      return WaveBin{v, static_cast<std::uint8_t>(200 - v), static_cast<std::uint8_t>(v / 2), v, 50, 90};
    });
    WaveformMeshCache cache;
    const QSizeF size(600, 100);
    const double column = 8.0 / 400;  // seconds per column
    const WaveformPicture a = waveformLanePicture(cache, *data, spectral(), size, WaveformView(TransportShade::paused, WaveformStyle::spectral3, 30, 8));
    // This is a copy, because a.mesh points into the cache and the next call replaces the columns
    // there.
    const WaveformColumns before = a.mesh->columns();
    const WaveformPicture b = waveformLanePicture(cache, *data, spectral(), size,
                                                  WaveformView(TransportShade::paused, WaveformStyle::spectral3, 30 + column, 8));
    // The first window started at 30 - 4 = 26 s, which is column 1300 at 0.02 s per column; one
    // column further is 1301.
    QCOMPARE(cache.offset(), 1301LL);
    const WaveformColumns& after = b.mesh->columns();
    const std::size_t n = before.size() - 1;
    // Columns away from the playhead keep their bytes, one index to the left.
    QVERIFY(std::memcmp(&after.peakTop[0], &before.peakTop[1], 150 * sizeof(float)) == 0);
    // Indices 150 to 209 are left out, because near the playhead at column 200 a column that was
    // just passed changes its alpha. memcmp asks for identical bits, not just close values.
    QVERIFY(std::memcmp(&after.peakArgb[210], &before.peakArgb[211], (n - 211) * sizeof(std::uint32_t)) == 0);
    QVERIFY(std::memcmp(&after.coreBottom[210], &before.coreBottom[211], (n - 211) * sizeof(float)) == 0);
  }

  void windowStartSnapsAcrossFloatNoise() {
    using namespace waveform_columns_test;
    const auto data = uniformWaveform(60, {80, 80, 40, 90, 90, 90});
    WaveformMeshCache cache;
    const QSizeF size(600, 100);
    const double column = 8.0 / 400;
    const struct {
      double startColumns;
      long long offset;
      double shiftColumns;
    } table[] = {{12.9999995, 13, 0}, {12.4, 12, 0.4}, {13.0000004, 13, 0}, {600, 600, 0}};
    for (const auto& row : table) {
      const WaveformPicture p = waveformLanePicture(cache, *data, spectral(), size,
                                                    playing(row.startColumns * column + 4, 8));
      // The offset is the start rounded down, unless the start lies a hair below the next whole
      // column: 12.4 gives 12, but 12.9999995 gives 13.
      QCOMPARE(cache.offset(), row.offset);
      // The shift carries the remaining fraction in pixels: 0.4 column * 1.5 px = 0.6 px.
      QVERIFY(std::abs(p.shift - row.shiftColumns * 1.5) < 1e-6);
    }
    // Noise either side of a boundary keeps one mesh.
    const WaveformMesh* m = waveformLanePicture(cache, *data, spectral(), size, playing(20 * column + 4, 8)).mesh;
    // Plain rounding down would turn a start just under 20 into 19, build a new mesh and shift it
    // by almost a column. Noise of 3e-9 s is 1.5e-7 of a column.
    for (double noise : {1e-12, -1e-12, 3e-9, -3e-9})
      QCOMPARE(waveformLanePicture(cache, *data, spectral(), size, playing(20 * column + 4 + noise, 8)).mesh, m);
  }

  void overviewRebuildsPerPassedColumn() {
    using namespace waveform_columns_test;
    const auto data = uniformWaveform(240, {80, 80, 40, 90, 90, 90});
    WaveformMeshCache cache;
    const QSizeF size(600, 40);
    // Position 0.5 stands at column 200 of 400. Moving 0.4 of a column passes no column and keeps
    // the mesh; moving a whole one puts column 200 on the played side.
    const WaveformMesh* m = waveformOverviewPicture(cache, *data, spectral(), size, 0.5).mesh;
    QCOMPARE(waveformOverviewPicture(cache, *data, spectral(), size, 0.5 + 0.4 / 400).mesh, m);
    const WaveformMesh* next = waveformOverviewPicture(cache, *data, spectral(), size, 0.5 + 1.0 / 400).mesh;
    QVERIFY(next != m);
    QCOMPARE(alphaOf(next->columns().peakArgb[200]), waveformByte(0.52 * 255));
  }

  // A lane followed frame by frame while playing and scrubbing: the kept-column table equals a
  // full table with the shown columns kept, and the image (moved from the previous one where the
  // scroll allows) equals the whole mesh drawn afresh bar by bar.
  void scrolledLanesEqualAFullRasterisation() {
    using namespace waveform_columns_test;
    // Mixing the rate into the bytes makes the levels differ, so a read from the wrong level would
    // change the columns.
    const auto data = syntheticWaveform(300, [](int rate, int i) {
      const auto v = static_cast<std::uint8_t>((i * 37 + rate) % 230);
      return WaveBin{v, static_cast<std::uint8_t>(250 - v), static_cast<std::uint8_t>(i % 3 ? v / 2 : 2),
                     static_cast<std::uint8_t>(i % 255), 90, static_cast<std::uint8_t>(v / 3)};
    });
    // The 1920 and 600 px lanes have columns of 1.5 px. The 1000 px lane rounds 666.7 up to 667
    // columns, slightly narrower than that, so a small scroll there does not land on whole pixels.
    // The last number scales the image.
    const struct {
      const char* motion;
      double width, height, dpr;
    } lanes[] = {{"1x", 1920, 60, 1}, {"2x", 1920, 60, 1}, {"scrub", 1920, 60, 1},
                 {"1x", 1000, 60, 2}, {"scrub", 600, 100, 1.5}};
    for (const auto& lane : lanes) {
      // Both caches live through the 600 frames of a lane, because the columns kept in a frame
      // depend on what was shown before.
      WaveformMeshCache fast, plain;
      const QSizeF size(lane.width, lane.height);
      const int count = waveformColumnCount(mapping(), size.width(), size.height());
      const double span = 8, column = span / count;
      double playhead = 60;
      for (int frame = 0; frame < 600; ++frame) {
        // On the 1920 px lane a frame of 1/60 s is 2.67 columns of 8 / 1280 s, so the offset moves
        // by two or three columns at a time.
        if (std::strcmp(lane.motion, "1x") == 0) playhead += 1.0 / 60;
        else if (std::strcmp(lane.motion, "2x") == 0) playhead += 2.0 / 60;
        else  // back and forth by whole and broken columns, with an occasional jump
          playhead += (frame % 97 == 0 ? 40 : (frame / 25 % 2 ? -1 : 1) * ((frame % 7) + (frame % 3) * 0.37)) * column;
        // The shade is part of the key, so a paused frame and the playing one after it both force
        // a full rebuild between the scrolls.
        const TransportShade shade = frame % 150 == 149 ? TransportShade::paused : TransportShade::playing;
        const WaveformView view(shade, WaveformStyle::spectral3, playhead, span);
        const WaveformPicture picture = waveformLanePicture(fast, *data, spectral(), size, view);
        const long long d = fast.offset();
        const WaveformMeshKey key{size.width(), size.height(), span, 0.5, static_cast<double>(shade)};
        const WaveformMesh& reference = plain.mesh(data.get(), &spectral(), key, d, [&] {
          // Puts the start of the window exactly on column d. With d = 8960 and 1280 columns it
          // starts at 56 s and is centred on 60 s.
          const WaveformView aligned(shade, WaveformStyle::spectral3, d * span / count + 0.5 * span, span, 0.5);
          return computeColumns(*data, mapping(), spectral(), aligned, size.width(), size.height());
        });
        const WaveformColumns& a = picture.mesh->columns();
        const WaveformColumns& b = reference.columns();
        // This must come before the memcmp calls, which take their length from the first table
        // alone.
        QCOMPARE(a.size(), b.size());
        const auto same = [&](const auto& x, const auto& y) {
          return std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0;
        };
        QVERIFY2(same(a.x0, b.x0) && same(a.x1, b.x1) && same(a.peakTop, b.peakTop) &&
                     same(a.peakBottom, b.peakBottom) && same(a.coreTop, b.coreTop) &&
                     same(a.coreBottom, b.coreBottom) && same(a.peakArgb, b.peakArgb) && same(a.coreArgb, b.coreArgb),
                 qPrintable(QStringLiteral("%1 columns differ at frame %2").arg(lane.motion).arg(frame)));
        // The extra column ends past the lane: 1281 * 1.5 = 1921.5, hence an image 1922 px wide.
        const int rw = static_cast<int>(std::ceil(a.x1.back()));
        const QImage& image = picture.mesh->raster(rw, static_cast<int>(lane.height), lane.dpr);
        // The reference is drawn from nothing, whereas raster may start from the previous frame's
        // image, so a pixel left behind by a move shows up here.
        QVERIFY2(image == rasteriseWaveformMesh(reference, rw, static_cast<int>(lane.height), lane.dpr),
                 qPrintable(QStringLiteral("%1 %2 px pixels differ at frame %3").arg(lane.motion).arg(lane.width).arg(frame)));
      }
    }
  }

  // A scroll by a whole number of pixels draws only the entering columns and those that crossed
  // the playhead; a scroll by half a pixel draws them all.
  void scrollByWholePixelsDrawsOnlyChangedColumns() {
    using namespace waveform_columns_test;
    const auto data = syntheticWaveform(120, [](int, int i) {
      const auto v = static_cast<std::uint8_t>((i * 53) % 240);
      return WaveBin{v, v, static_cast<std::uint8_t>(v / 2), 90, static_cast<std::uint8_t>(v / 3), 40};
    });
    WaveformMeshCache cache;
    const QSizeF size(1920, 60);
    const double column = 8.0 / 1280;
    // raster has to run first, since the count describes the image it made. The calls build on
    // each other: each one after the first scrolls from the centre of the call before.
    const auto drawn = [&](double centre) {
      const WaveformPicture p = waveformLanePicture(cache, *data, spectral(), size, playing(centre, 8));
      p.mesh->raster(1922, 60, 1);
      return p.mesh->rasterDrawnColumns();
    };
    // The first image has nothing to move, so the 1280 columns and the extra one are all drawn.
    QCOMPARE(drawn(30), 1281);
    // Two columns enter at the right and up to two more change at the playhead.
    const int two = drawn(30 + 2 * column);  // 3 pixels
    QVERIFY2(two >= 2 && two <= 4, qPrintable(QString::number(two)));
    QCOMPARE(drawn(30 + 3 * column), 1281);  // 1.5 pixels
    // The lane stood at +3, so -1 is a scroll of four columns: four enter at the left and up to
    // four cross back over the playhead.
    const int back = drawn(30 - 1 * column);  // back by 4 columns, 6 pixels
    QVERIFY2(back >= 4 && back <= 8, qPrintable(QString::number(back)));
  }

  // Bars that share pixels, or a table shorter than the last one, still draw as the batches do.
  void overlappingBarsDrawInBatchOrder() {
    using namespace waveform_columns_test;
    WaveformColumns c = markedColumns(6, 5);
    for (std::size_t i = 0; i < c.size(); ++i) {
      c.x1[i] = static_cast<float>(i) + 2.5f;  // each bar reaches into the next two
      c.peakBottom[i] = 30;
      c.coreTop[i] = 8, c.coreBottom[i] = 40;
      // Half-transparent colours that differ by column make the drawing order visible where bars
      // overlap; equal opaque ones would hide a wrong order.
      c.coreArgb[i] = 0x80405060u + static_cast<std::uint32_t>(i);
    }
    const WaveformMesh mesh(c);
    QCOMPARE(mesh.raster(10, 50, 1), rasteriseWaveformMesh(mesh, 10, 50, 1));
    // After a scroll the kept bars move and nothing is left where no column reaches.
    const auto bars = [](std::size_t n, float marker) {
      WaveformColumns b = markedColumns(n, marker);
      std::fill(b.peakBottom.begin(), b.peakBottom.end(), 45.0f);
      return b;
    };
    WaveformMeshCache cache;
    const WaveformMeshKey key{10, 50};
    // Null data and palette will do, as this builder does not read them and the cache only has to
    // see the same pointers again. first is a QImage value and outlives the mesh it came from.
    const QImage first = cache.mesh(nullptr, nullptr, key, 0, [&] { return bars(10, 3); }).raster(10, 50, 1);
    const WaveformMesh& next = cache.mesh(nullptr, nullptr, key, 2, [&] { return bars(3, 20); });
    // Old column 2 had its top at 3 + 2 = 5; the new table's own value would be 20.
    QCOMPARE(next.columns().peakTop[0], 5.0f);
    const QImage moved = next.raster(10, 50, 1);
    QCOMPARE(moved, rasteriseWaveformMesh(next, 10, 50, 1));
    // Row 6 lies inside the bar of old column 2, which now stands at pixel 0.
    QCOMPARE(moved.pixel(0, 6), first.pixel(2, 6));
    // The old image had a bar at pixel 5 and the new table ends at 3, so a leftover would show
    // here.
    QCOMPARE(moved.pixel(5, 30), 0u);
  }

  void meshBatchesFollowTheColumns() {
    WaveformColumns c(2);
    c.x0 = {0, 1.5f};
    c.x1 = {1.5f, 3};
    c.peakTop = {10, 20};
    c.peakBottom = {30, 40};
    c.peakArgb = {0xFF010203u, 0x80040506u};
    const WaveformMesh mesh(c);
    // A column has four vertices, in the order top left, top right, bottom left, bottom right, and
    // two triangles that share a diagonal. The second column's indices are the first's plus 4.
    QCOMPARE(mesh.indices(), (std::vector<std::uint16_t>{0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6}));
    QCOMPARE(mesh.peak().positions,
             (std::vector<float>{0, 10, 1.5f, 10, 0, 30, 1.5f, 30, 1.5f, 20, 3, 20, 1.5f, 40, 3, 40}));
    QCOMPARE(mesh.peak().colors[5], 0x80040506u);
    // The widest lane has 1280 + 1 = 1281 columns, so 1282 is one too many.
    QVERIFY_THROWS_EXCEPTION(std::length_error, WaveformMesh(WaveformColumns(1282)));
  }

  void painterEdges() {
    using namespace waveform_columns_test;
    const QColor bg(0x10, 0x20, 0x30), ink(Qt::white), accent(Qt::red);
    const auto paint = [&](double width, std::optional<double> x, bool withData, WaveformMeshCache& cache, int* builds) {
      QImage image(200, 40, QImage::Format_ARGB32_Premultiplied);
      // Black is none of the colours painted here, so an untouched pixel can be told from a
      // painted one.
      image.fill(Qt::black);
      QPainter painter(&image);
      WaveformPaintSpec spec;
      // Being static, the data keeps one address for the cache across calls and outlives the
      // lambda stored in spec.
      static const auto data = uniformWaveform(30, {255, 255, 0, 0, 0, 0});
      if (withData)
        spec.picture = [&](QSizeF size) {
          // Counts requests for a picture, including those the cache answers without a rebuild.
          ++*builds;
          return waveformLanePicture(cache, *data, spectral(), size, playing(10, 8));
        };
      spec.background = bg;
      spec.playheadColor = ink;
      spec.playheadX = [x](double) { return x; };
      spec.accent = accent;
      paintWaveform(painter, QSizeF(width, 40), spec);
      return image;
    };
    WaveformMeshCache cache;
    int builds = 0;
    // Zero width: nothing painted, nothing built.
    QCOMPARE(paint(0, 100, true, cache, &builds).pixel(50, 20), qRgb(0, 0, 0));
    QCOMPARE(builds, 0);
    QVERIFY(cache.current() == nullptr);
    // No data: background, accent edge and playhead still drawn.
    const QImage bare = paint(200, 100, false, cache, &builds);
    QCOMPARE(bare.pixel(50, 20), bg.rgb());
    QCOMPARE(bare.pixel(1, 20), accent.rgb());
    QCOMPARE(bare.pixel(100, 20), ink.rgb());
    // Outside the lane no line; at the width a line half outside.
    for (double off : {-0.1, 200.1}) {
      const QImage img = paint(200, off, false, cache, &builds);
      // Pixel 199 is the last one, where a line just past the right edge could spill in; pixel 5
      // lies to the right of the accent edge.
      QCOMPARE(img.pixel(199, 20), bg.rgb());
      QCOMPARE(img.pixel(5, 20), bg.rgb());
    }
    // A line centred on 200 still covers pixel 199 with its left half, so the end of the range
    // belongs to the lane.
    QCOMPARE(paint(200, 200, false, cache, &builds).pixel(199, 20), ink.rgb());
    // With data the full-scale peak covers the centre column.
    const QImage full = paint(200, std::nullopt, true, cache, &builds);
    QVERIFY(full.pixel(50, 20) != bg.rgb());
    // A full-scale peak stops short of the lane's edge, as with the 45 of 50 px in a 100 px lane,
    // so row 1 stays background.
    QCOMPARE(full.pixel(50, 1), bg.rgb());
  }
};

KAVREL_TEST_SUITE(WaveformColumnsTest)
#include "waveform_columns_test.moc"
