#pragma once
// Hands memory freed by the allocator back to the operating system; the exports that decode a
// whole track call it before they return.

namespace kavrel::engine::ffi {

void release_free_memory() noexcept;

// A single-precision value as the double whose shortest text is the float's own ("-14.3", not
// "-14.300000190734863"), for JSON replies built as generic values.
double f32_for_json(float value) noexcept;

}  // namespace kavrel::engine::ffi
