#pragma once
// What the studio export dialog hands to the studio: the nine export targets, the one request it
// builds from its choices, and the port through which it reads the studio's project facts and
// export state and starts or cancels an export. No widget in here: the studio service implements
// the port.

#include <QList>
#include <QString>

#include <optional>

#include "state/value_notifier.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

// In sidebar order within each section.
enum class StudioExportTarget { audio, video, playlist, rekordbox, serato, clubUsb, mixcloud, ableton, backup };
inline constexpr StudioExportTarget kStudioExportTargets[] = {
    StudioExportTarget::audio,   StudioExportTarget::video,    StudioExportTarget::playlist,
    StudioExportTarget::rekordbox, StudioExportTarget::serato, StudioExportTarget::clubUsb,
    StudioExportTarget::mixcloud, StudioExportTarget::ableton, StudioExportTarget::backup};

// "Audio", "Video (MP4)", … "Project Backup".
QString studioExportTargetLabel(StudioExportTarget target);
// "Record", "DJ Set", "Publish", "DAW" or "Archive".
QString studioExportTargetSection(StudioExportTarget target);
// The value's name: "audio", "clubUsb", …
QString studioExportTargetName(StudioExportTarget target);
std::optional<StudioExportTarget> studioExportTargetNamed(const QString& name);

// One export request. Every field is always filled, whatever the target.
struct StudioExportSpec {
  StudioExportTarget target = StudioExportTarget::audio;
  QString audioFormat = QStringLiteral("wav");  // "mp3", "wav" or "flac"
  int bitDepth = 24;                            // 16, 24 or 32
  QString cueMode = QStringLiteral("hot");      // "hot" or "memory"
  bool addFileNumbers = true;
  bool includeTrackEdits = false;
  int width = 1920;
  int height = 1080;
  int fps = 30;
  bool operator==(const StudioExportSpec&) const = default;
};

// What the export dialog reads of the studio and what it calls. The dialog redraws on `changes`.
class StudioExportPort {
 public:
  virtual ~StudioExportPort() = default;
  virtual app::Listenable changes() = 0;

  virtual QString projectName() const = 0;
  virtual double masterBpm() const = 0;
  virtual QString masterKey() const = 0;
  // The number of clips of the arrangement.
  virtual int clipCount() const = 0;

  virtual bool isExporting() const = 0;
  // 0..1 as the export got (callers clamp).
  virtual double exportProgress() const = 0;
  virtual QString exportStatus() const = 0;
  virtual std::optional<QString> lastExportPath() const = 0;

  // Starts the export and returns at once; the outcome arrives as the state above.
  virtual void runExport(const StudioExportSpec& spec) = 0;
  // Marks a running export cancelled ("Export cancelled"); nothing when none runs.
  virtual void cancelExport() = 0;
};

// The controller's export port: its mashup studio (made on first use).
StudioExportPort& studioExportPortOf(app::KavrelController& controller);

// The "format" the engine's timeline exporter is asked for and the written file's extension: the
// audio target's come from its audio format ("mp3", "flac", else "wav").
QString studioExportFormat(const StudioExportSpec& spec);
QString studioExportExtension(const StudioExportSpec& spec);

// The file name an export of `projectName` is written under: the name lower-cased, every run of
// characters other than a-z and 0-9 made "_", "_" trimmed off both ends ("kavrel_mix" when nothing
// is left), then "." and `extension`.
QString studioExportFileName(const QString& projectName, const QString& extension);
// A name as a file name base: lower case, every run of characters other than a-z and 0-9 as one
// "_", no "_" at either end; `fallback` when nothing is left.
QString studioFileBaseName(const QString& name, const QString& fallback);

}  // namespace kavrel::widgets
