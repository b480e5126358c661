#pragma once
// Timed lyrics of one piece of audio content, as the store keeps them: the document model, its
// compact JSON form, validation and the kind a document's provenance implies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lyrics/error.h"

namespace kavrel::contracts::json {
class Writer;
}

namespace kavrel::engine::lyrics {

enum class LyricsKind : std::uint8_t { imported = 0, transcribed = 1 };

std::string_view kind_name(LyricsKind kind) noexcept;
std::optional<LyricsKind> kind_from_name(std::string_view name) noexcept;

struct StoredWord {
  std::string text;
  double start_s = 0.0;
  double end_s = 0.0;
  float confidence = 1.0f;
};

struct StoredLine {
  double start_s = 0.0;
  std::optional<double> end_s;
  std::string text;
};

struct LyricsDocument {
  std::uint32_t schema = 1;
  std::string content_hash;
  std::string provenance;
  std::optional<std::string> language;
  std::vector<StoredWord> words;
  std::vector<StoredLine> lines;
  std::uint64_t created_at_unix = 0;

  // The kind the provenance implies.
  LyricsResult<LyricsKind> kind() const;
  // Every rule in order; the document's kind, or the first failure.
  LyricsResult<LyricsKind> validate() const;

  // Compact JSON, members in declaration order, absent values as null.
  std::string to_json() const;
  void write_json(contracts::json::Writer& out) const;
  // The same members with the keys of every object in ascending byte order, as answers write them.
  void write_sorted_json(contracts::json::Writer& out) const;
  // Strict reading: undeclared, repeated or missing members fail (only `language` and a line's
  // `endS` may be absent). None when the text is not a document.
  static std::optional<LyricsDocument> from_json(std::string_view text);
};

// Exactly 64 lowercase hexadecimal digits.
LyricsResult<Done> check_content_hash(std::string_view hash);

inline constexpr std::string_view kContentHashRule =
    "contentHash must be 64 lowercase hexadecimal characters";

}  // namespace kavrel::engine::lyrics
