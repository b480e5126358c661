#pragma once
// Fast forms of the instruments, the deck's instrument stages and the playing deck's sound path
// (strip, track read, key-lock shifter, meters, spectrum): per-rate and per-block constants
// taken out of the sample loop, the two channels of a filter chain in one vector, several
// resampler reads interleaved, runs of plain frames in a tight loop. Each gives the same samples
// and leaves the same state as its plain sample-by-sample form, bit for bit, in the optimised
// build as in the test build (`make test-release` checks the former). Tests and benchmarks
// switch them off to compare the two; they are on otherwise.

#include <atomic>

namespace kavrel::engine::dsp {

inline std::atomic<bool> g_fast_instrument_paths{true};

inline bool fast_instrument_paths() noexcept { return g_fast_instrument_paths.load(std::memory_order_relaxed); }
inline void set_fast_instrument_paths(bool on) noexcept {
  g_fast_instrument_paths.store(on, std::memory_order_relaxed);
}

}  // namespace kavrel::engine::dsp
