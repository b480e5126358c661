// Trigonometric tables of the Layer III analysis, built once per process and never freed.
#pragma once

namespace kavrel::engine::recording::mp3 {

struct Tables {
  double window[512];  // analysis window C[i]
  double cs[8];        // alias-reduction butterflies
  double ca[8];
  // The matrixing M[i][k] = cos((2i + 1)(k − 16)π / 64) over the 64 window sums, folded to 32 × 32:
  // F[t][i] = cos((2i + 1)tπ / 64).
  alignas(32) double fold_matrix[32][32];
  // The long-window MDCT of 36 inputs as an 18-point DCT-IV D[k][n] = cos((2n + 1)(2k + 1)π / 72)
  // over the folded inputs; mdct_window[n] is the long window with the factor 1/9.
  alignas(32) double dct4[18][18];
  double mdct_window[36];
};

// Built by the first caller under a one-time initialisation; read-only afterwards.
const Tables& tables();

}  // namespace kavrel::engine::recording::mp3
