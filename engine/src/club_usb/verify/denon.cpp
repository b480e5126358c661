/*
 * Checks the Engine Library databases on a stick and, in verify_tree, runs the sides that a
 * profile selects. verify_denon_usb reads m.db for tracks, playlists and audio files, then p.db
 * for the compressed performance blobs, and ends by comparing the row counts of the two. A
 * database that is missing or will not open ends the Denon side; the other problems are added to
 * the error list and the run goes on. verify_tree judges each side by how that shared list grows,
 * so the order in which the sides run matters.
 */
#include <zlib.h>

#include <array>
#include <unordered_set>

#include "club_usb/paths.h"
#include "club_usb/stick_files.h"
#include "club_usb/verify/read_only_db.h"
#include "club_usb/verify/verify.h"

namespace kavrel::engine::club_usb {

namespace {

// The diagnostic form of an integrity outcome: Ok("text") or Err("message").
std::string integrity_form(const ReadOnlyDb::TextRow& row) {
  return row.ok ? "Ok(" + debug_quoted(row.text) + ")" : "Err(" + debug_quoted(row.error) + ")";
}

// Inflates the whole blob as one zlib stream; keeps the first bytes of the output. Nothing on
// success, else the decompression error text.
std::optional<std::string> inflate_head(const void* data, int size, std::string& head) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::string("cannot start the zlib inflater");
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  zs.avail_in = static_cast<uInt>(size);
  std::array<unsigned char, 16384> out{};
  std::optional<std::string> failure;
  for (;;) {
    zs.next_out = out.data();
    zs.avail_out = out.size();
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = out.size() - zs.avail_out;
    // No more than 8 output bytes are kept, however many rounds of 16384 bytes follow. The rest is
    // inflated just to prove that the stream reaches its end.
    if (head.size() < 8) head.append(reinterpret_cast<const char*>(out.data()), std::min<std::size_t>(produced, 8 - head.size()));
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    // Z_BUF_ERROR means that inflate could make no progress. With no input left, the blob was cut
    // short, and an empty blob ends here too. Other codes give zlib's own message, or the general
    // text for the code when msg is null.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      failure = "unexpected end of compressed data";
    } else {
      failure = zs.msg != nullptr ? std::string(zs.msg) : std::string(zError(rc));
    }
    break;
  }
  inflateEnd(&zs);
  return failure;
}

// "Engine Library" joined with the stored path, normalised lexically into a stick-relative path.
std::string engine_library_rel(std::string_view stored) {
  while (!stored.empty() && stored.front() == '/') stored.remove_prefix(1);
  // The stored path is taken relative to this folder. "../Music/a.mp3" first drops "Engine
  // Library" and becomes "Music/a.mp3", while "Music/a.mp3" becomes "Engine Library/Music/a.mp3".
  std::vector<std::string> kept{"Engine Library"};
  std::size_t start = 0;
  while (start <= stored.size()) {
    const std::size_t slash = stored.find('/', start);
    const std::string_view part = stored.substr(start, slash == std::string_view::npos ? stored.npos : slash - start);
    if (part == "..") {
      // A ".." with nothing left to drop is ignored, so the result cannot climb above the root of
      // the stick.
      if (!kept.empty()) kept.pop_back();
    } else if (!part.empty() && part != ".") {
      kept.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string rel;
  for (const auto& k : kept) rel += (rel.empty() ? "" : "/") + k;
  return rel;
}

std::string shown_denon_path(const VerifyRoots& roots, const fs::path& file) {
  return roots.shown(file);
}

}  // namespace

void verify_denon_usb(const VerifyRoots& roots, std::vector<std::string>& errors, DenonCounters& counters) {
  const fs::path m_path = roots.root / "Engine Library/Database2/m.db";
  const fs::path p_path = roots.root / "Engine Library/Database2/p.db";
  std::error_code ec;
  if (!fs::is_regular_file(m_path, ec)) {
    errors.push_back("missing Engine Library/Database2/m.db");
    return;
  }
  if (!fs::is_regular_file(p_path, ec)) {
    errors.push_back("missing Engine Library/Database2/p.db");
    return;
  }

  // Counts the Track rows that could be read. It lives outside the block because it is compared
  // with p.db after m.db has been closed.
  std::uint64_t track_ids = 0;
  {
    ReadOnlyDb m;
    if (std::string why = m.open(m_path); !why.empty()) {
      errors.push_back("failed to open Denon m.db: " + why);
      return;
    }
    const auto integrity = m.first_text("PRAGMA integrity_check");
    // A failed integrity check is recorded without returning, so the rows are still read and can
    // report more.
    if (!integrity.ok || integrity.text != "ok")
      errors.push_back("Denon m.db integrity_check failed: " + integrity_form(integrity));
    const auto playlists = m.first_int("SELECT COUNT(*) FROM Playlist");
    // A query that fails or gives no integer counts as 0 playlists.
    counters.playlists = playlists && *playlists > 0 ? static_cast<std::uint64_t>(*playlists) : 0;

    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m.get(), "SELECT id, path, title FROM Track ORDER BY id ASC", -1, &st, nullptr) == SQLITE_OK) {
      std::unordered_set<std::string> seen;
      while (sqlite3_step(st) == SQLITE_ROW) {
        // The types are tested before any value is fetched, because SQLite's text access can
        // convert a value and so change its type. A row with, say, a NULL title is passed over and
        // not counted.
        if (sqlite3_column_type(st, 0) != SQLITE_INTEGER || sqlite3_column_type(st, 1) != SQLITE_TEXT ||
            sqlite3_column_type(st, 2) != SQLITE_TEXT)
          continue;
        const std::int64_t id = sqlite3_column_int64(st, 0);
        const std::string path(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                               static_cast<std::size_t>(sqlite3_column_bytes(st, 1)));
        const std::string title(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)),
                                static_cast<std::size_t>(sqlite3_column_bytes(st, 2)));
        ++track_ids;
        // Two paths that differ just in ASCII case, such as "A.mp3" and "a.mp3", count as
        // duplicates. The row is still checked further, so one track can report both a duplicate
        // and a bad file.
        if (!seen.insert(ascii_lower(path)).second)
          errors.push_back("duplicate case-insensitive audio path in Denon m.db for Track " + std::to_string(id) +
                           " (`" + title + "`): `" + path + "`");
        if (has_stem_edit_suffix(title)) ++counters.stem_edits;
        const fs::path audio = roots.audio(engine_library_rel(path));
        if (auto bad = roots.validate_audio(audio))
          errors.push_back("Denon Track " + std::to_string(id) + " (`" + title + "`) audio invalid at `" +
                           shown_denon_path(roots, audio) + "`: " + *bad);
      }
    }
    sqlite3_finalize(st);
    counters.tracks = track_ids;
  }

  ReadOnlyDb p;
  if (std::string why = p.open(p_path); !why.empty()) {
    errors.push_back("failed to open Denon p.db: " + why);
    return;
  }
  const auto integrity = p.first_text("PRAGMA integrity_check");
  if (!integrity.ok || integrity.text != "ok")
    errors.push_back("Denon p.db integrity_check failed: " + integrity_form(integrity));

  // The order must match the SELECT below: result column c belongs to kColumns[c - 1], so c = 3 is
  // beatData with the magic "BEAT". Column 0 is the track id.
  static constexpr std::array<std::pair<const char*, std::string_view>, 5> kColumns{{
      {"trackData", "TRKD"},
      {"overviewWaveFormData", "OWFD"},
      {"beatData", "BEAT"},
      {"quickCues", "QCUE"},
      {"loops", "LOOP"},
  }};
  std::uint64_t records = 0;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(p.get(),
                         "SELECT trackId, trackData, overviewWaveFormData, beatData, quickCues, loops FROM PerformanceData",
                         -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      bool readable = sqlite3_column_type(st, 0) == SQLITE_INTEGER;
      // One column that is not a blob makes the whole row unreadable. It is then left out of
      // records and shows up in the count comparison at the end.
      for (int c = 1; c <= 5 && readable; ++c) readable = sqlite3_column_type(st, c) == SQLITE_BLOB;
      if (!readable) continue;
      ++records;
      const std::string track = std::to_string(sqlite3_column_int64(st, 0));
      for (int c = 1; c <= 5; ++c) {
        const auto& [column, magic] = kColumns[static_cast<std::size_t>(c - 1)];
        std::string head;
        if (auto failed = inflate_head(sqlite3_column_blob(st, c), sqlite3_column_bytes(st, c), head)) {
          errors.push_back("Denon p.db track " + track + " " + column + " zlib decompress failed: " + *failed);
          // Goes on with the next column, so one damaged blob does not hide the state of the
          // others.
          continue;
        }
        // Fewer than 8 bytes of output is an error even when the first 4 match the magic.
        if (head.size() < 8 || std::string_view(head).substr(0, 4) != magic)
          errors.push_back("Denon p.db track " + track + " " + column + " corrupt decompressed magic");
      }
    }
  }
  sqlite3_finalize(st);
  if (records != track_ids)
    errors.push_back("Denon p.db PerformanceData count (" + std::to_string(records) + ") != m.db Track count (" +
                     std::to_string(track_ids) + ")");
}

ClubUsbVerifyReport verify_tree(const VerifyRoots& roots, UsbTargetProfile profile) {
  ClubUsbVerifyReport r;
  r.target_profile = profile;
  PioneerCounters pioneer;
  if (profile != UsbTargetProfile::DenonEngineDj) {
    verify_pioneer_usb(roots, r.errors, r.warnings, pioneer);
    // The list was empty before the Pioneer checks, so empty here means that they found no error.
    // Warnings do not count.
    r.pioneer_ok = r.errors.empty();
    r.verified_tracks = pioneer.tracks;
    r.verified_playlists = pioneer.playlists;
    r.verified_hot_cues = pioneer.hot_cues;
    r.verified_stem_edits = pioneer.stem_edits;
  }
  // Marks where the Denon errors begin. With 2 Pioneer errors and none from Denon, the size is
  // still 2 at the end, so denon_ok is true while passed is false.
  const std::size_t after_pioneer = r.errors.size();
  if (profile != UsbTargetProfile::PioneerDualDb) {
    DenonCounters denon;
    verify_denon_usb(roots, r.errors, denon);
    // When both sides run, the verified figures stay those of Pioneer and Denon's track count is
    // just compared. A pdb_tracks of 0, as after an unreadable export.pdb, skips the comparison. A
    // mismatch counts against denon_ok, not pioneer_ok.
    if (profile == UsbTargetProfile::DenonEngineDj) {
      r.verified_tracks = denon.tracks;
      r.verified_playlists = denon.playlists;
      r.verified_stem_edits = denon.stem_edits;
    } else if (pioneer.pdb_tracks != 0 && denon.tracks != pioneer.pdb_tracks) {
      r.errors.push_back("Denon m.db track count (" + std::to_string(denon.tracks) + ") does not match Pioneer export.pdb (" +
                         std::to_string(pioneer.pdb_tracks) + ")");
    }
    r.denon_ok = r.errors.size() == after_pioneer;
  }
  r.passed = r.errors.empty();
  return r;
}

}  // namespace kavrel::engine::club_usb
