#pragma once
// Reading KWVF waveform cache files in the UI: a checked parse into byte views that share the
// caller's buffer, and a cheap overview curve read from the head of a file. Plain C++ (no Qt), so
// the fuzz and benchmark programs can build it on its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavrel::app {

inline constexpr std::size_t kKwvfHeaderSize = 36;
inline constexpr std::size_t kKwvfBinSize = 6;
inline constexpr std::size_t kKwvfOverviewBins = 2200;
// 36 + 2200 × 6: where the overview ends and the first detail level starts.
inline constexpr std::size_t kKwvfOverviewEnd = kKwvfHeaderSize + kKwvfOverviewBins * kKwvfBinSize;

class KwvfFormatException : public std::runtime_error {
 public:
  explicit KwvfFormatException(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

struct KwvfHeader {
  std::uint32_t durationMs = 0;
};

enum class KwvfZoomLevel { overview2200, detail75Hz, detail150Hz, detail300Hz };

// A parsed file. The views point into the buffer given to parse; `owner` (when given) keeps that
// buffer alive for as long as the data lives.
class KwvfData {
 public:
  KwvfHeader header;
  std::span<const std::uint8_t> overview;
  std::span<const std::uint8_t> detail75Hz;
  std::span<const std::uint8_t> detail150Hz;
  std::span<const std::uint8_t> detail300Hz;
  std::shared_ptr<const void> owner;

  std::span<const std::uint8_t> levelBytes(KwvfZoomLevel level) const;
  // Overview bins (overview bytes ÷ 6).
  std::size_t binCount() const { return overview.size() / kKwvfBinSize; }
  // At most 256 points in 0..1 of the overview's loudness.
  std::vector<double> overviewRms() const;
};

struct KwvfReader {
  // Checks the whole file image; throws KwvfFormatException naming the first failed check.
  static KwvfData parse(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner = {});
  // The overview curve of the file at `path` from its first 13,236 bytes only; none when the file
  // is missing, short, not a KWVF version 1 file or unreadable. Never throws.
  static std::optional<std::vector<double>> readOverviewRmsSync(const std::string& path) noexcept;
  static std::vector<double> extractOverviewRmsFromBytes(std::span<const std::uint8_t> overview,
                                                         std::size_t binCount);
};

// The shortest decimal text that reads back as `value`, written as the reader's messages show
// numbers: whole numbers end in ".0", and NaN and the infinities are spelled out.
std::string kwvfNumberText(double value);

}  // namespace kavrel::app
