// Trigonometric tables of the Layer III analysis, built once per process and never freed.
#pragma once

namespace kavrel::engine::recording::mp3 {

struct Tables {
  double matrix[32][64];  // M[i][k] = cos((2i + 1)(k − 16)π / 64)
  double window[512];     // analysis window C[i]
  double mdct[18][36];    // long-window MDCT with the factor 1/9 folded in
  double cs[8];           // alias-reduction butterflies
  double ca[8];
};

// Built by the first caller under a one-time initialisation; read-only afterwards.
const Tables& tables();

}  // namespace kavrel::engine::recording::mp3
