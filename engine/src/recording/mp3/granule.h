// Quantisation and Huffman coding of one granule of one channel: the coarsest global gain that
// fits the bit budget, the big-value / count1 / zero regions and the cheapest code tables.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kavrel::engine::recording::mp3 {

// Appends bits most significant first; every full byte goes to `out`.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void put(std::uint32_t value, unsigned bits) {
    if (bits == 0) return;
    acc_ = (acc_ << bits) | (value & ((std::uint64_t{1} << bits) - 1));
    nbits_ += bits;
    while (nbits_ >= 8) {
      nbits_ -= 8;
      out_.push_back(static_cast<std::uint8_t>(acc_ >> nbits_));
    }
  }
  // Zero bits up to the next byte boundary.
  void align() {
    if (nbits_ % 8) put(0, 8 - nbits_ % 8);
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t acc_ = 0;
  unsigned nbits_ = 0;
};

constexpr std::uint32_t kMaxMagnitude = 8206;

struct CodedGranule {
  std::array<std::uint16_t, 576> values{};
  std::uint32_t part2_3_length = 0;
  std::uint16_t region1_start = 0;
  std::uint16_t region2_start = 0;
  std::uint16_t big_values = 0;
  std::uint16_t count1 = 0;
  std::array<std::uint8_t, 3> table_select{};
  std::uint8_t region0_count = 0;
  std::uint8_t region1_count = 0;
  std::uint8_t count1table_select = 0;
  std::uint32_t global_gain = 0;
};

// Cost and table of one big-value region.
struct RegionPlan {
  std::uint32_t bits = 0;
  std::uint8_t table = 0;
};

// Per-band statistics of a quantised spectrum, kept as running sums so that every region is
// priced by lookups.
class BandStats {
 public:
  // `bounds`: the 23 long-block boundaries; `f`: end of the big values.
  void build(std::span<const std::uint16_t, 576> q, const std::uint16_t* bounds, unsigned f);
  unsigned bands() const { return n_; }
  RegionPlan plan_granule(unsigned first_band, unsigned end_band) const;
  // No more than the bits of the cheapest split into regions: each band with the cheapest table that
  // can code it, its escapes with the fewest extra bits its largest value allows, and the signs.
  std::uint32_t lower_bound() const;

 private:
  static constexpr int kCodes = 15;  // 13 small tables, then 16 and 24
  unsigned n_ = 0;
  std::array<std::uint16_t, 23> max_{};
  std::array<std::array<std::uint32_t, 23>, kCodes> len_sum_{};  // running sums, index = band count
  std::array<std::uint32_t, 23> escapes_{};
  std::array<std::uint32_t, 23> nonzero_{};
};

// Codes the granule at global gain `g`; nothing when it needs more than `budget` bits or a
// magnitude above 8206. `x34` holds |X|^(3/4) of the 576 coefficients.
std::optional<CodedGranule> code_granule(std::span<const double, 576> x34, const std::uint16_t* bounds,
                                         std::uint32_t budget, std::uint32_t g);

// The coarsest gain search: binary search, then upward scan; silence (gain 0) when every
// coefficient is zero, silence with gain 255 when nothing fits.
CodedGranule search_granule(std::span<const double, 576> coefficients, const std::uint16_t* bounds,
                            std::uint32_t budget);

// Writes the pairs [start, end) with table `t`; signs come from `coefficients`.
void write_pairs(BitWriter& w, const CodedGranule& g, std::span<const double, 576> coefficients, unsigned start,
                 unsigned end, unsigned t);
// Writes a granule's main data: its three big-value regions, then the count1 region.
void write_granule(BitWriter& w, const CodedGranule& g, std::span<const double, 576> coefficients);

}  // namespace kavrel::engine::recording::mp3
