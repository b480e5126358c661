#pragma once
// KWVF waveform cache files: a 36-byte header, then the overview (2200 bins) and the 75, 150 and
// 300 bins-per-second levels, 6 bytes per bin. Built from stereo PCM, written atomically, read
// through a read-only memory map.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "contracts/kwvf.h"

namespace kavrel::engine::waveform {

using contracts::KwvfHeader;

struct WaveformError {
  enum class Kind { InvalidAudio, CorruptPayload, Io };
  Kind kind;
  std::string detail;  // message, or the operating system's error text for Io

  std::string message() const;
  static WaveformError invalid_audio(std::string m) { return {Kind::InvalidAudio, std::move(m)}; }
  static WaveformError corrupt(std::string m) { return {Kind::CorruptPayload, std::move(m)}; }
  static WaveformError io(const std::error_code& ec) { return {Kind::Io, ec.message()}; }
};

template <class T>
using WaveformResult = std::variant<T, WaveformError>;

enum class KwvfLevel : std::uint8_t { Overview = 0, Bins75 = 1, Bins150 = 2, Bins300 = 3 };

struct KwvfBuild {
  KwvfHeader header;
  std::vector<std::uint8_t> bytes;
};

struct KwvfBuilder {
  static WaveformResult<KwvfBuild> build_bytes_from_stereo(std::span<const float> left,
                                                           std::span<const float> right,
                                                           std::uint32_t sample_rate);
  static WaveformResult<KwvfHeader> write_from_stereo(const std::filesystem::path& path,
                                                      std::span<const float> left,
                                                      std::span<const float> right,
                                                      std::uint32_t sample_rate);
};

// Replaces the file at `path` with `bytes` so that no reader sees a partial file: a uniquely
// named temporary file beside it, synced, renamed over the target, then the folder synced. Missing
// folders are created. On failure the temporary file is removed and the target is untouched.
std::error_code write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Checks a complete file image; answers its header or a CorruptPayload error.
WaveformResult<KwvfHeader> validate_kwvf_slice(std::span<const std::uint8_t> bytes);

class KwvfMappedFile {
 public:
  static WaveformResult<KwvfMappedFile> open(const std::filesystem::path& path);

  KwvfMappedFile(KwvfMappedFile&& other) noexcept;
  KwvfMappedFile& operator=(KwvfMappedFile&& other) noexcept;
  KwvfMappedFile(const KwvfMappedFile&) = delete;
  KwvfMappedFile& operator=(const KwvfMappedFile&) = delete;
  ~KwvfMappedFile();

  const KwvfHeader& header() const { return header_; }
  // The bins of one level inside the mapping; a code other than 1, 2 or 3 gives the overview.
  std::span<const std::uint8_t> level_bytes(KwvfLevel level) const;
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  KwvfMappedFile() = default;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  KwvfHeader header_;
  std::size_t end_overview_ = 0, end_75_ = 0, end_150_ = 0, end_300_ = 0;
};

}  // namespace kavrel::engine::waveform
