#pragma once
// Lyrics documents on disk: one JSON file per content hash and kind, in shard folders named by
// the hash's first two digits, each written atomically.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lyrics/document.h"
#include "lyrics/error.h"

namespace kavrel::engine::lyrics {

inline constexpr std::uint64_t kMaxDocumentBytes = 64ull << 20;  // 64 MiB

// Process-wide counter of temporary file names.
extern std::atomic<std::uint64_t> NEXT_TEMP;

struct GetResult {
  std::optional<LyricsDocument> document;
  // At least one document file of the hash existed but was rejected.
  bool corrupt = false;
};

class LyricsStore {
 public:
  // Refuses a relative folder; creates the folder and its missing parents.
  static LyricsResult<LyricsStore> configure(const std::string& root);

  const std::string& root() const noexcept { return root_; }
  std::string path(std::string_view content_hash, LyricsKind kind) const;

  // The imported document first, then the transcribed one; damaged files set `corrupt`.
  LyricsResult<GetResult> get(std::string_view content_hash) const;
  // Validates the document and writes it under the kind it validates as.
  LyricsResult<Done> put(const LyricsDocument& document) const;
  // Removes the document of that kind: true when a file was removed, false when there was none.
  LyricsResult<bool> remove(std::string_view content_hash, LyricsKind kind) const;

 private:
  explicit LyricsStore(std::string root) : root_(std::move(root)) {}
  std::string shard(std::string_view content_hash) const;
  std::string root_;
};

}  // namespace kavrel::engine::lyrics
