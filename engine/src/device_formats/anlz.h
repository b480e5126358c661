#pragma once
// The players' analysis files: "ANLZ0000.DAT", ".EXT" and ".2EX". Each is a "PMAI" header and a run
// of tagged sections (big-endian): the audio path, beat grid, cue lists, song structure and the
// waveform forms the players draw. The builders never fail; the reader checks every length.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/library.h"
#include "crate_db/records.h"
#include "device_formats/byte_io.h"
#include "io/audio_decode.h"

namespace kavrel::engine::device_formats {

inline constexpr std::size_t kPreviewColumns = 400;        // PWAV
inline constexpr std::size_t kTinyPreviewColumns = 100;    // PWV2
inline constexpr std::size_t kColorPreviewColumns = 1200;  // PWV4 and PWV6
inline constexpr std::uint32_t kScrollColumnsPerSecond = 150;

// The player waveforms, each already in the byte form of its section.
struct AnlzWaveforms {
  std::vector<std::uint8_t> preview;             // PWAV: 400 one-byte columns
  std::vector<std::uint8_t> tiny_preview;        // PWV2: 100 one-byte columns
  std::vector<std::uint8_t> scroll;              // PWV3: one byte per column, 150 a second
  std::vector<std::uint8_t> color_preview;       // PWV4: 1200 six-byte columns
  std::vector<std::uint8_t> three_band_preview;  // PWV6: 1200 three-byte columns
  std::vector<std::uint8_t> three_band_detail;   // PWV7: three bytes per column, 150 a second
  std::vector<std::uint8_t> detail;              // PWV5: two bytes per column, 150 a second
};

// From the decoded audio's band energies; without audio the fixed previews are zero and the
// scrolling forms empty.
AnlzWaveforms compute_anlz_waveforms(const io::DecodedAudio* audio);

// The inputs every analysis file shares.
struct AnlzInputs {
  std::string audio_path;  // the track's Contents path
  std::vector<double> beats_s;
  std::vector<contracts::HotCue> hot_cues;
  double bpm = 120.0;
  double duration_s = 0.0;
  std::vector<contracts::MemoryCue> memory_cues;
  std::vector<contracts::SavedLoop> saved_loops;
  std::vector<crate_db::TrackSectionRecord> sections;  // EXT and 2EX only
  const AnlzWaveforms* waveforms = nullptr;             // none: the waveforms of no audio
};

std::string build_anlz_dat_with_active_loop(const AnlzInputs& in, const std::optional<std::string>& active_loop_id);
std::string build_anlz_ext_with_active_loop(const AnlzInputs& in, const std::optional<std::string>& active_loop_id);
std::string build_anlz_2ex(const AnlzInputs& in);

struct AnlzCue {
  std::uint32_t hot_cue = 0;  // 1..8 for hot cues, 0 for memory cues and loops
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0xFFFFFFFF;  // no loop
  std::uint8_t color_id = 0;
  std::string label;  // PCO2 only
  friend bool operator==(const AnlzCue&, const AnlzCue&) = default;
};

struct AnlzActiveLoop {
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
};

struct ParsedAnlz {
  std::vector<std::string> tags;
  std::optional<std::string> path;
  std::uint32_t beat_count = 0;
  std::vector<AnlzCue> pcob_hot_cues, pcob_memory_cues, pcob_loops;
  std::vector<AnlzCue> pco2_hot_cues, pco2_memory_cues, pco2_loops;
  std::uint32_t phrase_count = 0;
  std::uint32_t pwav = 0, pwv2 = 0, pwv3 = 0, pwv4 = 0, pwv5 = 0, pwv6 = 0, pwv7 = 0;
  std::optional<AnlzActiveLoop> active_loop;
};

// Reads one whole analysis file; refuses a truncated file, a section out of bounds or an invalid
// entry.
FormatResult<ParsedAnlz> parse_anlz_activation(std::string_view bytes);

}  // namespace kavrel::engine::device_formats
