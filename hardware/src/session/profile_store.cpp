/*
 * Loads the profile folder into memory and writes profiles back through temporary files, renames
 * and hard links. ProfileStore::open lists the folder, lets a Loader read primaries and backups in
 * a first pass, then has it settle leftover ".bak.tmp" files in a second, which relies on what the
 * first one loaded. The Loader's set of known files becomes known_files_, and save_many refuses to
 * replace a primary or backup outside it. save_many checks all targets, writes all temporaries,
 * swaps them in one by one and drops the retained backups last; a failure once writing has begun
 * goes through roll_back. Helpers return an empty IoStatus for success.
 */
#include "session/profile_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "contracts/json/writer.h"
#include "contracts/text_util.h"
#include "schema/text.h"
#include "script/script.h"
#include "session/profile.h"

namespace kavrel::hw {

namespace fs = std::filesystem;
using contracts::unexpected;

namespace {

constexpr std::string_view kDuplicate = "duplicate profile id or device key assignment";

IoError errno_error(int code) { return {std::generic_category().message(code)}; }
IoError last_error() { return errno_error(errno); }

// A path with `suffix` appended to its last name ("a.toml" + ".bak").
fs::path with_suffix(const fs::path& p, std::string_view suffix) {
  fs::path out = p;
  out += std::string(suffix);
  return out;
}

// The path without the last `n` bytes of its text.
fs::path cut_suffix(const fs::path& p, std::size_t n) {
  // Callers match the suffix first, so the subtraction can't go below zero. With n = 4,
  // "/d/user-a.toml.bak" becomes "/d/user-a.toml".
  const std::string& s = p.native();
  return fs::path(s.substr(0, s.size() - n));
}

// For messages and reports only, since the conversion can change bytes that aren't valid UTF-8.
// File operations keep using the path itself.
std::string path_text(const fs::path& p) { return contracts::utf8_lossy(p.native()); }

// rename replaces an existing regular file at `to` without complaint, in one atomic step. Callers
// must have checked or preserved what is there.
IoStatus do_rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return std::nullopt;
}

// Unlike rename, link fails with EEXIST if `to` exists, so it can't overwrite a file that appeared
// after an earlier check. Afterwards both names refer to the same file, and removing one leaves
// the content reachable through the other.
IoStatus do_link(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  return std::nullopt;
}

IoStatus do_unlink(const fs::path& p) {
  if (::unlink(p.c_str()) != 0) return last_error();
  return std::nullopt;
}

IoStatus write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A write may take only part of the data. If 6 of 10 bytes go out, the next round sends the
    // remaining 4.
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return std::nullopt;
}

// Creates the folder and its missing parents with permissions 0700.
IoStatus create_folders(const fs::path& dir) {
  fs::path built;
  for (const fs::path& part : dir) {
    built /= part;
    // EEXIST is accepted for parents that are already there, including the root. It is also
    // returned when the name belongs to something other than a folder, so open checks the final
    // path with lstat afterwards.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading single files

FileRead<ControllerPreset> parse_preset(std::string_view text, std::string_view name) {
  PresetReadResult read = read_preset_document(text);
  if (!read.preset) {
    SkippedFile skipped = SkippedFile::make(std::string(name), std::move(read.error));
    if (read.error_offset) {
      const std::string_view before = text.substr(0, std::min(*read.error_offset, text.size()));
      const std::size_t lf = before.rfind('\n');
      const std::string_view line_text = lf == std::string_view::npos ? before : before.substr(lf + 1);
      skipped.line = 1 + static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
      skipped.column = 1 + contracts::utf8_length(line_text);
    }
    return unexpected(std::move(skipped));
  }
  if (Status bad = read.preset->validate()) return unexpected(SkippedFile::make(std::string(name), bad->display()));
  // Compiling here makes a script error reject the whole file at load time. The compiled result is
  // dropped; the preset keeps only the script source.
  if (read.preset->script) {
    const ScriptLimits limits{10000, 32, 1024, 64, 262144};
    auto compiled = ScriptVm::compile_with_limits(*read.preset->script, limits);
    if (!compiled) return unexpected(SkippedFile::make(std::string(name), compiled.error().display()));
  }
  return std::move(*read.preset);
}

FileRead<ControllerPreset> read_profile(const fs::path& path, std::string_view name, std::string_view suffix) {
  auto skip = [&](std::string reason) { return unexpected(SkippedFile::make(std::string(name), std::move(reason))); };
  auto present = regular_or_absent(path);
  if (!present) return skip(present.error().text);

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return skip(last_error().text);
  std::string text;
  // One byte more than the limit is requested, so a file of exactly 1048576 bytes passes while a
  // larger one fills the extra byte and is caught by the size check below, without reading the
  // rest.
  text.resize(kMaxProfileBytes + 1);
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t r = ::read(fd, text.data() + got, text.size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      // The error is taken before close, which may overwrite errno.
      const IoError e = last_error();
      ::close(fd);
      return skip(e.text);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  text.resize(got);
  if (!is_valid_utf8(text)) return skip("stream did not contain valid UTF-8");
  if (text.size() > kMaxProfileBytes) return skip("profile exceeds the 1 MiB limit");

  FileRead<ControllerPreset> parsed = parse_preset(text, name);
  if (!parsed) return parsed;
  const std::string& id = parsed->id;
  // The id is checked as it stands in the file, before import_profile_toml gives the profile its
  // canonical id. After that step a non-canonical id could no longer be noticed.
  if (user_profile_id(id) != id) return skip("profile id must be a safe user- id");
  // save_many builds its paths from the id alone, so a loaded profile must sit under the matching
  // name. Id "user-pad" with suffix ".bak" must come from "user-pad.toml.bak"; under another name,
  // a later save would write a second file.
  const std::string expected = id + ".toml" + std::string(suffix);
  if (name != expected) return skip("profile filename must be " + expected + "; use import to rename a profile");

  Result<ControllerPreset> imported = import_profile_toml(text);
  if (!imported) return skip(imported.error().display());
  return std::move(imported).value();
}

contracts::Expected<bool, IoError> regular_or_absent(const fs::path& path) {
  struct stat st {};
  // lstat looks at the name itself, so a symlink is an error even if it points to a regular file.
  // Only ENOENT counts as absent; other failures, such as a permission error, are passed on so
  // that they are not mistaken for a free name.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return unexpected(last_error());
  }
  if (S_ISREG(st.st_mode)) return true;
  return unexpected(IoError{"expected a regular file, not a directory or symlink"});
}

IoStatus remove_file_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
  return std::nullopt;
}

// Syncing a file doesn't guarantee that its folder entry is stored. This makes preceding links,
// renames and unlinks durable, so it must run before a step that relies on them surviving a power
// loss. The first failure is reported, and the handle is closed either way.
IoStatus sync_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  IoStatus bad;
  if (::fsync(fd) != 0) bad = last_error();
  if (::close(fd) != 0 && !bad) bad = last_error();
  return bad;
}

// ---------------------------------------------------------------------------------------------
// Report

std::string_view backup_retention_action_name(BackupRetentionAction action) {
  switch (action) {
    case BackupRetentionAction::RemovedRedundant:
      return "removed_redundant";
    case BackupRetentionAction::RestoredBackup:
      return "restored_backup";
    case BackupRetentionAction::RestoredPrimaryAndBackup:
      return "restored_primary_and_backup";
  }
  return {};
}

namespace {

// Keys are written by hand in ascending order, and an absent position becomes null rather than a
// missing key. A new key has to go in at its sorted place.
void write_skipped(contracts::json::Writer& w, const SkippedFile& s) {
  w.begin_object().key("column");
  s.column ? w.unsigned_integer(*s.column) : w.null();
  w.key("file").string(s.file).key("line");
  s.line ? w.unsigned_integer(*s.line) : w.null();
  w.key("reason").string(s.reason).end_object();
}

void write_strings(contracts::json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const std::string& s : list) w.string(s);
  w.end_array();
}

}  // namespace

std::string SkippedFile::to_json() const {
  contracts::json::Writer w;
  write_skipped(w, *this);
  return w.take();
}

std::string ProfileLoadReport::to_json() const {
  contracts::json::Writer w;
  w.begin_object().key("dir");
  dir ? w.string(*dir) : w.null();
  // "reconciled_backup_retention" comes before "recovered_from_backup" because "n" sorts before
  // "v" after the shared "reco".
  w.key("loaded").unsigned_integer(loaded).key("reconciled_backup_retention").begin_array();
  for (const BackupRetentionReconciliation& r : reconciled_backup_retention) {
    w.begin_object().key("action").string(backup_retention_action_name(r.action)).key("file").string(r.file).end_object();
  }
  w.end_array().key("recovered_from_backup");
  write_strings(w, recovered_from_backup);
  w.key("skipped").begin_array();
  for (const SkippedFile& s : skipped) write_skipped(w, s);
  w.end_array().key("standalone");
  write_strings(w, standalone);
  w.end_object();
  return w.take();
}

// ---------------------------------------------------------------------------------------------
// Retained backup

RetainedBackup::~RetainedBackup() {
  if (fd_ >= 0) ::close(fd_);
}

RetainedBackup::RetainedBackup(RetainedBackup&& o) noexcept
    : path_(std::move(o.path_)), fd_(o.fd_), linked_(o.linked_) {
  // Ownership of the descriptor moves with the object. Without the reset, the destructor of the
  // moved-from object would close the handle the new one still uses.
  o.fd_ = -1;
  o.linked_ = false;
}

IoStatus RetainedBackup::restore(const fs::path& destination) {
  if (linked_) {
    if (IoStatus bad = do_rename(path_, destination)) return bad;
    // Renaming one name of a file onto another name of the same file leaves both in place.
    if (IoStatus bad = remove_file_if_present(path_)) return bad;
    linked_ = false;
    return std::nullopt;
  }
  // The kept handle remembers its read position, so it is rewound to copy from the first byte.
  if (::lseek(fd_, 0, SEEK_SET) < 0) return last_error();
  // O_EXCL makes this branch fail if the destination exists. roll_back meets that by renaming the
  // backup away to the primary before it restores to the backup path.
  const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return last_error();
  IoStatus bad;
  char buf[65536];
  while (!bad) {
    const ssize_t r = ::read(fd_, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      bad = last_error();
      break;
    }
    if (r == 0) break;
    bad = write_all(out, std::string_view(buf, static_cast<std::size_t>(r)));
  }
  if (!bad && ::fsync(out) != 0) bad = last_error();
  if (::close(out) != 0 && !bad) bad = last_error();
  return bad;
}

// ---------------------------------------------------------------------------------------------
// Open

SessionError ProfileStore::error(const fs::path& path, const IoError& e) {
  return SessionError::profile_write_failed(path_text(path), e.text);
}

namespace {

struct Loader {
  const std::set<std::string>& known_preset_ids;
  std::vector<ControllerPreset> profiles;
  ProfileLoadReport report;
  std::set<std::string> ids;
  std::set<std::string> device_keys;
  // Files loaded or checked in this session, keyed by full path. A file skipped for any reason
  // stays out, which later keeps save_many from replacing it.
  std::set<fs::path> known;

  // Both an id and a device key may belong to one loaded profile only. One shared key is enough to
  // refuse the later profile, so the order in which files are visited decides which one wins.
  bool taken(const ControllerPreset& p) const {
    if (ids.contains(p.id)) return true;
    return std::any_of(p.device_keys.begin(), p.device_keys.end(),
                       [&](const std::string& k) { return device_keys.contains(k); });
  }

  // Takes the profile's id and keys and adds it to the result.
  void take(ControllerPreset p, const std::string& recovered_name) {
    // A profile whose base preset is not among the known ones is still loaded; it is just listed
    // as standalone.
    if (p.base_preset && !known_preset_ids.contains(*p.base_preset)) report.standalone.push_back(p.id);
    if (!recovered_name.empty()) report.recovered_from_backup.push_back(recovered_name);
    ids.insert(p.id);
    device_keys.insert(p.device_keys.begin(), p.device_keys.end());
    profiles.push_back(std::move(p));
    ++report.loaded;
  }

  void skip(const std::string& name, std::string reason) {
    report.skipped.push_back(SkippedFile::make(name, std::move(reason)));
  }

  void first_pass_entry(const fs::path& entry, const std::string& name);
  void reconcile(const fs::path& dir, const fs::path& retention, const std::string& name);
};

void Loader::first_pass_entry(const fs::path& entry, const std::string& name) {
  bool replacement = false;
  FileRead<ControllerPreset> read = unexpected(SkippedFile{});
  if (name.ends_with(".toml.bak")) {
    const fs::path primary = cut_suffix(entry, 4);
    struct stat st {};
    if (::lstat(primary.c_str(), &st) == 0) {
      // Primaries are visited before their backups, so an unknown primary here means it was
      // rejected. The backup is then neither loaded in its place nor marked known, and both files
      // are left alone for the user to sort out.
      if (!known.contains(primary)) return;
      read = read_profile(entry, name, ".bak");
      if (!read) {
        report.skipped.push_back(std::move(read.error()));
      } else {
        known.insert(entry);  // a checked backup of a loaded primary
      }
      return;
    }
    // With no primary, the backup supplies the profile. A save cut off between moving the primary
    // to ".bak" and renaming the temporary into place leaves this state, and the ".bak" then holds
    // the last version in use.
    replacement = true;
    read = read_profile(entry, name, ".bak");
  } else if (name.ends_with(".toml")) {
    read = read_profile(entry, name, "");
  } else {
    // Other names are ignored without a report, including a leftover ".toml.tmp", which the next
    // save of that profile deletes before writing its own.
    return;
  }
  if (!read) {
    report.skipped.push_back(std::move(read.error()));
    return;
  }
  if (taken(*read)) return skip(name, std::string(kDuplicate));
  known.insert(entry);
  take(std::move(*read), replacement ? name : std::string());
}

// Chooses the repair by which of the primary and backup exist: both, the retention file is
// surplus; primary only or neither, it becomes the backup again; backup only, the backup also
// becomes the primary and the retention file takes the backup's place. A failed step reports the
// file as skipped and ends its repair.
void Loader::reconcile(const fs::path& dir, const fs::path& retention, const std::string& name) {
  const fs::path primary = cut_suffix(retention, 8);  // drop ".bak.tmp"
  const fs::path backup = cut_suffix(retention, 4);   // drop ".tmp"
  auto r = regular_or_absent(retention);
  if (!r) return skip(name, r.error().text);
  auto p = regular_or_absent(primary);
  if (!p) return skip(name, p.error().text);
  auto b = regular_or_absent(backup);
  if (!b) return skip(name, b.error().text);
  const bool has_primary = *p;
  const bool has_backup = *b;
  // If the primary has broken TOML, for example, the first pass did not mark it known, and the
  // retention file stays where it is.
  for (const auto& [present, file] : {std::pair{has_primary, &primary}, std::pair{has_backup, &backup}}) {
    if (present && !known.contains(*file)) {
      return skip(name, "cannot reconcile a file not loaded in this session: " + path_text(*file));
    }
  }

  std::optional<ControllerPreset> profile;
  // With both files present the retention file is only deleted, so its content isn't read. In the
  // other cases it is about to be used and must pass the same checks as any profile file.
  if (!(has_primary && has_backup)) {
    FileRead<ControllerPreset> read = read_profile(retention, name, ".bak.tmp");
    if (!read) {
      report.skipped.push_back(std::move(read.error()));
      return;
    }
    profile = std::move(*read);
  }
  // Only needed when neither file exists. Otherwise the first pass has already taken this
  // profile's id, and the check would find the profile itself.
  if (!has_primary && !has_backup && taken(*profile)) return skip(name, std::string(kDuplicate));

  BackupRetentionAction action;
  if (has_primary && has_backup) {
    action = BackupRetentionAction::RemovedRedundant;
    if (IoStatus bad = do_unlink(retention)) return skip(name, bad->text);
  } else if (has_primary || !has_backup) {
    action = BackupRetentionAction::RestoredBackup;
    // Link, sync, then unlink keeps at least one stored name for the content at each moment. A
    // crash in between leaves both names, which the next open can settle.
    if (IoStatus bad = do_link(retention, backup)) return skip(name, bad->text);
    if (IoStatus bad = sync_dir(dir)) return skip(name, bad->text);
    if (IoStatus bad = do_unlink(retention)) return skip(name, bad->text);
  } else {
    action = BackupRetentionAction::RestoredPrimaryAndBackup;
    // The backup holds the last version in use, so it gets its primary name before the rename
    // below gives the ".bak" name to the older content. In the other order, that version would
    // lose its only name.
    if (IoStatus bad = do_link(backup, primary)) return skip(name, bad->text);
    if (IoStatus bad = sync_dir(dir)) return skip(name, bad->text);
    if (IoStatus renamed = do_rename(retention, backup)) {
      std::string reason = renamed->text;
      // Removing the new primary name returns the folder to backup plus retention file, so the
      // next open can try again.
      IoStatus undo = do_unlink(primary);
      if (!undo) undo = sync_dir(dir);
      if (undo) reason += "; recovery rollback failed: " + undo->text;
      return skip(name, std::move(reason));
    }
    // If a crash left ".bak" and ".bak.tmp" as two names of one file, the rename above succeeds
    // but changes nothing, and the retention name has to be removed here. After an ordinary rename
    // it is already gone.
    if (IoStatus bad = remove_file_if_present(retention)) return skip(name, bad->text);
  }
  if (IoStatus bad = sync_dir(dir)) return skip(name, bad->text);
  known.insert(backup);
  // If neither file existed, only the backup was created, so the primary path isn't marked known.
  if (has_primary || has_backup) known.insert(primary);
  if (!has_primary && !has_backup) take(std::move(*profile), name);
  report.reconciled_backup_retention.push_back({name, action});
}

}  // namespace

contracts::Expected<OpenedProfiles, SessionError> ProfileStore::open(const std::optional<fs::path>& dir,
                                                                     const std::set<std::string>& known_preset_ids,
                                                                     const std::atomic<bool>& stop) {
  // Without a folder the store has no dir_, and save_many answers that storage is unavailable.
  if (!dir) return OpenedProfiles{};
  if (!dir->is_absolute()) return unexpected(SessionError::invalid_input("user_profiles_dir must be an absolute path"));
  if (IoStatus bad = create_folders(*dir)) return unexpected(error(*dir, *bad));
  struct stat st {};
  if (::lstat(dir->c_str(), &st) != 0) return unexpected(error(*dir, last_error()));
  if (!S_ISDIR(st.st_mode)) return unexpected(error(*dir, {"profile folder must not be a symlink"}));

  Loader loader{known_preset_ids, {}, {}, {}, {}, {}};
  loader.report.dir = path_text(*dir);

  std::vector<fs::path> entries;
  DIR* listing = ::opendir(dir->c_str());
  if (!listing) return unexpected(error(*dir, last_error()));
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. A
    // failure is reported as a skipped entry, and the names gathered so far are still loaded.
    errno = 0;
    const dirent* e = ::readdir(listing);
    if (!e) {
      if (errno != 0) loader.skip(path_text(*dir), last_error().text);
      break;
    }
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    entries.push_back(*dir / std::string(n));
  }
  ::closedir(listing);
  // Sorting puts "a.toml" before "a.toml.bak", which first_pass_entry relies on to know whether
  // the primary was loaded. It also makes the winner among duplicates independent of the order the
  // file system lists them in.
  std::sort(entries.begin(), entries.end());

  std::vector<std::pair<fs::path, std::string>> retention_files;
  for (const fs::path& entry : entries) {
    // A stop is noticed only between files, so a repair that has begun runs to its end.
    if (stop.load()) return unexpected(SessionError::not_running());
    std::string name = contracts::utf8_lossy(entry.filename().native());
    if (name.ends_with(".toml.bak.tmp")) {
      retention_files.emplace_back(entry, std::move(name));
    } else {
      loader.first_pass_entry(entry, name);
    }
  }
  for (const auto& [retention, name] : retention_files) {
    if (stop.load()) return unexpected(SessionError::not_running());
    loader.reconcile(*dir, retention, name);
  }

  OpenedProfiles out;
  out.profiles = std::move(loader.profiles);
  out.store.dir_ = dir;
  out.store.known_files_ = std::move(loader.known);
  out.report = std::move(loader.report);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Save

namespace {

// The paths and progress of one profile in a save. Each flag is set right after its step succeeds,
// and roll_back undoes exactly what the flags say, so a new step that changes the folder needs its
// own record here.
struct Pending {
  fs::path path;
  fs::path tmp_path;
  fs::path backup_path;
  fs::path retention_path;
  std::string toml;
  std::optional<RetainedBackup> retained;
  bool primary_present = false;
  bool backup_present = false;
  bool moved_primary = false;
  bool committed = false;
  bool tmp_created = false;
};

// Puts the folder back as it was before the save, as far as possible. Returns what could not be
// undone, one text per failure.
std::vector<std::string> roll_back(std::vector<Pending>& pending, const fs::path& dir) {
  std::vector<std::string> records;
  auto record = [&](const fs::path& p, const IoError& e) { records.push_back(path_text(p) + ": " + e.text); };
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    Pending& p = *it;
    IoStatus undo;
    if (p.moved_primary) {
      // If the new version was already committed, this rename replaces it with the old one, so
      // moved_primary has to be tested before committed.
      undo = do_rename(p.backup_path, p.path);  // the old primary comes back
    } else if (p.committed) {
      undo = do_unlink(p.path);  // there was no primary before
    }
    if (undo) {
      record(p.path, *undo);
      // The old backup stays at the retention path, which the next open reconciles.
      if (p.retained && !p.retained->linked()) {
        if (IoStatus bad = p.retained->restore(p.retention_path)) record(p.retention_path, *bad);
      }
    } else if (p.retained) {
      IoStatus bad;
      if (p.moved_primary) {
        // The ".bak" name was freed by the rename above. restore moves the retention link there,
        // or copies from the open handle if that link was already removed by the last stage of the
        // save.
        bad = p.retained->restore(p.backup_path);
      } else {
        // Here the primary was never moved, so the old backup still has its own name and only the
        // extra link has to go.
        bad = do_unlink(p.retention_path);
        if (!bad) p.retained->set_linked(false);
      }
      if (bad) record(p.backup_path, *bad);
    }
    if (p.tmp_created) {
      struct stat st {};
      // After a commit the temporary has been renamed away, so its absence is normal and must not
      // be recorded as a failure.
      if (::lstat(p.tmp_path.c_str(), &st) == 0) {
        if (IoStatus bad = do_unlink(p.tmp_path)) record(p.tmp_path, *bad);
      }
    }
  }
  if (IoStatus bad = sync_dir(dir)) records.push_back(bad->text);
  return records;
}

}  // namespace

std::optional<SessionError> ProfileStore::save_many(const std::vector<ControllerPreset>& profiles) {
  if (!dir_) return SessionError::profile_storage_unavailable();
  const fs::path& dir = *dir_;

  std::vector<Pending> pending;
  pending.reserve(profiles.size());
  std::set<std::string> ids;
  for (const ControllerPreset& profile : profiles) {
    // The id becomes a file name, so it must already be canonical. A repeated id would give two
    // entries the same four paths.
    if (user_profile_id(profile.id) != profile.id || !ids.insert(profile.id).second) {
      return SessionError::invalid_input("profile id is unsafe or repeated in transaction");
    }
    Result<std::string> text = profile.to_toml_string();
    if (!text) return SessionError::invalid_input(text.error().display());
    if (text.value().size() > kMaxProfileBytes) return SessionError::invalid_input("profile exceeds the 1 MiB limit");
    Pending& p = pending.emplace_back();
    p.path = dir / (profile.id + ".toml");
    p.tmp_path = with_suffix(p.path, ".tmp");
    p.backup_path = with_suffix(p.path, ".bak");
    p.retention_path = with_suffix(p.path, ".bak.tmp");
    p.toml = std::move(text).value();
  }

  // Nothing is written until every profile's files have been checked.
  for (Pending& p : pending) {
    auto primary = regular_or_absent(p.path);
    if (!primary) return error(p.path, primary.error());
    auto backup = regular_or_absent(p.backup_path);
    if (!backup) return error(p.backup_path, backup.error());
    p.primary_present = *primary;
    p.backup_present = *backup;
    const IoError unknown{"refusing to replace a file not loaded or written in this session"};
    if (p.primary_present && !known_files_.contains(p.path)) return error(p.path, unknown);
    if (p.backup_present && !known_files_.contains(p.backup_path)) return error(p.backup_path, unknown);
    auto retention = regular_or_absent(p.retention_path);
    if (!retention) return error(p.retention_path, retention.error());
    // A leftover retention file may be the only copy of an older backup. It is left for the next
    // open to reconcile, and the save is refused.
    if (*retention) return error(p.retention_path, {"refusing to replace an existing backup retention file"});
  }

  // From here on, errors must return through this, because files may have been changed. Undo
  // failures are added to the cause, as in "cause; rollback/cleanup failed: a: x; b: y".
  auto fail = [&](const fs::path& at, const IoError& cause) {
    const std::vector<std::string> records = roll_back(pending, dir);
    std::string message = cause.text;
    if (!records.empty()) {
      message += "; rollback/cleanup failed: ";
      for (std::size_t i = 0; i < records.size(); ++i) message += (i ? "; " : "") + records[i];
    }
    return SessionError::profile_write_failed(path_text(at), std::move(message));
  };

  // All new contents are written and synced before any primary is moved, so a full disk, for
  // example, shows up while the files in use are still untouched.
  for (Pending& p : pending) {
    auto tmp = regular_or_absent(p.tmp_path);
    if (!tmp) return fail(p.path, tmp.error());
    if (*tmp) {
      if (IoStatus bad = do_unlink(p.tmp_path)) return fail(p.path, *bad);
    }
    const int fd = ::open(p.tmp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(p.path, last_error());
    p.tmp_created = true;
    IoStatus bad = write_all(fd, p.toml);
    if (!bad && ::fsync(fd) != 0) bad = last_error();
    if (::close(fd) != 0 && !bad) bad = last_error();
    if (bad) return fail(p.path, *bad);
    step("temporary_written");
  }

  for (Pending& p : pending) {
    auto backup = regular_or_absent(p.backup_path);
    if (!backup) return fail(p.path, backup.error());
    if (p.primary_present && p.backup_present) {
      const int fd = ::open(p.backup_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) return fail(p.path, last_error());
      // The handle is opened before the backup's name is reused, and it follows the file rather
      // than the name. The object is stored in p only once the link exists, so a failed link
      // leaves roll_back no retention file to handle.
      RetainedBackup kept(p.retention_path, fd);
      if (IoStatus bad = do_link(p.backup_path, p.retention_path)) return fail(p.path, *bad);
      p.retained.emplace(std::move(kept));
      step("backup_retained");
    }
    if (p.primary_present) {
      // This replaces the old ".bak", whose content now lives on under the retention name. Without
      // an earlier backup there is nothing to retain, and the rename just creates one.
      if (IoStatus bad = do_rename(p.path, p.backup_path)) return fail(p.path, *bad);
      p.moved_primary = true;
      step("primary_moved_to_backup");
    }
    if (IoStatus bad = do_rename(p.tmp_path, p.path)) return fail(p.path, *bad);
    p.committed = true;
    step("committed");
  }

  if (IoStatus bad = sync_dir(dir)) return fail(dir, *bad);
  step("folder_synced");
  // The retained backups go only after the swaps of all profiles are synced. If a later removal
  // fails, the whole save is still undone, and entries whose link is gone are restored from their
  // open handles.
  for (Pending& p : pending) {
    if (!p.retained) continue;
    if (IoStatus bad = do_unlink(p.retention_path)) return fail(p.retention_path, *bad);
    p.retained->set_linked(false);
    step("retention_removed");
  }
  if (IoStatus bad = sync_dir(dir)) return fail(dir, *bad);

  // Recorded only after full success, so the next save may replace these files. The backup is
  // added only if this save created it from the primary; an existing one had to be known already.
  for (const Pending& p : pending) {
    known_files_.insert(p.path);
    if (p.moved_primary) known_files_.insert(p.backup_path);
  }
  return std::nullopt;
}

}  // namespace kavrel::hw
