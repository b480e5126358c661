// The arrangement document the studio hands to the engine's timeline harmoniser and exporter,
// and the export itself: the request, the worker, progress, status texts and cancellation.
#include <QDir>
#include <QFutureWatcher>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "controller/kavrel_controller.h"
#include "copilot/studio/studio_mashup_service.h"
#include "ffi/ffi_json.h"
#include "ffi/json_value.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/ui_worker.h"
#include "library/json_fields.h"

namespace kavrel::app {

namespace {

using ordered = nlohmann::ordered_json;

using json_fields::utf8;

// Parses the text and hands back its top-level object as a map. Malformed text makes the parser
// throw, and a top level that does not convert to a map gives an empty one. QVariantMap sorts by
// key, so the written key order survives only in the JSON text.
QVariantMap variantMapOf(const QByteArray& text) {
  return jsonToVariant(nlohmann::json::parse(text.toStdString())).toMap();
}

// Counts only a real JSON boolean as true. Without the type check QVariant would also convert the
// number 1 or the string "true"; a missing key is false as well.
bool isTrue(const QVariantMap& map, const QString& key) {
  const QVariant v = map.value(key);
  return v.typeId() == QMetaType::Bool && v.toBool();
}

}  // namespace

// ---- Arrangement ----

nlohmann::ordered_json StudioMashupService::automationCurve(const MashupCanvasClip& first,
                                                            const std::vector<double>& values) {
  // A short clip still gets a curve of at least 8 seconds, so its points do not crowd together.
  const double span = std::max(first.durationS, 8.0);
  const std::size_t n = values.size();
  ordered points = ordered::array();
  for (std::size_t i = 0; i < n; ++i) {
    ordered p = ordered::object();
    // Spreads the values evenly from the clip's start to the end of the span, both included. Five
    // values on a clip at 10 s lasting 32 s land on 10, 18, 26, 34 and 42. A lone value sits on
    // the start, because n - 1 would be zero there.
    p["timeS"] = n == 1 ? first.startS : first.startS + static_cast<double>(i) / static_cast<double>(n - 1) * span;
    p["value"] = std::clamp(values[i], 0.05, 1.5);
    p["inHandleDt"] = 0.0;
    p["inHandleDv"] = 0.0;
    p["outHandleDt"] = 0.0;
    p["outHandleDv"] = 0.0;
    points.push_back(std::move(p));
  }
  ordered curve = ordered::object();
  curve["param"] = "volume";
  curve["targetTrackId"] = utf8(first.trackId);
  curve["points"] = std::move(points);
  return curve;
}

// Takes one copy of the clips and builds the whole document from it. The ordered JSON type keeps
// the keys in the order they are assigned below.
nlohmann::ordered_json StudioMashupService::arrangementDocument() {
  const std::vector<MashupCanvasClip> canvas = clips();
  ordered tracks = ordered::array();
  for (const MashupCanvasClip& c : canvas) {
    ordered gains = ordered::array();
    for (double g : c.stemGains) gains.push_back(g);
    ordered muted = ordered::array();
    for (bool m : c.stemMuted) muted.push_back(m);
    ordered fx = ordered::array();
    for (const QString& name : c.clipFx) fx.push_back(utf8(name));
    ordered t = ordered::object();
    t["trackId"] = utf8(c.trackId);
    t["title"] = utf8(c.title);
    t["artist"] = utf8(c.artist);
    t["filePath"] = utf8(c.filePath);
    t["bpm"] = c.bpm;
    t["camelotKey"] = utf8(c.camelotKey);
    t["energy"] = c.energy;
    t["startS"] = c.startS;
    t["trimInS"] = c.trimInS;
    t["durationS"] = c.durationS;
    // Puts the mix-out point 12 seconds before the clip's end but no earlier than 8 seconds in: a
    // 60 s clip gives 48, a 15 s clip gives 8 instead of 3.
    t["mixOutOffsetS"] = std::max(c.durationS - 12.0, 8.0);
    t["mixInOffsetS"] = 0.0;
    t["laneIndex"] = c.laneIndex;
    t["bpmChangePct"] = c.bpmChangePct;
    t["keyShiftSemitones"] = c.keyShiftSemitones;
    t["stemExpanded"] = c.stemExpanded;
    t["stemGains"] = std::move(gains);
    t["stemMuted"] = std::move(muted);
    t["clipFx"] = std::move(fx);
    t["loopEnabled"] = c.loopEnabled;
    tracks.push_back(std::move(t));
  }
  ordered automation = ordered::array();
  const std::vector<double>& values = controller_.state().bezierPoints;
  // The volume points belong to the first clip alone, so there is at most one curve. Both checks
  // are needed: front() on an empty canvas is undefined, and no values would give a curve without
  // points.
  if (!values.empty() && !canvas.empty()) automation.push_back(automationCurve(canvas.front(), values));
  ordered doc = ordered::object();
  doc["projectName"] = utf8(projectName_);
  doc["masterBpm"] = masterBpm_;
  doc["mashupMode"] = projectMode_ == StudioProjectMode::mashupCanvas;
  doc["masterKey"] = utf8(masterKey_);
  doc["tracks"] = std::move(tracks);
  doc["transitions"] = ordered::array();
  doc["automation"] = std::move(automation);
  doc["sampleClips"] = ordered::array();
  return doc;
}

QByteArray StudioMashupService::arrangementJson() { return QByteArray::fromStdString(arrangementDocument().dump()); }

// Goes through the JSON text and back, so a caller sees the same values that the text form
// carries.
QVariantMap StudioMashupService::buildArrangementPayload() { return variantMapOf(arrangementJson()); }

// ---- Export ----

QString StudioMashupService::exportsFolder() { return dataFolderPath() + QStringLiteral("/exports"); }

// Embeds the arrangement as it stands at the moment of the call. The sample rate is fixed here,
// while bit depth, picture size and frame rate come from the spec.
QByteArray StudioMashupService::exportRequestJson(const StudioExportSpec& spec, const QString& outputPath) {
  ordered r = ordered::object();
  r["format"] = utf8(widgets::studioExportFormat(spec));
  r["outputPath"] = utf8(outputPath);
  r["arrangement"] = arrangementDocument();
  r["sampleRate"] = 44100;
  r["bitDepth"] = spec.bitDepth;
  r["width"] = spec.width;
  r["height"] = spec.height;
  r["fps"] = spec.fps;
  r["cueMode"] = utf8(spec.cueMode);
  r["addFileNumbers"] = spec.addFileNumbers;
  r["includeTrackEdits"] = spec.includeTrackEdits;
  r["audioFormat"] = utf8(spec.audioFormat.toLower());
  return QByteArray::fromStdString(r.dump());
}

// Opens the club USB manager at once for that target, without touching the export state. Other
// targets end in finishExport by one of three ways: the folder cannot be created, there is no
// engine, or the queued render answers. The returned future is finished there and nowhere else.
QFuture<QVariantMap> StudioMashupService::exportArrangement(const StudioExportSpec& spec) {
  if (spec.target == StudioExportTarget::clubUsb) {
    controller_.openClubUsbManager();
    return completedUiResult<QVariantMap>({{QStringLiteral("ok"), true}, {QStringLiteral("format"), QStringLiteral("club_usb")}});
  }
  // QPromise can only be moved, but the callbacks below are copied into std::function and each
  // needs it, so they share one through a pointer.
  auto promise = std::make_shared<QPromise<QVariantMap>>();
  QFuture<QVariantMap> future = promise->future();
  promise->start();
  const QString label = studioExportTargetLabel(spec.target);
  // Every export gets its own flag, and the member points at the newest one. Starting another
  // export therefore cannot clear the cancellation of an earlier one that is still waiting or
  // rendering.
  auto cancelled = std::make_shared<bool>(false);
  currentExportCancelled_ = cancelled;
  isExporting_ = true;
  exportCancelled_ = false;
  exportProgress_ = 0.12;
  exportSpeedFactor_ = 0;
  exportStatus_ = QStringLiteral("Preparing ") + label + QStringLiteral(" export...");
  emit changed();

  const QString folder = exportsFolder();
  const QString format = widgets::studioExportFormat(spec);
  const QString outputPath = folder + QLatin1Char('/') + widgets::studioExportFileName(projectName_, widgets::studioExportExtension(spec));
  if (!QDir().mkpath(folder)) {
    // Nothing can be written: the export fails as the engine's failures do, naming the folder.
    const QVariantMap failure{{QStringLiteral("ok"), false},
                              {QStringLiteral("error"), QStringLiteral("cannot create the exports folder ") + folder}};
    // Runs on the next turn of the event loop, so the caller holds the future before it finishes.
    // The captures are copies because the locals are gone by then.
    QTimer::singleShot(0, this, [=, this] { finishExport(spec, outputPath, format, cancelled, failure, promise); });
    return future;
  }
  // The request is built before the export joins the queue, so canvas edits made while it waits do
  // not change what is rendered.
  const QByteArray request = exportRequestJson(spec, outputPath);
  // Progress moves in set steps and is not measured: 0.12 while preparing, 0.45 while rendering,
  // then 1 or 0 at the end.
  exportProgress_ = 0.45;
  exportStatus_ = QStringLiteral("Rendering ") + label + QStringLiteral("...");
  emit changed();

  if (controller_.bindings().engineTable() == nullptr) {
    // No engine: no answer, delivered on the next turn of the event loop like an engine's.
    QTimer::singleShot(0, this, [=, this] { finishExport(spec, outputPath, format, cancelled, std::nullopt, promise); });
    return future;
  }
  // An export that starts while another renders waits for it: two renders of one project would
  // write the same file at once.
  waitingEngineExports_.push_back([this, spec, outputPath, format, cancelled, request, promise] {
    if (*cancelled) {
      // Cancelled while it waited: nothing to render.
      finishExport(spec, outputPath, format, cancelled, std::nullopt, promise);
      // The running flag was not set on this path, so no finished signal will follow. Without this
      // call the exports behind this one would stay in the queue.
      startNextEngineExport();
      return;
    }
    engineExportRunning_ = true;
    auto* watcher = new QFutureWatcher<std::optional<QVariantMap>>(this);
    // The signal is connected before setFuture, so a future that is already finished cannot slip
    // by unnoticed.
    connect(watcher, &QFutureWatcherBase::finished, this, [=, this] {
      std::optional<QVariantMap> reply;
      try {
        // result() rethrows an exception stored in the future. Catching it leaves the reply empty,
        // which finishExport reports as an unavailable engine.
        reply = watcher->result();
      } catch (const std::exception&) {
      }
      // Deleted later, since this code runs inside the watcher's own signal.
      watcher->deleteLater();
      // Cleared before finishExport, whose changed() signal or finished promise may lead a
      // listener to start a new export. If that happens, the call after it finds the flag set
      // again and returns.
      engineExportRunning_ = false;
      finishExport(spec, outputPath, format, cancelled, reply, promise);
      startNextEngineExport();
    });
    watcher->setFuture(controller_.bindings().exportTimelineJsonTextAsync(request));
  });
  startNextEngineExport();
  return future;
}

// Lets one engine render run at a time, in the order the exports were started. It is called both
// when an export is queued and when one ends.
void StudioMashupService::startNextEngineExport() {
  if (engineExportRunning_ || waitingEngineExports_.empty()) return;
  // The job is taken off the queue before it runs, because a cancelled job calls this function
  // again from inside next() and must not find itself at the front.
  std::function<void()> next = std::move(waitingEngineExports_.front());
  waitingEngineExports_.pop_front();
  next();
}

void StudioMashupService::finishExport(const StudioExportSpec& spec, const QString& outputPath, const QString& format,
                                       const std::shared_ptr<bool>& cancelled, std::optional<QVariantMap> reply,
                                       const std::shared_ptr<QPromise<QVariantMap>>& promise) {
  // A cancelled export only answers its promise. cancelExport has already set the status, and a
  // newer export may own the shared fields by now.
  if (*cancelled) {
    promise->addResult(QVariantMap{{QStringLiteral("ok"), false}, {QStringLiteral("cancelled"), true}});
    promise->finish();
    return;
  }
  // An empty reply stands for no answer from the engine and is turned into an ordinary failure, so
  // the code below has one form to read.
  const QVariantMap answer =
      reply.value_or(QVariantMap{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("native_engine_unavailable")}});
  const QVariant report = answer.value(QStringLiteral("report"));
  const QVariant speed = report.typeId() == QMetaType::QVariantMap
                             ? report.toMap().value(QStringLiteral("realtimeSpeedFactor"))
                             : QVariant();
  // A missing report, or a speed that is not a number, leaves the factor at 0.
  exportSpeedFactor_ = isNumberVariant(speed) ? speed.toDouble() : 0;
  const bool ok = isTrue(answer, QStringLiteral("ok"));
  exportProgress_ = ok ? 1.0 : 0.0;
  isExporting_ = false;
  if (ok) {
    const QString written = answer.value(QStringLiteral("outputPath")).toString();
    // The path named in the engine's answer wins over the one asked for. On success the member is
    // set on either branch, which the dereference in the fallback text relies on.
    lastOutputPath_ = answer.contains(QStringLiteral("outputPath")) ? written : outputPath;
  } else {
    lastOutputPath_.reset();
  }
  const QString label = studioExportTargetLabel(spec.target);
  if (ok && isTrue(answer, QStringLiteral("fallbackUsed"))) {
    const QString used = answer.value(QStringLiteral("format")).toString();
    exportStatus_ = QStringLiteral("FFmpeg unavailable — exported ") + (used.isEmpty() ? format : used).toUpper() +
                    QStringLiteral(" fallback → ") + *lastOutputPath_;
  } else if (ok) {
    exportStatus_ = QStringLiteral("Exported ") + label + QStringLiteral(" (") + QString::number(exportSpeedFactor_, 'f', 1) +
                    QStringLiteral("× speed)");
  } else {
    const QString error = answer.value(QStringLiteral("error")).toString();
    exportStatus_ = QStringLiteral("Export failed: ") + (error.isEmpty() ? QStringLiteral("unknown") : error);
  }
  // The fields are final before the signal and the promise go out, so both listeners and whoever
  // awaits the future read the finished state.
  emit changed();
  promise->addResult(answer);
  promise->finish();
}

// Marks the newest export as cancelled and updates the display at once. It sends nothing to the
// engine: a running render goes on, its answer is dropped, and the future finishes only when that
// answer arrives.
void StudioMashupService::cancelExport() {
  if (!isExporting_) return;
  exportCancelled_ = true;
  if (currentExportCancelled_) *currentExportCancelled_ = true;
  exportStatus_ = QStringLiteral("Export cancelled");
  isExporting_ = false;
  emit changed();
}

}  // namespace kavrel::app
