#include "ffi/reply_helpers.h"

#include "contracts/text_util.h"

#include <charconv>
#include <cstdlib>

// Only glibc's own allocator is trimmed: a sanitizer build allocates through the sanitizer's, and
// glibc's first trim of arenas never set up races with a trim on another thread (a crash).
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KAVREL_TRIMS_GLIBC_HEAP 1
#include <malloc.h>
#endif

namespace kavrel::engine::ffi {

void release_free_memory() noexcept {
#if defined(KAVREL_TRIMS_GLIBC_HEAP)
  ::malloc_trim(0);
#endif
}

std::string tag_text(std::string_view text) { return contracts::utf8_lossy(text); }

std::optional<std::string> optional_tag_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return tag_text(*text);
}

double f32_for_json(float value) noexcept {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  double out = static_cast<double>(value);
  if (written.ec == std::errc()) std::from_chars(text, written.ptr, out);
  return out;
}

}  // namespace kavrel::engine::ffi
