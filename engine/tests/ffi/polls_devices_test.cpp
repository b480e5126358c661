// The JSON command entry, telemetry and spectrum polls, device listing and feature availability.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "engine_fixture.h"
#include "take_text.h"
#include "contracts/gain_law.h"
#include "core/telemetry.h"
#include "ffi/availability_view.h"
#include "io/audio_writers.h"
#include "../support/temp_dir.h"

namespace {

TEST(CommandEntry, StatusCodes) {
  EngineFixture e;
  EXPECT_EQ(kavrel_engine_push_command_json(nullptr, "{}"), -1);
  EXPECT_EQ(kavrel_engine_push_command_json(e.h, nullptr), -1);
  EXPECT_EQ(kavrel_engine_push_command_json(e.h, "{}"), -4);
  EXPECT_EQ(kavrel_engine_push_command_json(e.h, "{\"type\":\"set_crossfader\",\"position\":\"\xff\"}"), -4);
  EXPECT_EQ(kavrel_engine_push_command_json(e.h, "not json"), -4);
  EXPECT_EQ(kavrel_engine_push_command_json(e.h, R"({"type":"set_crossfader","position":0.25})"), 0);
  EXPECT_EQ(e.graph().crossfader_position, 0.25f);
}

// A full queue is told by the push result, not by the words of an error: a load whose path
// holds "full" is an engine error like any other.
TEST(CommandEntry, FullRingIsTypedNotGuessedFromText) {
  EngineFixture e;
  EXPECT_EQ(kavrel_engine_push_command_json(
                e.h, R"({"type":"load_track","deck":"a","track_id":"t","uri":"/music/full/a.flac"})"),
            -5);
  e.hold_graph();
  e.fill_ring();
  EXPECT_EQ(kavrel_engine_push_command_json(e.h, R"({"type":"set_crossfader","position":0.25})"), -3);
  e.release_graph();
}

TEST(TelemetryPolls, FramesSpectrumAndDeckReaders) {
  EngineFixture e;
  std::array<std::uint8_t, 1080> a{}, b{};
  EXPECT_EQ(kavrel_engine_poll_telemetry(nullptr, a.data()), -1);
  EXPECT_EQ(kavrel_engine_poll_telemetry(e.h, nullptr), -1);
  ASSERT_EQ(kavrel_engine_poll_telemetry(e.h, a.data()), 0);
  ASSERT_EQ(kavrel_engine_poll_telemetry(e.h, b.data()), 0);
  std::uint64_t seq_a = 0, seq_b = 0;
  std::memcpy(&seq_a, a.data(), 8);
  std::memcpy(&seq_b, b.data(), 8);
  EXPECT_EQ(seq_a, seq_b);  // no block rendered in between

  EXPECT_EQ(kavrel_engine_poll_telemetry_json(nullptr), nullptr);
  const auto doc = nlohmann::json::parse(take(kavrel_engine_poll_telemetry_json(e.h)));
  EXPECT_TRUE(doc.is_object());
  EXPECT_TRUE(doc.contains("decks")) << doc.dump();

  std::array<float, 31> bands{};
  bands.fill(1.0f);
  EXPECT_EQ(kavrel_engine_poll_spectrum(nullptr, bands.data()), -1);
  EXPECT_EQ(kavrel_engine_poll_spectrum(e.h, nullptr), -1);
  EXPECT_EQ(kavrel_engine_poll_spectrum(e.h, bands.data()), 0);

  e.h->engine->telemetry().set_deck_side(3, 4.5, 7.25, 9);
  EXPECT_EQ(kavrel_engine_deck_shadow_playhead_s(e.h, 3), 4.5);
  EXPECT_EQ(kavrel_engine_deck_playback_elapsed_s(e.h, 3), 7.25);
  EXPECT_EQ(kavrel_engine_deck_pre_trigger_fired_count(e.h, 3), 9u);
  EXPECT_EQ(kavrel_engine_deck_shadow_playhead_s(e.h, 4), 0.0);
  EXPECT_EQ(kavrel_engine_deck_playback_elapsed_s(nullptr, 0), 0.0);
  EXPECT_EQ(kavrel_engine_deck_pre_trigger_fired_count(e.h, 4), 0u);
}

// The room mix is what the render thread applied: per deck the fader through its curve times the
// crossfader's gain for the deck's side (reverse, contour and cut-in as set; thru 1), and the
// crossfader as set. A command still in the ring shows from the block that drains it. The side
// gain export answers the same law at any position.
TEST(RoomMix, ReportsEachDecksGainAsTheBlockApplied) {
  EngineFixture e;
  KavrelRoomMix m{};
  EXPECT_EQ(kavrel_engine_poll_room_mix(nullptr, &m), -1);
  EXPECT_EQ(kavrel_engine_poll_room_mix(e.h, nullptr), -1);
  ASSERT_EQ(kavrel_engine_poll_room_mix(e.h, &m), 0);
  EXPECT_EQ(m.sequence, 0u);  // no block yet

  struct Case {
    const char* what;
    float contour, cut_in, x;
    bool reverse;
    std::uint8_t side_b;  // deck 1's side
    float fader;
    std::uint8_t curve;
    float b;  // deck 1's crossfader gain
  };
  const Case cases[] = {
      {"contour 1, no cut-in, 0.02: B at -6 dB", 1, 0, 0.02f, false, 2, 1, 0, 0.5f},
      {"cut-in 0.1 at 0.08: B shut", 0, 0.1f, 0.08f, false, 2, 1, 0, 0},
      {"cut-in 0.1 at 0.12, contour 1", 1, 0.1f, 0.12f, false, 2, 1, 0, 0.5f},
      {"reverse at 0.25: B as at 0.75", 0, 0, 0.25f, true, 2, 1, 0, 0.9239f},
      {"thru at 0: 1", 0, 0, 0, false, 1, 1, 0, 1},
      {"fader curve cut at 0.02", 0, 0, 1, false, 2, 0.02f, 2, 1},
      {"fader curve square at 0.5", 0, 0, 1, false, 2, 0.5f, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(kavrel_engine_set_crossfader_contour(e.h, c.contour), 0);
    ASSERT_EQ(kavrel_engine_set_crossfader_cut_in(e.h, c.cut_in), 0);
    ASSERT_EQ(kavrel_engine_set_crossfader_reverse(e.h, c.reverse ? 1 : 0), 0);
    ASSERT_EQ(kavrel_engine_set_crossfader_assign(e.h, 1, c.side_b), 0);
    ASSERT_EQ(kavrel_engine_set_fader_curve(e.h, 1, c.curve), 0);
    ASSERT_EQ(kavrel_engine_set_channel_fader(e.h, 1, c.fader), 0);
    ASSERT_EQ(kavrel_engine_set_crossfader(e.h, c.x), 0);
    e.render_block();
    ASSERT_EQ(kavrel_engine_poll_room_mix(e.h, &m), 0);
    std::array<std::uint8_t, 1080> frame{};
    ASSERT_EQ(kavrel_engine_poll_telemetry(e.h, frame.data()), 0);
    std::uint64_t seq = 0;
    std::memcpy(&seq, frame.data(), 8);
    EXPECT_EQ(m.sequence, seq);
    EXPECT_EQ(m.crossfader, c.x);
    EXPECT_EQ(m.contour, c.contour);
    EXPECT_EQ(m.cut_in, c.cut_in);
    EXPECT_EQ(m.reverse, c.reverse ? 1 : 0);
    const KavrelRoomMixDeck& b = m.decks[1];
    EXPECT_EQ(b.assign, c.side_b);
    EXPECT_EQ(b.channel_fader, c.fader);
    EXPECT_EQ(b.fader_curve, c.curve);
    EXPECT_NEAR(b.crossfader_gain, c.b, 1e-4f);
    EXPECT_EQ(b.crossfader_gain, e.deck(1).crossfader_gain);
    const float fader = c.curve == 2 ? 0.4f : c.curve == 3 ? c.fader * c.fader : c.fader;
    EXPECT_NEAR(b.fader_gain, fader, 1e-6f);
    EXPECT_EQ(b.master_gain, b.fader_gain * b.crossfader_gain);
    // Deck 0 on side a at the same moment.
    const float x = c.reverse ? 1 - c.x : c.x;
    EXPECT_EQ(m.decks[0].crossfader_gain, kavrel::contracts::crossfader_gains(x, c.contour, c.cut_in).first);
    // The same law at the applied position and elsewhere.
    EXPECT_EQ(kavrel_engine_room_mix_side_gain(&m, 1, c.x), b.crossfader_gain);
    for (float at : {0.0f, 0.05f, 0.5f, 0.95f, 1.0f}) {
      const auto [ga, gb] = kavrel::contracts::crossfader_gains(c.reverse ? 1 - at : at, c.contour, c.cut_in);
      EXPECT_EQ(kavrel_engine_room_mix_side_gain(&m, 0, at), ga) << at;
      EXPECT_EQ(kavrel_engine_room_mix_side_gain(&m, 1, at), c.side_b == 1 ? 1.0f : gb) << at;
    }
  }
  EXPECT_EQ(kavrel_engine_room_mix_side_gain(nullptr, 0, 0.5f), -1.0f);
  EXPECT_EQ(kavrel_engine_room_mix_side_gain(&m, 4, 0.5f), -1.0f);
  EXPECT_EQ(kavrel_engine_room_mix_side_gain(&m, 0, std::nanf("")), -1.0f);
  EXPECT_EQ(kavrel_engine_room_mix_side_gain(&m, 0, -3.0f), kavrel_engine_room_mix_side_gain(&m, 0, 0.0f));

  // A move the render thread has not drained yet is not in the report; the next block has it.
  const std::uint64_t before = m.sequence;
  e.hold_graph();
  ASSERT_EQ(kavrel_engine_set_channel_fader(e.h, 1, 0.0f), 0);
  e.release_graph();
  ASSERT_EQ(kavrel_engine_poll_room_mix(e.h, &m), 0);
  EXPECT_EQ(m.sequence, before);
  EXPECT_GT(m.decks[1].master_gain, 0.0f);
  e.render_block();
  ASSERT_EQ(kavrel_engine_poll_room_mix(e.h, &m), 0);
  EXPECT_EQ(m.sequence, before + 1);
  EXPECT_EQ(m.decks[1].master_gain, 0.0f);
}

// Every poll, 10 ms apart, for `ms` milliseconds and at least `min_polls` of them (a busy machine
// runs fewer in the time), answers the empty frame stamped with the watchdog state of the moment;
// answers how many polls answered it before the first that did not.
int expect_only_empty_frames(KavrelEngineHandle* h, int ms, int min_polls) {
  const auto empty = kavrel::engine::pack_telemetry(kavrel::engine::FfiEngineTelemetry::empty());
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int polls = 0;
  while (std::chrono::steady_clock::now() < until || polls < min_polls) {
    const std::uint8_t before = kavrel_engine_watchdog_state(h);
    std::array<std::uint8_t, 1080> frame{};
    EXPECT_EQ(kavrel_engine_poll_telemetry(h, frame.data()), 0);
    const std::uint8_t after = kavrel_engine_watchdog_state(h);
    EXPECT_TRUE(frame[1021] == before || frame[1021] == after) << int(frame[1021]);
    frame[1021] = empty[1021];
    EXPECT_EQ(frame, empty) << "poll " << polls;
    if (frame != empty) break;
    ++polls;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return polls;
}

// The simulated back end never renders: loads, plays and mixer moves change no frame, stopped or
// started, and every poll answers the empty frame stamped with the watchdog state.
TEST(TelemetryPolls, ASimulatedEngineAnswersOnlyTheEmptyFrame) {
  EngineFixture e;
  kavrel::test_support::TempDir dir("kavrel-sim-telemetry");
  const std::string wav = (dir.path / "tone.wav").string();
  std::vector<float> tone(44100);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(0.0627f * i);
  ASSERT_TRUE(kavrel::engine::io::write_wav_16_or_24(wav, 44100, tone, tone, 16).ok());

  ASSERT_EQ(kavrel_engine_load_track(e.h, 0, "a", wav.c_str()), 0);
  ASSERT_EQ(kavrel_engine_load_track_async(e.h, 1, "b", wav.c_str(), 124.0, "8A", 0.0), 0);
  for (const char* command : {R"({"type":"play_pause","deck":"a","playing":true})",
                              R"({"type":"set_crossfader","position":0.1})",
                              R"({"type":"seek","deck":"a","position_s":0.5})"})
    EXPECT_EQ(kavrel_engine_push_command_json(e.h, command), 0) << command;
  EXPECT_EQ(kavrel_engine_set_crossfader(e.h, 0.2f), 0);

  EXPECT_GE(expect_only_empty_frames(e.h, 1200, 50), 50);
  EXPECT_EQ(e.h->engine->telemetry().published(), 0u);
  const auto doc = nlohmann::json::parse(take(kavrel_engine_poll_telemetry_json(e.h)));
  EXPECT_EQ(doc["sequence"], 0) << doc.dump();
  EXPECT_EQ(doc["watchdogState"], "stopped") << doc.dump();
  EXPECT_EQ(doc["decks"][0]["isPlaying"], false) << doc.dump();
  // The graph took every command all the same.
  EXPECT_TRUE(e.deck(0).has_track);
  EXPECT_TRUE(e.deck(0).playing);
  EXPECT_TRUE(e.deck(1).has_track);
  EXPECT_EQ(e.graph().crossfader_position, 0.2f);

  // A started simulated stream renders nothing either.
  ASSERT_EQ(kavrel_engine_start(e.h), 0);
  EXPECT_GE(expect_only_empty_frames(e.h, 300, 10), 10);
  EXPECT_EQ(kavrel_engine_stop(e.h), 0);
  EXPECT_EQ(e.h->engine->telemetry().published(), 0u);
}

TEST(DeviceExports, ListingCarriesTheDescriptorAndCapabilities) {
  EngineFixture e;
  EXPECT_EQ(kavrel_engine_list_audio_devices_json(nullptr), nullptr);
  const auto list = nlohmann::json::parse(take(kavrel_engine_list_audio_devices_json(e.h)));
  ASSERT_TRUE(list.is_array());
  ASSERT_FALSE(list.empty());
  for (const auto& d : list) {
    EXPECT_TRUE(d.contains("id") && d.contains("driver") && d.contains("supportedSampleRates")) << d.dump();
    EXPECT_FALSE(d.contains("stream")) << "no stream is open";
  }
  // Listing while the stream runs takes the back end's lock without upsetting the stream.
  ASSERT_EQ(kavrel_engine_start(e.h), 0);
  EXPECT_EQ(nlohmann::json::parse(take(kavrel_engine_list_audio_devices_json(e.h))).size(), list.size());
  EXPECT_EQ(kavrel_engine_watchdog_state(e.h) <= 1, true);
}

TEST(FeatureAvailability, PublicViewKeysAndCompiledFlag) {
  namespace av = kavrel::contracts::availability;
  av::Registry reg;
  reg.schema = 1;
  av::FeatureAvailability plain;
  plain.id = "x";
  plain.owner_card = "C-1";
  plain.reason = "r";
  plain.grant_ref = "secret-ref";
  plain.state = av::FeatureState::Available;
  av::FeatureAvailability gated = plain;
  gated.id = "y";
  gated.build_features = {"asio"};
  reg.features = {plain, gated};
  EXPECT_EQ(kavrel::engine::ffi::feature_availability_json(reg),
            R"({"features":[{"compiled":true,"id":"x","ownerCard":"C-1","reason":"r","state":"available"},)"
            R"({"compiled":false,"id":"y","ownerCard":"C-1","reason":"r","state":"available"}],"schema":1})");

  const auto doc = nlohmann::json::parse(take(kavrel_engine_feature_availability_json()));
  EXPECT_EQ(doc["schema"], 1);
  EXPECT_FALSE(doc["features"].empty());
}

// Every function the public header declares is exported by the shared library, and the library
// exports nothing the header does not declare.
TEST(PublicHeader, MatchesTheExportedSymbols) {
  std::ifstream header(KAVREL_TEST_SOURCE_DIR "/../../include/kavrel/engine.h");
  ASSERT_TRUE(header.good());
  std::stringstream text;
  text << header.rdbuf();
  std::set<std::string> declared;
  const std::string h = text.str();
  const std::regex decl(R"((kavrel_engine_[a-z0-9_]+)\s*\()");
  for (auto it = std::sregex_iterator(h.begin(), h.end(), decl); it != std::sregex_iterator(); ++it)
    declared.insert((*it)[1]);
  for (const char* extra : {"/../../include/kavrel/crate_db.h", "/../../include/kavrel/club_usb.h"}) {
    std::ifstream f(std::string(KAVREL_TEST_SOURCE_DIR) + extra);
    std::stringstream t;
    t << f.rdbuf();
    const std::string s = t.str();
    for (auto it = std::sregex_iterator(s.begin(), s.end(), decl); it != std::sregex_iterator(); ++it)
      declared.insert((*it)[1]);
  }

  const std::string cmd = "nm -D --defined-only " KAVREL_BIN_DIR "/lib/libkavrel_engine.so";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[512];
  const std::regex sym(R"( T (kavrel_engine_[a-z0-9_]+))");
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::cmatch m;
    if (std::regex_search(line, m, sym)) exported.insert(m[1]);
  }
  ASSERT_EQ(pclose(pipe), 0);
  for (const auto& name : declared) EXPECT_TRUE(exported.count(name)) << name << " is declared but not exported";
  for (const auto& name : exported) EXPECT_TRUE(declared.count(name)) << name << " is exported but not declared";
}

}  // namespace
