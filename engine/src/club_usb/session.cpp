/*
 * Guards an export root with two locks and opens a transaction on it. Acquiring enters the root's
 * key in a process-wide set and, if the folder exists, takes a flock on it; beginning a session
 * creates a missing root, tries the flock again and makes a fresh staging folder. The lock object
 * moves from the session into the transaction, so the drive stays locked between the two steps,
 * and a failed begin releases it when the session goes out of scope.
 */
#include "club_usb/session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <vector>

#include "club_usb/paths.h"
#include "club_usb/transaction/stick_stat.h"

namespace kavrel::engine::club_usb {

namespace {

// The keys of the export roots whose drive lock is held in this process.
struct ActiveRoots {
  // Guards the key set; hold it for every read or change of the keys.
  std::mutex mutex;
  std::set<std::string> keys;
};

ActiveRoots& active_roots() {
  static ActiveRoots roots;
  return roots;
}

TxnFailure preflight_failure(std::string message) {
  return {std::move(message), false, UsbTransactionPhase::preflight};
}

}  // namespace

fs::path RootLock::key_of(const fs::path& root) {
  fs::path absolute = root;
  if (!root.empty() && root.is_relative()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (!ec) absolute = cwd / root;
  }
  // With a trailing slash the last name would read as empty and the climb below would give up at
  // once; a lone "/" is kept.
  std::string text = absolute.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  fs::path current = text;
  std::vector<fs::path> missing;
  // Climbs until an ancestor resolves, then puts the missing names back in reverse order. For
  // "/mnt/usb/new/export" with only "/mnt/usb" present, "export" and "new" are collected and
  // appended as "new", then "export".
  for (;;) {
    std::error_code ec;
    fs::path resolved = fs::canonical(current, ec);
    if (!ec) {
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
      return resolved;
    }
    const fs::path name = current.filename();
    const fs::path parent = current.parent_path();
    // A missing "." or ".." cannot be put back as a plain name, and at the top there is no further
    // parent, so the unresolved absolute path serves as the key.
    if (name.empty() || name == "." || name == ".." || parent.empty() || parent == current) return absolute;
    missing.push_back(name);
    current = parent;
  }
}

contracts::Expected<RootLock, TxnFailure> RootLock::acquire(const fs::path& root) {
  fs::path key = key_of(root);
  {
    ActiveRoots& roots = active_roots();
    std::lock_guard<std::mutex> guard(roots.mutex);
    // Refused before a lock object exists, so no destructor runs that would erase the key of the
    // present holder.
    if (!roots.keys.insert(key.native()).second) return contracts::unexpected(preflight_failure(std::string(kLockRefusal)));
  }
  // From here the object owns the key: if the flock is refused, its destructor takes the key out
  // again. That needs the mutex, so the guard's scope has to be closed by now.
  RootLock lock(std::move(key));
  if (auto refused = lock.lock_folder()) return contracts::unexpected(std::move(*refused));
  return lock;
}

// An empty result means "not refused", not "flock held": with a missing folder or a file system
// without locks nothing is stored, and a later call tries again.
std::optional<TxnFailure> RootLock::lock_folder() {
  if (folder_.valid()) return std::nullopt;
  // Close-on-exec matters because a started program would otherwise inherit the descriptor and
  // keep the flock alive after this object closes its own.
  OwnedFd fd(::open(key_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;  // not there yet: locked once it is created
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // Held by another process. A file system without locks leaves only the in-process lock.
    if (errno == EWOULDBLOCK) return preflight_failure(std::string(kLockRefusal));
    return std::nullopt;
  }
  folder_ = std::move(fd);
  return std::nullopt;
}

RootLock::RootLock(RootLock&& o) noexcept : key_(std::move(o.key_)), held_(o.held_), folder_(std::move(o.folder_)) {
  // The source must give up ownership, or its destructor would unlock the root while the new
  // object still relies on it.
  o.held_ = false;
}

RootLock& RootLock::operator=(RootLock&& o) noexcept {
  if (this != &o) {
    // The lock held so far goes first; otherwise its key would stay in the set and that root would
    // be refused until the process ends.
    release();
    key_ = std::move(o.key_);
    held_ = o.held_;
    folder_ = std::move(o.folder_);
    o.held_ = false;
  }
  return *this;
}

RootLock::~RootLock() { release(); }

void RootLock::release() noexcept {
  // The flock goes before the key. In the other order a second thread could enter the key and then
  // be refused by the flock still open here.
  folder_ = OwnedFd();  // closing the folder drops the flock
  if (!held_) return;
  held_ = false;
  ActiveRoots& roots = active_roots();
  std::lock_guard<std::mutex> guard(roots.mutex);
  roots.keys.erase(key_.native());
}

TxnPaths TxnPaths::make(const fs::path& root, std::string transaction_id) {
  TxnPaths p;
  p.root = root;
  p.stage_dir = root / kStageDirName / transaction_id;
  p.backup_dir = root / kBackupDirName / transaction_id;
  // Moved last, since both folder paths above still read it.
  p.transaction_id = std::move(transaction_id);
  return p;
}

fs::path TxnPaths::aside(std::string_view rel) const { return rel_to_path(stage_dir / ".displaced", rel); }

contracts::Expected<UsbTransaction, TxnFailure> UsbSession::begin(UsbSession session,
                                                                   std::optional<std::uint64_t> now_epoch) {
  const fs::path root = session.root;
  bool root_created = false;
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return contracts::unexpected(preflight_failure("cannot create the USB export root: " + ec.message()));
    root_created = true;
  }
  // The root exists now: keep other processes out from here on. A refused root is left as it is,
  // since the process that holds it may be filling it.
  if (auto refused = session.lock.lock_folder()) return contracts::unexpected(std::move(*refused));

  const fs::path stage_parent = root / kStageDirName;
  // The staging parent has to go first, because a root that still contains it is not empty and
  // could not be removed.
  auto fail_clean = [&](std::string message) {
    ::rmdir(stage_parent.c_str());  // only ever removes an empty folder
    if (root_created) ::rmdir(root.c_str());
    return contracts::unexpected(preflight_failure(std::move(message)));
  };
  auto cannot_create = [&](const fs::path& dir, const std::string& error) {
    return "cannot create `" + stick_relative_path(root, dir) + "`: " + error;
  };
  {
    std::error_code ec;
    fs::create_directories(stage_parent, ec);
    if (ec) return fail_clean(cannot_create(stage_parent, ec.message()));
  }

  const std::string stamp = utc_stamp(now_epoch.value_or(now_epoch_s()));
  // Exports started in the same second get the stamp, then the stamp with "-2", "-3" and so on.
  for (std::uint32_t n = 1; n <= 100000; ++n) {
    const std::string candidate = n == 1 ? stamp : stamp + "-" + std::to_string(n);
    // An id still in use by a backup or recovered folder is skipped, so that one id never stands
    // for two transactions.
    if (exists_no_follow(root / kBackupDirName / candidate)) continue;
    if (exists_no_follow(root / kRecoveredDirName / candidate)) continue;
    const fs::path dir = stage_parent / candidate;
    // A plain mkdir both tests and claims the name in one step: an existing folder is an error
    // here, whereas create_directories would accept it and share it.
    if (::mkdir(dir.c_str(), 0777) == 0) {
      return UsbTransaction{root, candidate, dir, std::move(session.lock), root_created};
    }
    // Saved at once, since later calls may overwrite errno.
    const int err = errno;
    if (err == EEXIST) continue;
    return fail_clean(cannot_create(dir, os_error(err).message));
  }
  return fail_clean("could not allocate a staging directory name");
}

}  // namespace kavrel::engine::club_usb
