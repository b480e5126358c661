/*
 * Decompresses a gzip file into memory in steps of 64 KiB and compresses a buffer in a single
 * call, both through zlib. The read loop refills its input only once zlib has used it up, inflates
 * into a fixed chunk and checks the size limit before keeping the chunk. Small guard classes own
 * the file descriptor and the decoder state, because that loop returns from many places.
 */
#include "imports/gzip_stream.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <system_error>

#include "io/regular_file.h"

namespace kavrel::engine::imports::gzip {

namespace {

std::string zlib_message(const z_stream& zs, int rc) {
  if (zs.msg != nullptr) return zs.msg;
  switch (rc) {
    case Z_MEM_ERROR:
      return "out of memory";
    case Z_BUF_ERROR:
      return "unexpected end of file";
    default:
      return "zlib error " + std::to_string(rc);
  }
}

// Copying is disabled because two owners would close the same descriptor number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

class Inflater {
 public:
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer. inflateEnd runs only
  // if this call succeeded.
  Inflater() { ok_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&zs_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& stream() { return zs_; }

 private:
  z_stream zs_{};
  bool ok_ = false;
};

}  // namespace

InflateOutcome inflate_file(const std::string& path, std::size_t max_output) {
  auto opened = io::open_regular_file(path);
  if (!opened) return OpenFailed{opened.take_error()};
  Fd fd(opened.value().release());
  Inflater inflater;
  if (!inflater.ok()) return DecodeFailed{"cannot start the gzip decoder"};
  z_stream& zs = inflater.stream();

  std::vector<unsigned char> in(1 << 16);
  std::string out;
  unsigned char chunk[1 << 16];
  bool input_done = false;
  for (;;) {
    if (zs.avail_in == 0 && !input_done) {
      const ssize_t got = ::read(fd.get(), in.data(), in.size());
      if (got < 0) {
        // A signal interrupted the read; avail_in is still 0, so the next round simply reads
        // again.
        if (errno == EINTR) continue;
        return DecodeFailed{std::error_code(errno, std::generic_category()).message()};
      }
      if (got == 0) input_done = true;
      zs.next_in = in.data();
      zs.avail_in = static_cast<uInt>(got);
    }
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = sizeof chunk - zs.avail_out;
    // Tested before the append, so the result never grows past the limit; output of exactly
    // max_output bytes is accepted.
    if (out.size() + produced > max_output) {
      return DecodeFailed{"decompressed data exceeds the limit of " + std::to_string(max_output) +
                          " bytes"};
    }
    out.append(reinterpret_cast<const char*>(chunk), produced);
    if (rc == Z_STREAM_END) return out;
    if (rc == Z_BUF_ERROR && input_done && zs.avail_in == 0)
      return DecodeFailed{"unexpected end of file"};
    // Z_BUF_ERROR only says that this round made no progress; the next one brings new input or an
    // empty chunk.
    if (rc != Z_OK && rc != Z_BUF_ERROR) return DecodeFailed{zlib_message(zs, rc)};
    if (input_done && zs.avail_in == 0 && produced == 0)
      return DecodeFailed{"unexpected end of file"};
  }
}

std::vector<std::uint8_t> deflate_bytes(std::string_view data, int level) {
  // zlib counts input in a 32-bit field, so longer data is refused with an empty result.
  if (data.size() > 0xFFFFFFFFu) return {};
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  // zlib keeps a pointer to this structure, so it has to outlive the deflate call that writes the
  // header.
  gz_header header{};  // no name, comment or extra field; modification time 0
  header.os = 3;       // Unix
  std::vector<std::uint8_t> out;
  if (deflateSetHeader(&zs, &header) == Z_OK) {
    // Room for the worst case lets one Z_FINISH call complete the stream; any result other than
    // Z_STREAM_END empties the output.
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 64);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(rc == Z_STREAM_END ? zs.total_out : 0);
  } else {
    out.clear();
  }
  deflateEnd(&zs);
  return out;
}

}  // namespace kavrel::engine::imports::gzip
