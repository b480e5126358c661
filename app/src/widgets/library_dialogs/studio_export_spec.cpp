#include "widgets/library_dialogs/studio_export_spec.h"

#include <QDir>
#include <QFutureWatcher>
#include <QObject>
#include <QRegularExpression>
#include <QVariantMap>

#include "controller/kavrel_controller.h"
#include "ffi/kavrel_bindings.h"

namespace kavrel::widgets {

namespace {

struct TargetRow {
  StudioExportTarget target;
  const char* name;
  const char* label;
  const char* section;
  const char* format;
  const char* extension;
};

// Format and extension of the written file; the audio target takes its own from the request.
constexpr TargetRow kRows[] = {
    {StudioExportTarget::audio, "audio", "Audio", "Record", "wav", "wav"},
    {StudioExportTarget::video, "video", "Video (MP4)", "Record", "mp4", "mp4"},
    {StudioExportTarget::playlist, "playlist", "Playlist (.m3u8)", "DJ Set", "playlist", "m3u8"},
    {StudioExportTarget::rekordbox, "rekordbox", "rekordbox", "DJ Set", "rekordbox_xml", "xml"},
    {StudioExportTarget::serato, "serato", "Serato", "DJ Set", "serato_crate", "crate"},
    {StudioExportTarget::clubUsb, "clubUsb", "Club USB (CDJ/Denon)", "DJ Set", "club_usb", ""},
    {StudioExportTarget::mixcloud, "mixcloud", "Mixcloud Tracklist", "Publish", "mixcloud", "txt"},
    {StudioExportTarget::ableton, "ableton", "Ableton Live (.als)", "DAW", "ableton_als", "als"},
    {StudioExportTarget::backup, "backup", "Project Backup", "Archive", "project_backup", "kavrelproj.json"},
};

const TargetRow& rowOf(StudioExportTarget target) {
  for (const TargetRow& row : kRows)
    if (row.target == target) return row;
  return kRows[0];
}

constexpr const char* kAttachmentName = "studioExportDefaultPort";

// The controller's export state until the studio service takes it over.
class DefaultStudioExportPort final : public QObject, public StudioExportPort {
  Q_OBJECT
 public:
  explicit DefaultStudioExportPort(app::KavrelController& controller) : controller_(controller) {
    setObjectName(QLatin1String(kAttachmentName));
    setParent(&controller);
  }

  app::Listenable changes() override { return app::Listenable::of(this, &DefaultStudioExportPort::changed); }
  QString projectName() const override { return QStringLiteral("Mega Mashup Final"); }
  double masterBpm() const override { return 126.0; }
  QString masterKey() const override { return QStringLiteral("4A"); }
  int clipCount() const override { return 0; }
  bool isExporting() const override { return exporting_; }
  double exportProgress() const override { return progress_; }
  QString exportStatus() const override { return status_; }
  std::optional<QString> lastExportPath() const override { return lastPath_; }

  void runExport(const StudioExportSpec& spec) override {
    if (spec.target == StudioExportTarget::clubUsb) {
      controller_.openClubUsbManager();
      return;
    }
    const TargetRow& row = rowOf(spec.target);
    const QString label = QLatin1String(row.label);
    QString format = QLatin1String(row.format);
    QString extension = QLatin1String(row.extension);
    if (spec.target == StudioExportTarget::audio) {
      format = spec.audioFormat.toLower();
      extension = format == QLatin1String("mp3") || format == QLatin1String("flac") ? format : QStringLiteral("wav");
    }
    const std::uint64_t run = ++run_;
    exporting_ = true;
    cancelled_ = false;
    progress_ = 0.12;
    status_ = QStringLiteral("Preparing ") + label + QStringLiteral(" export...");
    emit changed();

    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) home = QDir::tempPath();
    const QString folder = home + QStringLiteral("/.kavreldj/exports");
    QDir().mkpath(folder);
    const QString outputPath = folder + u'/' + studioExportFileName(projectName(), extension);
    const QVariantMap request{{QStringLiteral("format"), format},
                              {QStringLiteral("outputPath"), outputPath},
                              {QStringLiteral("arrangement"), QVariantMap{{QStringLiteral("projectName"), projectName()},
                                                                          {QStringLiteral("masterBpm"), masterBpm()},
                                                                          {QStringLiteral("masterKey"), masterKey()},
                                                                          {QStringLiteral("clips"), QVariantList{}}}},
                              {QStringLiteral("sampleRate"), 44100},
                              {QStringLiteral("bitDepth"), spec.bitDepth},
                              {QStringLiteral("width"), spec.width},
                              {QStringLiteral("height"), spec.height},
                              {QStringLiteral("fps"), spec.fps},
                              {QStringLiteral("cueMode"), spec.cueMode},
                              {QStringLiteral("addFileNumbers"), spec.addFileNumbers},
                              {QStringLiteral("includeTrackEdits"), spec.includeTrackEdits},
                              {QStringLiteral("audioFormat"), spec.audioFormat.toLower()}};
    progress_ = 0.45;
    status_ = QStringLiteral("Rendering ") + label + QStringLiteral("...");
    emit changed();

    auto* watcher = new QFutureWatcher<std::optional<QVariantMap>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, run, label, format, outputPath] {
      std::optional<QVariantMap> reply;
      try {
        reply = watcher->result();
      } catch (...) {
      }
      watcher->deleteLater();
      finish(run, label, format, outputPath, reply);
    });
    QFuture<std::optional<QVariantMap>> future = QtFuture::makeReadyFuture(std::optional<QVariantMap>());
    if (controller_.bindings().engineTable() != nullptr) {
      try {
        future = controller_.bindings().exportTimelineJsonAsync(request);
      } catch (...) {
      }
    }
    watcher->setFuture(future);
  }

  void cancelExport() override {
    if (!exporting_) return;
    cancelled_ = true;
    status_ = QStringLiteral("Export cancelled");
    exporting_ = false;
    emit changed();
  }

 signals:
  void changed();

 private:
  void finish(std::uint64_t run, const QString& label, const QString& format, const QString& outputPath,
              const std::optional<QVariantMap>& answer) {
    // A cancelled run, or one a later run replaced, leaves the state to whoever came after.
    if (cancelled_ || run != run_) return;
    const QVariantMap reply = answer.value_or(
        QVariantMap{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("native_engine_unavailable")}});
    const bool ok = reply.value(QStringLiteral("ok")).typeId() == QMetaType::Bool && reply.value(QStringLiteral("ok")).toBool();
    const double speed = reply.value(QStringLiteral("report")).toMap().value(QStringLiteral("realtimeSpeedFactor")).toDouble();
    const QString written = reply.value(QStringLiteral("outputPath")).toString();
    progress_ = ok ? 1.0 : 0.0;
    exporting_ = false;
    lastPath_ = ok ? std::optional<QString>(written.isEmpty() ? outputPath : written) : std::nullopt;
    if (reply.value(QStringLiteral("fallbackUsed")).toBool()) {
      const QString used = reply.value(QStringLiteral("format")).toString();
      status_ = QStringLiteral("FFmpeg unavailable — exported ") + (used.isEmpty() ? format : used).toUpper() +
                QStringLiteral(" fallback → ") + lastPath_.value_or(outputPath);
    } else if (ok) {
      status_ = QStringLiteral("Exported %1 (%2× speed)").arg(label).arg(speed, 0, 'f', 1);
    } else {
      const QString error = reply.value(QStringLiteral("error")).toString();
      status_ = QStringLiteral("Export failed: ") + (error.isEmpty() ? QStringLiteral("unknown") : error);
    }
    emit changed();
  }

  app::KavrelController& controller_;
  bool exporting_ = false;
  bool cancelled_ = false;
  double progress_ = 0;
  QString status_;
  std::optional<QString> lastPath_;
  std::uint64_t run_ = 0;
};

}  // namespace

QString studioExportTargetLabel(StudioExportTarget target) { return QLatin1String(rowOf(target).label); }
QString studioExportTargetSection(StudioExportTarget target) { return QLatin1String(rowOf(target).section); }
QString studioExportTargetName(StudioExportTarget target) { return QLatin1String(rowOf(target).name); }

std::optional<StudioExportTarget> studioExportTargetNamed(const QString& name) {
  for (const TargetRow& row : kRows)
    if (name == QLatin1String(row.name)) return row.target;
  return std::nullopt;
}

QString studioExportFileName(const QString& projectName, const QString& extension) {
  static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
  QString base = projectName.toLower().replace(others, QStringLiteral("_"));
  while (base.startsWith(u'_')) base.remove(0, 1);
  while (base.endsWith(u'_')) base.chop(1);
  if (base.isEmpty()) base = QStringLiteral("kavrel_mix");
  return base + u'.' + extension;
}

StudioExportPort& studioExportPortOf(app::KavrelController& controller) {
  if (auto* existing =
          controller.findChild<DefaultStudioExportPort*>(QLatin1String(kAttachmentName), Qt::FindDirectChildrenOnly))
    return *existing;
  return *new DefaultStudioExportPort(controller);
}

}  // namespace kavrel::widgets

#include "studio_export_spec.moc"
