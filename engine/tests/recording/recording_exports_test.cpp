// The recorder's C exports on a simulated engine: argument checks and codes, the status record
// before, during and after a take, the result JSON with "state" and "startError", and the two
// capture exports when nothing was captured.
#include <nlohmann/json.hpp>

#include <thread>

#include "kavrel/engine.h"
#include "recording_fixture.h"

namespace kavrel::recording_test {
namespace recording_exports_test {
namespace {

// Drives the recorder's C functions through one simulated engine per test, created at 48 kHz with
// 512-frame blocks and destroyed when the test ends. Calls are judged by their return code, then
// by poll() for the status record or result() for the JSON. The engine keeps state between calls,
// so order matters: a refused start leaves its reason for the next result(), and the take that
// does start must be stopped and polled to its end before the closing checks. Both tests declare
// TempDir first, so the engine is destroyed before it.
struct Engine {
  KavrelEngineHandle* h = kavrel_engine_create_simulated(48000, 512);
  ~Engine() { kavrel_engine_destroy(h); }
  nlohmann::json result() {
    char* text = kavrel_engine_recording_result_json(h);
    EXPECT_NE(text, nullptr);
    // A null text has already failed the check above; parsing "null" in its place lets the test go
    // on instead of reading through a null pointer.
    auto j = nlohmann::json::parse(text ? text : "null");
    kavrel_engine_free_string(text);
    return j;
  }
  FfiRecordingStatus poll() {
    FfiRecordingStatus st{};
    EXPECT_EQ(kavrel_engine_recording_poll(h, &st), 0);
    return st;
  }
};

// Takes ownership of the string an export returned: the JSON value holds its own copies, so the
// text is freed before returning.
nlohmann::json take_json(char* text) {
  EXPECT_NE(text, nullptr);
  auto j = nlohmann::json::parse(text ? text : "null");
  kavrel_engine_free_string(text);
  return j;
}

TEST(RecordingExports, StartArgumentsAndCodes) {
  TempDir dir;
  Engine e;
  const std::string wav = (dir.path / "a.wav").string();
  const FfiRecordingStatus idle = e.poll();
  EXPECT_EQ(idle.state, 0);
  // 0 already means WAV in the calls below, so an idle recorder reports 255 for its format.
  EXPECT_EQ(idle.format, 255);
  EXPECT_EQ(idle.frames + idle.bytes + idle.sample_rate, 0u);

  // Bad arguments with the code each must give: -2 for an unacceptable value, -1 for a null path.
  struct Case {
    const char* path;
    std::uint8_t format, depth;
    std::uint32_t kbps;
    std::int32_t code;
  } cases[] = {
      {wav.c_str(), 0, 8, 0, -2},         // bit depth 8 is not a choice
      {wav.c_str(), 0, 40, 0, -2},
      {wav.c_str(), 3, 16, 0, -2},
      {"/tmp/x.flac", 0, 16, 0, -2},      // extension of another format
      {"/tmp/x.mp3", 1, 0, 128, -2},      // bit rate
      {"/tmp/x.flac", 2, 32, 0, -2},      // float FLAC
      {"\xff\xfe.wav", 0, 16, 0, -2},
      {nullptr, 0, 16, 0, -1},
  };
  // Every row has to be refused; a take begun here would turn the later starts into "already in
  // progress".
  for (const Case& c : cases) EXPECT_EQ(kavrel_engine_recording_start(e.h, c.path, c.format, c.depth, c.kbps), c.code);
  EXPECT_EQ(kavrel_engine_recording_start(nullptr, wav.c_str(), 0, 16, 0), -1);
  EXPECT_EQ(kavrel_engine_start_recording(e.h, wav.c_str(), 3), -2);
  EXPECT_EQ(kavrel_engine_start_recording(nullptr, wav.c_str(), 0), -1);

  // An empty path is the recorder's refusal, kept as "startError".
  EXPECT_EQ(kavrel_engine_start_recording(e.h, "", 0), -5);
  nlohmann::json j = e.result();
  EXPECT_EQ(j["state"], "idle");
  EXPECT_EQ(j["startError"], "recording output_path cannot be empty");

  // A refusal that mentions "full" is still a refusal (-5), not a full queue (-3).
  const std::string full_dir = (dir.path / "full").string();
  fs::create_directories(full_dir);
  // "blocker" is a regular file, so no folder can be created at that path and the start below must
  // fail.
  put_file(dir.path / "blocker", "x");
  EXPECT_EQ(kavrel_engine_start_recording(e.h, (dir.path / "blocker" / "full.wav").c_str(), 0), -5);
  // rfind from position 0 tests for a prefix only; the text after it is not compared.
  EXPECT_EQ(e.result()["startError"].get<std::string>().rfind("create recording folder failed: ", 0), 0u);

  // MP3 with the defaults: 320 kbps.
  const std::string mp3 = (dir.path / "set.mp3").string();
  // Depth 0 and bit rate 0 ask for the defaults: the status then shows 320 kbps and leaves the
  // depth at 0.
  ASSERT_EQ(kavrel_engine_recording_start(e.h, mp3.c_str(), 1, 0, 0), 0);
  FfiRecordingStatus st = e.poll();
  EXPECT_EQ(st.state, 1);
  EXPECT_EQ(st.format, 1);
  EXPECT_EQ(st.bit_depth, 0);
  EXPECT_EQ(st.mp3_bitrate_kbps, 320u);
  j = e.result();
  EXPECT_EQ(j["state"], "recording");
  // The start that succeeded has cleared the reason left by the refused one.
  EXPECT_TRUE(j["startError"].is_null());
  EXPECT_EQ(j["path"], mp3);
  // These arguments are valid, so the refusal is -5 for the running take, not -2.
  EXPECT_EQ(kavrel_engine_recording_start(e.h, wav.c_str(), 0, 16, 0), -5);
  EXPECT_EQ(e.result()["startError"], "a recording is already in progress");

  EXPECT_EQ(kavrel_engine_stop_recording(e.h), 0);
  // Stopping again is no error, whether or not the first stop has finished its work.
  EXPECT_EQ(kavrel_engine_stop_recording(e.h), 0);
  EXPECT_EQ(kavrel_engine_stop_recording(nullptr), -1);
  // The stop returns before the take is necessarily finished, so this waits through up to 5000
  // sleeps of 1 ms. Running out of turns is not reported here; the state check below catches it.
  for (int i = 0; i < 5000 && e.poll().state < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  st = e.poll();
  EXPECT_EQ(st.state, 3);  // done, with nothing captured
  EXPECT_EQ(st.has_error, 0);
  j = e.result();
  EXPECT_EQ(j["state"], "done");
  EXPECT_EQ(j["warnings"], nlohmann::json::array({"no audio was captured, so no file was kept"}));
  EXPECT_TRUE(j.contains("tracks") && j.contains("cuePath"));
  EXPECT_EQ(kavrel_engine_recording_poll(e.h, nullptr), -1);
  EXPECT_EQ(kavrel_engine_recording_result_json(nullptr), nullptr);
}

TEST(RecordingExports, DeckTitlesAndCaptures) {
  TempDir dir;
  Engine e;
  // Decks count from 0, so 4 is the first index past the four decks.
  EXPECT_EQ(kavrel_engine_recording_set_deck_track_meta(e.h, 4, "T", "A"), -2);
  EXPECT_EQ(kavrel_engine_recording_set_deck_track_meta(e.h, 0, "T", nullptr), 0);
  EXPECT_EQ(kavrel_engine_recording_set_deck_track_meta(e.h, 0, nullptr, "A"), -1);
  // 0xC3 opens a two-byte UTF-8 sequence that never completes: a bad value (-2), unlike the null
  // title (-1).
  EXPECT_EQ(kavrel_engine_recording_set_deck_track_meta(e.h, 0, "T", "\xc3"), -2);

  // Nothing captured: an honest refusal, and no file.
  const fs::path dry = dir.path / "dry.wav";
  nlohmann::json j = take_json(kavrel_engine_mic_dry_take_stop_json(e.h, dry.c_str()));
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["error"], "nothing to export: no microphone audio was captured");
  // Starting a dry take changes nothing without microphone audio: the stop is refused as it was
  // with no take open.
  EXPECT_EQ(kavrel_engine_mic_dry_take_start(e.h), 0);
  j = take_json(kavrel_engine_mic_dry_take_stop_json(e.h, dry.c_str()));
  EXPECT_EQ(j["ok"], false);
  EXPECT_FALSE(fs::exists(dry));
  const fs::path ring = dir.path / "ring.wav";
  j = take_json(kavrel_engine_export_master_ring_wav_json(e.h, ring.c_str(), 5.0));
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["error"], "nothing to export: no master audio has been captured yet");
  EXPECT_FALSE(fs::exists(ring));

  EXPECT_EQ(take_json(kavrel_engine_export_master_ring_wav_json(nullptr, ring.c_str(), 5.0))["error"],
            "null engine handle or wavPath");
  // Nothing was captured here either, yet the error names the path, so the path is checked first.
  EXPECT_EQ(take_json(kavrel_engine_mic_dry_take_stop_json(e.h, "\xff.wav"))["error"], "invalid wavPath UTF-8");
  EXPECT_EQ(kavrel_engine_mic_dry_take_start(nullptr), -1);
}

}  // namespace
}  // namespace recording_exports_test
}  // namespace kavrel::recording_test
