/*
 * Decides whether an export may start and how much room it needs. The selection narrows the
 * library to the requested playlists, and the loop and strict checks test that selection without
 * looking at the drive. The space check adds an estimate of the new files to the measured size of
 * existing ones, puts a margin and a per-file allowance on top, and compares the result with the
 * free bytes. Refusals come back as text, and no value means go ahead. Byte sums stop at the
 * largest value, so huge figures cannot wrap around to small ones.
 */
#include "club_usb/export/preflight.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "club_usb/export/audio_inspection.h"
#include "club_usb/paths.h"
#include "contracts/text_util.h"
#include "imports/import_helpers.h"

namespace kavrel::engine::club_usb {

namespace {

using u64 = std::uint64_t;
constexpr u64 kMax = std::numeric_limits<u64>::max();

// Charged once per export, so even an empty selection needs some space.
constexpr u64 kBaseBytes = 2097152;
constexpr u64 kMetaPerSecond = 1536;
constexpr u64 kMetaPerTrack = 327680;
constexpr u64 kStemFactor = 4;
constexpr u64 kWavFrameBytes = 6;
constexpr u64 kWavHeader = 44;
constexpr double kLowestRate = 44100;
constexpr double kFallbackRate = 48000;
constexpr u64 kSizeFactorWithoutDuration = 20;
constexpr u64 kBaseFiles = 8;
constexpr u64 kFileAllowance = 32768;
constexpr u64 kSmallestMargin = 16777216;
constexpr u64 kMarginDivisor = 20;

// Tests against kMax - b, which cannot wrap, before adding; the product below likewise divides
// first, with a == 0 kept away from the division.
u64 add(u64 a, u64 b) { return a > kMax - b ? kMax : a + b; }
u64 mul(u64 a, u64 b) { return a != 0 && b > kMax / a ? kMax : a * b; }
// Negative and not-a-number give 0; beyond the range gives the largest value.
u64 to_u64(double x) {
  // Written as a negation because every comparison with not-a-number is false.
  if (!(x > 0)) return 0;
  // The literal rounds to 2^64 as a double, so anything that passes this test fits and the cast is
  // defined.
  if (x >= 18446744073709551615.0) return kMax;
  return static_cast<u64>(x);
}

// No value for a missing path, a folder or another special file. Without following, a symbolic
// link counts as not regular either.
std::optional<u64> regular_size(const fs::path& p, bool follow) {
  struct stat st {};
  const int rc = follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  if (rc != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<u64>(st.st_size);
}

// A URI that cannot be resolved is used as a plain path; whether a file lies there is settled
// later by its size lookup.
fs::path source_path_of(const imports::ImportedTrack& t) {
  auto resolved = imports::resolve_uri_to_path(t.record.summary.uri);
  return resolved ? fs::path(resolved.value()) : fs::path(t.record.summary.uri);
}

std::string hex4(u64 v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04llX", static_cast<unsigned long long>(v));
  return buf;
}

// Pads but never cuts: 7 at width 3 gives "007", while 1234 stays "1234".
std::string padded(u64 v, int width) {
  std::string s = std::to_string(v);
  return s.size() < static_cast<std::size_t>(width) ? std::string(width - s.size(), '0') + s : s;
}

}  // namespace

ExportSet select_export_set(const std::vector<imports::ImportedTrack>& tracks,
                            const std::vector<imports::ImportedPlaylist>& playlists,
                            const ClubUsbExportOptions& options) {
  ExportSet set;
  // No playlist ids means the whole library, not an empty export.
  if (options.playlist_ids.empty()) {
    set.tracks = tracks;
    set.playlists = playlists;
    return set;
  }
  const std::set<std::string> wanted(options.playlist_ids.begin(), options.playlist_ids.end());
  std::set<std::string> track_ids;
  for (const auto& p : playlists) {
    if (!wanted.count(p.id)) continue;
    set.playlists.push_back(p);
    // Collecting ids in a set keeps a track that is in several playlists from being selected once
    // per playlist. Tracks keep their library order, and ids without a matching track select
    // nothing.
    track_ids.insert(p.track_ids.begin(), p.track_ids.end());
  }
  for (const auto& t : tracks)
    if (track_ids.count(t.id())) set.tracks.push_back(t.clone());
  return set;
}

std::optional<std::string> check_active_loops(const ActiveLoopMap& active_loops, const ExportSet& set,
                                              UsbTargetProfile profile) {
  if (active_loops.empty()) return std::nullopt;
  std::set<std::string> with_loop;
  for (const auto& track : set.tracks) {
    const std::string& id = track.id();
    const auto entry = std::find_if(active_loops.begin(), active_loops.end(),
                                    [&](const auto& e) { return e.first == id; });
    if (entry == active_loops.end()) continue;
    const std::string& wanted = entry->second;
    const std::string failure = "Unknown, invalid or ambiguous active loop for track " + id;
    const auto& loops = track.saved_loops;
    const auto loop = std::find_if(loops.begin(), loops.end(), [&](const auto& l) { return l.id == wanted; });
    if (loop == loops.end()) return failure;
    // The end needs no sign check, because the next test forces it past the start.
    if (!std::isfinite(loop->start_s) || loop->start_s < 0 || !std::isfinite(loop->end_s)) return failure;
    // Compared in whole milliseconds: a loop from 1.0002 s to 1.0004 s rounds to 1000 at both ends
    // and is refused.
    if (!(std::round(loop->end_s * 1000.0) > std::round(loop->start_s * 1000.0))) return failure;
    // A second loop with the same id would make the choice ambiguous.
    if (std::any_of(loop + 1, loops.end(), [&](const auto& l) { return l.id == wanted; })) return failure;
    // The insert fails when two selected tracks share an id.
    if (!with_loop.insert(id).second || wanted.empty() || id.empty()) return failure;
  }
  // Entries whose track is not selected were never counted: two entries with one matching track
  // give 1 against 2, a refusal.
  if (with_loop.size() != active_loops.size() || profile == UsbTargetProfile::DenonEngineDj)
    return "Active loops require a selected track and a Pioneer export profile.";
  return std::nullopt;
}

std::optional<std::string> check_strict(const ExportSet& set, const ClubUsbExportOptions& options) {
  if (options.strict_audio_copy && set.tracks.empty()) return "no tracks selected for strict club USB export";
  return std::nullopt;
}

ReplacedBytes estimate_replaced_bytes(const fs::path& root, std::uint64_t track_count, bool stem_edits,
                                      UsbTargetProfile profile, const FileList& databases) {
  ReplacedBytes r;
  // Adds up only files that exist under the name tried, so the result is measured, not guessed.
  const auto probe = [&](const std::string& rel) {
    if (auto size = regular_size(root / rel, false)) {
      r.bytes = add(r.bytes, *size);
      ++r.files;
    }
  };
  const u64 slots = mul(track_count, stem_edits ? kStemFactor : 1);
  if (profile != UsbTargetProfile::DenonEngineDj) {
    // The first slot is probed even when no track is selected.
    for (u64 k = 0; k < std::max<u64>(slots, 1); ++k) {
      // Slot 4097 gives P001/0001, since 4097 / 4096 is 1 and the remainder is 1.
      const std::string dir = "PIONEER/USBANLZ/P" + padded(k / 4096, 3) + "/" + hex4(k % 4096) + "/ANLZ0000.";
      for (const char* ext : {"DAT", "EXT", "2EX"}) probe(dir + ext);
    }
    probe(".kavrel_sync/library_manifest.json");
  }
  // Artwork numbers start at 1, unlike the slots above, and are probed for every profile.
  for (u64 i = 1; track_count != 0 && i <= slots; ++i) {
    probe("PIONEER/Artwork/" + padded(i, 5) + ".jpg");
    probe("PIONEER/Artwork/" + padded(i, 5) + "_m.jpg");
  }
  // Adds bytes only; estimate_space() counts the database files itself for the allowance.
  for (const auto& db : databases) r.bytes = add(r.bytes, db.size);
  return r;
}

contracts::Expected<SpaceEstimate, std::string> estimate_space(const fs::path& root, const ExportSet& set,
                                                               const ClubUsbExportOptions& options) {
  const bool stems = options.include_stem_edits;
  const u64 s = stems ? kStemFactor : 1;
  u64 bytes = kBaseBytes;
  u64 files = kBaseFiles;
  for (const auto& track : set.tracks) {
    const auto& summary = track.record.summary;
    // Unusable durations become 0, which switches the audio estimate below to one based on file
    // size.
    const double d = std::isfinite(summary.duration_s) && summary.duration_s > 0 ? summary.duration_s : 0.0;
    // A 200 s track takes 200 * 1536 + 327680 = 634880 bytes, and four times that with stem edits.
    bytes = add(bytes, mul(add(mul(to_u64(std::ceil(d)), kMetaPerSecond), kMetaPerTrack), s));
    if (track.artwork_bytes) {
      bytes = add(bytes, track.artwork_bytes->size());
    } else if (track.artwork_path) {
      struct stat st {};
      if (::stat(track.artwork_path->c_str(), &st) == 0) bytes = add(bytes, static_cast<u64>(st.st_size));
    }
    const fs::path source = source_path_of(track);
    files = add(files, stems ? 20 : 5);
    const auto size = regular_size(source, true);
    // A missing source keeps its metadata, artwork and file count in the estimate but adds no
    // audio.
    if (!size) continue;
    auto inspected = inspect_club_audio_file(source, options.legacy_nxs_transcode_flac);
    u64 converted = 0;
    if (d == 0) {
      converted = mul(*size, kSizeFactorWithoutDuration);
    } else {
      const double rate = inspected && inspected.value().sample_rate != 0
                              ? std::max<double>(inspected.value().sample_rate, kLowestRate)
                              : kFallbackRate;
      // 100 s at 44100 Hz gives 4410000 frames * 6 + 44 = 26460044 bytes.
      converted = add(mul(to_u64(std::ceil(d * rate)), kWavFrameBytes), kWavHeader);
    }
    u64 audio = *size;
    // A failed inspection takes the other branch and is counted as a plain copy.
    if (inspected && inspected.value().needs_transcoding) {
      audio = std::max(*size, converted);
    } else {
      const std::string own = source.extension().native();
      const std::string ext = own.size() > 1 && contracts::is_valid_utf8(own) ? own.substr(1) : "wav";
      const bool no_artist = contracts::trim_unicode(summary.artist).empty();
      std::string rel = build_usb_contents_rel_path(
          no_artist ? std::string_view("Unknown Artist") : std::string_view(summary.artist),
          track.album ? std::optional<std::string_view>(*track.album) : std::nullopt, summary.title, ext);
      // A leading slash would make the path absolute, and joining it would then discard the root.
      rel.erase(0, rel.find_first_not_of('/'));
      // A file of equal size at the destination counts as already present; contents are not
      // compared.
      if (regular_size(root / rel, true) == size) audio = 0;
    }
    bytes = add(bytes, audio);
    if (stems) {
      // Charged even when the main audio is already there.
      bytes = add(bytes, mul(3, converted));
      files = add(files, 4);
    } else {
      files = add(files, 1);
    }
  }
  auto databases = protected_database_files(root);
  if (!databases) return contracts::unexpected("cannot list the library databases on the drive: " + databases.error().message);
  const ReplacedBytes replaced =
      estimate_replaced_bytes(root, set.tracks.size(), stems, options.target_profile, databases.value());
  SpaceEstimate e;
  e.export_bytes = bytes;
  e.replaced_bytes = replaced.bytes;
  const u64 total = add(bytes, replaced.bytes);
  // One twentieth of the total, with a floor that applies up to a total of 335544320 bytes.
  const u64 margin = std::max(kSmallestMargin, total / kMarginDivisor);
  const u64 allowance = mul(add(add(replaced.files, files), databases.value().size()), kFileAllowance);
  e.required_bytes = add(add(total, margin), allowance);
  return e;
}

std::optional<std::string> check_free_space(const fs::path& root, const ExportSet& set,
                                            const ClubUsbExportOptions& options, std::uint64_t free_bytes) {
  auto estimate = estimate_space(root, set, options);
  // An estimate that cannot be made refuses the export, with its error as the reason.
  if (!estimate) return estimate.error();
  const SpaceEstimate& e = *estimate;
  if (free_bytes >= e.required_bytes) return std::nullopt;
  return "not enough free space on the drive: about " + std::to_string(e.required_bytes) + " bytes required (" +
         std::to_string(e.export_bytes) + " for the export, " + std::to_string(e.replaced_bytes) +
         " for the backup of the existing library, plus a safety margin), " + std::to_string(free_bytes) +
         " bytes available. Nothing was written";
}

}  // namespace kavrel::engine::club_usb
