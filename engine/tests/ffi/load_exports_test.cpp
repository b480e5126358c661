/*
 * Loads real audio files onto decks, both with calls that finish before returning and with queued
 * loads that land during telemetry polls. A shared fixture writes a short tone to disk, and two
 * tests have ffmpeg make MP3 files. Those two install a decode hook that stops the decoder at a
 * gate, so that the engine can be questioned while a load is known to be under way. The gate is
 * reached through a global pointer, which must be set before the hook is installed and must stay
 * valid while a decode can still be waiting in it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "io/audio_decode.h"
#include "io/audio_writers.h"
#include "../support/run_process.h"

namespace {

// A one-second 440 Hz stereo WAV in a folder of its own.
class LoadExports : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("kavrel-load-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // The blank in the name is needed by the location test, which replaces it with %20.
    wav_ = (dir_ / "tone full.wav").string();
    std::vector<float> tone(44100);
    // 0.0627 is the step per sample in radians: 2π × 440 / 44100.
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(0.0627f * i);
    ASSERT_TRUE(kavrel::engine::io::write_wav_16_or_24(wav_, 44100, tone, tone, 16).ok());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  std::string wav_;
};

}  // namespace

TEST_F(LoadExports, ArgumentChecksAndStatuses) {
  EngineFixture e;
  EXPECT_EQ(kavrel_engine_load_track(nullptr, 0, "t", wav_.c_str()), -1);
  // A null string answers -1 like a null handle, while text that is not UTF-8 answers -2 like a
  // bad deck.
  EXPECT_EQ(kavrel_engine_load_track(e.h, 0, nullptr, wav_.c_str()), -1);
  EXPECT_EQ(kavrel_engine_load_track(e.h, 0, "t", nullptr), -1);
  EXPECT_EQ(kavrel_engine_load_track(e.h, 4, "t", wav_.c_str()), -2);
  EXPECT_EQ(kavrel_engine_load_track(e.h, 0, "\xFF", wav_.c_str()), -2);
  // A missing file is a load failure, not a full queue, though its name holds "full".
  const std::string missing = (dir_ / "queue full.wav").string();
  EXPECT_EQ(kavrel_engine_load_track(e.h, 0, "t", missing.c_str()), -5);
  EXPECT_EQ(kavrel_engine_unload_deck(nullptr, 0), -1);
  EXPECT_EQ(kavrel_engine_unload_deck(e.h, 9), -2);
}

TEST_F(LoadExports, SynchronousLoadCommitsBeforeReturning) {
  EngineFixture e;
  EXPECT_EQ(kavrel_engine_load_track_with_meta(e.h, 1, "track-1", wav_.c_str(), 124.0, "Am", 0.1),
            0);
  // There is no poll in between: the track must already be noted when the call returns.
  ASSERT_TRUE(e.h->engine->noted_track(1).has_value());
  EXPECT_EQ(e.h->engine->noted_track(1)->first, "track-1");
  const auto buffer = e.h->engine->loaded_buffer(1);
  ASSERT_TRUE(buffer != nullptr);
  // The hints reach the buffer: the tempo, the key given by name, the first beat.
  EXPECT_EQ(buffer->bpm, 124.0);
  // "Am" was passed as a musical key name and is stored as its Camelot equivalent, 8A.
  EXPECT_EQ(buffer->key, (kavrel::contracts::CamelotKey{8, kavrel::contracts::CamelotMode::A}));
  EXPECT_EQ(buffer->first_beat, 0.1);
  EXPECT_EQ(kavrel_engine_unload_deck(e.h, 1), 0);
}

// Locations as users paste or drop them: blanks around, a local host in any case, percent escapes.
TEST_F(LoadExports, LocationFormsResolveToTheFile) {
  EngineFixture e;
  std::string encoded = wav_;
  encoded.replace(encoded.find("tone full"), 9, "tone%20full");
  // The first form is a plain path with its blank left as it is; the others are file URLs with the
  // blank escaped. The last one starts with a no-break space, which has to be trimmed like
  // ordinary blanks.
  const std::vector<std::string> forms = {"  " + wav_ + "\t", "file://" + encoded, " file://localhost" + encoded + " ",
                                          "file://LocalHost" + encoded, "\u00a0file://LOCALHOST" + encoded};
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    EXPECT_EQ(kavrel_engine_load_track_with_meta(e.h, 0, "t", form.c_str(), 120.0, "8A", 0.0), 0);
    ASSERT_TRUE(e.h->engine->noted_track(0).has_value());
    // Whatever form came in, the noted path is the plain decoded one.
    EXPECT_EQ(e.h->engine->noted_track(0)->second, wav_);
  }
  // Another host stays refused.
  EXPECT_EQ(kavrel_engine_load_track_with_meta(e.h, 0, "t", ("file://otherhost" + encoded).c_str(), 120.0, "8A", 0.0), -5);
}

TEST_F(LoadExports, QueuedLoadArrivesOnATelemetryPoll) {
  EngineFixture e;
  // A blank key and a first beat of -1 do not make the call fail.
  ASSERT_EQ(kavrel_engine_load_track_async(e.h, 2, "queued", wav_.c_str(), 250.0, "  ", -1.0), 0);
  bool arrived = false;
  unsigned char frame[1080];
  // Up to 400 polls with 10 ms between them allow about four seconds. The loop has to keep polling
  // rather than just sleep, since the load is committed by a poll.
  for (int i = 0; i < 400 && !arrived; ++i) {
    ASSERT_EQ(kavrel_engine_poll_telemetry(e.h, frame), 0);
    const auto& noted = e.h->engine->noted_track(2);
    arrived = noted.has_value() && noted->first == "queued";
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(arrived);
}

namespace {

// Holds a decode after its first packet until the test lets it go.
struct DecodeGate {
  std::mutex m;
  std::condition_variable cv;
  // Both flags are read and written under m. The waits test them, so a notification sent before
  // the other side waits is not lost.
  bool entered = false;
  bool open = false;
};
// The hook is a plain function pointer and can carry no state of its own, so it finds the gate
// here.
DecodeGate* g_gate = nullptr;

// Reports that the decode has begun, then blocks it. Waiting releases the mutex, which lets the
// test take it and set open; once open is true, later calls pass straight through.
void hold_decode(std::uint64_t) {
  DecodeGate& g = *g_gate;
  std::unique_lock<std::mutex> lock(g.m);
  g.entered = true;
  g.cv.notify_all();
  g.cv.wait(lock, [&] { return g.open; });
}

}  // namespace

// A synchronous load decodes on its caller's thread; the telemetry poll of another thread never
// waits for it.
TEST_F(LoadExports, PollCompletesWhileASynchronousLoadDecodes) {
  const std::string mp3 = (dir_ / "six minutes.mp3").string();
  const auto made = kavrel::test_support::run({"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                                "sine=frequency=220:duration=360", "-ac", "2", "-c:a",
                                                "libmp3lame", "-b:a", "64k", mp3});
  ASSERT_EQ(made.status, 0) << made.output;
  EngineFixture e;
  DecodeGate gate;
  g_gate = &gate;
  kavrel::engine::io::set_decode_progress_hook(&hold_decode);
  std::atomic<bool> load_done{false};
  // 99 is none of the statuses expected here, so a result that was not written shows up.
  std::atomic<int> load_status{99};
  std::thread loader([&] {
    load_status = kavrel_engine_load_track_with_meta(e.h, 0, "long", mp3.c_str(), 128.0, "8A", 0.0);
    load_done = true;
  });
  {
    std::unique_lock<std::mutex> lock(gate.m);
    // Without this wait the polls below could run before the decode had started and prove nothing.
    gate.cv.wait(lock, [&] { return gate.entered; });
  }
  unsigned char frame[1080];
  // If a poll did wait for the decode, the test would hang here instead of failing, because the
  // gate opens only further down.
  EXPECT_EQ(kavrel_engine_poll_telemetry(e.h, frame), 0);
  char* json = kavrel_engine_poll_telemetry_json(e.h);
  EXPECT_NE(json, nullptr);
  kavrel_engine_free_string(json);
  EXPECT_FALSE(load_done.load());  // the decode is still held
  // Removed before the gate opens, but g_gate stays set until the loader has been joined, as the
  // held call still uses the gate.
  kavrel::engine::io::set_decode_progress_hook(nullptr);
  {
    std::lock_guard<std::mutex> lock(gate.m);
    gate.open = true;
  }
  gate.cv.notify_all();
  loader.join();
  g_gate = nullptr;
  EXPECT_EQ(load_status.load(), 0);
  ASSERT_TRUE(e.h->engine->loaded_buffer(0) != nullptr);
  // MP3 encoding can add padding, so the length is compared with half a second of tolerance.
  EXPECT_NEAR(e.h->engine->loaded_buffer(0)->duration, 360.0, 0.5);
}

// A queued load's progress through the export while its decode is held after its first packet:
// reading, with what it decoded; a copy onto its deck gives it up, and so does the cancel, and
// neither load lands once the decode is let go.
TEST_F(LoadExports, ProgressOfAQueuedLoadAndItsGivingUp) {
  const std::string mp3 = (dir_ / "short.mp3").string();
  const auto made = kavrel::test_support::run({"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                                "sine=frequency=220:duration=5", "-ac", "2", "-c:a", "libmp3lame", mp3});
  ASSERT_EQ(made.status, 0) << made.output;
  EngineFixture e;
  FfiDeckLoadProgress p{};
  EXPECT_EQ(kavrel_engine_deck_load_progress(nullptr, 0, &p), -1);
  EXPECT_EQ(kavrel_engine_deck_load_progress(e.h, 0, nullptr), -1);
  EXPECT_EQ(kavrel_engine_deck_load_progress(e.h, 4, &p), -2);
  EXPECT_EQ(kavrel_engine_cancel_track_load(nullptr, 0), -1);
  EXPECT_EQ(kavrel_engine_cancel_track_load(e.h, 4), -2);
  // Nothing is loading, so there is nothing to give up and the answer is 0; a cancel that stops a
  // load answers 1, as below.
  EXPECT_EQ(kavrel_engine_cancel_track_load(e.h, 0), 0);
  ASSERT_EQ(kavrel_engine_deck_load_progress(e.h, 0, &p), 0);
  EXPECT_EQ(p.state, 0);
  EXPECT_EQ(p.load_generation, 0u);

  DecodeGate gate;
  g_gate = &gate;
  kavrel::engine::io::set_decode_progress_hook(&hold_decode);
  struct Case {
    std::uint8_t deck;
    bool by_copy;
  };
  // Each case has its own deck, so the second does not start from what the first left behind.
  for (const Case c : {Case{2, true}, Case{1, false}}) {
    SCOPED_TRACE(c.by_copy ? "copy" : "cancel");
    {
      // The gate is closed again for each case; left open, it would let the second decode run on
      // before its progress could be read.
      std::lock_guard<std::mutex> lock(gate.m);
      gate.entered = false;
      gate.open = false;
    }
    const std::string id = "queued-" + std::to_string(c.deck);
    ASSERT_EQ(kavrel_engine_load_track_async(e.h, c.deck, id.c_str(), mp3.c_str(), 124.0, "8A", 0.0), 0);
    {
      std::unique_lock<std::mutex> lock(gate.m);
      gate.cv.wait(lock, [&] { return gate.entered; });
    }
    ASSERT_EQ(kavrel_engine_deck_load_progress(e.h, c.deck, &p), 0);
    EXPECT_EQ(p.state, 2);
    // While the load is current, its generation equals the deck's. Giving it up makes the two
    // differ, which is checked again below.
    EXPECT_EQ(p.load_generation, p.generation);
    EXPECT_GT(p.frames_decoded, 0u);
    EXPECT_GT(p.bytes_read, 0u);
    // The id is read by its length, without relying on a terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.track_id), p.track_id_len), id);
    // Deck 0 is empty, yet the copy is accepted and still ends the load on the target deck.
    if (c.by_copy) EXPECT_EQ(kavrel_engine_copy_deck(e.h, 0, c.deck), 0);
    else EXPECT_EQ(kavrel_engine_cancel_track_load(e.h, c.deck), 1);
    ASSERT_EQ(kavrel_engine_deck_load_progress(e.h, c.deck, &p), 0);
    EXPECT_EQ(p.state, 0);
    EXPECT_NE(p.load_generation, p.generation);
    {
      std::lock_guard<std::mutex> lock(gate.m);
      gate.open = true;
    }
    gate.cv.notify_all();
    unsigned char frame[1080];
    // A load lands during a poll, so 50 polls spread over some 250 ms give the abandoned one its
    // chance before its absence is checked.
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(kavrel_engine_poll_telemetry(e.h, frame), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(e.h->engine->noted_track(c.deck).has_value());
  }
  kavrel::engine::io::set_decode_progress_hook(nullptr);
  g_gate = nullptr;
}

// Move steps on one thread while another commits loads through its polls and unloads: the deck
// buffers and move slots are shared between them (run under ThreadSanitizer to see it).
TEST_F(LoadExports, MoveStepsAndLoadCommitsShareTheDecksSafely) {
  EngineFixture e;
  std::atomic<bool> stop{false};
  std::thread stepper([&] {
    double t = 0;
    while (!stop.load()) {
      (void)kavrel_engine_step_master_move(e.h, 1, t, 0, 1, false, 1.0f);
      // The position climbs from 0 to about 1 in steps of 0.05 and starts over, so the move is
      // stepped through repeatedly.
      t = t >= 1.0 ? 0.0 : t + 0.05;
    }
  });
  unsigned char frame[1080];
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(kavrel_engine_load_track_async(e.h, static_cast<std::uint8_t>(round % 2), ("t" + std::to_string(round)).c_str(),
                                             wav_.c_str(), 124.0, "8A", 0.0),
              0);
    // Waits about 100 ms at most and then goes on without failing: the test is about shared
    // access, not about how fast loads arrive.
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(kavrel_engine_poll_telemetry(e.h, frame), 0);
      if (e.h->engine->noted_track(round % 2) && e.h->engine->noted_track(round % 2)->first == "t" + std::to_string(round))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // True in rounds 4, 9, 14 and 19. Rounds alternate between decks 0 and 1, so the unload
    // sometimes follows a load on deck 0 and sometimes one on deck 1.
    if (round % 5 == 4) EXPECT_EQ(kavrel_engine_unload_deck(e.h, 0), 0);
  }
  stop = true;
  // The stepper uses the handle, so it has to end before the fixture destroys it.
  stepper.join();
}
