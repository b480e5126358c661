// Constant tables of MPEG-1 Layer III: analysis window, long-block band boundaries, bit rates and
// the Huffman code tables, with a structural self-test of the codes.
#pragma once

#include <cstdint>
#include <string>

namespace kavrel::engine::recording::mp3 {

// One pair table: the code of (x, y) is codes[x * width + y], `lens` bits long. Magnitudes up to
// `max_value` are coded directly; tables with linbits code 15 as an escape followed by the rest.
struct PairTable {
  const std::uint16_t* codes;
  const std::uint8_t* lens;
  std::uint8_t width;
  std::uint8_t max_value;
  std::uint8_t linbits;
};

// Quadruple tables A (0) and B (1), indexed 8v + 4w + 2x + y.
struct QuadTable {
  const std::uint16_t* codes;
  const std::uint8_t* lens;
};

extern const std::int32_t kWindowUnits[512];
// Per sampling-frequency index (44.1, 48, 32 kHz): the 23 long-block band boundaries.
extern const std::uint16_t kLongBandBounds[3][23];
// Bit rate in kbps per bit-rate index (index 0, free format, unused).
extern const std::uint16_t kBitrateKbps[15];
extern const PairTable kPairTables[32];
extern const QuadTable kQuadTables[2];

// Checks every code table: each is prefix-free, complete (its Kraft sum is exactly 1) and has a
// code for every value it must code. Empty on success, else what is wrong.
std::string huffman_self_test();

}  // namespace kavrel::engine::recording::mp3
