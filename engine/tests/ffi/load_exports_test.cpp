#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "io/audio_writers.h"

namespace {

// A one-second 440 Hz stereo WAV in a folder of its own.
class LoadExports : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kavrel-load-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    wav_ = (dir_ / "tone full.wav").string();
    std::vector<float> tone(44100);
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
  ASSERT_TRUE(e.h->engine->noted_track(1).has_value());
  EXPECT_EQ(e.h->engine->noted_track(1)->first, "track-1");
  EXPECT_TRUE(e.h->engine->loaded_buffer(1) != nullptr);
  EXPECT_EQ(kavrel_engine_unload_deck(e.h, 1), 0);
}

TEST_F(LoadExports, QueuedLoadArrivesOnATelemetryPoll) {
  EngineFixture e;
  ASSERT_EQ(kavrel_engine_load_track_async(e.h, 2, "queued", wav_.c_str(), 250.0, "  ", -1.0), 0);
  bool arrived = false;
  unsigned char frame[1080];
  for (int i = 0; i < 400 && !arrived; ++i) {
    ASSERT_EQ(kavrel_engine_poll_telemetry(e.h, frame), 0);
    const auto& noted = e.h->engine->noted_track(2);
    arrived = noted.has_value() && noted->first == "queued";
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(arrived);
}
