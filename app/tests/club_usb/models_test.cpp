// The club USB values and the texts made of them.
#include <QtTest>

#include "crates/club_usb/usb_models.h"
#include "test_registry.h"

// Lets the data tables hold a drive in a QVariant. The macro specialises a Qt template, so it has
// to stand outside the namespaces below.
Q_DECLARE_METATYPE(kavrel::app::ClubUsbDrive)

namespace kavrel::app::test {

namespace {

// Without a verdict the drive counts as not judged by the engine, and the filesystem alone
// decides.
ClubUsbDrive drive(ClubUsbFilesystem fs, std::optional<ClubUsbCompatibility> verdict = std::nullopt,
                   std::optional<QString> warning = std::nullopt) {
  return ClubUsbDrive{QStringLiteral("d"), QStringLiteral("STICK"), QStringLiteral("/media/u/STICK"), fs, 0, 0, verdict, warning};
}

// Being a QString, it lets plain literals be joined to it with + in the expected texts.
const QString kDot = QStringLiteral(" \u00B7 ");

}  // namespace

class ClubUsbModelsTest : public QObject {
  Q_OBJECT

 private slots:
  // The id is the form passed to the engine; label and display are texts for people and may differ
  // for the same profile.
  void labelsAndIds() {
    QCOMPARE(clubUsbTargetProfileLabel(ClubUsbTargetProfile::universalBoth), QStringLiteral("Universal Club Stick \u2014 Both"));
    QCOMPARE(clubUsbTargetProfileId(ClubUsbTargetProfile::denonEngineDj), QStringLiteral("denon_engine_dj"));
    QCOMPARE(clubUsbProfileDisplay(ClubUsbTargetProfile::pioneerDualDb), QStringLiteral("Pioneer CDJ-3000 / NXS2"));
    QCOMPARE(clubUsbProfileDisplay(ClubUsbTargetProfile::denonEngineDj), QStringLiteral("Denon Engine DJ Standalone"));
    QCOMPARE(clubUsbProfileDisplay(ClubUsbTargetProfile::universalBoth), QStringLiteral("CDJ + Engine DJ"));
    QCOMPARE(clubUsbCompatibilityText(ClubUsbCompatibility::supportedWithWarning), QStringLiteral("supported_with_warning"));
    QCOMPARE(clubUsbExportStageLabel(ClubUsbExportStage::writingDatabase), QStringLiteral("Writing CDJ & Denon Databases"));
    QCOMPARE(clubUsbFilesystemLabel(ClubUsbFilesystem::hfsPlus), QStringLiteral("HFS+"));
  }

  // The line and the badge follow different rules. The line shows a warning whenever there is one,
  // even for a usable drive. The badge says compatible for every usable drive and explains itself
  // only for the others, with the engine's warning if present and the advice to reformat if not.
  void driveLinesAndBadges_data() {
    QTest::addColumn<ClubUsbDrive>("drive");
    QTest::addColumn<bool>("compatible");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("badge");
    QTest::newRow("APFS demo drive") << drive(ClubUsbFilesystem::apfs) << false
                                     << "APFS" + kDot + "Warning: Check filesystem and player compatibility"
                                     << "APFS" + kDot + "Warning: Reformat to FAT32/exFAT";
    QTest::newRow("exFAT without verdict") << drive(ClubUsbFilesystem::exfat) << true << "exFAT" + kDot + "Club Compatible"
                                           << "exFAT" + kDot + "Club Compatible";
    // An incompatible verdict overrules a filesystem that would be accepted by itself.
    QTest::newRow("FAT32 judged incompatible")
        << drive(ClubUsbFilesystem::fat32, ClubUsbCompatibility::incompatible, QStringLiteral("Sector size 4096"))
        << false << "FAT32" + kDot + "Warning: Sector size 4096" << "FAT32" + kDot + "Warning: Sector size 4096";
    // The verdict alone is enough for a warning in the line, which then falls back to the general
    // text. The drive remains usable, so the badge is unchanged.
    QTest::newRow("supported with warning, no text")
        << drive(ClubUsbFilesystem::exfat, ClubUsbCompatibility::supportedWithWarning) << true
        << "exFAT" + kDot + "Warning: Check filesystem and player compatibility" << "exFAT" + kDot + "Club Compatible";
    QTest::newRow("recommended with a warning")
        << drive(ClubUsbFilesystem::fat32, ClubUsbCompatibility::recommended, QStringLiteral("Almost full")) << true
        << "FAT32" + kDot + "Warning: Almost full" << "FAT32" + kDot + "Club Compatible";
    // Both conditions have to hold: a usable filesystem and no incompatible verdict. A good
    // verdict does not make up for the filesystem.
    QTest::newRow("a verdict never rescues NTFS") << drive(ClubUsbFilesystem::ntfs, ClubUsbCompatibility::recommended) << false
                                                  << "NTFS" + kDot + "Warning: Check filesystem and player compatibility"
                                                  << "NTFS" + kDot + "Warning: Reformat to FAT32/exFAT";
  }
  void driveLinesAndBadges() {
    QFETCH(ClubUsbDrive, drive);
    QFETCH(bool, compatible);
    QCOMPARE(drive.isClubCompatible(), compatible);
    QTEST(clubUsbDriveDisplay(drive), "line");
    QTEST(drive.compatibilityBadge(), "badge");
  }

  // The summary gives the counts only for a passed result. Otherwise it shows the first error, or
  // a general text if there is none.
  void verificationDecodingAndSummary_data() {
    QTest::addColumn<QVariantMap>("reply");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("summary");
    // Fractional counts are cut, not rounded: 40.9 hot cues become 40.
    QTest::newRow("passed") << QVariantMap{{"passed", true}, {"verifiedTracks", 12}, {"verifiedHotCues", 40.9},
                                           {"verifiedStemEdits", 3}, {"verifiedPlaylists", 2}, {"pioneerOk", true}}
                            << true << "Verified 12 tracks (40 hot cues, 3 stem edits) with 0 errors.";
    QTest::newRow("two errors") << QVariantMap{{"passed", false}, {"errors", QVariantList{"PDB missing", "ANLZ missing"}}}
                                << false << "PDB missing";
    QTest::newRow("failed, no errors") << QVariantMap{{"passed", false}} << false << "Club USB verification failed.";
    QTest::newRow("empty reply") << QVariantMap{} << false << "Club USB verification failed.";
    // Only a real boolean counts as passed; the text "true" does not.
    QTest::newRow("passed as text") << QVariantMap{{"passed", "true"}} << false << "Club USB verification failed.";
    // An error value that is not a list is kept as a single error, and it overrides the passed
    // flag beside it.
    QTest::newRow("errors not a list") << QVariantMap{{"passed", true}, {"errors", "broken"}} << false << "broken";
    // One count of the wrong type fails the whole reply, although passed is true.
    QTest::newRow("count not a number") << QVariantMap{{"passed", true}, {"verifiedTracks", "12"}} << false
                                        << "Club USB verification failed.";
  }
  void verificationDecodingAndSummary() {
    QFETCH(QVariantMap, reply);
    const ClubUsbVerificationResult r = decodeClubUsbVerification(reply);
    QTEST(r.passed, "passed");
    QTEST(r.summary(), "summary");
  }

  void emptyReplyDecodesToNothing() {
    QCOMPARE(decodeClubUsbVerification({}), ClubUsbVerificationResult{});
  }

  void exportDescriptions() {
    const ClubUsbDrive d = drive(ClubUsbFilesystem::exfat);
    // The track count is looked up in the report first, then at the top level, and last taken from
    // the caller, here 7.
    QCOMPARE(describeClubUsbExport({{"ok", true}}, d, 7), QStringLiteral("Exported 7 tracks to STICK."));
    QCOMPARE(describeClubUsbExport({{"trackCount", 4.0}}, d, 7), QStringLiteral("Exported 4 tracks to STICK."));
    const QVariantMap reply{{"trackCount", 9},
                            {"warnings", QVariantList{"top"}},
                            {"report", QVariantMap{{"trackCount", 3}, {"warnings", QVariantList{"Transcoded 1 FLAC", "No artwork"}}}}};
    // The report wins for both values: 3 tracks rather than 9, and its own warnings instead of
    // "top", each on a line of its own.
    QCOMPARE(describeClubUsbExport(reply, d, 7), QStringLiteral("Exported 3 tracks to STICK.\nTranscoded 1 FLAC\nNo artwork"));
    // An empty report falls through to the top-level count of 5, and warnings that are not a list
    // are dropped.
    QCOMPARE(describeClubUsbExport({{"report", QVariantMap{}}, {"trackCount", 5}, {"warnings", "not a list"}}, d, 7),
             QStringLiteral("Exported 5 tracks to STICK."));
  }

  void mySettingsCopyAndJson() {
    const CdjMySettings brighter = CdjMySettings{}.copyWith({.jogLcdBrightness = 5});
    CdjMySettings expected;
    expected.jogLcdBrightness = 5;
    QCOMPARE(brighter, expected);
    // No clamping here: the manager clamps.
    QCOMPARE(CdjMySettings{}.copyWith({.jogLcdBrightness = 9, .phaseMeterType = -1}).jogLcdBrightness, 9);
    CdjMySettings odd;
    odd.vinylSpeedAdjust = 4;
    odd.keyDisplay = false;
    // copyWith does not carry these two fields over: a vinyl speed of 4 comes back as 0 and a key
    // display that was off comes back on, even with an empty change set. The hot cue change goes
    // by autoLoadHotCues but lands in hotCueAutoLoad.
    QCOMPARE(odd.copyWith({.autoLoadHotCues = false}).vinylSpeedAdjust, 0);
    QVERIFY(odd.copyWith({}).keyDisplay);
    QVERIFY(!odd.copyWith({.autoLoadHotCues = false}).hotCueAutoLoad);

    // toJson yields pairs in a fixed order. The keys are collected separately because QVariantMap
    // sorts them and would hide a change of order.
    QStringList keys;
    QVariantMap values;
    for (const auto& [k, v] : brighter.toJson()) {
      keys << k;
      values.insert(k, v);
    }
    QCOMPARE(keys, QStringList({"quantize", "masterTempo", "waveformMode", "keyDisplay", "hotCueAutoLoad", "vinylSpeedAdjust",
                                "jogLcdBrightness", "needleLock", "autoCue", "phaseMeterType"}));
    QCOMPARE(values.value("waveformMode").toString(), QStringLiteral("three_band"));
    // The key display flag is written as text, not as a boolean, and whole numbers are written as
    // 64-bit values.
    QCOMPARE(values.value("keyDisplay").toString(), QStringLiteral("camelot"));
    QCOMPARE(values.value("vinylSpeedAdjust").typeId(), int(QMetaType::LongLong));
    QCOMPARE(values.value("jogLcdBrightness").toLongLong(), 5);

    // The engine counts these two from 1 and refuses 0.
    QVariantMap engine;
    // Both values are 0 in the settings and go out as 1. Brightness is not shifted: its default of
    // 3 stays 3.
    for (const auto& [k, v] : cdjMySettingsForEngine(CdjMySettings{}.copyWith({.phaseMeterType = 0}))) engine.insert(k, v);
    QCOMPARE(engine.value("vinylSpeedAdjust").toLongLong(), 1);
    QCOMPARE(engine.value("phaseMeterType").toLongLong(), 1);
    QCOMPARE(engine.value("jogLcdBrightness").toLongLong(), 3);
  }
};

KAVREL_TEST_SUITE(ClubUsbModelsTest)

}  // namespace kavrel::app::test

#include "models_test.moc"
