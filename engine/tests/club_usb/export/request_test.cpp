// Export options in their object and array forms, the outcome's summary and answer, and the
// rewriting of an outcome's paths relative to the stick.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "club_usb/export/request.h"

namespace kavrel::engine::club_usb {
namespace request_test {
namespace {

// On a parse error the failure is recorded and default options are returned, so the caller can go
// on without dereferencing an empty result.
ClubUsbExportOptions read_ok(std::string_view text) {
  auto r = read_export_options(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().text());
  return r ? *r : ClubUsbExportOptions{};
}

TEST(ExportOptions, DefaultsForEmptyObjectAndBlankText) {
  // Blank text and an empty array mean the same as an empty object: every field keeps its default.
  for (std::string_view text : {"{}", "", " \n\t", "[]"}) {
    const ClubUsbExportOptions o = read_ok(text);
    EXPECT_EQ(o.target_profile, UsbTargetProfile::UniversalBoth) << text;
    EXPECT_TRUE(o.playlist_ids.empty());
    EXPECT_FALSE(o.include_stem_edits);
    EXPECT_TRUE(o.transcode_unsupported);
    EXPECT_FALSE(o.legacy_nxs_transcode_flac);
    EXPECT_TRUE(o.strict_audio_copy);
    EXPECT_TRUE(o.verify_after_export);
    EXPECT_EQ(o.my_settings, device_formats::CdjMySettings{});
  }
  // The preset for players keeps transcoding on but, unlike the defaults, turns off strict copying
  // and verification.
  const auto cdj = ClubUsbExportOptions::cdj_usb();
  EXPECT_EQ(cdj.target_profile, UsbTargetProfile::PioneerDualDb);
  EXPECT_FALSE(cdj.strict_audio_copy);
  EXPECT_FALSE(cdj.verify_after_export);
  EXPECT_TRUE(cdj.transcode_unsupported);
}

TEST(ExportOptions, ObjectAndArrayFormsReadTheSameValues) {
  // The settings are spelled out in full because a partial object is refused, as
  // MalformedRequestsAreRefused shows.
  const std::string settings =
      R"({"quantize":false,"masterTempo":true,"waveformMode":"rgb","keyDisplay":"classic","hotCueAutoLoad":false,)"
      R"("vinylSpeedAdjust":3,"jogLcdBrightness":1,"needleLock":false,"autoCue":true,"phaseMeterType":2})";
  // Each boolean is the opposite of its default, so a field the reader missed would show up. The
  // unknown member "somethingElse" is passed over, nested values included.
  const ClubUsbExportOptions obj = read_ok(
      R"({"targetProfile":"DenonEngineDj","playlistIds":["p1","p2"],"includeStemEdits":true,"transcodeUnsupported":false,)"
      R"("legacyNxsTranscodeFlac":true,"strictAudioCopy":false,"verifyAfterExport":false,"somethingElse":[1,{}],)"
      R"("mySettings":)" + settings + "}");
  // The array form goes by position: profile, playlists, stem edits, transcoding, FLAC for legacy
  // players, strict copying, verification, settings. Moving a field would change the meaning of
  // arrays that callers already send.
  const ClubUsbExportOptions arr =
      read_ok(R"(["denon_engine_dj",["p1","p2"],true,false,true,false,false,)" + settings + "]");
  for (const auto* o : {&obj, &arr}) {
    EXPECT_EQ(o->target_profile, UsbTargetProfile::DenonEngineDj);
    EXPECT_EQ(o->playlist_ids, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_TRUE(o->include_stem_edits);
    EXPECT_FALSE(o->transcode_unsupported);
    EXPECT_TRUE(o->legacy_nxs_transcode_flac);
    EXPECT_FALSE(o->strict_audio_copy);
    EXPECT_FALSE(o->verify_after_export);
    EXPECT_FALSE(o->my_settings.quantize);
    EXPECT_EQ(o->my_settings.vinyl_speed_adjust, 3);
    EXPECT_EQ(o->my_settings.waveform_mode, device_formats::CdjWaveformMode::Rgb);
  }
  // A short array keeps the defaults of the fields it leaves out.
  const ClubUsbExportOptions short_form = read_ok(R"(["pioneer_dual_db",[],true])");
  EXPECT_EQ(short_form.target_profile, UsbTargetProfile::PioneerDualDb);
  EXPECT_TRUE(short_form.include_stem_edits);
  EXPECT_TRUE(short_form.strict_audio_copy);
}

TEST(ExportOptions, ProfilesReadInBothSpellingsAndWriteSnakeCase) {
  // Reading takes both spellings, while writing gives snake case, so a value read in one spelling
  // may be answered in the other.
  const std::pair<std::string_view, UsbTargetProfile> cases[] = {
      {"pioneer_dual_db", UsbTargetProfile::PioneerDualDb}, {"PioneerDualDb", UsbTargetProfile::PioneerDualDb},
      {"denon_engine_dj", UsbTargetProfile::DenonEngineDj}, {"DenonEngineDj", UsbTargetProfile::DenonEngineDj},
      {"universal_both", UsbTargetProfile::UniversalBoth},  {"UniversalBoth", UsbTargetProfile::UniversalBoth}};
  for (const auto& [text, profile] : cases) {
    EXPECT_EQ(read_ok(R"({"targetProfile":")" + std::string(text) + "\"}").target_profile, profile) << text;
  }
  EXPECT_EQ(to_json_value(UsbTargetProfile::UniversalBoth), "universal_both");
  EXPECT_EQ(to_json_value(UsbTargetProfile::PioneerDualDb), "pioneer_dual_db");
}

TEST(ExportOptions, MalformedRequestsAreRefused) {
  // A repeated member is an error, not a case of the last one winning, and so is a ninth array
  // element, where eight are known. Text after a complete value is refused as well.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"targetProfile":"universal-both"})", "unknown variant `universal-both`"},
      {R"({"targetProfile":{"universal_both":null}})", "invalid type"},
      {R"({"verifyAfterExport":true,"verifyAfterExport":false})", "duplicate field `verifyAfterExport`"},
      {R"({"strictAudioCopy":"yes"})", "invalid type"},
      {R"({"playlistIds":["a",3]})", "invalid type"},
      {R"({"mySettings":{"quantize":true}})", "missing field `masterTempo`"},
      {R"(["universal_both",[],false,true,false,true,true,null,9])", "invalid length"},
      {R"(7)", "invalid type"},
      {R"({} x)", "trailing characters"},
  };
  for (const auto& [text, fragment] : cases) {
    auto r = read_export_options(text);
    // Has to be an ASSERT: the next line reads the error, which exists only when parsing failed.
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().text().find(fragment), std::string::npos) << text << " -> " << r.error().text();
  }
}

TEST(ExportOptions, ActiveLoopMapKeepsOrderAndRefusesRepeats) {
  // Reads just the loop map out of a request, inside the callback that receives the parsed value,
  // so other members such as backupKeepCount are passed over here.
  auto read = [](std::string_view text) {
    return contracts::json::read(text, [](contracts::json::Value v) { return read_active_loop_ids(v); });
  };
  auto map = read(R"({"activeLoopIds":{"t2":"l1","t1":"l9"},"backupKeepCount":2})");
  ASSERT_TRUE(map);
  // The map keeps the order of the text, t2 before t1, where a sorted container would swap them.
  EXPECT_EQ(*map, (ActiveLoopMap{{"t2", "l1"}, {"t1", "l9"}}));
  EXPECT_TRUE(read("{}")->empty());
  // A repeated track id is refused even though both entries are well formed, since neither loop
  // can be preferred.
  EXPECT_FALSE(read(R"({"activeLoopIds":{"t":"a","t":"b"}})"));
  EXPECT_FALSE(read(R"({"activeLoopIds":{"t":1}})"));
}

// Sets only what the summary depends on. The phase and the report keep their initial values, which
// is why the failed outcome further down answers with the phase "preflight" and no report.
ClubUsbExportOutcome outcome_with(UsbTransactionStatus status, bool unchanged, std::optional<std::string> reason) {
  ClubUsbExportOutcome o;
  o.transaction.status = status;
  o.transaction.drive_unchanged = unchanged;
  o.transaction.reason = std::move(reason);
  return o;
}

TEST(ExportOutcome, SummaryPerStatus) {
  // The reason is left out when the export committed, and replaced by "no reason recorded" when a
  // failure has none. For a failure, the unchanged flag decides between a drive that was not
  // touched and a rollback that did not finish.
  const struct {
    UsbTransactionStatus status;
    bool unchanged;
    std::optional<std::string> reason;
    std::string text;
  } cases[] = {
      {UsbTransactionStatus::committed, false, "ignored", "club USB export committed"},
      {UsbTransactionStatus::rolled_back, false, "disk full",
       "club USB export rolled back, the drive holds its previous library: disk full"},
      {UsbTransactionStatus::failed, true, std::nullopt,
       "club USB export failed, the drive was not changed: no reason recorded"},
      {UsbTransactionStatus::failed, false, "x",
       "club USB export failed and the rollback is incomplete; journal and backup were kept on the drive: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_with(c.status, c.unchanged, c.reason).summary(), c.text);
}

// All paths lie under the root except the backup path, which is placed elsewhere on purpose to
// show that a path outside the stick is left as it is.
ClubUsbExportReport sample_report(const fs::path& root) {
  ClubUsbExportReport r;
  r.usb_root = root;
  r.target_profile = UsbTargetProfile::PioneerDualDb;
  r.drive_info.label = "DJ";
  // A file system without a kind of its own keeps its name and is answered as an object, {"other":
  // "fuse-foo"}, instead of a plain string.
  r.drive_info.filesystem = UsbFilesystemKind::named("fuse-foo");
  r.pdb_path = root / "PIONEER/rekordbox/export.pdb";
  r.anlz_paths = {root / "PIONEER/USBANLZ/P000/0000/ANLZ0000.DAT"};
  r.copied_audio_paths = {root / "Contents/A/B/t.mp3"};
  r.backup_path = "/elsewhere/backup";
  r.verify_report = ClubUsbVerifyReport{};
  r.track_count = 1;
  return r;
}

TEST(ExportOutcome, AnswerMembersForCommittedAndFailed) {
  const fs::path root = "/mnt/stick";
  ClubUsbExportOutcome committed = outcome_with(UsbTransactionStatus::committed, false, std::nullopt);
  committed.transaction.phase = UsbTransactionPhase::complete;
  committed.transaction.backup_path = root / ".kavrel_backup/T1";
  committed.report = sample_report(root);
  const ClubUsbExportOutcome rel = relative_outcome(root, committed);

  auto answer = rel.to_ffi_json();
  ASSERT_TRUE(answer) << answer.error();
  const nlohmann::json& a = *answer;
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  // The JSON library iterates object members in key order, so this list is alphabetical. A missing
  // manifest and reason still have their members, and "error" is absent because the export
  // committed.
  EXPECT_EQ(keys, (std::vector<std::string>{"backupPath", "driveUnchanged", "manifestPath", "ok", "phase", "reason",
                                            "report", "status", "transaction"}));
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(a["status"], "committed");
  EXPECT_EQ(a["phase"], "complete");
  EXPECT_EQ(a["backupPath"], ".kavrel_backup/T1");
  // The backup path is answered twice, at the top and inside the transaction, and both have to be
  // relative.
  EXPECT_EQ(a["transaction"]["backupPath"], ".kavrel_backup/T1");
  const nlohmann::json& report = a["report"];
  // The counts of members here and below fail when a field is added or dropped, a reminder that
  // callers see this form.
  EXPECT_EQ(report.size(), 20u);
  // The root itself stays absolute, since the other paths are given relative to it.
  EXPECT_EQ(report["usbRoot"], "/mnt/stick");
  EXPECT_EQ(report["pdbPath"], "PIONEER/rekordbox/export.pdb");
  EXPECT_EQ(report["anlzPaths"][0], "PIONEER/USBANLZ/P000/0000/ANLZ0000.DAT");
  EXPECT_EQ(report["copiedAudioPaths"][0], "Contents/A/B/t.mp3");
  EXPECT_EQ(report["backupPath"], "/elsewhere/backup");
  // An absent path is answered as null, not left out, so the set of members does not depend on
  // what was written.
  EXPECT_EQ(report["deviceLibPlusPath"], nullptr);
  EXPECT_EQ(report["targetProfile"], "pioneer_dual_db");
  EXPECT_EQ(report["driveInfo"]["filesystem"], nlohmann::json({{"other", "fuse-foo"}}));
  EXPECT_EQ(report["driveInfo"].size(), 6u);
  EXPECT_EQ(report["verifyReport"].size(), 10u);
  // The default verify report carries its own profile, independent of the Pioneer profile of the
  // report around it.
  EXPECT_EQ(report["verifyReport"]["targetProfile"], "universal_both");

  ClubUsbExportOutcome failed = outcome_with(UsbTransactionStatus::failed, true, "not enough free space");
  auto f = failed.to_ffi_json();
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)["ok"], false);
  // A failed outcome has no "report" member at all, in contrast to the manifest path, which is
  // present as null. "error" repeats the summary, while "reason" holds the bare text.
  EXPECT_FALSE(f->contains("report"));
  EXPECT_EQ((*f)["error"], failed.summary());
  EXPECT_EQ((*f)["reason"], "not enough free space");
  EXPECT_EQ((*f)["manifestPath"], nullptr);
  EXPECT_EQ((*f)["phase"], "preflight");
}

TEST(ExportOutcome, RelativeOutcomeRewritesOnlyFilePaths) {
  const fs::path root = "/mnt/stick";
  ClubUsbExportOutcome o = outcome_with(UsbTransactionStatus::committed, false, "reason /mnt/stick/x");
  // The second entry is the root itself, which becomes "." and not an empty path.
  o.transaction.pruned_backups = {root / ".kavrel_backup/old", root};
  o.transaction.warnings = {"warn /mnt/stick/y"};
  o.report = sample_report(root);
  o.report->warnings = {"`/mnt/stick/z`"};
  const auto rel = relative_outcome(root, o);
  EXPECT_EQ(rel.transaction.pruned_backups, (std::vector<fs::path>{".kavrel_backup/old", "."}));
  // Texts that mention the stick's path are left alone, in reasons and in warnings: only fields
  // that hold paths are rewritten.
  EXPECT_EQ(rel.transaction.reason, "reason /mnt/stick/x");
  EXPECT_EQ(rel.transaction.warnings, o.transaction.warnings);
  EXPECT_EQ(rel.report->usb_root, root);
  EXPECT_EQ(rel.report->warnings, o.report->warnings);
  EXPECT_EQ(rel.report->backup_path, fs::path("/elsewhere/backup"));

  // A path that is not UTF-8 cannot be answered as it is, but can once it is rewritten.
  ClubUsbExportOutcome odd = outcome_with(UsbTransactionStatus::failed, true, std::nullopt);
  odd.transaction.backup_path = root / ".kavrel_backup/\xff";
  // JSON text has to be UTF-8, so a path holding the byte FF makes the whole answer fail.
  EXPECT_FALSE(odd.to_ffi_json());
  auto answered = relative_outcome(root, odd).to_ffi_json();
  ASSERT_TRUE(answered);
  // Rewriting puts U+FFFD, the bytes EF BF BD, in place of the invalid byte. The outcome can then
  // be answered, but this path no longer names the real folder exactly.
  EXPECT_EQ((*answered)["backupPath"], ".kavrel_backup/\xEF\xBF\xBD");
}

TEST(ExportOutcome, PioneerShortReport) {
  ClubUsbExportReport r = sample_report("/mnt/stick");
  r.pdb_path.reset();
  r.playlist_count = 2;
  // With no database path in the report, the short form falls back to the usual place relative to
  // the stick.
  const auto cdj = CdjUsbExportReport::of(r);
  EXPECT_EQ(cdj.pdb_path, fs::path("PIONEER/rekordbox/export.pdb"));
  auto j = to_json_value(cdj);
  ASSERT_TRUE(j);
  // The whole text is compared, so the short report has these four members and no more. The
  // analysis path is still absolute because relative_outcome was not applied to this report.
  EXPECT_EQ(j->dump(),
            R"({"anlzPaths":["/mnt/stick/PIONEER/USBANLZ/P000/0000/ANLZ0000.DAT"],"pdbPath":"PIONEER/rekordbox/export.pdb","playlistCount":2,"trackCount":1})");
}

}  // namespace
}  // namespace request_test
}  // namespace kavrel::engine::club_usb
