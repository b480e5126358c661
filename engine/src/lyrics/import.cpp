/*
 * Finds timed lyrics for a track and turns them into one LyricsDocument. read() tries the SYLT
 * payload of the ID3 tag first, and goes on to an LRC file beside the track when the tag is
 * unsupported or its SYLT frame is absent, fails to parse or yields no lines. Both sources give
 * LyricLine lists in milliseconds, which document() checks for time order and converts to seconds.
 */
#include "lyrics/import.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "contracts/text_util.h"
#include "io/audio_format.h"
#include "lyrics/id3_frames.h"

namespace kavrel::engine::lyrics::import {

namespace {

namespace fs = std::filesystem;

bool ascii_letter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The LRC file beside the track, or none. The exact ".lrc" spelling wins at once; among other
// spellings the path that sorts first does.
LyricsResult<std::optional<fs::path>> find_companion(const fs::path& track) {
  if (!track.has_filename())
    return fail(LyricsError::invalid_argument("trackPath has no base name"));
  const std::string base = track.stem().string();
  fs::path folder = track.parent_path();
  // A bare file name such as "song.mp3" has an empty parent path, so the current directory is
  // searched.
  if (folder.empty()) folder = ".";
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(LyricsError::io(ec));
  std::optional<fs::path> best;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& entry = it->path();
    const fs::path name = entry.filename();
    if (name.stem().string() != base || !name.has_extension()) continue;
    const std::string ext = name.extension().string().substr(1);
    if (!io::is_valid_utf8(ext) || contracts::ascii_lower(ext) != "lrc") continue;
    if (ext == "lrc") return std::optional<fs::path>(entry);
    // Directory order is unspecified, so the smallest path is kept: of "a.Lrc" and "a.LRC", the
    // latter wins because 'R' sorts before 'r'.
    if (!best || entry < *best) best = entry;
  }
  // A failed increment also yields the end iterator, so only ec tells a read error from a finished
  // scan.
  if (ec) return fail(LyricsError::io(ec));
  return best;
}

}  // namespace

LyricsResult<LyricsDocument> document(const std::string& content_hash,
                                      const std::string& provenance,
                                      std::optional<std::string> language,
                                      const std::vector<LyricLine>& lines) {
  LyricsDocument doc;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].start_ms < lines[i - 1].start_ms) {
      return fail(LyricsError::unsupported("non-monotonic lyric timestamps"));
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    StoredLine line;
    line.start_s = static_cast<double>(lines[i].start_ms) / 1000.0;
    if (i + 1 < lines.size()) line.end_s = static_cast<double>(lines[i + 1].start_ms) / 1000.0;
    line.text = lines[i].text;
    doc.lines.push_back(std::move(line));
    for (const auto& w : lines[i].words) {
      const double t = static_cast<double>(w.start_ms) / 1000.0;
      // Words of all lines share one flat list, so the order is checked across line borders too.
      if (!doc.words.empty() && t < doc.words.back().start_s) {
        return fail(LyricsError::unsupported("non-monotonic lyric word timestamps"));
      }
      doc.words.push_back({w.text, t, t, 1.0f});
    }
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A negative count would wrap to a huge value in the unsigned cast below.
  if (now.count() < 0) return fail(LyricsError::io_text("system clock precedes Unix epoch"));
  doc.created_at_unix =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  doc.schema = 1;
  doc.content_hash = content_hash;
  doc.provenance = provenance;
  doc.language = std::move(language);
  return doc;
}

LyricsResult<ImportResult> read(const std::string& track_path, const std::string& content_hash) {
  if (auto hash = check_content_hash(content_hash); !hash) return fail(std::move(hash.error()));
  ImportResult result;
  // Copies provenance before doc is moved from. A message set earlier stays in result, so an LRC
  // import can still tell why the SYLT frame was passed over.
  const auto finish = [&](LyricsDocument doc) {
    result.found = true;
    result.provenance = doc.provenance;
    result.document = std::move(doc);
    return result;
  };

  auto frames = id3_frames::read(track_path);
  if (!frames) {
    if (frames.error().kind != LyricsErrorKind::Unsupported) return fail(std::move(frames.error()));
    result.message = frames.error().display();
  } else {
    result.message = frames->sylt_note;
    result.untimed_available = frames->has_uslt;
    if (frames->sylt_payload) {
      const auto& payload = *frames->sylt_payload;
      auto lines = parse_id3_sylt(payload);
      if (!lines) {
        result.message = "unsupported: " + lines.error().display();
      } else if (!lines.value().empty()) {
        std::optional<std::string> language;
        // Unless all three language bytes are ASCII letters, the language stays unset.
        if (ascii_letter(payload[1]) && ascii_letter(payload[2]) && ascii_letter(payload[3])) {
          language = std::string(payload.begin() + 1, payload.begin() + 4);
        }
        auto doc = document(content_hash, "imported:sylt", std::move(language), lines.value());
        if (!doc) return fail(std::move(doc.error()));
        return finish(std::move(*doc));
      }
    }
  }

  auto companion = find_companion(fs::path(track_path));
  if (!companion) return fail(std::move(companion.error()));
  if (!*companion) return result;
  const std::string lrc_path = (*companion)->string();
  auto parsed = parse_lrc_file(lrc_path);
  if (!parsed) return fail(LyricsError::from_io(parsed.error()));
  if (!parsed.value().lines.empty()) {
    auto doc = document(content_hash, "imported:lrc", std::nullopt, parsed.value().lines);
    if (!doc) return fail(std::move(doc.error()));
    return finish(std::move(*doc));
  }
  // Without timed lines found stays false, and a non-empty file is reported as untimed lyrics.
  struct stat st {};
  if (::stat(lrc_path.c_str(), &st) != 0)
    return fail(LyricsError::io({errno, std::generic_category()}));
  if (st.st_size > 0) result.untimed_available = true;
  return result;
}

}  // namespace kavrel::engine::lyrics::import
