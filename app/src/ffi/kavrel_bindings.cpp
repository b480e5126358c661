#include "ffi/kavrel_bindings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace kavrel::app {

std::optional<QString> nativeStatusName(int code) {
  switch (code) {
    case 0: return QStringLiteral("Ok");
    case -1: return QStringLiteral("ErrNullPtr");
    case -2: return QStringLiteral("ErrInvalidArg");
    case -3: return QStringLiteral("ErrQueueFull");
    case -4: return QStringLiteral("ErrInvalidJson");
    case -5: return QStringLiteral("ErrBackend");
    case -6: return QStringLiteral("ErrValidation");
    default: return std::nullopt;
  }
}

QString nativeStatusWorkerText(int code) {
  return nativeStatusName(code).value_or(QStringLiteral("UnknownStatus")) + QStringLiteral(" (%1)").arg(code);
}

QString nativeStatusBusText(int code) {
  return nativeStatusName(code).value_or(QStringLiteral("Err(%1)").arg(code));
}

namespace {

int clampDeck(int deck) { return std::clamp(deck, 0, 3); }

// A cue or seek position: NaN, infinite, zero or negative becomes 0.
double correctedPosition(double s) { return std::isfinite(s) && s > 0 ? s : 0.0; }

// Copies an engine text and releases it, also when copying throws.
QString takeText(const NativeEngineTable& table, char* text) {
  struct Release {
    const NativeEngineTable& t;
    char* p;
    ~Release() { t.free_string(p); }
  } release{table, text};
  return QString::fromUtf8(text);
}

// Why the engine refused a load, for the DJ. A refusal carries no text: its status and the file
// tell the likely cause.
QString refusalReason(int status, const QString& file) {
  switch (status) {
    case -2: return QStringLiteral("the engine does not accept its name");
    case -3: return QStringLiteral("the engine's track loader is busy or stopped");
    case -5:
      if (!QFileInfo(file).isFile()) return QStringLiteral("the file is not there");
      return QStringLiteral("the engine could not open or decode it");
    default: return QStringLiteral("the engine refused it (%1)").arg(nativeStatusBusText(status));
  }
}

// The loader's text without the part that names the file and the track again ("failed to decode
// `<path>` for `<id>`: "), which the notice names itself.
QString loaderReason(const QString& message, const QString& path, const QString& trackId) {
  const QString named = QStringLiteral("failed to decode `%1` for `%2`: ").arg(path, trackId);
  if (message.startsWith(named) && message.size() > named.size()) return message.mid(named.size());
  return message;
}

QString jsonString(const QString& s) {
  const QByteArray array = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString executableDir() {
  const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return exe.isEmpty() ? QCoreApplication::applicationDirPath() : QFileInfo(exe).absolutePath();
}

}  // namespace

std::shared_ptr<StartedEngine> StartedEngine::start(const NativeLoader& loader) noexcept {
  try {
    std::shared_ptr<StartedEngine> out(new StartedEngine);
    out->table_ = loader.load<NativeEngineTable>(QStringLiteral("kavrel_engine"), &NativeEngineTable::bind).value;
    if (out->table_ == nullptr) return out;
    const NativeEngineTable& t = *out->table_;
    out->handle_ = t.create(KavrelBindings::kSampleRate, KavrelBindings::kBlockFrames);
    if (out->handle_ == nullptr) return out;
    out->status_ = t.start(out->handle_);
    if (*out->status_ != 0) t.destroy(std::exchange(out->handle_, nullptr));
    return out;
  } catch (...) {
    return nullptr;
  }
}

StartedEngine::~StartedEngine() {
  if (handle_ != nullptr && table_ != nullptr) table_->destroy(handle_);
}

bool StartedEngine::sameLibraryAs(const NativeEngineTable& table) const {
  return table_ != nullptr && table_->create == table.create && table_->destroy == table.destroy;
}

KavrelBindings::KavrelBindings(KavrelBindingsOptions options) : options_(std::move(options)) {
  telemetryBuffer_ = std::make_unique<std::uint8_t[]>(kTelemetryFrameBytes);
  spectrumBuffer_ = std::make_unique<float[]>(kSpectrumBands);
  if (!options_.nativeLoader) options_.nativeLoader.emplace();
  engineLoad_ = options_.nativeLoader->load<NativeEngineTable>(QStringLiteral("kavrel_engine"), &NativeEngineTable::bind);
  table_ = engineLoad_.value;
  // The recorder's exports are bound by a load of their own: without them only recording fails.
  recordingLoad_ = options_.nativeLoader->load<NativeRecordingTable>(QStringLiteral("kavrel_engine"),
                                                                     &NativeRecordingTable::fromSymbols);
  recording_ = recordingLoad_.value;
  // The hardware library's learn calls of its single-handle family are probed once here; the
  // result is not kept, so a missing hardware library or learn export changes nothing.
  (void)options_.nativeLoader->load<bool>(QStringLiteral("kavrel_hardware"), [](NativeSymbols& symbols) {
    (void)symbols.lookup<void (*)()>("kavrel_hardware_learn_start");
    (void)symbols.lookup<void (*)()>("kavrel_hardware_learn_cancel");
    return true;
  });
}

KavrelBindings::~KavrelBindings() { dispose(); }

std::int64_t KavrelBindings::nowMs() const {
  if (options_.nowMs) return options_.nowMs();
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

bool KavrelBindings::isAvailable() const { return !disposed_ && hasEngine(); }

bool KavrelBindings::initializeSession() {
  if (disposed_) {
    startStatus_.reset();
    return false;
  }
  if (table_ != nullptr && handle_ == nullptr) {
    frameReceived_ = false;
    lastFrame_.reset();
    if (!layoutError_)
      layoutError_ = checkTelemetryLayout(kDecodedTelemetryBytes, options_.expectedTelemetryLayout,
                                          table_->telemetryLayout);
    if (layoutError_) {
      if (engineLoad_.value || engineLoad_.failure) {
        engineLoad_ = engineLoad_.withFailure(NativeLoadFailure::layoutMismatch(
            options_.expectedTelemetryLayout.toString(),
            table_->telemetryLayout ? table_->telemetryLayout->toString() : QStringLiteral("missing layout export")));
      }
      throw *layoutError_;
    }
    startStatus_.reset();
    std::shared_ptr<StartedEngine> started = std::move(options_.startedEngine);
    if (started && !options_.simulatedEngine && started->sameLibraryAs(*table_)) {
      // Created and started on a worker already: a failed start left no engine behind.
      handle_ = started->takeHandle();
      startStatus_ = started->startStatus();
      return handle_ != nullptr && startStatus_ == 0;
    }
    started.reset();
    handle_ = options_.simulatedEngine ? table_->create_simulated(kSampleRate, kBlockFrames)
                                       : table_->create(kSampleRate, kBlockFrames);
    if (handle_ != nullptr) {
      startStatus_ = table_->start(handle_);
      if (*startStatus_ != 0) {
        table_->destroy(handle_);
        handle_ = nullptr;
        return false;
      }
    }
  }
  return handle_ != nullptr && startStatus_ == 0;
}

std::optional<int> KavrelBindings::restartAudioEngineStatus() {
  if (disposed_ || table_ == nullptr || layoutError_) return std::nullopt;
  frameReceived_ = false;
  lastFrame_.reset();
  if (handle_ == nullptr) {
    initializeSession();
    return startStatus_;
  }
  const int stopped = table_->stop(handle_);
  if (stopped != 0) return stopped;
  startStatus_ = table_->start(handle_);
  return startStatus_;
}

std::optional<int> KavrelBindings::engineWatchdogState() const {
  if (disposed_ || !hasEngine() || layoutError_) return std::nullopt;
  return table_->watchdog_state(handle_);
}

std::set<EngineCap> KavrelBindings::probeCapabilities() const {
  if (table_ == nullptr) return {};
  struct Requirement {
    EngineCap cap;
    std::vector<const char*> exports;
  };
  static const Requirement kRequirements[] = {{EngineCap::core, {"kavrel_engine_poll_telemetry"}}};
  std::set<EngineCap> caps;
  for (const Requirement& r : kRequirements) {
    const bool all = !r.exports.empty() && std::all_of(r.exports.begin(), r.exports.end(), [&](const char* name) {
      return table_->library->symbol(name) != nullptr;
    });
    if (all) caps.insert(r.cap);
  }
  return caps;
}

void KavrelBindings::dispose() {
  if (disposed_) return;
  disposed_ = true;
  options_.startedEngine.reset();
  for (DeckPendingLoadSync& record : pending_) record.cancelAll();
  for (std::optional<DeckLoadFailure>& failure : loadFailures_) failure.reset();
  for (std::optional<DeckPendingLoadSync>& late : givenUp_) late.reset();
  loadCommitted_ = nullptr;
  if (handle_ != nullptr && table_ != nullptr) {
    table_->destroy(handle_);
    handle_ = nullptr;
  }
  telemetryBuffer_.reset();
  spectrumBuffer_.reset();
}

// ---- Audio devices -----------------------------------------------------------------------------

QString KavrelBindings::listAudioDevicesJson() const {
  if (!hasEngine()) return QStringLiteral("[]");
  char* text = table_->list_audio_devices_json(handle_);
  if (text == nullptr) return QStringLiteral("[]");
  return takeText(*table_, text);
}

QList<QVariantMap> KavrelBindings::listAudioDevices() const {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(listAudioDevicesJson().toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) return {};
  QJsonArray list;
  if (doc.isArray()) {
    list = doc.array();
  } else if (doc.isObject() && doc.object().value(QStringLiteral("devices")).isArray()) {
    list = doc.object().value(QStringLiteral("devices")).toArray();
  } else {
    return {};
  }
  QList<QVariantMap> devices;
  for (const QJsonValue& entry : list)
    if (entry.isObject()) devices.append(entry.toObject().toVariantMap());
  return devices;
}

int KavrelBindings::openAudioDevice(const std::optional<QString>& deviceId, int sampleRate, int bufferFrames) {
  if (handle_ == nullptr || table_ == nullptr || table_->open_audio_device_json == nullptr) return -1;
  // Keys in this order: deviceId, sampleRate, bufferFrames, shareMode.
  const QString request = QStringLiteral("{\"deviceId\":%1,\"sampleRate\":%2,\"bufferFrames\":%3,\"shareMode\":\"shared\"}")
                              .arg(deviceId ? jsonString(*deviceId) : QStringLiteral("null"))
                              .arg(sampleRate)
                              .arg(bufferFrames);
  const QByteArray utf8 = request.toUtf8();
  return table_->open_audio_device_json(handle_, utf8.constData());
}

int KavrelBindings::selectOutputDeviceStatus(const QString& name) {
  if (disposed_ || !hasEngine() || startStatus_ != 0) return -1;
  const QByteArray utf8 = name.toUtf8();
  return table_->select_output_device(handle_, utf8.constData());
}

void KavrelBindings::setAudioRouting(int mode) {
  const int clamped = std::clamp(mode, 0, 2);
  if (!hasEngine()) return;
  (void)table_->set_audio_routing(handle_, static_cast<std::uint8_t>(clamped));
}

// ---- Track loading -------------------------------------------------------------------------------

QString KavrelBindings::expectedNativeTrackId(const QString& trackId) {
  const QByteArray utf8 = trackId.toUtf8();
  if (utf8.size() <= 64) return trackId;
  const TrackIdText cut = repairTrackId(reinterpret_cast<const std::uint8_t*>(utf8.constData()), 64);
  const std::string_view view = cut.view();
  return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

QString KavrelBindings::resolveNativeTrackUri(const QString& path) {
  if (path.isEmpty()) return path;
  const QFileInfo direct(path);
  if (direct.isFile()) return direct.absoluteFilePath();
  const QString exeDir = executableDir();
  // The installed data folder, then the source tree's assets seen from a build folder.
  const QStringList bases = {
      exeDir + QStringLiteral("/../share/kavreldj/"),
      QStringLiteral("app/assets/"),
      QStringLiteral("../app/assets/"),
      QStringLiteral("../../app/assets/"),
      QStringLiteral("../../../app/assets/"),
  };
  for (const QString& base : bases) {
    const QFileInfo candidate(base + path);
    if (candidate.isFile()) return QDir::cleanPath(candidate.absoluteFilePath());
  }
  return path;
}

void KavrelBindings::loadTrack(int deck, const QString& trackId, const QString& path, double bpm, int camelotNumber,
                               int camelotMode) {
  deck = clampDeck(deck);
  const auto i = static_cast<std::size_t>(deck);
  DeckPendingLoadSync& record = pending_[i];
  if (!hasEngine()) {
    record.cancelAll();
    loadFailures_[i].reset();
    givenUp_[i].reset();
    return;
  }

  bool reportedLoaded = false;
  bool reportedPlaying = false;
  QString reportedId;
  if (lastFrame_) {
    const DeckTelemetry& d = lastFrame_->decks[i];
    reportedLoaded = d.loaded;
    reportedPlaying = d.loaded && d.playing;
    reportedId = QString::fromUtf8(d.trackId.view().data(), static_cast<qsizetype>(d.trackId.view().size()));
  }

  const QByteArray id = trackId.toUtf8();
  const QString resolved = resolveNativeTrackUri(path);
  const QByteArray file = resolved.toUtf8();
  QByteArray camelot;
  if (camelotNumber >= 1 && camelotNumber <= 12)
    camelot = QByteArray::number(camelotNumber) + (camelotMode == 1 ? "A" : "B");
  const double noGrid = std::numeric_limits<double>::quiet_NaN();
  const auto d8 = static_cast<std::uint8_t>(deck);
  int status = 0;
  if (table_->load_track_async != nullptr)
    status = table_->load_track_async(handle_, d8, id.constData(), file.constData(), bpm, camelot.constData(), noGrid);
  else if (table_->load_track_with_meta != nullptr)
    status = table_->load_track_with_meta(handle_, d8, id.constData(), file.constData(), bpm, camelot.constData(), noGrid);
  else
    status = table_->load_track(handle_, d8, id.constData(), file.constData());

  if (status != 0) {
    // Refused: the load the engine was already making for the deck goes on, unless the engine
    // says it dropped it too. An engine that cannot say refuses before it takes a request.
    if (record.pending && record.engineReports) {
      const std::optional<EngineLoadProgress> progress = engineLoadProgress(deck);
      if (progress && progress->generation != record.engineGeneration) record.cancelAll();
    }
    loadFailures_[i] = DeckLoadFailure{DeckLoadFailure::Kind::refused, trackId, resolved, refusalReason(status, resolved)};
    return;
  }
  // A new load drops the previous pending load and its held commands.
  record.cancelAll();
  loadFailures_[i].reset();
  givenUp_[i].reset();
  record.requestedTrackId = trackId;
  record.requestedPath = resolved;
  record.expectedTrackId = expectedNativeTrackId(trackId);
  record.sameTrackReload = reportedLoaded && reportedId == record.expectedTrackId;
  record.overPlaying = reportedPlaying && !record.sameTrackReload;
  record.confirmAfterSequence = 0;
  record.startedAtMs = nowMs();
  record.pending = true;
  if (const std::optional<EngineLoadProgress> progress = engineLoadProgress(deck)) {
    record.engineReports = true;
    record.engineGeneration = progress->generation;
    record.progressAtMs = record.startedAtMs;
  }
}

void KavrelBindings::setDeckLoadPoint(int deck, double positionS) {
  deck = clampDeck(deck);
  if (!std::isfinite(positionS) || positionS < 0) return;
  if (handle_ == nullptr || table_ == nullptr || table_->set_deck_load_point == nullptr) return;
  (void)table_->set_deck_load_point(handle_, static_cast<std::uint8_t>(deck), positionS);
}

std::optional<KavrelBindings::EngineLoadProgress> KavrelBindings::engineLoadProgress(int deck) const {
  if (!hasEngine() || table_->deck_load_progress == nullptr) return std::nullopt;
  NativeDeckLoadProgress r{};
  if (table_->deck_load_progress(handle_, static_cast<std::uint8_t>(clampDeck(deck)), &r) != 0) return std::nullopt;
  return EngineLoadProgress{r.state, r.generation, r.loadGeneration, r.bytesRead + r.framesDecoded, r.waitsForRead != 0,
                            r.abandonedReads};
}

QString KavrelBindings::hungReads() const {
  int total = 0;
  QStringList where;
  for (int d = 0; d < 4; ++d) {
    const std::optional<EngineLoadProgress> p = engineLoadProgress(d);
    if (!p || p->abandonedReads <= 0) continue;
    total += p->abandonedReads;
    where << QStringLiteral("%1 on Deck %2").arg(p->abandonedReads).arg(QChar(u'A' + d));
  }
  if (total == 0) return QStringLiteral("earlier reads do not return");
  return (total == 1 ? QStringLiteral("1 earlier read does not return") : QStringLiteral("%1 earlier reads do not return").arg(total)) +
         QStringLiteral(" (") + where.join(QStringLiteral(", ")) + QLatin1Char(')');
}

std::optional<QString> KavrelBindings::deckCopiedOver(int deck) {
  const auto i = static_cast<std::size_t>(clampDeck(deck));
  givenUp_[i].reset();
  DeckPendingLoadSync& record = pending_[i];
  if (!record.pending) return std::nullopt;
  // The engine's copy gave the load up; an engine that does not is asked to.
  if (hasEngine() && table_->cancel_track_load != nullptr)
    (void)table_->cancel_track_load(handle_, static_cast<std::uint8_t>(i));
  const QString calledOff = record.requestedTrackId;
  record.cancelAll();
  return calledOff;
}

void KavrelBindings::noteTrimSet(int deck, double db) {
  DeckPendingLoadSync& record = pending_[static_cast<std::size_t>(clampDeck(deck))];
  if (record.pending) record.queuedTrimDb = db;
}

void KavrelBindings::unloadDeck(int deck) {
  deck = clampDeck(deck);
  pending_[static_cast<std::size_t>(deck)].cancelAll();
  loadFailures_[static_cast<std::size_t>(deck)].reset();
  givenUp_[static_cast<std::size_t>(deck)].reset();
  if (hasEngine()) (void)table_->unload_deck(handle_, static_cast<std::uint8_t>(deck));
}

bool KavrelBindings::isDeckSwapPending(int deck) const { return pending_[static_cast<std::size_t>(clampDeck(deck))].pending; }

const DeckPendingLoadSync& KavrelBindings::pendingLoad(int deck) const {
  return pending_[static_cast<std::size_t>(clampDeck(deck))];
}

std::optional<DeckLoadFailure> KavrelBindings::takeLoadFailure(int deck) {
  if (!hasLiveTelemetry()) return std::nullopt;
  return std::exchange(loadFailures_[static_cast<std::size_t>(clampDeck(deck))], std::nullopt);
}

void KavrelBindings::giveUpPendingLoad(int deck, const QString& reason) {
  const auto i = static_cast<std::size_t>(deck);
  DeckPendingLoadSync& record = pending_[i];
  // Given up in the engine too: its read is left to its thread and what it brings is dropped.
  // Only a load the engine cannot give up (one it no longer works on, or an engine without the
  // export) may still land, and is watched for.
  int cancelled = 0;
  if (hasEngine() && table_->cancel_track_load != nullptr)
    cancelled = table_->cancel_track_load(handle_, static_cast<std::uint8_t>(deck));
  if (cancelled != 1 && !record.sameTrackReload) givenUp_[i] = record;
  failPendingLoad(deck, DeckLoadFailure::Kind::timedOut, reason);
}

void KavrelBindings::failPendingLoad(int deck, DeckLoadFailure::Kind kind, const QString& reason) {
  DeckPendingLoadSync& record = pending_[static_cast<std::size_t>(deck)];
  loadFailures_[static_cast<std::size_t>(deck)] = DeckLoadFailure{kind, record.requestedTrackId, record.requestedPath, reason};
  // The commands held for the track that never came are dropped: they are not for the one the
  // deck still holds.
  record.cancelAll();
}

KavrelBindings::LoaderReport KavrelBindings::probeLoadFailures() {
  LoaderReport report;
  const std::int64_t now = nowMs();
  if (lastFailureProbeMs_ != 0 && now - lastFailureProbeMs_ < kLoadFailureProbeMs) return report;
  lastFailureProbeMs_ = now;
  // The telemetry document names, per deck, the reason the deck's newest queued load failed, and
  // whether the engine still works on it (an engine without that key never says so).
  char* text = table_->poll_telemetry_json(handle_);
  if (text == nullptr) return report;
  report.asked = true;
  const QJsonObject document = QJsonDocument::fromJson(takeText(*table_, text).toUtf8()).object();
  const QJsonArray failures = document.value(QStringLiteral("loadFailures")).toArray();
  for (qsizetype i = 0; i < 4 && i < failures.size(); ++i)
    if (failures[i].isString()) report.failures[static_cast<std::size_t>(i)] = failures[i].toString();
  const QJsonArray loading = document.value(QStringLiteral("loadsInProgress")).toArray();
  for (qsizetype i = 0; i < 4 && i < loading.size(); ++i)
    report.inProgress[static_cast<std::size_t>(i)] = loading[i].toBool(false);
  return report;
}

std::shared_ptr<const TelemetryFrame> KavrelBindings::pollFrame() {
  frameReceived_ = false;
  if (disposed_) return nullptr;
  if (layoutError_) throw *layoutError_;
  if (!hasEngine()) return nullptr;
  if (table_->poll_telemetry(handle_, telemetryBuffer_.get()) != 0) return nullptr;
  frameReceived_ = true;
  lastFrame_ = decodeTelemetryFrame(telemetryBuffer_.get());
  const std::uint64_t seq = lastFrame_->sequence;
  std::optional<LoaderReport> loader;
  for (std::size_t i = 0; i < 4; ++i) {
    DeckPendingLoadSync& record = pending_[i];
    const DeckTelemetry& deck = lastFrame_->decks[i];
    const auto shows = [&](const QString& trackId) {
      const QByteArray expected = trackId.toUtf8();
      return deck.loaded &&
             deck.trackId.view() == std::string_view(expected.constData(), static_cast<std::size_t>(expected.size()));
    };
    if (givenUp_[i] && !record.pending && shows(givenUp_[i]->expectedTrackId)) {
      // Given up at the time-out, committed after all: the settings held for the track are its
      // own (its ratio, its sync mode), but not the PLAY, cue or seek the DJ gave a load the
      // notice said had come to nothing (the track starts at its load point).
      record = *std::exchange(givenUp_[i], std::nullopt);
      record.pending = false;
      record.startedAtMs = 0;
      record.queuedPlay.reset();
      record.queuedCueS.reset();
      record.queuedSeekS.reset();
      loadFailures_[i].reset();
      if (loadCommitted_) loadCommitted_(static_cast<int>(i), true);
      if (record.pending) continue;  // the handler started another load
      if (record.holdsCommands()) {
        replayPendingPostLoadCommands(static_cast<int>(i), record, deck.durationS);
        record.replaySequence = seq;
        record.settling = true;
      }
      continue;
    }
    if (record.pending) {
      if (record.sameTrackReload && record.confirmAfterSequence == 0) record.confirmAfterSequence = seq + 2;
      const bool confirmed =
          shows(record.expectedTrackId) && (!record.sameTrackReload || seq >= record.confirmAfterSequence);
      if (!confirmed) {
        if (!loader) loader = probeLoadFailures();
        const std::int64_t now = nowMs();
        const std::optional<EngineLoadProgress> progress =
            record.engineReports ? engineLoadProgress(static_cast<int>(i)) : std::nullopt;
        const int seconds = static_cast<int>(kPendingLoadTimeoutMs / 1000);
        if (const std::optional<QString>& message = loader->failures[i]) {
          failPendingLoad(static_cast<int>(i), DeckLoadFailure::Kind::failed,
                          loaderReason(*message, record.requestedPath, record.requestedTrackId));
        } else if (progress && progress->generation != record.engineGeneration) {
          // Something later took the deck in the engine (a copy, an unload by another caller):
          // this load never lands.
          failPendingLoad(static_cast<int>(i), DeckLoadFailure::Kind::failed,
                          QStringLiteral("the engine took a later request for the deck"));
        } else if (progress && progress->state >= 1 && progress->state <= 3) {
          // The engine works on it: the give-up counts from its last progress (what it read or
          // decoded, or a step on), so a slow drive that reads is waited for and a read that
          // does not return is not.
          if (progress->work != record.seenWork || progress->state != record.seenState) {
            record.seenWork = progress->work;
            record.seenState = progress->state;
            record.progressAtMs = now;
          }
          record.startedAtMs = now;
          if (now - record.progressAtMs > kPendingLoadTimeoutMs) {
            const QString reason =
                progress->waitsForRead
                    ? QStringLiteral("the engine waited %1 seconds for a free reader, as %2").arg(seconds).arg(hungReads())
                    : QStringLiteral("reading it made no progress for %1 seconds (the drive or share does not answer)")
                          .arg(seconds);
            giveUpPendingLoad(static_cast<int>(i), reason);
          }
        } else if (!progress && loader->asked && loader->inProgress[i]) {
          // A slow drive or a long file: the time-out counts from when the engine stops working
          // on the load.
          record.startedAtMs = now;
        } else if (record.startedAtMs >= 1 && now - record.startedAtMs > kPendingLoadTimeoutMs) {
          giveUpPendingLoad(static_cast<int>(i), QStringLiteral("the engine did not load it within %1 seconds").arg(seconds));
        }
        continue;
      }
      record.pending = false;
      record.startedAtMs = 0;
      // What the load itself does (the play count, the followers' settings for the new track)
      // goes before what the DJ set while it was pending.
      if (loadCommitted_) loadCommitted_(static_cast<int>(i), false);
      if (record.pending) continue;  // the handler started another load
      if (record.holdsCommands()) {
        replayPendingPostLoadCommands(static_cast<int>(i), record, deck.durationS);
        record.replaySequence = seq;
        record.settling = true;
      } else {
        record.resetPendingCommands();
      }
    } else if (record.settling && seq >= record.replaySequence + 2) {
      record.settling = false;
      record.resetPendingCommands();
    }
  }
  return lastFrame_;
}

void KavrelBindings::replayPendingPostLoadCommands(int deck, DeckPendingLoadSync& record, double durationS) {
  if (!hasEngine()) return;
  auto prepare = [durationS](double p) {
    if (!std::isnan(durationS) && durationS > 0) return std::clamp(p, 0.0, durationS);
    return std::max(0.0, p);
  };
  const auto d8 = static_cast<std::uint8_t>(deck);
  if (record.queuedCueS) (void)table_->cue(handle_, d8, prepare(*record.queuedCueS), false);
  if (record.queuedSyncMode) (void)table_->sync(handle_, d8, static_cast<std::int8_t>(*record.queuedSyncMode));
  if (record.queuedSeekS) {
    record.queuedSeekS = prepare(*record.queuedSeekS);
    (void)table_->seek(handle_, d8, *record.queuedSeekS);
  }
  if (record.queuedContinuousSync && table_->set_sync_mode != nullptr)
    (void)table_->set_sync_mode(handle_, d8, static_cast<std::uint8_t>(*record.queuedContinuousSync));
  if (record.queuedTempo) (void)table_->set_tempo(handle_, d8, *record.queuedTempo);
  if (record.queuedPlay) (void)table_->play_pause(handle_, d8, *record.queuedPlay);
}

std::vector<float> KavrelBindings::pollSpectrum() {
  if (disposed_ || !hasEngine() || table_->poll_spectrum == nullptr) return {};
  if (table_->poll_spectrum(handle_, spectrumBuffer_.get()) != 0) return {};
  return std::vector<float>(spectrumBuffer_.get(), spectrumBuffer_.get() + kSpectrumBands);
}

// ---- Deck transport ------------------------------------------------------------------------------

void KavrelBindings::endSettling(DeckPendingLoadSync& record) {
  if (!record.settling) return;
  record.settling = false;
  record.resetPendingCommands();
}

// Holds the command in the deck's record while its load is pending; otherwise ends a settling
// window and sends it.
template <class Hold, class Send>
void KavrelBindings::holdOrSend(int deck, Hold&& hold, Send&& send) {
  deck = clampDeck(deck);
  if (!hasEngine()) return;
  DeckPendingLoadSync& record = pending_[static_cast<std::size_t>(deck)];
  if (record.pending) {
    hold(record);
    return;
  }
  endSettling(record);
  (void)send(static_cast<std::uint8_t>(deck));
}

void KavrelBindings::playPause(int deck, bool play) {
  DeckPendingLoadSync& record = pending_[static_cast<std::size_t>(clampDeck(deck))];
  if (hasEngine() && record.pending && record.overPlaying) {
    // The room hears the deck's old track until the new one lands: the key acts on that track,
    // and the new track lands paused.
    record.queuedPlay.reset();
    (void)table_->play_pause(handle_, static_cast<std::uint8_t>(clampDeck(deck)), play);
    return;
  }
  holdOrSend(
      deck, [&](DeckPendingLoadSync& r) { r.queuedPlay = play; },
      [&](std::uint8_t d) { return table_->play_pause(handle_, d, play); });
}

void KavrelBindings::cue(int deck, double positionS) {
  const double p = correctedPosition(positionS);
  holdOrSend(
      deck,
      [&](DeckPendingLoadSync& r) {
        r.queuedCueS = p;
        r.queuedSeekS = p;
        r.queuedPlay = false;
        r.queuedSyncMode.reset();
      },
      [&](std::uint8_t d) { return table_->cue(handle_, d, p, false); });
}

void KavrelBindings::seek(int deck, double positionS) {
  const double p = correctedPosition(positionS);
  holdOrSend(
      deck,
      [&](DeckPendingLoadSync& r) {
        r.queuedSeekS = p;
        r.queuedSyncMode.reset();
      },
      [&](std::uint8_t d) { return table_->seek(handle_, d, p); });
}

// A mode above 3 is sent as 3.
void KavrelBindings::setSyncMode(int deck, int mode) {
  if (!hasEngine() || table_->set_sync_mode == nullptr) return;
  const auto m = static_cast<std::uint8_t>(std::clamp(mode, 0, 3));
  holdOrSend(
      deck, [&](DeckPendingLoadSync& r) { r.queuedContinuousSync = m; },
      [&](std::uint8_t d) { return table_->set_sync_mode(handle_, d, m); });
}

// The engine's signed 8-bit sync argument receives the low bits of the mode.
void KavrelBindings::syncDeck(int deck, int mode) {
  holdOrSend(
      deck, [&](DeckPendingLoadSync& r) { r.queuedSyncMode = mode; },
      [&](std::uint8_t d) { return table_->sync(handle_, d, static_cast<std::int8_t>(mode)); });
}

}  // namespace kavrel::app
