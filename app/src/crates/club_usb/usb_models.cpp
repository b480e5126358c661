/*
 * Turns the values of a club USB export into the texts and field lists that the user and the
 * engine read, and decodes the engine's loosely typed replies back into values. Replies arrive as
 * variant maps: small helpers read counts and text lists out of them and clear a shared flag when
 * a type is wrong, and the decoder lets that flag overrule a claimed success. Drive texts build on
 * one compatibility test, which weighs the stored verdict before the filesystem. The functions
 * keep no state between calls.
 */
#include "crates/club_usb/usb_models.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <charconv>
#include <cmath>

#include "ffi/ffi_json.h"

namespace kavrel::app {

namespace {

const QString kMiddleDot = QStringLiteral(" \u00B7 ");

// A whole number without a fraction; other reals in their shortest round-trip form.
QString numberText(const QVariant& v) {
  // Integer variants take this way out, so the fraction and range tests below deal with
  // floating-point values alone.
  if (v.typeId() != QMetaType::Double && v.typeId() != QMetaType::Float) return QString::number(v.toLongLong());
  const double d = v.toDouble();
  // The bound keeps the cast well inside the range of `qint64`, and whole doubles below it convert
  // exactly. So 128.0 reads "128", while 127.5 falls through to the shortest form "127.5".
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) return QString::number(static_cast<qint64>(d));
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d);
  return QString::fromLatin1(buf, static_cast<int>(res.ptr - buf));
}

// A list element or value as text: strings as they are, numbers as above, anything else as JSON.
QString textForm(const QVariant& v) {
  // The type tests run from the plainest form to the most general. A string is returned without
  // quotes, whereas the JSON route would add structure that a reader of a warning does not need.
  if (v.typeId() == QMetaType::QString) return v.toString();
  if (isNumberVariant(v)) return numberText(v);
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  if (!v.isValid()) return QStringLiteral("null");
  // Compact JSON has no line breaks, so a structured warning still takes up one line in the export
  // message.
  const QJsonValue json = QJsonValue::fromVariant(v);
  if (json.isObject()) return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
  if (json.isArray()) return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
  return v.toString();
}

// The truncated count under `key`; `wellFormed` is cleared for a value that is not a number.
std::int64_t countOf(const QVariantMap& reply, const QString& key, bool& wellFormed) {
  const auto it = reply.constFind(key);
  // A missing key counts as zero and leaves the flag alone; a value of the wrong type is what
  // marks the reply as malformed.
  if (it == reply.constEnd()) return 0;
  if (!isNumberVariant(*it)) {
    wellFormed = false;
    return 0;
  }
  if (it->typeId() == QMetaType::Double || it->typeId() == QMetaType::Float) {
    const double d = it->toDouble();
    // Infinity and NaN have no integer value, so they are turned away before the cast. A finite
    // 12.9 becomes 12.
    if (!std::isfinite(d)) {
      wellFormed = false;
      return 0;
    }
    return static_cast<std::int64_t>(std::trunc(d));
  }
  return it->toLongLong();
}

// Reads the list under `key` as texts. The flag is only ever cleared here, never set, so one flag
// can gather the outcome of several reads in a row.
QStringList textsOf(const QVariantMap& reply, const QString& key, bool& wellFormed) {
  const auto it = reply.constFind(key);
  if (it == reply.constEnd()) return {};
  if (it->typeId() != QMetaType::QVariantList && it->typeId() != QMetaType::QStringList) {
    wellFormed = false;
    // A lone value is kept as the single entry although it spoils the reply: with `errors` sent as
    // the plain string "disk full", the result has not passed and its summary still reads "disk
    // full".
    return {textForm(*it)};
  }
  QStringList out;
  for (const QVariant& element : it->toList()) out.append(textForm(element));
  return out;
}

}  // namespace

QString clubUsbFilesystemLabel(ClubUsbFilesystem fs) {
  // There is no default branch, so a compiler that checks switches can point out a newly added
  // enumerator. The value after the switch also covers anything outside the enum.
  switch (fs) {
    case ClubUsbFilesystem::fat32: return QStringLiteral("FAT32");
    case ClubUsbFilesystem::exfat: return QStringLiteral("exFAT");
    case ClubUsbFilesystem::hfsPlus: return QStringLiteral("HFS+");
    case ClubUsbFilesystem::apfs: return QStringLiteral("APFS");
    case ClubUsbFilesystem::ntfs: return QStringLiteral("NTFS");
    case ClubUsbFilesystem::unknown: break;
  }
  return QStringLiteral("Unknown");
}

// APFS, NTFS and an unknown filesystem all answer false. A drive without a stored verdict is
// judged by this test alone.
bool isClubCompatibleFilesystem(ClubUsbFilesystem fs) {
  return fs == ClubUsbFilesystem::fat32 || fs == ClubUsbFilesystem::exfat || fs == ClubUsbFilesystem::hfsPlus;
}

QString clubUsbTargetProfileLabel(ClubUsbTargetProfile profile) {
  switch (profile) {
    case ClubUsbTargetProfile::pioneerDualDb: return QStringLiteral("Pioneer CDJ-3000 / NXS2 / XDJ + Opus-Quad Dual-DB");
    case ClubUsbTargetProfile::denonEngineDj: return QStringLiteral("Denon Engine DJ Standalone");
    case ClubUsbTargetProfile::universalBoth: break;
  }
  return QStringLiteral("Universal Club Stick \u2014 Both");
}

// These ids are fixed identifiers, apart from the labels above, so a label can be reworded without
// changing them.
QString clubUsbTargetProfileId(ClubUsbTargetProfile profile) {
  switch (profile) {
    case ClubUsbTargetProfile::pioneerDualDb: return QStringLiteral("pioneer_dual_db");
    case ClubUsbTargetProfile::denonEngineDj: return QStringLiteral("denon_engine_dj");
    case ClubUsbTargetProfile::universalBoth: break;
  }
  return QStringLiteral("universal_both");
}

QString clubUsbCompatibilityText(ClubUsbCompatibility verdict) {
  switch (verdict) {
    case ClubUsbCompatibility::recommended: return QStringLiteral("recommended");
    case ClubUsbCompatibility::supportedWithWarning: return QStringLiteral("supported_with_warning");
    case ClubUsbCompatibility::incompatible: break;
  }
  return QStringLiteral("incompatible");
}

QString clubUsbExportStageLabel(ClubUsbExportStage stage) {
  switch (stage) {
    case ClubUsbExportStage::idle: return QStringLiteral("Ready");
    case ClubUsbExportStage::analyzing: return QStringLiteral("Checking USB Drive");
    case ClubUsbExportStage::transcoding: return QStringLiteral("Preparing Club-Safe Audio");
    case ClubUsbExportStage::writingDatabase: return QStringLiteral("Writing CDJ & Denon Databases");
    case ClubUsbExportStage::writingAnlz: return QStringLiteral("Writing Waveforms & My Settings");
    case ClubUsbExportStage::verifying: return QStringLiteral("Verifying USB Before Gig");
    case ClubUsbExportStage::completed: return QStringLiteral("Club USB Ready");
    case ClubUsbExportStage::failed: break;
  }
  return QStringLiteral("Export Failed");
}

// The parameter stays unnamed because the enum has a single mode; a second mode would need a
// switch here.
QString cdjWaveformDisplayModeId(CdjWaveformDisplayMode) { return QStringLiteral("three_band"); }

bool ClubUsbDrive::isClubCompatible() const {
  // An empty optional does not equal `incompatible`, so a drive without a verdict goes on to the
  // filesystem test. A verdict of `recommended` does not rescue an NTFS drive, since the
  // filesystem still has to pass.
  if (compatibility == ClubUsbCompatibility::incompatible) return false;
  return isClubCompatibleFilesystem(filesystem);
}

QString ClubUsbDrive::compatibilityBadge() const {
  const QString fs = clubUsbFilesystemLabel(filesystem);
  if (isClubCompatible()) return fs + kMiddleDot + QStringLiteral("Club Compatible");
  return fs + kMiddleDot + QStringLiteral("Warning: ") + warning.value_or(QStringLiteral("Reformat to FAT32/exFAT"));
}

// Stricter than `compatibilityBadge`: any warning text, or a verdict other than `recommended`,
// turns the line into a warning. A FAT32 drive judged `supportedWithWarning` with no text of its
// own has the badge "FAT32 · Club Compatible", but here it reads "FAT32 · Warning: Check
// filesystem and player compatibility".
QString clubUsbDriveDisplay(const ClubUsbDrive& drive) {
  // Without a verdict the filesystem stands in for it, so an exFAT drive that nobody has judged
  // can still show as compatible.
  const bool verdictClear = drive.compatibility ? *drive.compatibility == ClubUsbCompatibility::recommended
                                                : isClubCompatibleFilesystem(drive.filesystem);
  if (drive.isClubCompatible() && !drive.warning && verdictClear) return drive.compatibilityBadge();
  return clubUsbFilesystemLabel(drive.filesystem) + kMiddleDot + QStringLiteral("Warning: ") +
         drive.warning.value_or(QStringLiteral("Check filesystem and player compatibility"));
}

QString clubUsbProfileDisplay(ClubUsbTargetProfile profile) {
  switch (profile) {
    case ClubUsbTargetProfile::pioneerDualDb: return QStringLiteral("Pioneer CDJ-3000 / NXS2");
    case ClubUsbTargetProfile::denonEngineDj: return clubUsbTargetProfileLabel(profile);
    case ClubUsbTargetProfile::universalBoth: break;
  }
  return QStringLiteral("CDJ + Engine DJ");
}

CdjMySettings CdjMySettings::copyWith(const Changes& c) const {
  CdjMySettings out = *this;
  // An engaged optional means "set this", even when it holds false or 0; an empty one keeps the
  // current value.
  if (c.autoCue) out.autoCue = *c.autoCue;
  if (c.autoLoadHotCues) out.hotCueAutoLoad = *c.autoLoadHotCues;
  if (c.jogLcdBrightness) out.jogLcdBrightness = *c.jogLcdBrightness;
  if (c.masterTempo) out.masterTempo = *c.masterTempo;
  if (c.needleLock) out.needleLock = *c.needleLock;
  if (c.phaseMeterType) out.phaseMeterType = *c.phaseMeterType;
  if (c.quantize) out.quantize = *c.quantize;
  // These three are set on every copy, so a source object holding other values does not pass them
  // on.
  out.waveformMode = CdjWaveformDisplayMode::threeBand;
  out.keyDisplay = true;
  out.vinylSpeedAdjust = 0;
  return out;
}

// Returns an ordered list of pairs instead of a map, because the order of the keys matters.
// `cdjMySettingsForEngine` finds two entries by their key text, so renaming `vinylSpeedAdjust` or
// `phaseMeterType` here means renaming it there as well.
OrderedJsonFields CdjMySettings::toJson() const {
  return {
      {QStringLiteral("quantize"), quantize},
      {QStringLiteral("masterTempo"), masterTempo},
      {QStringLiteral("waveformMode"), cdjWaveformDisplayModeId(waveformMode)},
      {QStringLiteral("keyDisplay"), QStringLiteral("camelot")},
      {QStringLiteral("hotCueAutoLoad"), hotCueAutoLoad},
      {QStringLiteral("vinylSpeedAdjust"), QVariant::fromValue<qint64>(vinylSpeedAdjust)},
      {QStringLiteral("jogLcdBrightness"), QVariant::fromValue<qint64>(jogLcdBrightness)},
      {QStringLiteral("needleLock"), needleLock},
      {QStringLiteral("autoCue"), autoCue},
      {QStringLiteral("phaseMeterType"), QVariant::fromValue<qint64>(phaseMeterType)},
  };
}

// Shifts two values in a copy of the fields and leaves the settings themselves counted from 0.
// With the defaults, `vinylSpeedAdjust` goes from 0 to 1 and `phaseMeterType` from 1 to 2, while
// `jogLcdBrightness` stays 3.
OrderedJsonFields cdjMySettingsForEngine(const CdjMySettings& settings) {
  OrderedJsonFields fields = settings.toJson();
  for (auto& [key, value] : fields)
    if (key == QLatin1String("vinylSpeedAdjust") || key == QLatin1String("phaseMeterType"))
      value = QVariant::fromValue<qint64>(value.toLongLong() + 1);
  return fields;
}

QString ClubUsbVerificationResult::summary() const {
  if (passed)
    return QStringLiteral("Verified %1 tracks (%2 hot cues, %3 stem edits) with 0 errors.")
        .arg(verifiedTracks)
        .arg(verifiedHotCues)
        .arg(verifiedStemEdits);
  // A failed result may carry no error text, and `first()` on an empty list is not allowed, so a
  // general sentence steps in.
  if (errors.isEmpty()) return QStringLiteral("Club USB verification failed.");
  return errors.first();
}

ClubUsbVerificationResult decodeClubUsbVerification(const QVariantMap& reply) {
  bool wellFormed = true;
  ClubUsbVerificationResult r;
  const QVariant passed = reply.value(QStringLiteral("passed"));
  r.errors = textsOf(reply, QStringLiteral("errors"), wellFormed);
  r.warnings = textsOf(reply, QStringLiteral("warnings"), wellFormed);
  r.verifiedTracks = countOf(reply, QStringLiteral("verifiedTracks"), wellFormed);
  r.verifiedHotCues = countOf(reply, QStringLiteral("verifiedHotCues"), wellFormed);
  r.verifiedStemEdits = countOf(reply, QStringLiteral("verifiedStemEdits"), wellFormed);
  // Has to come after all the reads above, since each of them may clear the flag. `passed` must be
  // a real boolean: a missing key, the number 1 or the string "true" all leave the result as not
  // passed.
  r.passed = wellFormed && passed.typeId() == QMetaType::Bool && passed.toBool();
  return r;
}

// Looks for the track count in the nested report first, then at the top level of the reply, and
// takes the caller's number last. A count sent as 12.0 is shown as "12".
QString describeClubUsbExport(const QVariantMap& reply, const ClubUsbDrive& drive, std::int64_t fallbackTrackCount) {
  const QVariant reportValue = reply.value(QStringLiteral("report"));
  const bool hasReport = reportValue.typeId() == QMetaType::QVariantMap;
  const QVariantMap report = hasReport ? reportValue.toMap() : QVariantMap();
  QString count = QString::number(fallbackTrackCount);
  if (hasReport && report.contains(QStringLiteral("trackCount")))
    count = textForm(report.value(QStringLiteral("trackCount")));
  else if (reply.contains(QStringLiteral("trackCount")))
    count = textForm(reply.value(QStringLiteral("trackCount")));
  QStringList lines{QStringLiteral("Exported ") + count + QStringLiteral(" tracks to ") + drive.label + QLatin1Char('.')};
  // The warnings come from one place: once there is a report, a list at the top level is not
  // consulted.
  const QVariant warnings = (hasReport ? report : reply).value(QStringLiteral("warnings"));
  // A value that is not a list adds no lines, so the message then consists of the first sentence
  // alone.
  if (warnings.typeId() == QMetaType::QVariantList || warnings.typeId() == QMetaType::QStringList)
    for (const QVariant& w : warnings.toList()) lines.append(textForm(w));
  return lines.join(QLatin1Char('\n'));
}

}  // namespace kavrel::app
