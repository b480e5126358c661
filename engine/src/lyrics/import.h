#pragma once
// Timed lyrics for one audio file: the first SYLT frame of its ID3 tag, else an LRC file with the
// same base name beside it.

#include <optional>
#include <string>
#include <vector>

#include "lyrics/document.h"
#include "lyrics/error.h"
#include "lyrics/lrc.h"

namespace kavrel::engine::lyrics {

struct ImportResult {
  std::optional<std::string> provenance;  // "imported:sylt" or "imported:lrc"
  std::optional<std::string> message;     // why an embedded source was refused or skipped
  bool found = false;
  bool untimed_available = false;
  std::optional<LyricsDocument> document;
};

namespace import {

LyricsResult<ImportResult> read(const std::string& track_path, const std::string& content_hash);
LyricsResult<LyricsDocument> document(const std::string& content_hash,
                                      const std::string& provenance,
                                      std::optional<std::string> language,
                                      const std::vector<LyricLine>& lines);

}  // namespace import

}  // namespace kavrel::engine::lyrics
