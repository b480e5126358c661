#pragma once
// Timed lyrics from LRC text: line time tags in square brackets, word times in angle brackets and
// the ti/ar/al/length/offset tags.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/io_error.h"

namespace kavrel::engine::lyrics {

struct LyricWord {
  std::string text;  // trimmed, never empty
  std::uint64_t start_ms = 0;
};

struct LyricLine {
  std::string text;
  std::vector<LyricWord> words;
  std::uint64_t start_ms = 0;
};

struct ParsedLyrics {
  std::optional<std::uint64_t> length_ms;
  std::vector<LyricLine> lines;  // non-decreasing start times, the offset applied
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::int64_t offset_ms = 0;
};

inline constexpr std::uint64_t kLrcFileLimit = 1u << 20;        // 1 MiB
inline constexpr std::uint64_t kLyricDataBudget = 64ull << 20;  // expanded lines, 64 MiB

io::IoResult<ParsedLyrics> parse_lrc_file(const std::string& path);
io::IoResult<ParsedLyrics> parse_lrc(std::string_view text);
// "mm:ss", "mm:ss.f", "mm:ss.ff" or "mm:ss.fff" as milliseconds.
io::IoResult<std::uint64_t> parse_lrc_timestamp_ms(std::string_view text);

// True when the text, cut at Unicode white space, is exactly one word.
bool is_single_word(std::string_view text);

}  // namespace kavrel::engine::lyrics
