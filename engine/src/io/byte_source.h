#pragma once
// Random-access byte sources over a file or a memory buffer, used by the WAV, AIFF and tag
// readers so that the same parsers run on disk files and on in-memory data.

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace kavrel::engine::io {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to n bytes, fewer only at the end of the data or on an error (then `error` is set).
  virtual std::size_t read(void* out, std::size_t n, std::error_code& error) = 0;
  virtual bool seek(std::uint64_t position) = 0;
  virtual std::uint64_t position() const = 0;
  virtual std::uint64_t size() const = 0;
};

// A file opened read-only; closed by the destructor.
class FileSource final : public ByteSource {
 public:
  FileSource() = default;
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Opens the file and reads its size. Returns the system error on failure.
  std::error_code open(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  std::size_t read(void* out, std::size_t n, std::error_code& error) override;
  bool seek(std::uint64_t position) override;
  std::uint64_t position() const override { return pos_; }
  std::uint64_t size() const override { return size_; }

 private:
  int fd_ = -1;
  std::uint64_t pos_ = 0;
  std::uint64_t size_ = 0;
};

// Bytes owned by the caller.
class MemorySource final : public ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t read(void* out, std::size_t n, std::error_code& error) override;
  bool seek(std::uint64_t position) override;
  std::uint64_t position() const override { return pos_; }
  std::uint64_t size() const override { return size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::uint64_t pos_ = 0;
};

// Reads exactly n bytes; false on a short read or an error.
bool read_exact(ByteSource& src, void* out, std::size_t n);

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

}  // namespace kavrel::engine::io
