/*
 * Tests the path from a packed 1080-byte telemetry frame through try_from and validate to the JSON
 * text of to_json. A builder writes values at fixed offsets; the conversion tests mostly start
 * from a fully populated frame and overwrite a few bytes to reach an edge case. A second group
 * edits EngineTelemetry directly, which gives validate and to_json states that conversion would
 * have turned into null. The validity mask links both halves: its bits decide which optional
 * fields a converted frame carries, and validate compares it with the fields present.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "contracts/telemetry.h"

namespace kavrel::contracts {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A packed frame built byte by byte at the engine's offsets.
class Frame {
 public:
  Frame() : bytes_(kTelemetryFrameSize, 0) {}
  // The span points into bytes_ and is valid only while the Frame lives. Calls such as
  // try_from(Frame::full(0).span()) work because the temporary lasts until the end of the full
  // expression; the telemetry is read after that, so it must hold its own copies.
  std::span<const std::uint8_t> span() const { return bytes_; }

  Frame& u8(std::size_t at, std::uint8_t v) {
    bytes_[at] = v;
    return *this;
  }
  Frame& u32(std::size_t at, std::uint32_t v) { return put(at, v, 4); }
  Frame& u64(std::size_t at, std::uint64_t v) { return put(at, v, 8); }
  Frame& f32(std::size_t at, float v) { return u32(at, std::bit_cast<std::uint32_t>(v)); }
  Frame& f64(std::size_t at, double v) { return u64(at, std::bit_cast<std::uint64_t>(v)); }
  // Copies s without a terminator or a bounds check, so at + s.size() must stay within the frame.
  // The length byte before an id is written separately.
  Frame& text(std::size_t at, std::string_view s) {
    std::memcpy(&bytes_[at], s.data(), s.size());
    return *this;
  }
  // The 8-byte sequence number comes first, then four blocks of 248 bytes. deck(1, 80) is 8 + 248
  // + 80 = 336, and block 3 ends at 8 + 992 = 1000, where the master values start.
  static std::size_t deck(std::size_t k, std::size_t off) { return 8 + 248 * k + off; }

  // Every deck value and every master value set; each deck's values differ from the others'.
  static Frame full(std::uint64_t mask) {
    Frame f;
    f.u64(0, 0x0102030405060708ull);
    for (std::size_t k = 0; k < 4; ++k) {
      const auto d = [k](std::size_t off) { return deck(k, off); };
      const double kd = static_cast<double>(k);
      const float kf = static_cast<float>(k);
      f.u8(d(0), static_cast<std::uint8_t>(k));
      // Byte 3 holds 7 rather than 1 for decks 2 and 3, and stemsReady must still be true: a
      // nonzero byte counts as set.
      f.u8(d(1), k != 1).u8(d(2), k % 2).u8(d(3), k >= 2 ? 7 : 0).u8(d(4), k == 2).u8(d(5), k == 3);
      // Byte 6 is 1 for stem_eq; the 5 on the other decks must read as classic_isolator.
      f.u8(d(6), k == 0 ? 1 : 5);
      f.u8(d(7), static_cast<std::uint8_t>(3 + k));
      f.u8(d(8), static_cast<std::uint8_t>(5 + k)).u8(d(9), k % 2 ? 2 : 1);
      const std::string id = "track-" + std::to_string(k);
      f.u8(d(10), static_cast<std::uint8_t>(id.size())).text(d(11), id);
      f.u32(d(76), 100 + static_cast<std::uint32_t>(k));
      f.f64(d(80), 10.5 + kd).f64(d(88), 200.25 + kd).f64(d(96), 120 + kd).f64(d(104), 1.0 + kd / 8);
      f.f32(d(112), 0.25f * kf).f32(d(116), 0.5f + kf / 16).f32(d(120), 0.75f - kf / 16);
      for (std::size_t s = 0; s < 6; ++s) f.f32(d(124 + 4 * s), 0.125f * static_cast<float>(s + 1) + kf);
      f.u8(d(152), 1).f32(d(156), 4.0f + kf).f64(d(160), 30.0 + kd).f64(d(168), 32.0 + kd);
      f.f64(d(176), 11.5 + kd).f64(d(184), 12.5 + kd);
      // The left pre-fader peak is negative infinity, which means silence and is written as the
      // string "-inf".
      f.f32(d(192), -kInf).f32(d(196), -3.5f - kf);
      f.f32(d(200), -6.0f - kf).f32(d(204), -6.5f - kf);
      f.f32(d(208), -1.0f - kf).f32(d(212), -1.5f - kf);
      f.f32(d(216), -9.0f - kf).f32(d(220), -9.5f - kf);
      f.f32(d(224), -2.0f + kf).f32(d(228), 1.25f + kf / 4).f32(d(232), 0.875f - kf / 8).f32(d(236), -4.5f + kf);
      f.u8(d(240), k != 3).u8(d(241), static_cast<std::uint8_t>(2 + k)).u8(d(242), k == 0).u8(d(243), k == 1);
      // Byte 244 packs two flags: bit 0 is slipEnabled and bit 1 is transportPending, so k = 0..3
      // covers the four combinations. Byte 245 is an index, not a beat count: 1 to 4 must give
      // 0.0625, 0.125, 0.25 and 0.5.
      f.u8(d(244), static_cast<std::uint8_t>(k)).u8(d(245), static_cast<std::uint8_t>(k + 1)).u8(d(246), k % 2 == 0);
    }
    f.f32(1000, -9.25f).f32(1004, -0.5f).f32(1008, 0.625f).f32(1012, 0.375f).f32(1016, 0.75f);
    f.u8(1020, 2).u8(1021, 1).u8(1022, 0).u8(1023, 1).u8(1026, 1);
    f.f32(1028, -1.75f).f32(1032, -0.25f);
    f.f32(1036, 0.1f).f32(1040, 0.2f).f32(1044, 0.3f).f32(1048, 0.4f).f32(1052, 0.05f).f32(1056, 0.06f);
    f.f64(1064, 126.5);
    f.u64(1072, mask);
    return f;
  }

 private:
  Frame& put(std::size_t at, std::uint64_t v, int n) {
    // Shifting writes the low byte first, so the frame is little-endian whatever the host's byte
    // order. put(at, 100, 4) stores 0x64, 0, 0, 0.
    for (int i = 0; i < n; ++i) bytes_[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    return *this;
  }
  std::vector<std::uint8_t> bytes_;
};

// Bits 0 to 15 and 32 to 38 are defined, which makes 545460912127, the validMask in the expected
// document. Bit 0 goes with preFaderPeak, bit 10 with the loop and bit 36 with boothLevel.
constexpr std::uint64_t kAllDefined = 0xFFFFull | (0x7Full << 32);

std::string json_of(const EngineTelemetry& t) {
  auto text = t.to_json();
  // ASSERT_TRUE would not compile here, because it returns void from a function that must return a
  // string.
  EXPECT_TRUE(text) << (text ? "" : text.error().message);
  return text ? text.value() : std::string();
}

TEST(TelemetryConversion, FullFrameBecomesTheExpectedDocument) {
  // Bits 20 and 40 lie outside the defined ranges. try_from must drop them, otherwise valid_mask
  // would differ from kAllDefined below and validate would report undefined bits.
  const std::uint64_t mask = kAllDefined | (1ull << 20) | (1ull << 40);
  auto t = EngineTelemetry::try_from(Frame::full(mask).span());
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->validate().has_value());
  const std::string text = json_of(*t);

  const std::string deck0 =
      R"({"deck":"a","isLoaded":true,"isPlaying":false,"trackId":"track-0","playheadS":10.5,)"
      R"("durationS":200.25,"bpm":120.0,"tempoRatio":1.0,"phaseNorm":0.0,"phraseBar":100,)"
      R"("phraseBeat":3,"camelotKey":{"number":5,"mode":"A"},"eqMode":"stem_eq",)"
      R"("stemGains":[0.125,0.25,0.375,0.5,0.625,0.75],"stemsReady":false,"vuLeft":0.5,)"
      R"("vuRight":0.75,"pflEnabled":false,"activeLoop":{"startS":30.0,"endS":32.0,"beats":4.0},)"
      R"("remainingWarning":false,"preFaderPeak":["-inf",-3.5],"preFaderRms":[-6.0,-6.5],)"
      R"("postFaderPeak":[-1.0,-1.5],"postFaderRms":[-9.0,-9.5],"heardPlayheadS":11.5,)"
      R"("keyLock":true,"keyShiftSemitones":-2.0,"syncMode":2,"isMaster":true,)"
      R"("slipPositionS":12.5,"trimGain":1.25,"faderGain":0.875,"autoGainDb":-4.5,"clip":false,)"
      R"("slipEnabled":false,"quantizeBeats":0.0625,"emergencyLoop":true,"transportPending":false})";
  // The levels come from floats such as 0.1f yet must print as 0.1; widening them to double first
  // would give 0.10000000149011612.
  const std::string master =
      R"("masterLufs":-9.25,"truePeakDb":-0.5,"masterVuLeft":0.625,"masterVuRight":0.375,)"
      R"("crossfader":0.75,"crossfaderCurve":"cut","watchdogState":"healthy",)"
      R"("activeRouting":"quad_master_pfl","activeAutoSet":true,"limiterGainReductionDb":-1.75,)"
      R"("masterPeakHoldDb":-0.25,"masterClip":true,"cueLevel":[0.1,0.2],"boothLevel":[0.3,0.4],)"
      R"("micLevel":[0.05,0.06],"masterBpm":126.5,"validMask":545460912127})";
  // rfind with position 0 matches only at the start, so this is a starts-with check. The raw text
  // is compared because the parsed document below sorts its keys and loses the written order.
  EXPECT_EQ(text.rfind(R"({"sequence":72623859790382856,"decks":[)" + deck0 + ",", 0), 0u) << text;
  EXPECT_NE(text.find("]," + master), std::string::npos) << text;
  EXPECT_EQ(t->valid_mask, kAllDefined);

  // Every deck reads its own block.
  const auto doc = nlohmann::json::parse(text);
  const char* ids[] = {"a", "b", "c", "d"};
  using J = nlohmann::json;
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const auto& d = doc["decks"][k];
    const double kd = k;
    const std::pair<const char*, J> expected[] = {
        {"deck", ids[k]},
        {"isLoaded", k != 1},
        {"isPlaying", k % 2 == 1},
        {"trackId", "track-" + std::to_string(k)},
        {"playheadS", 10.5 + kd},
        {"durationS", 200.25 + kd},
        {"bpm", 120 + kd},
        {"tempoRatio", 1.0 + kd / 8},
        {"phaseNorm", 0.25 * kd},
        {"phraseBar", 100 + k},
        {"phraseBeat", 3 + k},
        {"camelotKey", J{{"number", 5 + k}, {"mode", k % 2 ? "B" : "A"}}},
        {"eqMode", k == 0 ? "stem_eq" : "classic_isolator"},
        {"stemGains", J{0.125 + kd, 0.25 + kd, 0.375 + kd, 0.5 + kd, 0.625 + kd, 0.75 + kd}},
        {"stemsReady", k >= 2},
        {"vuLeft", 0.5 + kd / 16},
        {"vuRight", 0.75 - kd / 16},
        {"pflEnabled", k == 2},
        {"activeLoop", J{{"startS", 30 + kd}, {"endS", 32 + kd}, {"beats", 4 + kd}}},
        {"remainingWarning", k == 3},
        {"preFaderPeak", J{"-inf", -3.5 - kd}},
        {"preFaderRms", J{-6.0 - kd, -6.5 - kd}},
        {"postFaderPeak", J{-1.0 - kd, -1.5 - kd}},
        {"postFaderRms", J{-9.0 - kd, -9.5 - kd}},
        {"heardPlayheadS", 11.5 + kd},
        {"keyLock", k != 3},
        {"keyShiftSemitones", -2.0 + kd},
        {"syncMode", 2 + k},
        {"isMaster", k == 0},
        {"slipPositionS", 12.5 + kd},
        {"trimGain", 1.25 + kd / 4},
        {"faderGain", 0.875 - kd / 8},
        {"autoGainDb", -4.5 + kd},
        {"clip", k == 1},
        {"slipEnabled", (k & 1) != 0},
        {"quantizeBeats", J{0.0625, 0.125, 0.25, 0.5}[k]},
        {"emergencyLoop", k % 2 == 0},
        {"transportPending", (k & 2) != 0},
    };
    // The size check catches a key that is written but not listed here; the loop alone would pass
    // over it.
    ASSERT_EQ(d.size(), std::size(expected));
    for (const auto& [key, value] : expected) EXPECT_EQ(d.at(key), value) << key;
  }
}

TEST(TelemetryConversion, MaskZeroLeavesEveryOptionalValueNull) {
  // The frame bytes still hold full values, so the nulls can come only from the clear mask bits.
  auto t = EngineTelemetry::try_from(Frame::full(0).span());
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->validate().has_value());
  const auto doc = nlohmann::json::parse(json_of(*t));
  for (const auto& d : doc["decks"]) {
    for (const char* key : {"activeLoop", "preFaderPeak", "preFaderRms", "postFaderPeak",
                            "postFaderRms", "heardPlayheadS", "keyLock", "keyShiftSemitones",
                            "syncMode", "isMaster", "slipPositionS", "trimGain", "faderGain",
                            "autoGainDb", "clip", "slipEnabled", "quantizeBeats", "emergencyLoop",
                            "transportPending"}) {
      EXPECT_TRUE(d.at(key).is_null()) << key;
    }
    // trackId does not depend on the mask.
    EXPECT_FALSE(d.at("trackId").is_null());
  }
  for (const char* key : {"limiterGainReductionDb", "masterPeakHoldDb", "masterClip", "cueLevel",
                          "boothLevel", "micLevel", "masterBpm"}) {
    EXPECT_TRUE(doc.at(key).is_null()) << key;
  }
  EXPECT_EQ(doc["validMask"], 0);
}

TEST(TelemetryConversion, ByteLevelEdgeCases) {
  // Loop bit set but loop inactive; loop active but bit clear.
  Frame f = Frame::full(1ull << 10);
  // Bit 10 covers the loop field of the four decks, while byte 152 says whether one deck has a
  // loop. Both are needed: deck 0 loses its loop, deck 1 keeps it, and validate accepts the set
  // bit although deck 0 has none.
  f.u8(Frame::deck(0, 152), 0);
  auto t = EngineTelemetry::try_from(f.span());
  EXPECT_FALSE(t->decks[0].active_loop.has_value());
  EXPECT_TRUE(t->decks[1].active_loop.has_value());
  EXPECT_FALSE(t->validate().has_value());
  EXPECT_FALSE(EngineTelemetry::try_from(Frame::full(0).span())->decks[1].active_loop.has_value());

  // Key bytes outside their ranges give no key; quantize index above 7 is off; ids use at most
  // 64 bytes and invalid UTF-8 is replaced; duplicate deck bytes keep block order.
  Frame g = Frame::full(kAllDefined);
  g.u8(Frame::deck(0, 8), 13).u8(Frame::deck(1, 9), 3).u8(Frame::deck(2, 8), 0);
  g.u8(Frame::deck(0, 245), 9);
  // The length byte claims 200, and 70 bytes are written at offsets 11 to 80. They spill over
  // phraseBar at 76 and the first byte of the playhead at 80. That byte holds the least
  // significant bits of the double, so the playhead stays finite and the validate call below still
  // passes.
  g.u8(Frame::deck(1, 10), 200).text(Frame::deck(1, 11), std::string(70, 'x'));
  // The literal is split because \xffb would be read as one hex escape.
  g.u8(Frame::deck(2, 10), 3).text(Frame::deck(2, 11), "a\xff" "b");
  g.u8(Frame::deck(3, 0), 1);
  // Unknown codes fall back to Smooth, Stopped and SystemStereo, the values that
  // EngineTelemetry::empty() also reports.
  g.u8(1020, 9).u8(1021, 9).u8(1022, 9);
  t = EngineTelemetry::try_from(g.span());
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->decks[0].camelot_key || t->decks[1].camelot_key || t->decks[2].camelot_key);
  EXPECT_EQ(t->decks[0].quantize_beats, 0.0f);
  EXPECT_EQ(t->decks[1].track_id, std::string(64, 'x'));
  EXPECT_EQ(t->decks[2].track_id, "a\xef\xbf\xbd" "b");
  EXPECT_EQ(t->decks[1].deck, DeckId::B);
  EXPECT_EQ(t->decks[3].deck, DeckId::B);
  EXPECT_EQ(t->crossfader_curve, CrossfaderCurve::Smooth);
  EXPECT_EQ(t->watchdog_state, WatchdogState::Stopped);
  EXPECT_EQ(t->active_routing, AudioRoutingMode::SystemStereo);
  EXPECT_FALSE(t->validate().has_value());
}

TEST(TelemetryConversion, ABadValueIsReportedNullWithoutBlankingTheDocument) {
  // Bad values are spread over different fields so that their neighbours can be checked too: deck
  // 2 loses playheadS but keeps durationS 202.25. One bad side nulls a whole pair, as with
  // cueLevel, where only the second value is infinite.
  Frame f = Frame::full(kAllDefined);
  f.f64(Frame::deck(2, 80), std::numeric_limits<double>::quiet_NaN());  // playhead
  // This literal rounds to the next float above 1, about 1.00000012.
  f.f32(Frame::deck(1, 112), 1.0000001f);                                // phase above 1
  f.f32(Frame::deck(3, 192), kNaN);                                      // pre-fader peak left
  f.f32(Frame::deck(0, 216), kInf);                                      // post-fader RMS right
  f.f32(Frame::deck(0, 228), kInf);                                      // trim gain
  // An out-of-range deck byte falls back to the block position, so block 2 reports c. A valid but
  // repeated byte is kept instead, as the duplicate case in the previous test shows.
  f.u8(Frame::deck(2, 0), 7);                                            // deck byte
  f.f32(1000, kNaN).f32(1016, 1.5f).f32(1040, kInf).f64(1064, -std::numeric_limits<double>::infinity());

  auto t = EngineTelemetry::try_from(f.span());
  ASSERT_TRUE(t);
  // to_json fails on a dBFS pair holding +infinity, so this text can exist only if try_from has
  // already removed such pairs.
  const auto doc = nlohmann::json::parse(json_of(*t));
  const auto& decks = doc["decks"];
  EXPECT_TRUE(decks[2]["playheadS"].is_null());
  EXPECT_EQ(decks[2]["durationS"], 202.25);
  EXPECT_EQ(decks[2]["deck"], "c");
  EXPECT_TRUE(decks[1]["phaseNorm"].is_null());
  EXPECT_TRUE(decks[3]["preFaderPeak"].is_null());
  EXPECT_EQ(decks[3]["preFaderRms"], nlohmann::json::parse("[-9.0,-9.5]"));
  EXPECT_TRUE(decks[0]["postFaderRms"].is_null());
  EXPECT_TRUE(decks[0]["trimGain"].is_null());
  EXPECT_EQ(decks[1]["trimGain"], 1.5);
  EXPECT_TRUE(doc["masterLufs"].is_null());
  EXPECT_EQ(doc["truePeakDb"], -0.5);
  EXPECT_TRUE(doc["crossfader"].is_null());
  EXPECT_TRUE(doc["cueLevel"].is_null());
  EXPECT_EQ(doc["boothLevel"], nlohmann::json::parse("[0.3,0.4]"));
  EXPECT_TRUE(doc["masterBpm"].is_null());
  // The mask keeps the bits of fields that became null, so a set bit alone does not prove that a
  // value is present.
  EXPECT_EQ(doc["validMask"], kAllDefined);
  EXPECT_EQ(doc["sequence"], 0x0102030405060708ull);
}

TEST(TelemetryConversion, OnlyAnUnreadableFrameFails) {
  std::vector<std::uint8_t> short_frame(1079, 0);
  auto t = EngineTelemetry::try_from(short_frame);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().to_string(), "invalid numerical value for `frame`: expected 1080 bytes, got 1079");
}

TEST(TelemetryDocument, EmptyTelemetryIsTheDocumentedDefault) {
  const EngineTelemetry t = EngineTelemetry::empty();
  EXPECT_FALSE(t.validate().has_value());
  const auto doc = nlohmann::json::parse(json_of(t));
  EXPECT_EQ(doc["masterLufs"], -60.0);
  EXPECT_EQ(doc["crossfader"], 0.5);
  EXPECT_EQ(doc["crossfaderCurve"], "smooth");
  EXPECT_EQ(doc["watchdogState"], "stopped");
  EXPECT_EQ(doc["activeRouting"], "system_stereo");
  EXPECT_EQ(doc["decks"][3]["deck"], "d");
  EXPECT_EQ(doc["decks"][0]["tempoRatio"], 1.0);
  EXPECT_EQ(doc["decks"][0]["stemGains"], nlohmann::json::parse("[1.0,1.0,1.0,1.0,1.0,1.0]"));
  EXPECT_EQ(doc["decks"][0]["eqMode"], "classic_isolator");
}

struct ValidateCase {
  const char* name;
  void (*change)(EngineTelemetry&);
  const char* message;  // empty: passes
};

TEST(TelemetryDocument, ValidateReportsTheFirstBrokenRule) {
  const ValidateCase cases[] = {
      {"phase exactly 1", [](EngineTelemetry& t) { t.decks[0].phase_norm = 1.0f; }, ""},
      {"phase above 1", [](EngineTelemetry& t) { t.decks[0].phase_norm = 1.0000001f; },
       "invalid numerical value for `phaseNorm`: must be finite in [0.0, 1.0]"},
      {"partial transport before other checks",
       [](EngineTelemetry& t) {
         // One transport field without the others makes the group partial. The NaN playhead is
         // there to fix the order: the transport message must win.
         t.decks[1].slip_enabled = true;
         t.decks[1].playhead_s = kNaN;
       },
       "invalid numerical value for `transport`: transport fields must all be present or all absent"},
      {"quantize not a division",
       [](EngineTelemetry& t) {
         // With the four transport fields present together, the all-or-none rule holds and 0.3 is
         // what gets rejected.
         t.decks[0].slip_enabled = t.decks[0].emergency_loop = t.decks[0].transport_pending = false;
         t.decks[0].quantize_beats = 0.3f;
       },
       "invalid numerical value for `quantizeBeats`: must be off or a supported beat subdivision"},
      {"tempo ratio", [](EngineTelemetry& t) { t.decks[2].tempo_ratio = kInf; },
       "invalid numerical value for `tempoRatio`: must be finite"},
      {"dBFS NaN",
       [](EngineTelemetry& t) {
         t.decks[0].pre_fader_peak = dbfs::Pair{kNaN, -1.0f};
         // Setting the matching bit aims the case at the NaN rather than at a field whose bit is
         // missing.
         t.valid_mask = 1;
       },
       "invalid numerical value for `preFaderPeak`: must be finite or negative infinity (silence)"},
      {"trim gain without its bit",
       [](EngineTelemetry& t) { t.decks[2].trim_gain = 1.0f; },
       "invalid numerical value for `validMask`: deck fields present do not match the validity mask"},
      {"master meter", [](EngineTelemetry& t) { t.true_peak_db = kNaN; },
       "invalid numerical value for `masterMeter`: LUFS and truePeakDb must be finite"},
      {"crossfader", [](EngineTelemetry& t) { t.crossfader = -0.1f; },
       "invalid numerical value for `crossfader`: must be finite in [0.0, 1.0]"},
      {"undefined bit", [](EngineTelemetry& t) { t.valid_mask = 1ull << 20; },
       "invalid numerical value for `validMask`: contains bits this schema version does not define"},
      {"master presence", [](EngineTelemetry& t) { t.master_bpm = 120.0; },
       "invalid numerical value for `validMask`: master fields present do not match the validity mask"},
      {"level not finite",
       [](EngineTelemetry& t) {
         t.booth_level = LevelPair{0.1f, kNaN};
         t.valid_mask = 1ull << 36;
       },
       "invalid numerical value for `boothLevel`: must be finite"},
      {"vu is not checked", [](EngineTelemetry& t) { t.master_vu_left = kNaN; }, ""},
  };
  for (const auto& c : cases) {
    EngineTelemetry t;
    c.change(t);
    const auto err = t.validate();
    EXPECT_EQ(err ? err->to_string() : std::string(), c.message) << c.name;
  }
}

TEST(TelemetryDocument, WritingUsesMinusInfForSilenceAndFailsOnNaNMeters) {
  EngineTelemetry t;
  // A NaN VU level is written as null and the document survives, while the infinite dBFS value
  // further down makes the whole write fail.
  t.master_vu_left = kNaN;
  t.decks[0].pre_fader_peak = dbfs::Pair{-kInf, -3.5f};
  const std::string text = json_of(t);
  EXPECT_NE(text.find(R"("preFaderPeak":["-inf",-3.5])"), std::string::npos);
  EXPECT_NE(text.find(R"("masterVuLeft":null)"), std::string::npos);

  t.decks[3].post_fader_rms = dbfs::Pair{-1.0f, kInf};
  auto failed = t.to_json();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "dBFS must be finite or -inf");
}

TEST(TelemetryDocument, KeysAppearInRecordOrder) {
  const std::string text = json_of(EngineTelemetry::empty());
  // ordered_json keeps the order of the text; plain json would sort the keys and hide a wrong
  // order.
  const auto doc = nlohmann::ordered_json::parse(text);
  std::vector<std::string> top;
  for (const auto& [k, v] : doc.items()) top.push_back(k);
  ASSERT_EQ(top.size(), 19u);
  EXPECT_EQ(top.front(), "sequence");
  EXPECT_EQ(top[1], "decks");
  EXPECT_EQ(top[17], "masterBpm");
  EXPECT_EQ(top.back(), "validMask");
  std::vector<std::string> deck;
  for (const auto& [k, v] : doc["decks"][0].items()) deck.push_back(k);
  ASSERT_EQ(deck.size(), 38u);
  EXPECT_EQ(deck[0], "deck");
  EXPECT_EQ(deck[1], "isLoaded");
  EXPECT_EQ(deck[2], "isPlaying");
  EXPECT_EQ(deck[36], "emergencyLoop");
  EXPECT_EQ(deck[37], "transportPending");
}

}  // namespace
}  // namespace kavrel::contracts
