// The club USB members of KavrelBindings: the transactional export with its playlist probes, the
// verification and drive inspection, the listing of mounted USB volumes and the deterministic ids
// the engine's importer gives to playlists.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <exception>

#include "ffi/ffi_json.h"
#include "ffi/kavrel_bindings.h"
#include "library/catalog/volume_paths.h"

namespace kavrel::app {

namespace {

// Exports a crate database to a USB drive through the engine's C function table, verifies the
// result, and finds and inspects mounted drives. Requests go out as JSON text, and replies come
// back as engine strings that NativeReply holds while they are decoded into variant maps. Export
// and verify each have a plain form using the object's own table and a worker form that loads a
// table from a NativeLoader; both end in the same helper. An export opens the database, probes the
// playlists on that handle, writes the drive and closes the handle last. Exceptions inside the
// export, verify and single-drive inspection calls become error maps or failed reports.
const QString kDemoAllCrate = QStringLiteral("crate_demo_all");
const QString kPeakCrate = QStringLiteral("crate_peak_128");

// Keeps booleans and numbers as JSON scalars, so a setting of 3 is sent as 3 and not "3". Both
// signed integer widths go out as 64-bit, and both floating types as double. An invalid variant
// becomes null; a type not listed goes out as its string form.
nlohmann::ordered_json toOrderedJson(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong: return v.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong: return v.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float: return v.toDouble();
    case QMetaType::QString: return v.toString().toStdString();
    default: break;
  }
  if (!v.isValid()) return nullptr;
  return v.toString().toStdString();
}

// A NUL is legal inside a QString but ends a C string, so a path holding one would reach the
// engine cut short. The export refuses such paths before it converts them.
bool hasNul(const QString& text) { return text.contains(QChar(u'\0')); }

// Closes the database handle once the scope ends, whatever road it ends by.
struct DatabaseGuard {
  // Held by reference, so the table has to outlive the guard: the destructor still calls through
  // it.
  const NativeEngineTable& table;
  void* handle = nullptr;
  ~DatabaseGuard() {
    if (handle != nullptr) table.crate_close(handle);
  }
};

QVariantMap emptySearchReply() {
  return {{QStringLiteral("ok"), false}, {QStringLiteral("count"), 0}, {QStringLiteral("tracks"), QVariantList()}};
}

// One track at most of the library, or of one playlist of it.
QVariantMap crateSearchOnHandle(const NativeEngineTable* table, void* handle, const std::optional<QString>& playlistId) {
  // Without playlistId the query covers the whole library. The empty text sets no search words,
  // and a limit of 1 is enough because the caller only asks whether there is a track at all. A
  // null reply, undecodable JSON and an exception all end in the empty reply, so a failing probe
  // does not stop the export.
  if (table == nullptr || handle == nullptr) return emptySearchReply();
  try {
    nlohmann::ordered_json query;
    query["text"] = "";
    if (playlistId) query["playlistId"] = playlistId->toStdString();
    query["limit"] = 1;
    query["offset"] = 0;
    const std::string text = query.dump();
    NativeReply reply(table->crate_search_json(handle, text.c_str()), table->free_string);
    if (reply.isNull()) return emptySearchReply();
    return decodeJsonObject(reply.bytes()).value_or(emptySearchReply());
  } catch (const std::exception&) {
    return emptySearchReply();
  }
}

bool probeHasTrack(const NativeEngineTable* table, void* handle, const std::optional<QString>& playlistId) {
  return crateSearchOnHandle(table, handle, playlistId).value(QStringLiteral("count")).toLongLong() >= 1;
}

// The ids as the export should name them: bare built-in crate ids that name no playlist with
// tracks are traded for the playlists their crates were imported as.
QStringList resolvePlaylistIds(const NativeEngineTable* table, void* handle, const QStringList& ids) {
  // An empty selection passes through without any probe and reaches the request as an empty array.
  if (ids.isEmpty()) return ids;
  QStringList out;
  for (const QString& id : ids) {
    // The id as given wins whenever it has tracks, even if it is one of the built-in crate ids.
    // Trading is tried only after this probe fails.
    if (probeHasTrack(table, handle, id)) {
      out.append(id);
      continue;
    }
    if (id == kDemoAllCrate) {
      // The playlist's id is recomputed from its name, which works only while this text matches
      // the imported name exactly, since the id is a hash of it.
      const QString named = KavrelBindings::rekordboxPlaylistId(QStringLiteral("Main Room Demo Crate"));
      if (probeHasTrack(table, handle, named)) {
        out.append(named);
        continue;
      }
      // When this crate is the sole selection and the library has tracks, the empty list replaces
      // it, so the request names no playlist. With a second id beside it, say a user playlist, an
      // empty list would drop that one too, so the crate id is kept instead.
      if (ids.size() == 1 && probeHasTrack(table, handle, std::nullopt)) return {};
      out.append(id);
      continue;
    }
    if (id == kPeakCrate) {
      const QString named = KavrelBindings::rekordboxPlaylistId(QStringLiteral("Peak-Time 128+ BPM"));
      // If the imported playlist has no tracks either, the original id stays in the list, so the
      // selection keeps its length and order.
      out.append(probeHasTrack(table, handle, named) ? named : id);
      continue;
    }
    // Other ids without tracks are passed on unchanged; it is left to the engine to deal with
    // them.
    out.append(id);
  }
  return out;
}

// Builds the request text for the JSON export. Transcoding and the check after the export are
// switched on for every request; the caller chooses only the profile, the playlists, the stem
// edits and the settings.
std::string encodeExportRequest(const ClubUsbExportRequest& r, const QStringList& playlistIds) {
  nlohmann::ordered_json request;
  request["targetProfile"] = r.targetProfile.toStdString();
  // Created as an array up front, because a key that only the loop fills would be null instead of
  // [] for an empty list.
  request["playlistIds"] = nlohmann::ordered_json::array();
  for (const QString& id : playlistIds) request["playlistIds"].push_back(id.toStdString());
  request["includeStemEdits"] = r.includeStemEdits;
  request["transcodeUnsupported"] = true;
  // The key is left out when there are no settings, so the engine can tell that from an object
  // with values.
  if (!r.mySettings.empty()) {
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    for (const auto& [key, value] : r.mySettings) settings[key.toStdString()] = toOrderedJson(value);
    request["mySettings"] = std::move(settings);
  }
  request["verifyAfterExport"] = true;
  return request.dump();
}

// A copy of a committed reply with the report's main keys also at the top level.
QVariantMap liftReport(QVariantMap reply) {
  const QVariant ok = reply.value(QStringLiteral("ok"));
  const QVariant report = reply.value(QStringLiteral("report"));
  // Only a real boolean true counts as success, so a reply with "ok" as 1 or "true" comes back
  // untouched, as does one whose report is not a map.
  if (!(ok.typeId() == QMetaType::Bool && ok.toBool()) || report.typeId() != QMetaType::QVariantMap) return reply;
  const QVariantMap r = report.toMap();
  static const char* const kLifted[] = {"usbRoot",        "targetProfile",       "driveInfo",           "pdbPath",
                                        "deviceLibPlusPath", "devsettingPath",   "anlzPaths",           "artworkPaths",
                                        "denonMDbPath",   "denonPDbPath",        "copiedAudioPaths",    "transcodedAudioPaths",
                                        "skippedUnchangedCount", "stemEditCount", "trackCount",         "playlistCount",
                                        "warnings",       "verifyReport"};
  for (const char* key : kLifted) {
    const QString k = QString::fromLatin1(key);
    // A lifted value replaces a top-level one of the same name, while the nested report stays in
    // place. Keys the report lacks are skipped, not added as empty values.
    if (r.contains(k)) reply.insert(k, r.value(k));
  }
  return reply;
}

// The shared path of both export forms. Arguments are checked before the engine is touched, and
// each failure returns its own error map. The table must stay alive for the whole call, since the
// guard closes the handle through it.
QVariantMap exportOnTable(const NativeEngineTable* table, const ClubUsbExportRequest& r) {
  if (table == nullptr) return engineUnavailableMap();
  if (r.usbRoot.trimmed().isEmpty() || hasNul(r.usbRoot)) return ffiErrorMap(QStringLiteral("Invalid USB output directory path"));
  if (!r.dbPath || r.dbPath->trimmed().isEmpty())
    return ffiErrorMap(QStringLiteral("Native Club USB export requires a non-empty CrateDb path (dbPath)"));
  const QString dbPath = *r.dbPath;
  if (hasNul(dbPath)) return ffiErrorMap(QStringLiteral("Invalid CrateDb path"));
  if (!QFileInfo::exists(dbPath)) return ffiErrorMap(QStringLiteral("Crate database not found at ") + dbPath);
  try {
    // Named locals keep the UTF-8 bytes alive, as the engine calls below receive bare pointers
    // into them.
    const QByteArray db = dbPath.toUtf8();
    const QByteArray root = r.usbRoot.toUtf8();
    // Set up before the open call so that the handle is owned from the moment it is written, and
    // every return or exception below closes it.
    DatabaseGuard guard{*table};
    const int status = table->crate_open(db.constData(), &guard.handle);
    if (status != 0 || guard.handle == nullptr) {
      if (status == 0) guard.handle = nullptr;
      return ffiErrorMap(QStringLiteral("Failed to open crate database (rc=%1)").arg(status));
    }
    const QStringList ids = resolvePlaylistIds(table, guard.handle, r.playlistIds);
    char* text = nullptr;
    // The JSON entry point is preferred. The fallback takes only the handle and the root, so the
    // resolved playlists, profile, stem choice and settings have no effect on it.
    if (table->export_club_usb_json != nullptr) {
      const std::string request = encodeExportRequest(r, ids);
      text = table->export_club_usb_json(guard.handle, root.constData(), request.c_str());
    } else {
      text = table->export_cdj_usb_json(guard.handle, root.constData());
    }
    // Declared after the guard, so it is destroyed first and the reply is given up before the
    // database closes.
    NativeReply reply(text, table->free_string);
    if (reply.isNull()) return ffiErrorMap(QStringLiteral("Native export returned null"));
    return liftReport(decodeFfiJsonMap(reply.bytes(), QStringLiteral("exportClubUsb")));
  } catch (const std::exception& e) {
    return ffiErrorMap(QStringLiteral("Native export failed: ") + QString::fromUtf8(e.what()));
  }
}

// Carries the full set of report keys with zero counts and both device flags false, so a reader
// can treat a failed call like a finished verification that did not pass.
QVariantMap failedVerifyReport(const QString& profile, const QString& error) {
  return {{QStringLiteral("passed"), false},
          {QStringLiteral("targetProfile"), profile},
          {QStringLiteral("errors"), QVariantList{error}},
          {QStringLiteral("warnings"), QVariantList()},
          {QStringLiteral("verifiedTracks"), 0},
          {QStringLiteral("verifiedPlaylists"), 0},
          {QStringLiteral("verifiedHotCues"), 0},
          {QStringLiteral("verifiedStemEdits"), 0},
          {QStringLiteral("pioneerOk"), false},
          {QStringLiteral("denonOk"), false}};
}

// Brings several reply shapes to one report. A missing table or entry point gives the
// engine-unavailable map, while a null reply or an exception gives a failed report.
QVariantMap verifyOnTable(const NativeEngineTable* table, const QString& usbRoot, const QString& profile) {
  if (table == nullptr || table->verify_club_usb_json == nullptr) return engineUnavailableMap();
  try {
    const QByteArray root = usbRoot.toUtf8();
    const QByteArray named = profile.toUtf8();
    NativeReply reply(table->verify_club_usb_json(root.constData(), named.constData()), table->free_string);
    if (reply.isNull()) return failedVerifyReport(profile, QStringLiteral("Native verify returned null"));
    QVariantMap decoded = decodeFfiJsonMap(reply.bytes(), QStringLiteral("verifyClubUsb"));
    // A reply with "passed" is already a report. Otherwise a nested "verifyReport" is unwrapped,
    // and after that only an explicit false "ok" is rewritten.
    if (decoded.contains(QStringLiteral("passed"))) return decoded;
    const QVariant report = decoded.value(QStringLiteral("verifyReport"));
    if (report.typeId() == QMetaType::QVariantMap) return report.toMap();
    const QVariant ok = decoded.value(QStringLiteral("ok"));
    if (ok.typeId() == QMetaType::Bool && !ok.toBool()) {
      QVariant errors;
      // An existing "errors" value is preferred over a single "error". For example, ok false with
      // error "no database" becomes passed false with errors holding that one text; the reply's
      // other keys remain.
      if (decoded.contains(QStringLiteral("errors")))
        errors = decoded.value(QStringLiteral("errors"));
      else if (decoded.contains(QStringLiteral("error")))
        errors = QVariantList{decoded.value(QStringLiteral("error")).toString()};
      else
        errors = QVariantList{QStringLiteral("Native USB verification failed")};
      decoded.insert(QStringLiteral("passed"), false);
      decoded.insert(QStringLiteral("targetProfile"), profile);
      decoded.insert(QStringLiteral("errors"), errors);
    }
    return decoded;
  } catch (const std::exception& e) {
    return failedVerifyReport(profile, QStringLiteral("Native verify failed: ") + QString::fromUtf8(e.what()));
  }
}

// Gives the worker forms a table of their own from the loader, so they do not read the object's
// table_. The result may be null.
std::shared_ptr<const NativeEngineTable> loadWorkerTable(const NativeLoader& loader) {
  return loader.load<NativeEngineTable>(QStringLiteral("kavrel_engine"), &NativeEngineTable::bind).value;
}

}  // namespace

QVariantMap KavrelBindings::exportClubUsb(const ClubUsbExportRequest& request) const {
  return exportOnTable(table_.get(), request);
}

QVariantMap KavrelBindings::exportClubUsbInWorker(const ClubUsbExportRequest& request, const NativeLoader& loader) {
  try {
    // This local shared pointer keeps the table alive until the export has returned and its
    // database handle is closed.
    const auto table = loadWorkerTable(loader);
    if (table == nullptr) return engineUnavailableMap();
    return exportOnTable(table.get(), request);
  } catch (const std::exception& e) {
    return ffiErrorMap(QStringLiteral("Native export failed: ") + QString::fromUtf8(e.what()));
  }
}

QVariantMap KavrelBindings::verifyClubUsb(const QString& usbRoot, const QString& targetProfile) const {
  return verifyOnTable(table_.get(), usbRoot, targetProfile);
}

QVariantMap KavrelBindings::verifyClubUsbInWorker(const QString& usbRoot, const QString& targetProfile,
                                                  const NativeLoader& loader) {
  try {
    const auto table = loadWorkerTable(loader);
    // A null table needs no check here, because verifyOnTable answers it with the
    // engine-unavailable map.
    return verifyOnTable(table.get(), usbRoot, targetProfile);
  } catch (const std::exception& e) {
    return failedVerifyReport(targetProfile, QStringLiteral("Native verify failed: ") + QString::fromUtf8(e.what()));
  }
}

QVariantMap KavrelBindings::inspectUsbDrive(const QString& mountPath) const {
  if (table_ == nullptr || table_->inspect_usb_drive_json == nullptr) return engineUnavailableMap();
  try {
    const QByteArray path = mountPath.toUtf8();
    NativeReply reply(table_->inspect_usb_drive_json(path.constData()), table_->free_string);
    // A null reply is reported just like an engine without the inspection function.
    if (reply.isNull()) return engineUnavailableMap();
    return decodeFfiJsonMap(reply.bytes(), QStringLiteral("inspectUsbDrive"));
  } catch (const std::exception& e) {
    return ffiErrorMap(QStringLiteral("Native USB inspection failed: ") + QString::fromUtf8(e.what()));
  }
}

// Collects mount points from the configured mount table, then adds the extra roots from the
// options. A table that cannot be opened leaves only the extras.
QStringList KavrelBindings::usbVolumeRoots() const {
  QStringList roots;
  QFile table(options_.usbMountInfoPath);
  if (table.open(QIODevice::ReadOnly)) {
    // Accepts one or two levels under /media, two under /run/media and one under /mnt. So
    // /media/user/STICK and /mnt/stick match, but /run/media/user and /mnt/a/b do not. The anchors
    // keep deeper mounts out.
    static const QRegularExpression kRemovable(QStringLiteral("^(/media/[^/]+/[^/]+|/run/media/[^/]+/[^/]+|/media/[^/]+|/mnt/[^/]+)$"));
    for (const QString& point : parseMountPoints(table.readAll())) {
      if (!kRemovable.match(point).hasMatch()) continue;
      // Skips mount points whose last path part starts with a dot.
      if (point.section(QLatin1Char('/'), -1).startsWith(QLatin1Char('.'))) continue;
      roots.append(point);
    }
    std::sort(roots.begin(), roots.end());
  }
  for (const QString& extra : options_.extraUsbRoots) {
    const QString clean = QDir::cleanPath(extra);
    // Extras need only be existing directories, not mounts. They follow the sorted mount points in
    // the order given, and one already listed is not added again.
    if (QFileInfo(clean).isDir() && !roots.contains(clean)) roots.append(clean);
  }
  return roots;
}

// Compares cleaned paths, so /mnt/stick/ matches /mnt/stick. The match is exact: a folder inside a
// volume is not a root. The volumes are listed afresh on each call.
bool KavrelBindings::isMountedUsbRoot(const QString& path) const {
  if (path.trimmed().isEmpty()) return false;
  return usbVolumeRoots().contains(QDir::cleanPath(path));
}

QList<QVariantMap> KavrelBindings::inspectUsbDrives() const {
  QList<QVariantMap> out;
  if (table_ == nullptr || table_->inspect_usb_drive_json == nullptr) return out;
  // Each root gives one entry in the same order, and a failed inspection contributes its error map
  // instead of being left out.
  for (const QString& root : usbVolumeRoots()) out.append(inspectUsbDrive(root));
  return out;
}

// Hashes "prefix:value" with SHA-256 and keeps the first 8 bytes as 16 hex digits, so equal input
// gives the same id on every run. With the prefix rb_pl the id is rb_pl_ plus 16 digits, 22
// characters in all. Changing the separator, encoding or length would break the match with ids
// already stored.
QString KavrelBindings::deterministicTrackId(const QString& prefix, const QString& value) {
  const QByteArray bytes = (prefix + QLatin1Char(':') + value).toUtf8();
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length < 8)
    return prefix + QStringLiteral("_0000000000000000");
  const QByteArray head(reinterpret_cast<const char*>(digest.data()), 8);
  return prefix + QLatin1Char('_') + QString::fromLatin1(head.toHex());
}

QString KavrelBindings::rekordboxPlaylistId(const QString& playlistName) {
  return deterministicTrackId(QStringLiteral("rb_pl"), playlistName);
}

}  // namespace kavrel::app
