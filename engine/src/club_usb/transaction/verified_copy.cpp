#include "club_usb/transaction/verified_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "club_usb/paths.h"
#include "io/atomic_file.h"

namespace kavrel::engine::club_usb {

namespace {

// The copy's digest as the medium holds it: read through a descriptor that bypasses the page
// cache where the system offers that per descriptor (macOS); on Linux the copy's pages were
// dropped after its fsync, so this read goes to the medium as well.
io::IoResult<FileDigest> hash_from_medium(const fs::path& path) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
#ifdef F_NOCACHE
  (void)::fcntl(fd.get(), F_NOCACHE, 1);
#endif
  return digest_stream(fd.get(), {});
}

}  // namespace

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
#ifdef POSIX_FADV_DONTNEED
  // Synced pages are clean and can be dropped: the read-back below must see what the medium
  // holds, not the bytes still cached from the write (a faulty stick would pass otherwise).
  (void)::posix_fadvise(dst.get(), 0, 0, POSIX_FADV_DONTNEED);
#endif
  dst = OwnedFd();
  txn_point(point, 0, to);

  auto again = hash_from_medium(to);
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
