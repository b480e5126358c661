/*
 * Builds, caches and paints waveform meshes, turning a column table into bar geometry and then
 * into an image. A picture function reduces a view to a key and a column offset, WaveformMeshCache
 * returns the stored mesh or builds a new one, and paintWaveform asks that mesh for its raster and
 * draws it. After a pure scroll the cache hands the old mesh's image to the new one through
 * followScroll, and the next raster() moves those pixels and redraws only the columns that
 * changed. That shortcut has to give the same pixels as blending the bars one by one, which is why
 * the span and colour rules are shared by both routes.
 */
#include "waveform/waveform_mesh.h"

#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace kavrel::app {

namespace {

// Each column gives four vertices in the order top left, top right, bottom left, bottom right. The
// indices built in the WaveformMesh constructor and the offsets read by rasteriseWaveformBatch
// both depend on this order. All four corners share one colour, so the rasteriser can read just
// the first.
WaveformBatch batchOf(const WaveformColumns& c, const std::vector<float>& top, const std::vector<float>& bottom,
                      const std::vector<std::uint32_t>& argb) {
  WaveformBatch batch;
  const std::size_t n = c.size();
  batch.positions.resize(n * 8);
  batch.colors.resize(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    float* p = &batch.positions[i * 8];
    p[0] = c.x0[i], p[1] = top[i];
    p[2] = c.x1[i], p[3] = top[i];
    p[4] = c.x0[i], p[5] = bottom[i];
    p[6] = c.x1[i], p[7] = bottom[i];
    std::fill_n(&batch.colors[i * 4], 4, argb[i]);
  }
  return batch;
}

// Pixels whose centres lie in [a, b), in device pixels.
inline int meshCoverStart(double a) { return static_cast<int>(std::ceil(a - 0.5)); }

// Premultiplied source-over of one straight-alpha ARGB colour onto a pixel.
inline void blendMeshPixel(QRgb& dst, std::uint32_t argb) {
  const unsigned a = argb >> 24;
  if (a == 0) return;
  // Premultiplies with truncating division. Half-transparent red 0x80ff0000 over opaque blue
  // 0xff0000ff gives 0xff80007f. Each source part is at most a and each kept part at most 255 - a,
  // so a sum never exceeds 255 and cannot carry into the next channel.
  const unsigned r = ((argb >> 16) & 0xff) * a / 255;
  const unsigned g = ((argb >> 8) & 0xff) * a / 255;
  const unsigned b = (argb & 0xff) * a / 255;
  const unsigned inv = 255 - a;
  const unsigned d = dst;
  const unsigned da = (d >> 24) * inv / 255 + a;
  const unsigned dr = ((d >> 16) & 0xff) * inv / 255 + r;
  const unsigned dg = ((d >> 8) & 0xff) * inv / 255 + g;
  const unsigned db = (d & 0xff) * inv / 255 + b;
  dst = (da << 24) | (dr << 16) | (dg << 8) | db;
}

}  // namespace

WaveformMesh::WaveformMesh(WaveformColumns columns) : columns_(std::move(columns)) {
  static std::atomic<std::uint64_t> meshSerials{0};
  // Counting starts at 1, so no mesh has serial 0. The atomic keeps serials unique when meshes are
  // made on several threads.
  serial_ = ++meshSerials;
  const std::size_t n = columns_.size();
  // The largest vertex number is 4 * 1280 + 3 = 5123, well within 16 bits; the cast below relies
  // on this limit.
  if (n > kMaxColumns) throw std::length_error("a waveform mesh holds at most 1281 columns");
  indices_.resize(n * 6);
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint16_t>(4 * i);
    std::uint16_t* ix = &indices_[i * 6];
    // Two triangles that share the diagonal from top right to bottom left and turn the same way.
    // Column 1 gets 4, 5, 6 and 5, 7, 6.
    ix[0] = v, ix[1] = v + 1, ix[2] = v + 2, ix[3] = v + 1, ix[4] = v + 3, ix[5] = v + 2;
  }
  peak_ = batchOf(columns_, columns_.peakTop, columns_.peakBottom, columns_.peakArgb);
  core_ = batchOf(columns_, columns_.coreTop, columns_.coreBottom, columns_.coreArgb);
}

void rasteriseWaveformBatch(QImage& image, const WaveformBatch& batch, qreal dpr) {
  const int w = image.width(), h = image.height();
  const std::size_t n = batch.colors.size() / 4;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t argb = batch.colors[i * 4];
    if ((argb >> 24) == 0) continue;
    const float* p = &batch.positions[i * 8];
    // Spans are half-open, so bars that share an edge never blend the same pixel twice. At a dpr
    // of 1, a bar from 0 to 1.5 covers pixel 0 and the next, from 1.5 to 3, covers pixels 1 and 2.
    const int xa = std::max(0, meshCoverStart(p[0] * dpr)), xb = std::min(w, meshCoverStart(p[2] * dpr));
    const int ya = std::max(0, meshCoverStart(p[1] * dpr)), yb = std::min(h, meshCoverStart(p[5] * dpr));
    for (int y = ya; y < yb; ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = xa; x < xb; ++x) blendMeshPixel(line[x], argb);
    }
  }
}

// The image and columns of the mesh a scrolled mesh replaced.
struct WaveformMesh::Previous {
  QImage raster;
  WaveformColumns columns{0};
  long long shift = 0;  // new column i shows old column i + shift
};

void WaveformMesh::followScroll(WaveformMesh&& previous, long long shift) {
  // A mesh that was replaced before it was ever rasterised has no image to pass on, so raster()
  // will draw this one in full. Otherwise the image and columns are moved out, which leaves the
  // old mesh fit only for destruction.
  if (previous.raster_.isNull()) return;
  auto p = std::make_shared<Previous>();
  p->raster = std::move(previous.raster_);
  p->columns = std::move(previous.columns_);
  p->shift = shift;
  previous_ = std::move(p);
}

namespace {

// One column as the rasteriser draws it: its pixel span, the rows of its peak and core bars and
// the premultiplied values of the rows they cover (core over peak, core over nothing, peak).
struct ColumnPixels {
  int xa = 0, xb = 0;  // unclamped
  int peakA = 0, peakB = 0, coreA = 0, coreB = 0;
  QRgb peak = 0, coreOverPeak = 0, coreAlone = 0;
  bool drawsPeak = false, drawsCore = false;
};

// Computes the finished pixel values by blending onto zero with blendMeshPixel, in the order peak
// then core. The rounding is therefore the same as when the batches are blended bar by bar.
ColumnPixels columnPixels(const WaveformColumns& c, std::size_t i, qreal dpr) {
  ColumnPixels p;
  p.xa = meshCoverStart(c.x0[i] * dpr);
  p.xb = meshCoverStart(c.x1[i] * dpr);
  p.drawsPeak = (c.peakArgb[i] >> 24) != 0;
  p.drawsCore = (c.coreArgb[i] >> 24) != 0;
  if (p.drawsPeak) {
    p.peakA = meshCoverStart(c.peakTop[i] * dpr);
    p.peakB = meshCoverStart(c.peakBottom[i] * dpr);
    blendMeshPixel(p.peak, c.peakArgb[i]);
    p.coreOverPeak = p.peak;
  }
  if (p.drawsCore) {
    p.coreA = meshCoverStart(c.coreTop[i] * dpr);
    p.coreB = meshCoverStart(c.coreBottom[i] * dpr);
    blendMeshPixel(p.coreOverPeak, c.coreArgb[i]);
    blendMeshPixel(p.coreAlone, c.coreArgb[i]);
  }
  return p;
}

// Writes one column's bars over pixels [xa, xb) of a transparent area (rows in 0..h).
void drawColumn(uchar* bits, qsizetype stride, int h, int xa, int xb, const ColumnPixels& p) {
  if (xa >= xb) return;
  // Overwrites instead of blending. This is right only where the pixels start transparent and
  // belong to a single column.
  const auto fill = [&](int ya, int yb, QRgb value) {
    ya = std::max(ya, 0), yb = std::min(yb, h);
    for (int y = ya; y < yb; ++y) {
      auto* line = reinterpret_cast<QRgb*>(bits + y * stride);
      for (int x = xa; x < xb; ++x) line[x] = value;
    }
  };
  if (p.drawsPeak) fill(p.peakA, p.peakB, p.peak);
  if (!p.drawsCore) return;
  if (!p.drawsPeak || p.peakA >= p.peakB) {
    fill(p.coreA, p.coreB, p.coreAlone);
    return;
  }
  // The core's rows above, inside and below the peak's.
  fill(p.coreA, std::min(p.coreB, p.peakA), p.coreAlone);
  // With the peak on rows 10..30 and the core on 8..32, the three calls fill 8..10, 10..30 and
  // 30..32. With the core on 14..26 the first and last ranges are empty.
  fill(std::max(p.coreA, p.peakA), std::min(p.coreB, p.peakB), p.coreOverPeak);
  fill(std::max(p.coreA, p.peakB), p.coreB, p.coreAlone);
}

void clearSpan(uchar* bits, qsizetype stride, int h, int xa, int xb) {
  if (xa >= xb) return;
  for (int y = 0; y < h; ++y)
    std::fill(reinterpret_cast<QRgb*>(bits + y * stride) + xa, reinterpret_cast<QRgb*>(bits + y * stride) + xb, 0u);
}

// Whether no two columns share a pixel and they run left to right, so each pixel is the work of
// one column alone.
bool columnsAreDisjoint(const std::vector<ColumnPixels>& pixels, int w) {
  // Starting at the lowest int lets the first column pass wherever it begins. Columns with no
  // pixel on the image are skipped, and columns that merely touch count as disjoint.
  int end = std::numeric_limits<int>::min();
  for (const ColumnPixels& p : pixels) {
    const int xa = std::max(0, p.xa), xb = std::min(w, p.xb);
    if (xa >= xb) continue;
    if (xa < end) return false;
    end = xb;
  }
  return true;
}

// Leaves out x0 and x1, because the caller compares the pixel spans itself. Equality is exact, so
// the smallest difference causes a redraw instead of a stale column.
bool sameColumn(const WaveformColumns& a, std::size_t i, const WaveformColumns& b, std::size_t j) {
  return a.peakTop[i] == b.peakTop[j] && a.peakBottom[i] == b.peakBottom[j] && a.coreTop[i] == b.coreTop[j] &&
         a.coreBottom[i] == b.coreBottom[j] && a.peakArgb[i] == b.peakArgb[j] && a.coreArgb[i] == b.coreArgb[j];
}

}  // namespace

QImage rasteriseWaveformMesh(const WaveformMesh& mesh, int width, int height, qreal dpr) {
  QImage image(QSize(static_cast<int>(std::ceil(width * dpr)), static_cast<int>(std::ceil(height * dpr))),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  rasteriseWaveformBatch(image, mesh.peak(), dpr);
  // The core has to follow the peak, since source-over blending depends on order.
  rasteriseWaveformBatch(image, mesh.core(), dpr);
  return image;
}

// With a previous mesh given, image must already hold that mesh's pixels at the same size and dpr.
// There are three routes: blending both batches when columns overlap, clearing and drawing every
// column, or moving the old pixels and drawing the rest.
void WaveformMesh::rasterise(QImage& image, qreal dpr, const Previous* previous) const {
  const int w = image.width(), h = image.height();
  const std::size_t n = columns_.size();
  std::vector<ColumnPixels> pixels(n);
  for (std::size_t i = 0; i < n; ++i) pixels[i] = columnPixels(columns_, i, dpr);
  rasterDrawn_ = static_cast<int>(n);
  if (!columnsAreDisjoint(pixels, w)) {
    // Overlapping bars blend in batch order.
    image.fill(Qt::transparent);
    rasteriseWaveformBatch(image, peak_, dpr);
    rasteriseWaveformBatch(image, core_, dpr);
    return;
  }
  uchar* bits = image.bits();  // one detach check for the whole image
  const qsizetype stride = image.bytesPerLine();
  // The pixel distance the kept columns moved, and whether the old image can be moved by it.
  std::vector<char> kept;
  int moved = 0;
  if (previous) {
    const WaveformColumns& old = previous->columns;
    std::vector<ColumnPixels> oldPixels(old.size());
    for (std::size_t j = 0; j < old.size(); ++j) oldPixels[j] = columnPixels(old, j, dpr);
    if (columnsAreDisjoint(oldPixels, w)) {
      kept.assign(n, 0);
      bool found = false;
      for (std::size_t i = 0; i < n; ++i) {
        const long long j = static_cast<long long>(i) + previous->shift;
        if (j < 0 || j >= static_cast<long long>(old.size())) continue;
        const ColumnPixels& o = oldPixels[static_cast<std::size_t>(j)];
        if (!found) {
          // The first column with a counterpart sets the distance for the whole image. At a dpr of
          // 1 with columns 1.5 wide, pixel spans alternate between one and two: a shift of 2
          // columns moves everything by 3 pixels, but after a shift of 1 the widths no longer
          // match and no column is kept.
          moved = o.xa - pixels[i].xa;
          found = true;
        }
        const int xa = std::max(0, pixels[i].xa), xb = std::min(w, pixels[i].xb);
        // The source pixels must also lie wholly inside the old image. A column that was cut off
        // at its edge has no pixels there to copy.
        kept[i] = o.xa - pixels[i].xa == moved && o.xb - pixels[i].xb == moved && xa + moved >= 0 &&
                  xb + moved <= w && sameColumn(columns_, i, old, static_cast<std::size_t>(j));
      }
      // Beyond this distance nothing overlaps, and w - moved or w + moved could go negative and
      // wrap when cast to an unsigned length below.
      if (!found || std::abs(moved) >= w) kept.clear();
    }
  }
  if (kept.empty()) {
    image.fill(Qt::transparent);
    for (const ColumnPixels& p : pixels) drawColumn(bits, stride, h, std::max(0, p.xa), std::min(w, p.xb), p);
    return;
  }
  // Move the old image, clear every pixel no kept column accounts for and draw the other columns.
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(bits + y * stride);
    // A positive distance moves the picture left, a negative one right. Source and target overlap
    // within the row, hence memmove.
    if (moved > 0) std::memmove(line, line + moved, static_cast<std::size_t>(w - moved) * sizeof(QRgb));
    else if (moved < 0) std::memmove(line - moved, line, static_cast<std::size_t>(w + moved) * sizeof(QRgb));
  }
  // Kept columns run left to right, so one sweep clears the gaps between them. With w = 100, a
  // move of 6 and kept columns covering 0..94, only 94..100 is cleared, by the last call.
  int good = 0;  // pixels left of this are accounted for
  for (std::size_t i = 0; i < n; ++i) {
    if (!kept[i]) continue;
    const int xa = std::max(0, pixels[i].xa), xb = std::min(w, pixels[i].xb);
    if (xa >= xb) continue;
    clearSpan(bits, stride, h, good, xa);
    good = std::max(good, xb);
  }
  clearSpan(bits, stride, h, good, w);
  rasterDrawn_ = 0;
  // drawColumn now finds transparent pixels, and because columns are disjoint it cannot overwrite
  // a kept one.
  for (std::size_t i = 0; i < n; ++i) {
    if (kept[i]) continue;
    ++rasterDrawn_;
    const ColumnPixels& p = pixels[i];
    drawColumn(bits, stride, h, std::max(0, p.xa), std::min(w, p.xb), p);
  }
}

const QImage& WaveformMesh::raster(int width, int height, qreal dpr) const {
  const QSize device(static_cast<int>(std::ceil(width * dpr)), static_cast<int>(std::ceil(height * dpr)));
  // The reference returned here belongs to the mesh, and a later call with another size or dpr
  // replaces the image behind it.
  if (raster_.size() == device && raster_.devicePixelRatio() == dpr) return raster_;
  // Taken out of the member whether or not it fits, so the old image is used once at most and
  // freed at the end of the call.
  const std::shared_ptr<Previous> previous = std::move(previous_);
  if (previous && previous->raster.size() == device && previous->raster.devicePixelRatio() == dpr) {
    raster_ = std::move(previous->raster);
    rasterise(raster_, dpr, previous.get());
  } else {
    raster_ = QImage(device, QImage::Format_ARGB32_Premultiplied);
    rasterise(raster_, dpr, nullptr);
  }
  // Without this the test at the top would fail for a dpr other than 1 and redraw on every call;
  // drawImage also needs it to scale the image to logical pixels.
  raster_.setDevicePixelRatio(dpr);
  ++rasterCount_;
  return raster_;
}

const WaveformMesh& WaveformMeshCache::mesh(const KwvfData* data, const WaveformPalette* palette,
                                            const WaveformMeshKey& key, long long offset,
                                            const std::function<WaveformColumns()>& build) {
  // Adapts a builder that knows nothing of reuse: it computes the full table, and the columns
  // still shown are then put back into it.
  return mesh(data, palette, key, offset, [&](const WaveformColumnReuse* reuse) {
    WaveformColumns columns = build();
    if (reuse) keepShownColumns(columns, *reuse);
    return columns;
  });
}

const WaveformMesh& WaveformMeshCache::mesh(const KwvfData* data, const WaveformPalette* palette,
                                            const WaveformMeshKey& key, long long offset,
                                            const std::function<WaveformColumns(const WaveformColumnReuse*)>& buildKeeping) {
  // The key is compared by value, data and palette by address. A change made inside either object
  // at the same address does not cause a rebuild.
  const bool same = mesh_ && key == key_ && data == data_ && palette == palette_;
  if (same && offset == offset_) return *mesh_;
  // Moving from offset 10 to 13 gives a shift of 3, so new column 0 matches old column 3.
  const WaveformColumnReuse reuse{same ? &mesh_->columns() : nullptr, offset - offset_};
  auto fresh = std::make_unique<WaveformMesh>(buildKeeping(same ? &reuse : nullptr));
  // Has to come after the build, because reuse points into the old mesh's columns and this call
  // moves them away. If the builder throws, the cache still holds its old mesh and key.
  if (same) fresh->followScroll(std::move(*mesh_), reuse.shift);
  mesh_ = std::move(fresh);  // the replaced mesh goes only after the new one exists
  key_ = key;
  offset_ = offset;
  data_ = data;
  palette_ = palette;
  return *mesh_;
}

void WaveformMeshCache::dispose() {
  mesh_.reset();
  // With no mesh the next lookup cannot match, so the other fields may keep their old values.
  key_.clear();
}

WaveformPicture waveformLanePicture(WaveformMeshCache& cache, const KwvfData& data, const WaveformPalette& palette,
                                    QSizeF size, const WaveformView& view, const WaveformMapping& mapping) {
  const int count = waveformColumnCount(mapping, size.width(), size.height());
  const double span = view.seconds(), phi = view.playheadFraction();
  // The left edge of the window, counted in columns from the start of the track. With 200 columns
  // over 8 seconds, a start at 6.01 seconds gives 150.25: the mesh is built for column 150 and the
  // remaining 0.25 becomes the shift.
  const double c = (view.centerSeconds() - phi * span) * count / span;
  const double nearest = std::round(c);
  // Rounding can turn 150 into 149.9999999, which floor would take down to 149 and so shift the
  // mesh by a whole column. Values this close to an integer snap to it.
  const double d = std::abs(c - nearest) <= 0.000001 ? nearest : std::floor(c);
  // Leaves out the centre time, which reaches the cache only as the offset. This is how the cache
  // recognises a pure scroll.
  const WaveformMeshKey key{size.width(), size.height(), span, phi, static_cast<double>(view.shade())};
  const WaveformMesh& mesh =
      cache.mesh(&data, &palette, key, static_cast<long long>(d), [&](const WaveformColumnReuse* reuse) {
        const WaveformView aligned(view.shade(), view.style(), d * span / count + phi * span, span, phi);
        return computeColumns(data, mapping, palette, aligned, size.width(), size.height(), reuse);
      });
  const double shift = c - d > 0 ? (c - d) * size.width() / count : 0.0;
  return {&mesh, shift};
}

WaveformPicture waveformOverviewPicture(WaveformMeshCache& cache, const KwvfData& data,
                                        const WaveformPalette& palette, QSizeF size, double playFraction,
                                        const WaveformMapping& mapping) {
  const int count = waveformColumnCount(mapping, size.width(), size.height());
  // std::clamp would let NaN through, so a non-finite fraction counts as the start.
  const double p = std::isfinite(playFraction) ? std::clamp(playFraction, 0.0, 1.0) : 0.0;
  // The last entry counts the columns whose centre has been played, so the mesh is rebuilt only
  // when that count changes. With 200 columns, 0.25 and 0.252 both give 50, while 0.253 gives 51.
  const WaveformMeshKey key{size.width(), size.height(), std::ceil(p * count - 0.5)};
  const double duration = data.header.durationMs / 1000.0;
  const WaveformMesh& mesh = cache.mesh(&data, &palette, key, 0, [&] {
    return computeOverviewColumns(data, mapping, palette, size.height(), p * duration, size.width());
  });
  return {&mesh, 0};
}

void paintWaveform(QPainter& painter, QSizeF size, const WaveformPaintSpec& spec, const WaveformMapping& mapping) {
  const double w = size.width(), h = size.height();
  // Written as negations so that a NaN size also returns here.
  if (!(w > 0) || !(h > 0)) return;
  const QRectF area(0, 0, w, h);
  painter.fillRect(area, spec.background);
  if (spec.picture) {
    const WaveformPicture picture = spec.picture(size);
    if (picture.mesh) {
      const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
      // Takes the width from the last column's right edge, which may differ from w, so that
      // columns reaching past the area are still in the image when it is drawn shifted to the
      // left. The clip below cuts off what sticks out.
      const int rw = static_cast<int>(std::ceil(picture.mesh->columns().size() ? picture.mesh->columns().x1.back() : w));
      const QImage& image = picture.mesh->raster(std::max(rw, 1), static_cast<int>(std::ceil(h)), dpr);
      painter.save();
      painter.setClipRect(area);
      painter.drawImage(QPointF(-picture.shift, 0), image);
      painter.restore();
    }
  }
  paintWaveformDecor(painter, size, spec, mapping);
}

void paintWaveformDecor(QPainter& painter, QSizeF size, const WaveformPaintSpec& spec, const WaveformMapping& mapping) {
  const double w = size.width(), h = size.height();
  if (spec.accent) painter.fillRect(QRectF(0, 0, std::min(w, 3.0), h), *spec.accent);
  if (spec.playheadX) {
    if (const auto x = spec.playheadX(w); x && *x >= 0 && *x <= w) {
      const double lw = mapping.playheadWidthPx;
      painter.fillRect(QRectF(*x - lw / 2, 0, lw, h), spec.playheadColor);
    }
  }
}

}  // namespace kavrel::app
