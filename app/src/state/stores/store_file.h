#pragma once
// The one way every store of the app and its tools reaches its file, over POSIX and without Qt
// (the waveform cache uses it as it is; state/durable_file.h wraps it for the Qt side).
//
// Writing: the bytes go into a temporary file of the writer's own, made new in the target's
// folder (O_CREAT|O_EXCL|O_NOFOLLOW, named "<target name>.<pid>-<random>.tmp"), flushed, and
// renamed over the target; the folder is flushed after. No name that is there already is ever
// opened for writing, so a link or a second name planted where a store or its temporary file
// lives is never written through. A target name that is not a regular file (a link, a folder, a
// pipe, a device) is left as it is and the write fails. A file with other names (hard links) is
// replaced by the rename: its other names keep the bytes they had.
//
// Reading: the name is opened so that the open cannot wait (O_NONBLOCK: a named pipe opens at
// once), then the open file is inspected: anything but a regular file is left as it is and the
// read fails, and so does a file larger than any store grows.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct stat;

namespace kavrel::app {

// No store the app keeps grows to this size (a 150,000-track catalog is a few hundred MB).
inline constexpr std::uint64_t kStoreSizeLimit = std::uint64_t(1) << 30;

class StoreFileError : public std::runtime_error {
 public:
  StoreFileError(std::string action, std::string path, int osError);
  // What failed, without the path ("Cannot create"), or for a name that is no regular file the
  // reason it is left ("it is a named pipe, not a regular file, and is left as it is").
  const std::string& action() const { return action_; }
  const std::string& path() const { return path_; }
  // The errno of the failed call; 0 when the failure has none.
  int osError() const { return osError_; }

 private:
  std::string action_;
  std::string path_;
  int osError_;
};

// How a file of that type is called in a message: "a symbolic link", "a folder", "a named pipe",
// "a device", "a socket"; "a regular file" for one.
std::string describeFileType(mode_t mode);

// "it is <type>, not a regular file, and is left as it is".
std::string notRegularFileReason(mode_t mode);

// Opens the store file at `path` for reading as above: never waiting, through a link only when
// `followLinks`, and only a regular file of at most `limit` bytes. Answers the descriptor (the
// caller closes it) with the file's facts in `st`; throws StoreFileError.
int openStoreForReading(const std::string& path, bool followLinks, std::uint64_t limit, struct stat& st);

// Replaces the file at `path` with `size` bytes as above. The new file gets the permission bits of
// the file it replaces; without one, `mode` when it is not negative, else those a new file gets
// (0666 less the process's mask). Throws StoreFileError; the temporary file is gone then.
void writeStoreFileNative(const std::string& path, const void* data, std::size_t size, int mode = -1);

// Gives the name `path`, a regular file with other names (hard links), a file of its own: its
// bytes are copied into a new temporary file beside it, which is renamed over the name (the file
// of the other names keeps its bytes). Nothing for a file with one name or none. Throws
// StoreFileError.
void detachStoreFileNative(const std::string& path);

// The temporary files that writes of processes no longer running left beside `path` (a kill
// between the temporary file's creation and its rename): regular files only, links never
// followed. Also the "<name>.tmp.<pid>_<digits>" names of earlier versions. Errors are ignored.
void removeStoreLeftoversNative(const std::string& path);

// removeStoreLeftoversNative for every store file of `folder` (a cache of many files): every
// regular file whose name ends in "<name>.<pid>-<random>.tmp" of an ended process.
void removeFolderLeftoversNative(const std::string& folder);

// Whether `name` is one of the temporary names of the store file named `storeName`; `pid` then
// holds the process that made it.
bool isStoreTemporaryName(std::string_view name, std::string_view storeName, long* pid = nullptr);

}  // namespace kavrel::app
