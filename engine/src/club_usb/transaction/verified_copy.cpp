#include "club_usb/transaction/verified_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "club_usb/paths.h"
#include "io/atomic_file.h"

namespace kavrel::engine::club_usb {

io::IoResult<FileDigest> copy_file_verified(const fs::path& root, const fs::path& from, const fs::path& to,
                                            TxnPoint point) {
  OwnedFd src(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!src.valid()) return os_error(errno);
  if (auto ec = io::create_parent_folders(to.string())) return io::IoError::os(ec, ec.message());
  OwnedFd dst(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!dst.valid()) return os_error(errno);

  auto copied = digest_stream(src.get(), [&](const unsigned char* data, std::size_t size) {
    return write_all(dst.get(), std::string_view(reinterpret_cast<const char*>(data), size));
  });
  if (!copied) return copied.take_error();
  const FileDigest expected = copied.value();
  if (::fsync(dst.get()) != 0) return os_error(errno);
  dst = OwnedFd();
  txn_point(point, 0, to);

  auto again = hash_file(to);
  if (!again) return again.take_error();
  const FileDigest& got = again.value();
  if (got.size != expected.size || got.sha256 != expected.sha256) {
    return io::IoError::os(make_error_code(StickErrc::invalid_data),
                           "copy of `" + stick_relative_path(root, from) + "` does not match its source (" +
                               std::to_string(got.size) + " bytes, sha256 " + got.sha256 + "; expected " +
                               std::to_string(expected.size) + " bytes, sha256 " + expected.sha256 + ")");
  }
  return expected;
}

}  // namespace kavrel::engine::club_usb
