// The byte destination of a recording: append, seek back to rewrite headers, force to storage and
// cut back to a whole unit. FileSink is an open file; tests put doubles in its place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "io/io_error.h"

namespace kavrel::engine::recording {

using io::IoError;
using io::IoResult;
using io::IoStatus;

// The kinds of I/O failure the recorder tells apart (and words for users by kind).
enum class IoKind : std::uint8_t {
  Interrupted,
  WriteZero,
  NotFound,
  InvalidInput,
  InvalidData,
  StorageFull,
  AlreadyExists,
  Other,
};

// Failures that have no operating-system number carry one of these codes.
enum class RecErrc { write_zero = 1, invalid_input, invalid_data };
const std::error_category& recording_category() noexcept;

IoKind io_kind(const IoError& e) noexcept;
// An operating-system error with the system's own text.
IoError os_error(int err);
IoError rec_error(RecErrc code, std::string text);

using Bytes = std::span<const std::uint8_t>;

enum class SeekOrigin : std::uint8_t { Start, End, Current };

class MediaSink {
 public:
  virtual ~MediaSink() = default;
  MediaSink() = default;
  MediaSink(const MediaSink&) = delete;
  MediaSink& operator=(const MediaSink&) = delete;

  // Writes some of the bytes; returns how many were accepted.
  virtual IoResult<std::size_t> write(Bytes bytes) = 0;
  // Writes the first non-empty buffer of the list.
  virtual IoResult<std::size_t> write_vectored(std::span<const Bytes> buffers);
  virtual bool is_write_vectored() const { return false; }
  virtual IoStatus flush() = 0;
  IoStatus write_all(Bytes bytes);
  IoStatus write_all_vectored(std::span<const Bytes> buffers);
  IoStatus write_fmt(std::string_view text);

  // Returns the new offset from the start.
  virtual IoResult<std::uint64_t> seek(SeekOrigin origin, std::int64_t offset) = 0;
  IoResult<std::uint64_t> rewind() { return seek(SeekOrigin::Start, 0); }
  // The stream's length; the position is left where it was.
  IoResult<std::uint64_t> stream_len();
  IoResult<std::uint64_t> stream_position() { return seek(SeekOrigin::Current, 0); }
  IoResult<std::uint64_t> seek_relative(std::int64_t offset) { return seek(SeekOrigin::Current, offset); }

  // Forces everything written so far to stable storage.
  virtual IoStatus sync_data() = 0;
  // Cuts or extends (with zeros) the file; the position does not move.
  virtual IoStatus set_len(std::uint64_t len) = 0;
};

// An open file descriptor; closing it is the sink's end.
class FileSink final : public MediaSink {
 public:
  explicit FileSink(int fd) noexcept : fd_(fd) {}
  ~FileSink() override;

  IoResult<std::size_t> write(Bytes bytes) override;
  IoStatus flush() override { return io::Ok{}; }
  IoResult<std::uint64_t> seek(SeekOrigin origin, std::int64_t offset) override;
  IoStatus sync_data() override;
  IoStatus set_len(std::uint64_t len) override;
  int fd() const noexcept { return fd_; }

 private:
  int fd_ = -1;
};

// Creates the file of a new take: read-write, never over an existing name (file, link or folder),
// 0666 before the umask, closed on exec; the folder is synced so the new name survives a power cut.
IoResult<std::unique_ptr<MediaSink>> open_new_file_sink(const std::filesystem::path& path);

// A full synchronisation of a descriptor (retried while interrupted).
IoStatus full_sync(int fd);
// Syncs a folder so that names created or removed in it survive a power cut; failures are ignored.
void sync_folder_of(const std::filesystem::path& path) noexcept;

// Writes the whole slice, adding every accepted byte to `counter` at once; after a failure the
// counter holds exactly the bytes accepted before it.
IoStatus write_all_counted(MediaSink& sink, Bytes bytes, std::uint64_t& counter);

}  // namespace kavrel::engine::recording
