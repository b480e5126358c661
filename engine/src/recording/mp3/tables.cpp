/*
 * Computes the shared analysis tables from closed formulas and the integer window units. The first
 * call of tables() does the work and later calls get the same object.
 */
#include "recording/mp3/tables.h"

#include <cmath>
#include <mutex>
#include <numbers>

#include "recording/mp3/huffman.h"

namespace kavrel::engine::recording::mp3 {

namespace {

void build(Tables& t) {
  const double pi = std::numbers::pi;
  for (int i = 0; i < 512; ++i) t.window[i] = std::ldexp(static_cast<double>(kWindowUnits[i]), -21);
  for (int q = 0; q < 32; ++q)
    for (int i = 0; i < 32; ++i) t.fold_matrix[q][i] = std::cos((2 * i + 1) * q * pi / 64.0);
  for (int k = 0; k < 18; ++k)
    for (int n = 0; n < 18; ++n) t.dct4[k][n] = std::cos((2 * n + 1) * (2 * k + 1) * pi / 72.0);
  for (int n = 0; n < 36; ++n) t.mdct_window[n] = std::sin(pi / 36.0 * (n + 0.5)) / 9.0;
  constexpr double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
  for (int j = 0; j < 8; ++j) {
    // cs² + ca² = 1 makes each butterfly a rotation: -0.6 gives about 0.857 and -0.514.
    const double root = std::sqrt(1.0 + c[j] * c[j]);
    t.cs[j] = 1.0 / root;
    t.ca[j] = c[j] / root;
  }
}

}  // namespace

const Tables& tables() {
  static std::once_flag once;
  static Tables* built = nullptr;  // lives for the whole process
  std::call_once(once, [] {
    auto* t = new Tables;
    build(*t);
    // Set after build, so the pointer never refers to a half-filled table.
    built = t;
  });
  return *built;
}

}  // namespace kavrel::engine::recording::mp3
