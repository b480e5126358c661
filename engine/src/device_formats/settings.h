#pragma once
// Player settings files ("DEVSETTING.DAT", "MYSETTING.DAT", "MYSETTING2.DAT"), the players' "My
// Settings" record read from JSON, and the program's own library manifest on the stick.
//
// A settings file is: a little-endian u32 0x60 (the length of the three texts that follow), the
// brand, software and version texts in 32 zero-padded bytes each, a u32 body length, the body, a
// little-endian CRC-16/XMODEM of the body and two zero bytes.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/library.h"
#include "device_formats/byte_io.h"
#include "io/io_error.h"

namespace kavrel::engine::device_formats {

inline constexpr std::size_t kDevSettingBody = 32;
inline constexpr std::size_t kMySettingBody = 40;
inline constexpr std::size_t kDevSettingSize = 140;

// CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection).
std::uint16_t crc16_xmodem(std::string_view bytes) noexcept;

// A whole settings file for the brand, software and version texts and the body.
std::string encode_settings_file(std::string_view brand, std::string_view software, std::string_view version,
                                 std::string_view body);

// The standard device metadata (140 bytes).
std::string encode_devsetting();

struct DevSetting {
  std::string brand;
  std::string software;
  std::string version;
  std::string body;
};

// Refuses a file that is too short, a wrong header or a wrong settings marker.
FormatResult<DevSetting> parse_devsetting(std::string_view bytes);

namespace devsetting {
using device_formats::parse_devsetting;
// Succeeds when the file carries the settings header for `brand` with a body of `body_length`
// bytes and a matching CRC-16 over that body.
FormatResult<bool> check(std::string_view bytes, std::string_view brand, std::size_t body_length);
}  // namespace devsetting

enum class CdjWaveformMode : std::uint8_t { ThreeBand, Rgb, Blue };
enum class CdjKeyDisplay : std::uint8_t { Classic, Camelot };

struct CdjMySettings {
  bool quantize = true;
  bool master_tempo = true;
  CdjWaveformMode waveform_mode = CdjWaveformMode::ThreeBand;
  CdjKeyDisplay key_display = CdjKeyDisplay::Camelot;
  bool hot_cue_auto_load = true;
  std::uint8_t vinyl_speed_adjust = 2;  // 1..3
  std::uint8_t jog_lcd_brightness = 4;  // 1..5
  bool needle_lock = true;
  bool auto_cue = true;
  std::uint8_t phase_meter_type = 1;  // 1..2
  friend bool operator==(const CdjMySettings&, const CdjMySettings&) = default;
};

// The "mySettings" member: nothing gives the defaults; an object must hold all ten keys
// ("missing field `quantize`"); a wrong type or a value out of range is refused by name.
FormatResult<CdjMySettings> read_cdj_my_settings(const nlohmann::json* value);

// The two files' contents, "MYSETTING.DAT" first. Waveform palette, key display and vinyl brake
// speed are not among the fields these files carry, so they keep the players' own values.
std::pair<std::string, std::string> encode_player_settings(const CdjMySettings& settings);

struct KavrelSyncTrackEntry {
  std::string track_id;
  std::string rel_audio_path;
  std::string title;
  std::string artist;
  double bpm = 120.0;
  std::optional<std::string> camelot_key;
  std::uint8_t rating = 0;
  std::vector<contracts::HotCue> hot_cues;
  std::vector<contracts::SavedLoop> saved_loops;
  std::uint64_t updated_epoch_s = 0;
};

// Writes ".kavrel_sync/library_manifest.json" below the staging root as a new file.
io::IoResult<std::filesystem::path> write_kavrel_sync_manifest(const std::filesystem::path& staging_root,
                                                               const std::vector<KavrelSyncTrackEntry>& entries,
                                                               std::uint64_t exported_epoch_s);

}  // namespace kavrel::engine::device_formats
