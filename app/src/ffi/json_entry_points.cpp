// The JSON and file entry points of KavrelBindings: stateless calls on the calling thread,
// one-shot workers that open the engine library themselves, the library database's catalog and
// file import, and the calls that need the engine handle.
#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include "ffi/ffi_json.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/ui_worker.h"
#include "state/status_notice.h"

namespace kavrel::app {

namespace {

using JsonFn = char* (*)(const char*);

// The symbol lookup of a library opened by a worker; the binder keeps nothing else.
struct WorkerSymbols {
  // Kept whole so that a worker can look up the few names it needs after loading, instead of
  // binding the full NativeEngineTable.
  NativeSymbols symbols;
  static WorkerSymbols bind(NativeSymbols& s) { return {s}; }
};

// A reply decoded as an object, none for a null reply, blank text or anything but an object.
std::optional<QVariantMap> takeObject(char* text, NativeFreeString release) {
  NativeReply reply(text, release);
  if (reply.isNull()) return std::nullopt;
  const QByteArray bytes = reply.bytes();
  // Blank text is settled here, so the decoder is not asked to judge an empty document.
  if (bytes.trimmed().isEmpty()) return std::nullopt;
  return decodeJsonObject(bytes);
}

// A reply decoded with its label; none for a null reply.
std::optional<QVariantMap> takeLabelled(char* text, NativeFreeString release, const QString& label) {
  NativeReply reply(text, release);
  if (reply.isNull()) return std::nullopt;
  return decodeFfiJsonMap(reply.bytes(), label);
}

// Why the database did not open (`status` from the engine), with the system's reason when the
// engine tells it: "the database does not open: sqlite error: disk I/O error (No space left on
// device)"; the status alone from an engine that cannot say more.
QString openFailure(const NativeEngineTable& table, const QString& what, int status) {
  // An older table without this export, a null reply and a blank reason all fall through to the
  // status text below.
  if (table.crate_last_open_error != nullptr) {
    NativeReply reply(table.crate_last_open_error(), table.free_string);
    if (!reply.isNull())
      if (const QString why = QString::fromUtf8(reply.bytes()).trimmed(); !why.isEmpty()) return what + QStringLiteral(": ") + why;
  }
  // With status 14 this gives "the database does not open (status 14)". The callers also come here
  // for a zero status with a null handle, which then reads "(status 0)".
  return QStringLiteral("%1 (status %2)").arg(what).arg(status);
}

// The catalog text of one engine table's database, undecoded: opens the database, asks what it
// keeps of the catalog, reads the document and closes the database again on every road after a
// successful open. An engine without the state export cannot tell a damaged stored copy from none:
// there a null or blank reply counts as none, as it always did.
StoredCatalogText loadCatalogText(const NativeEngineTable& table, const QString& databasePath) {
  // Returned untouched, this value means that there is no catalog. Callers must keep that apart
  // from `unreadable`, which means that there may be one but it could not be had.
  StoredCatalogText out;
  if (table.crate_load_catalog_json == nullptr) return out;
  // Fills the shared result and returns a copy, so that a failing step can leave the function in
  // one statement.
  const auto unreadable = [&](QString why) {
    out.state = StoredCatalogText::State::unreadable;
    out.error = std::move(why);
    return out;
  };
  const QByteArray path = databasePath.toUtf8();
  void* database = nullptr;
  // Both conditions count: a zero status with a null handle is a failure too, since the calls
  // below need a real handle.
  if (const int status = table.crate_open(path.constData(), &database); status != 0 || database == nullptr)
    return unreadable(openFailure(table, QStringLiteral("the database does not open"), status));
  // Built after the open has succeeded, so it never closes a null handle. It is declared before
  // the catalog reply, and locals are destroyed in reverse order, so the reply goes first and the
  // database closes last, also when something throws.
  struct Close {
    const NativeEngineTable& t;
    void* db;
    ~Close() { t.crate_close(db); }
  } close{table, database};
  // Three states: empty means that the engine has no state export, false that it reports no stored
  // copy, true that it reports one. The tests below rely on the difference between empty and
  // false.
  std::optional<bool> stored;
  qint64 rows = 0;
  if (table.crate_catalog_state_json != nullptr) {
    const std::optional<QVariantMap> state = takeObject(table.crate_catalog_state_json(database), table.free_string);
    if (!state) return unreadable(QStringLiteral("the engine did not say what the database keeps"));
    if (!state->value(QStringLiteral("ok")).toBool()) return unreadable(state->value(QStringLiteral("error")).toString());
    stored = state->value(QStringLiteral("stored")).toBool();
    // A problem matters just when a copy is stored. A missing key yields an invalid QVariant,
    // which is null and so counts as no problem.
    if (const QVariant problem = state->value(QStringLiteral("problem")); *stored && !problem.isNull())
      return unreadable(problem.toString());
    // Kept to judge a null reply further down: a database that holds tracks cannot honestly answer
    // with no catalog.
    rows = state->value(QStringLiteral("tracks")).toLongLong();
  }
  NativeReply reply(table.crate_load_catalog_json(database), table.free_string);
  // A null reply is ambiguous, so what the state call said decides. With stored false and 12
  // tracks it is unreadable; with stored false and 0 tracks it is simply no catalog; without the
  // state export both tests fail and it is no catalog as well.
  if (reply.isNull()) {
    if (stored && *stored) return unreadable(QStringLiteral("the stored copy could not be read"));
    if (rows > 0) return unreadable(QStringLiteral("the database's tracks could not be read"));
    return out;
  }
  QByteArray bytes = reply.bytes();
  // This asks whether `stored` is empty, not whether it is false. An engine with the state export
  // therefore gets even blank text passed on as text, and a caller that decodes has to test for
  // blank itself.
  if (!stored && bytes.trimmed().isEmpty()) return out;
  out.state = StoredCatalogText::State::text;
  out.text = std::move(bytes);
  return out;
}

// Catalog load over one engine table, decoded as an object.
std::optional<QVariantMap> loadCatalog(const NativeEngineTable& table, const QString& databasePath) {
  const StoredCatalogText stored = loadCatalogText(table, databasePath);
  // Unreadable and missing become the same empty answer here. A caller that must tell them apart
  // uses loadCatalogText.
  if (stored.state != StoredCatalogText::State::text || stored.text.trimmed().isEmpty()) return std::nullopt;
  return decodeJsonObject(stored.text);
}

// The catalog sync over one engine table: the database's folder made when missing (that folder
// only), the database opened, the document handed over and the handle closed again. A sync that
// fails tells why in `error` when given.
bool syncCatalog(const NativeEngineTable& table, const QString& databasePath, const QByteArray& catalogJson,
                 const QString& operation, QString* error = nullptr) {
  // Writes the reason if the caller wants one and yields false, so each failing road below is a
  // single return.
  auto fail = [error](const QString& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (table.crate_sync_catalog_json == nullptr) return fail(QStringLiteral("the engine library has no catalog sync"));
  if (!isUsableNativePath(databasePath)) return fail(QStringLiteral("not a usable path"));
  const QFileInfo info(databasePath);
  const QDir parent = info.dir();
  // mkdir makes one level, unlike mkpath. For /music/crates/main.db a missing crates folder is
  // made if /music exists; if /music is missing too, the sync fails rather than building a whole
  // tree, for example under an unmounted drive.
  if (!parent.exists() && !QDir().mkdir(parent.absolutePath())) return fail(QStringLiteral("its folder could not be made"));
  const QByteArray path = databasePath.toUtf8();
  void* database = nullptr;
  if (const int status = table.crate_open(path.constData(), &database); status != 0 || database == nullptr)
    return fail(openFailure(table, QStringLiteral("the database could not be opened"), status));
  // Closes the handle on each return below and when decoding the answer throws.
  struct Close {
    const NativeEngineTable& t;
    void* db;
    ~Close() { t.crate_close(db); }
  } close{table, database};
  const std::optional<QVariantMap> reply = takeLabelled(
      table.crate_sync_catalog_json(database, catalogJson.constData()), table.free_string, operation);
  if (!reply) return fail(QStringLiteral("the engine gave no answer"));
  const QVariant ok = reply->value(QStringLiteral("ok"));
  // The value must be a real boolean. A string "true" or a number 1 would pass toBool() alone, but
  // is not accepted as proof that the catalog was stored.
  if (ok.typeId() == QMetaType::Bool && ok.toBool()) return true;
  const QString said = reply->value(QStringLiteral("error")).toString();
  return fail(said.isEmpty() ? QStringLiteral("the engine did not store it") : said);
}

// Lets the load calls answer for a missing file or a folder without opening the engine's database
// at all. The import and the sync do not use it, because they check just that the path is usable.
bool isExistingDatabase(const QString& path) { return isUsableNativePath(path) && QFileInfo(path).isFile(); }

// The worker road: a fresh load of the engine library, the export looked up as optional and the
// free function as required (its absence is raised), the reply decoded directly into a map.
std::optional<QVariantMap> workerJsonCall(const NativeLoader& loader, const char* exportName, const QByteArray& request) {
  // A library that does not load ends as none on this road, while startWorkerCall answers a
  // missing table with the unavailable map before a worker starts.
  NativeLoadResult<WorkerSymbols> load =
      loader.load<WorkerSymbols>(QStringLiteral("kavrel_engine"), &WorkerSymbols::bind);
  if (!load.value) return std::nullopt;
  NativeSymbols symbols = load.value->symbols;
  const auto fn = symbols.lookupOptional<JsonFn>(exportName);
  // Looked up before `fn` is tested, so a library without the free function raises even when the
  // requested export is missing too. No reply is ever requested that could not be released.
  const auto release = symbols.lookup<NativeFreeString>("kavrel_engine_free_string");
  if (fn == nullptr) return std::nullopt;
  NativeReply reply(fn(request.constData()), release);
  if (reply.isNull()) return std::nullopt;
  return decodeJsonObject(reply.bytes());
}

}  // namespace

// Builds the availability bindings on the first call and hands out the same shared object
// afterwards. The disposed check comes before the cached object, so a call after dispose() throws
// even if an earlier one succeeded.
std::shared_ptr<const AvailabilityBindings> KavrelBindings::availability() {
  if (disposed_ || table_ == nullptr || table_->library == nullptr)
    throw StateError("A native engine library is required for availability");
  if (availability_ == nullptr)
    availability_ = std::make_shared<const AvailabilityBindings>(AvailabilityBindings::fromLibrary(*table_->library));
  return availability_;
}

// ---- Stateless calls on the calling thread ------------------------------------------------------

namespace {

// Gives three kinds of answer: the unavailable map when the table or export is missing, none when
// the reply is null or the call or its decoding throws, and otherwise the decoded reply.
std::optional<QVariantMap> callStatelessJsonFn(const NativeEngineTable* table, JsonFn fn, const QVariantMap& request,
                                               const QString& label) {
  if (fn == nullptr || table == nullptr) return engineUnavailableMap();
  // Held in a local because the engine gets a bare pointer into it, which must stay valid until
  // the call returns.
  const QByteArray text = encodeFfiJson(request);
  try {
    return takeLabelled(fn(text.constData()), table->free_string, label);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// The table is tested here as well as in the helper: the member is read while the arguments are
// evaluated, before the helper can look at its null table.
std::optional<QVariantMap> KavrelBindings::exportTimelineJson(const QVariantMap& request) const {
  return callStatelessJsonFn(table_.get(), table_ ? table_->timeline_export_json : nullptr, request,
                             QStringLiteral("timelineExport"));
}

std::optional<QVariantMap> KavrelBindings::harmonizeTimelineJson(const QVariantMap& request) const {
  return callStatelessJsonFn(table_.get(), table_ ? table_->timeline_harmonize_json : nullptr, request,
                             QStringLiteral("timelineHarmonize"));
}

std::optional<QVariantMap> KavrelBindings::evaluateLightingFrameJson(const QVariantMap& request) const {
  return callStatelessJsonFn(table_.get(), table_ ? table_->lighting_frame_json : nullptr, request,
                             QStringLiteral("lightingFrame"));
}

// Callers get a map in every case, so a null reply or a decoding failure also reads as an
// unavailable engine here, unlike in the three calls above.
QVariantMap KavrelBindings::planTransition(const QVariantMap& request) const {
  return callStatelessJsonFn(table_.get(), table_ ? table_->plan_transition_json : nullptr, request,
                             QStringLiteral("planTransition"))
      .value_or(engineUnavailableMap());
}

// ---- Files on the calling thread ----------------------------------------------------------------

std::optional<QVariantMap> KavrelBindings::analyzeTrack(const QString& path) const {
  // The engine is tested before the path, so an unusable path without an engine still gives the
  // unavailable map and not none.
  if (table_ == nullptr || table_->analyze_track_json == nullptr) return engineUnavailableMap();
  if (!isUsableNativePath(path)) return std::nullopt;
  // A bare asset name is turned into an absolute file when one is found in the asset folders;
  // otherwise the path goes to the engine as given.
  const QByteArray file = resolveNativeTrackUri(path).toUtf8();
  try {
    return takeLabelled(table_->analyze_track_json(file.constData()), table_->free_string,
                        QStringLiteral("analyzeTrack"));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<QVariantMap> KavrelBindings::probeAudioHeader(const QString& path) const {
  // A missing engine, a missing export and an unusable path all give none here, so the caller
  // cannot tell them apart; analyzeTrack reports the first two with a map.
  if (table_ == nullptr || table_->probe_audio_header_json == nullptr || !isUsableNativePath(path)) return std::nullopt;
  // Sent as given, without the asset lookup that analyzeTrack does, so a bare asset name is not
  // searched for.
  const QByteArray file = path.toUtf8();
  try {
    return takeLabelled(table_->probe_audio_header_json(file.constData()), table_->free_string,
                        QStringLiteral("probeAudioHeader"));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<QVariantMap> KavrelBindings::extractMelodyRiff(const QString& path) const {
  // The table test must stay first, because the export is read through the table in the next
  // condition.
  if (table_ == nullptr || table_->extract_melody_riff_json == nullptr || !isUsableNativePath(path)) return std::nullopt;
  const QByteArray file = resolveNativeTrackUri(path).toUtf8();
  return takeLabelled(table_->extract_melody_riff_json(file.constData()), table_->free_string,
                      QStringLiteral("extractMelodyRiff"));
}

std::optional<QVariantMap> KavrelBindings::extractVocalSlices(const QString& path) const {
  if (table_ == nullptr || table_->extract_vocal_slices_json == nullptr || !isUsableNativePath(path)) return std::nullopt;
  const QByteArray file = resolveNativeTrackUri(path).toUtf8();
  return takeLabelled(table_->extract_vocal_slices_json(file.constData()), table_->free_string,
                      QStringLiteral("extractVocalSlices"));
}

std::optional<QVariantMap> KavrelBindings::crateLoadCatalog(const QString& databasePath) const {
  if (!isExistingDatabase(databasePath) || table_ == nullptr) return std::nullopt;
  return loadCatalog(*table_, databasePath);
}

StoredCatalogText KavrelBindings::crateLoadCatalogText(const QString& databasePath) const {
  // The default result is the same one loadCatalogText gives when there is no catalog, so a file
  // that does not exist is not reported as damaged.
  if (!isExistingDatabase(databasePath) || table_ == nullptr) return {};
  try {
    return loadCatalogText(*table_, databasePath);
  } catch (const std::exception& e) {
    // An exception becomes `unreadable` with its text, never "no catalog", so that a failed read
    // is not mistaken for an empty database.
    return StoredCatalogText{StoredCatalogText::State::unreadable, {}, QString::fromUtf8(e.what())};
  }
}

// Reports each failure as a map with its own message, so the caller has a single shape to handle.
// The database file need not exist: its path is checked for use and the rest is left to the
// engine's open.
QVariantMap KavrelBindings::crateImportFile(const QString& databasePath, const QString& importPath,
                                            const QString& format) const {
  if (table_ == nullptr) return engineUnavailableMap();
  if (!isUsableNativePath(databasePath)) return ffiErrorMap(QStringLiteral("Invalid CrateDb path"));
  if (!isUsableNativePath(importPath)) return ffiErrorMap(QStringLiteral("Invalid import file path"));
  try {
    // The three UTF-8 copies outlive the engine calls, which receive pointers into them.
    const QByteArray db = databasePath.toUtf8();
    const QByteArray file = importPath.toUtf8();
    const QByteArray named = format.toUtf8();
    void* database = nullptr;
    const int status = table_->crate_open(db.constData(), &database);
    if (status != 0 || database == nullptr)
      return ffiErrorMap(QStringLiteral("Failed to open crate database (rc=%1)").arg(status));
    // The answer is decoded into Qt values and its text released inside takeLabelled, so nothing
    // returned below depends on the handle that this guard closes.
    struct Close {
      const NativeEngineTable& t;
      void* db;
      ~Close() { t.crate_close(db); }
    } close{*table_, database};
    std::optional<QVariantMap> decoded = takeLabelled(
        table_->crate_import_file_json(database, file.constData(), named.constData()), table_->free_string,
        QStringLiteral("crateImportFile"));
    if (!decoded) return ffiErrorMap(QStringLiteral("Native crate import returned null"));
    return *decoded;
  } catch (const std::exception& e) {
    return ffiErrorMap(QStringLiteral("Native crate import failed: ") + QString::fromUtf8(e.what()));
  }
}

bool KavrelBindings::crateSyncCatalog(const QString& databasePath, const QByteArray& catalogJson, QString* error) const {
  if (table_ == nullptr) return false;
  try {
    // Shares syncCatalog with the worker road; the two differ in whose engine table they use and
    // in the label given to the decoder.
    return syncCatalog(*table_, databasePath, catalogJson, QStringLiteral("crateSyncCatalog"), error);
  } catch (const std::exception& e) {
    if (error != nullptr) *error = QString::fromUtf8(e.what());
    return false;
  }
}

// ---- One-shot workers ---------------------------------------------------------------------------

namespace {

QFuture<std::optional<QVariantMap>> startWorkerCall(const NativeEngineTable* table, const NativeLoader& loader,
                                                    const char* exportName, const QByteArray& text) {
  // The table serves just as a sign that the engine loaded. Without it an already completed future
  // is returned and no worker starts.
  if (table == nullptr) return completedUiResult<std::optional<QVariantMap>>(engineUnavailableMap());
  // Only the request text and a copy of the loader's settings cross into the worker.
  return startUiWorker<std::optional<QVariantMap>>([loader, exportName, text]() -> std::optional<QVariantMap> {
    try {
      return workerJsonCall(loader, exportName, text);
    } catch (const NativeLoadError&) {
      // Rethrown to reach whoever reads the future. This handler stands before the general one,
      // which turns what it catches into none.
      throw;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  });
}

}  // namespace

// The request is encoded on the calling thread, before the worker starts. A caller with a large
// request can encode it elsewhere and use the text form below.
QFuture<std::optional<QVariantMap>> KavrelBindings::exportTimelineJsonAsync(const QVariantMap& request) const {
  // The dereference holds because the constructor puts a default loader into the options when the
  // caller gave none.
  return startWorkerCall(table_.get(), *options_.nativeLoader, "kavrel_engine_timeline_export_json", encodeFfiJson(request));
}

// Takes a request that is already JSON text and passes it on unchecked; judging it is left to the
// engine.
QFuture<std::optional<QVariantMap>> KavrelBindings::exportTimelineJsonTextAsync(const QByteArray& request) const {
  return startWorkerCall(table_.get(), *options_.nativeLoader, "kavrel_engine_timeline_export_json", request);
}

QFuture<std::optional<QVariantMap>> KavrelBindings::vetTransitionJsonAsync(const QVariantMap& request) const {
  return startWorkerCall(table_.get(), *options_.nativeLoader, "kavrel_engine_vet_transition_json", encodeFfiJson(request));
}

QFuture<std::optional<QVariantMap>> KavrelBindings::vetTransitionJsonTextAsync(const QByteArray& request) const {
  // The worker looks the export up by this name, so it is the worker that finds it missing and
  // answers none, although the engine itself loaded.
  return startWorkerCall(table_.get(), *options_.nativeLoader, "kavrel_engine_vet_transition_json", request);
}

QFuture<std::optional<QVariantMap>> KavrelBindings::bounceStemRemixJsonAsync(const QVariantMap& request) const {
  return startWorkerCall(table_.get(), *options_.nativeLoader, "kavrel_engine_bounce_stem_remix_json",
                         encodeFfiJson(request));
}

QFuture<std::optional<QVariantMap>> KavrelBindings::bounceStemRemixJsonTextAsync(const QByteArray& request) const {
  return startWorkerCall(table_.get(), *options_.nativeLoader, "kavrel_engine_bounce_stem_remix_json", request);
}

// Takes its loader as an argument and touches no bindings object, so a worker can run it on its
// own. An engine that does not load gives the unavailable map; a missing export, an unusable path
// or an exception gives none.
std::optional<QVariantMap> KavrelBindings::analyzeTrackMetadataInWorker(const QString& path, const NativeLoader& loader) {
  if (!isUsableNativePath(path)) return std::nullopt;
  try {
    NativeLoadResult<WorkerSymbols> load =
        loader.load<WorkerSymbols>(QStringLiteral("kavrel_engine"), &WorkerSymbols::bind);
    if (!load.value) return engineUnavailableMap();
    NativeSymbols symbols = load.value->symbols;
    const auto fn = symbols.lookupOptional<JsonFn>("kavrel_engine_analyze_track_json");
    const auto release = symbols.lookup<NativeFreeString>("kavrel_engine_free_string");
    if (fn == nullptr) return std::nullopt;
    // The path goes to the engine as given, without the asset lookup that pathCallInWorker
    // performs.
    const QByteArray file = path.toUtf8();
    return takeLabelled(fn(file.constData()), release, QStringLiteral("analyzeTrackMetadata"));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<QVariantMap> KavrelBindings::crateLoadCatalogInWorker(const QString& databasePath,
                                                                    const NativeLoader& loader) {
  const StoredCatalogText stored = crateLoadCatalogTextInWorker(databasePath, loader);
  // The reason for an unreadable catalog is lost here; a caller that needs it calls the text form
  // directly.
  if (stored.state != StoredCatalogText::State::text || stored.text.trimmed().isEmpty()) return std::nullopt;
  // The text form catches its own exceptions, but this decoding happens after it has returned and
  // needs a handler of its own.
  try {
    return decodeJsonObject(stored.text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

StoredCatalogText KavrelBindings::crateLoadCatalogTextInWorker(const QString& databasePath, const NativeLoader& loader) {
  // Checked before the library is loaded, so a missing database costs no load.
  if (!isExistingDatabase(databasePath)) return {};
  try {
    NativeLoadResult<NativeEngineTable> load =
        loader.load<NativeEngineTable>(QStringLiteral("kavrel_engine"), &NativeEngineTable::bind);
    // Reported as unreadable, not as no catalog: without the engine nothing is known about what
    // the database keeps.
    if (!load.value)
      return StoredCatalogText{StoredCatalogText::State::unreadable, {},
                               load.failure ? load.failure->text() : QStringLiteral("the engine library does not load")};
    return loadCatalogText(*load.value, databasePath);
  } catch (const std::exception& e) {
    return StoredCatalogText{StoredCatalogText::State::unreadable, {}, QString::fromUtf8(e.what())};
  }
}

bool KavrelBindings::crateSyncCatalogInWorker(const QString& databasePath, const QByteArray& catalogJson,
                                              const NativeLoader& loader, QString* error) {
  auto fail = [error](const QString& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  // syncCatalog tests the path again; testing it here spares loading the library for a path that
  // cannot be used.
  if (!isUsableNativePath(databasePath)) return fail(QStringLiteral("not a usable path"));
  try {
    NativeLoadResult<NativeEngineTable> load =
        loader.load<NativeEngineTable>(QStringLiteral("kavrel_engine"), &NativeEngineTable::bind);
    if (!load.value) return fail(QStringLiteral("the engine library could not be loaded"));
    return syncCatalog(*load.value, databasePath, catalogJson, QStringLiteral("crateSyncCatalogIsolate"), error);
  } catch (const std::exception& e) {
    return fail(QString::fromUtf8(e.what()));
  }
}

std::optional<QVariantMap> KavrelBindings::aiSeparateStemsInWorker(const QString& inputPath, const QString& outputDir,
                                                                   const NativeLoader& loader) {
  // The input file and the output folder must both be usable, and are tested before the library is
  // loaded.
  if (!isUsableNativePath(inputPath) || !isUsableNativePath(outputDir)) return std::nullopt;
  try {
    NativeLoadResult<NativeEngineTable> load =
        loader.load<NativeEngineTable>(QStringLiteral("kavrel_engine"), &NativeEngineTable::bind);
    if (!load.value) return std::nullopt;
    const NativeEngineTable& table = *load.value;
    const QByteArray in = inputPath.toUtf8();
    const QByteArray out = outputDir.toUtf8();
    // Decoded by takeObject, so blank text or a reply that is not an object gives none, just like
    // a null reply.
    return takeObject(table.ai_separate_stems_json(in.constData(), out.constData(), 6), table.free_string);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

// `member` is a pointer to a data member that itself holds a function pointer. It names which
// export to call before any table exists, and is applied to the table this worker loads.
std::optional<QVariantMap> pathCallInWorker(const QString& path, const NativeLoader& loader,
                                            char* (*NativeEngineTable::*member)(const char*), const QString& label) {
  if (!isUsableNativePath(path)) return std::nullopt;
  try {
    NativeLoadResult<NativeEngineTable> load =
        loader.load<NativeEngineTable>(QStringLiteral("kavrel_engine"), &NativeEngineTable::bind);
    if (!load.value) return std::nullopt;
    const NativeEngineTable& table = *load.value;
    if (table.*member == nullptr) return std::nullopt;
    const QByteArray file = KavrelBindings::resolveNativeTrackUri(path).toUtf8();
    // The parentheses around the member access are needed, because a call binds tighter than `.*`.
    return takeLabelled((table.*member)(file.constData()), table.free_string, label);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<QVariantMap> KavrelBindings::extractMelodyRiffInWorker(const QString& path, const NativeLoader& loader) {
  // Names the same export and label as the calling-thread form, but on a freshly loaded table, and
  // here exceptions become none.
  return pathCallInWorker(path, loader, &NativeEngineTable::extract_melody_riff_json, QStringLiteral("extractMelodyRiff"));
}

std::optional<QVariantMap> KavrelBindings::extractVocalSlicesInWorker(const QString& path, const NativeLoader& loader) {
  return pathCallInWorker(path, loader, &NativeEngineTable::extract_vocal_slices_json, QStringLiteral("extractVocalSlices"));
}

// ---- Calls with the engine handle ---------------------------------------------------------------

QVariantMap KavrelBindings::captureScratchDeck(int deck) const {
  void* engine = engineHandle();
  if (table_ == nullptr || table_->scratch_capture_deck_json == nullptr || engine == nullptr)
    return engineUnavailableMap();
  // Clamped before narrowing: deck -1 becomes 0 and deck 7 becomes 3, while a bare cast would turn
  // -1 into 255.
  const auto d = static_cast<std::uint8_t>(std::clamp(deck, 0, 3));
  return takeLabelled(table_->scratch_capture_deck_json(engine, d), table_->free_string,
                      QStringLiteral("captureScratchDeck"))
      .value_or(engineUnavailableMap());
}

std::optional<QVariantMap> KavrelBindings::exportMasterRingWav(const QString& path) const {
  // The path is tested before the engine, so none means an unusable path or a null reply, while a
  // missing engine or export gives the unavailable map.
  if (!isUsableNativePath(path)) return std::nullopt;
  void* engine = engineHandle();
  if (table_ == nullptr || table_->export_master_ring_wav_json == nullptr || engine == nullptr)
    return engineUnavailableMap();
  // The clamp leaves 15.0 as it is; the length is a compile-time constant and the caller cannot
  // choose it.
  constexpr double kSeconds = std::clamp(15.0, 0.5, 15.0);
  const QByteArray file = path.toUtf8();
  return takeLabelled(table_->export_master_ring_wav_json(engine, file.constData(), kSeconds), table_->free_string,
                      QStringLiteral("exportMasterRingWav"));
}

std::optional<QVariantMap> KavrelBindings::stopDryMicTakeWav(const QString& path) const {
  if (!isUsableNativePath(path)) return std::nullopt;
  void* engine = engineHandle();
  // A take cannot be stopped without a live handle, so a missing handle is answered like a missing
  // export.
  if (table_ == nullptr || table_->mic_dry_take_stop_json == nullptr || engine == nullptr) return engineUnavailableMap();
  const QByteArray file = path.toUtf8();
  return takeLabelled(table_->mic_dry_take_stop_json(engine, file.constData()), table_->free_string,
                      QStringLiteral("stopDryMicTakeWav"));
}

bool KavrelBindings::startDryMicTake() const {
  void* engine = engineHandle();
  if (table_ == nullptr || table_->mic_dry_take_start == nullptr || engine == nullptr) return false;
  // Status 0 is the engine's Ok. Any other status becomes false and the code itself is dropped, as
  // in the two audition calls below.
  return table_->mic_dry_take_start(engine) == 0;
}

bool KavrelBindings::startAuditionWavPfl(const QString& path) const {
  if (!isUsableNativePath(path)) return false;
  void* engine = engineHandle();
  if (table_ == nullptr || table_->audition_wav_pfl_start == nullptr || engine == nullptr) return false;
  // Must live until the engine call returns, since just a pointer into it is passed.
  const QByteArray file = path.toUtf8();
  return table_->audition_wav_pfl_start(engine, file.constData()) == 0;
}

bool KavrelBindings::stopAuditionWavPfl() const {
  void* engine = engineHandle();
  if (table_ == nullptr || table_->audition_wav_pfl_stop == nullptr || engine == nullptr) return false;
  return table_->audition_wav_pfl_stop(engine) == 0;
}

void KavrelBindings::runAutoSet(int style, int minutes) const {
  void* engine = engineHandle();
  // Without an engine the request is dropped silently. Otherwise both values are clamped before
  // narrowing: style 9 becomes 3, and 70000 minutes become 65535, where a bare cast would wrap to
  // 4464.
  if (table_ == nullptr || engine == nullptr) return;
  (void)table_->run_auto_set(engine, static_cast<std::uint8_t>(std::clamp(style, 0, 3)),
                             static_cast<std::uint16_t>(std::clamp(minutes, 0, 0xFFFF)));
}

void KavrelBindings::stopAutoSet() const {
  void* engine = engineHandle();
  // The engine's status is discarded on purpose by the cast below, so a caller learns nothing
  // about whether a set was running.
  if (table_ == nullptr || engine == nullptr) return;
  (void)table_->stop_auto_set(engine);
}

}  // namespace kavrel::app
