// Recovery of interrupted exports on a tmpfs stick, and backup retention.

#include <gtest/gtest.h>

#include "club_usb/transaction/recovery.h"
#include "club_usb/transaction/retention.h"
#include "txn_fixture.h"

namespace kavrel::engine::club_usb {
namespace txn_recovery_test {

using test::Tree;

using test::kStaged;
using test::kStick;

// Every file under the root, the system's folders included.
Tree whole(const fs::path& root) {
  Tree out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).generic_string()] = test::read_file(e.path());
  return out;
}

class Recovery : public test::TxnTest {
 protected:
  std::string stop_at(TxnPoint point, int hit = 1, std::uint64_t epoch = 1797525000, const Tree& staged = kStaged) {
    if (!test::exists_no_follow(root_ / "PIONEER")) test::write_tree(root_, kStick);
    return test::commit_until(*this, begin(staged, epoch), point, hit);
  }
  std::vector<RecoveredTransaction> recover_ok() {
    auto r = recover_club_usb_transactions(root_);
    EXPECT_TRUE(r) << r.error();
    return r ? std::move(r).value() : std::vector<RecoveredTransaction>{};
  }

};

TEST_F(Recovery, SettlesAnInterruptionAtEveryStageOfTheCommit) {
  struct Case {
    const char* name;
    TxnPoint point;
    int hit;
    UsbRecoveryAction action;
    bool committed;
    std::vector<std::string> notes;
    bool backup_kept;
  };
  const std::vector<Case> cases = {
      {"during the backup", TxnPoint::backup_copied, 2, UsbRecoveryAction::discarded_stale_stage, false,
       {"removed an incomplete backup copy"}, false},
      {"backup sealed", TxnPoint::manifest_written, 1, UsbRecoveryAction::discarded_stale_stage, false, {}, true},
      {"journal drafted", TxnPoint::journal_drafted, 1, UsbRecoveryAction::discarded_stale_stage, false, {}, true},
      {"journal published", TxnPoint::journal_published, 1, UsbRecoveryAction::rolled_back, false, {}, true},
      {"half installed", TxnPoint::moved_aside, 1, UsbRecoveryAction::rolled_back, false, {}, true},
      {"all moved", TxnPoint::installed, 5, UsbRecoveryAction::rolled_back, false, {}, true},
      {"flushed", TxnPoint::flushed, 1, UsbRecoveryAction::rolled_back, false, {}, true},
      {"committed", TxnPoint::committed, 1, UsbRecoveryAction::discarded_stale_stage, true, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::string id = stop_at(c.point, c.hit);
    auto records = recover_ok();
    ASSERT_EQ(records.size(), 1u);
    const RecoveredTransaction& r = records[0];
    EXPECT_EQ(r.transaction_id, id);
    EXPECT_EQ(r.action, c.action);
    EXPECT_TRUE(r.restore_verified);
    EXPECT_EQ(r.notes, c.notes);
    EXPECT_TRUE(r.preserved_files.empty());
    if (c.action == UsbRecoveryAction::rolled_back)
      EXPECT_EQ(r.backup_path, fs::path(".kavrel_backup/" + id));
    else
      EXPECT_FALSE(r.backup_path);
    EXPECT_EQ(test::read_tree(root_), c.committed ? test::after_commit() : kStick);
    EXPECT_FALSE(test::exists_no_follow(root_ / ".kavrel_stage"));
    EXPECT_EQ(test::exists_no_follow(root_ / ".kavrel_backup" / id / "MANIFEST.json"), c.backup_kept);
    if (!c.backup_kept) EXPECT_FALSE(test::exists_no_follow(root_ / ".kavrel_backup"));
    // Nothing is left to do.
    EXPECT_TRUE(recover_ok().empty());
  }
}

TEST_F(Recovery, NothingToRecover) {
  EXPECT_TRUE(recover_ok().empty());
  EXPECT_FALSE(test::exists_no_follow(root_ / ".kavrel_stage"));
  for (const fs::path& odd : {dir_ / "missing", dir_ / "file"}) {
    test::write_file(dir_ / "file", "x");
    auto r = recover_club_usb_transactions(odd);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
  }
  // Names that are no transaction id, or no folder, are passed over.
  test::write_file(root_ / ".kavrel_stage/20261217T163000Z", "a file named like an id");
  test::write_file(root_ / ".kavrel_stage/notes/x", "y");
  EXPECT_TRUE(recover_ok().empty());
  EXPECT_TRUE(test::exists_no_follow(root_ / ".kavrel_stage/20261217T163000Z"));
}

TEST_F(Recovery, RefusesWhatItCannotSettleAndTouchesNothing) {
  test::write_tree(root_, kStick);
  const std::string id = "20261217T163000Z";
  const std::string j = ".kavrel_stage/" + id + "/JOURNAL";
  auto journal = [&](std::uint32_t version, const std::string& txn_id) {
    Journal jr;
    jr.format_version = version;
    jr.transaction_id = txn_id;
    jr.steps = {{"PIONEER/rekordbox/export.pdb", "PIONEER/rekordbox/export.pdb", true, true, 3, std::string(64, 'f')}};
    return journal_text(jr);
  };
  struct Case {
    const char* name;
    Tree planted;
    std::string error;
  };
  const std::string unreadable = "an interrupted export left an unreadable journal at `" + j + "` (";
  const std::string tail = "); nothing was changed. The previous library files are in `.kavrel_backup/" + id + "`";
  const std::vector<Case> cases = {
      {"stage parent is a file", {{".kavrel_stage", "x"}},
       "`.kavrel_stage` exists and is not a directory; refusing to stage an export next to it"},
      {"old journal format", {{j, journal(1, id)}}, unreadable + "unsupported journal format version 1" + tail},
      {"journal of another transaction", {{j, journal(2, "20261217T163001Z")}},
       unreadable + "journal belongs to transaction `20261217T163001Z`, not `" + id + "`" + tail},
      {"garbage", {{j, "{\"formatVersion\":2"}}, unreadable + "EOF while parsing an object at line 1 column 18" + tail},
      {"displaced files without backup", {{".kavrel_stage/" + id + "/.displaced/PIONEER/rekordbox/export.pdb", "prev"}},
       "`.kavrel_stage/" + id + "/.displaced` holds previous library files but has no journal and no backup; nothing was deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_tree(root_, c.planted);
    const Tree before = whole(root_);
    auto r = recover_club_usb_transactions(root_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(whole(root_), before);
    fs::remove_all(root_ / ".kavrel_stage");
  }
  // Only Finder litter aside: discarded.
  test::write_file(root_ / ".kavrel_stage" / id / ".displaced/PIONEER/._export.pdb", "apple");
  auto records = recover_ok();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].action, UsbRecoveryAction::discarded_stale_stage);
}

TEST_F(Recovery, StopsAtTheFirstUnsettledTransaction) {
  const std::string first = stop_at(TxnPoint::moved_aside, 1, 1797525000);
  Tree without_audio = kStaged;
  without_audio.erase("Contents/New/b.mp3");
  const std::string second = stop_at(TxnPoint::journal_durable, 1, 1797525060, without_audio);
  ASSERT_LT(first, second);
  test::write_file(root_ / ".kavrel_stage" / second / "JOURNAL", "broken");
  auto r = recover_club_usb_transactions(root_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("an interrupted export left an unreadable journal at `.kavrel_stage/" + second))
      << r.error();
  // The first one was rolled back all the same.
  EXPECT_FALSE(test::exists_no_follow(root_ / ".kavrel_stage" / first));
  EXPECT_EQ(test::read_tree(root_), kStick);
}

TEST_F(Recovery, UnprovenRollbackKeepsEverythingForTheNextTry) {
  const std::string id = stop_at(TxnPoint::installed, 4);
  const TxnPaths paths = TxnPaths::make(root_, id);
  fs::remove(paths.aside("PIONEER/rekordbox/export.pdb"));
  test::write_file(paths.backup_dir / "PIONEER/rekordbox/export.pdb", "old pdX");
  auto lock = RootLock::acquire(root_);
  ASSERT_TRUE(lock);
  auto r = recover_pending(root_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().drive_changed);
  EXPECT_EQ(r.error().phase, UsbTransactionPhase::recovery);
  EXPECT_EQ(r.error().message, "an interrupted export on this drive could not be rolled back completely (backup copy of "
                               "`PIONEER/rekordbox/export.pdb` does not match its manifest entry). The journal `.kavrel_stage/" +
                                   id + "/JOURNAL` and the backup `.kavrel_backup/" + id + "` were kept");
  EXPECT_TRUE(test::exists_no_follow(paths.stage_dir / "JOURNAL"));
  // The drive lock is refused while held, to recovery as to exports.
  auto refused = recover_club_usb_transactions(root_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "another club USB export or recovery is already running on this drive");
  // Once the user puts the right copy back, the next recovery finishes the job.
  test::write_file(paths.backup_dir / "PIONEER/rekordbox/export.pdb", "old pdb");
  auto again = recover_pending(root_);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(test::read_tree(root_), kStick);
}

class Retention : public test::TxnTest {
 protected:
  // A complete backup whose manifest lists `files` (path -> content).
  void backup(const std::string& id, const Tree& files) {
    const fs::path dir = root_ / ".kavrel_backup" / id;
    std::vector<BackupManifestEntry> entries;
    for (const auto& [rel, bytes] : files) {
      test::write_file(rel_to_path(dir, rel), bytes);
      entries.push_back({rel, bytes.size(), test::sha256sum_of(rel_to_path(dir, rel))});
    }
    test::write_file(dir / "MANIFEST.json", manifest_text(BackupManifest::make(id, 0, entries)));
  }
  std::set<std::string> left() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(root_ / ".kavrel_backup")) out.insert(e.path().filename().string());
    return out;
  }
};

TEST_F(Retention, KeepsTheNewestDistinctBackups) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Tree>> backups;  // oldest first
    std::uint32_t keep;
    std::string current;
    std::set<std::string> kept;
  };
  const Tree a = {{"PIONEER/rekordbox/export.pdb", "a"}}, b = {{"PIONEER/rekordbox/export.pdb", "b"}};
  const std::string t1 = "20260101T000000Z", t2 = "20260102T000000Z", t3 = "20260103T000000Z";
  const std::vector<Case> cases = {
      {"three duplicates", {{t1, a}, {t2, a}, {t3, a}}, 3, t3, {t3}},
      {"duplicate only of the last kept", {{t1, a}, {t2, b}, {t3, a}}, 3, t3, {t1, t2, t3}},
      {"keep count", {{t1, a}, {t2, b}, {t3, a}}, 2, t3, {t2, t3}},
      {"zero keeps one", {{t1, a}, {t2, b}}, 0, t2, {t2}},
      {"zero keeps a newer one and the current", {{t1, a}, {t2, b}}, 0, t1, {t1, t2}},
      {"sequence numbers order one second", {{t1 + "-2", a}, {t1, b}}, 1, "other", {t1 + "-2"}},
      {"empty backups are duplicates", {{t1, {}}, {t2, {}}}, 5, t2, {t2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / ".kavrel_backup");
    std::set<fs::path> expected_removed;
    for (const auto& [id, files] : c.backups) {
      backup(id, files);
      if (!c.kept.count(id)) expected_removed.insert(root_ / ".kavrel_backup" / id);
    }
    PruneOutcome out = prune_backups(root_, c.keep, c.current);
    EXPECT_EQ(left(), c.kept);
    EXPECT_EQ(std::set<fs::path>(out.removed.begin(), out.removed.end()), expected_removed);
    EXPECT_TRUE(std::is_sorted(out.removed.begin(), out.removed.end()));
    EXPECT_TRUE(out.warnings.empty());
  }
}

TEST_F(Retention, LeavesWhatItCannotJudge) {
  const std::string t1 = "20260101T000000Z", t2 = "20260102T000000Z", t3 = "20260103T000000Z";
  backup(t3, {{"PIONEER/rekordbox/export.pdb", "c"}});
  test::write_file(root_ / ".kavrel_backup" / t1 / "MANIFEST.json", "{corrupt");
  test::write_file(root_ / ".kavrel_backup" / "20260104T000000Z" / "PIONEER/x", "incomplete, current");
  test::write_file(root_ / ".kavrel_backup" / t2 / "PIONEER/x", "incomplete, old");
  test::write_file(root_ / ".kavrel_backup" / "keep me" / "x", "not an id");
  test::write_file(root_ / ".kavrel_backup" / "20260105T000000Z", "a file named like an id");
  fs::create_directories(root_ / ".kavrel_backup/20260106T000000Z");
  test::write_file(root_ / ".kavrel_backup/20260106T000000Z/MANIFEST.json",
                   manifest_text(BackupManifest::make("x", 0, {{"../escape", 1, std::string(64, 'a')}})));
  for (int round = 0; round < 2; ++round) {
    PruneOutcome out = prune_backups(root_, 1, "20260104T000000Z");
    EXPECT_EQ(out.removed, round == 0 ? std::vector<fs::path>{root_ / ".kavrel_backup" / t2} : std::vector<fs::path>{});
    ASSERT_EQ(out.warnings.size(), 2u);
    EXPECT_TRUE(out.warnings[0].starts_with("backup manifest `.kavrel_backup/" + t1 + "/MANIFEST.json` is corrupt: ") ||
                out.warnings[1].starts_with("backup manifest `.kavrel_backup/" + t1 + "/MANIFEST.json` is corrupt: "));
  }
  EXPECT_EQ(left(), (std::set<std::string>{t1, t3, "20260104T000000Z", "keep me", "20260105T000000Z",
                                           "20260106T000000Z"}));
  auto unsafe = load_manifest(root_, root_ / ".kavrel_backup/20260106T000000Z/MANIFEST.json");
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error(), "backup manifest `.kavrel_backup/20260106T000000Z/MANIFEST.json` holds an unsafe path `../escape`");
  EXPECT_FALSE(load_manifest(root_, root_ / "missing.json"));
}

}  // namespace txn_recovery_test
}  // namespace kavrel::engine::club_usb
