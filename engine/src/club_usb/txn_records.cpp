/*
 * Turns the transaction's records into JSON and back. The journal and the backup manifest go both
 * ways: a writer spells the keys out by hand, and a reader matches them against the field tables
 * at the top, so a renamed key has to change in both places. Readers fill a default-built record
 * field by field and hand back either the whole record or the first failure. Results and
 * recoveries only go out, as value trees in which one unprintable path fails the whole conversion.
 * Apart from the constant tables nothing is shared between calls.
 */
#include "club_usb/txn_records.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "contracts/json/writer.h"
#include "io/audio_format.h"

namespace kavrel::engine::club_usb {

namespace json = contracts::json;

namespace {

// The position of a name is the index the read callbacks switch on: "createdEpochS" stands third,
// so it arrives as case 2 in read_journal. Inserting or reordering a name without renumbering the
// cases would put values into the wrong members.
constexpr std::string_view kJournalFields[] = {"formatVersion", "transactionId", "createdEpochS",
                                               "hasBackup",     "steps",         "createdDirs"};
constexpr std::string_view kStepFields[] = {"rel",       "liveRel",    "install",
                                            "displaces", "stagedSize", "stagedSha256"};
constexpr std::string_view kManifestFields[] = {"formatVersion", "transactionId", "createdEpochS",
                                                "createdUtc",    "totalBytes",    "files"};
constexpr std::string_view kEntryFields[] = {"path", "size", "sha256"};
constexpr std::string_view kPolicyFields[] = {"backupKeepCount"};

// The tables passed in have static storage, so a shape can refer to them without owning the names.
// An array in place of the object is refused, since positions carry no meaning in these records.
json::Shape object_shape(std::span<const std::string_view> fields, std::string_view description) {
  json::Shape shape;
  shape.fields = fields;
  shape.description = description;
  shape.allow_array = false;
  return shape;
}

// Appends to `out` and does not empty it first; that is left to the caller. After a failure `out`
// still holds the strings read before the bad element.
std::optional<json::Error> read_string_list(json::Value v, std::vector<std::string>& out) {
  return json::read_elements(v, [&](std::size_t, json::Value e) -> std::optional<json::Error> {
    auto s = e.to_string();
    if (!s) return std::move(s.error());
    out.push_back(std::move(*s));
    return std::nullopt;
  });
}

// The switch follows kStepFields by position, and `default` stands for the last name,
// stagedSha256. A name added to the table needs a case of its own, or it would overwrite the
// digest.
json::Result<JournalStep> read_step(json::Value v) {
  JournalStep s;
  auto failure = json::read_fields(v, object_shape(kStepFields, "struct JournalStep"),
                                   [&](std::size_t f, json::Value x) -> std::optional<json::Error> {
                                     switch (f) {
                                       case 0: return json::assign(s.rel, x.to_string());
                                       case 1: return json::assign(s.live_rel, x.to_string());
                                       case 2: return json::assign(s.install, x.to_bool());
                                       case 3: return json::assign(s.displaces, x.to_bool());
                                       case 4: return json::assign(s.staged_size, x.to_u64());
                                       default: return json::assign(s.staged_sha256, x.to_string());
                                     }
                                   });
  if (failure) return contracts::unexpected(std::move(*failure));
  return s;
}

// Works as read_step does, with kEntryFields as its table. The digest is taken as any string;
// neither its length nor its digits are looked at here.
json::Result<BackupManifestEntry> read_entry(json::Value v) {
  BackupManifestEntry e;
  auto failure = json::read_fields(v, object_shape(kEntryFields, "struct BackupManifestEntry"),
                                   [&](std::size_t f, json::Value x) -> std::optional<json::Error> {
                                     switch (f) {
                                       case 0: return json::assign(e.path, x.to_string());
                                       case 1: return json::assign(e.size, x.to_u64());
                                       default: return json::assign(e.sha256, x.to_string());
                                     }
                                   });
  if (failure) return contracts::unexpected(std::move(*failure));
  return e;
}

// The list form of read_step and read_entry: `read_one` builds a complete record or an error, so a
// half-read record never reaches `out`. Like read_string_list it appends.
template <class T, class F>
std::optional<json::Error> read_record_list(json::Value v, std::vector<T>& out, F read_one) {
  return json::read_elements(v, [&](std::size_t, json::Value e) -> std::optional<json::Error> {
    auto r = read_one(e);
    if (!r) return std::move(r.error());
    out.push_back(std::move(*r));
    return std::nullopt;
  });
}

// Writes one indented member without a comma or newline; manifest_text adds those, because only it
// knows whether another member follows. Key and value are both escaped.
void pretty_string(std::string& out, std::string_view key, std::string_view value, int indent) {
  out.append(static_cast<std::size_t>(indent), ' ');
  json::append_quoted(out, key);
  out += ": ";
  json::append_quoted(out, value);
}

void pretty_number(std::string& out, std::string_view key, std::uint64_t value, int indent) {
  out.append(static_cast<std::size_t>(indent), ' ');
  json::append_quoted(out, key);
  out += ": ";
  out += std::to_string(value);
}

nlohmann::json optional_text(const std::optional<std::string>& s) {
  return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
}

}  // namespace

// The encoding is tested here because nlohmann::json accepts any bytes in a string but by default
// throws once such a value is dumped. File names on POSIX are plain bytes, so a bad one can occur
// and is turned into an ordinary error.
contracts::Expected<nlohmann::json, std::string> path_value(const std::optional<fs::path>& p) {
  if (!p) return nlohmann::json(nullptr);
  if (!io::is_valid_utf8(p->native())) return contracts::unexpected(std::string("path contains invalid UTF-8 characters"));
  return nlohmann::json(p->native());
}

// The first path that cannot be shown fails the whole list, so a caller never gets a shortened
// one. An empty input gives an empty array, not null.
contracts::Expected<nlohmann::json, std::string> path_list(const std::vector<fs::path>& paths) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& p : paths) {
    auto v = path_value(p);
    if (!v) return v;
    out.push_back(std::move(*v));
  }
  return out;
}

// The switch has no `default`, which lets a compiler warn when a new status lacks its text. The
// return after it serves values outside the enumerators.
std::string_view to_text(UsbTransactionStatus s) noexcept {
  switch (s) {
    case UsbTransactionStatus::committed: return "committed";
    case UsbTransactionStatus::rolled_back: return "rolled_back";
    case UsbTransactionStatus::failed: return "failed";
  }
  return "failed";
}

std::string_view to_text(UsbTransactionPhase p) noexcept {
  switch (p) {
    case UsbTransactionPhase::preflight: return "preflight";
    case UsbTransactionPhase::recovery: return "recovery";
    case UsbTransactionPhase::staging: return "staging";
    case UsbTransactionPhase::validation: return "validation";
    case UsbTransactionPhase::backup: return "backup";
    case UsbTransactionPhase::commit: return "commit";
    case UsbTransactionPhase::complete: return "complete";
  }
  return "preflight";
}

// Tests for one action only, so a third enumerator would silently read as "discarded_stale_stage"
// until it is handled here.
std::string_view to_text(UsbRecoveryAction a) noexcept {
  return a == UsbRecoveryAction::rolled_back ? "rolled_back" : "discarded_stale_stage";
}

// A negative count cast to unsigned would become a huge time, so it is clamped to 0.
std::uint64_t now_epoch_s() noexcept {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// Worked example: 951782400 is day 11016 with 0 seconds left over, and comes out as
// "20000229T000000Z". The steps below follow that day.
std::string utc_stamp(std::uint64_t epoch_s) {
  // Civil date from a day count (days since 1970-01-01), proleptic Gregorian.
  const std::uint64_t days = epoch_s / 86400;
  const std::uint64_t secs = epoch_s % 86400;
  // Counts days from 0000-03-01 instead. With years starting in March the leap day is the last day
  // of its year and shifts no other month. Day 11016 becomes 730484.
  const std::uint64_t z = days + 719468;
  // 146097 days make 400 Gregorian years, after which the calendar repeats. 730484 gives era 4 and
  // day 146096, the last day of that era.
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365: one per 1460 days, put back per 36524 for
  // centuries, and one more on the era's final day. Here (146096 - 100 + 4 - 1) / 365 is 399;
  // without the last term it would be 400, a year past the era.
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months from March on follow a pattern of 153 days per five months. Day of year 365 gives month
  // index 11, which starts at day 337, so the day is 365 - 337 + 1 = 29.
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  // Index 0 is March, so 10 and 11 are January and February: 11 - 9 = 2.
  const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, hence the added 1: 399 + 4 * 400 +
  // 1 = 2000.
  const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[64];
  // Zero padding keeps the width fixed up to year 9999, so until then stamps sort as text in time
  // order.
  std::snprintf(buf, sizeof buf, "%04llu%02llu%02lluT%02llu%02llu%02lluZ",
                static_cast<unsigned long long>(year), static_cast<unsigned long long>(month),
                static_cast<unsigned long long>(day), static_cast<unsigned long long>(secs / 3600),
                static_cast<unsigned long long>(secs / 60 % 60), static_cast<unsigned long long>(secs % 60));
  return buf;
}

// One `epoch_s` feeds both the number and the stamp, so the two cannot disagree.
BackupManifest BackupManifest::make(std::string transaction_id, std::uint64_t epoch_s,
                                    std::vector<BackupManifestEntry> files) {
  BackupManifest m;
  m.transaction_id = std::move(transaction_id);
  m.created_epoch_s = epoch_s;
  m.created_utc = utc_stamp(epoch_s);
  // Has to run before `files` is moved from, or the total would stay 0.
  for (const auto& f : files) m.total_bytes += f.size;
  m.files = std::move(files);
  return m;
}

// The keys must be those of kJournalFields and kStepFields, as read_journal requires them all.
// Steps keep their order, so an index into them means the same after reading back.
std::string journal_text(const Journal& journal) {
  json::Writer w;
  w.begin_object();
  w.key("formatVersion").unsigned_integer(journal.format_version);
  w.key("transactionId").string(journal.transaction_id);
  w.key("createdEpochS").unsigned_integer(journal.created_epoch_s);
  w.key("hasBackup").boolean(journal.has_backup);
  w.key("steps").begin_array();
  for (const auto& s : journal.steps) {
    w.begin_object();
    w.key("rel").string(s.rel);
    w.key("liveRel").string(s.live_rel);
    w.key("install").boolean(s.install);
    w.key("displaces").boolean(s.displaces);
    w.key("stagedSize").unsigned_integer(s.staged_size);
    w.key("stagedSha256").string(s.staged_sha256);
    w.end_object();
  }
  w.end_array();
  w.key("createdDirs").begin_array();
  for (const auto& d : journal.created_dirs) w.string(d);
  w.end_array();
  w.end_object();
  return w.take();
}

std::string manifest_text(const BackupManifest& m) {
  std::string out = "{\n";
  pretty_number(out, "formatVersion", m.format_version, 2);
  out += ",\n";
  pretty_string(out, "transactionId", m.transaction_id, 2);
  out += ",\n";
  pretty_number(out, "createdEpochS", m.created_epoch_s, 2);
  out += ",\n";
  pretty_string(out, "createdUtc", m.created_utc, 2);
  out += ",\n";
  pretty_number(out, "totalBytes", m.total_bytes, 2);
  out += ",\n  \"files\": ";
  // Without this branch an empty list would be written as brackets on separate lines.
  if (m.files.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < m.files.size(); ++i) {
      const auto& f = m.files[i];
      out += "    {\n";
      pretty_string(out, "path", f.path, 6);
      out += ",\n";
      pretty_number(out, "size", f.size, 6);
      out += ",\n";
      pretty_string(out, "sha256", f.sha256, 6);
      // JSON allows no comma after the last element, so only entries with a successor get one.
      // With two files, i = 0 ends in "}," and i = 1 in "}".
      out += i + 1 < m.files.size() ? "\n    },\n" : "\n    }\n";
    }
    out += "  ]";
  }
  out += "\n}";
  return out;
}

// The version is stored as read, not compared with the default of 2; this function judges the form
// of the text, not which version it is.
json::Result<Journal> read_journal(std::string_view text) {
  return json::read(text, [](json::Value root) -> json::Result<Journal> {
    Journal j;
    auto failure = json::read_fields(
        root, object_shape(kJournalFields, "struct Journal"),
        [&](std::size_t f, json::Value x) -> std::optional<json::Error> {
          switch (f) {
            case 0: return json::assign(j.format_version, x.to_u32());
            case 1: return json::assign(j.transaction_id, x.to_string());
            case 2: return json::assign(j.created_epoch_s, x.to_u64());
            case 3: return json::assign(j.has_backup, x.to_bool());
            // The list readers append, so each list is emptied first and holds just what this key
            // supplied.
            case 4: j.steps.clear(); return read_record_list(x, j.steps, read_step);
            default: j.created_dirs.clear(); return read_string_list(x, j.created_dirs);
          }
        });
    if (failure) return contracts::unexpected(std::move(*failure));
    return j;
  });
}

// The stamp and the total are taken from the text and not worked out again from the time or the
// entries, unlike in BackupManifest::make.
json::Result<BackupManifest> read_backup_manifest(std::string_view text) {
  return json::read(text, [](json::Value root) -> json::Result<BackupManifest> {
    BackupManifest m;
    auto failure = json::read_fields(
        root, object_shape(kManifestFields, "struct BackupManifest"),
        [&](std::size_t f, json::Value x) -> std::optional<json::Error> {
          switch (f) {
            case 0: return json::assign(m.format_version, x.to_u32());
            case 1: return json::assign(m.transaction_id, x.to_string());
            case 2: return json::assign(m.created_epoch_s, x.to_u64());
            case 3: return json::assign(m.created_utc, x.to_string());
            case 4: return json::assign(m.total_bytes, x.to_u64());
            default: m.files.clear(); return read_record_list(x, m.files, read_entry);
          }
        });
    if (failure) return contracts::unexpected(std::move(*failure));
    return m;
  });
}

// For the Io kind the bare message is used, other kinds go through display(). `drive_changed`
// starts out false, so a step that fails after touching the drive has to set it itself.
TxnFailure TxnFailure::io(UsbTransactionPhase phase, std::string_view context, const io::IoError& error) {
  std::string message(context);
  message += ": ";
  message += error.kind == io::IoErrorKind::Io ? error.message : error.display();
  return {std::move(message), false, phase};
}

TxnFailure TxnFailure::from_io_error(const io::IoError& error) {
  return {error.display(), false, UsbTransactionPhase::staging};
}

// The flag changes sense here: `drive_changed` in the failure becomes its opposite in the result.
// Ids, backup paths and counts keep their empty defaults, so a caller that knows them fills them
// in afterwards.
UsbTransactionResult UsbTransactionResult::failed(const TxnFailure& failure) {
  UsbTransactionResult r;
  r.status = UsbTransactionStatus::failed;
  r.phase = failure.phase;
  r.reason = failure.message;
  r.drive_unchanged = !failure.drive_changed;
  return r;
}

// Paths are converted before the object is built, as they are what can fail.
contracts::Expected<nlohmann::json, std::string> to_json_value(const RecoveredTransaction& r) {
  auto backup = path_value(r.backup_path);
  if (!backup) return backup;
  auto preserved = path_list(r.preserved_files);
  if (!preserved) return preserved;
  nlohmann::json out = nlohmann::json::object();
  out["transactionId"] = r.transaction_id;
  out["action"] = to_text(r.action);
  out["restoreVerified"] = r.restore_verified;
  out["backupPath"] = std::move(*backup);
  out["preservedFiles"] = std::move(*preserved);
  out["notes"] = r.notes;
  return out;
}

// Same order as for a recovery. A bad path inside one recovered transaction fails the whole result
// too, rather than dropping that entry.
contracts::Expected<nlohmann::json, std::string> to_json_value(const UsbTransactionResult& r) {
  auto backup = path_value(r.backup_path);
  if (!backup) return backup;
  auto manifest = path_value(r.backup_manifest_path);
  if (!manifest) return manifest;
  auto pruned = path_list(r.pruned_backups);
  if (!pruned) return pruned;
  nlohmann::json recovered = nlohmann::json::array();
  for (const auto& t : r.recovered) {
    auto v = to_json_value(t);
    if (!v) return v;
    recovered.push_back(std::move(*v));
  }
  nlohmann::json out = nlohmann::json::object();
  out["status"] = to_text(r.status);
  out["phase"] = to_text(r.phase);
  out["reason"] = optional_text(r.reason);
  out["driveUnchanged"] = r.drive_unchanged;
  out["transactionId"] = optional_text(r.transaction_id);
  out["backupPath"] = std::move(*backup);
  out["backupManifestPath"] = std::move(*manifest);
  out["backedUpFiles"] = r.backed_up_files;
  out["backedUpBytes"] = r.backed_up_bytes;
  out["installedFiles"] = r.installed_files;
  out["replacedFiles"] = r.replaced_files;
  out["unchangedFiles"] = r.unchanged_files;
  out["prunedBackups"] = std::move(*pruned);
  out["recovered"] = std::move(recovered);
  out["warnings"] = r.warnings;
  return out;
}

json::Result<UsbTransactionPolicy> read_transaction_policy(json::Value request) {
  UsbTransactionPolicy policy;
  json::Shape shape = object_shape(kPolicyFields, "struct UsbTransactionPolicy");
  // Makes the sole field optional: a request without backupKeepCount keeps the default of 3.
  shape.optional = 1;
  // The index is ignored because the table has a single name; a second one would need a switch.
  auto failure = json::read_fields(request, shape, [&](std::size_t, json::Value x) {
    return json::assign(policy.backup_keep_count, x.to_u32());
  });
  if (failure) return contracts::unexpected(std::move(*failure));
  return policy;
}

json::Result<UsbTransactionPolicy> read_transaction_policy(std::string_view request_text) {
  return json::read(request_text, [](json::Value v) { return read_transaction_policy(v); });
}

}  // namespace kavrel::engine::club_usb
