#pragma once
// Waveform columns: the 6-byte bins of a KWVF level turned into one table of coloured peak and
// core bars for a lane or a whole-track stripe, and the colour palettes they are mixed from.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "waveform/kwvf_reader.h"
#include "waveform/waveform_mapping.h"

namespace kavrel::design {
struct KavrelPalette;
}

namespace kavrel::app {

// Bad waveform input that cannot come from a checked parse (a partial bin, a colour channel
// outside a byte).
class WaveformFormatError : public std::runtime_error {
 public:
  explicit WaveformFormatError(const std::string& message) : std::runtime_error(message) {}
};

// N columns as eight flat arrays, zero-filled when made: edges, peak and core bar extents (pixels
// from the top) and ARGB colours. A colour of 0 is transparent: a column without data stays
// invisible.
class WaveformColumns {
 public:
  explicit WaveformColumns(std::size_t count);
  std::size_t size() const { return x0.size(); }

  std::vector<float> x0, x1, peakTop, peakBottom, coreTop, coreBottom;
  std::vector<std::uint32_t> peakArgb, coreArgb;
};

// The integer nearest to x (halves away from zero), clamped to 0..255.
int waveformByte(double x);

struct WaveformRgb {
  int r = 0, g = 0, b = 0;
  // WaveformFormatError("RGB channels must be bytes") outside 0..255.
  WaveformRgb(int red, int green, int blue);
  WaveformRgb() = default;
  WaveformRgb mix(const WaveformRgb& other, double t) const;
  std::uint32_t argb(int alpha) const {
    return (static_cast<std::uint32_t>(alpha) << 24) | (static_cast<std::uint32_t>(r) << 16) |
           (static_cast<std::uint32_t>(g) << 8) | static_cast<std::uint32_t>(b);
  }
  bool operator==(const WaveformRgb&) const = default;
};

struct WaveformPalette {
  WaveformRgb low, mid, high, ink;
  bool mono = false;
  // The colour of a column from its mean band levels; WaveformArgumentError for a band that is
  // not finite in 0..1.
  WaveformRgb rgbForBands(const WaveformMapping& mapping, double low, double mid, double high) const;
};

// Columns of a lane or stripe of this size (96..1280); WaveformArgumentError for a size that is
// not finite and positive.
int waveformColumnCount(const WaveformMapping& mapping, double widthPx, double heightPx);

// The columns a scrolled lane keeps: new column i takes the shape and colours of column
// i + shift of `previous` when both have the same opacity (the alpha byte of peakArgb); its
// edges stay the new ones.
struct WaveformColumnReuse {
  const WaveformColumns* previous = nullptr;
  long long shift = 0;
};

// Applies a reuse to a freshly computed table.
void keepShownColumns(WaveformColumns& columns, const WaveformColumnReuse& reuse);

// The scrolling lane's table for `view`: count + 1 columns (one overscan column past the right).
// With a reuse, the kept columns are copied instead of computed (the result equals computing
// them all and then applying keepShownColumns).
WaveformColumns computeColumns(const KwvfData& data, const WaveformMapping& mapping,
                               const WaveformPalette& palette, const WaveformView& view, double widthPx,
                               double heightPx, const WaveformColumnReuse* reuse = nullptr);

// The whole track from the overview level, undimmed; count columns.
WaveformColumns computeOverviewColumns(const KwvfData& data, const WaveformMapping& mapping,
                                       const WaveformPalette& palette, double heightPx, double playheadSeconds,
                                       double widthPx);

// The shared palette of a theme palette and style; the same object for the same theme and set
// (its identity is part of the mesh cache key).
const WaveformPalette& waveformPaletteFor(const design::KavrelPalette& palette, WaveformStyle style,
                                          const WaveformMapping& mapping = defaultWaveformMapping());

}  // namespace kavrel::app
