// Device open, selection, channel map and status exports; scratch gestures and captures; the loop
// capture into a sampler pad; failed queued loads in the JSON documents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "io/audio_writers.h"
#include "take_text.h"

namespace {

constexpr const char* kNoInputs = R"("input":[null,null,null,null,null,null,null,null])";

std::string map_json(const std::string& master, const std::string& cue) {
  return R"({"master":)" + master + R"(,"cue":)" + cue + R"(,"booth":null,"splitMono":false,)" + kNoInputs + "}";
}

TEST(DeviceExports, OpenRequestIsReadStrictlyThenRangeChecked) {
  EngineFixture e;
  const std::string ok = R"({"deviceId":null,"sampleRate":48000,"bufferFrames":256,"shareMode":"shared"})";
  EXPECT_EQ(kavrel_engine_open_audio_device_json(nullptr, ok.c_str()), -1);
  EXPECT_EQ(kavrel_engine_open_audio_device_json(e.h, nullptr), -1);
  EXPECT_EQ(kavrel_engine_open_audio_device_json(e.h, "\xC3"), -2);
  struct Case {
    const char* request;
    int32_t want;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"sampleRate":48000,"bufferFrames":256})", -4},  // no shareMode
           {R"({"sampleRate":48000,"bufferFrames":256,"shareMode":"shared","x":1})", -4},
           {R"({"sampleRate":48000,"sampleRate":48000,"bufferFrames":256,"shareMode":"shared"})", -4},
           {R"({"sampleRate":4000,"bufferFrames":256,"shareMode":"shared"})", -2},
           {R"({"deviceId":"  ","sampleRate":48000,"bufferFrames":256,"shareMode":"shared"})", -2},
           {R"({"deviceId":"gone","sampleRate":48000,"bufferFrames":256,"shareMode":"shared"})", -5},
           {R"({"sampleRate":48000,"bufferFrames":256,"shareMode":"exclusive"})", -5},
           {R"({"deviceId":null,"sampleRate":44100,"bufferFrames":128,"shareMode":"shared"})", 0},
       }) {
    EXPECT_EQ(kavrel_engine_open_audio_device_json(e.h, c.request), c.want) << c.request;
  }
  // The last request opened the default output with its rate and size.
  double rate = 0;
  uint32_t frames = 0;
  ASSERT_TRUE(e.h->engine->with_backend_cell([&](kavrel::engine::BackendCell& cell) {
    rate = cell.requested_sample_rate;
    frames = cell.requested_buffer_frames;
  }));
  EXPECT_EQ(rate, 44100.0);
  EXPECT_EQ(frames, 128u);
  EXPECT_EQ(int(kavrel_engine_watchdog_state(e.h)), 1);
}

TEST(DeviceExports, SelectAndChannelMapAnswerTheirCodes) {
  EngineFixture e;
  EXPECT_EQ(kavrel_engine_select_output_device(nullptr, "x"), -1);
  EXPECT_EQ(kavrel_engine_select_output_device(e.h, nullptr), -1);
  EXPECT_EQ(kavrel_engine_select_output_device(e.h, "\xFF"), -2);
  EXPECT_EQ(kavrel_engine_select_output_device(e.h, "no such device"), -5);
  // While stopped the choice waits for the next start.
  EXPECT_EQ(kavrel_engine_select_output_device(e.h, "sim-builtin-out"), 0);
  ASSERT_EQ(kavrel_engine_start(e.h), 0);
  const auto status = nlohmann::json::parse(take(kavrel_engine_audio_status_json(e.h)));
  EXPECT_EQ(status["selection"], "pinned");
  EXPECT_EQ(status["deviceId"], "sim-builtin-out");
  // The same selection through the JSON command entry.
  EXPECT_EQ(kavrel_engine_push_command_json(e.h, R"({"type":"select_output_device","device_id":"nope"})"), -5);
  EXPECT_EQ(kavrel_engine_push_command_json(e.h, R"({"type":"select_output_device","device_id":"sim-builtin-out"})"),
            0);

  EXPECT_EQ(kavrel_engine_set_audio_channel_map_json(nullptr, "{}"), -1);
  EXPECT_EQ(kavrel_engine_set_audio_channel_map_json(e.h, "\xFF"), -2);
  EXPECT_EQ(kavrel_engine_set_audio_channel_map_json(e.h, "{"), -4);
  EXPECT_EQ(kavrel_engine_set_audio_channel_map_json(e.h, R"({"master":[0,1]})"), -4);
  // Well formed, but the stereo device has no channels 2/3, and pairs must not overlap.
  EXPECT_EQ(kavrel_engine_set_audio_channel_map_json(e.h, map_json("[2,3]", "null").c_str()), -2);
  EXPECT_EQ(kavrel_engine_set_audio_channel_map_json(e.h, map_json("[0,1]", "[0,1]").c_str()), -2);
  EXPECT_EQ(kavrel_engine_set_audio_channel_map_json(e.h, map_json("[1,0]", "null").c_str()), 0);
  // Stored for the device (the simulated stream never renders, so the graph takes it later).
  ASSERT_TRUE(e.h->engine->with_backend_cell([&](kavrel::engine::BackendCell& cell) {
    ASSERT_EQ(cell.channel_maps.count("sim-builtin-out"), 1u);
    EXPECT_EQ(cell.channel_maps["sim-builtin-out"][33], 1);  // master left on device channel 1
  }));
}

TEST(DeviceExports, StatusDocumentKeysInOrder) {
  EngineFixture e;
  EXPECT_EQ(kavrel_engine_audio_status_json(nullptr), nullptr);
  const std::string text = take(kavrel_engine_audio_status_json(e.h));
  EXPECT_EQ(text.rfind(R"({"state":"stopped","supervisorAlive":false,"deviceId":null,"selection":"auto",)", 0), 0u)
      << text;
  EXPECT_NE(text.find(R"("reapOverflows":0,"loadFailures":[null,null,null,null],"loadsInProgress":[false,false,false,false]})"),
            std::string::npos)
      << text;
}

class DeckAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kavrel-ffi-deck-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    wav_ = (dir_ / "tone.wav").string();
    std::vector<float> tone(44100 * 2);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(0.0627f * static_cast<float>(i));
    ASSERT_TRUE(kavrel::engine::io::write_wav_16_or_24(wav_, 44100, tone, tone, 16).ok());
    junk_ = (dir_ / "junk.wav").string();
    std::ofstream(junk_) << "not audio at all";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  std::string wav_, junk_;
};

TEST_F(DeckAudio, FailedQueuedLoadIsReportedUntilTheNextRequest) {
  EngineFixture e;
  ASSERT_EQ(kavrel_engine_load_track_async(e.h, 2, "junk", junk_.c_str(), NAN, nullptr, NAN), 0);
  nlohmann::json failures;
  for (int i = 0; i < 500; ++i) {
    failures = nlohmann::json::parse(take(kavrel_engine_poll_telemetry_json(e.h)))["loadFailures"];
    if (!failures[2].is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(failures[2].is_string()) << failures.dump();
  EXPECT_TRUE(failures[0].is_null() && failures[1].is_null() && failures[3].is_null());
  const auto status = [&] { return nlohmann::json::parse(take(kavrel_engine_audio_status_json(e.h))); };
  EXPECT_TRUE(status()["loadFailures"][2].is_string());
  EXPECT_EQ(status()["loadsInProgress"], nlohmann::json::parse("[false,false,false,false]"));
  // A later request for the deck clears it once a poll commits its track. The load is in progress
  // from the request until a poll puts the decoded track on the deck (the status document commits
  // nothing).
  ASSERT_EQ(kavrel_engine_load_track_async(e.h, 2, "good", wav_.c_str(), 120.0, "8A", 0.0), 0);
  EXPECT_EQ(status()["loadsInProgress"], nlohmann::json::parse("[false,false,true,false]"));
  for (int i = 0; i < 500 && !e.h->engine->loader().idle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(e.h->engine->loader().idle());
  EXPECT_TRUE(status()["loadsInProgress"][2].get<bool>());
  std::array<std::uint8_t, 1080> frame{};
  bool arrived = false;
  for (int i = 0; i < 500 && !arrived; ++i) {
    ASSERT_EQ(kavrel_engine_poll_telemetry(e.h, frame.data()), 0);
    const auto& noted = e.h->engine->noted_track(2);
    arrived = noted.has_value() && noted->first == "good" && e.deck(2).has_track;
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(arrived);
  const nlohmann::json after = nlohmann::json::parse(take(kavrel_engine_poll_telemetry_json(e.h)));
  EXPECT_TRUE(after["loadFailures"][2].is_null());
  EXPECT_EQ(after["loadsInProgress"], nlohmann::json::parse("[false,false,false,false]"));
  // An unload ends the deck's load in progress.
  ASSERT_EQ(kavrel_engine_load_track_async(e.h, 2, "again", wav_.c_str(), 120.0, "8A", 0.0), 0);
  ASSERT_EQ(kavrel_engine_unload_deck(e.h, 2), 0);
  EXPECT_FALSE(status()["loadsInProgress"][2].get<bool>());
}

TEST_F(DeckAudio, ScratchGesturesAndCaptures) {
  EngineFixture e;
  EXPECT_EQ(kavrel_engine_scratch_gesture(nullptr, 9, false, false, NAN, 0), -1);
  EXPECT_EQ(kavrel_engine_scratch_gesture(e.h, 4, false, false, 0, 1), -2);
  EXPECT_EQ(kavrel_engine_scratch_gesture(e.h, 0, false, false, 0, INFINITY), -2);
  // A full gesture ring drops gestures without an error.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(kavrel_engine_scratch_gesture(e.h, 0, true, true, 0.1, 5.0), 0);

  EXPECT_EQ(kavrel_engine_scratch_capture_deck_json(nullptr, 0), nullptr);
  EXPECT_EQ(take(kavrel_engine_scratch_capture_deck_json(e.h, 5)), R"({"error":"invalid deck id","ok":false})");
  EXPECT_EQ(take(kavrel_engine_scratch_capture_deck_json(e.h, 1)),
            R"({"error":"no loaded audio cached for deck","ok":false})");
  ASSERT_EQ(kavrel_engine_load_track(e.h, 1, "t", wav_.c_str()), 0);
  const auto first = nlohmann::json::parse(take(kavrel_engine_scratch_capture_deck_json(e.h, 1)));
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(first["revision"], 1);
  ASSERT_EQ(first["waveform"].size(), 128u);
  EXPECT_GT(first["waveform"][64].get<double>(), 0.3);  // the tone is loud throughout
  const auto second = nlohmann::json::parse(take(kavrel_engine_scratch_capture_deck_json(e.h, 1)));
  EXPECT_EQ(second["revision"], 2);
}

TEST_F(DeckAudio, LoopCaptureIntoASamplerPad) {
  EngineFixture e;
  EXPECT_EQ(kavrel_engine_transport(e.h, 0, 43, 64, 4), -2);
  EXPECT_EQ(kavrel_engine_transport(e.h, 0, 43, 3, 0.2), -2);
  EXPECT_EQ(kavrel_engine_transport(e.h, 0, 43, 3, 4), -5);  // nothing loaded
  ASSERT_EQ(kavrel_engine_load_track_with_meta(e.h, 0, "t", wav_.c_str(), 120.0, nullptr, 0.0), 0);
  EXPECT_EQ(kavrel_engine_transport(e.h, 0, 43, 3, 1), 0);  // one beat at 120 BPM from the playhead
  EXPECT_EQ(kavrel_engine_trigger_sampler(e.h, 3, 1.0f), 0);
}

}  // namespace
