/*
 * Builds and checks the fixed-layout settings files, turns a JSON record into the options behind
 * two of them, and writes a JSON manifest of exported tracks. Every settings body goes through
 * encode_settings_file, which adds the header and checksum that devsetting::check tests;
 * parse_devsetting reads the 32-byte kind back. read_cdj_my_settings yields a validated
 * CdjMySettings, which encode_player_settings spreads over two 40-byte bodies. No function keeps
 * state between calls.
 */
#include "device_formats/settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "club_usb/stick_files.h"

namespace kavrel::engine::device_formats {

namespace {

constexpr std::uint32_t kTextsLength = 0x60;
// Length field, texts and body length add up to 104, the offset at which the body starts; the body
// length itself sits at 100.
constexpr std::size_t kHeaderLength = 4 + 96 + 4;

// Takes at most 31 bytes, so the last byte of the field is always zero; a 9-byte text is followed
// by 23 zeros.
void put_text32(std::string& out, std::string_view text) {
  std::string field(text.substr(0, 31));
  field.resize(32, '\0');
  out += field;
}

// Reads up to the first zero; a field without one gives all 32 bytes. Callers check the file
// length first, since substr throws when `at` lies past the end.
std::string text32(std::string_view bytes, std::size_t at) {
  std::string_view field = bytes.substr(at, 32);
  return std::string(field.substr(0, field.find('\0')));
}

std::uint8_t flag(bool on) { return on ? 0x81 : 0x80; }

}  // namespace

// Works bit by bit, top bit first, without a table. A single byte 0x01 enters as 0x0100, shifts
// seven times to 0x8000, and the eighth shift drops the top bit and leaves 0x1021. Empty input
// gives 0.
std::uint16_t crc16_xmodem(std::string_view bytes) noexcept {
  std::uint16_t crc = 0;
  for (char ch : bytes) {
    crc ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(ch) << 8);
    for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
  }
  return crc;
}

// The result is the body plus 108 bytes, so a 32-byte body makes a 140-byte file. The CRC covers
// the body alone; changing the texts leaves it the same.
std::string encode_settings_file(std::string_view brand, std::string_view software, std::string_view version,
                                 std::string_view body) {
  std::string out;
  put_u32le(out, kTextsLength);
  put_text32(out, brand);
  put_text32(out, software);
  put_text32(out, version);
  put_u32le(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  put_u16le(out, crc16_xmodem(body));
  put_u16le(out, 0);
  return out;
}

std::string encode_devsetting() {
  std::string body;
  put_u32le(body, 0x12345678);
  put_u32le(body, 1);
  body += std::string("\x01\x01\x01\x01\x01\x01\x01\x01", 8);
  // The fields above fill 16 bytes; the zeros added here bring the body to the 32 that
  // parse_devsetting demands.
  body.resize(kDevSettingBody, '\0');
  return encode_settings_file("PIONEER DJ", "rekordbox", "6.0.0", body);
}

// Each check proves the length that the reads after it need. Bytes past the expected end are
// accepted and the CRC is not compared here; devsetting::check covers both.
FormatResult<DevSetting> parse_devsetting(std::string_view bytes) {
  if (bytes.size() < kHeaderLength + 4) {
    return format_error("file is " + std::to_string(bytes.size()) + " bytes, too short for a settings file");
  }
  if (get_u32le(bytes, 0) != kTextsLength) return format_error("settings header length is not 0x60");
  DevSetting s{text32(bytes, 4), text32(bytes, 36), text32(bytes, 68), {}};
  if (s.brand.rfind("PIONEER", 0) != 0) return format_error("settings header names brand `" + s.brand + "`");
  const std::uint32_t body_length = get_u32le(bytes, 100);
  if (body_length != kDevSettingBody) {
    return format_error("settings marker gives a body of " + std::to_string(body_length) + " bytes, not 32");
  }
  // The first test proved only 108 bytes; a 32-byte body needs 140.
  if (bytes.size() < kHeaderLength + body_length + 4) return format_error("settings body is truncated");
  s.body = std::string(bytes.substr(kHeaderLength, body_length));
  return s;
}

// Demands an exact size, 148 bytes for a 40-byte body, and the full brand, where parse_devsetting
// takes any that starts with `PIONEER`. The size test comes first because the reads below rely on
// it.
FormatResult<bool> devsetting::check(std::string_view bytes, std::string_view brand, std::size_t body_length) {
  if (bytes.size() != kHeaderLength + body_length + 4) {
    return format_error("settings file is " + std::to_string(bytes.size()) + " bytes, expected " +
                        std::to_string(kHeaderLength + body_length + 4));
  }
  if (get_u32le(bytes, 0) != kTextsLength) return format_error("settings header length is not 0x60");
  if (text32(bytes, 4) != brand) return format_error("settings header does not name " + std::string(brand));
  if (get_u32le(bytes, 100) != body_length) return format_error("settings body length does not match");
  if (get_u16le(bytes, kHeaderLength + body_length) != crc16_xmodem(bytes.substr(kHeaderLength, body_length))) {
    return format_error("settings CRC-16 does not match the body");
  }
  return true;
}

FormatResult<CdjMySettings> read_cdj_my_settings(const nlohmann::json* value) {
  CdjMySettings s;
  if (value == nullptr) return s;
  if (!value->is_object()) return format_error("invalid type: expected struct CdjMySettings");
  static constexpr const char* kKeys[] = {"quantize",         "masterTempo",      "waveformMode", "keyDisplay",
                                          "hotCueAutoLoad",   "vinylSpeedAdjust", "jogLcdBrightness",
                                          "needleLock",       "autoCue",          "phaseMeterType"};
  // All keys are proven present first, because operator[] on a const JSON object has undefined
  // behaviour for a missing key.
  for (const char* key : kKeys) {
    if (!value->contains(key)) return format_error(std::string("missing field `") + key + "`");
  }
  auto boolean = [&](const char* key, bool& out) -> bool {
    const auto& v = (*value)[key];
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  };
  // Accepts only JSON integers, so 2.0 is refused. An unsigned value too big for int64 turns
  // negative and fails the lower bound. `out` changes only on success.
  auto small = [&](const char* key, std::uint8_t lo, std::uint8_t hi, std::uint8_t& out) -> bool {
    const auto& v = (*value)[key];
    if (!v.is_number_integer()) return false;
    const auto n = v.get<std::int64_t>();
    if (n < lo || n > hi) return false;
    out = static_cast<std::uint8_t>(n);
    return true;
  };
  auto bad = [](const char* key, const char* what) {
    return format_error(std::string("invalid value for `") + key + "`: expected " + what);
  };
  if (!boolean("quantize", s.quantize)) return bad("quantize", "a boolean");
  if (!boolean("masterTempo", s.master_tempo)) return bad("masterTempo", "a boolean");
  if (!boolean("hotCueAutoLoad", s.hot_cue_auto_load)) return bad("hotCueAutoLoad", "a boolean");
  if (!boolean("needleLock", s.needle_lock)) return bad("needleLock", "a boolean");
  if (!boolean("autoCue", s.auto_cue)) return bad("autoCue", "a boolean");
  if (!small("vinylSpeedAdjust", 1, 3, s.vinyl_speed_adjust)) return bad("vinylSpeedAdjust", "an integer 1 to 3");
  if (!small("jogLcdBrightness", 1, 5, s.jog_lcd_brightness)) return bad("jogLcdBrightness", "an integer 1 to 5");
  if (!small("phaseMeterType", 1, 2, s.phase_meter_type)) return bad("phaseMeterType", "an integer 1 or 2");
  const auto& wave = (*value)["waveformMode"];
  const std::string wave_text = wave.is_string() ? wave.get<std::string>() : std::string();
  if (wave_text == "three_band") s.waveform_mode = CdjWaveformMode::ThreeBand;
  else if (wave_text == "rgb") s.waveform_mode = CdjWaveformMode::Rgb;
  else if (wave_text == "blue") s.waveform_mode = CdjWaveformMode::Blue;
  else return bad("waveformMode", "one of \"three_band\", \"rgb\", \"blue\"");
  const auto& key = (*value)["keyDisplay"];
  const std::string key_text = key.is_string() ? key.get<std::string>() : std::string();
  if (key_text == "classic") s.key_display = CdjKeyDisplay::Classic;
  else if (key_text == "camelot") s.key_display = CdjKeyDisplay::Camelot;
  else return bad("keyDisplay", "one of \"classic\", \"camelot\"");
  return s;
}

// Options taken from `s` are stored as 0x80 plus a small number: brightness 4 becomes 0x84, phase
// meter types 1 and 2 become 0x80 and 0x81. The clamps matter for a struct not filled by
// read_cdj_my_settings. Offsets count from the body's start, so offset 9 is byte 113 of the file;
// those not set stay zero.
std::pair<std::string, std::string> encode_player_settings(const CdjMySettings& s) {
  std::string one(kMySettingBody, '\0');
  const std::uint8_t head[8] = {0x78, 0x56, 0x34, 0x12, 0x02, 0x00, 0x00, 0x00};
  std::copy(std::begin(head), std::end(head), one.begin());
  auto set = [&](std::string& body, std::size_t at, std::uint32_t v) { body[at] = static_cast<char>(v & 0xFF); };
  set(one, 8, 0x81);                                                        // on-air display
  set(one, 9, 0x80 + std::clamp<std::uint32_t>(s.jog_lcd_brightness, 1, 5));  // LCD brightness
  set(one, 10, flag(s.quantize));
  set(one, 11, 0x80);  // auto cue level
  set(one, 12, 0x81);  // language
  set(one, 13, 0x01);
  set(one, 14, 0x82);  // jog ring brightness
  set(one, 15, 0x81);  // jog ring indicator
  set(one, 16, 0x81);  // slip flashing
  set(one, 17, 0x01);
  set(one, 18, 0x01);
  set(one, 19, 0x01);
  set(one, 20, 0x82);  // disc slot illumination
  set(one, 21, 0x80);  // eject lock
  set(one, 22, 0x80);  // sync
  set(one, 23, 0x81);  // play mode
  set(one, 24, 0x80);  // quantize beat value
  set(one, 25, flag(s.hot_cue_auto_load));
  set(one, 26, 0x80);  // hot cue colour
  set(one, 29, flag(s.needle_lock));
  set(one, 32, 0x80);  // time mode
  set(one, 33, 0x81);  // jog mode
  set(one, 34, flag(s.auto_cue));
  set(one, 35, flag(s.master_tempo));
  set(one, 36, 0x81);  // tempo range
  set(one, 37, 0x80 + std::clamp<std::uint32_t>(s.phase_meter_type, 1, 2) - 1);

  // Brightness goes into both files, here at offset 3 and in the first at 9, so a change to its
  // encoding must be made twice.
  std::string two(kMySettingBody, '\0');
  set(two, 1, 0x80);  // jog display mode
  set(two, 2, 0x83);  // pad and button brightness
  set(two, 3, 0x80 + std::clamp<std::uint32_t>(s.jog_lcd_brightness, 1, 5));
  set(two, 4, 0x81);  // waveform divisions
  return {encode_settings_file("PIONEER", "rekordbox", "6.0.0", one),
          encode_settings_file("PIONEER", "rekordbox", "6.0.0", two)};
}

io::IoResult<std::filesystem::path> write_kavrel_sync_manifest(const std::filesystem::path& staging_root,
                                                               const std::vector<KavrelSyncTrackEntry>& entries,
                                                               std::uint64_t exported_epoch_s) {
  // The ordered type keeps keys in insertion order, so the order of the assignments below is the
  // order in the file.
  nlohmann::ordered_json doc;
  doc["exportedEpochS"] = exported_epoch_s;
  // Starting from an explicit array makes an empty list come out as [] and not null.
  nlohmann::ordered_json tracks = nlohmann::ordered_json::array();
  for (const auto& e : entries) {
    nlohmann::ordered_json t;
    t["trackId"] = e.track_id;
    t["relAudioPath"] = e.rel_audio_path;
    t["title"] = e.title;
    t["artist"] = e.artist;
    t["bpm"] = e.bpm;
    t["camelotKey"] = e.camelot_key ? nlohmann::ordered_json(*e.camelot_key) : nlohmann::ordered_json(nullptr);
    t["rating"] = e.rating;
    nlohmann::ordered_json cues = nlohmann::ordered_json::array();
    for (const auto& c : e.hot_cues) cues.push_back(contracts::to_ordered_json(c));
    t["hotCues"] = std::move(cues);
    nlohmann::ordered_json loops = nlohmann::ordered_json::array();
    for (const auto& l : e.saved_loops) loops.push_back(contracts::to_ordered_json(l));
    t["savedLoops"] = std::move(loops);
    t["updatedEpochS"] = e.updated_epoch_s;
    tracks.push_back(std::move(t));
  }
  doc["tracks"] = std::move(tracks);
  // With the replace handler, invalid UTF-8 in a title or path becomes U+FFFD; the default handler
  // would throw.
  const std::string text =
      doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  const std::filesystem::path path = staging_root / ".kavrel_sync" / "library_manifest.json";
  auto written = club_usb::write_new_file_synced(path, text);
  if (!written) return written.take_error();
  return path;
}

}  // namespace kavrel::engine::device_formats
