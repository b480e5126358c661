// Shared pieces of the timeline tests: tone files made with sox, arrangement documents, the two
// exports called with their replies taken over, and level readings with sox.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/engine.h"
#include "../support/run_process.h"
#include "../support/temp_dir.h"

namespace kavrel::timeline_test {

namespace fs = std::filesystem;
using test_support::run;

// A stereo 16-bit 44.1 kHz sine made by sox at the given peak amplitude.
inline std::string make_tone(const fs::path& dir, const std::string& name, double hz, double seconds,
                             double amplitude = 0.5) {
  const std::string path = (dir / name).string();
  const auto r = run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", std::to_string(seconds), "sine",
                      std::to_string(hz), "vol", std::to_string(amplitude)});
  EXPECT_EQ(r.status, 0) << r.output;
  return path;
}

inline nlohmann::json track_block(const std::string& id, const std::string& path, double start_s, double duration_s,
                                  const std::string& key = "8A", int energy = 5, double bpm = 120.0) {
  return nlohmann::json{{"trackId", id},   {"title", "Title " + id}, {"artist", "Artist " + id}, {"filePath", path},
                        {"bpm", bpm},      {"camelotKey", key},      {"energy", energy},         {"startS", start_s},
                        {"trimInS", 0.0},  {"durationS", duration_s}, {"mixOutOffsetS", std::max(duration_s - 12, 8.0)},
                        {"mixInOffsetS", 0.0}, {"laneIndex", 0},     {"bpmChangePct", 0.0},      {"keyShiftSemitones", 0},
                        {"stemExpanded", false}, {"stemGains", {1.0, 1.0, 1.0, 1.0}},
                        {"stemMuted", {false, false, false, false}}, {"clipFx", nlohmann::json::array()},
                        {"loopEnabled", false}};
}

inline nlohmann::json arrangement(std::vector<nlohmann::json> tracks, double master_bpm = 120.0) {
  return nlohmann::json{{"projectName", "Night Drive"}, {"masterBpm", master_bpm}, {"mashupMode", false},
                        {"masterKey", "8A"},            {"tracks", tracks},        {"transitions", nlohmann::json::array()},
                        {"automation", nlohmann::json::array()}, {"sampleClips", nlohmann::json::array()}};
}

inline nlohmann::json take_reply(char* text) {
  EXPECT_NE(text, nullptr);
  if (!text) return nullptr;
  nlohmann::json j = nlohmann::json::parse(text);
  kavrel_engine_free_string(text);
  return j;
}

inline nlohmann::json export_json(const nlohmann::json& request) {
  return take_reply(kavrel_engine_timeline_export_json(request.dump().c_str()));
}

// RMS level in dBFS of a stretch of a file, after an optional band filter (sox's "RMS lev dB").
inline double rms_db(const std::string& path, double from_s, double seconds, std::optional<std::pair<int, int>> band) {
  std::vector<std::string> args{"sox", path, "-n", "trim", std::to_string(from_s), std::to_string(seconds)};
  if (band) {
    // A narrow transition band, so that a tone 200 Hz away is rejected by far more than 40 dB.
    args.insert(args.end(), {"sinc", "-t", "20"});
    args.push_back(std::to_string(band->first) + "-" + std::to_string(band->second));
  }
  args.push_back("stats");
  const auto r = run(args);
  const auto at = r.output.find("RMS lev dB");
  if (r.status != 0 || at == std::string::npos) {
    ADD_FAILURE() << r.output;
    return NAN;
  }
  const std::string value = r.output.substr(at + 10, r.output.find('\n', at) - at - 10);
  const auto num = value.find_first_not_of(' ');
  const std::string first = value.substr(num, value.find(' ', num) - num);
  return first == "-inf" ? -200.0 : std::stod(first);
}

// One field of ffprobe's view of the first stream of a kind ("a" or "v").
inline std::string probe_field(const std::string& path, const std::string& stream, const std::string& field) {
  const auto r = run({"ffprobe", "-v", "error", "-select_streams", stream + ":0", "-show_entries", "stream=" + field,
                      "-of", "default=noprint_wrappers=1:nokey=1", path});
  std::string out = r.status == 0 ? r.output : std::string();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline double probe_duration(const std::string& path) {
  const auto r = run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                      "default=noprint_wrappers=1:nokey=1", path});
  return r.status == 0 ? std::atof(r.output.c_str()) : -1.0;
}

// Hides ffmpeg from the exports for the scope: no KAVREL_FFMPEG_PATH and an empty PATH.
class NoFfmpegScope {
 public:
  explicit NoFfmpegScope(const fs::path& empty_dir) {
    if (const char* p = std::getenv("PATH")) path_ = p;
    if (const char* f = std::getenv("KAVREL_FFMPEG_PATH")) ffmpeg_ = f;
    ::setenv("PATH", empty_dir.c_str(), 1);
    ::unsetenv("KAVREL_FFMPEG_PATH");
  }
  ~NoFfmpegScope() {
    if (path_) ::setenv("PATH", path_->c_str(), 1);
    if (ffmpeg_) ::setenv("KAVREL_FFMPEG_PATH", ffmpeg_->c_str(), 1);
  }
  NoFfmpegScope(const NoFfmpegScope&) = delete;
  NoFfmpegScope& operator=(const NoFfmpegScope&) = delete;

 private:
  std::optional<std::string> path_, ffmpeg_;
};

}  // namespace kavrel::timeline_test
