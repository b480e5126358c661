/*
 * Maps each export target to its texts, format and extension through one table, and derives file
 * names from project names. The lookups go through rowOf(), except the search by name, which walks
 * the table itself. The audio target is the exception for format and extension: both are worked
 * out from the request.
 */
#include "widgets/library_dialogs/studio_export_spec.h"

#include <QRegularExpression>

#include "copilot/studio/studio_mashup_service.h"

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

// Falls back to the audio row, so the reference is always valid, but a new target without a row
// would pass for audio.
const TargetRow& rowOf(StudioExportTarget target) {
  for (const TargetRow& row : kRows)
    if (row.target == target) return row;
  return kRows[0];
}

}  // namespace

QString studioExportTargetLabel(StudioExportTarget target) { return QLatin1String(rowOf(target).label); }
QString studioExportTargetSection(StudioExportTarget target) { return QLatin1String(rowOf(target).section); }
QString studioExportTargetName(StudioExportTarget target) { return QLatin1String(rowOf(target).name); }

// The match is exact and case-sensitive: "clubUsb" is found, "clubusb" gives nullopt.
std::optional<StudioExportTarget> studioExportTargetNamed(const QString& name) {
  for (const TargetRow& row : kRows)
    if (name == QLatin1String(row.name)) return row.target;
  return std::nullopt;
}

QString studioFileBaseName(const QString& name, const QString& fallback) {
  static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
  // Lower-casing must come first, as the pattern would turn capitals into "_". "Summer Mix #3!"
  // becomes "summer_mix_3_" and, once trimmed, "summer_mix_3". Accented letters count as
  // separators too.
  QString base = name.toLower().replace(others, QStringLiteral("_"));
  while (base.startsWith(u'_')) base.remove(0, 1);
  while (base.endsWith(u'_')) base.chop(1);
  // The fallback is returned as given, without the clean-up above.
  return base.isEmpty() ? fallback : base;
}

// The extension is appended unchanged, so a two-part one works: "Night Set" with "kavrelproj.json"
// gives "night_set.kavrelproj.json".
QString studioExportFileName(const QString& projectName, const QString& extension) {
  return studioFileBaseName(projectName, QStringLiteral("kavrel_mix")) + u'.' + extension;
}

StudioExportPort& studioExportPortOf(app::KavrelController& controller) {
  return app::StudioMashupService::of(controller);
}

QString studioExportFormat(const StudioExportSpec& spec) {
  return spec.target == StudioExportTarget::audio ? spec.audioFormat.toLower() : QLatin1String(rowOf(spec.target).format);
}

QString studioExportExtension(const StudioExportSpec& spec) {
  if (spec.target != StudioExportTarget::audio) return QLatin1String(rowOf(spec.target).extension);
  const QString format = spec.audioFormat.toLower();
  // "FLAC" gives "flac"; an empty or unknown format gives "wav".
  return format == QLatin1String("mp3") || format == QLatin1String("flac") ? format : QStringLiteral("wav");
}

}  // namespace kavrel::widgets

