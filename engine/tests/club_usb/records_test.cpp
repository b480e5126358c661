/*
 * Checks the JSON records around a club USB transaction: the journal, the backup manifest, the
 * result and the backup count read from a request. Written text is compared with Python's output
 * for the same values and then read back into an equal struct. The reader tests start from text
 * made by the writers and change one spot at a time, so a change in the written format can also
 * move the places they search for. The Records tests need /usr/bin/python3; the others work in
 * memory.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "club_usb/txn_records.h"
#include "fixture.h"

namespace kavrel::engine::club_usb {
namespace {

// Python's own dump of the same values, read back from our text: byte-equal when our writer
// formats and escapes exactly as Python does.
std::string python_dump(const fs::path& file, bool pretty) {
  // ensure_ascii=False keeps non-ASCII characters as they are, and writing to stdout.buffer avoids
  // the locale's encoding. No newline is added, so the output can be compared byte for byte.
  const char* script =
      "import json,sys\n"
      "v=json.loads(open(sys.argv[1],encoding='utf-8').read())\n"
      "s=json.dumps(v,indent=2,ensure_ascii=False) if sys.argv[2]=='pretty' else "
      "json.dumps(v,separators=(',',':'),ensure_ascii=False)\n"
      "sys.stdout.buffer.write(s.encode('utf-8'))\n";
  auto r = kavrel::test_support::run({"/usr/bin/python3", "-c", script, file.string(), pretty ? "pretty" : "compact"});
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

const std::string kTricky = "q\"b\\s/\x01\x1f\t\n\r\b\f\x7f \xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x8E\xB5";

Journal sample_journal() {
  Journal j;
  j.transaction_id = "20261217T163000Z-2";
  j.created_epoch_s = 1797525000;
  j.has_backup = true;
  j.steps.push_back({"Contents/A/B/t.mp3", "contents/A/B/t.mp3", true, true, 123456789012ULL, std::string(64, 'a')});
  // The second step has the difficult text in both paths, along with zero size and an empty hash,
  // so empty values are written and read back too.
  j.steps.push_back({kTricky, kTricky, false, true, 0, ""});
  j.created_dirs = {"Contents", "Contents/A", kTricky};
  return j;
}

class Records : public test::ScratchTest {};

TEST_F(Records, JournalIsCompactPythonJsonAndRoundTrips) {
  const Journal j = sample_journal();
  const std::string text = journal_text(j);
  // Python keeps the key order it reads, so the comparison with its dump can't notice keys that
  // changed places. This check of the beginning does.
  EXPECT_EQ(text.rfind("{\"formatVersion\":2,\"transactionId\":\"20261217T163000Z-2\",\"createdEpochS\":1797525000,"
                       "\"hasBackup\":true,\"steps\":[{\"rel\":\"Contents/A/B/t.mp3\",\"liveRel\":",
                       0),
            0u)
      << text;
  // The sample contains newlines inside strings; they must be escaped, which keeps the journal on
  // one line.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  test::write_file(dir_ / "JOURNAL", text);
  EXPECT_EQ(python_dump(dir_ / "JOURNAL", false), text);
  auto back = read_journal(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back.value(), j);

  // Empty lists are written as [] and not left out, because the reader insists on its fields being
  // present.
  Journal empty;
  empty.transaction_id = "20261217T163000Z";
  EXPECT_EQ(journal_text(empty),
            "{\"formatVersion\":2,\"transactionId\":\"20261217T163000Z\",\"createdEpochS\":0,"
            "\"hasBackup\":false,\"steps\":[],\"createdDirs\":[]}");
}

TEST_F(Records, ManifestIsPrettyPythonJsonAndRoundTrips) {
  const BackupManifest m = BackupManifest::make(
      "20261217T163000Z", 1797525000,
      {{"PIONEER/rekordbox/export.pdb", 4096, std::string(64, 'f')}, {kTricky, 7, std::string(64, '0')}});
  // make() adds up the file sizes itself: 4096 + 7 = 4103.
  EXPECT_EQ(m.total_bytes, 4103u);
  EXPECT_EQ(m.created_utc, utc_stamp(1797525000));
  const std::string text = manifest_text(m);
  test::write_file(dir_ / "MANIFEST.json", text);
  EXPECT_EQ(python_dump(dir_ / "MANIFEST.json", true), text);
  auto back = read_backup_manifest(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back.value(), m);

  // The id ends in "-3" but createdUtc does not: the stamp comes from the seconds and not from the
  // id.
  const BackupManifest empty = BackupManifest::make("19700101T000000Z-3", 0, {});
  const std::string empty_text = manifest_text(empty);
  EXPECT_EQ(empty_text,
            "{\n  \"formatVersion\": 1,\n  \"transactionId\": \"19700101T000000Z-3\",\n  \"createdEpochS\": 0,\n"
            "  \"createdUtc\": \"19700101T000000Z\",\n  \"totalBytes\": 0,\n  \"files\": []\n}");
  test::write_file(dir_ / "EMPTY.json", empty_text);
  EXPECT_EQ(python_dump(dir_ / "EMPTY.json", true), empty_text);
}

TEST(UtcStamp, ProlepticGregorian) {
  EXPECT_EQ(utc_stamp(0), "19700101T000000Z");
  EXPECT_EQ(utc_stamp(951782400), "20000229T000000Z");    // leap day of a 400-year leap year
  EXPECT_EQ(utc_stamp(4107542399), "21000228T235959Z");   // 2100 is no leap year
  // One second after the case above, so February has 28 days in that year.
  EXPECT_EQ(utc_stamp(4107542400), "21000301T000000Z");
  EXPECT_EQ(utc_stamp(1797525045), "20261217T163045Z");
  EXPECT_EQ(utc_stamp(253402300799), "99991231T235959Z");
}

// Unknown keys are tolerated wherever they stand, while known ones must be present once and have
// the right type.
TEST(JournalReader, StrictFields) {
  const std::string good = journal_text(sample_journal());
  // Without its opening brace the good text can be placed behind an extra first key.
  const std::string body = good.substr(1);  // after "{"
  // Unknown keys before, between and after the known ones are skipped with their values.
  for (const std::string& text :
       {"{\"extra\":{\"x\":[1,2]}," + body, good.substr(0, good.size() - 1) + ",\"tail\":null}",
        std::string(good).insert(good.find(",\"hasBackup\""), ",\"mid\":[true]")}) {
    auto read = read_journal(text);
    ASSERT_TRUE(read) << text << "\n" << read.error().text();
    EXPECT_EQ(read.value(), sample_journal());
  }
  // Another version number is accepted and handed back as read, not refused or reset to 2.
  auto v3 = read_journal(std::string(good).replace(good.find(":2,"), 3, ":3,"));
  ASSERT_TRUE(v3);
  EXPECT_EQ(v3.value().format_version, 3u);

  struct Case {
    std::string text;
    std::string error_prefix;
  };
  // createdDirs is the last field, so cutting there and closing the brace removes just that one.
  const std::string no_dirs = good.substr(0, good.find(",\"createdDirs\"")) + "}";
  // Each entry breaks one rule. The search for true followed by "steps" finds the value of
  // hasBackup, since the true values inside steps are followed by other keys; its four letters
  // become 1, which is not taken as a boolean. The "[1]," case puts an array where the first step
  // object is expected.
  const Case cases[] = {
      {no_dirs, "missing field `createdDirs`"},
      {good.substr(0, good.size() - 1) + ",\"steps\":[]}", "duplicate field `steps`"},
      {"[]", "invalid type: sequence, expected struct Journal"},
      {"\"x\"", "invalid type: string \"x\", expected struct Journal"},
      {std::string(good).insert(good.find("{\"rel\""), "[1],"), "invalid type: sequence, expected struct JournalStep"},
      {std::string(good).replace(good.find("true,\"steps\""), 4, "1"), "invalid type: integer `1`, expected a boolean"},
      {std::string(good).replace(good.find(":2,"), 3, ":-1,"), "invalid value: integer `-1`"},
      {good + "x", "trailing characters"},
      {"{\"formatVersion\":2", "EOF while parsing"},
  };
  for (const Case& c : cases) {
    auto read = read_journal(c.text);
    ASSERT_FALSE(read) << c.text;
    // Comparing the start is enough, so the message may go on with further details.
    EXPECT_EQ(read.error().message.rfind(c.error_prefix, 0), 0u) << read.error().text();
  }
}

TEST(ManifestReader, StrictFields) {
  const std::string good = manifest_text(BackupManifest::make("20261217T163000Z", 5, {{"a", 1, "h"}}));
  // The first ": 1," belongs to formatVersion; the entry's size of 1 comes later in the text.
  auto v7 = read_backup_manifest(std::string(good).replace(good.find(": 1,"), 4, ": 7,"));
  ASSERT_TRUE(v7);
  EXPECT_EQ(v7.value().format_version, 7u);
  // Unknown keys are skipped inside a file entry too. The hash "h" is accepted, so reading does
  // not check the form of a digest.
  auto extra = read_backup_manifest(std::string(good).insert(good.find("\"sha256\""), "\"note\": [1, {}], "));
  ASSERT_TRUE(extra) << extra.error().text();
  EXPECT_EQ(extra.value().files.at(0).sha256, "h");

  // Renaming sha256 to path reports the duplicate, not the missing hash. "totalbytes" is an
  // unknown key because case counts, so the real field is missing. An array is refused as an entry
  // even with the right values in the right order.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(good).replace(good.find("\"sha256\""), 8, "\"path\""), "duplicate field `path`"},
      {std::string(good).replace(good.find("\"totalBytes\""), 12, "\"totalbytes\""), "missing field `totalBytes`"},
      {std::string(good).replace(good.find("{\n      \"path\""), 1, "[\"a\",1,\"h\"],{"), "invalid type: sequence, expected struct BackupManifestEntry"},
      {"null", "invalid type: null, expected struct BackupManifest"},
  };
  for (const auto& [text, prefix] : cases) {
    auto read = read_backup_manifest(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message.rfind(prefix, 0), 0u) << read.error().text();
  }
}

// Keys are sorted here, unlike in the journal, and unset values are written as null instead of
// being left out.
TEST(ResultRecords, SortedKeysWithNulls) {
  TxnFailure failure{"disk full", false, UsbTransactionPhase::backup};
  const auto failed = to_json_value(UsbTransactionResult::failed(failure));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->dump(),
            "{\"backedUpBytes\":0,\"backedUpFiles\":0,\"backupManifestPath\":null,\"backupPath\":null,"
            "\"driveUnchanged\":true,\"installedFiles\":0,\"phase\":\"backup\",\"prunedBackups\":[],"
            "\"reason\":\"disk full\",\"recovered\":[],\"replacedFiles\":0,\"status\":\"failed\","
            "\"transactionId\":null,\"unchangedFiles\":0,\"warnings\":[]}");
  failure.drive_changed = true;
  // driveUnchanged is the opposite of the failure's drive_changed flag.
  EXPECT_FALSE(UsbTransactionResult::failed(failure).drive_unchanged);

  UsbTransactionResult ok;
  ok.status = UsbTransactionStatus::committed;
  ok.phase = UsbTransactionPhase::complete;
  ok.transaction_id = "20261217T163000Z";
  ok.backup_path = "/media/S/.kavrel_backup/20261217T163000Z";
  RecoveredTransaction rec;
  rec.transaction_id = "20261216T101010Z";
  rec.action = UsbRecoveryAction::discarded_stale_stage;
  rec.preserved_files = {"Contents/x.mp3"};
  rec.notes = {"n"};
  // push_back stores a copy, so the later change to rec does not reach ok.
  ok.recovered.push_back(rec);
  const auto value = to_json_value(ok);
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->at("reason").is_null());
  EXPECT_EQ(value->at("status"), "committed");
  // rec sets neither a backup path nor restore_verified, so this also fixes their defaults, null
  // and true.
  EXPECT_EQ(value->at("recovered").at(0).dump(),
            "{\"action\":\"discarded_stale_stage\",\"backupPath\":null,\"notes\":[\"n\"],"
            "\"preservedFiles\":[\"Contents/x.mp3\"],\"restoreVerified\":true,"
            "\"transactionId\":\"20261216T101010Z\"}");

  // One path that is not UTF-8 makes the whole conversion fail. Here the bad byte isn't shown as a
  // replacement character, as stick_relative_path does.
  ok.pruned_backups.push_back(fs::path("/media/S/.kavrel_backup/bad\xff"));
  const auto bad = to_json_value(ok);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
  rec.backup_path = fs::path("\xfe");
  // The same rule applies when a recovered transaction is converted on its own.
  EXPECT_EQ(to_json_value(rec).error(), "path contains invalid UTF-8 characters");
}

TEST(TxnFailures, FromIoErrors) {
  const auto enospc = std::make_error_code(std::errc::no_space_on_device);
  // The given context comes before the bare system message, and drive_changed stays false unless
  // someone sets it.
  const TxnFailure f = TxnFailure::io(UsbTransactionPhase::commit, "cannot write `JOURNAL`",
                                      io::IoError::os(enospc, "No space left on device"));
  EXPECT_EQ(f.message, "cannot write `JOURNAL`: No space left on device");
  EXPECT_EQ(f.phase, UsbTransactionPhase::commit);
  EXPECT_FALSE(f.drive_changed);
  // This form takes no phase and assumes staging; its message is the display text, including the
  // prefix for the kind.
  const TxnFailure staged = TxnFailure::from_io_error(io::IoError::corrupt("bad frame"));
  EXPECT_EQ(staged.message, "corrupt or malformed audio/library payload: bad frame");
  EXPECT_EQ(staged.phase, UsbTransactionPhase::staging);
}

TEST(Policy, BackupKeepCount) {
  struct Case {
    const char* request;
    std::optional<std::uint32_t> keep;  // nothing: the request fails
  };
  // A missing key gives 3, and so does one in another case, which counts as unknown. 0 is a valid
  // count and differs from leaving the key out. The range ends at 4294967295, the largest 32-bit
  // value; one more fails, as do negative numbers, strings and 1.0.
  const Case cases[] = {
      {"{}", 3},
      {"{\"targetProfile\":\"pioneer_dual_db\",\"backupKeepCount\":0}", 0},
      {"{\"backupKeepCount\":4294967295}", 4294967295u},
      {"{\"BackupKeepCount\":9}", 3},
      {"{\"backupKeepCount\":-1}", std::nullopt},
      {"{\"backupKeepCount\":4294967296}", std::nullopt},
      {"{\"backupKeepCount\":\"3\"}", std::nullopt},
      {"{\"backupKeepCount\":1.0}", std::nullopt},
      {"{\"backupKeepCount\":1,\"backupKeepCount\":2}", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = read_transaction_policy(std::string_view(c.request));
    EXPECT_EQ(read.has_value(), c.keep.has_value()) << c.request;
    // A mismatch has already been reported above, so the values are compared only when both exist.
    if (read && c.keep) {
      EXPECT_EQ(read->backup_keep_count, *c.keep) << c.request;
    }
  }
  // A repeated key is refused; neither the first nor the last value wins.
  EXPECT_EQ(read_transaction_policy(std::string_view("{\"backupKeepCount\":1,\"backupKeepCount\":2}")).error().message,
            "duplicate field `backupKeepCount`");
}

}  // namespace
}  // namespace kavrel::engine::club_usb
