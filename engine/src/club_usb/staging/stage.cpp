/*
 * Builds a USB export track by track, then writes the player databases from the result.
 * stage_club_usb passes one StagingRun through the steps: stage_library_track fills its lists,
 * stage_stem_edits may append further tracks, and the writers then read those lists. A track's
 * position in run.staged also picks its analysis folder and its Denon track number, so entries are
 * only appended and must be complete before a writer runs. Helpers that return an optional failure
 * use an empty one for success, and the first failure ends the whole call. Files are written under
 * the staging root but reported by the path they will have on the stick.
 */
#include "club_usb/staging/stage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "club_usb/export/track_audio.h"
#include "club_usb/paths.h"
#include "club_usb/staging/device_tables.h"
#include "club_usb/staging/stem_edits.h"
#include "club_usb/staging/track_analysis.h"
#include "club_usb/stick_files.h"
#include "club_usb/transaction/stick_stat.h"
#include "contracts/text_util.h"
#include "device_formats/anlz.h"
#include "device_formats/artwork.h"
#include "device_formats/databases.h"
#include "device_formats/pdb.h"
#include "device_formats/settings.h"
#include "set_plan/text.h"

namespace kavrel::engine::club_usb {

namespace {

namespace df = device_formats;
using StageResult = contracts::Expected<StagedExport, TxnFailure>;

// For failures whose message is composed here. Plain I/O errors go through
// TxnFailure::from_io_error instead.
TxnFailure staging_refusal(std::string text) { return {std::move(text), false, UsbTransactionPhase::staging}; }

// The working state of one staging call.
struct StagingRun {
  // Keeps references only, so the roots, the options and the loop map must outlive the run.
  StagingRun(const fs::path& staging, const fs::path& stick, const ClubUsbExportOptions& opts, const ActiveLoopMap& loops)
      : staging_root(staging), stick_root(stick), options(opts), active_loops(loops) {}
  const fs::path& staging_root;
  const fs::path& stick_root;
  const ClubUsbExportOptions& options;
  const ActiveLoopMap& active_loops;
  std::vector<std::string> warnings;
  // Shared by the library audio and the stem edits, so that a path claimed by one is not handed
  // out again to the other.
  UsedRelPaths used;
  // Library tracks come first, in input order, followed by any stem edits. Other code relies on
  // these positions, so nothing may be inserted or reordered.
  std::vector<df::StagedTrack> staged;
  std::vector<std::optional<ParkedAudio>> parked;  // per library track, with stem edits only
  // One entry per staged track or stem edit, with its path relative to the stick root and without
  // a leading slash. The flag is false for a metadata-only track.
  std::vector<ExpectedAudio> expected_audio;
  std::vector<fs::path> copied, transcoded;
  // Counts library audio and stem edits alike when the stick already holds the same file.
  std::uint64_t unchanged = 0;
  std::uint64_t stem_edits = 0;
  // Keyed by lower-case artist and album, so that tracks of one album share a single artwork
  // entry.
  std::map<std::string, df::GeneratedArtwork> artwork_by_key;
  std::vector<df::GeneratedArtwork> artwork;  // creation order
  std::vector<fs::path> artwork_paths;
  std::vector<std::pair<std::uint32_t, std::string>> denon_artwork;
  // Holds staging paths, which are converted with on_stick only when the report is filled.
  // artwork_paths, by contrast, is converted as it is collected.
  std::vector<fs::path> anlz_paths;
  std::uint32_t artwork_counter = 1;
  // Stays 0 until the library tracks are staged. Afterwards it marks where the stem edits begin in
  // staged.
  std::size_t library_tracks = 0;

  // Maps a staging path to its place on the stick, so PIONEER/DEVSETTING.DAT under the staging
  // root becomes the same relative path under the stick root. A path that has no relative form
  // under the staging root is returned unchanged.
  fs::path on_stick(const fs::path& p) const {
    const auto rel = path_to_rel(staging_root, p);
    return rel ? rel_to_path(stick_root, *rel) : p;
  }
  // Returns the first match, or null when the track has no active loop. The pointer refers into
  // active_loops and is not owned by the caller.
  const std::string* active_loop_of(const std::string& id) const {
    for (const auto& [track, loop] : active_loops)
      if (track == id) return &loop;
    return nullptr;
  }
};

// Refuses to go on when the stick holds a device library that is not a plain SQLite file, since
// the export would put its own in that place. A missing file, or one that is not a regular file,
// passes.
std::optional<TxnFailure> check_existing_device_library(const fs::path& stick_root) {
  const fs::path p = stick_root / "PIONEER/rekordbox/exportLibrary.db";
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  OwnedFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return staging_refusal("Cannot identify exportLibrary.db: " + os_error(errno).message);
  char head[16];
  auto got = read_up_to(fd.get(), head, sizeof head);
  if (!got) return staging_refusal("Cannot identify exportLibrary.db: " + got.error().message);
  // Checked before the comparison, which reads all 16 bytes of head.
  if (got.value() < sizeof head)
    return staging_refusal("Cannot identify exportLibrary.db: the file is shorter than 16 bytes");
  // The literal has 15 characters, and its terminating zero is the 16th byte compared. The SQLite
  // header ends in that same zero byte, so the length must stay 16.
  if (std::memcmp(head, "SQLite format 3", 16) != 0)
    return staging_refusal(
        "Protected or unrecognized exportLibrary.db. Use a separate drive to preserve your rekordbox library.");
  return std::nullopt;
}

// Stages the audio, artwork and analysis of one track and appends it to run.staged. On success t
// has been moved from. The decoded audio is needed by the loop check, the derived analysis and the
// waveforms, so parking it, which empties it, comes last. scratch is null when no stem edits are
// wanted.
std::optional<TxnFailure> stage_library_track(StagingRun& run, imports::ImportedTrack& t, ScratchFolder* scratch) {
  const auto& sum = t.record.summary;
  // Trimming only decides whether the name is blank. An artist of two spaces becomes "Unknown
  // Artist", while " Abba" keeps its leading space.
  const std::string artist = contracts::trim_unicode(sum.artist).empty() ? std::string("Unknown Artist") : sum.artist;
  TrackAudioRequest rq;
  rq.staging_root = run.staging_root;
  rq.stick_root = run.stick_root;
  rq.location = sum.uri;
  rq.duration_s = sum.duration_s;
  rq.artist = artist;
  rq.album = t.album;
  rq.title = sum.title;
  rq.library_sample_rate = sum.sample_rate;
  rq.transcode_allowed = run.options.transcode_unsupported;
  rq.legacy_flac = run.options.legacy_nxs_transcode_flac;
  rq.strict_copy = run.options.strict_audio_copy;
  auto prepared = prepare_track_audio_staged(rq, run.used);
  if (!prepared) return TxnFailure::from_io_error(prepared.error());
  StagedTrackAudio& audio = prepared.value();
  const bool metadata_only = audio.status == StagedAudioStatus::MetadataOnly;

  // Only a metadata-only track may lack decoded audio. For any other track both channels must hold
  // samples, and the warnings gathered while preparing the audio become the explanation in the
  // refusal.
  if (!metadata_only && (!audio.decoded || audio.decoded->left.empty() || audio.decoded->right.empty())) {
    std::string text = "Cannot analyze audio for " + sum.title + ". ";
    for (std::size_t i = 0; i < audio.warnings.size(); ++i) text += (i ? " " : "") + audio.warnings[i];
    return staging_refusal(std::move(text));
  }
  run.warnings.insert(run.warnings.end(), audio.warnings.begin(), audio.warnings.end());
  std::string rel = audio.contents_path;
  // Turns "/Contents/a.wav" into "Contents/a.wav" for the expectations. The StagedTrack below
  // keeps the path as it was given.
  rel.erase(0, rel.find_first_not_of('/'));
  run.expected_audio.push_back({rel, audio.size, !metadata_only});
  switch (audio.status) {
    case StagedAudioStatus::Copied: run.copied.push_back(audio.stick_path); break;
    case StagedAudioStatus::Transcoded: run.transcoded.push_back(audio.stick_path); break;
    case StagedAudioStatus::Unchanged: ++run.unchanged; break;
    case StagedAudioStatus::MetadataOnly: break;
  }

  // Without an album the title takes its place, so "Abba" with the title "Waterloo" gives the key
  // "abba::waterloo" and each such single gets its own artwork. Within an album, the first track
  // staged decides the picture for the rest.
  const std::string& album_or_title = t.album ? *t.album : sum.title;
  const std::string key = set_plan::unicode_lower(artist) + "::" + set_plan::unicode_lower(album_or_title);
  std::uint32_t artwork_id = 0;
  if (const auto it = run.artwork_by_key.find(key); it != run.artwork_by_key.end()) {
    artwork_id = it->second.number;
  } else {
    const std::optional<fs::path> art_path = t.artwork_path ? std::optional<fs::path>(*t.artwork_path) : std::nullopt;
    auto art = df::write_track_artwork(run.staging_root, run.artwork_counter, artist, album_or_title, art_path,
                                       t.artwork_bytes);
    if (!art) return TxnFailure::from_io_error(art.error());
    run.artwork_paths.push_back(run.on_stick(art.value().full_path));
    run.artwork_paths.push_back(run.on_stick(art.value().thumb_path));
    run.denon_artwork.emplace_back(art.value().number, art.value().thumb_jpeg);
    artwork_id = art.value().number;
    // Copied here and moved into the map on the next line, so every other use of art has to come
    // before that move.
    run.artwork.push_back(art.value());
    run.artwork_by_key.emplace(key, std::move(art.value()));
    ++run.artwork_counter;
  }

  // A track with an active loop must have decoded audio that contains the loop. With 180.5 s
  // decoded, a loop ending at 182.0 s is refused, and so is an active loop on a metadata-only
  // track.
  if (const std::string* loop_id = run.active_loop_of(t.id())) {
    bool out_of_bounds = !audio.decoded;
    if (audio.decoded)
      for (const auto& l : t.saved_loops)
        if (l.id == *loop_id && l.end_s > audio.decoded->duration_s) out_of_bounds = true;
    if (out_of_bounds) return staging_refusal("Active loop exceeds decoded track bounds for " + t.id());
  }

  // The stick's copy gets the grid and sections the players need; the library keeps its own.
  if (!metadata_only && audio.decoded) derive_missing_analysis(t, *audio.decoded);
  // The decoded length is preferred, because the library's duration may differ from the audio that
  // is really staged.
  if (t.beat_grid) expand_constant_grid(*t.beat_grid, audio.decoded ? audio.decoded->duration_s : sum.duration_s);

  // Without decoded audio this is called with null, and only a metadata-only track may then end up
  // with no waveform detail.
  df::AnlzWaveforms waveforms = df::compute_anlz_waveforms(audio.decoded ? &*audio.decoded : nullptr);
  if (!metadata_only && waveforms.detail.empty()) return staging_refusal("No waveform detail for " + sum.title);

  std::optional<ParkedAudio> parked;
  if (scratch != nullptr && audio.decoded) {
    // Kept for the stem edits, on disk rather than in memory.
    auto p = park_decoded_audio(scratch->path() / ("track-" + std::to_string(run.staged.size()) + ".f32"),
                                std::move(*audio.decoded));
    if (!p) return TxnFailure::from_io_error(p.error());
    parked = std::move(p.value());
  }
  df::StagedTrack s;
  s.track = std::move(t);
  s.rel_path = audio.contents_path;
  s.waveforms = std::move(waveforms);
  s.file_size = audio.size;
  s.sample_rate = audio.sample_rate;
  s.bitrate = audio.bit_rate;
  s.artwork_id = artwork_id;
  s.sample_depth = audio.bit_depth;
  run.staged.push_back(std::move(s));
  // Pushed even when empty, so that entry i here always belongs to library track i in run.staged.
  run.parked.push_back(std::move(parked));
  return std::nullopt;
}

// Generates the stem edits from the parked audio and appends them to run.staged, and their
// playlists to the caller's list. From then on the databases, the manifest and the counts treat
// them like other tracks.
std::optional<TxnFailure> stage_stem_edits(StagingRun& run, std::vector<imports::ImportedPlaylist>& playlists,
                                           const ScratchFolder& scratch) {
  // An empty result means that the track has no audio, and the generator skips it. A failed read
  // is returned as an error and stops the export.
  const DecodedAudioSource decoded_of = [&run](std::size_t i) -> io::IoResult<std::optional<io::DecodedAudio>> {
    if (i >= run.parked.size() || !run.parked[i]) return std::optional<io::DecodedAudio>();
    auto loaded = load_parked_audio(*run.parked[i]);
    if (!loaded) return loaded.take_error();
    return std::optional<io::DecodedAudio>(std::move(loaded.value()));
  };
  auto made = generate_stem_edits_staged(run.staging_root, run.stick_root, run.staged, decoded_of, playlists, run.used,
                                         scratch.path());
  if (!made) return TxnFailure::from_io_error(made.error());
  run.stem_edits = made.value().edits.size();
  // Appending starts only after the generator has returned, because it walks run.staged by
  // reference and a push_back could move the elements under it.
  for (auto& e : made.value().edits) {
    std::string rel = e.stick_path;
    rel.erase(0, rel.find_first_not_of('/'));
    // An edit already on the stick was not staged again, so it counts as unchanged. A new one is
    // listed by its destination on the stick.
    if (e.already_on_stick)
      ++run.unchanged;
    else
      run.copied.push_back(rel_to_path(run.stick_root, rel));
    run.expected_audio.push_back({rel, e.bytes, true});
    df::StagedTrack s;
    s.track = std::move(e.track);
    s.rel_path = e.stick_path;
    s.waveforms = std::move(e.waveforms);
    s.file_size = e.bytes;
    s.sample_rate = e.sample_rate;
    s.bitrate = e.bitrate_kbps;
    s.artwork_id = e.artwork_id;
    // Must match the 24-bit WAV files that generate_stem_edits_staged writes.
    s.sample_depth = 24;
    run.staged.push_back(std::move(s));
  }
  for (auto& p : made.value().playlists) playlists.push_back(std::move(p));
  return std::nullopt;
}

std::optional<TxnFailure> write_staged_file(const fs::path& path, std::string_view bytes) {
  if (auto w = write_new_file_synced(path, bytes); !w) return TxnFailure::from_io_error(w.error());
  return std::nullopt;
}

// Writes the three analysis files of the track at position k. in.waveforms is a bare pointer, so
// what it points to must live until the files are built.
std::optional<TxnFailure> write_analysis_set(StagingRun& run, std::size_t k, const df::AnlzInputs& in,
                                             const std::optional<std::string>& active_loop) {
  const fs::path folder = run.staging_root / anlz_folder_rel(k);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return TxnFailure::from_io_error(io::IoError::os(ec));
  // All three files are built in memory before the first is written. The active loop is passed to
  // the DAT and EXT builders only.
  const std::pair<const char*, std::string> files[] = {
      {"ANLZ0000.DAT", df::build_anlz_dat_with_active_loop(in, active_loop)},
      {"ANLZ0000.EXT", df::build_anlz_ext_with_active_loop(in, active_loop)},
      {"ANLZ0000.2EX", df::build_anlz_2ex(in)},
  };
  for (const auto& [name, bytes] : files) {
    if (auto f = write_staged_file(folder / name, bytes)) return f;
    run.anlz_paths.push_back(folder / name);
  }
  return std::nullopt;
}

std::optional<TxnFailure> write_analysis_files(StagingRun& run) {
  // An export without tracks still gets one analysis set, in folder 0, made from placeholder
  // values and empty waveforms.
  if (run.staged.empty()) {
    df::AnlzInputs in;
    in.audio_path = "/Contents/empty.wav";
    in.bpm = 120.0;
    in.duration_s = 8.0;
    const df::AnlzWaveforms none;
    in.waveforms = &none;
    return write_analysis_set(run, 0, in, std::nullopt);
  }
  for (std::size_t k = 0; k < run.staged.size(); ++k) {
    const auto& s = run.staged[k];
    df::AnlzInputs in;
    in.audio_path = s.rel_path;
    if (s.track.beat_grid) in.beats_s = s.track.beat_grid->beats_s;
    in.hot_cues = s.track.hot_cues;
    // Gaps in the library data are filled for the builders: a track without a tempo is written as
    // 120 BPM, and a track of 2.5 s is passed on as 4.0 s.
    in.bpm = s.track.record.summary.bpm.value_or(120.0);
    in.duration_s = std::max(s.track.record.summary.duration_s, 4.0);
    in.memory_cues = s.track.memory_cues;
    in.saved_loops = s.track.saved_loops;
    in.sections = s.track.sections;
    in.waveforms = &s.waveforms;
    std::optional<std::string> active;
    // Stem edits are left out of the lookup. They inherit the saved loops of their source, but
    // none is marked active.
    if (k < run.library_tracks)
      if (const std::string* loop = run.active_loop_of(s.track.id())) active = *loop;
    if (auto f = write_analysis_set(run, k, in, active)) return f;
  }
  return std::nullopt;
}

// Keeps the stick's own DEVSETTING.DAT when it has the standard size and parses, and stages the
// standard one otherwise. An existing regular file that gets replaced adds a warning to the
// report.
std::optional<TxnFailure> stage_devsetting(StagingRun& run) {
  std::string bytes = df::encode_devsetting();
  const fs::path d = run.stick_root / "PIONEER/DEVSETTING.DAT";
  struct stat st {};
  const bool stands = ::stat(d.c_str(), &st) == 0;
  if (stands && S_ISREG(st.st_mode)) {
    if (st.st_size != static_cast<off_t>(df::kDevSettingSize)) {
      run.warnings.push_back(
          "Nonstandard DEVSETTING.DAT replaced with standard device metadata. Original retained in the export backup.");
    } else {
      OwnedFd fd(::open(d.c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd.valid()) return staging_refusal("read DEVSETTING.DAT: " + os_error(errno).message);
      std::string own(df::kDevSettingSize, '\0');
      auto got = read_up_to(fd.get(), own.data(), own.size());
      if (!got) return staging_refusal("read DEVSETTING.DAT: " + got.error().message);
      // After a short read the string shrinks to what was really read, so the parser sees the true
      // length and not zero padding.
      own.resize(got.value());
      if (df::parse_devsetting(own))
        bytes = std::move(own);
      else
        run.warnings.push_back(
            "Unrecognized DEVSETTING.DAT replaced with standard device metadata. Original retained in the export "
            "backup.");
    }
  } else if (!stands && errno != ENOENT && errno != ENOTDIR) {
    return staging_refusal("inspect DEVSETTING.DAT: " + os_error(errno).message);
  }
  return write_staged_file(run.staging_root / "PIONEER/DEVSETTING.DAT", bytes);
}

// The two files are treated as a pair: if either is already on the stick, neither is staged and
// the user's settings stay as they are.
std::optional<TxnFailure> stage_my_settings(StagingRun& run) {
  if (exists_no_follow(run.stick_root / "PIONEER/MYSETTING.DAT") ||
      exists_no_follow(run.stick_root / "PIONEER/MYSETTING2.DAT")) {
    run.warnings.push_back("Existing CDJ My Settings preserved. KavrelDJ booth preferences were not applied.");
    return std::nullopt;
  }
  const auto [first, second] = df::encode_player_settings(run.options.my_settings);
  if (auto f = write_staged_file(run.staging_root / "PIONEER/MYSETTING.DAT", first)) return f;
  if (auto f = write_staged_file(run.staging_root / "PIONEER/MYSETTING2.DAT", second)) return f;
  run.warnings.push_back(
      "Set waveform palette, key display and vinyl brake speed on the player. These controls are outside the "
      "supported My Settings fields.");
  return std::nullopt;
}

// Lists every staged track, stem edits included, for the sync manifest. Each entry and the
// manifest itself carry the same export time.
std::optional<TxnFailure> stage_manifest(const StagingRun& run, std::uint64_t export_time) {
  std::vector<df::KavrelSyncTrackEntry> entries;
  entries.reserve(run.staged.size());
  for (const auto& s : run.staged) {
    const auto& sum = s.track.record.summary;
    df::KavrelSyncTrackEntry e;
    e.track_id = sum.id;
    e.rel_audio_path = s.rel_path;
    e.title = sum.title;
    e.artist = sum.artist;
    e.bpm = sum.bpm.value_or(120.0);
    if (sum.camelot_key) e.camelot_key = sum.camelot_key->to_string();
    // Caps the rating at 5, so a stored 7 is written as 5.
    e.rating = std::min<std::uint8_t>(sum.rating, 5);
    e.hot_cues = s.track.hot_cues;
    e.saved_loops = s.track.saved_loops;
    e.updated_epoch_s = export_time;
    entries.push_back(std::move(e));
  }
  auto w = df::write_kavrel_sync_manifest(run.staging_root, entries, export_time);
  if (!w) return TxnFailure::from_io_error(w.error());
  return std::nullopt;
}

io::IoResult<std::pair<fs::path, fs::path>> write_denon_side(const StagingRun& run,
                                                             const std::vector<imports::ImportedPlaylist>& playlists) {
  std::vector<df::DenonTrackInput> inputs;
  inputs.reserve(run.staged.size());
  for (std::size_t k = 0; k < run.staged.size(); ++k) {
    const auto& s = run.staged[k];
    // Track numbers start at 1, so position 0 in run.staged becomes track 1.
    inputs.push_back({s, s.rel_path, s.waveforms, s.file_size, static_cast<std::uint32_t>(k + 1), s.sample_rate,
                      s.bitrate, s.artwork_id});
  }
  return df::write_denon_engine_library(run.staging_root, inputs, playlists, run.denon_artwork);
}

// Formats the day in UTC, so the result does not depend on the computer's time zone: 86400 gives
// "1970-01-02". The ten characters and the terminating zero fit the buffer.
std::string utc_date_text(std::uint64_t epoch_s) {
  const std::time_t t = static_cast<std::time_t>(epoch_s);
  std::tm tm {};
  ::gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace

StageResult stage_club_usb(const fs::path& staging_root, const fs::path& stick_root, const UsbDriveInfo& drive,
                           std::vector<imports::ImportedTrack> tracks, std::vector<imports::ImportedPlaylist> playlists,
                           const ClubUsbExportOptions& options, const ActiveLoopMap& active_loops) {
  using contracts::unexpected;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0, since a negative count would turn into a huge unsigned
  // number.
  const std::uint64_t export_time =
      since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  const UsbTargetProfile profile = options.target_profile;
  StagingRun run(staging_root, stick_root, options, active_loops);
  if (drive.warning) run.warnings.push_back(*drive.warning);
  // The Pioneer checks and files are skipped only for the Denon profile, and the Denon side only
  // for PioneerDualDb. Any other profile value gets both. The check runs first, so a refusal comes
  // before any audio is staged.
  if (profile != UsbTargetProfile::DenonEngineDj) {
    if (auto refused = check_existing_device_library(stick_root)) return unexpected(std::move(*refused));
    run.warnings.push_back(
        "CDJ-3000X requires OneLibrary. KavrelDJ's SQLite export is unverified for OneLibrary. Export that drive "
        "with rekordbox.");
  }

  // The stem edits read each track's decoded audio back from a private scratch folder, removed
  // when staging ends.
  std::optional<ScratchFolder> scratch;
  if (options.include_stem_edits) {
    auto made = ScratchFolder::create("kavreldj-usb-stem-scratch");
    if (!made) return unexpected(TxnFailure::from_io_error(made.error()));
    scratch.emplace(std::move(made.value()));
  }
  for (auto& t : tracks)
    if (auto f = stage_library_track(run, t, scratch ? &*scratch : nullptr)) return unexpected(std::move(*f));
  // Has to be taken before the stem edits are appended, because the active loop lookup and the
  // list of unanalysed tracks use it as their upper bound.
  run.library_tracks = run.staged.size();
  if (scratch) {
    if (auto f = stage_stem_edits(run, playlists, *scratch)) return unexpected(std::move(*f));
    // The parked entries name files in the scratch folder, so they are dropped together with it.
    // This frees the disk space before the databases are written; on an early return the folder is
    // removed when scratch goes out of scope.
    run.parked.clear();
    scratch.reset();
  }

  std::unordered_set<std::string> staged_ids;
  for (const auto& s : run.staged) staged_ids.insert(s.track.id());
  // Counts playlist entries whose track was staged, repeats included. A playlist A, B, A where B
  // is not staged adds 2. This runs after the stem edits so that their playlists are counted too.
  std::uint64_t entries = 0;
  for (const auto& p : playlists)
    for (const auto& id : p.track_ids) entries += staged_ids.count(id);

  StagedExport out;
  if (profile != UsbTargetProfile::DenonEngineDj)
    for (std::size_t k = 0; k < run.library_tracks; ++k) {
      const auto& t = run.staged[k].track;
      if (!t.beat_grid || t.beat_grid->beats_s.empty() || t.sections.empty())
        out.unanalysed += (out.unanalysed.empty() ? "`" : ", `") + t.record.summary.title + "` (" + t.id() + ")";
    }
  ClubUsbExportReport& r = out.report;
  r.usb_root = stick_root;
  r.target_profile = profile;
  r.drive_info = ClubUsbDriveSummary::of(drive);
  // Stays 0 for a Denon-only export, where no Pioneer cue table is built.
  std::uint64_t cue_count = 0;

  if (profile != UsbTargetProfile::DenonEngineDj) {
    std::error_code ec;
    // Creates PIONEER as well, the folder that the settings files are written into further down.
    fs::create_directories(staging_root / "PIONEER/rekordbox", ec);
    if (ec) return unexpected(TxnFailure::from_io_error(io::IoError::os(ec)));
    const PioneerTables tables = build_pioneer_tables(run.staged, run.artwork, playlists, utc_date_text(export_time));
    if (auto f = write_analysis_files(run)) return unexpected(std::move(*f));
    const fs::path pdb = staging_root / "PIONEER/rekordbox/export.pdb";
    const std::string pdb_bytes =
        df::build_pdb_bytes(tables.tracks, tables.genres, tables.artists, tables.albums, tables.keys, tables.colors,
                            tables.artwork, tables.playlist_tree, tables.playlist_entries);
    if (auto f = write_staged_file(pdb, pdb_bytes)) return unexpected(std::move(*f));
    auto lib = df::write_device_library_plus(staging_root, tables.tracks, tables.genres, tables.artists, tables.albums,
                                             tables.keys, tables.colors, tables.artwork, tables.playlist_tree,
                                             tables.playlist_entries, tables.cues);
    if (!lib) return unexpected(TxnFailure::from_io_error(lib.error()));
    cue_count = tables.cues.size();
    if (auto f = stage_devsetting(run)) return unexpected(std::move(*f));
    if (auto f = stage_my_settings(run)) return unexpected(std::move(*f));
    if (auto f = stage_manifest(run, export_time)) return unexpected(std::move(*f));
    r.pdb_path = run.on_stick(pdb);
    r.device_lib_plus_path = run.on_stick(lib.value());
    r.devsetting_path = run.on_stick(staging_root / "PIONEER/DEVSETTING.DAT");
    for (const auto& p : run.anlz_paths) r.anlz_paths.push_back(run.on_stick(p));
  }
  if (profile != UsbTargetProfile::PioneerDualDb) {
    auto denon = write_denon_side(run, playlists);
    if (!denon) return unexpected(TxnFailure::from_io_error(denon.error()));
    r.denon_m_db_path = run.on_stick(denon.value().first);
    r.denon_p_db_path = run.on_stick(denon.value().second);
  }

  // The lists are moved out of run from here on, so no step that reads or extends them may follow.
  // run.staged is left intact and still supplies the counts.
  r.artwork_paths = std::move(run.artwork_paths);
  r.copied_audio_paths = std::move(run.copied);
  r.transcoded_audio_paths = std::move(run.transcoded);
  r.skipped_unchanged_count = run.unchanged;
  r.stem_edit_count = run.stem_edits;
  r.track_count = run.staged.size();
  r.playlist_count = playlists.size();
  r.warnings = std::move(run.warnings);

  StagedExportExpectations& e = out.expectations;
  e.audio = std::move(run.expected_audio);
  e.tracks = run.staged.size();
  e.playlists = playlists.size();
  e.playlist_entries = entries;
  e.cues = cue_count;
  e.target_profile = profile;
  return out;
}

}  // namespace kavrel::engine::club_usb
