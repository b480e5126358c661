/*
 * Chooses the smallest global gain at which one granule fits its bit budget, then writes the
 * result as Huffman codes. search_granule raises the spectrum to the power 3/4 and bisects over
 * the gain with granule_fits; code_granule then produces the final coding. Both quantise the
 * spectrum, gather BandStats over the big values and price regions from those sums. A CodedGranule
 * holds magnitudes only, so write_granule must be given the same coefficients again to recover the
 * signs.
 */
#include "recording/mp3/granule.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "recording/mp3/huffman.h"

namespace kavrel::engine::recording::mp3 {

namespace {

// The small tables tried for data, in table-number order.
constexpr std::array<std::uint8_t, 13> kSmall = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15};
// Slots 13 and 14 price tables 16 and 24, each standing for its whole family: within a family the
// code lengths are shared and only linbits differs.
constexpr int kSlot16 = 13;
constexpr int kSlot24 = 14;

// Magnitudes above 15 share the code of 15; the excess is sent separately in linbits.
unsigned pair_len(const PairTable& t, unsigned x, unsigned y) {
  return t.lens[std::min(x, 15u) * t.width + std::min(y, 15u)];
}

unsigned bit_count(unsigned v) { return static_cast<unsigned>(std::bit_width(v)); }

// m is the bit width of the largest excess over 15. For a magnitude of 50 the excess is 35, which
// needs 6 bits, so table 26 is chosen.
std::uint8_t family24_table(unsigned m) {
  if (m <= 4) return 24;
  if (m <= 9) return static_cast<std::uint8_t>(20 + m);  // 5..9 → 25..29
  if (m <= 11) return 30;
  return 31;
}

std::uint8_t family16_table(unsigned m) {
  for (std::uint8_t t = 16; t <= 23; ++t)
    if (kPairTables[t].linbits >= m) return t;
  return 23;
}

// Packs four magnitudes of 0 or 1 into a table index, first value highest: 1, 0, 1, 1 gives 8 + 2
// + 1 = 11. A larger magnitude would spoil the index.
unsigned quad_index(const CodedGranule& g, unsigned i) {
  return 8u * g.values[i] + 4u * g.values[i + 1] + 2u * g.values[i + 2] + g.values[i + 3];
}

}  // namespace

namespace {

// For each pair of magnitudes capped at 15 (index 16x + y): the code lengths of the 15 priced
// tables, four to a 64-bit word in 16-bit fields (0 where a small table cannot code the pair), so
// one pass over a band prices it with every table at once.
struct PackedLengths {
  std::array<std::array<std::uint64_t, 4>, 256> words{};
  PackedLengths() {
    for (unsigned x = 0; x < 16; ++x)
      for (unsigned y = 0; y < 16; ++y)
        for (unsigned s = 0; s < 15; ++s) {
          const unsigned t = s < 13 ? kSmall[s] : (s == 13 ? 16 : 24);
          const PairTable& table = kPairTables[t];
          // Skipping also matters for the lookup: a pair beyond the table's range would index some
          // other entry or run past the end.
          if (t < 16 && (x > table.max_value || y > table.max_value)) continue;
          // Slot 13, for example, lands in word 3 at bit 16, and slot 14 in the same word at bit
          // 32.
          words[16 * x + y][s / 4] |= std::uint64_t{pair_len(table, x, y)} << (16 * (s % 4));
        }
  }
};

const PackedLengths& packed_lengths() {
  static const PackedLengths lengths;
  return lengths;
}

}  // namespace

void BandStats::build(std::span<const std::uint16_t, 576> q, const std::uint16_t* bounds, unsigned f) {
  const PackedLengths& packed = packed_lengths();
  // Counts the bands that start below f; the last may be cut short. With bounds 0, 4, 8, 12 and f
  // = 10 there are three bands, the third covering only 8 and 9.
  n_ = 0;
  while (n_ < 22 && bounds[n_] < f) ++n_;
  // Entry 0 stays zero so that any run of bands is the difference of two entries. Later entries
  // need no clearing, as they are overwritten up to n_ and not read beyond it.
  for (auto& s : len_sum_) s[0] = 0;
  escapes_[0] = nonzero_[0] = 0;
  for (unsigned b = 0; b < n_; ++b) {
    const unsigned lo = bounds[b];
    const unsigned hi = std::min<unsigned>(bounds[b + 1], f);
    unsigned h = 0, esc = 0, nz = 0;
    // Each 16-bit field must hold a band's sum without carrying into its neighbour. Even 576
    // values make only 288 pairs, so code lengths up to 227 would still fit.
    std::uint64_t acc[4] = {};
    // Values are taken in pairs, so the band boundaries and f must be even.
    for (unsigned i = lo; i < hi; i += 2) {
      const unsigned x = q[i], y = q[i + 1];
      h = std::max(h, std::max(x, y));
      esc += (x >= 15) + (y >= 15);
      nz += (x != 0) + (y != 0);
      const auto& w = packed.words[16 * std::min(x, 15u) + std::min(y, 15u)];
      acc[0] += w[0];
      acc[1] += w[1];
      acc[2] += w[2];
      acc[3] += w[3];
    }
    max_[b] = static_cast<std::uint16_t>(h);
    for (int s = 0; s < kCodes; ++s) {
      const unsigned t = s < kSlot16 ? kSmall[s] : (s == kSlot16 ? 16 : 24);
      // A small table that can't code the band's largest value has a partial sum, so 0 is stored
      // instead. That 0 is not a price: readers must compare the maximum with max_value before
      // using the slot.
      const std::uint32_t sum =
          t >= 16 || h <= kPairTables[t].max_value ? static_cast<std::uint32_t>((acc[s / 4] >> (16 * (s % 4))) & 0xFFFF) : 0;
      len_sum_[s][b + 1] = len_sum_[s][b] + sum;
    }
    escapes_[b + 1] = escapes_[b] + esc;
    nonzero_[b + 1] = nonzero_[b] + nz;
  }
}

std::uint32_t BandStats::lower_bound() const {
  // Sign bits cost the same under every table, so they are counted once up front.
  std::uint32_t total = nonzero_[n_];
  for (unsigned b = 0; b < n_; ++b) {
    const unsigned h = max_[b];
    // An all-zero band may fall in a region with table 0, which costs nothing, so the bound must
    // not charge for it.
    if (h == 0) continue;
    const auto band = [&](int slot) { return len_sum_[slot][b + 1] - len_sum_[slot][b]; };
    // Whatever table a region takes, it can code each of its bands and its escapes carry at
    // least as many bits as the band's own largest value needs.
    const std::uint32_t escape_bits = (escapes_[b + 1] - escapes_[b]) * (h > 15 ? bit_count(h - 15) : 0);
    std::uint32_t best = std::min(band(kSlot16), band(kSlot24)) + escape_bits;
    if (h <= 15)
      for (int s = 0; s < kSlot16; ++s)
        if (kPairTables[kSmall[s]].max_value >= h) best = std::min(best, band(s));
    total += best;
  }
  return total;
}

// Prices bands [first_band, end_band) as one region. An empty or all-zero range gives table 0 and
// no bits, which write_pairs matches by writing nothing.
RegionPlan BandStats::plan_granule(unsigned first_band, unsigned end_band) const {
  unsigned h = 0;
  for (unsigned b = first_band; b < end_band; ++b) h = std::max<unsigned>(h, max_[b]);
  if (first_band >= end_band || h == 0) return {};
  const auto sum = [&](int slot) { return len_sum_[slot][end_band] - len_sum_[slot][first_band]; };
  const std::uint32_t signs = nonzero_[end_band] - nonzero_[first_band];
  const std::uint32_t escapes = escapes_[end_band] - escapes_[first_band];
  RegionPlan best{UINT32_MAX, 0};
  if (h <= 15)
    for (int s = 0; s < kSlot16; ++s)
      if (kPairTables[kSmall[s]].max_value >= h && sum(s) < best.bits) best = {sum(s), kSmall[s]};
  const unsigned m = h > 15 ? bit_count(h - 15) : 0;
  const std::uint8_t t16 = family16_table(m);
  // Each magnitude of 15 or more pays linbits, including exactly 15, for which write_pairs sends
  // an excess of 0.
  const std::uint32_t c16 = sum(kSlot16) + escapes * kPairTables[t16].linbits;
  if (c16 < best.bits) best = {c16, t16};
  const std::uint8_t t24 = family24_table(m);
  const std::uint32_t c24 = sum(kSlot24) + escapes * kPairTables[t24].linbits;
  if (c24 < best.bits) best = {c24, t24};
  best.bits += signs;
  return best;
}

namespace {

// exp2(−0.1875 (g − 210)) for every global gain g.
const std::array<double, 256>& quantiser_steps() {
  static const std::array<double, 256> steps = [] {
    std::array<double, 256> out{};
    // Gain 210 gives a factor of 1, and 16 steps more give 2^-3 = 1/8, so a higher gain means
    // smaller magnitudes.
    for (unsigned g = 0; g < 256; ++g) out[g] = std::exp2(-0.1875 * (static_cast<double>(g) - 210.0));
    return out;
  }();
  return steps;
}

// Quantises at gain `g` into `out.values` and finds the zero and count1 regions; false when a
// magnitude exceeds 8206. `f` is the end of the big values; returns the count1 region's bits.
bool quantise(std::span<const double, 576> x34, std::uint32_t g, CodedGranule& out, unsigned& f,
              std::uint32_t& count1_bits) {
  out.global_gain = g;
  const double step = quantiser_steps()[g];
  for (unsigned i = 0; i < 576; ++i) {
    // The offset and the truncating cast round up from a fraction of about 0.595: 1.59 becomes 1
    // and 1.60 becomes 2.
    const double v = x34[i] * step + 0.4054;
    // 8206 is 15 plus 8191, the largest excess 13 bits can hold. The test comes before the cast,
    // so an oversized value can't wrap in 16 bits.
    if (v >= kMaxMagnitude + 1) return false;
    out.values[i] = static_cast<std::uint16_t>(v);
  }
  const auto& q = out.values;
  // Zero region: whole zero quadruples from the top, then one zero pair.
  unsigned e = 576;
  while (e >= 4 && (q[e - 1] | q[e - 2] | q[e - 3] | q[e - 4]) == 0) e -= 4;
  if (e >= 2 && (q[e - 1] | q[e - 2]) == 0) e -= 2;
  // Count1 region: quadruples of magnitudes at most 1.
  f = e;
  while (f >= 4 + e % 4 && q[f - 1] <= 1 && q[f - 2] <= 1 && q[f - 3] <= 1 && q[f - 4] <= 1) f -= 4;
  // If the last nonzero value is at index 9 and all are at most 1, e stops at 12, drops a pair to
  // 10, and f steps down to 2. That leaves one big-value pair and two quadruples.
  out.big_values = static_cast<std::uint16_t>(f / 2);
  out.count1 = static_cast<std::uint16_t>((e - f) / 4);
  std::uint32_t cost_a = 0, cost_b = 0;
  for (unsigned i = f; i < e; i += 4) {
    const unsigned idx = quad_index(out, i);
    const unsigned nz = std::popcount(idx);
    cost_a += kQuadTables[0].lens[idx] + nz;
    cost_b += kQuadTables[1].lens[idx] + nz;
  }
  out.count1table_select = cost_b < cost_a ? 1 : 0;
  count1_bits = std::min(cost_a, cost_b);
  return true;
}

// The cheapest split of the big values into three regions with their tables; returns its bits.
std::uint32_t choose_regions(const BandStats& stats, const std::uint16_t* bounds, unsigned f, CodedGranule& out) {
  const unsigned n = stats.bands();
  // region0_count has 4 bits in the MP3 side information and region1_count has 3, hence the limits
  // of 16 and 8 choices.
  const unsigned r0_end = std::max(std::min(n, 16u), 1u);
  // Most regions recur across the candidate splits: price each one once.
  std::array<RegionPlan, 23 * 23> memo;
  // Band ends reach at most 22, so the largest key is 22 * 23 + 22 = 528, the last element.
  std::array<bool, 23 * 23> known{};
  const auto plan = [&](unsigned first, unsigned end) {
    const unsigned key = first * 23 + end;
    if (!known[key]) {
      memo[key] = stats.plan_granule(first, end);
      known[key] = true;
    }
    return memo[key];
  };
  std::uint32_t best = UINT32_MAX;
  for (unsigned r0 = 0; r0 < r0_end; ++r0)
    for (unsigned r1 = 0; r1 <= 7; ++r1) {
      // The counts are stored less one: r0 = 2 and r1 = 3 give region 0 bands 0 to 2, region 1
      // bands 3 to 6 and region 2 the rest.
      unsigned a = r0 + 1;
      unsigned b = r0 + r1 + 2;
      // Clamping when r1 is 0 guarantees a candidate even for a very short spectrum: with one
      // band, a and b both become 1 and the last two regions are empty.
      if (r1 == 0) {
        a = std::min(a, n);
        b = std::min(b, n);
      } else if (b > n) {
        continue;
      }
      const RegionPlan p0 = plan(0, a);
      const RegionPlan p1 = plan(a, b);
      const RegionPlan p2 = plan(b, n);
      const std::uint32_t cost = p0.bits + p1.bits + p2.bits;
      if (cost < best) {
        best = cost;
        out.table_select = {p0.table, p1.table, p2.table};
        out.region0_count = static_cast<std::uint8_t>(r0);
        out.region1_count = static_cast<std::uint8_t>(r1);
        // A band can extend past the big values, so its boundary is cut to f; otherwise a region
        // would reach into the count1 values.
        out.region1_start = static_cast<std::uint16_t>(std::min<unsigned>(bounds[a], f));
        out.region2_start = static_cast<std::uint16_t>(std::min<unsigned>(bounds[b], f));
      }
    }
  return best;
}

// Whether code_granule at gain `g` fits `budget`, mostly without the full region search: every
// split costs at least the bands' cheapest codings and at most one table over all of them.
bool granule_fits(std::span<const double, 576> x34, const std::uint16_t* bounds, std::uint32_t budget,
                  std::uint32_t g) {
  CodedGranule out;
  unsigned f = 0;
  std::uint32_t count1_bits = 0;
  if (!quantise(x34, g, out, f, count1_bits)) return false;
  if (count1_bits > budget) return false;
  if (f == 0) return true;
  BandStats stats;
  stats.build(out.values, bounds, f);
  if (count1_bits + stats.lower_bound() > budget) return false;
  // Only the gap between the two estimates needs the full search. With a budget of 1000 and 100
  // count1 bits, a bound of 850 doesn't reject and a single table at 950 doesn't accept, so the
  // splits decide.
  if (count1_bits + stats.plan_granule(0, stats.bands()).bits <= budget) return true;
  return count1_bits + choose_regions(stats, bounds, f, out) <= budget;
}

}  // namespace

std::optional<CodedGranule> code_granule(std::span<const double, 576> x34, const std::uint16_t* bounds,
                                         std::uint32_t budget, std::uint32_t g) {
  CodedGranule out;
  unsigned f = 0;
  std::uint32_t count1_bits = 0;
  if (!quantise(x34, g, out, f, count1_bits)) return std::nullopt;
  std::uint32_t big_bits = 0;
  // Without big values the tables and region starts stay 0, and write_granule goes straight to the
  // quadruples.
  if (f > 0) {
    BandStats stats;
    stats.build(out.values, bounds, f);
    big_bits = choose_regions(stats, bounds, f, out);
  }
  out.part2_3_length = big_bits + count1_bits;
  if (out.part2_3_length > budget) return std::nullopt;
  return out;
}

CodedGranule search_granule(std::span<const double, 576> coefficients, const std::uint16_t* bounds,
                            std::uint32_t budget) {
  std::array<double, 576> x34{};
  bool any = false;
  for (unsigned i = 0; i < 576; ++i) {
    const double a = std::fabs(coefficients[i]);
    // NaN and infinity count as silence, so they can't upset the quantiser.
    x34[i] = std::isfinite(a) ? std::pow(a, 0.75) : 0.0;
    any = any || x34[i] > 0.0;
  }
  if (!any) return CodedGranule{};
  // Bisection assumes that a gain above a fitting one also fits. Gain 127 is tried first: if it
  // fits, hi becomes 127, otherwise lo becomes 128.
  std::uint32_t lo = 0, hi = 255;
  while (lo < hi) {
    const std::uint32_t mid = (lo + hi) / 2;
    if (granule_fits(x34, bounds, budget, mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  // A result below 255 has already passed granule_fits, but 255 is never a midpoint, so it gets
  // its first test here.
  for (std::uint32_t g = hi; g <= 255; ++g)
    if (auto coded = code_granule(x34, bounds, budget, g)) return *coded;
  CodedGranule silent;
  silent.global_gain = 255;
  return silent;
}

void write_pairs(BitWriter& w, const CodedGranule& g, std::span<const double, 576> coefficients, unsigned start,
                 unsigned end, unsigned t) {
  // Table 0 means an all-zero region, and MP3 defines no tables 4 and 14.
  if (t == 0 || t == 4 || t == 14) return;
  const PairTable& table = kPairTables[t];
  for (unsigned i = start; i < end; i += 2) {
    const unsigned x = g.values[i], y = g.values[i + 1];
    const unsigned cx = std::min(x, 15u), cy = std::min(y, 15u);
    const unsigned idx = cx * table.width + cy;
    w.put(table.codes[idx], table.lens[idx]);
    if (t >= 16) {
      // The order is fixed: pair code, then excess and sign of x, then excess and sign of y. For x
      // = 20 and y = 3 that is the code of (15, 3), the number 5 in linbits, and two sign bits.
      if (x >= 15) w.put(x - 15, table.linbits);
      if (x) w.put(coefficients[i] < 0 ? 1 : 0, 1);
      if (y >= 15) w.put(y - 15, table.linbits);
      if (y) w.put(coefficients[i + 1] < 0 ? 1 : 0, 1);
    } else {
      if (x) w.put(coefficients[i] < 0 ? 1 : 0, 1);
      if (y) w.put(coefficients[i + 1] < 0 ? 1 : 0, 1);
    }
  }
}

void write_granule(BitWriter& w, const CodedGranule& g, std::span<const double, 576> coefficients) {
  const unsigned big_end = 2u * g.big_values;
  write_pairs(w, g, coefficients, 0, std::min<unsigned>(g.region1_start, big_end), g.table_select[0]);
  write_pairs(w, g, coefficients, g.region1_start, std::min<unsigned>(g.region2_start, big_end), g.table_select[1]);
  write_pairs(w, g, coefficients, g.region2_start, big_end, g.table_select[2]);
  const QuadTable& quad = kQuadTables[g.count1table_select];
  // The quadruples start right where the big values end. Zeros above the last one are not written.
  for (unsigned q = 0, i = big_end; q < g.count1; ++q, i += 4) {
    const unsigned idx = quad_index(g, i);
    w.put(quad.codes[idx], quad.lens[idx]);
    for (unsigned k = 0; k < 4; ++k)
      if (g.values[i + k]) w.put(coefficients[i + k] < 0 ? 1 : 0, 1);
  }
}

}  // namespace kavrel::engine::recording::mp3
