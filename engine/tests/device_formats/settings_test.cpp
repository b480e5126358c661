/*
 * These tests check the device settings files, the colour lookup and the sync manifest through
 * their public functions. The settings tests encode files, compare the stored CRC with one
 * computed by a separate Python process, then damage copies to see them refused. The JSON reader
 * is driven from one valid object that is patched for each failing case. The manifest test writes
 * into a temporary directory and reads the result back. The CRC helper needs /usr/bin/python3 with
 * crcmod installed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../support/run_process.h"
#include "../support/temp_dir.h"
#include "device_formats/byte_io.h"
#include "device_formats/colors.h"
#include "device_formats/settings.h"
#include "fixture.h"

namespace kavrel::engine::device_formats {
namespace settings_test {

using test_support::run;
using test_support::TempDir;

// The CRC that python3-crcmod computes over the body of a settings file.
std::uint16_t crcmod_of(const std::string& file, std::size_t body_length) {
  // The body starts at byte 104, so a body of n bytes is the slice 104 to 104 + n, without the CRC
  // stored after it. The result is printed in decimal, which std::stoul reads up to the newline.
  const std::string script =
      "import sys, crcmod.predefined\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "n = int(sys.argv[2])\n"
      "print(crcmod.predefined.mkCrcFun('xmodem')(data[104:104 + n]))\n";
  TempDir dir("kavrel-crc");
  test_fixture::write_file(dir.path / "s.dat", file);
  auto r = run({"/usr/bin/python3", "-c", script, (dir.path / "s.dat").string(), std::to_string(body_length)});
  EXPECT_EQ(r.status, 0) << r.output;
  return static_cast<std::uint16_t>(std::stoul(r.output));
}

TEST(SettingsFiles, StandardFilesParseCheckAndCarryTheCrcThatCrcmodComputes) {
  const std::string dev = encode_devsetting();
  ASSERT_EQ(dev.size(), kDevSettingSize);
  auto parsed = parse_devsetting(dev);
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(parsed->brand, "PIONEER DJ");
  EXPECT_EQ(parsed->body.size(), kDevSettingBody);
  // The CRC is stored little-endian directly after the body, so its offset follows from the body
  // length.
  EXPECT_EQ(get_u16le(dev, 104 + kDevSettingBody), crcmod_of(dev, kDevSettingBody));

  const auto [one, two] = encode_player_settings(CdjMySettings{});
  for (const std::string* file : {&one, &two}) {
    // Of the 148 bytes, 104 come before the body, which leaves 44 for the body, its CRC and
    // whatever follows.
    EXPECT_EQ(file->size(), 148u);
    EXPECT_TRUE(devsetting::check(*file, "PIONEER", kMySettingBody));
    EXPECT_EQ(get_u16le(*file, 104 + kMySettingBody), crcmod_of(*file, kMySettingBody));
  }

  // These changes must alter both files, so each file has to carry at least one of the fields set
  // here.
  CdjMySettings off;
  off.quantize = off.master_tempo = off.needle_lock = off.auto_cue = off.hot_cue_auto_load = false;
  off.jog_lcd_brightness = 1;
  off.phase_meter_type = 2;
  const auto [off_one, off_two] = encode_player_settings(off);
  EXPECT_NE(off_one, one);
  EXPECT_NE(off_two, two);
  EXPECT_EQ(get_u16le(off_one, 104 + kMySettingBody), crcmod_of(off_one, kMySettingBody));
}

TEST(SettingsFiles, CheckAndParseRefuseDamage) {
  const auto [one, two] = encode_player_settings(CdjMySettings{});
  std::string flipped = one;
  // The stored CRC is left as it was, so it no longer matches the body. XOR with 1 changes the
  // byte whatever its value.
  flipped[104 + 10] ^= 1;
  std::string wrong_brand = one;
  wrong_brand[4] = 'X';
  EXPECT_FALSE(devsetting::check(flipped, "PIONEER", kMySettingBody));
  EXPECT_FALSE(devsetting::check(wrong_brand, "PIONEER", kMySettingBody));
  // A cut at 100 bytes ends before the body begins at 104. The next case passes an intact file
  // with a different expected body length.
  EXPECT_FALSE(devsetting::check(one.substr(0, 100), "PIONEER", kMySettingBody));
  EXPECT_FALSE(devsetting::check(one, "PIONEER", 32));

  const std::string dev = encode_devsetting();
  std::string marker = dev;
  // Bytes 100 to 103 are the last word before the body. Changing only this word must give the
  // marker error, just as changing the word at offset 0 must give the header error.
  set_u32le(marker, 100, 40);
  std::string header = dev;
  set_u32le(header, 0, 0x61);
  EXPECT_NE(parse_devsetting(dev.substr(0, 50)).error().display().find("too short"), std::string::npos);
  EXPECT_NE(parse_devsetting(marker).error().display().find("marker"), std::string::npos);
  EXPECT_NE(parse_devsetting(header).error().display().find("header"), std::string::npos);
  EXPECT_FALSE(parse_devsetting(one));  // a My Settings file is no device settings file
}

TEST(CdjMySettingsReader, DefaultsOnlyForAMissingObject) {
  // A null pointer means the object is absent and yields the defaults. An empty object, tried at
  // the end of this test, is present and fails on its first missing field.
  auto defaults = read_cdj_my_settings(nullptr);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, CdjMySettings{});
  EXPECT_EQ(defaults->vinyl_speed_adjust, 2);
  EXPECT_EQ(defaults->jog_lcd_brightness, 4);
  EXPECT_EQ(defaults->key_display, CdjKeyDisplay::Camelot);

  // The unknown key "extra" must not make the read fail.
  const nlohmann::json full = nlohmann::json::parse(
      R"({"quantize":false,"masterTempo":true,"waveformMode":"rgb","keyDisplay":"classic","hotCueAutoLoad":false,
          "vinylSpeedAdjust":3,"jogLcdBrightness":1,"needleLock":false,"autoCue":true,"phaseMeterType":2,"extra":1})");
  auto read = read_cdj_my_settings(&full);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_FALSE(read->quantize);
  EXPECT_EQ(read->waveform_mode, CdjWaveformMode::Rgb);
  EXPECT_EQ(read->key_display, CdjKeyDisplay::Classic);
  EXPECT_EQ(read->vinyl_speed_adjust, 3);
  EXPECT_EQ(read->phase_meter_type, 2);

  struct Case {
    const char* change;  // JSON merge patch on the full object
    const char* message;
  };
  // In a merge patch null removes the key, so those cases test a missing field and not a null
  // value. The number cases try 6, just above the range 1 to 5, a negative value and a fraction.
  const Case cases[] = {
      {R"({"autoCue":null})", "missing field `autoCue`"},
      {R"({"quantize":null})", "missing field `quantize`"},
      {R"({"quantize":1})", "invalid value for `quantize`: expected a boolean"},
      {R"({"waveformMode":"green"})", "invalid value for `waveformMode`"},
      {R"({"keyDisplay":3})", "invalid value for `keyDisplay`"},
      {R"({"jogLcdBrightness":6})", "invalid value for `jogLcdBrightness`: expected an integer 1 to 5"},
      {R"({"vinylSpeedAdjust":-1})", "invalid value for `vinylSpeedAdjust`"},
      {R"({"phaseMeterType":1.5})", "invalid value for `phaseMeterType`"},
  };
  for (const auto& c : cases) {
    // merge_patch changes its object in place, so each case starts from a fresh copy and has just
    // one wrong field.
    nlohmann::json doc = full;
    doc.merge_patch(nlohmann::json::parse(c.change));
    auto r = read_cdj_my_settings(&doc);
    ASSERT_FALSE(r) << c.change;
    EXPECT_NE(r.error().display().find(c.message), std::string::npos) << c.change << ": " << r.error().display();
  }
  const nlohmann::json empty = nlohmann::json::object();
  EXPECT_EQ(read_cdj_my_settings(&empty).error().display(), "missing field `quantize`");
  const nlohmann::json list = nlohmann::json::array();
  EXPECT_FALSE(read_cdj_my_settings(&list));
}

TEST(PioneerColors, NearestReferenceColourAndColourTexts) {
  struct Case {
    Rgb rgb;
    std::uint8_t id;
  };
  const Case cases[] = {{{255, 0, 0}, 2},     {{250, 10, 5}, 2},   {{0, 0, 0}, 8},   {{255, 255, 255}, 1},
                        {{0, 229, 255}, 6},  {{120, 0, 140}, 8},  {{255, 100, 180}, 1}, {{0, 200, 20}, 5}};
  for (const auto& c : cases) EXPECT_EQ(rgb_to_pioneer_color_id(c.rgb), c.id) << int(c.rgb.r) << "," << int(c.rgb.g);
  // Ids start at 1, so entry 0 must give id 1. Two equal entries in the table would fail here,
  // since one colour cannot map to two ids.
  for (std::size_t i = 0; i < kPioneerColors.size(); ++i) EXPECT_EQ(rgb_to_pioneer_color_id(kPioneerColors[i]), i + 1);

  const Rgb red{255, 0, 0};
  // Repeated leading # signs, either letter case and surrounding spaces are accepted. The refused
  // texts include the three-digit short form, seven digits and non-hex letters.
  for (const char* text : {"#ff0000", "ff0000", "##FF0000", "  #Ff0000 "}) EXPECT_EQ(parse_color_text(text), red) << text;
  for (const char* text : {"#f00", "red", "", "#ff00000", "#gg0000"}) EXPECT_FALSE(parse_color_text(text)) << text;
  EXPECT_EQ(default_cue_color(9), (Rgb{0xFF, 0x2E, 0x63}));
}

TEST(SyncManifest, WritesMembersInOrderAsANewFile) {
  TempDir root("kavrel-manifest");
  KavrelSyncTrackEntry e;
  e.track_id = "t1";
  e.rel_audio_path = "/Contents/A/B/Song.mp3";
  e.title = "Sông";
  e.artist = "";
  e.bpm = 124.5;
  e.rating = 5;
  e.hot_cues = {{0, 1.5, std::string("A"), std::nullopt}};
  e.updated_epoch_s = 1700000000;
  auto path = write_kavrel_sync_manifest(root.path, {e}, 1700000000);
  ASSERT_TRUE(path) << path.error().display();
  EXPECT_EQ(path.value(), root.path / ".kavrel_sync" / "library_manifest.json");
  // ordered_json keeps the members in file order. Plain nlohmann::json sorts its keys, which would
  // make the order checks below meaningless.
  const auto doc = nlohmann::ordered_json::parse(test_fixture::read_file(path.value()));
  EXPECT_EQ(doc.begin().key(), "exportedEpochS");
  EXPECT_EQ(doc["exportedEpochS"], 1700000000);
  const auto& t = doc["tracks"][0];
  std::vector<std::string> keys;
  for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"trackId", "relAudioPath", "title", "artist", "bpm", "camelotKey", "rating",
                                            "hotCues", "savedLoops", "updatedEpochS"}));
  // The entry never sets a key, and the member must still be written, as null, so that the list of
  // members stays the same.
  EXPECT_TRUE(t["camelotKey"].is_null());
  EXPECT_EQ(t["title"], "Sông");
  EXPECT_EQ(t["hotCues"].size(), 1u);
  EXPECT_FALSE(write_kavrel_sync_manifest(root.path, {}, 1));  // never over an existing manifest
}

}  // namespace settings_test
}  // namespace kavrel::engine::device_formats
