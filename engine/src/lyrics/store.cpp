/*
 * Reads, writes and deletes lyrics documents as JSON files at paths built from the content hash
 * and the kind, and treats a file as usable only when its content agrees with its path. A lookup
 * tries the imported file, then the transcribed one, and stops at the first that passes; a file
 * that fails the checks is flagged, while an I/O failure ends the lookup with an error. Writing
 * validates first, serialises in memory, then goes through an exclusively created temporary file
 * and a commit. The store itself holds only its root folder; the counter for temporary names is
 * shared by the whole process.
 */
#include "lyrics/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "contracts/json/writer.h"
#include "io/atomic_file.h"

namespace kavrel::engine::lyrics {

// Starts at zero in each process, so a name is distinct only together with the process id that
// put() adds to it.
std::atomic<std::uint64_t> NEXT_TEMP{0};

namespace {

struct DocumentFd {
  int fd = -1;
  ~DocumentFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Keeps directories, devices and oversized files away from the read; a file of exactly
// kMaxDocumentBytes still passes.
bool acceptable(const struct stat& st) {
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kMaxDocumentBytes;
}

// What reading one document file gave.
enum class Outcome { missing, rejected, found };

LyricsResult<Outcome> read_document(const std::string& path, std::string_view hash, LyricsKind kind,
                                    std::optional<LyricsDocument>& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Outcome::missing;
    return fail(LyricsError::io(last_os_error()));
  }
  // Checked before open() because opening a FIFO for reading can block until a writer appears. The
  // path may change in between, so the opened descriptor is checked again below.
  if (!acceptable(st)) return Outcome::rejected;
  DocumentFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    if (errno == ENOENT) return Outcome::missing;
    return fail(LyricsError::io(last_os_error()));
  }
  if (::fstat(file.fd, &st) != 0) return fail(LyricsError::io(last_os_error()));
  if (!acceptable(st)) return Outcome::rejected;
  std::string bytes;
  // The one byte beyond the reported size lets the last read return 0 without growing the buffer
  // when the file has not changed.
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  while (true) {
    if (got == bytes.size()) {
      // The buffer never grows past kMaxDocumentBytes + 1; filling it proves that the file grew
      // beyond the limit, and the check after the loop rejects it.
      if (bytes.size() > kMaxDocumentBytes) break;
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxDocumentBytes + 1));
    }
    const ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(LyricsError::io(last_os_error()));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxDocumentBytes) return Outcome::rejected;
  bytes.resize(got);
  auto doc = LyricsDocument::from_json(bytes);
  // A well-formed document under the wrong name is rejected too: its own hash must equal the
  // requested one and, below, the kind it validates as must equal the kind asked for.
  if (!doc || doc->content_hash != hash) return Outcome::rejected;
  const auto validated = doc->validate();
  if (!validated || *validated != kind) return Outcome::rejected;
  out = std::move(doc);
  return Outcome::found;
}

}  // namespace

LyricsResult<LyricsStore> LyricsStore::configure(const std::string& root) {
  if (root.empty() || root.front() != '/') {
    return fail(LyricsError::invalid_argument("storeDir must be absolute"));
  }
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return fail(LyricsError::io(ec));
  return LyricsStore(root);
}

std::string LyricsStore::shard(std::string_view content_hash) const {
  return (std::filesystem::path(root_) / std::string(content_hash.substr(0, 2))).string();
}

std::string LyricsStore::path(std::string_view content_hash, LyricsKind kind) const {
  return shard(content_hash) + "/" + std::string(content_hash) + "." +
         std::string(kind_name(kind)) + ".json";
}

LyricsResult<GetResult> LyricsStore::get(std::string_view content_hash) const {
  if (auto hash = check_content_hash(content_hash); !hash) return fail(std::move(hash.error()));
  GetResult result;
  for (const LyricsKind kind : {LyricsKind::imported, LyricsKind::transcribed}) {
    auto outcome = read_document(path(content_hash, kind), content_hash, kind, result.document);
    if (!outcome) return fail(std::move(outcome.error()));
    // A rejected imported file does not hide a good transcribed one: the loop goes on, so a result
    // can carry both a document and the corrupt flag.
    if (*outcome == Outcome::rejected) result.corrupt = true;
    if (*outcome == Outcome::found) return result;
  }
  return result;
}

LyricsResult<Done> LyricsStore::put(const LyricsDocument& document) const {
  const auto kind = document.validate();
  if (!kind) return fail(kind.error());
  contracts::json::Writer writer;
  document.write_json(writer);
  const std::string& bytes = writer.str();
  if (bytes.size() > kMaxDocumentBytes)
    return fail(LyricsError::unsupported("lyrics document exceeds 64 MiB"));
  const std::string folder = shard(document.content_hash);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(LyricsError::io(ec));
  const std::string target = path(document.content_hash, *kind);
  // The temporary file is removed on every way out but a successful rename.
  io::AtomicFile file;
  // A file left behind by an earlier process with the same id makes the exclusive open report
  // file_exists. The next counter value is then tried; success or any other error leaves the loop.
  while (true) {
    const std::uint64_t n = NEXT_TEMP.fetch_add(1);
    const std::string temp =
        folder + "/.lyrics-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
    ec = file.open_exclusive(target, temp);
    if (ec != std::errc::file_exists) break;
  }
  if (ec) return fail(LyricsError::io(ec));
  if ((ec = file.write(bytes.data(), bytes.size()))) return fail(LyricsError::io(ec));
  // Syncs the file, renames it over the target and syncs the shard folder, so that a power cut
  // cannot lose the rename.
  if ((ec = file.commit())) return fail(LyricsError::io(ec));
  return Done{};
}

LyricsResult<bool> LyricsStore::remove(std::string_view content_hash, LyricsKind kind) const {
  if (auto hash = check_content_hash(content_hash); !hash) return fail(std::move(hash.error()));
  if (::unlink(path(content_hash, kind).c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(LyricsError::io(last_os_error()));
}

}  // namespace kavrel::engine::lyrics
