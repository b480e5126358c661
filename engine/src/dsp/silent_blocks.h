#pragma once
// Silent blocks: where a block's input is silence and every memory that could still sound is
// zero, the deck strip, its effect lines, the extended-FX capture and the deck meters produce
// that block's outputs and state in one step instead of sample by sample. The shortcut is exact:
// the outputs and every later sample are those of the sample-by-sample path. Tests and
// benchmarks switch it off to compare the two; it is on otherwise.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kavrel::engine::dsp {

inline std::atomic<bool> g_silent_block_shortcuts{true};
// Strip blocks taken by the shortcut since the process started (read by tests).
inline std::atomic<std::uint64_t> g_silent_strip_blocks{0};

// Whether every one of `n` samples has the bits of `Mask` clear. The bits of each run of 64
// samples are ORed together, which the compiler does eight or more at a time.
template <std::uint32_t Mask>
inline bool sample_bits_clear(const float* p, std::size_t n) noexcept {
  std::uint32_t any = 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    for (std::size_t j = 0; j < 64; ++j) {
      std::uint32_t bits;
      std::memcpy(&bits, p + i + j, sizeof bits);
      any |= bits & Mask;
    }
    if (any != 0) return false;
  }
  for (; i < n; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, p + i, sizeof bits);
    any |= bits & Mask;
  }
  return any == 0;
}

// Whether all `n` samples are exactly zero (either sign): with the sign cleared, a sample that is
// not zero (a NaN included) leaves a bit set.
inline bool samples_silent(const float* p, std::size_t n) noexcept { return sample_bits_clear<0x7FFFFFFFu>(p, n); }

// Whether all `n` samples are +0 (all bits clear). Storing +0 over such samples leaves memory as
// it is.
inline bool samples_zero_bits(const float* p, std::size_t n) noexcept { return sample_bits_clear<0xFFFFFFFFu>(p, n); }

// Stores +0 over `n` samples, skipping the stores (and the cache lines they would dirty) where the
// samples already hold +0.
inline void clear_samples(float* p, std::size_t n) noexcept {
  if (!samples_zero_bits(p, n)) std::memset(p, 0, n * sizeof(float));
}

inline bool silent_block_shortcuts() noexcept { return g_silent_block_shortcuts.load(std::memory_order_relaxed); }
inline void set_silent_block_shortcuts(bool on) noexcept {
  g_silent_block_shortcuts.store(on, std::memory_order_relaxed);
}

}  // namespace kavrel::engine::dsp
