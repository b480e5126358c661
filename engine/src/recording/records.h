// The value records of the mix recorder: what a take is asked for, how a running take reports
// itself, and what a finished take leaves behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/dsp.h"
#include "contracts/enum_text.h"

namespace kavrel::contracts::json {
class Writer;
}

namespace kavrel::engine::recording {

using contracts::RecordingFormat;

// Sample encoding of WAV and FLAC output.
enum class SampleFormat : std::uint8_t { Pcm16, Pcm24, Float32 };

// The life of a take.
enum class RecordingState : std::uint8_t { Idle, Recording, Finalising, Done, Failed };

}  // namespace kavrel::engine::recording

namespace kavrel::contracts {
template <>
struct EnumTexts<engine::recording::SampleFormat> {
  static constexpr std::array<std::string_view, 3> texts{"pcm16", "pcm24", "float32"};
};
template <>
struct EnumTexts<engine::recording::RecordingState> {
  static constexpr std::array<std::string_view, 5> texts{"idle", "recording", "finalising", "done", "failed"};
};
}  // namespace kavrel::contracts

namespace kavrel::engine::recording {

constexpr std::uint16_t bits_per_sample(SampleFormat f) noexcept {
  return static_cast<std::uint16_t>(16 + 8 * static_cast<unsigned>(f));
}
constexpr std::uint32_t bytes_per_frame(SampleFormat f) noexcept { return 2 * (static_cast<unsigned>(f) + 2); }

// A state byte read from shared state; anything past the last state reads as idle.
constexpr RecordingState state_from_byte(std::uint8_t b) noexcept {
  return b > 4 ? RecordingState::Idle : static_cast<RecordingState>(b);
}

// "wav", "mp3", "flac" (file extensions) and "WAV", "MP3", "FLAC" (messages).
std::string_view format_name(RecordingFormat f) noexcept;
std::string_view format_label(RecordingFormat f) noexcept;

struct RecordingOptions {
  std::filesystem::path output_path;
  RecordingFormat format = RecordingFormat::Wav;
  SampleFormat sample_format = SampleFormat::Pcm16;  // WAV and FLAC only
  std::uint32_t mp3_bitrate_kbps = 192;               // MP3 only

  // Nothing when the options can start a take; else the first failing check's text.
  std::optional<std::string> validate() const;
};

struct TrackStart {
  std::string deck;  // "A" to "D"
  std::string track_id;
  std::string title;
  std::string artist;
  std::uint64_t frame = 0;
  double time_s = 0.0;

  void write_json(contracts::json::Writer& w) const;
};

// 20·log10(peak), never below -120 (exactly -120 for a peak not above 0.000001).
float peak_dbfs(float peak_linear) noexcept;

struct RecordingResult {
  RecordingState state = RecordingState::Done;
  std::string path;
  RecordingFormat format = RecordingFormat::Wav;
  std::uint32_t sample_rate = 0;
  std::uint16_t bit_depth = 0;
  std::uint32_t bitrate_kbps = 0;
  double duration_s = 0.0;
  std::uint64_t frames = 0;
  std::uint64_t dropped_frames = 0;
  float peak_linear = 0.0f;
  float peak_dbfs = -120.0f;
  std::uint64_t bytes = 0;
  std::optional<std::string> cue_path;
  std::optional<std::string> tracklist_path;
  std::vector<TrackStart> tracks;
  std::optional<std::string> error;
  std::vector<std::string> warnings;

  // The object with all seventeen keys, in ascending byte order.
  void write_json(contracts::json::Writer& w) const;
  std::string to_json() const;
};

struct RecordingStatus {
  std::string path;
  std::optional<std::string> error;
  std::uint64_t frames = 0;
  std::uint64_t dropped_frames = 0;
  double duration_s = 0.0;
  std::uint64_t bytes = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t bitrate_kbps = 0;
  float peak_linear = 0.0f;
  std::uint16_t bit_depth = 0;
  std::uint8_t format = 255;  // RecordingFormat value; 255 when no take exists
  RecordingState state = RecordingState::Idle;

  // No take since the controller was made.
  static RecordingStatus idle() { return {}; }
};

// Writes an object whose members are given as (key, JSON text) in any order, keys sorted by bytes.
struct SortedMember {
  std::string_view key;
  std::string value;  // a complete JSON text
};
void write_sorted_object(contracts::json::Writer& w, std::vector<SortedMember> members);

}  // namespace kavrel::engine::recording
