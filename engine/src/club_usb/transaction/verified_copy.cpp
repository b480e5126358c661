#include "club_usb/transaction/verified_copy.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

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

  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return os_error(ENOMEM);
  std::vector<unsigned char> buffer(1 << 20);
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(src.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    copied += static_cast<std::uint64_t>(n);
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(dst.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return os_error(errno);
      }
      done += w;
    }
  }
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
  const FileDigest expected{copied, hex_lower(digest)};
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
