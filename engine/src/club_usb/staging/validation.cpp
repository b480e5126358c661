/*
 * Compares a staged export with the numbers and paths of its plan and gathers each mismatch as a
 * line of text. The entry point folds the planned audio paths into a set, runs the database and
 * settings checks for the device sides the profile has, then looks up the audio files through the
 * two-root lookup, staging first and the stick second. The checks share one problem list and
 * append to it; a check that cannot go on returns early, and the ones after it still run. The path
 * helpers also pick which root a file is named against in messages.
 */
#include "club_usb/staging/validation.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "club_usb/export/audio_inspection.h"
#include "club_usb/paths.h"
#include "club_usb/stick_files.h"
#include "club_usb/transaction/stick_stat.h"
#include "device_formats/pdb.h"
#include "device_formats/settings.h"

namespace kavrel::engine::club_usb {

namespace {

// Compares whole components of the text and asks the file system nothing, so "/a/bc" is not under
// "/a/b", while "/a/b" counts as under itself. An empty component of `base`, such as a trailing
// slash gives, is passed over.
bool lexically_under(const fs::path& base, const fs::path& path) {
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (b->empty()) continue;
    if (p == path.end() || *b != *p) return false;
  }
  return true;
}

std::string quoted_staged(std::string_view name) { return "staged `" + std::string(name) + "`"; }

// A missing or unparsable file ends this check at once, because the table, count and path tests
// below all need the parsed content.
void check_staged_pdb(const fs::path& staging_root, const StagedExportExpectations& expected,
                      const std::set<std::string>& planned, std::vector<std::string>& problems) {
  namespace df = device_formats;
  const std::string n = quoted_staged("PIONEER/rekordbox/export.pdb");
  auto [bytes, why] = read_tree_file(staging_root / "PIONEER/rekordbox/export.pdb");
  if (!bytes) {
    problems.push_back(n + " is missing: " + why);
    return;
  }
  auto parsed = df::parse_pdb(*bytes);
  if (!parsed) {
    problems.push_back(n + " does not parse: " + parsed.error().display());
    return;
  }
  const auto& pdb = parsed.value();
  for (std::uint32_t type : {df::kPdbTracks, df::kPdbGenres, df::kPdbArtists, df::kPdbAlbums, df::kPdbKeys,
                             df::kPdbColors, df::kPdbArtwork, df::kPdbPlaylistTree, df::kPdbPlaylistEntries})
    if (!pdb.has_table(type)) problems.push_back(n + " is missing table id " + std::to_string(type));
  // Any difference is a problem, a surplus as much as a shortage.
  const auto count = [&](std::uint64_t found, std::string_view what, std::uint64_t plan) {
    if (found != plan)
      problems.push_back(n + " holds " + std::to_string(found) + " " + std::string(what) + ", the export plan has " +
                         std::to_string(plan));
  };
  count(pdb.tracks.size(), "tracks", expected.tracks);
  count(pdb.playlist_nodes.size(), "playlists", expected.playlists);
  count(pdb.playlist_entries.size(), "playlist entries", expected.playlist_entries);
  for (const auto& t : pdb.tracks) {
    std::string_view p = t.file_path;
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    // `planned` was filled through the same ascii_lower, so both sides of the lookup are folded
    // alike; the set holds paths without a leading "/", hence the stripping above.
    if (!planned.count(ascii_lower(p)))
      problems.push_back(n + " track " + std::to_string(t.id) + " points at `" + t.file_path +
                         "`, which is not in the export plan");
  }
}

// The two MYSETTING files are optional but must pass their check when present; DEVSETTING.DAT must
// be there.
void check_staged_settings(const fs::path& staging_root, std::vector<std::string>& problems) {
  for (std::string_view name : {"MYSETTING.DAT", "MYSETTING2.DAT"}) {
    const fs::path p = staging_root / "PIONEER" / name;
    if (!exists_no_follow(p)) continue;
    auto [bytes, why] = read_tree_file(p);
    if (!bytes || !device_formats::devsetting::check(*bytes, "PIONEER", device_formats::kMySettingBody))
      problems.push_back("Invalid staged " + std::string(name));
  }
  auto [bytes, why] = read_tree_file(staging_root / "PIONEER/DEVSETTING.DAT");
  if (!bytes) {
    problems.push_back("staged `PIONEER/DEVSETTING.DAT` is missing: " + why);
    return;
  }
  auto parsed = device_formats::devsetting::parse_devsetting(*bytes);
  if (!parsed) problems.push_back("staged `PIONEER/DEVSETTING.DAT` is corrupt: " + parsed.error().display());
}

}  // namespace

// Exactly one half of the pair carries the answer: on failure the first is empty and the second
// holds the message. An empty file is a success with an empty string, so callers test the optional
// and not the text.
std::pair<std::optional<std::string>, std::string> read_tree_file(const fs::path& path) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {std::nullopt, os_error(errno).message};
  std::string out;
  struct stat st {};
  // The size only saves reallocations; the loop below reads to the real end even if this call
  // fails or the file has grown.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    auto n = read_up_to(fd.get(), buf, sizeof buf);
    if (!n) return {std::nullopt, n.error().message};
    out.append(buf, n.value());
    // read_up_to fills the buffer unless the file ends, so a short count means the end. A file of
    // 70000 bytes gives 65536 and then 4464; one of exactly 65536 needs a second read that returns
    // 0.
    if (n.value() < sizeof buf) return {std::move(out), {}};
  }
}

fs::path VerifyRoots::audio(std::string_view rel) const {
  fs::path place = rel_to_path(root, rel);
  if (audio_root == nullptr) return place;
  // The place under `root` wins, so a staged file hides one at the same relative path under
  // `audio_root`. When neither has it, the path under `audio_root` is returned and the caller
  // finds it missing.
  if (exists_no_follow(place)) return place;
  return rel_to_path(*audio_root, rel);
}

std::optional<std::string> VerifyRoots::validate_audio(const fs::path& file) const {
  // Here an empty optional means the file passed; a value is the error text.
  auto checked = validate_club_audio_file(file);
  if (checked) return std::nullopt;
  return stick_relative_error(audio_base(file), file, checked.error());
}

const fs::path& VerifyRoots::audio_base(const fs::path& file) const {
  return audio_root != nullptr && lexically_under(*audio_root, file) ? *audio_root : root;
}

std::string VerifyRoots::shown(const fs::path& file) const { return stick_relative_path(audio_base(file), file); }

// Needs the database closed by its writer. Missing tables and wrong counts are reported one by
// one, so a single run shows all of them.
void check_staged_sqlite(const fs::path& staging_root, std::string_view rel_name,
                         const std::vector<std::string_view>& required_tables,
                         const std::vector<std::pair<std::string_view, std::uint64_t>>& row_counts,
                         std::vector<std::string>& problems) {
  const std::string n = quoted_staged(rel_name);
  const fs::path path = rel_to_path(staging_root, rel_name);
  if (!is_regular_no_follow(path)) {
    problems.push_back(n + " is missing");
    return;
  }
  // SQLite normally removes these side files when the last connection closes or the transaction
  // ends, so one that remains points to an unfinished write. They are looked for before the open
  // below, which could itself create some for a database in WAL mode.
  for (std::string_view suffix : {"-journal", "-wal", "-shm"}) {
    const std::string side = path.string() + std::string(suffix);
    if (exists_no_follow(side))
      problems.push_back(n + " was not closed cleanly: `" + std::string(rel_name) + std::string(suffix) +
                         "` is present");
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    problems.push_back(n + " cannot be opened: " + (db ? sqlite3_errmsg(db) : "out of memory"));
    // SQLite usually hands out a handle even when the open fails, and it must still be closed;
    // closing a null one does nothing. The message is read first because it belongs to the handle.
    sqlite3_close_v2(db);
    return;
  }
  // Runs a statement and passes its first row, if there is one, to `on_row`. Column pointers die
  // with the finalize, so the callback must copy what it keeps. An empty `bind` means the
  // statement has no parameter.
  const auto single_value = [&](const std::string& sql, std::string_view bind, auto&& on_row) -> bool {
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK;
    if (ok && !bind.empty())
      ok = sqlite3_bind_text(st, 1, bind.data(), static_cast<int>(bind.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    int rc = ok ? sqlite3_step(st) : SQLITE_ERROR;
    if (rc == SQLITE_ROW) on_row(st);
    sqlite3_finalize(st);
    return rc == SQLITE_ROW;
  };
  // A sound database answers with the single row "ok"; otherwise the rows describe damage, and the
  // first of them is reported.
  const bool checked = single_value("PRAGMA integrity_check", {}, [&](sqlite3_stmt* st) {
    const unsigned char* text = sqlite3_column_text(st, 0);
    const std::string result = text ? reinterpret_cast<const char*>(text) : "";
    if (result != "ok") problems.push_back(n + " integrity_check: " + result);
  });
  if (!checked) problems.push_back(n + " integrity_check failed: " + sqlite3_errmsg(db));
  for (std::string_view table : required_tables) {
    std::int64_t found = 0;
    // The result is not tested: a query that fails leaves `found` at 0, and the table is reported
    // as missing.
    single_value("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", table,
                 [&](sqlite3_stmt* st) { found = sqlite3_column_int64(st, 0); });
    if (found != 1) problems.push_back(n + " is missing table `" + std::string(table) + "`");
  }
  for (const auto& [table, want] : row_counts) {
    // A table name cannot be a bound parameter, so it is quoted as an identifier with inner quotes
    // doubled: a"b becomes "a""b".
    std::string quoted = "\"";
    for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += '"';
    std::int64_t found = 0;
    if (!single_value("SELECT COUNT(*) FROM " + quoted, {}, [&](sqlite3_stmt* st) { found = sqlite3_column_int64(st, 0); })) {
      // A table that does not exist ends up here, since preparing the count fails.
      problems.push_back(n + " table `" + std::string(table) + "` cannot be counted: " + sqlite3_errmsg(db));
      continue;
    }
    // The sign is tested first, because a negative value cast to unsigned would turn into a huge
    // count.
    if (found < 0 || static_cast<std::uint64_t>(found) != want)
      problems.push_back(n + " table `" + std::string(table) + "` holds " + std::to_string(found) +
                         " rows, the export plan has " + std::to_string(want));
  }
  sqlite3_close_v2(db);
}

std::vector<std::string> validate_staged_databases(const fs::path& staging_root, const fs::path& stick_root,
                                                   const StagedExportExpectations& expected) {
  std::vector<std::string> problems;
  std::set<std::string> planned;
  for (const auto& a : expected.audio) planned.insert(ascii_lower(a.path));

  // The two sides are tested independently, so a profile that has both gets both sets of checks.
  if (has_pioneer_side(expected.target_profile)) {
    check_staged_pdb(staging_root, expected, planned, problems);
    check_staged_sqlite(staging_root, "PIONEER/rekordbox/exportLibrary.db",
                        {"djmdProperty", "djmdArtist", "djmdGenre", "djmdAlbum", "djmdKey", "djmdColor",
                         "djmdArtwork", "djmdContent", "djmdPlaylist", "djmdSongPlaylist", "djmdCue"},
                        {{"djmdContent", expected.tracks},
                         {"djmdPlaylist", expected.playlists},
                         {"djmdSongPlaylist", expected.playlist_entries},
                         {"djmdCue", expected.cues}},
                        problems);
    check_staged_settings(staging_root, problems);
  }
  if (has_denon_side(expected.target_profile)) {
    check_staged_sqlite(staging_root, "Engine Library/Database2/m.db",
                        {"Information", "AlbumArt", "Track", "Playlist", "PlaylistEntity", "PreparelistEntity", "Pack"},
                        {{"Track", expected.tracks},
                         {"Playlist", expected.playlists},
                         {"PlaylistEntity", expected.playlist_entries}},
                        problems);
    // One PerformanceData row is expected for each track, hence the track count again.
    check_staged_sqlite(staging_root, "Engine Library/Database2/p.db", {"Information", "PerformanceData"},
                        {{"PerformanceData", expected.tracks}}, problems);
  }
  for (const auto& a : expected.audio)
    if (is_os_metadata_rel(a.path))
      problems.push_back("audio path `" + a.path + "` has a component with a leading dot and cannot be exported");
  // Audio that was not staged is looked for on the stick, so files already there satisfy the plan
  // too.
  const VerifyRoots roots{staging_root, &stick_root};
  for (const auto& a : expected.audio) {
    if (!a.check_file) continue;
    const fs::path place = roots.audio(a.path);
    struct stat st {};
    // lstat does not follow links, so a link at this place is reported as not a regular file even
    // if its target has the right size.
    if (::lstat(place.c_str(), &st) != 0) {
      problems.push_back("audio `" + a.path + "` is missing: " + os_error(errno).message);
    } else if (!S_ISREG(st.st_mode)) {
      problems.push_back("audio `" + a.path + "` is not a regular file");
    } else if (static_cast<std::uint64_t>(st.st_size) != a.bytes) {
      problems.push_back("audio `" + a.path + "` is " + std::to_string(st.st_size) + " bytes, the export plan expects " +
                         std::to_string(a.bytes) + " bytes");
    }
  }
  return problems;
}

}  // namespace kavrel::engine::club_usb
