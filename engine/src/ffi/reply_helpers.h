#pragma once
// Small pieces of the exports that decode audio and answer JSON built as generic values.

#include <optional>
#include <string>
#include <string_view>

namespace kavrel::engine::ffi {

// Hands memory freed by the allocator back to the operating system; the exports that decode a
// whole track call it before they return.
void release_free_memory() noexcept;

// A text read from a file's tags as valid UTF-8 (bad sequences become U+FFFD), so that a damaged
// tag cannot make the whole reply unwritable.
std::string tag_text(std::string_view text);
std::optional<std::string> optional_tag_text(const std::optional<std::string>& text);

// A single-precision value as the double whose shortest text is the float's own ("-14.3", not
// "-14.300000190734863"), for JSON replies built as generic values.
double f32_for_json(float value) noexcept;

}  // namespace kavrel::engine::ffi
