/*
 * Checks that the constant Huffman tables have the structure the encoder relies on, without coding
 * anything. huffman_self_test goes through the pair tables, the quadruple tables and the band
 * boundaries, and returns the text of the first failure. check_code tests lengths before it sums
 * or compares codes, because its later shifts depend on them.
 */
#include "recording/mp3/huffman.h"

#include <algorithm>
#include <vector>

namespace kavrel::engine::recording::mp3 {

namespace {

// Empty when the `n` codes form a complete prefix code.
std::string check_code(const std::uint16_t* codes, const std::uint8_t* lens, int n, const std::string& name) {
  struct Word {
    std::uint32_t code;
    int len;
  };
  std::vector<Word> words;
  // Kraft sum in units of 2^-20 (no code is longer than 19 bits).
  std::uint64_t kraft = 0;
  for (int i = 0; i < n; ++i) {
    // Lengths of 1 to 19 keep the shift by 20 - len between 1 and 19.
    if (lens[i] == 0 || lens[i] > 19) return name + ": bad code length at " + std::to_string(i);
    if (codes[i] >> lens[i]) return name + ": code wider than its length at " + std::to_string(i);
    words.push_back({codes[i], lens[i]});
    // Lengths 1, 2, 2 add 524288 + 262144 + 262144 = 2^20, a complete code.
    kraft += std::uint64_t{1} << (20 - lens[i]);
  }
  if (kraft != (std::uint64_t{1} << 20)) return name + ": code is not complete";
  for (std::size_t a = 0; a < words.size(); ++a)
    for (std::size_t b = 0; b < words.size(); ++b) {
      if (a == b || words[a].len > words[b].len) continue;
      // Equal lengths shift by 0, so a duplicate code is reported here too.
      if ((words[b].code >> (words[b].len - words[a].len)) == words[a].code)
        return name + ": code " + std::to_string(a) + " is a prefix of code " + std::to_string(b);
    }
  return {};
}

}  // namespace

std::string huffman_self_test() {
  for (int t = 0; t < 32; ++t) {
    const PairTable& p = kPairTables[t];
    // These tables have no codes and must be skipped before their pointers are read.
    const bool empty = t == 0 || t == 4 || t == 14;
    if (empty != (p.codes == nullptr)) return "table " + std::to_string(t) + ": wrong presence";
    if (empty) continue;
    if (p.width != p.max_value + 1 || (p.linbits != 0) != (t >= 16)) return "table " + std::to_string(t) + ": bad shape";
    if (auto e = check_code(p.codes, p.lens, p.width * p.width, "table " + std::to_string(t)); !e.empty()) return e;
  }
  for (int q = 0; q < 2; ++q)
    if (auto e = check_code(kQuadTables[q].codes, kQuadTables[q].lens, 16, q ? "table B" : "table A"); !e.empty())
      return e;
  for (const auto& bounds : kLongBandBounds)
    if (bounds[0] != 0 || bounds[22] != 576 || !std::is_sorted(bounds, bounds + 23)) return "bad band boundaries";
  return {};
}

}  // namespace kavrel::engine::recording::mp3
