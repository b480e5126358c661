#pragma once
// Atomic replacement of a file: a uniquely named temporary file beside the target, synced,
// renamed over the target, then the folder synced. The temporary file is removed on failure.

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace kavrel::engine::io {

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  std::error_code open(const std::string& target);
  // Creates the temporary file under a name the caller chose, exclusively (0666 before the
  // umask); an existing name answers EEXIST so that the caller can try another one.
  std::error_code open_exclusive(const std::string& target, const std::string& temp_path);
  std::error_code write(const void* data, std::size_t size);
  std::error_code pwrite(const void* data, std::size_t size, std::uint64_t offset);
  // fsync, rename over the target, fsync the folder.
  std::error_code commit();
  const std::string& temp_path() const { return temp_; }

 private:
  void discard();
  int fd_ = -1;
  std::string target_;
  std::string temp_;
  bool committed_ = false;
};

// Creates the path's parent folder and its missing ancestors (0777 before the umask).
std::error_code create_parent_folders(const std::string& path);

}  // namespace kavrel::engine::io
