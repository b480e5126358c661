#pragma once
// The on-disk store of built waveforms: one KWVF file per audio file identity in one folder,
// written atomically, refreshed on every use and trimmed to a size limit, least recently used
// first. Plain C++ over POSIX and OpenSSL (no Qt). Every file-system error is thrown as
// std::system_error; the caller decides what to do with it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "waveform/kwvf_reader.h"

namespace kavrel::app {

inline constexpr std::uint64_t kWaveformCacheLimitBytes = 1024ull * 1024ull * 1024ull;

// SHA-256 of `bytes` as 32 digest bytes.
std::array<std::uint8_t, 32> sha256Digest(std::span<const std::uint8_t> bytes);

// The identity of an audio file on disk.
struct WaveformSource {
  std::string resolvedPath;
  std::string cacheKey;

  // The key text: SHA-256 of "<resolved path>\n<size>\n<mtime µs>\n1" as 64 lower-case hex digits.
  static std::string cacheKeyFor(const std::string& resolvedPath, std::uint64_t size, std::int64_t mtimeMicros);
  // Resolves every link of `path` and keys the plain file there; std::system_error ("Audio file
  // does not exist" when the resolved path is not a plain file).
  static WaveformSource read(const std::string& path);
  // The same for lists: none on any failure, and for a blank path.
  static std::optional<WaveformSource> syncKeyForPath(const std::string& path) noexcept;
  bool operator==(const WaveformSource&) const = default;
};

class WaveformCache {
 public:
  // Touches nothing on disk until the first use.
  WaveformCache(std::string folder, std::uint64_t limitBytes = kWaveformCacheLimitBytes);

  // Once: creates the folder with its parents and deletes the leftovers of interrupted writes
  // directly in it (those of ended processes, and every one of earlier versions; regular files
  // only, links stay). A failure is thrown and the next call tries again.
  void initialize();

  // The parsed file of `key`, or none when there is none; marks it used. A file the reader rejects
  // throws KwvfFormatException.
  std::optional<KwvfData> read(const std::string& key);
  // Replaces the file of `key` with `bytes` through the one writer of every store
  // (writeStoreFileNative: a name that is no regular file stays, and the write fails), then trims
  // the folder to the limit.
  void write(const std::string& key, std::span<const std::uint8_t> bytes);
  // Marks the file as used now; no file, nothing.
  void touch(const std::string& key);
  // Deletes the file when present.
  void remove(const std::string& key);
  // The overview curve from the head of the file; none when there is nothing usable.
  std::optional<std::vector<double>> readOverviewRmsSync(const std::string& key) const noexcept;
  // Deletes the least recently used cache files until their total is at most the limit.
  void trim();

  std::string pathFor(const std::string& key) const;
  const std::string& folder() const { return folder_; }
  std::uint64_t limitBytes() const { return limit_; }

 private:
  std::string folder_;
  std::uint64_t limit_;
  bool initialized_ = false;
};

}  // namespace kavrel::app
