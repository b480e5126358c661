/*
 * Wraps POSIX descriptor calls in IoResult values and builds whole-buffer writes on top of a
 * sink's single, possibly short, write. Errors travel as std::error_code: errno numbers in the
 * generic category, the recorder's own failures in recording_category. io_kind folds both into
 * IoKind, which is how the write loops recognise an interruption and go round again. A new take
 * enters through open_new_file_sink, whose FileSink then owns the descriptor until it is
 * destroyed.
 */
#include "recording/media_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace kavrel::engine::recording {

namespace {

class RecordingCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "recording"; }
  std::string message(int code) const override {
    switch (static_cast<RecErrc>(code)) {
      case RecErrc::write_zero: return "write zero";
      case RecErrc::invalid_input: return "invalid input";
      case RecErrc::invalid_data: return "invalid data";
    }
    return "recording error";
  }
};

}  // namespace

const std::error_category& recording_category() noexcept {
  // Error categories compare by address, so one shared object is needed for the test in io_kind to
  // match.
  static const RecordingCategory category;
  return category;
}

IoKind io_kind(const IoError& e) noexcept {
  const std::error_code& ec = e.os_error;
  // The category must be checked before the number because the two ranges overlap: 2 is
  // invalid_input here but ENOENT as an errno.
  if (ec.category() == recording_category()) {
    switch (static_cast<RecErrc>(ec.value())) {
      case RecErrc::write_zero: return IoKind::WriteZero;
      case RecErrc::invalid_input: return IoKind::InvalidInput;
      case RecErrc::invalid_data: return IoKind::InvalidData;
    }
    return IoKind::Other;
  }
  if (ec.category() != std::generic_category() && ec.category() != std::system_category()) return IoKind::Other;
  switch (ec.value()) {
    case EINTR: return IoKind::Interrupted;
    case ENOENT: return IoKind::NotFound;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return IoKind::StorageFull;
    case EEXIST: return IoKind::AlreadyExists;
    case EINVAL: return IoKind::InvalidInput;
    default: return IoKind::Other;
  }
}

IoError os_error(int err) {
  const std::error_code ec(err, std::generic_category());
  return IoError::os(ec, ec.message());
}

IoError rec_error(RecErrc code, std::string text) {
  return IoError::os(std::error_code(static_cast<int>(code), recording_category()), std::move(text));
}

IoResult<std::size_t> MediaSink::write_vectored(std::span<const Bytes> buffers) {
  for (const Bytes& b : buffers)
    if (!b.empty()) return write(b);
  return std::size_t{0};
}

IoStatus MediaSink::write_all(Bytes bytes) {
  while (!bytes.empty()) {
    auto n = write(bytes);
    if (!n) {
      // An interrupted write goes round with the same remaining bytes; any other error ends the
      // loop with the earlier bytes already in the sink.
      if (io_kind(n.error()) == IoKind::Interrupted) continue;
      return n.take_error();
    }
    // Without this, a sink that accepts nothing would keep the loop running for ever.
    if (n.value() == 0) return rec_error(RecErrc::write_zero, "failed to write whole buffer");
    // The clamp keeps subspan in range even if a sink reports more bytes than it was offered.
    bytes = bytes.subspan(std::min(n.value(), bytes.size()));
  }
  return io::Ok{};
}

IoStatus MediaSink::write_all_vectored(std::span<const Bytes> buffers) {
  for (const Bytes& b : buffers)
    if (auto s = write_all(b); !s) return s;
  return io::Ok{};
}

IoStatus MediaSink::write_fmt(std::string_view text) {
  return write_all({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Measures by seeking to the end and back. At position 100 of a 500-byte file it seeks to 500,
// returns to 100 and yields 500; when already at the end the second seek is skipped. If the seek
// back fails, the caller gets the error and can't rely on the position.
IoResult<std::uint64_t> MediaSink::stream_len() {
  auto here = stream_position();
  if (!here) return here;
  auto end = seek(SeekOrigin::End, 0);
  if (!end) return end;
  if (end.value() != here.value()) {
    auto back = seek(SeekOrigin::Start, static_cast<std::int64_t>(here.value()));
    if (!back) return back.take_error();
  }
  return end.value();
}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult<std::size_t> FileSink::write(Bytes bytes) {
  const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
  // EINTR is not retried here; it goes out as Interrupted for the calling write loop to handle.
  if (n < 0) return os_error(errno);
  return static_cast<std::size_t>(n);
}

IoResult<std::uint64_t> FileSink::seek(SeekOrigin origin, std::int64_t offset) {
  const int whence = origin == SeekOrigin::Start ? SEEK_SET : origin == SeekOrigin::End ? SEEK_END : SEEK_CUR;
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (at < 0) return os_error(errno);
  return static_cast<std::uint64_t>(at);
}

IoStatus full_sync(int fd) {
  for (;;) {
#ifdef __APPLE__
    // On macOS, fsync alone may leave data in the drive's own cache; F_FULLFSYNC asks the drive to
    // empty it too.
    if (::fcntl(fd, F_FULLFSYNC) == 0) return io::Ok{};
#else
    if (::fsync(fd) == 0) return io::Ok{};
#endif
    if (errno != EINTR) return os_error(errno);
  }
}

IoStatus FileSink::sync_data() { return full_sync(fd_); }

IoStatus FileSink::set_len(std::uint64_t len) {
  // off_t is signed, so a larger length would not survive the cast below.
  if (len > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return rec_error(RecErrc::invalid_input, "file length out of range");
  if (::ftruncate(fd_, static_cast<off_t>(len)) != 0) return os_error(errno);
  return io::Ok{};
}

void sync_folder_of(const std::filesystem::path& path) noexcept {
  try {
    std::filesystem::path folder = path.parent_path();
    // A bare file name has an empty parent path, which open would reject; its folder is the
    // current one.
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)full_sync(fd);
    ::close(fd);
  } catch (...) {
  }
}

IoResult<std::unique_ptr<MediaSink>> open_new_file_sink(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  std::unique_ptr<MediaSink> sink = std::make_unique<FileSink>(fd);
  sync_folder_of(path);
  return sink;
}

IoStatus write_all_counted(MediaSink& sink, Bytes bytes, std::uint64_t& counter) {
  while (!bytes.empty()) {
    auto n = sink.write(bytes);
    if (!n) {
      if (io_kind(n.error()) == IoKind::Interrupted) continue;
      return n.take_error();
    }
    if (n.value() == 0) return rec_error(RecErrc::write_zero, "storage accepted no more bytes");
    // Counting the clamped figure keeps the counter from running past the slice: if 6 of 10 bytes
    // are taken and the next write fails, it has grown by exactly 6.
    const std::size_t took = std::min(n.value(), bytes.size());
    counter += took;
    bytes = bytes.subspan(took);
  }
  return io::Ok{};
}

}  // namespace kavrel::engine::recording
