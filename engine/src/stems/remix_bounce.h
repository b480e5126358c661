#pragma once
// The stem house-remix bounce: one track (or a built-in demo loop) separated into four stems,
// rebalanced, moved to a new tempo, given a synthesised drum groove with a rhythmic duck,
// brought to -14 LUFS, soft-clipped and written as a 44.1 kHz 24-bit WAV or FLAC file, optionally
// registered in the library database. Runs on the caller's thread, entirely in memory.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/expected.h"
#include "io/io_error.h"

namespace kavrel::engine::stems {

std::string default_remix_title();       // "Deck A Groove"
std::string default_remix_artist();      // "KavrelDJ Studio"
std::string default_remix_format();      // "wav"
std::string default_groove_template();   // "Tech House"

struct StemHouseRemixRequest {
  std::string source_path;  // trimmed before use; empty, missing or a folder: the demo loop
  std::string title = default_remix_title();
  std::string artist = default_remix_artist();
  std::string groove_template = default_groove_template();
  double source_bpm = 124.0;
  double target_bpm = 126.0;
  std::optional<std::string> camelot_key;
  std::optional<std::array<float, 6>> stem_gains;  // vocals, drums, bass, melody used
  std::string output_dir;
  // The file to write (object form only); when given, `output_dir` may be left out and the
  // folder is the file's own.
  std::optional<std::string> output_path;
  std::string format = default_remix_format();  // "flac" (any case, trimmed) or a WAV file
  double max_duration_s = 24.0;
  std::optional<std::string> crate_db_path;
};

// Reads a request: a JSON object with camelCase keys (unknown keys ignored, a key twice refused,
// `outputDir` required unless `outputPath` names the file) or an array of the twelve values in field order (at least nine). The
// failure text is the reader's message, e.g. "missing field `outputDir`".
contracts::Expected<StemHouseRemixRequest, std::string> parse_stem_house_remix_request(std::string_view json);

struct StemHouseRemixReport {
  std::string output_path;
  std::string track_id;  // "remix_" + the file's base name
  std::string title;
  std::string groove_template;
  double target_bpm = 0.0;  // after clamping
  double duration_s = 0.0;
  float integrated_lufs = 0.0f;
  float peak_db = 0.0f;
  float stem_reconstruction_err_db = 0.0f;
};

// Trims the text, then keeps ASCII letters, digits, '-' and '_' and turns every other character
// into one '_'; "track" when nothing is left.
std::string sanitize_slug(std::string_view text);

io::IoResult<StemHouseRemixReport> bounce_stem_house_remix(const StemHouseRemixRequest& request);

}  // namespace kavrel::engine::stems
