// Install, removal and status of model packs on disk.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include "stems/model_pack.h"

namespace kavrel::engine::stems::model_pack {

namespace fs = std::filesystem;

namespace {

// 1 MiB; read_small_file compares the size with this before it allocates.
constexpr std::size_t kManifestLimit = 1 << 20;
constexpr std::size_t kSignatureSize = 64;
// The leading dot makes these names fail is_plain_name, so scan_result passes over temporary
// folders, remove cannot be pointed at them and no manifest id can equal one.
constexpr std::string_view kStagingPrefix = ".staging-";
constexpr std::string_view kRemovingPrefix = ".removing-";

using Digest = std::array<std::uint8_t, 32>;

// Must be called straight after the failed call, before another one can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Owns a descriptor and closes it on every return path; a negative value means there is nothing to
// close. Copying is deleted because two owners would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Opens a regular file for reading without following a link (ELOOP) or blocking on a pipe
// (EINVAL for anything that is not a regular file).
std::error_code open_regular(const fs::path& path, int& fd_out, std::uint64_t& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return last_error();
  struct stat st{};
  // The type is taken from the open descriptor and not from the path, so the file checked is the
  // one that will be read even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const auto ec = S_ISREG(st.st_mode) ? last_error() : std::make_error_code(std::errc::invalid_argument);
    ::close(fd);
    return ec;
  }
  // The outputs are set only on success, and from here the caller owns the descriptor.
  fd_out = fd;
  size = static_cast<std::uint64_t>(st.st_size);
  return {};
}

std::error_code read_small_file(const fs::path& path, std::size_t limit, std::string& out) {
  int raw = -1;
  std::uint64_t size = 0;
  if (auto ec = open_regular(path, raw, size)) return ec;
  Fd fd(raw);
  if (size > limit) return std::make_error_code(std::errc::file_too_large);
  // The buffer is sized once from fstat, so bytes appended to the file later are not read.
  out.assign(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::read(fd.fd, out.data() + done, out.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return last_error();
    // The file became shorter after fstat; the resize below trims the result to the bytes actually
    // read.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  out.resize(done);
  return {};
}

// write may take only part of the data, so the pointer and the remaining size advance until
// nothing is left; an interrupted call is repeated.
std::error_code write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return last_error();
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return {};
}

// Syncs a folder's entries. Syncing a file does not by itself make its name in the folder survive
// a crash, so install does this for each folder it changes.
std::error_code fsync_path(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.fd < 0 || ::fsync(fd.fd) != 0) return last_error();
  return {};
}

// What went wrong with one file of a pack, as an error of the pack.
ModelPackError file_problem(const std::string& name, std::error_code ec) {
  // Conditions that come from the pack's content become InvalidPack with a readable reason; other
  // failures, such as a refused permission, stay Io with the system's error.
  if (ec == std::errc::no_such_file_or_directory) return ModelPackError::invalid_pack(name + " missing");
  if (ec == std::errc::too_many_symbolic_link_levels) return ModelPackError::invalid_pack(name + " is a link");
  if (ec == std::errc::invalid_argument) return ModelPackError::invalid_pack(name + " is not a regular file");
  if (ec == std::errc::file_too_large) return ModelPackError::invalid_pack(name + " is too large");
  return ModelPackError::io("read " + name, ec);
}

// Reads one file through SHA-256, copying it to `copy_fd` on the way when that is open, and
// compares the digest with the manifest's.
std::optional<ModelPackError> hash_file(const fs::path& dir, const ManifestFile& file, int copy_fd) {
  int raw = -1;
  std::uint64_t size = 0;
  if (auto ec = open_regular(dir / file.name, raw, size)) return file_problem(file.name, ec);
  Fd fd(raw);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return ModelPackError::io("hash " + file.name, std::make_error_code(std::errc::not_enough_memory));
  }
  // Files go through in pieces of up to 1 MiB, so memory use does not grow with the size of a
  // model.
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(fd.fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ModelPackError::io("read " + file.name, last_error());
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got));
    // The same buffer feeds the digest and the copy, so both see identical bytes without a second
    // read. check_pack passes -1 to hash only.
    if (copy_fd >= 0) {
      if (auto ec = write_all(copy_fd, buffer.data(), static_cast<std::size_t>(got))) {
        return ModelPackError::io("write " + file.name, ec);
      }
    }
  }
  Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
  // The result is known only after the whole file has been copied, so on a mismatch a complete
  // copy already exists; install relies on its FolderGuard to delete it.
  if (digest != file.sha256) return ModelPackError::invalid_pack(file.name + ": SHA-256 mismatch");
  return std::nullopt;
}

// Answers true only for a valid Ed25519 signature; a key that cannot be loaded or a failed setup
// counts as no match.
bool signed_by(std::string_view message, std::string_view signature, const SigningKey& key) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 hashes internally; OpenSSL also requires the whole message
  // in one EVP_DigestVerify call for it.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// The first entry of a folder that is a symbolic link.
std::optional<std::string> first_link(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_symlink(ec)) return it->path().filename().string();
  }
  return std::nullopt;
}

// A manifest and signature read from a pack folder, checked as far as the trusted keys allow.
struct SignedManifest {
  Manifest manifest;
  // Kept exactly as read, since the signature covers these bytes and install writes them out
  // again; JSON rebuilt from the parsed manifest could differ and no longer verify.
  std::string manifest_bytes;
  std::string signature;
};

// Checks the form only; whether the signature is genuine is left to check_signature.
// `out.manifest` is filled before the signature is read, so check_pack can still show name and
// version when manifest.sig is bad.
std::optional<ModelPackError> read_manifest(const fs::path& dir, SignedManifest& out) {
  if (auto link = first_link(dir)) return ModelPackError::invalid_pack("pack contains a link: " + *link);
  if (auto ec = read_small_file(dir / "manifest.json", kManifestLimit, out.manifest_bytes)) {
    return file_problem("manifest.json", ec);
  }
  auto manifest = parse_manifest(out.manifest_bytes);
  if (!manifest) return ModelPackError::invalid_pack(manifest.error());
  out.manifest = std::move(*manifest);
  if (auto ec = read_small_file(dir / "manifest.sig", kSignatureSize, out.signature)) {
    // A file of the wrong length or type should get the message about the 64-byte signature below.
    // With 65 bytes, file_too_large becomes invalid_argument, the second test lets it through, and
    // the still empty signature fails the size check.
    if (ec == std::errc::file_too_large) ec = std::make_error_code(std::errc::invalid_argument);
    if (ec != std::errc::invalid_argument) return file_problem("manifest.sig", ec);
  }
  if (out.signature.size() != kSignatureSize) {
    return ModelPackError::invalid_pack("manifest.sig must hold a 64-byte Ed25519 signature");
  }
  return std::nullopt;
}

// Shared by check_signature and check_pack, so install and scan_result give the same reason.
const char* kNoTrustedKey = "no trusted signing key";

std::optional<ModelPackError> check_signature(const SignedManifest& m, std::span<const SigningKey> trusted) {
  if (trusted.empty()) return ModelPackError::invalid_pack(kNoTrustedKey);
  // One matching key is enough, so several keys can be accepted side by side.
  for (const auto& key : trusted) {
    if (signed_by(m.manifest_bytes, m.signature, key)) return std::nullopt;
  }
  return ModelPackError::invalid_pack("manifest signature does not match a trusted signing key");
}

// The status of an installed pack folder <root>/<id>/<version>.
PackStatus check_pack(const fs::path& dir, const std::string& id, const std::string& version,
                      std::span<const SigningKey> trusted) {
  PackStatus st;
  st.id = id;
  st.dir = dir.string();
  const auto fail = [&st](PackState state, std::string reason) {
    st.state = state;
    st.reason = std::move(reason);
    return st;
  };
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link named manifest.json counts as present
  // and is then reported by read_manifest as a link, not as a missing pack.
  if (!fs::exists(fs::symlink_status(dir / "manifest.json", ec))) {
    return fail(PackState::NoPack, "manifest.json missing");
  }
  SignedManifest m;
  auto problem = read_manifest(dir, m);
  // A parsed manifest never has an empty id, so this tells whether parsing succeeded even when
  // `problem` is set by a later step.
  if (!m.manifest.id.empty()) {
    st.version = m.manifest.version;
    st.display_name = m.manifest.display_name;
    st.stems = m.manifest.stems;
    st.tiers = m.manifest.tiers;
  }
  if (problem) return fail(PackState::Invalid, problem->message());
  // A correctly signed pack moved or renamed to another folder is turned down here, so the id and
  // version in a Ready status match its path.
  if (m.manifest.id != id || m.manifest.version != version) {
    return fail(PackState::Invalid, "manifest names " + m.manifest.id + " " + m.manifest.version +
                                        ", not the folder's " + id + " " + version);
  }
  // Decided before any file is hashed: without keys no pack can become Ready, and reading large
  // models would be wasted.
  if (trusted.empty()) return fail(PackState::NotCleared, kNoTrustedKey);
  if (auto bad = check_signature(m, trusted)) return fail(PackState::Invalid, bad->message());
  // Runs last because it reads every listed file in full; the digests count for something only
  // once the manifest's signature has been accepted.
  for (const auto& file : m.manifest.files) {
    if (auto bad = hash_file(dir, file, -1)) return fail(PackState::Invalid, bad->message());
  }
  st.state = PackState::Ready;
  return st;
}

// Removes temporary folders left in the models root by installs and removals whose process is
// gone (named <prefix><pid>-<random>).
void remove_stale_temporaries(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::string_view rest = name;
    if (rest.starts_with(kStagingPrefix)) {
      rest.remove_prefix(kStagingPrefix.size());
    } else if (rest.starts_with(kRemovingPrefix)) {
      rest.remove_prefix(kRemovingPrefix.size());
    } else {
      continue;
    }
    // For ".staging-4242-ab12cd" the rest is "4242-ab12cd" and the number read is 4242; text
    // without leading digits gives 0.
    const long pid = std::strtol(std::string(rest.substr(0, rest.find('-'))).c_str(), nullptr, 10);
    // Zero and negative numbers would address process groups in kill. Folders of this process are
    // left alone because another thread may be using them.
    if (pid <= 0 || pid == ::getpid()) continue;
    // Signal 0 only tests whether the process exists. ESRCH means it is gone; EPERM means it
    // exists under another user, so its folder stays.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

// A new empty folder <root>/<prefix><pid>-XXXXXX.
PackResult<fs::path> make_temporary_folder(const fs::path& root, std::string_view prefix) {
  // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
  // holds the real path.
  std::string tmpl = (root / (std::string(prefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return contracts::unexpected(ModelPackError::io("create a temporary folder in " + root.string(), last_error()));
  }
  return fs::path(tmpl);
}

// Deletes a temporary folder unless released.
struct FolderGuard {
  // Clearing the path releases the folder.
  fs::path path;
  ~FolderGuard() {
    if (!path.empty()) {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  }
};

// A plain rename may replace an empty folder at the target. Here the test for an existing target
// and the move are one step in the kernel, so of two installs of the same version only one can
// succeed.
std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
#ifdef __linux__
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return last_error();
#else
  if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) != 0) return last_error();
#endif
  return {};
}

// A real folder (not a link) at `path`.
bool is_real_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

}  // namespace

// Verifies the signature before writing anything, builds the pack in a staging folder, then moves
// it into place with one rename. Every return before that rename leaves the target untouched, and
// from the staging step on the guard clears up.
PackResult<PackStatus> install(const fs::path& models_root, const fs::path& source_dir,
                               std::span<const SigningKey> trusted) {
  std::error_code ec;
  const auto source_state = fs::status(source_dir, ec);
  if (!fs::exists(source_state)) return contracts::unexpected(ModelPackError::not_found("source folder " + source_dir.string()));
  if (!fs::is_directory(source_state)) {
    return contracts::unexpected(ModelPackError::invalid_argument("source_dir: not a folder"));
  }
  SignedManifest m;
  if (auto problem = read_manifest(source_dir, m)) return contracts::unexpected(std::move(*problem));
  if (auto problem = check_signature(m, trusted)) return contracts::unexpected(std::move(*problem));
  const Manifest& manifest = m.manifest;
  const fs::path id_dir = models_root / manifest.id;
  const fs::path target = id_dir / manifest.version;
  const auto conflict = [&] {
    return contracts::unexpected(ModelPackError::version_conflict(manifest.id + " " + manifest.version + " is already installed"));
  };
  // An early answer that saves copying the files; the rename below still decides if another
  // install gets there first.
  if (fs::exists(fs::symlink_status(target, ec))) return conflict();

  fs::create_directories(models_root, ec);
  if (ec) return contracts::unexpected(ModelPackError::io("create models root " + models_root.string(), ec));
  remove_stale_temporaries(models_root);
  // Staging lies inside the models root so that the final rename stays within one folder tree; a
  // rename cannot cross file systems.
  auto staging = make_temporary_folder(models_root, kStagingPrefix);
  if (!staging) return contracts::unexpected(std::move(staging.error()));
  FolderGuard guard{*staging};
  ::chmod(staging->c_str(), 0755);  // mkdtemp makes it private; the pack folder is readable by all

  // The manifest and signature written are the bytes checked above; each file is hashed as it is
  // copied, so what lands in the pack is what was verified.
  const auto write_new = [&](const std::string& name, const std::function<std::optional<ModelPackError>(int)>& fill)
      -> std::optional<ModelPackError> {
    // O_EXCL makes creation fail if the name already exists, links included, so nothing is
    // overwritten.
    Fd fd(::open((*staging / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.fd < 0) return ModelPackError::io("write " + name, last_error());
    if (auto problem = fill(fd.fd)) return problem;
    // Contents are synced before the rename, otherwise a crash could leave a pack under its final
    // name with incomplete files.
    if (::fsync(fd.fd) != 0) return ModelPackError::io("write " + name, last_error());
    return std::nullopt;
  };
  const auto bytes = [](const std::string& name, const std::string& data) {
    // Holds references to both strings, so the returned function must run while they are alive.
    return [&name, &data](int fd) -> std::optional<ModelPackError> {
      if (auto e = write_all(fd, data.data(), data.size())) return ModelPackError::io("write " + name, e);
      return std::nullopt;
    };
  };
  const std::string manifest_name = "manifest.json", signature_name = "manifest.sig";
  if (auto p = write_new(manifest_name, bytes(manifest_name, m.manifest_bytes))) return contracts::unexpected(std::move(*p));
  if (auto p = write_new(signature_name, bytes(signature_name, m.signature))) return contracts::unexpected(std::move(*p));
  for (const auto& file : manifest.files) {
    auto p = write_new(file.name, [&](int fd) { return hash_file(source_dir, file, fd); });
    if (p) return contracts::unexpected(std::move(*p));
  }
  if (auto e = fsync_path(*staging)) return contracts::unexpected(ModelPackError::io("sync " + staging->string(), e));

  // EEXIST is normal: another version of the same id may be installed, or another install may have
  // just made the folder.
  if (::mkdir(id_dir.c_str(), 0777) != 0 && errno != EEXIST) {
    return contracts::unexpected(ModelPackError::io("create " + id_dir.string(), last_error()));
  }
  // EEXIST also comes back for a file or a link of that name; through a link the pack would be
  // moved outside the models root.
  if (!is_real_folder(id_dir)) {
    return contracts::unexpected(ModelPackError::io("create " + id_dir.string(), std::make_error_code(std::errc::not_a_directory)));
  }
  if (auto e = rename_no_replace(*staging, target)) {
    // Both codes mean that the target appeared after the early check, so the caller gets the same
    // conflict as there.
    if (e == std::errc::file_exists || e == std::errc::directory_not_empty) return conflict();
    return contracts::unexpected(ModelPackError::io("move the pack into " + target.string(), e));
  }
  // The pack now lives under its final path, so the guard has nothing left to delete.
  guard.path.clear();
  // This sync covers the version's entry in the id folder; the next covers the id folder's own
  // entry in the models root.
  if (auto e = fsync_path(id_dir)) return contracts::unexpected(ModelPackError::io("sync " + id_dir.string(), e));
  if (auto e = fsync_path(models_root)) return contracts::unexpected(ModelPackError::io("sync " + models_root.string(), e));
  // The status comes from reading the installed copy again, digests included, so it matches what
  // scan_result would report for it.
  return check_pack(target, manifest.id, manifest.version, trusted);
}

PackResult<std::monostate> remove(const fs::path& models_root, std::string_view id, std::string_view version) {
  // Both names are joined to the root below, so a value such as "../x" has to be refused before
  // any path is built.
  if (!is_plain_name(id)) return contracts::unexpected(ModelPackError::invalid_argument("id: not a plain name"));
  if (!is_plain_name(version)) {
    return contracts::unexpected(ModelPackError::invalid_argument("version: not a plain name"));
  }
  const fs::path id_dir = models_root / id;
  const fs::path pack = id_dir / version;
  std::error_code ec;
  // The models root itself may be a link, as fs::status follows it; the id and version folders
  // must be real ones.
  if (!fs::is_directory(fs::status(models_root, ec)) || !is_real_folder(id_dir) || !is_real_folder(pack)) {
    // A link in place of a pack folder is never followed out of the models root.
    return contracts::unexpected(ModelPackError::not_found(std::string(id) + " " + std::string(version)));
  }
  // Out of sight first, in one rename; then deleted.
  auto grave = make_temporary_folder(models_root, kRemovingPrefix);
  if (!grave) return contracts::unexpected(std::move(grave.error()));
  // rename can put a folder over an empty one, so the new temporary folder serves as the target.
  // From this point scan_result no longer sees the pack, even if deleting it takes long.
  if (::rename(pack.c_str(), grave->c_str()) != 0) {
    const auto e = last_error();
    std::error_code ignored;
    // The pack was not moved, so only the empty temporary folder has to go.
    fs::remove(*grave, ignored);
    return contracts::unexpected(ModelPackError::io("remove " + pack.string(), e));
  }
  fsync_path(id_dir);
  fs::remove_all(*grave, ec);
  // The pack is already out of its place when this fails; what remains has the removing prefix,
  // and a later install clears it once this process has ended.
  if (ec) return contracts::unexpected(ModelPackError::io("remove " + pack.string(), ec));
  ::rmdir(id_dir.c_str());  // only when empty
  return std::monostate{};
}

PackResult<std::vector<PackStatus>> scan_result(const fs::path& models_root, std::span<const SigningKey> trusted) {
  std::vector<PackStatus> out;
  std::error_code ec;
  const auto root_state = fs::status(models_root, ec);
  // No folder yet means no packs, which is an empty list and not an error.
  if (!fs::exists(root_state)) return out;
  if (!fs::is_directory(root_state)) {
    return contracts::unexpected(ModelPackError::invalid_argument("models_root: not a folder"));
  }
  const auto plain_folders = [](const fs::path& dir, std::error_code& e) {
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, e), end; !e && it != end; it.increment(e)) {
      const std::string name = it->path().filename().string();
      std::error_code ignored;
      // is_directory follows links, so the separate link test is needed to leave out links to
      // folders.
      if (is_plain_name(name) && it->is_directory(ignored) && !it->is_symlink(ignored)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto ids = plain_folders(models_root, ec);
  if (ec) return contracts::unexpected(ModelPackError::io("read " + models_root.string(), ec));
  for (const auto& id : ids) {
    auto versions = plain_folders(models_root / id, ec);
    // An id folder that cannot be listed fails the whole scan, whereas a faulty pack only becomes
    // an entry with its state and reason.
    if (ec) return contracts::unexpected(ModelPackError::io("read " + (models_root / id).string(), ec));
    // The byte order from plain_folders would put "1.10" before "1.9"; this sort puts 1.9 first.
    std::sort(versions.begin(), versions.end(),
              [](const std::string& a, const std::string& b) { return compare_versions(a, b) < 0; });
    for (const auto& version : versions) out.push_back(check_pack(models_root / id / version, id, version, trusted));
  }
  return out;
}

}  // namespace kavrel::engine::stems::model_pack
