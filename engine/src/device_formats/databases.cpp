/*
 * Builds the players' SQLite databases in a staging directory: one library file from
 * write_device_library_plus, and a pair of files from write_denon_engine_library. Both hand a fill
 * function to build_database, which creates the file, runs the fill in a single transaction and
 * closes the database. Inside a fill, errors travel as exceptions; outside it they are IoError
 * values. Rows go through Insert, which binds values strictly in the order of the calls. The
 * second writer also packs per-track performance data into binary payloads and compresses them.
 */
#include "device_formats/databases.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <map>
#include <stdexcept>

#include "club_usb/paths.h"

namespace kavrel::engine::device_formats {

namespace fs = std::filesystem;

// Creates the file itself and only then lets SQLite open it, since SQLite would accept a database
// that is already there. A path that exists gives the file_exists error, so a repeated export
// needs a fresh staging directory. Missing parent directories are created first.
io::IoResult<SqliteHandle> create_new_sqlite_database(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return io::IoError::os(ec, club_usb::stick_relative_path(root, path.parent_path()) + ": " + ec.message());
  }
  // O_EXCL makes the existence check and the creation one step, and together with O_CREAT it also
  // refuses a symbolic link as the last path component.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    // Saved at once, because later calls may overwrite errno.
    const int err = errno;
    if (err == EEXIST) {
      return io::IoError::os(std::make_error_code(std::errc::file_exists),
                             "refusing to write over the existing database `" + club_usb::stick_relative_path(root, path) +
                                 "`: club USB databases are built in a staging directory and put in place by the "
                                 "journaled commit");
    }
    return io::IoError::os(std::error_code(err, std::generic_category()));
  }
  ::close(fd);
  sqlite3* raw = nullptr;
  // Without SQLITE_OPEN_CREATE this can only open the empty file made above, which SQLite takes as
  // a new, empty database. NOMUTEX means the connection must not be used by two threads at the
  // same time.
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Takes ownership before the result is checked: SQLite usually returns a handle even when
  // opening fails, and that handle must still be closed. It is null only when memory ran out,
  // which is why the message below has two sources.
  SqliteHandle db(raw);
  if (rc != SQLITE_OK) {
    const std::string text = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return io::IoError::corrupt("cannot create staged database `" + club_usb::stick_relative_path(root, path) + "`: " + text);
  }
  return db;
}

namespace {

// SQLite failures inside a fill, turned into an IoError at the writer's edge.
struct SqlFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs one or more statements separated by semicolons, which lets the whole schema go in as a
// single script. The message is copied before it is freed, because SQLite allocated it.
void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw SqlFailure(text);
  }
}

// A prepared statement filled by chained calls and used again for each row. Every binder takes the
// next parameter, so the order of the calls must match the order of the question marks. An
// instance must be gone before its database is closed; inside a fill, scope takes care of that.
class Insert {
 public:
  Insert(sqlite3* db, const char* sql) : db_(db) {
    // The destructor does not run when a constructor throws, but a failed prepare leaves stmt_
    // null, so there is nothing to finalize.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) throw SqlFailure(sqlite3_errmsg(db));
  }
  ~Insert() { sqlite3_finalize(stmt_); }
  Insert(const Insert&) = delete;
  Insert& operator=(const Insert&) = delete;

  Insert& i(std::int64_t v) { return check(sqlite3_bind_int64(stmt_, ++n_, v)); }
  // Infinities and NaN are stored as NULL. Both branches advance n_, so the following values keep
  // their places.
  Insert& d(double v) { return check(std::isfinite(v) ? sqlite3_bind_double(stmt_, ++n_, v) : sqlite3_bind_null(stmt_, ++n_)); }
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. Callers rely on this: they pass
  // temporaries such as "../" + rel, which are destroyed before run() is reached in a later
  // statement.
  Insert& t(const std::string& v) { return check(sqlite3_bind_text(stmt_, ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT)); }
  Insert& null() { return check(sqlite3_bind_null(stmt_, ++n_)); }
  Insert& blob(const std::string& v) {
    return check(sqlite3_bind_blob(stmt_, ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  // Executes the row and prepares for the next one. A parameter that was not bound is stored as
  // NULL without an error, so a forgotten binder shows up only in the data.
  void run() {
    if (sqlite3_step(stmt_) != SQLITE_DONE) throw SqlFailure(sqlite3_errmsg(db_));
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    // Parameters count from 1 and the binders increment first, so 0 makes the next bind hit the
    // first one. Without this the second row would bind past the end and fail.
    n_ = 0;
  }

 private:
  Insert& check(int rc) {
    if (rc != SQLITE_OK) throw SqlFailure(sqlite3_errmsg(db_));
    return *this;
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int n_ = 0;
};

// Runs `fill` in one transaction on a new database and closes it; any failure rolls back and is
// reported with the database's stick-relative name.
template <class Fill>
io::IoStatus build_database(const fs::path& root, const fs::path& path, Fill&& fill) {
  auto created = create_new_sqlite_database(root, path);
  if (!created) return created.take_error();
  SqliteHandle db = std::move(created.value());
  try {
    // Set before BEGIN, because SQLite cannot switch into or out of WAL mode inside a transaction.
    // In DELETE mode the journal file is removed at the commit.
    exec(db.get(), "PRAGMA journal_mode=DELETE");
    exec(db.get(), "BEGIN IMMEDIATE");
    fill(db.get());
    exec(db.get(), "COMMIT");
  } catch (const std::exception& e) {
    // Calls SQLite directly instead of exec(), which could throw here: if BEGIN itself failed
    // there is no transaction to roll back, and the first error is the one to report.
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return io::IoError{io::IoErrorKind::Database,
                       "cannot fill staged database `" + club_usb::stick_relative_path(root, path) + "`: " + e.what(), {}};
  }
  // Released from the handle so that the result of closing can be checked. SQLite refuses to close
  // while a statement is still unfinalized, so a fill must not let an Insert outlive it.
  if (sqlite3_close(db.release()) != SQLITE_OK) {
    return io::IoError{io::IoErrorKind::Database,
                       "cannot close staged database `" + club_usb::stick_relative_path(root, path) + "`", {}};
  }
  return io::Ok{};
}

std::string hex_color(Rgb c) {
  // "#", six digits and the terminator fill the eight bytes exactly: {255, 105, 180} gives
  // "#FF69B4".
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
  return text;
}

}  // namespace

// Writes the lists as they come: no table declares a foreign key, so an id that refers to a
// missing row is stored without complaint, and matching ids are the caller's duty. Apart from
// tracks, a repeated id in a list that supplies its own ids breaks the primary key and rolls back
// the whole database.
io::IoResult<fs::path> write_device_library_plus(
    const fs::path& staging_root, const std::vector<PdbTrackInput>& tracks, const std::vector<PdbNamedRow>& genres,
    const std::vector<PdbNamedRow>& artists, const std::vector<PdbAlbumInput>& albums,
    const std::vector<PdbNamedRow>& keys, const std::vector<PdbNamedRow>& colors,
    const std::vector<PdbArtworkInput>& artwork, const std::vector<PdbPlaylistTreeInput>& playlist_tree,
    const std::vector<PdbPlaylistEntryInput>& playlist_entries, const std::vector<DeviceLibCueInput>& cues) {
  const fs::path path = staging_root / "PIONEER" / "rekordbox" / "exportLibrary.db";
  auto status = build_database(staging_root, path, [&](sqlite3* db) {
    exec(db,
         "CREATE TABLE djmdProperty (DBID TEXT PRIMARY KEY, DBVersion TEXT, BaseDBDrive TEXT, CurrentDBDrive TEXT, "
         "DeviceID TEXT, created_at TEXT, updated_at TEXT);"
         "CREATE TABLE djmdArtist (ID INTEGER PRIMARY KEY, Name TEXT NOT NULL);"
         "CREATE TABLE djmdGenre (ID INTEGER PRIMARY KEY, Name TEXT NOT NULL);"
         "CREATE TABLE djmdAlbum (ID INTEGER PRIMARY KEY, Name TEXT NOT NULL, AlbumArtistID INTEGER);"
         "CREATE TABLE djmdKey (ID INTEGER PRIMARY KEY, ScaleName TEXT NOT NULL, Seq INTEGER);"
         "CREATE TABLE djmdColor (ID INTEGER PRIMARY KEY, ColorCode INTEGER, SortKey INTEGER, Commnt TEXT);"
         "CREATE TABLE djmdArtwork (ID INTEGER PRIMARY KEY, Path TEXT NOT NULL);"
         "CREATE TABLE djmdContent (ID INTEGER PRIMARY KEY, FolderPath TEXT NOT NULL, FileNameL TEXT, Title TEXT, "
         "ArtistID INTEGER, AlbumID INTEGER, GenreID INTEGER, KeyID INTEGER, ColorID INTEGER, ArtworkID INTEGER, "
         "BPM INTEGER, Length INTEGER, TrackNo INTEGER, DiscNo INTEGER, BitRate INTEGER, BitDepth INTEGER, "
         "SampleRate INTEGER, FileSize INTEGER, Rating INTEGER, DJPlayCount INTEGER, ReleaseYear INTEGER, "
         "Commnt TEXT, AnalysisDataPath TEXT, DateCreated TEXT, ReleaseDate TEXT);"
         "CREATE TABLE djmdPlaylist (ID INTEGER PRIMARY KEY, Seq INTEGER, Name TEXT NOT NULL, Attribute INTEGER, "
         "ParentID INTEGER);"
         "CREATE TABLE djmdSongPlaylist (ID INTEGER PRIMARY KEY, PlaylistID INTEGER NOT NULL, ContentID INTEGER NOT "
         "NULL, TrackNo INTEGER);"
         "CREATE TABLE djmdCue (ID INTEGER PRIMARY KEY, ContentID INTEGER NOT NULL, InMsec INTEGER, OutMsec "
         "INTEGER, Kind INTEGER, Color INTEGER, ColorTableIndex INTEGER, ColorCode TEXT, Comment TEXT);");
    Insert(db, "INSERT INTO djmdProperty VALUES ('kavrel-export', '6000', '', '', '', datetime('now'), datetime('now'))").run();
    {
      // Each block ends the life of its statement before the next one is prepared.
      Insert ins(db, "INSERT INTO djmdArtist VALUES (?, ?)");
      for (const auto& [id, name] : artists) ins.i(id).t(name).run();
    }
    {
      Insert ins(db, "INSERT INTO djmdGenre VALUES (?, ?)");
      for (const auto& [id, name] : genres) ins.i(id).t(name).run();
    }
    {
      Insert ins(db, "INSERT INTO djmdAlbum VALUES (?, ?, ?)");
      for (const auto& a : albums) ins.i(a.id).t(a.name).i(a.artist_id).run();
    }
    {
      Insert ins(db, "INSERT INTO djmdKey VALUES (?, ?, ?)");
      for (const auto& [id, name] : keys) ins.i(id).t(name).i(id).run();
    }
    {
      Insert ins(db, "INSERT INTO djmdColor VALUES (?, ?, ?, ?)");
      // The id fills three columns: ID, ColorCode and SortKey.
      for (const auto& [id, name] : colors) ins.i(id).i(id).i(id).t(name).run();
    }
    {
      Insert ins(db, "INSERT INTO djmdArtwork VALUES (?, ?)");
      for (const auto& a : artwork) ins.i(a.id).t(a.path).run();
    }
    {
      // OR REPLACE lets a track id that occurs twice keep its last row instead of failing the
      // export.
      Insert ins(db, "INSERT OR REPLACE INTO djmdContent VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                     "?, ?, ?, ?, ?, ?)");
      for (const auto& t : tracks) {
        // The statement names no columns, so these 25 values must follow the order of the CREATE
        // TABLE above: 8 here, then 4, 6 and 7. A new column needs a change in the table, the
        // question marks and this chain.
        ins.i(t.id).t(t.file_path).t(t.file_name).t(t.title).i(t.artist_id).i(t.album_id).i(t.genre_id).i(t.key_id);
        ins.i(t.color_id).i(t.artwork_id).i(device_centi_bpm(t.bpm)).i(t.duration_s);
        ins.i(t.track_number).i(t.disc_number).i(t.bitrate).i(t.sample_depth).i(t.sample_rate).i(t.file_size);
        ins.i(t.rating).i(t.play_count).i(t.year).t(t.comment).t(t.analyze_path).t(t.date_added).t(t.release_date);
        ins.run();
      }
    }
    {
      Insert ins(db, "INSERT INTO djmdPlaylist VALUES (?, ?, ?, ?, ?)");
      for (const auto& p : playlist_tree) ins.i(p.id).i(p.sort_order).t(p.name).i(p.is_folder ? 1 : 0).i(p.parent_id).run();
    }
    {
      // ID is left out, so SQLite numbers the rows itself and a track may appear several times in
      // one playlist.
      Insert ins(db, "INSERT INTO djmdSongPlaylist (PlaylistID, ContentID, TrackNo) VALUES (?, ?, ?)");
      for (const auto& e : playlist_entries) ins.i(e.playlist_id).i(e.track_id).i(e.entry_index).run();
    }
    {
      Insert ins(db, "INSERT INTO djmdCue (ContentID, InMsec, OutMsec, Kind, Color, ColorTableIndex, ColorCode, Comment) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
      for (const auto& c : cues) {
        ins.i(c.content_id).i(c.start_ms).i(c.end_ms).i(c.kind).i(c.color_id).i(c.hot_cue).t(hex_color(c.color)).t(c.label);
        ins.run();
      }
    }
  });
  if (!status) return status.take_error();
  return path;
}

namespace {

// Copies the bit pattern through memcpy, since reading a double through an integer pointer is
// undefined, and writes the high word first: 1.0 becomes 3F F0 followed by six zero bytes.
void put_f64be(std::string& out, double v) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  put_u32be(out, static_cast<std::uint32_t>(bits >> 32));
  put_u32be(out, static_cast<std::uint32_t>(bits));
}

// The length counts bytes, not characters, and no terminator follows: "ab" is written as 00 00 00
// 02 61 62, and an empty text as four zero bytes.
void put_text(std::string& out, const std::string& text) {
  put_u32be(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

std::string deflate_blob(const std::string& data) {
  // compressBound gives the worst case, so the output buffer cannot be too small. compress2 reads
  // size as the capacity and overwrites it with the length used, which the resize below cuts to.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), 6) != Z_OK) {
    // Thrown as SqlFailure so that build_database rolls back and reports it like a failed
    // statement.
    throw SqlFailure("zlib compression failed");
  }
  out.resize(size);
  return out;
}

}  // namespace

// Returns five uncompressed payloads, each a four-byte tag and big-endian fields. Their order is
// fixed: write_denon_engine_library binds them by position to trackData, overviewWaveFormData,
// beatData, quickCues and loops. Times are stored as sample positions, so 1.5 s at 44100 Hz
// becomes 66150.
std::array<std::string, 5> denon_performance_payloads(const DenonTrackInput& in) {
  const auto& t = in.staged.track;
  // A missing rate would put every position at 0, so 44100 stands in for it.
  const double rate = in.sample_rate > 0 ? in.sample_rate : 44100.0;
  const double bpm = t.record.summary.bpm.value_or(120.0);
  std::array<std::string, 5> p;
  p[0] = "TRKD";
  put_u32be(p[0], 1);
  put_f64be(p[0], rate);
  put_f64be(p[0], std::max(0.0, t.record.summary.duration_s) * rate);
  put_f64be(p[0], bpm);
  put_f64be(p[0], t.record.summary.loudness_lufs.value_or(-14.0f));

  p[1] = "OWFD";
  const auto& overview = in.waveforms.three_band_preview;
  // Counts columns, not bytes: a column has three bytes, so 3600 bytes give 1200.
  put_u32be(p[1], static_cast<std::uint32_t>(overview.size() / 3));
  p[1].append(overview.begin(), overview.end());

  p[2] = "BEAT";
  // A named vector, because `beats` may refer to it until the loop below has finished.
  const std::vector<double> none;
  const auto& beats = t.beat_grid ? t.beat_grid->beats_s : none;
  put_u32be(p[2], static_cast<std::uint32_t>(beats.size()));
  for (double b : beats) put_f64be(p[2], b * rate);

  p[3] = "QCUE";
  put_u32be(p[3], 8);
  // Writes all eight slots whether used or not, so a reader can find a slot by counting. An unused
  // one has flag 0, position -1.0, a zero colour and an empty label: 1 + 8 + 3 + 4 = 16 bytes.
  // Cues with a slot of 8 or more are left out.
  for (std::uint8_t slot = 0; slot < 8; ++slot) {
    const contracts::HotCue* cue = nullptr;
    for (const auto& h : t.hot_cues) {
      // The search runs on after a match, so the last cue wins when two share a slot.
      if (h.slot == slot) cue = &h;
    }
    put_u8(p[3], cue ? 1 : 0);
    put_f64be(p[3], cue ? cue->position_s * rate : -1.0);
    // A cue whose colour text is absent or unreadable gets its slot's default colour.
    const Rgb c = cue ? parse_color_text(cue->color_hex.value_or("")).value_or(default_cue_color(slot)) : Rgb{};
    put_u8(p[3], c.r);
    put_u8(p[3], c.g);
    put_u8(p[3], c.b);
    put_text(p[3], cue ? cue->label.value_or("") : std::string());
  }

  p[4] = "LOOP";
  put_u32be(p[4], static_cast<std::uint32_t>(t.saved_loops.size()));
  for (std::size_t i = 0; i < t.saved_loops.size(); ++i) {
    const auto& l = t.saved_loops[i];
    put_f64be(p[4], l.start_s * rate);
    // An end before the start is raised to it: 10 s to 8 s is stored as 10 s to 10 s, a loop of no
    // length.
    put_f64be(p[4], std::max(l.start_s, l.end_s) * rate);
    // The default follows the loop's place in the list and repeats after eight, so the ninth loop
    // has the colour of the first.
    const Rgb c = parse_color_text(l.color_hex.value_or("")).value_or(default_cue_color(i));
    put_u8(p[4], c.r);
    put_u8(p[4], c.g);
    put_u8(p[4], c.b);
    put_text(p[4], l.label.value_or(""));
  }
  return p;
}

// Builds m.db with tracks, pictures and playlists, then p.db with the performance data.
// track_number ties them together, being the id in Track and the trackId in PerformanceData. Each
// file has its own transaction, so when the second fails the first is already committed; the
// caller must treat the pair as failed.
io::IoResult<std::pair<fs::path, fs::path>> write_denon_engine_library(
    const fs::path& staging_root, const std::vector<DenonTrackInput>& tracks,
    const std::vector<imports::ImportedPlaylist>& playlists,
    const std::vector<std::pair<std::uint32_t, std::string>>& artwork) {
  const fs::path folder = staging_root / "Engine Library" / "Database2";
  const fs::path m_path = folder / "m.db";
  const fs::path p_path = folder / "p.db";
  // Written to the Information table of both files and to every track and playlist entry, so all
  // of these have to keep using the same text.
  const std::string uuid = "6b61766c-7265-6c00-0000-000000000001";
  constexpr const char* kInformation =
      "CREATE TABLE Information (id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT, schemaVersionMajor INTEGER, "
      "schemaVersionMinor INTEGER, schemaVersionPatch INTEGER, currentPlayedIndiciator INTEGER, "
      "lastRekordBoxLibraryImportReadCounter INTEGER);";

  // A track id maps to the number of its last staged track.
  std::map<std::string, std::uint32_t> number_of;
  for (const auto& t : tracks) number_of[t.staged.track.id()] = t.track_number;

  auto m_status = build_database(staging_root, m_path, [&](sqlite3* db) {
    exec(db, kInformation);
    exec(db,
         "CREATE TABLE AlbumArt (id INTEGER PRIMARY KEY AUTOINCREMENT, hash TEXT, albumArt BLOB);"
         "CREATE TABLE Track (id INTEGER PRIMARY KEY AUTOINCREMENT, playOrder INTEGER, length INTEGER, bpm INTEGER, "
         "year INTEGER, path TEXT, filename TEXT, bitrate INTEGER, bpmAnalyzed REAL, albumArtId INTEGER, fileBytes "
         "INTEGER, title TEXT, artist TEXT, album TEXT, genre TEXT, comment TEXT, key INTEGER, rating INTEGER, "
         "sampleRate INTEGER, isAnalyzed INTEGER, dateAdded INTEGER, isBeatGridLocked INTEGER, originDatabaseUuid "
         "TEXT, originTrackId INTEGER);"
         "CREATE TABLE Playlist (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, parentListId INTEGER, isPersisted "
         "INTEGER, nextListId INTEGER, lastEditTime TEXT, isExplicitlyExported INTEGER);"
         "CREATE TABLE PlaylistEntity (id INTEGER PRIMARY KEY AUTOINCREMENT, listId INTEGER, trackId INTEGER, "
         "databaseUuid TEXT, nextEntityId INTEGER, membershipReference INTEGER);"
         "CREATE TABLE PreparelistEntity (id INTEGER PRIMARY KEY AUTOINCREMENT, trackId INTEGER, trackNumber "
         "INTEGER);"
         "CREATE TABLE Pack (id INTEGER PRIMARY KEY AUTOINCREMENT, packId TEXT, changeLogDatabaseUuid TEXT, "
         "changeLogId INTEGER, lastPackTime TEXT);");
    Insert(db, "INSERT INTO Information (uuid, schemaVersionMajor, schemaVersionMinor, schemaVersionPatch, "
               "currentPlayedIndiciator, lastRekordBoxLibraryImportReadCounter) VALUES (?, 2, 18, 0, 0, 0)")
        .t(uuid)
        .run();
    {
      Insert ins(db, "INSERT INTO AlbumArt (id, hash, albumArt) VALUES (?, ?, ?)");
      for (const auto& [number, jpeg] : artwork) ins.i(number).t(std::to_string(number)).blob(jpeg).run();
    }
    {
      // Of the 24 columns, 21 are bound; isAnalyzed, dateAdded and isBeatGridLocked are literals
      // in the statement. A repeated track number keeps its last row, in line with number_of.
      Insert ins(db, "INSERT OR REPLACE INTO Track (id, playOrder, length, bpm, year, path, filename, bitrate, "
                     "bpmAnalyzed, albumArtId, fileBytes, title, artist, album, genre, comment, key, rating, sampleRate, "
                     "isAnalyzed, dateAdded, isBeatGridLocked, originDatabaseUuid, originTrackId) VALUES (?, ?, ?, ?, ?, "
                     "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 0, 0, ?, ?)");
      for (const auto& t : tracks) {
        const auto& s = t.staged.track.record.summary;
        std::string rel = t.contents_path;
        while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
        // The part after the last slash, or all of it without one: "/Contents/A/x.mp3" gives the
        // name "x.mp3" and the stored path "../Contents/A/x.mp3".
        const std::string file_name = rel.substr(rel.find_last_of('/') == std::string::npos ? 0 : rel.find_last_of('/') + 1);
        const double bpm = s.bpm.value_or(120.0);
        ins.i(t.track_number).i(t.track_number).i(std::llround(std::max(0.0, s.duration_s)));
        // The bpm column holds whole beats, with halves rounded up: 12850 hundredths become 129.
        // The unrounded tempo goes to bpmAnalyzed below.
        ins.i(std::llround(device_centi_bpm(bpm) / 100.0));
        ins.i(2026).t("../" + rel).t(file_name).i(t.bitrate).d(bpm);
        // Both branches bind one value, which keeps the later parameters in place; the key below
        // does the same.
        if (t.artwork_id > 0) ins.i(t.artwork_id); else ins.null();
        ins.i(static_cast<std::int64_t>(t.file_size)).t(s.title).t(s.artist).t(t.staged.track.album.value_or(""));
        ins.t(s.genre.value_or("")).t(t.staged.track.comments.value_or(""));
        // Each key number takes two consecutive values, so number 8 gives 14 plus the numeric
        // value of its mode. Changing the mode's enumerator values would change the stored keys.
        if (s.camelot_key) ins.i((s.camelot_key->number - 1) * 2 + static_cast<int>(s.camelot_key->mode)); else ins.null();
        // Stars become steps of 20: 3 gives 60, and anything above 5 is held at 100.
        ins.i(std::min<int>(s.rating, 5) * 20).i(t.sample_rate).t(uuid).i(t.track_number).run();
      }
    }
    // Runs on across all playlists, because entries of every list share one table and its primary
    // key.
    std::int64_t entity_id = 0;
    {
      Insert list(db, "INSERT INTO Playlist (id, title, parentListId, isPersisted, nextListId, lastEditTime, "
                      "isExplicitlyExported) VALUES (?, ?, 0, 1, ?, datetime('now'), 1)");
      Insert entity(db, "INSERT INTO PlaylistEntity (id, listId, trackId, databaseUuid, nextEntityId, "
                        "membershipReference) VALUES (?, ?, ?, ?, ?, 0)");
      for (std::size_t i = 0; i < playlists.size(); ++i) {
        const auto list_id = static_cast<std::int64_t>(i + 1);
        // Playlists form a chain through nextListId, with 0 at the end: three lists store 2, 3 and
        // 0. A playlist without members still gets its row.
        list.i(list_id).t(playlists[i].name).i(i + 1 < playlists.size() ? list_id + 1 : 0).run();
        std::vector<std::uint32_t> members;
        for (const auto& id : playlists[i].track_ids) {
          // Ids without a staged track are dropped before the entries are linked, so nextEntityId
          // cannot point to a row that is not written. Two lists of two entries each store 2, 0, 4
          // and 0.
          if (auto it = number_of.find(id); it != number_of.end()) members.push_back(it->second);
        }
        for (std::size_t k = 0; k < members.size(); ++k) {
          ++entity_id;
          entity.i(entity_id).i(list_id).i(members[k]).t(uuid).i(k + 1 < members.size() ? entity_id + 1 : 0).run();
        }
      }
    }
  });
  if (!m_status) return m_status.take_error();

  auto p_status = build_database(staging_root, p_path, [&](sqlite3* db) {
    exec(db, kInformation);
    exec(db,
         "CREATE TABLE PerformanceData (id INTEGER PRIMARY KEY, trackId INTEGER UNIQUE, isAnalyzed INTEGER, "
         "isRendered INTEGER, trackData BLOB, highResolutionWaveFormData BLOB, overviewWaveFormData BLOB, beatData "
         "BLOB, quickCues BLOB, loops BLOB, hasSeratoValues INTEGER, hasRekordboxValues INTEGER, hasTraktorValues "
         "INTEGER);");
    Insert(db, "INSERT INTO Information (uuid, schemaVersionMajor, schemaVersionMinor, schemaVersionPatch, "
               "currentPlayedIndiciator, lastRekordBoxLibraryImportReadCounter) VALUES (?, 2, 18, 0, 0, 0)")
        .t(uuid)
        .run();
    // OR REPLACE covers both id and the unique trackId, which receive the same number. The
    // high-resolution waveform is a literal NULL, so only five payloads are bound.
    Insert ins(db, "INSERT OR REPLACE INTO PerformanceData (id, trackId, isAnalyzed, isRendered, trackData, "
                   "highResolutionWaveFormData, overviewWaveFormData, beatData, quickCues, loops, hasSeratoValues, "
                   "hasRekordboxValues, hasTraktorValues) VALUES (?, ?, 1, 0, ?, NULL, ?, ?, ?, ?, 0, 0, 0)");
    for (const auto& t : tracks) {
      const auto payloads = denon_performance_payloads(t);
      ins.i(t.track_number).i(t.track_number);
      // Each payload is compressed on its own, and the blob holds the bare zlib stream without a
      // separate length.
      for (const auto& payload : payloads) ins.blob(deflate_blob(payload));
      ins.run();
    }
  });
  if (!p_status) return p_status.take_error();
  return std::pair{m_path, p_path};
}

}  // namespace kavrel::engine::device_formats
