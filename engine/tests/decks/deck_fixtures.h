// Small helpers of the deck tests: generated audio files and in-memory tracks.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "decks/track_buffer.h"

namespace kavrel::engine::testing {

// One folder per test program, removed with everything in it when the program ends.
inline const std::filesystem::path& scratch_dir() {
  static const kavrel::test_support::TempDir dir("kavrel_decks");
  return dir.path;
}

// Runs a shell command (sox or ffmpeg) and fails the test when it does not succeed.
inline void run_tool(const std::string& cmd) {
  ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
}

// A stereo file of two sines (left 1 kHz, right 1.5 kHz) made by sox; cached per name.
inline std::string tone_file(const std::string& name, int rate, double seconds) {
  const auto path = scratch_dir() / name;
  if (!std::filesystem::exists(path)) {
    const auto wav = scratch_dir() / (name + ".src.wav");
    run_tool("sox -n -r " + std::to_string(rate) + " -c 2 -b 24 " + wav.string() + " synth " +
             std::to_string(seconds) + " sine 1000 sine 1500 vol 0.5");
    if (path.extension() == ".mp3") {
      run_tool("ffmpeg -y -loglevel error -i " + wav.string() + " -c:a libmp3lame -b:a 192k " + path.string());
    } else {
      run_tool("sox " + wav.string() + " " + path.string());
    }
  }
  return path.string();
}

// An in-memory track whose samples are their own frame index (left) and its negation (right).
inline std::shared_ptr<TrackAudioBuffer> ramp_track(std::size_t frames, double rate, std::string id = "ramp") {
  auto t = std::make_shared<TrackAudioBuffer>();
  t->set_track_id(std::move(id));
  t->sample_rate = rate;
  t->mix.left.resize(frames);
  t->mix.right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    t->mix.left[i] = static_cast<float>(i);
    t->mix.right[i] = -static_cast<float>(i);
  }
  t->duration = static_cast<double>(frames) / rate;
  t->bpm = 120;
  return t;
}

}  // namespace kavrel::engine::testing
