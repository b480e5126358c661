/*
 * Groups the bins of one waveform level into screen columns and works out a peak bar, a core bar
 * and their colours for each. The scrolling lane and the whole-track stripe each fill a ColumnJob
 * and hand it to computeColumnTable; the two jobs differ in level, time window, overscan, shade
 * and reuse. Palettes come from waveformPaletteFor, which resolves them under a lock and returns
 * references that last as long as the process. Bad sizes, bands and partial bins end in
 * exceptions, so a half-filled table is not returned.
 */
#include "waveform/compute_columns.h"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "design/kavrel_design.h"

namespace kavrel::app {

WaveformColumns::WaveformColumns(std::size_t count)
    : x0(count), x1(count), peakTop(count), peakBottom(count), coreTop(count), coreBottom(count),
      peakArgb(count), coreArgb(count) {}

// NaN is caught first because clamp would let it through and converting it to int is undefined.
// Clamping before the cast covers huge values too: 254.5 and 300 both give 255, and -3 gives 0.
int waveformByte(double x) {
  if (std::isnan(x)) return 0;
  const double rounded = std::round(x);  // halves away from zero
  return static_cast<int>(std::clamp(rounded, 0.0, 255.0));
}

WaveformRgb::WaveformRgb(int red, int green, int blue) : r(red), g(green), b(blue) {
  // argb() shifts the channels without masking them, so a value above 255 would spill into the
  // neighbouring channel.
  for (int c : {red, green, blue})
    if (c < 0 || c > 255) throw WaveformFormatError("RGB channels must be bytes");
}

WaveformRgb WaveformRgb::mix(const WaveformRgb& other, double t) const {
  // Going through waveformByte keeps the result within the constructor's check even for t outside
  // 0..1. A channel of 100 mixed with 200 at t 0.25 gives 125.
  return {waveformByte(r + (other.r - r) * t), waveformByte(g + (other.g - g) * t),
          waveformByte(b + (other.b - b) * t)};
}

WaveformRgb WaveformPalette::rgbForBands(const WaveformMapping& mapping, double lowLevel, double midLevel,
                                         double highLevel) const {
  for (double v : {lowLevel, midLevel, highLevel})
    if (!std::isfinite(v) || v < 0 || v > 1) throw WaveformArgumentError("Spectral bands must be finite in 0..1");
  if (mono) return low;
  // Each level is lifted to at least the floor and taken to its band's exponent; the results
  // weight the three band colours. With floor 0 and exponents of 1, levels 0.5, 0.25 and 0.25 turn
  // reds of 200, 100 and 0 into 125.
  const double f = mapping.spectralFloor;
  const double wl = std::pow(std::max(lowLevel, f), mapping.spectralExponentLow);
  const double wm = std::pow(std::max(midLevel, f), mapping.spectralExponentMid);
  const double wh = std::pow(std::max(highLevel, f), mapping.spectralExponentHigh);
  const double sum = wl + wm + wh;
  return {waveformByte((low.r * wl + mid.r * wm + high.r * wh) / sum),
          waveformByte((low.g * wl + mid.g * wm + high.g * wh) / sum),
          waveformByte((low.b * wl + mid.b * wm + high.b * wh) / sum)};
}

int waveformColumnCount(const WaveformMapping& mapping, double widthPx, double heightPx) {
  if (!std::isfinite(widthPx) || !std::isfinite(heightPx) || widthPx <= 0 || heightPx <= 0)
    throw WaveformArgumentError("Waveform dimensions must be finite and positive");
  // 800 px at 2 px a column gives 400 before the limits apply. Clamping while still a double keeps
  // a very wide input from overflowing the cast.
  const double n = std::round(widthPx / mapping.columnWidthPx);
  return static_cast<int>(std::clamp(n, static_cast<double>(mapping.columnsMin), static_cast<double>(mapping.columnsMax)));
}

namespace {

// Both callers fill this by position, and several neighbouring fields are doubles, so two swapped
// values would still compile.
struct ColumnJob {
  int count;
  std::span<const std::uint8_t> bins;
  double heightPx;
  double playheadFraction;
  double rateHz;
  double spanSeconds;
  double startSeconds;
  double widthPx;
  int overscan;
  TransportShade shade;
  const WaveformColumnReuse* reuse = nullptr;
};

// Copies the shape and colours of old column j into column i.
inline void copyColumn(WaveformColumns& to, std::size_t i, const WaveformColumns& from, std::size_t j) {
  to.peakTop[i] = from.peakTop[j];
  to.peakBottom[i] = from.peakBottom[j];
  to.coreTop[i] = from.coreTop[j];
  to.coreBottom[i] = from.coreBottom[j];
  to.peakArgb[i] = from.peakArgb[j];
  to.coreArgb[i] = from.coreArgb[j];
}

// The old column that new column i may keep, or -1.
inline long long keptSource(const WaveformColumnReuse* reuse, long long i) {
  if (!reuse || !reuse->previous) return -1;
  // With shift 3, new column 0 looks at old column 3; a source outside the old table means the
  // column is computed afresh.
  const long long j = i + reuse->shift;
  return j >= 0 && j < static_cast<long long>(reuse->previous->size()) ? j : -1;
}

WaveformColumns computeColumnTable(const ColumnJob& job, const WaveformMapping& mapping,
                                   const WaveformPalette& palette) {
  const int total = job.count + job.overscan;
  WaveformColumns out(static_cast<std::size_t>(total));
  if (job.bins.size() % kKwvfBinSize != 0) throw WaveformFormatError("Waveform level contains a partial bin");
  const long long binCount = static_cast<long long>(job.bins.size() / kKwvfBinSize);
  const double maxHalf = mapping.halfHeight * job.heightPx;
  const double dim = mapping.dimFor(job.shade);
  const double y0 = job.heightPx / 2;
  const double gain = mapping.amplitudeGain;
  const double minHalf = mapping.minHalfPx;
  // Edges and times divide by count, not total, so the overscan column starts at widthPx and the
  // others fill the width exactly.
  const double c = job.count;
  const std::uint8_t* bytes = job.bins.data();
  // The same product, in the same order, as the alpha written to peakArgb below, so the bytes
  // match exactly in the reuse test.
  const int playedAlpha = waveformByte(mapping.alphaPlayed * dim * 255);
  const int unplayedAlpha = waveformByte(mapping.alphaUnplayed * dim * 255);
  for (int i = 0; i < total; ++i) {
    const auto k = static_cast<std::size_t>(i);
    out.x0[k] = static_cast<float>(i * job.widthPx / c);
    out.x1[k] = static_cast<float>((i + 1) * job.widthPx / c);
    out.peakTop[k] = static_cast<float>(y0 - minHalf);
    out.peakBottom[k] = static_cast<float>(y0 + minHalf);
    out.coreTop[k] = out.coreBottom[k] = static_cast<float>(y0);
    // Bins that the column touches only partly are included. At 150 Hz and 100 columns a second
    // from time 0, column 0 reads bins 0 and 1 and column 1 reads bins 1 and 2, so neighbours can
    // share a bin.
    const auto first0 =
        static_cast<long long>(std::floor((i * job.spanSeconds / c + job.startSeconds) * job.rateHz));
    const auto end = static_cast<long long>(std::ceil(((i + 1) * job.spanSeconds / c + job.startSeconds) * job.rateHz));
    long long last = std::max(end - 1, first0);
    long long first = first0;
    // Decided before clipping: for a column wholly before time 0 or past the last bin, clipping
    // would leave last below first and a count of zero or less in denom.
    const bool empty = last < 0 || first >= binCount || binCount == 0;
    // The middle of the column decides: with 100 columns and the playhead at 0.5, column 49
    // (0.495) is played and column 50 (0.505) is not.
    const bool played = (i + 0.5) / c < job.playheadFraction;
    const double alpha = played ? mapping.alphaPlayed : mapping.alphaUnplayed;
    // The reuse test runs before the empty check and the bin loop, so a kept column reads no bins.
    // A column that the playhead has crossed since gets a different alpha byte, when the two
    // opacities differ, and is recomputed. Copying also holds a bar's shape steady when the
    // scrolled window groups the bins differently.
    if (const long long j = keptSource(job.reuse, i); j >= 0) {
      // A shown column keeps what it was first drawn with while its opacity stays.
      const int alphaByte = empty ? 0 : (played ? playedAlpha : unplayedAlpha);
      const auto from = static_cast<std::size_t>(j);
      if (static_cast<int>(job.reuse->previous->peakArgb[from] >> 24) == alphaByte) {
        copyColumn(out, k, *job.reuse->previous, from);
        continue;
      }
    }
    if (empty) continue;
    first = std::max(first, 0LL);
    last = std::min(last, binCount - 1);
    // Peaks take the maximum so that a short transient survives in a wide column, while loudness
    // and bands are summed for a mean.
    int pos = 0, neg = 0;
    long long rms = 0, lo = 0, mi = 0, hi = 0;
    for (long long j = first; j <= last; ++j) {
      const std::uint8_t* bin = bytes + j * static_cast<long long>(kKwvfBinSize);
      pos = std::max<int>(pos, bin[0]);
      neg = std::max<int>(neg, bin[1]);
      rms += bin[2];
      lo += bin[3];
      mi += bin[4];
      hi += bin[5];
    }
    // Bin count times 255 turns byte sums into means in 0..1, as rgbForBands requires: two bins of
    // 51 and 102 give 153 / 510 = 0.3.
    const double denom = static_cast<double>(last - first + 1) * 255.0;
    // The gain saturates at full height, and minHalf keeps silence visible as a thin line. With
    // gain 1, dim 1 and maxHalf 50, a peak of 51 reaches 10 px above the centre.
    const double up = std::max(minHalf, std::min(1.0, pos / 255.0 * gain) * maxHalf * dim);
    const double down = std::max(minHalf, std::min(1.0, neg / 255.0 * gain) * maxHalf * dim);
    out.peakTop[k] = static_cast<float>(y0 - up);
    out.peakBottom[k] = static_cast<float>(y0 + down);
    const WaveformRgb rgb = palette.rgbForBands(mapping, lo / denom, mi / denom, hi / denom);
    out.peakArgb[k] = rgb.argb(waveformByte(alpha * dim * 255));
    const double meanRms = rms / denom;
    // At or below this loudness the core keeps its zero height and transparent colour from the
    // start of the loop.
    if (meanRms > mapping.coreMinRms) {
      const double coreHalf = std::min(1.0, meanRms * gain) * mapping.coreScale * maxHalf * dim;
      out.coreTop[k] = static_cast<float>(y0 - coreHalf);
      out.coreBottom[k] = static_cast<float>(y0 + coreHalf);
      out.coreArgb[k] = rgb.mix(palette.ink, mapping.coreInkMix).argb(waveformByte(alpha * dim * mapping.alphaCore * 255));
    }
  }
  return out;
}

}  // namespace

void keepShownColumns(WaveformColumns& columns, const WaveformColumnReuse& reuse) {
  if (!reuse.previous) return;
  const WaveformColumns& old = *reuse.previous;
  const long long shift = reuse.shift;
  // The bounds keep both i and i + shift inside their tables. With 11 columns in each, shift 3
  // visits 0..7 and shift -2 visits 2..10; a shift beyond the table visits none.
  const long long end = std::min(static_cast<long long>(columns.size()), static_cast<long long>(old.size()) - shift);
  for (long long i = std::max(0LL, -shift); i < end; ++i) {
    const auto a = static_cast<std::size_t>(i), j = static_cast<std::size_t>(i + shift);
    if ((old.peakArgb[j] >> 24) == (columns.peakArgb[a] >> 24)) copyColumn(columns, a, old, j);
  }
}

WaveformColumns computeColumns(const KwvfData& data, const WaveformMapping& mapping, const WaveformPalette& palette,
                               const WaveformView& view, double widthPx, double heightPx,
                               const WaveformColumnReuse* reuse) {
  const int count = waveformColumnCount(mapping, widthPx, heightPx);
  const double columnsPerSecond = count / view.seconds();
  // Takes the first level with at least one bin per column, falling back to the last one. With
  // rates of 75, 150 and 300, 400 columns over 4 s need 100 a second and get 150.
  std::size_t level = mapping.levelRatesHz.size() - 1;
  for (std::size_t i = 0; i < mapping.levelRatesHz.size(); ++i) {
    if (mapping.levelRatesHz[i] >= columnsPerSecond) {
      level = i;
      break;
    }
  }
  // The same index picks the bytes from kLevels and the rate from the mapping, so the mapping's
  // rates must follow the order of kLevels.
  level = std::min<std::size_t>(level, 2);
  static constexpr KwvfZoomLevel kLevels[] = {KwvfZoomLevel::detail75Hz, KwvfZoomLevel::detail150Hz,
                                              KwvfZoomLevel::detail300Hz};
  const ColumnJob job{count,
                      data.levelBytes(kLevels[level]),
                      heightPx,
                      view.playheadFraction(),
                      static_cast<double>(mapping.levelRatesHz[level]),
                      view.seconds(),
                      view.startSeconds(),
                      widthPx,
                      1,
                      view.shade(),
                      reuse};
  return computeColumnTable(job, mapping, palette);
}

WaveformColumns computeOverviewColumns(const KwvfData& data, const WaveformMapping& mapping,
                                       const WaveformPalette& palette, double heightPx, double playheadSeconds,
                                       double widthPx) {
  const int count = waveformColumnCount(mapping, widthPx, heightPx);
  const double duration = data.header.durationMs / 1000.0;
  if (!std::isfinite(playheadSeconds) || !std::isfinite(duration) || duration <= 0)
    throw WaveformArgumentError("Overview requires a finite playhead and positive duration");
  const auto bins = data.levelBytes(KwvfZoomLevel::overview2200);
  const double binCount = static_cast<double>(bins.size() / kKwvfBinSize);
  // The overview has a fixed number of bins, so its rate depends on the track: 2200 bins over 220
  // s make 10 a second. The window starts at 0 and spans the whole duration.
  const ColumnJob job{count, bins,     heightPx, playheadSeconds / duration, binCount / duration, duration, 0,
                      widthPx, 0,     TransportShade::playing, nullptr};
  return computeColumnTable(job, mapping, palette);
}

namespace {

WaveformRgb paletteRgb(QRgb colour) { return {qRed(colour), qGreen(colour), qBlue(colour)}; }

WaveformPalette spectralPaletteOf(const design::KavrelWaveformPalette& bands, QRgb ink) {
  WaveformPalette p;
  p.low = paletteRgb(bands.low);
  p.mid = paletteRgb(bands.mid);
  p.high = paletteRgb(bands.high);
  p.ink = paletteRgb(ink);
  p.mono = false;
  return p;
}

}  // namespace

const WaveformPalette& waveformPaletteFor(const design::KavrelPalette& palette, WaveformStyle style,
                                          const WaveformMapping& mapping) {
  std::string set;
  // A palette that is not dark ignores the style and takes the daylight set.
  if (!palette.dark) {
    set = "daylight";
  } else {
    const auto found = mapping.styleSets.find(std::string(waveformStyleName(style)));
    if (found == mapping.styleSets.end())
      throw std::logic_error("waveform style missing from the mapping: " + std::string(waveformStyleName(style)));
    set = found->second;
  }
  // Palettes live for the whole process; their addresses key the mesh caches.
  static std::mutex guard;
  // The key holds the palette's id and set but not its colours, so the first palette seen for a
  // key fixes the colours later calls get. Entries are neither changed nor erased after insertion,
  // which lets callers read the returned reference without the lock.
  static std::map<std::pair<int, std::string>, std::unique_ptr<WaveformPalette>> resolved;
  std::lock_guard lock(guard);
  const auto key = std::make_pair(static_cast<int>(palette.id), set);
  if (auto it = resolved.find(key); it != resolved.end()) return *it->second;
  auto built = std::make_unique<WaveformPalette>();
  if (set == "mono") {
    const WaveformRgb m = paletteRgb(palette.waveform.mono);
    built->low = built->mid = built->high = m;
    built->ink = paletteRgb(palette.ink);
    built->mono = true;
  } else if (set == "spectral3") {
    *built = spectralPaletteOf(palette.waveform, palette.ink);
  } else if (set == "daylight") {
    // A dark palette mapped to this set borrows the daylight bands but keeps its own ink for the
    // core mix.
    const auto& bands = palette.dark ? design::KavrelPalette::daylight().waveform : palette.waveform;
    *built = spectralPaletteOf(bands, palette.ink);
  } else {
    // Thrown before the entry is added, so a failed lookup leaves nothing in the map.
    throw std::logic_error("waveform/mapping.json names an unknown set: " + set);
  }
  return *resolved.emplace(key, std::move(built)).first->second;
}

}  // namespace kavrel::app
