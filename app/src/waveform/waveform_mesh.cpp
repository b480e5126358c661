#include "waveform/waveform_mesh.h"

#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

namespace kavrel::app {

namespace {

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
  serial_ = ++meshSerials;
  const std::size_t n = columns_.size();
  if (n > kMaxColumns) throw std::length_error("a waveform mesh holds at most 1281 columns");
  indices_.resize(n * 6);
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint16_t>(4 * i);
    std::uint16_t* ix = &indices_[i * 6];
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
    const int xa = std::max(0, meshCoverStart(p[0] * dpr)), xb = std::min(w, meshCoverStart(p[2] * dpr));
    const int ya = std::max(0, meshCoverStart(p[1] * dpr)), yb = std::min(h, meshCoverStart(p[5] * dpr));
    for (int y = ya; y < yb; ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = xa; x < xb; ++x) blendMeshPixel(line[x], argb);
    }
  }
}

const QImage& WaveformMesh::raster(int width, int height, qreal dpr) const {
  const QSize device(static_cast<int>(std::ceil(width * dpr)), static_cast<int>(std::ceil(height * dpr)));
  if (raster_.size() == device && raster_.devicePixelRatio() == dpr) return raster_;
  raster_ = QImage(device, QImage::Format_ARGB32_Premultiplied);
  raster_.fill(Qt::transparent);
  rasteriseWaveformBatch(raster_, peak_, dpr);
  rasteriseWaveformBatch(raster_, core_, dpr);
  raster_.setDevicePixelRatio(dpr);
  ++rasterCount_;
  return raster_;
}

const WaveformMesh& WaveformMeshCache::mesh(const KwvfData* data, const WaveformPalette* palette,
                                            const WaveformMeshKey& key, long long offset,
                                            const std::function<WaveformColumns()>& build) {
  const bool same = mesh_ && key == key_ && data == data_ && palette == palette_;
  if (same && offset == offset_) return *mesh_;
  WaveformColumns columns = build();
  if (same) {
    const WaveformColumns& old = mesh_->columns();
    const long long shift = offset - offset_;
    const long long newCount = static_cast<long long>(columns.size());
    const long long oldCount = static_cast<long long>(old.size());
    const long long end = std::min(newCount, oldCount - shift);
    for (long long i = std::max(0LL, -shift); i < end; ++i) {
      const auto a = static_cast<std::size_t>(i), j = static_cast<std::size_t>(i + shift);
      if ((old.peakArgb[j] >> 24) != (columns.peakArgb[a] >> 24)) continue;
      columns.peakTop[a] = old.peakTop[j];
      columns.peakBottom[a] = old.peakBottom[j];
      columns.coreTop[a] = old.coreTop[j];
      columns.coreBottom[a] = old.coreBottom[j];
      columns.peakArgb[a] = old.peakArgb[j];
      columns.coreArgb[a] = old.coreArgb[j];
    }
  }
  auto fresh = std::make_unique<WaveformMesh>(std::move(columns));
  mesh_ = std::move(fresh);  // the replaced mesh goes only after the new one exists
  key_ = key;
  offset_ = offset;
  data_ = data;
  palette_ = palette;
  return *mesh_;
}

void WaveformMeshCache::dispose() {
  mesh_.reset();
  key_.clear();
}

WaveformPicture waveformLanePicture(WaveformMeshCache& cache, const KwvfData& data, const WaveformPalette& palette,
                                    QSizeF size, const WaveformView& view, const WaveformMapping& mapping) {
  const int count = waveformColumnCount(mapping, size.width(), size.height());
  const double span = view.seconds(), phi = view.playheadFraction();
  const double c = (view.centerSeconds() - phi * span) * count / span;
  const double nearest = std::round(c);
  const double d = std::abs(c - nearest) <= 0.000001 ? nearest : std::floor(c);
  const WaveformMeshKey key{size.width(), size.height(), span, phi, static_cast<double>(view.shade())};
  const WaveformMesh& mesh =
      cache.mesh(&data, &palette, key, static_cast<long long>(d), [&] {
        const WaveformView aligned(view.shade(), view.style(), d * span / count + phi * span, span, phi);
        return computeColumns(data, mapping, palette, aligned, size.width(), size.height());
      });
  const double shift = c - d > 0 ? (c - d) * size.width() / count : 0.0;
  return {&mesh, shift};
}

WaveformPicture waveformOverviewPicture(WaveformMeshCache& cache, const KwvfData& data,
                                        const WaveformPalette& palette, QSizeF size, double playFraction,
                                        const WaveformMapping& mapping) {
  const int count = waveformColumnCount(mapping, size.width(), size.height());
  const double p = std::isfinite(playFraction) ? std::clamp(playFraction, 0.0, 1.0) : 0.0;
  const WaveformMeshKey key{size.width(), size.height(), std::ceil(p * count - 0.5)};
  const double duration = data.header.durationMs / 1000.0;
  const WaveformMesh& mesh = cache.mesh(&data, &palette, key, 0, [&] {
    return computeOverviewColumns(data, mapping, palette, size.height(), p * duration, size.width());
  });
  return {&mesh, 0};
}

void paintWaveform(QPainter& painter, QSizeF size, const WaveformPaintSpec& spec, const WaveformMapping& mapping) {
  const double w = size.width(), h = size.height();
  if (!(w > 0) || !(h > 0)) return;
  const QRectF area(0, 0, w, h);
  painter.fillRect(area, spec.background);
  if (spec.picture) {
    const WaveformPicture picture = spec.picture(size);
    if (picture.mesh) {
      const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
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
