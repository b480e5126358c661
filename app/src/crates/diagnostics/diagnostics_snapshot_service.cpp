/*
 * Watches deck playback speed, keeps a short decision log, writes diagnostic snapshots and tracks
 * interrupted recordings. One service hangs on the controller as a child and is reached through
 * of(). Speed samples can set alert_, which goes into the log and into the next snapshot together
 * with mixer, deck and library state. The pending recordings are fetched once, then shrink as they
 * are finalized or dismissed. Methods that change what is shown emit changed() after their state
 * is updated.
 */
#include "crates/diagnostics/diagnostics_snapshot_service.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "crates/tools/library_tools_folders.h"
#include "ffi/kavrel_bindings.h"
#include "library/catalog/track_metadata_store.h"
#include "state/stores/durable_file.h"
#include "state/mixer_controller.h"
#include "performance/pro_dj_decks.h"

namespace kavrel::app {

namespace {

// Used both as the object name and as the key of() searches by, so the two cannot drift apart.
constexpr const char* kDiagnosticsAttachment = "diagnosticsSnapshotService";

// Goes through JSON text to get from Qt's types to the other library's. Qt's object sorts its
// keys, so these nested parts come out alphabetically rather than in insertion order.
nlohmann::ordered_json toJson(const QVariantMap& map) {
  const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
  return nlohmann::ordered_json::parse(text.constData(), text.constData() + text.size());
}

// JSON has no NaN or infinity, so such a value becomes an explicit null.
nlohmann::ordered_json finiteOrNull(double v) { return std::isfinite(v) ? nlohmann::ordered_json(v) : nullptr; }

// Accepts nothing but a real boolean: a missing key, the number 1 or the text "true" all count as
// false.
bool isTrue(const QVariantMap& reply, const char* key) {
  const QVariant v = reply.value(QLatin1String(key));
  return v.typeId() == QMetaType::Bool && v.toBool();
}

// The running system, as the snapshot reports it.
const char* platformName() {
#if defined(Q_OS_MACOS)
  return "macos";
#elif defined(Q_OS_LINUX)
  return "linux";
#elif defined(Q_OS_WIN)
  return "windows";
#else
  return "unknown";
#endif
}

}  // namespace

// ---- Records ----

QVariantMap SpeedwatchAlert::toJson() const {
  return {{QStringLiteral("deck"), deckLetter(deck)},
          {QStringLiteral("measuredRatio"), measuredRatio},
          {QStringLiteral("expectedRatio"), expectedRatio},
          {QStringLiteral("driftPct"), driftPct},
          {QStringLiteral("isDoubleSpeed"), isDoubleSpeed},
          {QStringLiteral("detectedAtEpochMs"), qint64(detectedAtEpochMs)}};
}

QString SpeedwatchAlert::message() const {
  if (isDoubleSpeed)
    return QStringLiteral("Double/half-speed clock mismatch on Deck %1 (%2x vs %3x)")
        .arg(deckLetter(deck))
        .arg(measuredRatio, 0, 'f', 2)
        .arg(expectedRatio, 0, 'f', 2);
  return QStringLiteral("Clock drift %1% on Deck %2").arg(driftPct, 0, 'f', 1).arg(deckLetter(deck));
}

// Reads a reply entry that may use several key names. The first key present with a non-null value
// wins, even if its text is blank; checkRecoverableRecordings then drops an entry without a marker
// path.
RecoverableRecordingEntry RecoverableRecordingEntry::fromJson(const QVariantMap& o) {
  RecoverableRecordingEntry e;
  for (const char* key : {"markerPath", "marker", "path"}) {
    if (o.contains(QLatin1String(key)) && !o.value(QLatin1String(key)).isNull()) {
      e.markerPath = o.value(QLatin1String(key)).toString().trimmed();
      break;
    }
  }
  // Falls back to the marker path, so this has to follow the loop that sets it.
  e.audioPath = e.markerPath;
  for (const char* key : {"audioPath", "outputPath"}) {
    if (o.contains(QLatin1String(key)) && !o.value(QLatin1String(key)).isNull()) {
      e.audioPath = o.value(QLatin1String(key)).toString();
      break;
    }
  }
  if (const QVariant f = o.value(QStringLiteral("format")); !f.isNull() && f.isValid()) e.format = f.toString().toUpper();
  if (o.contains(QStringLiteral("durationS"))) {
    e.durationS = o.value(QStringLiteral("durationS")).toDouble();
  } else {
    // Without a stored duration it is worked out from frames: 441000 at a rate of 44100 gives 10
    // seconds. Missing numbers read as 0 and leave the default, which also avoids dividing by
    // zero.
    const double rate = o.value(QStringLiteral("sampleRate")).toDouble();
    const double frames = o.value(QStringLiteral("playableFrames")).toDouble();
    if (rate > 0 && frames > 0) e.durationS = frames / rate;
  }
  e.bytesWritten = o.contains(QStringLiteral("bytesWritten")) ? o.value(QStringLiteral("bytesWritten")).toLongLong()
                                                               : o.value(QStringLiteral("bytes")).toLongLong();
  return e;
}

// ---- The service ----

DiagnosticsSnapshotService& DiagnosticsSnapshotService::of(KavrelController& controller) {
  // Looks among direct children only and creates the service on first use. The controller owns it
  // and deletes it with itself.
  if (auto* existing = controller.findChild<DiagnosticsSnapshotService*>(QLatin1String(kDiagnosticsAttachment),
                                                                         Qt::FindDirectChildrenOnly))
    return *existing;
  return *new DiagnosticsSnapshotService(controller);
}

DiagnosticsSnapshotService::DiagnosticsSnapshotService(KavrelController& controller)
    : QObject(nullptr), controller_(controller) {
  // Elapsed time comes from a steady clock, so a change of the system time cannot look like drift.
  // The wall clock below serves the timestamps.
  monotonicMs = [] {
    using namespace std::chrono;
    return std::int64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  };
  epochMs = [] { return std::int64_t(QDateTime::currentMSecsSinceEpoch()); };
  setObjectName(QLatin1String(kDiagnosticsAttachment));
  // Comes last because setting the parent notifies the controller at once, and by then the name
  // and both clocks are in place.
  setParent(&controller);
}

std::optional<SpeedwatchAlert> DiagnosticsSnapshotService::samplePlaybackRate(KavrelDeckId deck, bool playing,
                                                                             double expectedRatio, double playheadS) {
  const std::size_t i = slot(deck);
  // A stopped deck or unusable input starts the measurement over. An alert already showing stays
  // until the deck is measured at the right speed again.
  if (!playing || !std::isfinite(expectedRatio) || !std::isfinite(playheadS) || expectedRatio <= 0.1) {
    refPlayheadS_[i].reset();
    refMs_[i].reset();
    strikes_[i] = 0;
    return std::nullopt;
  }
  const std::int64_t now = monotonicMs();
  if (!refMs_[i]) {
    refMs_[i] = now;
    refPlayheadS_[i] = playheadS;
    return std::nullopt;
  }
  const double elapsed = double(now - *refMs_[i]) / 1000.0;
  // The reference is kept until it is a quarter second old (the frame step samples every 33 ms)
  // and renewed once it is older than five seconds (a gap in sampling).
  if (elapsed < 0.25) return std::nullopt;
  // Must be computed before the reference is overwritten below.
  const double advance = playheadS - *refPlayheadS_[i];
  refMs_[i] = now;
  refPlayheadS_[i] = playheadS;
  if (elapsed > 5.0) return std::nullopt;
  // A step backwards or a very large one is taken as a jump and not as a clock fault. At ratio 1
  // over 0.3 seconds the limit is 1.05 seconds of advance.
  if (advance <= 0 || advance > elapsed * expectedRatio * 3.5) {
    strikes_[i] = 0;
    return std::nullopt;
  }
  const double measured = advance / elapsed;
  // Moving 0.26 seconds in 0.25 at an expected ratio of 1.0 measures 1.04, a drift of 4 %.
  const double drift = std::abs((measured - expectedRatio) / expectedRatio) * 100.0;
  if (drift <= 1.5) {
    strikes_[i] = 0;
    // The decks share one alert, so a healthy deck must not clear another deck's.
    if (alert_ && alert_->deck == deck) {
      alert_.reset();
      emit changed();
    }
    return std::nullopt;
  }
  // One bad window may be a hiccup, so two are needed without a good one or a jump between them.
  // The count is not reset by the alert, so further bad windows each log again.
  if (++strikes_[i] < 2) return std::nullopt;
  const double ratio = measured / expectedRatio;
  // Counts a ratio between 1.75 and 2.25 or between 0.35 and 0.65 as a double or half speed
  // mismatch; other drift gets the plain message.
  const bool doubleSpeed = std::abs(ratio - 2.0) < 0.25 || std::abs(ratio - 0.5) < 0.15;
  SpeedwatchAlert alert{deck, measured, expectedRatio, drift, doubleSpeed, epochMs()};
  alert_ = alert;
  recordDecision(QStringLiteral("speedwatch"), alert.message(), alert.toJson());
  emit changed();
  return alert;
}

void DiagnosticsSnapshotService::recordDecision(const QString& category, const QString& message,
                                                std::optional<QVariantMap> detail) {
  // The log is bounded and drops its oldest entries first. Emitting changed() is left to the
  // caller.
  log_.push_back({epochMs(), category, message, std::move(detail)});
  while (log_.size() > std::size_t(kDecisionLogSize)) log_.pop_front();
}

// Writes one JSON file, plus a WAV of the master ring when the engine can supply it. An exception
// on the way ends in an empty result, and lastSnapshotPath_ moves on only after the write has
// returned.
std::optional<QString> DiagnosticsSnapshotService::captureSnapshot() {
  try {
    const QString folder = libraryToolsExportFolder(QStringLiteral("diagnostics"));
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(epochMs(), QTimeZone::utc());
    const QString captured = now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
    QString stamp = captured;
    // Colons are not allowed in Windows file names, so a time such as 12:30:05.250 becomes
    // 12-30-05-250.
    stamp.replace(QLatin1Char(':'), QLatin1Char('-')).replace(QLatin1Char('.'), QLatin1Char('-'));
    const QString snapshotPath = folder + QStringLiteral("/snapshot-") + stamp + QStringLiteral(".json");
    std::optional<QString> ringPath = folder + QStringLiteral("/master-ring-15s-") + stamp + QStringLiteral(".wav");
    std::optional<double> ringDuration;
    const std::optional<QVariantMap> ring = controller_.bindings().exportMasterRingWav(*ringPath);
    // Needs both a positive reply and the file on disk. Otherwise the path is dropped and the
    // snapshot goes on with null in its place.
    if (ring && isTrue(*ring, "ok") && QFileInfo::exists(*ringPath)) {
      if (ring->contains(QStringLiteral("durationS"))) ringDuration = ring->value(QStringLiteral("durationS")).toDouble();
    } else {
      ringPath.reset();
    }

    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["schema"] = "kavrel-diagnostics-snapshot/1";
    doc["redacted"] = false;
    doc["capturedAtUtc"] = captured.toStdString();
    doc["platform"] = platformName();
    doc["engineAvailable"] = controller_.bindings().isAvailable();
    doc["assistanceMode"] = assistanceModeLabel(controller_.assistanceMode()).toStdString();
    doc["speedwatchAlert"] = alert_ ? toJson(alert_->toJson()) : nlohmann::ordered_json(nullptr);
    doc["masterRingWavPath"] = ringPath ? nlohmann::ordered_json(ringPath->toStdString()) : nullptr;
    if (ringDuration) doc["masterRingDurationS"] = finiteOrNull(*ringDuration);
    // Stays 0 until checkRecoverableRecordings has run, as this does not look for recordings
    // itself.
    doc["pendingRecoveriesCount"] = pending_.size();
    const ControllerCatalog& catalog = controller_.catalog();
    nlohmann::ordered_json watched = nlohmann::ordered_json::array();
    for (const QString& f : catalog.watchedFolders()) watched.push_back(f.toStdString());
    doc["library"] = {{"totalEntries", catalog.crateTracks().size()},
                      {"playlists", catalog.savedPlaylists().size()},
                      {"watchedFolders", std::move(watched)},
                      {"unreadableCount", catalog.metadata().unreadableTrackErrors().size()}};
    doc["mixer"] = {{"crossfader", finiteOrNull(controller_.mixer().requestedCrossfader().position)},
                    {"autoDjOn", controller_.state().autoDjOn}};
    nlohmann::ordered_json decks = nlohmann::ordered_json::array();
    for (KavrelDeckId id : pro_dj::kDecks) {
      const KavrelDeckState& d = controller_.deck(id);
      const MixerChannelState& channel = controller_.mixer().requested(id);
      // Tempo and key shift are given as heard: 120 BPM at ratio 1.05 is written as 126, and 200
      // cents as 2 semitones.
      decks.push_back({{"id", deckLetter(id).toStdString()},
                       {"isLoaded", d.isLoaded},
                       {"isPlaying", d.isPlaying},
                       {"title", d.track ? d.track->title.toStdString() : std::string()},
                       {"bpm", finiteOrNull(d.bpm * d.tempoRatio)},
                       {"key", d.keyText.toStdString()},
                       {"keyShiftSemitones", finiteOrNull(d.keyShiftCents / 100.0)},
                       {"playheadS", finiteOrNull(d.positionS)},
                       {"durationS", finiteOrNull(d.durationS)},
                       {"loopActive", d.loop.active},
                       {"loopBeats", finiteOrNull(d.loop.lengthBeats)},
                       {"fader", finiteOrNull(channel.fader)},
                       {"eqLowDb", finiteOrNull(channel.eqLowDb)}});
    }
    doc["decks"] = std::move(decks);
    nlohmann::ordered_json log = nlohmann::ordered_json::array();
    for (const DecisionLogEntry& e : log_) {
      nlohmann::ordered_json entry{{"tsMs", e.tsMs}, {"category", e.category.toStdString()}, {"message", e.message.toStdString()}};
      if (e.detail) entry["detail"] = toJson(*e.detail);
      log.push_back(std::move(entry));
    }
    doc["decisionLog"] = std::move(log);
    // Invalid UTF-8 in a title or path is replaced; the default handler would throw and lose the
    // whole snapshot.
    const std::string text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    writeStoreFile(snapshotPath, QByteArray(text.data(), qsizetype(text.size())));
    lastSnapshotPath_ = snapshotPath;
    // Logged after the document is complete, so this entry first appears in the next snapshot.
    recordDecision(QStringLiteral("diagnostics"), QStringLiteral("Exported diagnostics snapshot to ") + snapshotPath);
    emit changed();
    return snapshotPath;
  } catch (...) {
    return std::nullopt;
  }
}

QString DiagnosticsSnapshotService::recordingsFolder() {
  QString home = qEnvironmentVariable("HOME");
  if (home.isEmpty()) home = qEnvironmentVariable("USERPROFILE");
  return home + QStringLiteral("/.kavreldj/recordings");
}

// Asks the engine once per service. Later calls return what is still pending, without entries
// finalized or dismissed since.
std::vector<RecoverableRecordingEntry> DiagnosticsSnapshotService::checkRecoverableRecordings() {
  if (recoveryChecked_) return pending_;
  // Set before the request, so an empty or unusable reply is not asked for again either.
  recoveryChecked_ = true;
  const QVariantMap reply = controller_.bindings().recoverableRecordings(recordingsFolder());
  pending_.clear();
  const QVariant list = reply.value(QStringLiteral("recordings"));
  if (list.typeId() == QMetaType::QVariantList) {
    for (const QVariant& item : list.toList()) {
      if (item.typeId() != QMetaType::QVariantMap) continue;
      RecoverableRecordingEntry e = RecoverableRecordingEntry::fromJson(item.toMap());
      // The marker path identifies an entry when it is finalized or dismissed, so one without it
      // could not be acted on.
      if (!e.markerPath.isEmpty()) pending_.push_back(std::move(e));
    }
  }
  if (!pending_.empty()) {
    showRecoveryDialog_ = true;
    recordDecision(QStringLiteral("recording_recovery"),
                   QStringLiteral("Detected %1 interrupted recording(s)").arg(pending_.size()));
    emit changed();
  }
  return pending_;
}

void DiagnosticsSnapshotService::removePending(const QString& markerPath) {
  std::erase_if(pending_, [&](const RecoverableRecordingEntry& e) { return e.markerPath == markerPath; });
  // The dialog closes with its last entry; the callers emit changed() afterwards.
  if (pending_.empty()) showRecoveryDialog_ = false;
}

// Removes the entry only when the engine confirms. After a failure it stays pending and can be
// tried again, and the caller gets the engine's reply unchanged.
QVariantMap DiagnosticsSnapshotService::finalizeRecovery(const QString& markerPath) {
  const QVariantMap reply = controller_.bindings().finalizeRecoverableRecording(markerPath);
  if (isTrue(reply, "ok")) {
    removePending(markerPath);
    recordDecision(QStringLiteral("recording_recovery"), QStringLiteral("Finalized recording ") + markerPath);
  } else {
    const QString error = reply.value(QStringLiteral("error")).toString();
    // Both values go into one arg call, so a "%2" inside the path is not taken for a placeholder.
    recordDecision(QStringLiteral("recording_recovery_failed"),
                   QStringLiteral("Finalize failed for %1: %2").arg(markerPath, error.isEmpty() ? QStringLiteral("native_error") : error));
  }
  emit changed();
  return reply;
}

// Follows the same rule as finalizing: a refusal is logged and leaves the entry pending.
bool DiagnosticsSnapshotService::dismissRecovery(const QString& markerPath) {
  const bool ok = controller_.bindings().dismissRecoverableRecording(markerPath);
  if (ok) {
    removePending(markerPath);
    recordDecision(QStringLiteral("recording_recovery"), QStringLiteral("Dismissed recording ") + markerPath);
  } else {
    recordDecision(QStringLiteral("recording_recovery_failed"), QStringLiteral("Dismiss failed for ") + markerPath);
  }
  emit changed();
  return ok;
}

void DiagnosticsSnapshotService::closeRecoveryDialog() {
  // Returning early spares listeners a signal when nothing changes. Closing keeps pending_, so the
  // recordings can still be handled later.
  if (!showRecoveryDialog_) return;
  showRecoveryDialog_ = false;
  emit changed();
}

}  // namespace kavrel::app
