/*
 * Reads the JSON request of a club USB export into options and an active-loop map, and turns the
 * outcome back into JSON. Input goes through the strict reader: a table of member names gives each
 * option a number, and read_option stores the value with that number in the options being filled.
 * On the way out, to_ffi_json joins the transaction's JSON with either the summary line or the
 * report, and a path that cannot be written ends the whole conversion with its message. A caller
 * that wants paths relative to the stick has to run relative_outcome first, because the conversion
 * writes paths as it finds them. Nothing is kept between calls.
 */
#include "club_usb/export/request.h"

#include <nlohmann/json.hpp>

#include "club_usb/paths.h"
#include "contracts/text_util.h"

namespace kavrel::engine::club_usb {

namespace json = contracts::json;

namespace {

// The first three names stand in enumerator order and the last three repeat that order in the
// other spelling. to_text indexes the first half and read_target_profile takes the index modulo 3,
// so "DenonEngineDj" at index 4 gives 4 % 3 = 1, the second enumerator. A new profile has to
// extend both halves and the modulus.
constexpr std::string_view kProfileNames[] = {"pioneer_dual_db", "denon_engine_dj", "universal_both",
                                              "PioneerDualDb",   "DenonEngineDj",   "UniversalBoth"};
// The position here is the field number that read_option switches on and also the element's place
// in the array form. Moving a name means moving its case too, and changes what existing array
// requests mean.
constexpr std::string_view kOptionFields[] = {"targetProfile",   "playlistIds",           "includeStemEdits",
                                              "transcodeUnsupported", "legacyNxsTranscodeFlac", "strictAudioCopy",
                                              "verifyAfterExport",    "mySettings"};
// A table of one, because read_fields takes its member names as a list.
constexpr std::string_view kActiveLoopField[] = {"activeLoopIds"};

// A value of the strict reader as a document-model value, for readers written against that model.
// Repeated member names inside it are refused rather than merged.
json::Result<nlohmann::json> to_document(json::Value v) {
  switch (v.kind()) {
    case json::Kind::null: return nlohmann::json(nullptr);
    case json::Kind::boolean: return nlohmann::json(v.boolean());
    case json::Kind::integer:
      // Non-negative integers take the unsigned route so that values above the signed 64-bit
      // maximum keep their value.
      return v.is_negative_integer() ? nlohmann::json(v.signed_integer()) : nlohmann::json(v.unsigned_integer());
    case json::Kind::real: return nlohmann::json(v.real());
    case json::Kind::string: return nlohmann::json(std::string(v.string()));
    case json::Kind::array: {
      nlohmann::json out = nlohmann::json::array();
      for (std::size_t i = 0; i < v.size(); ++i) {
        auto e = to_document(v.element(i));
        // The first failure at any depth ends the conversion, and the partly built document is
        // dropped.
        if (!e) return e;
        out.push_back(std::move(*e));
      }
      return out;
    }
    case json::Kind::object: {
      nlohmann::json out = nlohmann::json::object();
      for (std::size_t i = 0; i < v.size(); ++i) {
        const json::Member m = v.member(i);
        const std::string name(m.name);
        // The test has to come before the assignment below, since operator[] would silently
        // replace the earlier value.
        if (out.contains(name)) return contracts::unexpected(m.value.duplicate_field(name));
        auto e = to_document(m.value);
        if (!e) return e;
        out[name] = std::move(*e);
      }
      return out;
    }
  }
  return nlohmann::json(nullptr);
}

// Replaces the list rather than adding to it. After a failure it holds the elements read so far,
// so the caller has to discard it along with the error.
std::optional<json::Error> read_text_list(json::Value v, std::vector<std::string>& out) {
  out.clear();
  return json::read_elements(v, [&](std::size_t, json::Value e) -> std::optional<json::Error> {
    auto s = e.to_string();
    if (!s) return std::move(s.error());
    out.push_back(std::move(*s));
    return std::nullopt;
  });
}

// Stores one option; `field` is an index into kOptionFields. No value returned means success. The
// default case serves index 7, "mySettings", so a field added to the table without its own case
// would be read as device settings.
std::optional<json::Error> read_option(ClubUsbExportOptions& o, std::size_t field, json::Value v) {
  switch (field) {
    case 0: return json::assign(o.target_profile, read_target_profile(v));
    case 1: return read_text_list(v, o.playlist_ids);
    case 2: return json::assign(o.include_stem_edits, v.to_bool());
    case 3: return json::assign(o.transcode_unsupported, v.to_bool());
    case 4: return json::assign(o.legacy_nxs_transcode_flac, v.to_bool());
    case 5: return json::assign(o.strict_audio_copy, v.to_bool());
    case 6: return json::assign(o.verify_after_export, v.to_bool());
    default: {
      if (v.is_null()) return std::nullopt;  // null stands for the record's defaults
      auto doc = to_document(v);
      if (!doc) return std::move(doc.error());
      // The settings reader knows only the document model and reports plain text, so its message
      // is wrapped into the strict reader's error type through the value it came from.
      auto settings = device_formats::read_cdj_my_settings(&*doc);
      if (!settings) return v.custom(settings.error().text);
      o.my_settings = *settings;
      return std::nullopt;
    }
  }
}

// The three overloads let relative_outcome treat single, optional and listed paths alike. An empty
// optional stays empty, and so is still written as null.
void rewrite(const fs::path& root, fs::path& p) { p = fs::path(stick_relative_path(root, p)); }
void rewrite(const fs::path& root, std::optional<fs::path>& p) {
  if (p) rewrite(root, *p);
}
void rewrite(const fs::path& root, std::vector<fs::path>& paths) {
  for (auto& p : paths) rewrite(root, p);
}

}  // namespace

// Values 0 to 2 land in the snake_case half, so answers use that spelling even when the request
// used the other one.
std::string_view to_text(UsbTargetProfile p) noexcept { return kProfileNames[static_cast<std::size_t>(p)]; }

json::Result<UsbTargetProfile> read_target_profile(json::Value v) {
  // The kind is settled first because the loop below reads the value as a string.
  if (v.kind() != json::Kind::string) return contracts::unexpected(v.invalid_type("enum UsbTargetProfile"));
  for (std::size_t i = 0; i < std::size(kProfileNames); ++i)
    if (kProfileNames[i] == v.string()) return static_cast<UsbTargetProfile>(i % 3);
  // The refusal is handed all six accepted spellings.
  return contracts::unexpected(v.unknown_variant(v.string(), kProfileNames));
}

// UniversalBoth is the profile for which this and has_denon_side both hold.
bool has_pioneer_side(UsbTargetProfile p) noexcept { return p != UsbTargetProfile::DenonEngineDj; }
bool has_denon_side(UsbTargetProfile p) noexcept { return p != UsbTargetProfile::PioneerDualDb; }

// Members not set here keep their defaults: the whole library, transcoding allowed, no stem edits.
ClubUsbExportOptions ClubUsbExportOptions::cdj_usb() {
  ClubUsbExportOptions o;
  o.target_profile = UsbTargetProfile::PioneerDualDb;
  o.strict_audio_copy = false;
  o.verify_after_export = false;
  return o;
}

json::Result<ClubUsbExportOptions> read_export_options(json::Value v) {
  ClubUsbExportOptions o;
  const auto field = [&](std::size_t f, json::Value x) { return read_option(o, f, x); };
  // The array form may stop early: the fields it leaves out keep their defaults.
  if (v.kind() == json::Kind::array && v.size() < std::size(kOptionFields)) {
    // With ["pioneer_dual_db", ["p1"]] only fields 0 and 1 are read and the other six keep their
    // defaults; an empty array gives all defaults. An array of eight or more elements goes to
    // read_fields below.
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto failure = field(i, v.element(i))) return contracts::unexpected(std::move(*failure));
    return o;
  }
  json::Shape shape;
  shape.fields = kOptionFields;
  shape.description = "struct ClubUsbExportOptions";
  // One bit for each field: (1 << 8) - 1 = 255 marks all eight as optional, so an empty object is
  // accepted too.
  shape.optional = (std::uint64_t{1} << std::size(kOptionFields)) - 1;
  if (auto failure = json::read_fields(v, shape, field)) return contracts::unexpected(std::move(*failure));
  return o;
}

json::Result<ClubUsbExportOptions> read_export_options(std::string_view text) {
  // Trimming serves only this test; the reader gets the text untrimmed.
  if (contracts::trim_unicode(text).empty()) return ClubUsbExportOptions{};
  return json::read(text, [](json::Value v) { return read_export_options(v); });
}

json::Result<ActiveLoopMap> read_active_loop_ids(json::Value request) {
  ActiveLoopMap map;
  json::Shape shape;
  shape.fields = kActiveLoopField;
  shape.description = "struct ClubUsbActiveLoopRequest";
  // Bit 0 is the only field, so a request without it leaves the map empty.
  shape.optional = 1;
  shape.allow_array = false;
  auto failure = json::read_fields(request, shape, [&](std::size_t, json::Value v) -> std::optional<json::Error> {
    if (v.is_null()) return std::nullopt;
    if (v.kind() != json::Kind::object) return v.invalid_type("a map");
    for (std::size_t i = 0; i < v.size(); ++i) {
      const json::Member m = v.member(i);
      // A linear search over what was read so far, because the map is a vector that keeps the
      // written order. The work grows with the square of the number of entries.
      for (const auto& [track, loop] : map)
        if (track == m.name) return m.value.duplicate_field(m.name);
      auto loop = m.value.to_string();
      if (!loop) return std::move(loop.error());
      map.emplace_back(std::string(m.name), std::move(*loop));
    }
    return std::nullopt;
  });
  if (failure) return contracts::unexpected(std::move(*failure));
  return map;
}

// Leaves out the mount path. The values are matched to the struct by position, so a member added
// or moved there has to be added or moved here.
ClubUsbDriveSummary ClubUsbDriveSummary::of(const UsbDriveInfo& info) {
  return {info.label, info.filesystem, info.compatibility, info.total_bytes, info.free_bytes, info.warning};
}

// Gives one line for each end state. A failed transaction leaves the switch and is then split by
// whether the drive was changed; the reason is used in every line but the committed one.
std::string ClubUsbExportOutcome::summary() const {
  const std::string reason = transaction.reason.value_or("no reason recorded");
  switch (transaction.status) {
    case UsbTransactionStatus::committed: return "club USB export committed";
    case UsbTransactionStatus::rolled_back:
      return "club USB export rolled back, the drive holds its previous library: " + reason;
    case UsbTransactionStatus::failed: break;
  }
  if (transaction.drive_unchanged) return "club USB export failed, the drive was not changed: " + reason;
  return "club USB export failed and the rollback is incomplete; journal and backup were kept on the drive: " + reason;
}

contracts::Expected<nlohmann::json, std::string> ClubUsbExportOutcome::to_ffi_json() const {
  auto txn = to_json_value(transaction);
  if (!txn) return txn;
  nlohmann::json out = nlohmann::json::object();
  const bool committed = transaction.status == UsbTransactionStatus::committed;
  out["ok"] = committed;
  // These members are copied out of the transaction's JSON, so they have to be read before it is
  // moved into the answer below.
  out["status"] = (*txn)["status"];
  out["phase"] = (*txn)["phase"];
  out["reason"] = (*txn)["reason"];
  out["driveUnchanged"] = transaction.drive_unchanged;
  out["backupPath"] = (*txn)["backupPath"];
  // The answer's shorter "manifestPath" is the transaction's "backupManifestPath".
  out["manifestPath"] = (*txn)["backupManifestPath"];
  out["transaction"] = std::move(*txn);
  // The transaction's status decides, not the presence of a report: a report on an uncommitted
  // outcome is ignored, and a committed outcome without one gets neither "error" nor "report".
  if (!committed) {
    out["error"] = summary();
  } else if (report) {
    auto r = to_json_value(*report);
    if (!r) return r;
    out["report"] = std::move(*r);
  }
  return out;
}

CdjUsbExportReport CdjUsbExportReport::of(const ClubUsbExportReport& report) {
  // Without a recorded database path the short report names this fixed path, which is relative to
  // the stick root.
  return {report.pdb_path.value_or(fs::path("PIONEER/rekordbox/export.pdb")), report.anlz_paths, report.track_count,
          report.playlist_count};
}

nlohmann::json to_json_value(UsbTargetProfile p) { return std::string(to_text(p)); }

nlohmann::json to_json_value(const ClubUsbDriveSummary& s) {
  nlohmann::json out = nlohmann::json::object();
  // The label comes from the drive and may hold bytes that are not UTF-8, on which nlohmann::json
  // would throw when the tree is dumped as text.
  out["label"] = contracts::utf8_lossy(s.label);
  out["filesystem"] = to_json_value(s.filesystem);
  out["compatibility"] = to_json_value(s.compatibility);
  out["totalBytes"] = s.total_bytes;
  out["freeBytes"] = s.free_bytes;
  out["warning"] = s.warning ? nlohmann::json(*s.warning) : nlohmann::json(nullptr);
  return out;
}

nlohmann::json to_json_value(const UsbDriveInfo& info) {
  nlohmann::json out = to_json_value(ClubUsbDriveSummary::of(info));
  out["mountPath"] = contracts::utf8_lossy(info.mount_path.native());
  return out;
}

nlohmann::json to_json_value(const ClubUsbVerifyReport& r) {
  nlohmann::json out = nlohmann::json::object();
  out["passed"] = r.passed;
  out["targetProfile"] = to_json_value(r.target_profile);
  out["errors"] = r.errors;
  out["warnings"] = r.warnings;
  out["verifiedTracks"] = r.verified_tracks;
  out["verifiedPlaylists"] = r.verified_playlists;
  out["verifiedHotCues"] = r.verified_hot_cues;
  out["verifiedStemEdits"] = r.verified_stem_edits;
  out["pioneerOk"] = r.pioneer_ok;
  out["denonOk"] = r.denon_ok;
  return out;
}

contracts::Expected<nlohmann::json, std::string> to_json_value(const ClubUsbExportReport& r) {
  nlohmann::json out = nlohmann::json::object();
  // The tables hold pointers, so no path is copied just to be converted. A path member added to
  // the report needs an entry here or in the list table below, and also one in relative_outcome.
  const std::pair<const char*, const std::optional<fs::path>*> single[] = {
      {"pdbPath", &r.pdb_path},         {"deviceLibPlusPath", &r.device_lib_plus_path},
      {"devsettingPath", &r.devsetting_path}, {"denonMDbPath", &r.denon_m_db_path},
      {"denonPDbPath", &r.denon_p_db_path},   {"backupPath", &r.backup_path},
      {"backupManifestPath", &r.backup_manifest_path}};
  for (const auto& [key, path] : single) {
    auto v = path_value(*path);
    if (!v) return v;
    out[key] = std::move(*v);
  }
  const std::pair<const char*, const std::vector<fs::path>*> lists[] = {
      {"anlzPaths", &r.anlz_paths},
      {"artworkPaths", &r.artwork_paths},
      {"copiedAudioPaths", &r.copied_audio_paths},
      {"transcodedAudioPaths", &r.transcoded_audio_paths}};
  for (const auto& [key, paths] : lists) {
    auto v = path_list(*paths);
    if (!v) return v;
    out[key] = std::move(*v);
  }
  auto root = path_value(r.usb_root);
  if (!root) return root;
  out["usbRoot"] = std::move(*root);
  out["targetProfile"] = to_json_value(r.target_profile);
  out["driveInfo"] = to_json_value(r.drive_info);
  out["skippedUnchangedCount"] = r.skipped_unchanged_count;
  out["stemEditCount"] = r.stem_edit_count;
  out["trackCount"] = r.track_count;
  out["playlistCount"] = r.playlist_count;
  out["warnings"] = r.warnings;
  out["verifyReport"] = r.verify_report ? to_json_value(*r.verify_report) : nlohmann::json(nullptr);
  return out;
}

contracts::Expected<nlohmann::json, std::string> to_json_value(const CdjUsbExportReport& r) {
  auto pdb = path_value(r.pdb_path);
  if (!pdb) return pdb;
  auto anlz = path_list(r.anlz_paths);
  if (!anlz) return anlz;
  nlohmann::json out = nlohmann::json::object();
  out["pdbPath"] = std::move(*pdb);
  out["anlzPaths"] = std::move(*anlz);
  out["trackCount"] = r.track_count;
  out["playlistCount"] = r.playlist_count;
  return out;
}

// Works on its own copy of the outcome and returns it. The backup paths occur in both the
// transaction and the report, so both places are rewritten; otherwise one answer would carry two
// forms of the same path.
ClubUsbExportOutcome relative_outcome(const fs::path& root, ClubUsbExportOutcome outcome) {
  rewrite(root, outcome.transaction.backup_path);
  rewrite(root, outcome.transaction.backup_manifest_path);
  rewrite(root, outcome.transaction.pruned_backups);
  if (outcome.report) {
    auto& r = *outcome.report;
    for (auto* p : {&r.pdb_path, &r.device_lib_plus_path, &r.devsetting_path, &r.denon_m_db_path, &r.denon_p_db_path,
                    &r.backup_path, &r.backup_manifest_path})
      rewrite(root, *p);
    for (auto* list : {&r.anlz_paths, &r.artwork_paths, &r.copied_audio_paths, &r.transcoded_audio_paths})
      rewrite(root, *list);
  }
  return outcome;
}

}  // namespace kavrel::engine::club_usb
