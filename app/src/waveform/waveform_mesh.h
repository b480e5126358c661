#pragma once
// Waveform meshes: a column table as two indexed triangle batches (peak bars, then core bars),
// kept in a one-entry cache per view and rebuilt only when what they show changes; plus the
// painting of a lane or stripe (background, meshes, deck accent edge, playhead line). Painting
// rasterises the batches once per mesh into an image and moves it by the sub-column remainder.

#include <QColor>
#include <QImage>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "waveform/compute_columns.h"

class QPainter;

namespace kavrel::app {

// One triangle-list batch: 4 vertices (x, y pairs) and 4 ARGB colours per column.
struct WaveformBatch {
  std::vector<float> positions;
  std::vector<std::uint32_t> colors;
};

class WaveformMesh {
 public:
  // At most 1281 columns, so every index fits 16 bits.
  static constexpr std::size_t kMaxColumns = 1281;

  explicit WaveformMesh(WaveformColumns columns);

  const WaveformColumns& columns() const { return columns_; }
  const WaveformBatch& peak() const { return peak_; }
  const WaveformBatch& core() const { return core_; }
  // Six indices per column (two triangles), shared by both batches.
  const std::vector<std::uint16_t>& indices() const { return indices_; }
  // Both batches drawn into a transparent image of this size (logical pixels × dpr), made on
  // first use and kept with the mesh. A pixel is covered when its centre lies inside a bar. A mesh
  // that follows a scroll of another starts from that mesh's image: the columns it kept move by a
  // whole number of pixels and only the others are drawn again.
  const QImage& raster(int width, int height, qreal dpr) const;
  int rasterCount() const { return rasterCount_; }
  // Columns the last rasterisation drew (all of them unless it moved the previous image).
  int rasterDrawnColumns() const { return rasterDrawn_; }
  // Unique for every mesh made in the process (GPU buffers are refilled when it changes).
  std::uint64_t serial() const { return serial_; }
  // Hands this mesh the image of the mesh it replaces after a scroll of `shift` columns.
  void followScroll(WaveformMesh&& previous, long long shift);

 private:
  struct Previous;
  void rasterise(QImage& image, qreal dpr, const Previous* previous) const;
  WaveformColumns columns_;
  WaveformBatch peak_;
  WaveformBatch core_;
  std::vector<std::uint16_t> indices_;
  mutable QImage raster_;
  mutable int rasterCount_ = 0;
  mutable int rasterDrawn_ = 0;
  mutable std::shared_ptr<Previous> previous_;
  std::uint64_t serial_;
};

// Draws a batch's bars into a premultiplied ARGB image (the software path of the painter).
void rasteriseWaveformBatch(QImage& image, const WaveformBatch& batch, qreal dpr);
// Both batches of a mesh into a fresh transparent image, bar by bar (what raster() must equal).
QImage rasteriseWaveformMesh(const WaveformMesh& mesh, int width, int height, qreal dpr);

// What the cached mesh was built for: compared by value.
using WaveformMeshKey = std::vector<double>;

class WaveformMeshCache {
 public:
  // The mesh for these inputs: the stored one when nothing changed; after a pure scroll (only the
  // offset moved) the columns still on screen keep their shape and colour until their opacity
  // changes; otherwise freshly built.
  const WaveformMesh& mesh(const KwvfData* data, const WaveformPalette* palette, const WaveformMeshKey& key,
                           long long offset, const std::function<WaveformColumns()>& build);
  // The same, with the columns to keep after a pure scroll handed to `build` (null otherwise),
  // which must return the table with them kept (see computeColumns).
  const WaveformMesh& mesh(const KwvfData* data, const WaveformPalette* palette, const WaveformMeshKey& key,
                           long long offset,
                           const std::function<WaveformColumns(const WaveformColumnReuse*)>& buildKeeping);
  void dispose();
  const WaveformMesh* current() const { return mesh_.get(); }
  long long offset() const { return offset_; }

 private:
  WaveformMeshKey key_;
  long long offset_ = 0;
  const KwvfData* data_ = nullptr;
  const WaveformPalette* palette_ = nullptr;
  std::unique_ptr<WaveformMesh> mesh_;
};

struct WaveformPicture {
  const WaveformMesh* mesh = nullptr;
  // Pixels by which the mesh moves left when painted.
  double shift = 0;
};

WaveformPicture waveformLanePicture(WaveformMeshCache& cache, const KwvfData& data, const WaveformPalette& palette,
                                    QSizeF size, const WaveformView& view,
                                    const WaveformMapping& mapping = defaultWaveformMapping());
WaveformPicture waveformOverviewPicture(WaveformMeshCache& cache, const KwvfData& data,
                                        const WaveformPalette& palette, QSizeF size, double playFraction,
                                        const WaveformMapping& mapping = defaultWaveformMapping());

// One painting of a lane or stripe.
struct WaveformPaintSpec {
  std::function<WaveformPicture(QSizeF)> picture;  // empty without data
  QColor background;
  QColor playheadColor;
  std::function<std::optional<double>(double width)> playheadX;  // empty: no playhead
  std::optional<QColor> accent;
};

void paintWaveform(QPainter& painter, QSizeF size, const WaveformPaintSpec& spec,
                   const WaveformMapping& mapping = defaultWaveformMapping());
// The accent edge and the playhead alone, as paintWaveform draws them over the picture.
void paintWaveformDecor(QPainter& painter, QSizeF size, const WaveformPaintSpec& spec,
                        const WaveformMapping& mapping = defaultWaveformMapping());

}  // namespace kavrel::app
